// Binding the field references of a statement's expressions to the rows an
// operator reads. A scope is the columns of one operator's output with the
// cursor whose current buffer holds the row being looked at; scopes chain
// outward, from a sub-SELECT to the statement around it. A reference is
// resolved in the innermost scope that defines it: there it becomes a field
// of that cursor (so a pushed-down condition can still be served by an
// index), further out it becomes an outer-row value that reads the outer
// cursor's current row. SQL layer; calls the query layer (expressions,
// cursor) and below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "query/QDBExprNodes.h"
#include "sql/QDBSQLTable.h"

namespace qdb {

class IQDBSQLHost;
class TQDBExpression;
class TQDBLocalCursor;
class TQDBSQLSubquery;

class TQDBSQLCursorCommand;

struct TQDBSQLPlanScope {
    const TQDBSQLColumns* Columns = nullptr;
    TQDBLocalCursor* Cursor = nullptr;
    const TQDBSQLPlanScope* Outer = nullptr;
    // The query whose plan made the scope: a reference resolved in a scope
    // of an enclosing query makes every query in between correlated.
    TQDBSQLCursorCommand* Owner = nullptr;
};

// The column a reference names: qualified names match a column of that
// range name, plain names any column's source name (letter case ignored).
// -1 when none; a plain name that several FROM items define raises 10404
// "Ambiguous field reference to '%s'".
int32_t FindColumn(const TQDBSQLColumns& columns, const std::string& qualifier, const std::string& name);

// The field references of a tree, as written, with the slot that holds each
// (so that a reference can be replaced); sub-SELECTs are opaque. A
// reference bound before is found again under its written name, so a
// statement can be bound anew for every run.
struct TQDBFieldRef {
    std::unique_ptr<TQDBExprNode>* Slot = nullptr;  // null for the root
    std::string Qualifier;
    std::string Name;
};
std::vector<TQDBFieldRef> FieldReferences(TQDBExpression& expression);

// Binds the expression in the scope chain: every reference is replaced by a
// field of the scope that resolves it, and the sub-SELECTs are told their
// outer scope. Unknown references raise 30197 "Field '%s' not found".
// Answers whether an outer scope was used. The scopes must live as long as
// the expression is evaluated.
bool BindExpression(TQDBExpression& expression, const TQDBSQLPlanScope& scope, IQDBSQLHost& host,
                    const std::vector<TQDBSQLSubquery*>& subqueries);

// Whether every reference of a node resolves in the columns (sub-SELECTs
// are looked through only for their own correlation, which this does not
// see) and whether it has any reference at all.
bool ResolvesIn(TQDBExprNode& node, const TQDBSQLColumns& columns);

// A reference bound to a column of the scope's own cursor; it remembers the
// name it was written with.
class TQDBSQLBoundField : public TQDBExprNodeField {
public:
    TQDBSQLBoundField(std::string fieldName, std::string writtenQualifier, std::string writtenName)
        : TQDBExprNodeField(std::move(fieldName), ""),
          WrittenQualifier(std::move(writtenQualifier)),
          WrittenName(std::move(writtenName)) {}
    std::string WrittenQualifier;
    std::string WrittenName;
};

// An outer-row value: the column of a scope's current row.
class TQDBSQLOuterField : public TQDBExprNode {
public:
    TQDBSQLOuterField(const TQDBSQLPlanScope& scope, int32_t column, std::string writtenQualifier,
                      std::string writtenName);
    std::string WrittenQualifier;
    std::string WrittenName;
    const TQDBVariant& Evaluate() override;
    void BindToCursor(TQDBLocalCursor&) override {}
    void SetRecordBuffer(const uint8_t*) override {}
    TQDBDeclaredType GetResultType() override;
    int32_t GetResultSize() override;

private:
    const TQDBSQLPlanScope& m_scope;
    int32_t m_column;
};

}  // namespace qdb

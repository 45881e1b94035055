// TQDBSQLSubquery: a sub-SELECT operand of an expression, as the expression
// engine reaches it (IQDBSubquery). It keeps the sub-SELECT's tokens and
// the query parsed from them; running it builds the query's plan under the
// scope of the statement that evaluates the expression, so that a name the
// inner FROM does not define means the outer row, and copies the rows of
// the result into memory for the expression to read. A run uses up its
// parsed query: a sub-SELECT that refers to the outer row is parsed again
// from its tokens and run again for every evaluation. SQL layer; calls the
// query layer and below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/QDBExprNode.h"
#include "query/QDBLexer.h"
#include "tables/QDBVariant.h"

namespace qdb {

class IQDBSQLHost;
class TQDBSQLCursorCommand;
class TQDBSQLParseContext;
struct TQDBSQLPlanScope;

class TQDBSQLSubquery : public IQDBSubquery {
public:
    // Registers with the parse context until a statement part adopts it (the
    // expression parser backtracks and drops operands it read too early).
    TQDBSQLSubquery(std::unique_ptr<TQDBSQLCursorCommand> query, std::vector<TQDBToken> tokens,
                    TQDBSQLParseContext& context);
    ~TQDBSQLSubquery() override;

    // The statement part that owns the expression takes the sub-SELECT over.
    void Adopt() { m_context = nullptr; }
    // Where and under what it runs: set by the plan that binds the
    // expression, before the expression is evaluated.
    void Bind(IQDBSQLHost& host, const TQDBSQLPlanScope* outer);

    void Execute() override;
    bool Correlated() const override { return m_correlated; }
    int32_t FieldCount() const override;
    int64_t RowCount() const override { return static_cast<int64_t>(m_rows.size()); }
    TQDBVariant RowValue(int64_t row, int32_t field) const override;
    TQDBDeclaredType FieldType(int32_t field) const override;
    int32_t FieldSize(int32_t field) const override;

private:
    // Runs the query once to learn its columns when they are asked for
    // before the first evaluation.
    void EnsureShape();

    std::unique_ptr<TQDBSQLCursorCommand> m_query;
    std::vector<TQDBToken> m_tokens;
    std::string m_databaseName;
    TQDBSQLParseContext* m_context;
    IQDBSQLHost* m_host = nullptr;
    const TQDBSQLPlanScope* m_outer = nullptr;
    bool m_correlated = false;
    bool m_shaped = false;
    std::vector<TQDBDeclaredType> m_types;
    std::vector<int32_t> m_sizes;
    std::vector<std::vector<TQDBVariant>> m_rows;
};

}  // namespace qdb

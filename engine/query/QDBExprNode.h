// The base of every expression node, the operator codes the nodes carry,
// and the interface through which a node reaches a sub-SELECT. An expression
// (QDBExpression.h) owns one tree of these nodes; the node classes are in
// QDBExprNodes.h. Query layer; calls the tables layer (engine values, types)
// and the store layer (exception).
//
// Contract shared by all nodes:
//   - A node owns its children; freeing a node frees its subtree.
//   - Evaluate computes the node's value from scratch into Value and returns
//     it; the reference stays valid until the node is evaluated again. A
//     value may borrow the bytes of the record buffer it was read from.
//   - Logical results are LOGICAL values; an unknown truth value is a NULL
//     LOGICAL value.
//   - An evaluation that raises leaves the tree ready for the next record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/QDBTypes.h"
#include "tables/QDBVariant.h"

namespace qdb {

class TQDBLocalCursor;
class TQDBLexer;
class TQDBExpression;
class TQDBScanSearchCondition;
class TQDBScanSearchConditionArray;
struct TQDBIndexUseContext;
class IQDBExprOperator;
struct TQDBSelectListItem;

// Operator codes of the node classes (the names in messages come from
// OperatorName).
enum class TQDBExprOp : uint8_t {
    None = 0,
    Equal = 1,
    NotEqual = 2,
    Greater = 3,
    Less = 4,
    GreaterOrEqual = 5,
    LessOrEqual = 6,
    Not = 7,
    And = 8,
    Or = 9,
    In = 10,
    NotIn = 11,
    Exists = 12,
    Between = 13,
    NotBetween = 14,
    Like = 15,
    NotLike = 16,
    IsNull = 17,
    IsNotNull = 18,
    Sum = 21,
    Negate = 22,
    Multiply = 23,
    Divide = 24,
    Concat = 25,
    Upper = 26,
    Lower = 27,
    Trim = 28,
    LTrim = 29,
    RTrim = 30,
    Length = 31,
    Pos = 32,
    Substring = 33,
    AggSum = 34,
    AggAvg = 35,
    AggMin = 36,
    AggMax = 37,
    AggCount = 38,
    AggCountAll = 39,
    Now = 40,
    CurrentDate = 41,
    CurrentTime = 42,
    ToDate = 43,
    ToString = 44,
    Extract = 45,
    Cast = 46,
    LastAutoInc = 47,
    MimeToBin = 48,
    RowNum = 49,
    Abs = 50,
    Acos = 51,
    Asin = 52,
    Atan = 53,
    Ceil = 54,
    Cos = 55,
    Exp = 56,
    Floor = 57,
    Log = 58,
    Power = 59,
    Rand = 60,
    Round = 61,
    Sign = 62,
    Sin = 63,
    Sqr = 64,
    Sqrt = 65,
};

// The name of an operator in messages: "=", "AND", "LIKE", "||", "UPPER",
// "COUNT(*)" and so on; "unknown" for the codes that have no such name.
std::string OperatorName(TQDBExprOp op);

// The comparison operators (codes 1 to 6) and what they make of an ordering
// result (-1, 0, 1).
bool IsComparisonOp(TQDBExprOp op);
bool ComparisonHolds(TQDBExprOp op, int order);
// The operator that holds with the operands exchanged (> for <, = for =).
TQDBExprOp SwappedComparison(TQDBExprOp op);

// A sub-SELECT operand as the query engine hands it over. The expression
// engine runs it and reads its rows; it does not know how it is executed.
class IQDBSubquery {
public:
    virtual ~IQDBSubquery() = default;
    // Runs the sub-SELECT (again, for a correlated one); afterwards the
    // counts and values describe its result.
    virtual void Execute() = 0;
    // Whether the sub-SELECT refers to fields of the outer row, so that its
    // result must be computed again for every evaluation.
    virtual bool Correlated() const = 0;
    virtual int32_t FieldCount() const = 0;
    virtual int64_t RowCount() const = 0;
    // Value of a field of a row of the last result (0-based).
    virtual TQDBVariant RowValue(int64_t row, int32_t field) const = 0;
    // Declared type and character size of a result field.
    virtual TQDBDeclaredType FieldType(int32_t field) const = 0;
    virtual int32_t FieldSize(int32_t field) const = 0;
};

// What the query engine offers the parser for sub-SELECT operands. The
// lexer stands on the SELECT keyword; the parser of the sub-SELECT reads up
// to, not including, the ")" that closes it.
class IQDBSubqueryParser {
public:
    virtual ~IQDBSubqueryParser() = default;
    virtual std::unique_ptr<IQDBSubquery> ParseSubquery(TQDBLexer& lexer) = 0;
};

class TQDBExprNode {
public:
    explicit TQDBExprNode(TQDBExprOp op = TQDBExprOp::None) : Op(op) {}
    virtual ~TQDBExprNode() = default;
    TQDBExprNode(const TQDBExprNode&) = delete;
    TQDBExprNode& operator=(const TQDBExprNode&) = delete;

    TQDBExprOp Op;
    std::vector<std::unique_ptr<TQDBExprNode>> Children;
    // The result of the last evaluation (constants: the value itself).
    TQDBVariant Value;
    // String comparisons and LIKE ignore letter case.
    bool CaseInsensitive = false;
    // String comparisons cover only the shorter of the two strings.
    bool Partial = false;
    // Levels of the subtree this node heads (1 for a leaf); the parser keeps
    // it up to date so that it can refuse trees too deep to walk.
    int32_t Height = 1;

    TQDBExprNode& Child(size_t index) const { return *Children[index]; }
    size_t ChildCount() const { return Children.size(); }
    TQDBExprNode& AddChild(std::unique_ptr<TQDBExprNode> child);

    // After binding: constants adjusted to the values they meet, children
    // prepared.
    virtual void Prepare();
    virtual const TQDBVariant& Evaluate() = 0;
    // The node's truth value: nullopt for NULL, otherwise the value read as
    // a logical.
    std::optional<bool> EvaluateLogical();
    virtual void Reset() {}
    // Value n of a multi-column node; false when the node has none.
    virtual bool GetSubValue(int32_t n, TQDBVariant& out);
    virtual bool HasAggregate() const;
    virtual void ResetAggregate();
    virtual void Accumulate();
    // Resolves field nodes against the cursor's visible fields; the cursor
    // must outlive the binding. Unknown names raise 30115.
    virtual void BindToCursor(TQDBLocalCursor& cursor);
    // Field nodes read from record (a buffer in the bound table's layout)
    // from now on; null makes them read the cursor's CurrentBuffer.
    virtual void SetRecordBuffer(const uint8_t* record);
    // Declared type of the result. The default is the common type of the
    // children's types; none raises "Cannot determine expression type".
    virtual TQDBDeclaredType GetResultType();
    // Characters of a string result; 0 for other types.
    virtual int32_t GetResultSize();
    // True when every field below can be resolved in the cursor.
    virtual bool RefersOnlyTo(const TQDBLocalCursor& cursor) const;
    // True when every field below is qualified with, or belongs to, table.
    virtual bool RefersToTable(std::string_view table) const;
    virtual bool IsConstant() const { return false; }
    virtual bool IsField() const { return false; }

    // ---- planning (QDBExprPlanning.cpp, QDBExprOperators.cpp) ----------------------------

    // Resolves field nodes against one or two relational operators of the SQL
    // engine (either may be null): a field must resolve in exactly one column
    // of the two. "Field '%s' not found" (30197, the name printed as
    // qualifier "." name) when it resolves nowhere; "Ambiguous field
    // reference to '%s'" (10404) when it resolves more than once. The
    // operators must outlive the binding; Prepare follows as after
    // BindToCursor.
    virtual void BindToOperator(IQDBExprOperator* left, IQDBExprOperator* right);
    // True when every field below resolves in the operator (constants: true).
    virtual bool RefersOnlyToOperator(const IQDBExprOperator& op) const;
    // Whether the node is a condition that column `column` of the context's
    // index can serve: a comparison field op constant (=, <, >, <=, >=) or
    // IS [NOT] NULL on a field bound to a cursor, the field being that
    // column (by name, case ignored), and a column after the first only for
    // an equality. The field is no BLOB; a string field's comparison ignores
    // case exactly when the column does and its constant is not longer than
    // the field; the index is permanent or a temporary index of the
    // context's session; the constant keeps its value as the field's type
    // (for ordering comparisons, also its order); prefix comparisons are not
    // served. Only comparisons and IS [NOT] NULL can answer true.
    virtual bool CanUseIndex(const TQDBIndexUseContext& context, int32_t column) const;
    // Adds a derived bound to conditions for every condition of the node
    // that the first column of the context's index can serve: a comparison
    // or IS [NOT] NULL itself, the operands of an AND; OR and NOT give none.
    // The bound: kind from the operator (turned round for a descending first
    // column; IS NULL "=" and IS NOT NULL "above NULL" with a NULL key), a
    // fresh key buffer with the constant stored in the field, FieldCount 1,
    // Derived, and (owner, node) recorded as covered; marked as rejecting
    // NULL when the node is false for NULL while the bound's range takes in
    // the NULL keys (a strict comparison on the NULL side of the index).
    virtual void AddScanCondition(TQDBScanSearchConditionArray& conditions, TQDBExpression& owner,
                                  const TQDBIndexUseContext& context);
    // Extends an "=" bound on the context's index by one column: the first
    // equality (or IS NULL) of the node, or of an AND's operands, on the
    // column at position bound.FieldCount stores its value in the bound's
    // key, raises FieldCount and is recorded as covered. True when a column
    // was added.
    virtual bool AddToScanCondition(TQDBScanSearchCondition& bound, TQDBExpression& owner,
                                    const TQDBIndexUseContext& context);
    // Whether the node is "field = field" with one field resolving only in
    // left and the other only in right.
    virtual bool IsEquiJoin(const IQDBExprOperator& left, const IQDBExprOperator& right) const;
    // Field references without a qualifier that name an item's display name
    // (case ignored) are resolved to that item: a plain field's reference
    // takes the item's qualifier and field name, a computed item's reference
    // keeps the display name without a qualifier (the operator that computes
    // it shows it under that name). Answers how many references changed.
    virtual int32_t ResolveSelectList(const std::vector<TQDBSelectListItem>& items);
    // Every scalar sub-SELECT below must give exactly one row when evaluated
    // (zero rows raise 20249, several 20247).
    virtual void RequireRow();

protected:
    void SetLogicalResult(std::optional<bool> value);
};

using TQDBExprNodePtr = std::unique_ptr<TQDBExprNode>;

}  // namespace qdb

// TQDBExpression: one expression tree with what it was parsed from and what
// it is bound to. It serves the dataset filter, the searches of Locate and
// FindByComparison, and (through the entry points that read SQL tokens) the
// search conditions and computed values of the SQL engine. As a record
// condition it is what a cursor holds for its filter. Query layer; calls the
// lexer and parser, the cursor (field definitions, memo values), the tables
// layer and the store layer (exception).
//
// Life cycle: parse or build (the tree is made), bind to a cursor (fields
// resolved, constants prepared), then evaluate once per record. An
// expression keeps no reference to a lexer given to it; a filter's own lexer
// lives as long as the expression.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "query/QDBExprNodes.h"
#include "query/QDBExprParser.h"
#include "query/QDBRecordCondition.h"

namespace qdb {

class TQDBLexer;
class TQDBLocalCursor;
class IQDBExprOperator;
struct TQDBSelectListItem;

// A conjunct "field = field" taken out of a condition for a join: the field
// of each side with its column there, and the conjunct itself.
struct TQDBEquiJoinPair {
    std::string LeftQualifier;
    std::string LeftName;
    int32_t LeftColumn = -1;
    std::string RightQualifier;
    std::string RightName;
    int32_t RightColumn = -1;
    TQDBExprNodePtr Conjunct;
};

class TQDBExpression : public IQDBRecordCondition {
public:
    TQDBExpression();
    ~TQDBExpression() override;
    TQDBExpression(const TQDBExpression&) = delete;
    TQDBExpression& operator=(const TQDBExpression&) = delete;

    // String comparisons and LIKE ignore letter case.
    bool CaseInsensitive = false;
    // A string constant ending in "*" compares by prefix.
    bool PartialCompare = false;
    // Field-constant comparisons the parser builds with text, date, time or
    // NULL constants compare NULLs as values.
    bool NullsAreValues = true;
    // The database of the owning query (LASTAUTOINC).
    std::string DatabaseName;
    // The owning query's reader of sub-SELECTs; none for filters.
    IQDBSubqueryParser* Subqueries = nullptr;

    TQDBExprNode* Root() const { return m_root.get(); }
    void SetRoot(TQDBExprNodePtr root);
    TQDBExprNodePtr TakeRoot();
    TQDBLocalCursor* Cursor() const { return m_cursor; }

    // ---- parsing -----------------------------------------------------------------

    // Parses a filter text and binds it to the cursor. Raises the lexer's
    // errors; "Blank SQL command" (30119) for a text without tokens; "Boolean
    // expression expected, but '%s' found at line %d, column %d" (30066)
    // when no condition starts the text; "Unexpected token '%s' found at line
    // %d, column %d" (30064) for anything after the condition (a second
    // statement too); the parser's and the binding's errors.
    void ParseFilter(std::string_view text, TQDBLocalCursor& cursor, bool caseInsensitive,
                     bool partialCompare);
    // A search condition at the lexer's read position, which is left after
    // it. "Unexpected end of SQL command found at line %d, column %d" (30118)
    // at the end of the statement; 30066 when no condition starts there. A
    // root AND whose operands include ANDs takes their operands (one level).
    void ParseCondition(TQDBLexer& lexer);
    // A value (select-list item) at the read position; 30136 at the end of
    // the statement, 30066 when no value starts there.
    void ParseValue(TQDBLexer& lexer);
    // An operand that may be a sub-SELECT; 30497 at the end of the statement.
    void ParseOperand(TQDBLexer& lexer);

    // ---- building --------------------------------------------------------------

    // The search of Locate: one equality per field, joined by AND, comparing
    // NULLs as values with the two flags. Names (";"-separated) are trimmed
    // and upper-cased and must be visible fields of the cursor ("Field '%s'
    // not found", 30115); their count must equal the values' ("Count of
    // FieldNames (%d) not equal counts of KeyValues (%d)", 30112). A number
    // given for a DATE, TIME or DATETIME field is a date-time day count.
    // Binds to the cursor.
    void BuildForLocate(TQDBLocalCursor& cursor, const std::string& fieldNames,
                        const std::vector<TQDBVariant>& values, bool partialKey, bool caseInsensitive);
    // One comparison "field op value" (codes 1 to 6, 30117 for others),
    // NULLs compared as values. Binds to the cursor.
    void BuildForKeySearch(TQDBLocalCursor& cursor, const std::string& fieldName, int comparisonCode,
                           const TQDBVariant& value);

    // ---- binding and evaluation --------------------------------------------------

    // Resolves the fields in the cursor and prepares the tree. A null cursor
    // raises "Value is Null" (30202).
    void BindToCursor(TQDBLocalCursor* cursor);
    // Field nodes read this record from now on (null: the cursor's
    // CurrentBuffer).
    void SetRecordBuffer(const uint8_t* record);
    // "Value is Null" (30110) without a root.
    const TQDBVariant& Evaluate();
    // A NULL result counts as false.
    bool EvaluateAsBoolean();
    // The record condition: an empty expression passes every record.
    bool Passes(const uint8_t* record) override;

    // ---- planning (the SQL engine's services; QDBExprOperators.cpp) ------------------

    // Resolves the fields against one or two relational operators (see
    // TQDBExprNode::BindToOperator for the errors) and prepares the tree.
    // The expression is no longer bound to a cursor.
    void BindToOperator(IQDBExprOperator* left, IQDBExprOperator* right);
    // The join split: every top-level conjunct whose fields all resolve in
    // side moves into a new expression (an AND of them, same options), which
    // is returned; null when none moves. This expression may be left empty
    // (IsEmpty), for the caller to free.
    std::unique_ptr<TQDBExpression> SplitForJoin(const IQDBExprOperator& side);
    // Equi-join extraction: every top-level conjunct "field = field" with one
    // field resolving in left and the other in right is taken out and
    // returned with its columns. A field of such a conjunct that resolves in
    // both sides raises "Ambiguous field reference to '%s'" (10404 for the
    // first field, 10405 for the second).
    std::vector<TQDBEquiJoinPair> ExtractEquiJoins(const IQDBExprOperator& left,
                                                   const IQDBExprOperator& right);
    // See TQDBExprNode::ResolveSelectList and RequireRow.
    int32_t ResolveSelectList(const std::vector<TQDBSelectListItem>& items);
    void RequireRow();

    // ---- structure -----------------------------------------------------------------

    // ANDs the other expression's tree into this one (the other is left
    // empty). The root becomes an AND when it is not one.
    void Merge(TQDBExpression& other);
    // No root, or an AND without operands.
    bool IsEmpty() const;
    // The top-level conjuncts: the operands of a root AND, or the root.
    std::vector<TQDBExprNode*> Conjuncts() const;
    // Takes a top-level conjunct out of the tree (the expression becomes
    // empty when it was the root) and hands it over; null when it is none.
    TQDBExprNodePtr DetachConjunct(TQDBExprNode* conjunct);
    // Puts a conjunct back: as an operand of the root AND, or as the root.
    void AttachConjunct(TQDBExprNodePtr conjunct);
    // The name and qualifier of a root that is a single field; "Node is not
    // field" (30198) otherwise.
    void GetFieldName(std::string& name, std::string& qualifier) const;

    TQDBDeclaredType ResultType() const;
    int32_t ResultSize() const;

private:
    TQDBExprParseOptions Options() const;
    // Raises 30118-style end errors for an exhausted statement.
    static void CheckNotAtEnd(const TQDBLexer& lexer, int code);
    void FlattenRootAnd();

    TQDBExprNodePtr m_root;
    std::unique_ptr<TQDBLexer> m_lexer;
    TQDBLocalCursor* m_cursor = nullptr;
    const uint8_t* m_record = nullptr;
};

}  // namespace qdb

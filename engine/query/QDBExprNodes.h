// The node classes of expression trees. Each class carries a family of
// operator codes (QDBExprNode.h) and implements the evaluation rules of its
// family. Query layer; calls the tables layer (engine values, conversions,
// comparison, record buffers) and the store layer (exception).
//
// Implementations:
//   QDBExprNode.cpp            base defaults, constants, fields
//   QDBExprNodeLogic.cpp       comparisons and Boolean operators (LIKE too)
//   QDBExprNodeArithmetic.cpp  + - * / and the numeric functions
//   QDBExprNodeString.cpp      concatenation, string functions, MIMETOBIN
//   QDBExprNodeDate.cpp        current date and time, TODATE, TOSTRING, EXTRACT
//   QDBExprNodeMisc.cpp        CAST, CASE and COALESCE, aggregates, system
//                              values, scalar sub-SELECTs
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "query/QDBDateFormater.h"
#include "query/QDBExprNode.h"

namespace qdb {

class TQDBFieldDefs;

// A value fixed at parse time. Type: the declared type given, or the one
// that matches the value's storage type.
class TQDBExprNodeConst : public TQDBExprNode {
public:
    explicit TQDBExprNodeConst(TQDBVariant value, TQDBDeclaredType declared = TQDBDeclaredType::None);
    const TQDBVariant& Evaluate() override { return Value; }
    TQDBDeclaredType GetResultType() override;
    int32_t GetResultSize() override;
    bool IsConstant() const override { return true; }
    // Replaces the value (Prepare of a comparison converts it).
    void SetValue(TQDBVariant value);

private:
    TQDBDeclaredType m_declared;
};

// A field of the bound cursor's current (or given) record.
class TQDBExprNodeField : public TQDBExprNode {
public:
    TQDBExprNodeField(std::string name, std::string qualifier);

    const std::string& Name() const { return m_name; }
    const std::string& Qualifier() const { return m_qualifier; }
    void SetName(std::string name, std::string qualifier);
    // Qualifier "." name, or the name alone.
    std::string FullName() const;
    // Bound to a cursor or to an operator.
    bool Bound() const { return m_defs != nullptr || m_operator != nullptr; }
    // Bound to a cursor: the physical field (-1 otherwise).
    bool BoundToCursor() const { return m_defs != nullptr; }
    int32_t PhysicalFieldNo() const { return m_physical; }
    TQDBStorageType StorageType() const { return m_storage; }
    // Bound to an operator: the operator and its column.
    const IQDBExprOperator* Operator() const { return m_operator; }
    int32_t Column() const { return m_column; }

    const TQDBVariant& Evaluate() override;
    void BindToCursor(TQDBLocalCursor& cursor) override;
    void SetRecordBuffer(const uint8_t* record) override { m_record = record; }
    TQDBDeclaredType GetResultType() override;
    int32_t GetResultSize() override;
    bool RefersOnlyTo(const TQDBLocalCursor& cursor) const override;
    bool RefersToTable(std::string_view table) const override;
    bool IsField() const override { return true; }
    void BindToOperator(IQDBExprOperator* left, IQDBExprOperator* right) override;
    bool RefersOnlyToOperator(const IQDBExprOperator& op) const override;
    int32_t ResolveSelectList(const std::vector<TQDBSelectListItem>& items) override;

private:
    // The visible field the name stands for in the cursor; -1 when none.
    int32_t Resolve(const TQDBLocalCursor& cursor) const;

    std::string m_name;
    std::string m_qualifier;
    TQDBLocalCursor* m_cursor = nullptr;
    const TQDBFieldDefs* m_defs = nullptr;  // the cursor's table fields
    IQDBExprOperator* m_operator = nullptr;
    int32_t m_column = -1;
    int32_t m_physical = -1;
    TQDBDeclaredType m_declared = TQDBDeclaredType::None;
    TQDBStorageType m_storage = TQDBStorageType::None;
    int32_t m_size = 0;
    const uint8_t* m_record = nullptr;
    // A memo value's bytes, read into the same buffer for every record.
    std::string m_memo;
};

// How a comparison treats NULL operands.
enum class TQDBCompareFlavour : uint8_t {
    // Any NULL operand makes the comparison false, "<>" included.
    Strict,
    // NULL is a value below every other value and equal to NULL.
    NullsAsValues,
};
enum class TQDBQuantifier : uint8_t { None, All, Any };

// Codes 1 to 6: left op right, or left op ALL / ANY (sub-SELECT). Never NULL.
class TQDBExprNodeComparison : public TQDBExprNode {
public:
    TQDBExprNodeComparison(TQDBExprOp op, TQDBExprNodePtr left, TQDBExprNodePtr right,
                           TQDBCompareFlavour flavour);
    // A quantified comparison; the sub-SELECT stands in for the right side.
    TQDBExprNodeComparison(TQDBExprOp op, TQDBExprNodePtr left, TQDBQuantifier quantifier,
                           std::unique_ptr<IQDBSubquery> subquery);

    TQDBCompareFlavour Flavour;
    TQDBQuantifier Quantifier = TQDBQuantifier::None;

    void Prepare() override;
    const TQDBVariant& Evaluate() override;
    TQDBDeclaredType GetResultType() override { return TQDBDeclaredType::Logical; }
    int32_t GetResultSize() override { return 0; }
    bool CanUseIndex(const TQDBIndexUseContext& context, int32_t column) const override;
    void AddScanCondition(TQDBScanSearchConditionArray& conditions, TQDBExpression& owner,
                          const TQDBIndexUseContext& context) override;
    bool AddToScanCondition(TQDBScanSearchCondition& bound, TQDBExpression& owner,
                            const TQDBIndexUseContext& context) override;
    bool IsEquiJoin(const IQDBExprOperator& left, const IQDBExprOperator& right) const override;

private:
    bool Compare(const TQDBVariant& left, TQDBExprOp op, const TQDBVariant& right) const;
    std::unique_ptr<IQDBSubquery> m_subquery;
    bool m_subqueryRun = false;
};

// One item of a compiled LIKE pattern: "%", "_" or a literal character.
struct TQDBLikeItem {
    enum class Kind : uint8_t { Any, One, Char } kind;
    char32_t ch = 0;
};

// Codes 7 to 18: NOT, AND, OR (both n-ary), IN and NOT IN (a list of
// values after the left operand, or a sub-SELECT), EXISTS, BETWEEN and NOT
// BETWEEN (value, low, high), LIKE and NOT LIKE (value, pattern), IS NULL
// and IS NOT NULL.
class TQDBExprNodeBoolean : public TQDBExprNode {
public:
    explicit TQDBExprNodeBoolean(TQDBExprOp op) : TQDBExprNode(op) {}
    // IN / NOT IN / EXISTS over a sub-SELECT.
    TQDBExprNodeBoolean(TQDBExprOp op, std::unique_ptr<IQDBSubquery> subquery);

    // LIKE's escape character (a code point), if any.
    std::optional<char32_t> Escape;

    const TQDBVariant& Evaluate() override;
    TQDBDeclaredType GetResultType() override { return TQDBDeclaredType::Logical; }
    int32_t GetResultSize() override { return 0; }
    bool HasSubquery() const { return m_subquery != nullptr; }
    // AND offers its operands; IS NULL and IS NOT NULL on a field are
    // served like comparisons with a NULL key.
    bool CanUseIndex(const TQDBIndexUseContext& context, int32_t column) const override;
    void AddScanCondition(TQDBScanSearchConditionArray& conditions, TQDBExpression& owner,
                          const TQDBIndexUseContext& context) override;
    bool AddToScanCondition(TQDBScanSearchCondition& bound, TQDBExpression& owner,
                            const TQDBIndexUseContext& context) override;

private:
    std::optional<bool> EvaluateIn();
    std::optional<bool> EvaluateLike();
    std::unique_ptr<IQDBSubquery> m_subquery;
    // The last LIKE pattern (its text and type) and its compiled form, kept
    // while the pattern stays the same, which it does for a constant.
    std::vector<uint8_t> m_patternBytes;
    TQDBStorageType m_patternType = TQDBStorageType::None;
    bool m_patternWide = false;
    std::vector<TQDBLikeItem> m_pattern;
    std::u32string m_likeValue;  // the value's characters, in the same buffer every time
    bool m_subqueryRun = false;
    // The last value looked up in an uncorrelated sub-SELECT and its answer.
    std::optional<TQDBVariant> m_lastLookup;
    bool m_lastAnswer = false;
};

// Codes 21 to 24 (sum of any number of operands, negation, product,
// quotient) and 50 to 65 (the numeric functions).
class TQDBExprNodeArithmetic : public TQDBExprNode {
public:
    explicit TQDBExprNodeArithmetic(TQDBExprOp op) : TQDBExprNode(op) {}
    const TQDBVariant& Evaluate() override;
    TQDBDeclaredType GetResultType() override;
    int32_t GetResultSize() override;

private:
    void EvaluateFunction();
};

// Codes 25 to 33: concatenation (n-ary), UPPER, LOWER, TRIM, LTRIM, RTRIM,
// LENGTH, POS (needle, haystack), SUBSTRING (string, start[, length]).
// Code 48: MIMETOBIN, decoded once when the node is made.
class TQDBExprNodeStringFunction : public TQDBExprNode {
public:
    explicit TQDBExprNodeStringFunction(TQDBExprOp op) : TQDBExprNode(op) {}
    // UPPER, LOWER, TRIM, LTRIM and RTRIM: where their argument started, for
    // the message of an argument that turns out not to be text once bound.
    struct ArgumentToken {
        std::string function;
        std::string text;
        int32_t line = 0;
        int32_t column = 0;
    };
    std::optional<ArgumentToken> Argument;

    // The argument of UPPER, LOWER, TRIM, LTRIM and RTRIM must be text (or
    // NULL): "String argument expected for function '%s', but '%s' found at
    // line %d, column %d" (30092) otherwise.
    void Prepare() override;
    const TQDBVariant& Evaluate() override;
    TQDBDeclaredType GetResultType() override;
    int32_t GetResultSize() override;
};

// MIMETOBIN: the decoded bytes, every one of them (a zero byte included), as
// a BLOB value.
class TQDBExprNodeBlob : public TQDBExprNode {
public:
    // text: the MIME Base64 text; the node's value is its decoding.
    explicit TQDBExprNodeBlob(std::string_view text);
    const TQDBVariant& Evaluate() override { return Value; }
    TQDBDeclaredType GetResultType() override { return TQDBDeclaredType::Blob; }
    int32_t GetResultSize() override { return Value.IsNull() ? 0 : static_cast<int32_t>(Value.DataSize()); }
    bool IsConstant() const override { return true; }
};

// The parts EXTRACT can take out of a value.
enum class TQDBDatePart : uint8_t { Year, Month, Day, Hour, Minute, Second };

// Codes 40 to 45: the current date-time, date and time; TODATE (string,
// format); TOSTRING (value, format); EXTRACT (part, value).
class TQDBExprNodeDateFunction : public TQDBExprNode {
public:
    explicit TQDBExprNodeDateFunction(TQDBExprOp op) : TQDBExprNode(op) {}
    TQDBDatePart Part = TQDBDatePart::Year;
    // The compiled format of TODATE and TOSTRING.
    std::unique_ptr<TDateFormater> Format;

    const TQDBVariant& Evaluate() override;
    TQDBDeclaredType GetResultType() override;
    int32_t GetResultSize() override;
};

// The characters a value of this node takes as text: its result size when
// it is text, else the size a CAST to a string gives its type (a BLOB its
// result size). "Unsupported data type '%s'" (30466) for a type without one.
int32_t TextResultSize(TQDBExprNode& node);

// Code 46: the operand converted to a declared type; a second child, when
// present, gives the size of a string target.
class TQDBExprNodeCast : public TQDBExprNode {
public:
    explicit TQDBExprNodeCast(TQDBDeclaredType target) : TQDBExprNode(TQDBExprOp::Cast), Target(target) {}
    TQDBDeclaredType Target;
    const TQDBVariant& Evaluate() override;
    TQDBDeclaredType GetResultType() override { return Target; }
    int32_t GetResultSize() override;

private:
    // Characters a string target keeps.
    int32_t StringLimit();
};

// Simple CASE (input, then WHEN value and THEN result pairs), searched CASE
// (condition and result pairs) or COALESCE (items); CASE may end in an ELSE
// result.
class TQDBExprNodeCase : public TQDBExprNode {
public:
    enum class Kind : uint8_t { Simple, Searched, Coalesce };
    explicit TQDBExprNodeCase(Kind kind) : m_kind(kind) {}
    bool HasElse = false;
    Kind CaseKind() const { return m_kind; }

    const TQDBVariant& Evaluate() override;
    TQDBDeclaredType GetResultType() override;
    int32_t GetResultSize() override;

private:
    // The nodes that can give the result.
    std::vector<TQDBExprNode*> Results() const;
    Kind m_kind;
};

// Codes 34 to 39. Evaluate gives the group's value so far; ResetAggregate
// starts a group, Accumulate adds the current record.
class TQDBExprNodeAggregated : public TQDBExprNode {
public:
    explicit TQDBExprNodeAggregated(TQDBExprOp op) : TQDBExprNode(op) { ResetAggregate(); }
    bool Distinct = false;

    const TQDBVariant& Evaluate() override;
    bool HasAggregate() const override { return true; }
    void ResetAggregate() override;
    void Accumulate() override;
    TQDBDeclaredType GetResultType() override;
    int32_t GetResultSize() override;

private:
    struct Less {
        bool operator()(const TQDBVariant& a, const TQDBVariant& b) const { return a.Compare(b) < 0; }
    };
    int64_t m_count = 0;
    TQDBVariant m_sum;
    std::set<TQDBVariant, Less> m_seen;
};

// Code 47 LASTAUTOINC (table, field) and code 49 ROWNUM.
class TQDBExprNodeSystem : public TQDBExprNode {
public:
    explicit TQDBExprNodeSystem(TQDBExprOp op) : TQDBExprNode(op) {}
    std::string TableName;
    std::string FieldName;
    bool InMemory = false;

    const TQDBVariant& Evaluate() override;
    void Reset() override { m_rowCounter = 0; }
    void BindToCursor(TQDBLocalCursor& cursor) override {
        m_cursor = &cursor;
        m_field.reset();
    }
    TQDBDeclaredType GetResultType() override;
    int32_t GetResultSize() override { return 0; }

private:
    // LASTAUTOINC's field as found once: its object ID (the session keeps
    // the last values by it), name and type.
    struct AutoincField {
        int32_t objectID = -1;
        std::string name;
        TQDBStorageType type = TQDBStorageType::None;
    };
    const AutoincField& FindField();
    TQDBLocalCursor* m_cursor = nullptr;
    int64_t m_rowCounter = 0;
    std::optional<AutoincField> m_field;
};

// A scalar sub-SELECT: the first field of its first row, NULL when it has no
// rows. Once RequireRow was called, anything but exactly one row is an error.
class TQDBExprNodeSubquery : public TQDBExprNode {
public:
    explicit TQDBExprNodeSubquery(std::unique_ptr<IQDBSubquery> subquery);
    bool RowRequired = false;

    const TQDBVariant& Evaluate() override;
    bool GetSubValue(int32_t n, TQDBVariant& out) override;
    TQDBDeclaredType GetResultType() override;
    int32_t GetResultSize() override;
    void RequireRow() override { RowRequired = true; }

private:
    void Run();
    std::unique_ptr<IQDBSubquery> m_subquery;
    bool m_run = false;
};

}  // namespace qdb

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
    // Qualifier "." name, or the name alone.
    std::string FullName() const;
    bool Bound() const { return m_defs != nullptr; }
    int32_t PhysicalFieldNo() const { return m_physical; }
    TQDBStorageType StorageType() const { return m_storage; }

    const TQDBVariant& Evaluate() override;
    void BindToCursor(TQDBLocalCursor& cursor) override;
    void SetRecordBuffer(const uint8_t* record) override { m_record = record; }
    TQDBDeclaredType GetResultType() override;
    int32_t GetResultSize() override;
    bool RefersOnlyTo(const TQDBLocalCursor& cursor) const override;
    bool RefersToTable(std::string_view table) const override;
    bool IsField() const override { return true; }

private:
    // The visible field the name stands for in the cursor; -1 when none.
    int32_t Resolve(const TQDBLocalCursor& cursor) const;

    std::string m_name;
    std::string m_qualifier;
    TQDBLocalCursor* m_cursor = nullptr;
    const TQDBFieldDefs* m_defs = nullptr;  // the cursor's table fields
    int32_t m_physical = -1;
    TQDBDeclaredType m_declared = TQDBDeclaredType::None;
    TQDBStorageType m_storage = TQDBStorageType::None;
    int32_t m_size = 0;
    const uint8_t* m_record = nullptr;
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

private:
    bool Compare(const TQDBVariant& left, TQDBExprOp op, const TQDBVariant& right) const;
    std::unique_ptr<IQDBSubquery> m_subquery;
    bool m_subqueryRun = false;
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

private:
    std::optional<bool> EvaluateIn();
    std::optional<bool> EvaluateLike();
    std::unique_ptr<IQDBSubquery> m_subquery;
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
    const TQDBVariant& Evaluate() override;
    TQDBDeclaredType GetResultType() override;
    int32_t GetResultSize() override;
};

class TQDBExprNodeBlob : public TQDBExprNode {
public:
    // text: the MIME Base64 text; the node's value is its decoding.
    explicit TQDBExprNodeBlob(std::string_view text);
    const TQDBVariant& Evaluate() override { return Value; }
    TQDBDeclaredType GetResultType() override { return TQDBDeclaredType::String; }
    int32_t GetResultSize() override {
        return Value.IsNull() ? 0 : static_cast<int32_t>(Value.DataSize()) - 1;
    }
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
    void BindToCursor(TQDBLocalCursor& cursor) override { m_cursor = &cursor; }
    TQDBDeclaredType GetResultType() override;
    int32_t GetResultSize() override { return 0; }

private:
    TQDBLocalCursor* m_cursor = nullptr;
    int64_t m_rowCounter = 0;
};

// A scalar sub-SELECT: the first field of its first row, NULL when it has no
// rows. RequireRow makes an empty result an error.
class TQDBExprNodeSubquery : public TQDBExprNode {
public:
    explicit TQDBExprNodeSubquery(std::unique_ptr<IQDBSubquery> subquery);
    bool RequireRow = false;

    const TQDBVariant& Evaluate() override;
    bool GetSubValue(int32_t n, TQDBVariant& out) override;
    TQDBDeclaredType GetResultType() override;
    int32_t GetResultSize() override;

private:
    void Run();
    std::unique_ptr<IQDBSubquery> m_subquery;
    bool m_run = false;
};

}  // namespace qdb

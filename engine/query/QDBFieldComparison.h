// TQDBFieldComparison: the record condition the cursor builds itself for
// Locate and FindByComparison: fields compared with constants, all of which
// must hold. Query layer; calls the tables layer (record layout, engine
// values).
//
// Comparisons treat NULLs as values: NULL is below every other value and
// equal to NULL, so a search for NULL finds NULL fields and "<>" holds
// between NULL and any value.
#pragma once

#include <cstdint>
#include <vector>

#include "query/QDBRecordCondition.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/QDBVariant.h"

namespace qdb {

// Comparison codes as the expression engine numbers them.
enum class TQDBComparisonOp : uint8_t {
    Equal = 1,
    NotEqual = 2,
    Greater = 3,
    Less = 4,
    GreaterOrEqual = 5,
    LessOrEqual = 6,
};

// The operator of a code; codes outside 1..6 raise 30117 "Unknown operator:
// 'unknown'".
TQDBComparisonOp ComparisonOpFromCode(int code);

class TQDBFieldComparison : public IQDBRecordCondition {
public:
    // layout: the table's physical record layout; it must outlive this object.
    explicit TQDBFieldComparison(const TQDBRecordLayout& layout) : m_layout(layout) {}

    // Adds "field op value". An integer or floating value for a DATE, TIME or
    // DATETIME field is taken as a date-time day count. Other values keep
    // their type and meet the field's in the common type of the comparison.
    // caseInsensitive applies to strings; partial compares strings over the
    // length of the shorter of the two. A BLOB field raises "Unsupported data
    // type '%s'" (its value lives outside the record).
    void Add(int32_t physicalFieldNo, TQDBComparisonOp op, const TQDBVariant& value, bool caseInsensitive,
             bool partial);

    bool Passes(const uint8_t* record) override;

private:
    struct Term {
        int32_t FieldNo = 0;
        TQDBComparisonOp Op = TQDBComparisonOp::Equal;
        TQDBVariant Value;
        bool CaseInsensitive = false;
        bool Partial = false;
    };

    const TQDBRecordLayout& m_layout;
    std::vector<Term> m_terms;
};

}  // namespace qdb

// Field comparisons: constants prepared once, then every term tested with the
// engine value comparison, whose NULL ordering is the NULLs-as-values rule.
#include "query/QDBFieldComparison.h"

#include <algorithm>

#include "query/QDBCursorErrors.h"
#include "store/QDBExcept.h"
#include "tables/QDBTableErrors.h"
#include "tables/QDBTypes.h"

namespace qdb {

namespace {

// Length in code units of the value's own storage: wide characters for wide strings, bytes
// otherwise. Non-string values are measured through AsAnsiString.
int64_t TextLength(const TQDBVariant& v) {
    if (IsWideStorage(v.Type())) return static_cast<int64_t>(v.AsWideString().size());
    return static_cast<int64_t>(v.AsAnsiString().size());
}

// Turns a three-way Compare result into the truth of op. For example, a result of -1 makes Less,
// LessOrEqual and NotEqual hold. The final false covers a value outside the six enumerators.
bool Holds(TQDBComparisonOp op, int c) {
    switch (op) {
        case TQDBComparisonOp::Equal:
            return c == 0;
        case TQDBComparisonOp::NotEqual:
            return c != 0;
        case TQDBComparisonOp::Greater:
            return c > 0;
        case TQDBComparisonOp::Less:
            return c < 0;
        case TQDBComparisonOp::GreaterOrEqual:
            return c >= 0;
        case TQDBComparisonOp::LessOrEqual:
            return c <= 0;
    }
    return false;
}

}  // namespace

TQDBComparisonOp ComparisonOpFromCode(int code) {
    // Only codes 1 to 6 have enumerators, so the range check keeps the cast from producing an
    // unnamed operator value.
    if (code < 1 || code > 6) RaiseError(kErrUnknownComparison, "Unknown operator: '%s'", "unknown");
    return static_cast<TQDBComparisonOp>(code);
}

void TQDBFieldComparison::Add(int32_t physicalFieldNo, TQDBComparisonOp op, const TQDBVariant& value,
                              bool caseInsensitive, bool partial) {
    // The number indexes the physical layout, so it must lie in 0..FieldCount-1 before Slot is
    // read.
    if (physicalFieldNo < 0 || physicalFieldNo >= m_layout.FieldCount()) {
        RaiseError(kErrInvalidFieldNumber, "Invalid field number - FieldNo = %d, FieldCount = %d", physicalFieldNo,
                   m_layout.FieldCount());
    }
    const TQDBFieldSlot& slot = m_layout.Slot(physicalFieldNo);
    if (IsBlobStorage(slot.storage)) {
        RaiseError(kErrUnsupportedDataType, "Unsupported data type '%s'", std::string(StorageTypeName(slot.storage)));
    }
    Term term;
    term.FieldNo = physicalFieldNo;
    term.Op = op;
    term.CaseInsensitive = caseInsensitive;
    term.Partial = partial;
    const bool dateField = slot.storage == TQDBStorageType::Date || slot.storage == TQDBStorageType::Time ||
                           slot.storage == TQDBStorageType::DateTime;
    // A NULL or non-numeric value, such as a string, is stored as given. Only a number for a date
    // field is converted: 2.5 for a DATETIME field becomes SetDateTime(2.5) in a variant of the
    // field's own storage type.
    if (dateField && !value.IsNull() && IsNumericStorage(value.Type())) {
        // A number given for a date or time field is a date-time day count.
        TQDBVariant v(slot.storage);
        const double dayCount = value.AsDouble();
        if (slot.storage == TQDBStorageType::Date) {
            v.SetDate(dayCount);
        } else if (slot.storage == TQDBStorageType::Time) {
            v.SetTime(dayCount);
        } else {
            v.SetDateTime(dayCount);
        }
        term.Value = std::move(v);
    } else {
        term.Value = value;
    }
    m_terms.push_back(std::move(term));
}

// Every term must hold. The loop returns false at the first that fails, so later fields are not
// read, and with no terms every record passes. One variant is refilled for each term.
bool TQDBFieldComparison::Passes(const uint8_t* record) {
    TQDBVariant field;
    for (const Term& term : m_terms) {
        ReadFieldValue(m_layout, record, term.FieldNo, field, true);
        // -1 makes Compare use whole values. With Partial set, no NULL, and a string on either
        // side, the count is the shorter length. Field "Smith" against "Sm" gives 2, so Equal
        // holds as a prefix match; field "Sm" against "Smith" matches the same way.
        int32_t charCount = -1;
        if (term.Partial && !field.IsNull() && !term.Value.IsNull() &&
            (IsStringStorage(field.Type()) || IsStringStorage(term.Value.Type()))) {
            charCount = static_cast<int32_t>(std::min(TextLength(field), TextLength(term.Value)));
        }
        if (!Holds(term.Op, field.Compare(term.Value, term.CaseInsensitive, charCount))) return false;
    }
    return true;
}

}  // namespace qdb

// The record bitmap over the bits array: stamping, marking and the
// ordinal <-> record number questions.
#include "query/QDBRecordBitmap.h"

#include <limits>

#include "query/QDBCursorErrors.h"
#include "store/QDBExcept.h"
#include "tables/QDBTableData.h"

namespace qdb {

namespace {

int32_t CheckedPosition(int64_t ordinal) {
    // The upper limit is INT32_MAX - 1, so position + 1 in Mark still fits in int32. For example,
    // an ordinal of 2147483646 grows the bits to 2147483647.
    if (ordinal < 0 || ordinal > std::numeric_limits<int32_t>::max() - 1) {
        RaiseError(kErrCursorIntegerOverflow, "Integer overflow");
    }
    return static_cast<int32_t>(ordinal);
}

}  // namespace

bool TQDBRecordBitmap::IsStale() const {
    return m_stamp != m_table.ChangeStamp();
}

void TQDBRecordBitmap::Reset(int32_t indexID, int64_t size) {
    // Shrinking to 0 first clears every old bit before the bits are resized.
    m_bits.SetSize(0);
    // A size of zero or less leaves the bits empty; Mark grows them later.
    m_bits.SetSize(size > 0 ? CheckedPosition(size) : 0);
    m_valid = false;
    m_indexID = indexID;
    m_stamp = m_table.ChangeStamp();
}

void TQDBRecordBitmap::Mark(int64_t ordinal) {
    const int32_t position = CheckedPosition(ordinal);
    if (position >= m_bits.Size()) m_bits.SetSize(position + 1);
    m_bits.SetBit(position, true);
}

int64_t TQDBRecordBitmap::NumberOf(int64_t ordinal) const {
    // An out-of-range ordinal gives -1 instead of an error, just like a record that does not pass.
    if (ordinal < 0 || ordinal >= m_bits.Size()) return -1;
    const auto position = static_cast<int32_t>(ordinal);
    if (!m_bits.GetBit(position)) return -1;
    // Adding 1 to the value returned by RankOf gives the record's 1-based number among the passing
    // records.
    return int64_t(m_bits.RankOf(position)) + 1;
}

int64_t TQDBRecordBitmap::OrdinalOfNumber(int64_t n) const {
    if (n < 1 || n > m_bits.SetCount()) {
        // The message reports the 0-based bit number, n - 1.
        RaiseError(kErrBitSelect, "Invalid bit no = %d, number of bits = %d", n - 1, m_bits.SetCount());
    }
    return m_bits.SelectNth(static_cast<int32_t>(n - 1));
}

int64_t TQDBRecordBitmap::NextOrdinal(bool fromEnd, bool forward, int64_t ordinal) const {
    if (!fromEnd) {
        // A position beyond the bits: nothing ahead of it moving forward,
        // the last bit is next moving backward.
        if (ordinal >= m_bits.Size()) {
            // A backward search starts from the end, so the last set bit is returned.
            if (forward) return -1;
            return m_bits.FindNext(true, false, 0);
        }
        // A negative ordinal moving forward restarts from the first bit; moving backward, nothing
        // lies before it.
        if (ordinal < 0) return forward ? m_bits.FindNext(true, true, 0) : -1;
    }
    // With fromEnd set, ordinal is not range-checked here and goes straight to FindNext.
    return m_bits.FindNext(fromEnd, forward, static_cast<int32_t>(ordinal));
}

}  // namespace qdb

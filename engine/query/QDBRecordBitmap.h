// TQDBRecordBitmap: the set of a cursor's visible records (those that pass
// its range, filter, search condition and callback, one per distinct key in
// distinct mode), kept as one bit per record position so that counts,
// record numbers and filtered steps need no rescan. Query layer; calls the
// tables layer (the table object's change counter).
//
// Positions are ordinals: the 0-based place of a record in the order the
// bitmap was filled in, storage order (index -1) or the order of one index.
// Ordinal n is the record whose 1-based record number in that order is n + 1,
// so a position translates to a record through the table's record numbers
// and back. Ordinals shift when records come or go, which is why a bitmap is
// only trusted while its stamp equals the table's change counter.
//
// States: created empty (not valid, no stamp) -> Reset (cleared, stamped,
// bound to an order) -> Mark... -> MarkValid (a complete pass) -> trusted
// until the table's change stamp moves (IsStale) or the owner calls
// Invalidate (a condition or the order changed).
#pragma once

#include <cstdint>

#include "query/QDBBitsArray.h"

namespace qdb {

class TQDBTableData;

class TQDBRecordBitmap {
public:
    // The table must outlive the bitmap.
    explicit TQDBRecordBitmap(const TQDBTableData& table) : m_table(table) {}
    TQDBRecordBitmap(const TQDBRecordBitmap&) = delete;
    TQDBRecordBitmap& operator=(const TQDBRecordBitmap&) = delete;

    bool Valid() const { return m_valid; }
    bool IndexOrdered() const { return m_indexID >= 0; }
    // The index whose order the positions follow; -1 for storage order.
    int32_t IndexID() const { return m_indexID; }
    // The table's change stamp (TQDBTableData::ChangeStamp) at the last
    // reset.
    uint64_t Stamp() const { return m_stamp; }
    // The table changed since the last reset, or a rollback, commit or reload
    // may have changed what this cursor sees of it.
    bool IsStale() const;
    // Valid, not stale and filled in the order of indexID.
    bool Usable(int32_t indexID) const { return m_valid && !IsStale() && m_indexID == indexID; }

    // Clears every bit, sizes the bits to size, binds the bitmap to an order
    // and stamps it with the table's change counter; not valid until
    // MarkValid.
    void Reset(int32_t indexID, int64_t size);
    void MarkValid() { m_valid = true; }
    void Invalidate() { m_valid = false; }

    // Sets the bit of a passing record, growing the bits when the position
    // lies beyond them. Error 30800 "Integer overflow" past 2^31 - 1.
    void Mark(int64_t ordinal);
    int64_t Count() const { return m_bits.SetCount(); }
    // The 1-based number among the passing records of the record at ordinal;
    // -1 when that record does not pass or lies beyond the bits.
    int64_t NumberOf(int64_t ordinal) const;
    // The ordinal of the passing record with 1-based number n (1..Count()).
    int64_t OrdinalOfNumber(int64_t n) const;
    // The next passing ordinal in the direction (see TQDBBitsArray::FindNext),
    // -1 when there is none.
    int64_t NextOrdinal(bool fromEnd, bool forward, int64_t ordinal) const;

    const TQDBBitsArray& Bits() const { return m_bits; }

private:
    const TQDBTableData& m_table;
    TQDBBitsArray m_bits;
    bool m_valid = false;
    int32_t m_indexID = -1;
    uint64_t m_stamp = UINT64_MAX;
};

}  // namespace qdb

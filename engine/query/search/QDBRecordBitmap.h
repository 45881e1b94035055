// TQDBRecordBitmap: the set of a cursor's visible records (those that pass
// its range, filter, search condition and callback, one per distinct key in
// distinct mode), kept as one bit per record position so that counts,
// record numbers and filtered steps need no rescan. Query layer; calls the
// tables layer (the table's change stamp, record manager and indexes).
//
// Positions. A storage-ordered bitmap (IndexID() -1) numbers a record by its
// storage position, page number * records per page + slot: a record's
// position is computed from its identifier and back without reading
// anything. An index-ordered bitmap numbers the entries of one index by
// their key paths: with F the index's estimated entries per page and d the
// depth of the tree, the ordinal of a path is the sum over its levels of
// (entry position + 1) * (F + 1)^(d - 1 - level), a number in base F + 1 with
// one digit per level; the inverse writes an ordinal in base F + 1 and lets
// the index find the pages of those positions. Both numberings grow with
// their order, so ranks and selects over the set bits follow it, and both
// stay meaningful only while the table does not change, which is why the
// bitmap is trusted only while its stamp equals the table's change stamp.
//
// Storage. Positions are sparse (gaps for pages that hold no record of the
// table, for positions past a page's entry count), so the bits are kept in
// chunks of 4096 positions (TQDBBitsArray each), made as the first bit in
// them is set, with the count of every chunk and the running counts before
// each, kept up to date lazily: a count, a rank or a select costs a look-up
// of the chunk and the work inside it, never a walk over every position.
//
// States: created empty (not valid, no stamp) -> Reset (cleared, stamped,
// bound to an order and its numbering) -> Mark... -> MarkValid (a complete
// pass) -> trusted until the table's change stamp moves (IsStale) or the
// owner calls Invalidate (a condition or the order changed), after which the
// next search resets it.
#pragma once

#include <cstdint>
#include <vector>

#include "query/QDBBitsArray.h"
#include "tables/QDBKeyPath.h"
#include "tables/QDBRecordID.h"

namespace qdb {

class TQDBTableData;

class TQDBRecordBitmap {
public:
    // The table must outlive the bitmap.
    explicit TQDBRecordBitmap(TQDBTableData& table) : m_table(table) {}
    TQDBRecordBitmap(const TQDBRecordBitmap&) = delete;
    TQDBRecordBitmap& operator=(const TQDBRecordBitmap&) = delete;

    bool Valid() const { return m_valid; }
    bool IndexOrdered() const { return m_indexID >= 0; }
    // The index whose order the positions follow; -1 for storage order.
    int32_t IndexID() const { return m_indexID; }
    // The table's change stamp (TQDBTableData::ChangeStamp) at the last reset.
    uint64_t Stamp() const { return m_stamp; }
    // The table changed since the last reset (or it was never reset, or it
    // was invalidated).
    bool IsStale() const;
    // Valid, not stale and filled in the order of indexID.
    bool Usable(int32_t indexID) const { return m_valid && !IsStale() && m_indexID == indexID; }

    // Clears every bit, binds the bitmap to an order (indexID -1: storage
    // order) and its numbering as the table is now (the index's fan-out and
    // depth, read in session), stamps it; not valid until MarkValid. Raises
    // "Integer overflow" (30800) for an index whose ordinals would not fit 63
    // bits.
    void Reset(int32_t indexID, int32_t session);
    void MarkValid() { m_valid = true; }
    // Drops the bits' meaning: not valid and stale, so the next search resets.
    void Invalidate();

    // ---- positions ---------------------------------------------------------------

    void Mark(int64_t position, bool value = true);
    bool IsMarked(int64_t position) const;
    int64_t Count() const { return m_count; }
    // The 1-based number among the set positions of a set position; -1 when
    // the position is not set.
    int64_t NumberOf(int64_t position) const;
    // The position with 1-based number n among the set ones (1..Count()).
    // "Invalid bit no = %d, number of bits = %d" (10428) otherwise.
    int64_t PositionOfNumber(int64_t n) const;
    // The first set position walking from position in the direction; with
    // fromEnd the walk starts at the first (forward) or last (backward)
    // position itself. -1 when there is none.
    int64_t NextPosition(bool fromEnd, bool forward, int64_t position) const;
    // Every set position in order (the distinct-key pass walks them).
    std::vector<int64_t> SetPositions() const;

    // ---- translations ---------------------------------------------------------------

    // Storage order.
    int64_t PositionOfRecord(const TQDBRecordID& id) const;
    TQDBRecordID RecordOfPosition(int64_t position) const;
    // Index order: the ordinal of a key path of the bound index, and the
    // path of an ordinal with its pages found through the index. "Invalid
    // index key path" for a path of another depth or with a position the
    // numbering cannot hold.
    int64_t PositionOfPath(const TQDBKeyPath& path) const;
    void PathOfPosition(int32_t session, int64_t position, TQDBKeyPath& path) const;

private:
    static constexpr int32_t kChunkBits = 4096;
    struct Chunk {
        int64_t number = 0;  // position / kChunkBits
        TQDBBitsArray bits;
        int64_t before = 0;  // set positions in the chunks before this one (when m_prefixValid)
    };
    void UpdatePrefix() const;
    // The first chunk whose number is not below number.
    size_t LowerChunk(int64_t number) const;
    const Chunk* ChunkOf(int64_t position) const;
    int64_t FindIn(size_t chunk, bool fromEnd, bool forward, int64_t position) const;

    TQDBTableData& m_table;
    std::vector<Chunk> m_chunks;  // by chunk number
    mutable bool m_prefixValid = true;
    int64_t m_count = 0;
    bool m_valid = false;
    bool m_stamped = false;
    int32_t m_indexID = -1;
    uint64_t m_stamp = 0;
    // Index numbering: F + 1 and the depth.
    int64_t m_radix = 0;
    int32_t m_depth = 0;
};

}  // namespace qdb

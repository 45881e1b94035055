// The record bitmap: chunked bits with running counts, stamping, and the
// translations between positions and records or key paths.
#include "query/search/QDBRecordBitmap.h"

#include <limits>

#include "query/QDBCursorErrors.h"
#include "store/QDBExcept.h"
#include "tables/QDBBTreeErrors.h"
#include "tables/QDBBTreeRecordIndex.h"
#include "tables/QDBRecordManager.h"
#include "tables/QDBTableData.h"

namespace qdb {

namespace {

[[noreturn]] void RaiseInvalidPath() {
    RaiseError(kErrInvalidKeyPath, "Invalid index key path");
}

}  // namespace

// A bitmap that was never reset, or that was invalidated, has m_stamped false and is stale
// whatever its stored stamp holds.
bool TQDBRecordBitmap::IsStale() const {
    return !m_stamped || m_stamp != m_table.ChangeStamp();
}

void TQDBRecordBitmap::Invalidate() {
    // The bits, count and bound index stay as they are; only Reset clears them.
    m_valid = false;
    m_stamped = false;
}

void TQDBRecordBitmap::Reset(int32_t indexID, int32_t session) {
    // Every chunk and count is cleared before the numbering is rebound, so no bit survives from
    // the old order.
    m_chunks.clear();
    m_prefixValid = true;
    m_count = 0;
    m_valid = false;
    m_indexID = indexID;
    m_radix = 0;
    m_depth = 0;
    if (indexID >= 0) {
        const TQDBBTreeRecordIndex* index = m_table.RecordIndex(indexID);
        // A bound index that the table does not have raises instead of leaving a numbering with no
        // source.
        if (!index) RaiseError(kErrCursorNotOpen, "Nil pointer occured");
        TQDBKeyPath first;
        // The depth is read from the path of the index's first entry.
        index->First(session, first);
        // The radix is one above the estimated fan-out, so digits run 1..F and 0 never stands for
        // a real entry. With F 99, a depth-3 path with positions 0, 4, 9 gets ordinal 1*10000 +
        // 5*100 + 10 = 10510.
        m_radix = int64_t(index->EstimatedEntriesPerPage()) + 1;
        m_depth = first.Depth();
        // The largest ordinal, radix^depth - 1, must fit.
        int64_t limit = 1;
        // Builds radix^depth, checking before each multiplication that the product stays within
        // int64. Radix 1001 allows depth 6 (about 1.0e18) but raises at depth 7.
        for (int32_t i = 0; i < m_depth; ++i) {
            if (limit > std::numeric_limits<int64_t>::max() / m_radix) {
                RaiseError(kErrCursorIntegerOverflow, "Integer overflow");
            }
            limit *= m_radix;
        }
    }
    // In storage order, radix and depth stay 0, so the path translations raise; only the stamp is
    // set.
    m_stamp = m_table.ChangeStamp();
    m_stamped = true;
}

// ---- positions ---------------------------------------------------------------------------------

size_t TQDBRecordBitmap::LowerChunk(int64_t number) const {
    // Fills mark in order, so the last chunk is the usual answer.
    if (!m_chunks.empty() && m_chunks.back().number < number) return m_chunks.size();
    // When the back-chunk shortcut does not apply, a binary search finds the first chunk numbered
    // at least number. The result is m_chunks.size() when every chunk is below it.
    size_t lo = 0;
    size_t hi = m_chunks.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (m_chunks[mid].number < number) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

void TQDBRecordBitmap::Mark(int64_t position, bool value) {
    // A negative position would give a negative chunk number and bit offset, so it is refused.
    if (position < 0) RaiseError(kErrCursorIntegerOverflow, "Integer overflow");
    // For example, position 10000 falls in chunk 2 at bit 1808 (10000 - 8192).
    const int64_t number = position / kChunkBits;
    const auto bit = static_cast<int32_t>(position % kChunkBits);
    size_t at = LowerChunk(number);
    if (at == m_chunks.size() || m_chunks[at].number != number) {
        // Clearing a bit in a chunk that does not exist changes nothing, so chunks are made only
        // for set bits.
        if (!value) return;
        Chunk chunk;
        chunk.number = number;
        chunk.bits.SetSize(kChunkBits);
        // Inserting at the lower bound keeps m_chunks sorted by number, which the binary searches
        // and running counts rely on.
        m_chunks.insert(m_chunks.begin() + static_cast<std::ptrdiff_t>(at), std::move(chunk));
        m_prefixValid = false;
    }
    TQDBBitsArray& bits = m_chunks[at].bits;
    // The count is adjusted by the change in the chunk's set count, so setting a set bit or
    // clearing a clear one leaves m_count unchanged.
    const int32_t before = bits.SetCount();
    bits.SetBit(bit, value);
    if (bits.SetCount() != before) {
        m_count += bits.SetCount() - before;
        m_prefixValid = false;
    }
}

const TQDBRecordBitmap::Chunk* TQDBRecordBitmap::ChunkOf(int64_t position) const {
    if (position < 0) return nullptr;
    const size_t at = LowerChunk(position / kChunkBits);
    // A null result means no chunk covers the position, so none of its bits are set.
    if (at == m_chunks.size() || m_chunks[at].number != position / kChunkBits) return nullptr;
    return &m_chunks[at];
}

bool TQDBRecordBitmap::IsMarked(int64_t position) const {
    const Chunk* chunk = ChunkOf(position);
    // A null chunk covers both negative positions and positions in no chunk; both read as
    // unmarked.
    return chunk && chunk->bits.GetBit(static_cast<int32_t>(position % kChunkBits));
}

// Rebuilds each chunk's running count as a prefix sum through const_cast, because the counts are
// cache state guarded by the mutable flag. Chunks with 3, 0 and 5 set bits get before values 0, 3
// and 3.
void TQDBRecordBitmap::UpdatePrefix() const {
    if (m_prefixValid) return;
    int64_t before = 0;
    for (const Chunk& chunk : m_chunks) {
        const_cast<Chunk&>(chunk).before = before;
        before += chunk.bits.SetCount();
    }
    m_prefixValid = true;
}

int64_t TQDBRecordBitmap::NumberOf(int64_t position) const {
    const Chunk* chunk = ChunkOf(position);
    const auto bit = static_cast<int32_t>(position % kChunkBits);
    if (!chunk || !chunk->bits.GetBit(bit)) return -1;
    UpdatePrefix();
    // The result is the set bits in earlier chunks, plus the rank inside this chunk, plus 1. With
    // before 7 and RankOf 2, the number is 10.
    return chunk->before + chunk->bits.RankOf(bit) + 1;
}

int64_t TQDBRecordBitmap::PositionOfNumber(int64_t n) const {
    if (n < 1 || n > m_count) {
        RaiseError(kErrBitSelect, "Invalid bit no = %d, number of bits = %d", n - 1, m_count);
    }
    UpdatePrefix();
    // The last chunk with fewer set positions before it than n.
    size_t lo = 0;
    // Since 1 <= n <= m_count, at least one chunk exists and size() - 1 does not wrap.
    size_t hi = m_chunks.size() - 1;
    while (lo < hi) {
        // The upper midpoint makes lo = mid always advance. The search finds the last chunk whose
        // before is below n, skipping empty chunks. With befores 0, 3, 3 (counts 3, 0, 5) and n 4,
        // it picks chunk 2, not the empty chunk 1.
        const size_t mid = (lo + hi + 1) / 2;
        if (m_chunks[mid].before < n) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    const Chunk& chunk = m_chunks[lo];
    // n - 1 - before is the 0-based rank inside the chunk; for n 4 above, that is the chunk's
    // first set bit.
    return chunk.number * kChunkBits + chunk.bits.SelectNth(static_cast<int32_t>(n - 1 - chunk.before));
}

int64_t TQDBRecordBitmap::FindIn(size_t at, bool fromEnd, bool forward, int64_t position) const {
    const Chunk& chunk = m_chunks[at];
    // The chunk that holds position is searched onward from that bit. Any other chunk, and every
    // chunk in a fromEnd walk, is searched whole from its first or last bit in the direction.
    const bool inside = !fromEnd && position / kChunkBits == chunk.number;
    const int32_t found =
        inside ? chunk.bits.FindNext(false, forward, static_cast<int32_t>(position % kChunkBits))
               : chunk.bits.FindNext(true, forward, 0);
    return found < 0 ? -1 : chunk.number * kChunkBits + found;
}

int64_t TQDBRecordBitmap::NextPosition(bool fromEnd, bool forward, int64_t position) const {
    if (m_count == 0) return -1;
    // Forward from a negative position means starting before everything, so the walk starts from
    // the first chunk; backward from there finds nothing.
    if (!fromEnd && position < 0) {
        if (!forward) return -1;
        fromEnd = true;
    }
    if (forward) {
        // Forward starts at the first chunk not below position's chunk. If position's chunk does
        // not exist, that next chunk is searched whole.
        for (size_t at = fromEnd ? 0 : LowerChunk(position / kChunkBits); at < m_chunks.size(); ++at) {
            const int64_t found = FindIn(at, fromEnd, true, position);
            if (found >= 0) return found;
        }
        return -1;
    }
    // Backward ends past the last chunk not above position's chunk. For position 10000 with chunks
    // 0, 2, 5, end is 2, so chunk 2 is searched from bit 1808 and then chunk 0 whole.
    size_t end = fromEnd ? m_chunks.size() : LowerChunk(position / kChunkBits + 1);
    while (end > 0) {
        const int64_t found = FindIn(--end, fromEnd, false, position);
        if (found >= 0) return found;
    }
    return -1;
}

std::vector<int64_t> TQDBRecordBitmap::SetPositions() const {
    std::vector<int64_t> out;
    // There is exactly one entry per set bit, so m_count is the final size.
    out.reserve(static_cast<size_t>(m_count));
    for (const Chunk& chunk : m_chunks) {
        // Takes the first set bit, then each next set bit after b, until FindNext returns -1.
        for (int32_t b = chunk.bits.FindNext(true, true, 0); b >= 0;
             b = chunk.bits.FindNext(false, true, b)) {
            out.push_back(chunk.number * kChunkBits + b);
        }
    }
    return out;
}

// ---- translations ---------------------------------------------------------------------------------

int64_t TQDBRecordBitmap::PositionOfRecord(const TQDBRecordID& id) const {
    // Storage positions come from the record manager with no read of the record; a table without
    // one raises.
    const TQDBBaseRecordManager* records = m_table.RecordManager();
    if (!records) RaiseError(kErrCursorNotOpen, "Nil pointer occured");
    return records->RecordIDToPosition(id);
}

TQDBRecordID TQDBRecordBitmap::RecordOfPosition(int64_t position) const {
    const TQDBBaseRecordManager* records = m_table.RecordManager();
    if (!records) RaiseError(kErrCursorNotOpen, "Nil pointer occured");
    return records->PositionToRecordID(position);
}

int64_t TQDBRecordBitmap::PositionOfPath(const TQDBKeyPath& path) const {
    // Only an index-ordered bitmap translates paths, and only paths of the depth bound at Reset.
    if (m_indexID < 0 || path.Depth() != m_depth) RaiseInvalidPath();
    int64_t ordinal = 0;
    for (int level = 0; level < m_depth; ++level) {
        const int64_t digit = int64_t(path.Level(level).Position) + 1;
        // Digits outside 1..radix-1 cannot be written in one base-radix digit. That covers a
        // position of -1, or a position of F or more when a page holds more entries than the
        // estimate.
        if (digit < 1 || digit >= m_radix) RaiseInvalidPath();
        ordinal = ordinal * m_radix + digit;
    }
    return ordinal;
}

void TQDBRecordBitmap::PathOfPosition(int32_t session, int64_t position, TQDBKeyPath& path) const {
    if (m_indexID < 0 || position < 0) RaiseInvalidPath();
    const TQDBBTreeRecordIndex* index = m_table.RecordIndex(m_indexID);
    if (!index) RaiseError(kErrCursorNotOpen, "Nil pointer occured");
    path.SetBlank(m_depth);
    // Digits are peeled least significant first into the deepest level: with radix 100, 10510
    // yields 10, 5, 1, which are positions 9, 4, 0 at levels 2, 1, 0.
    for (int level = m_depth - 1; level >= 0; --level) {
        const int64_t digit = position % m_radix;
        position /= m_radix;
        // A 0 digit never comes out of PositionOfPath, so it marks an ordinal that no path has.
        if (digit < 1) RaiseInvalidPath();
        path.Level(level).Position = static_cast<int32_t>(digit - 1);
    }
    // A remainder means the ordinal has more digits than the tree has levels.
    if (position != 0) RaiseInvalidPath();
    // The path holds only positions until ResolvePath completes it through the index in session.
    index->ResolvePath(session, path);
}

}  // namespace qdb

// The local cursor's navigation: get record in its three modes, the record
// count, record numbers, first and last, the conditions of a record and the
// search that moves a conditioned cursor, and the record bitmap behind
// counts and numbers.
//
// The search walks the cursor's order (the current index, or storage order)
// one record at a time from the current record, or from the start or the
// end, and tests each record. On an index, a walk stops early once it has
// passed the range end (forward) or the range start (backward), or a key
// search's searched key, since no later record of the order can pass. In
// distinct mode a step skips the records whose distinct key equals the one
// it starts from; moving backward it lands on the first passing record of
// the group it reaches, the same record a forward walk and the bitmap name
// for that group.
#include <cstring>

#include "query/QDBCursorErrors.h"
#include "query/QDBLocalCursor.h"
#include "store/QDBExcept.h"
#include "tables/QDBBTreeRecordIndex.h"
#include "tables/QDBDatabaseData.h"

namespace qdb {

namespace {

// Points the cursor's CurrentBuffer at a scratch record for the duration of
// a walk, so that conditions reading through the cursor see the candidate.
class CurrentBufferScope {
public:
    CurrentBufferScope(uint8_t*& current, uint8_t* scratch) : m_current(current), m_saved(current) {
        m_current = scratch;
    }
    ~CurrentBufferScope() { m_current = m_saved; }
    CurrentBufferScope(const CurrentBufferScope&) = delete;
    CurrentBufferScope& operator=(const CurrentBufferScope&) = delete;

private:
    uint8_t*& m_current;
    uint8_t* m_saved;
};

TQDBGetRecordRequest StepRequest(bool forward, bool fromEnd, const TQDBRecordID& from, uint8_t* buffer) {
    TQDBGetRecordRequest r;
    r.Mode = forward ? TQDBGetRecordMode::grmNext : TQDBGetRecordMode::grmPrior;
    r.First = fromEnd && forward;
    r.Last = fromEnd && !forward;
    r.RecordID = from;
    r.Buffer = buffer;
    return r;
}

}  // namespace

// ---- conditions ------------------------------------------------------------------

bool TQDBLocalCursor::IsConditioned() const {
    return m_filterExpression || m_conditionExpression || m_filterCallback || m_rangeStart || m_rangeEnd ||
           m_distinctFieldCount > 0;
}

bool TQDBLocalCursor::RecordPasses(uint8_t* record, IQDBRecordCondition* extra) {
    if (m_rangeStart || m_rangeEnd) {
        const TQDBBTreeRecordIndex* index = Table().RecordIndex(IndexID);
        if (!index) {
            RaiseError(kErrCursorNoActiveIndex,
                       "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
        }
        if (m_rangeStart) {
            const int c = index->CompareRecordKeys(record, m_rangeStart.data(), m_rangeStartFieldCount);
            if (c < 0 || (c == 0 && m_rangeStartExclusive)) return false;
        }
        if (m_rangeEnd) {
            const int c = index->CompareRecordKeys(record, m_rangeEnd.data(), m_rangeEndFieldCount);
            if (c > 0 || (c == 0 && m_rangeEndExclusive)) return false;
        }
    }
    if (extra && !extra->Passes(record)) return false;
    if (m_filterExpression && !m_filterExpression->Passes(record)) return false;
    if (m_conditionExpression && !m_conditionExpression->Passes(record)) return false;
    if (m_filterCallback && !m_filterCallback(Owner, record)) return false;
    return true;
}

bool TQDBLocalCursor::KeyHolds(const uint8_t* record, const KeyBound& key) const {
    const TQDBBTreeRecordIndex* index = Table().RecordIndex(IndexID);
    if (!index) {
        RaiseError(kErrCursorNoActiveIndex,
                   "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    }
    const int c = index->CompareRecordKeys(record, key.Key, key.FieldCount);
    switch (key.Kind) {
        case TQDBKeySearchKind::Equal:
            return c == 0;
        case TQDBKeySearchKind::Less:
            return c < 0;
        case TQDBKeySearchKind::Greater:
            return c > 0;
        case TQDBKeySearchKind::LessOrEqual:
            return c <= 0;
        case TQDBKeySearchKind::GreaterOrEqual:
            return c >= 0;
    }
    return false;
}

bool TQDBLocalCursor::Beyond(const uint8_t* record, const SearchSpec& spec) const {
    if (IndexID < 0) return false;
    const TQDBBTreeRecordIndex* index = Table().RecordIndex(IndexID);
    if (!index) return false;
    if (!spec.Forward) {
        if (!m_rangeStart) return false;
        const int c = index->CompareRecordKeys(record, m_rangeStart.data(), m_rangeStartFieldCount);
        return c < 0 || (c == 0 && m_rangeStartExclusive);
    }
    if (m_rangeEnd) {
        const int c = index->CompareRecordKeys(record, m_rangeEnd.data(), m_rangeEndFieldCount);
        if (c > 0 || (c == 0 && m_rangeEndExclusive)) return true;
    }
    if (spec.Key) {
        const int c = index->CompareRecordKeys(record, spec.Key->Key, spec.Key->FieldCount);
        switch (spec.Key->Kind) {
            case TQDBKeySearchKind::Equal:
            case TQDBKeySearchKind::LessOrEqual:
                return c > 0;
            case TQDBKeySearchKind::Less:
                return c >= 0;
            default:
                return false;
        }
    }
    return false;
}

int TQDBLocalCursor::CompareDistinct(const uint8_t* a, const uint8_t* b) const {
    const TQDBBTreeRecordIndex* index = Table().RecordIndex(IndexID);
    if (!index) return 1;
    return index->CompareRecordKeys(a, b, m_distinctFieldCount);
}

// ---- reading records ----------------------------------------------------------------

bool TQDBLocalCursor::ReadStored(const TQDBRecordID& id, uint8_t* buffer) {
    if (!id.IsValid()) return false;
    TQDBGetRecordRequest r;
    r.Mode = TQDBGetRecordMode::grmCurrent;
    r.RecordID = id;
    r.Buffer = buffer;
    return Table().GetRecord(*this, -1, r) == TQDBGetRecordResult::Found;
}

TQDBGetResult TQDBLocalCursor::GetRecord(TQDBGetRecordMode mode) {
    EngineGuard guard = Engine();
    TQDBTableData& table = Table();
    uint8_t* buffer = CheckedCurrentBuffer();
    if (table.RecordCount(*this) == 0) return TQDBGetResult::grEOF;
    const bool moving = mode != TQDBGetRecordMode::grmCurrent;
    const bool forward = mode == TQDBGetRecordMode::grmNext;
    if (moving && m_distinctFieldCount > 0 && !AtBOF && !AtEOF) {
        if (!ReadStored(Position, DistinctBuffer)) return TQDBGetResult::grError;
    }
    if (moving && IsConditioned()) {
        // A conditioned cursor at its end stays there; from the other end
        // the walk starts at the start (next) or the end (prior).
        if (forward && AtEOF) return TQDBGetResult::grEOF;
        if (!forward && AtBOF) return TQDBGetResult::grBOF;
        SearchSpec spec;
        spec.Forward = forward;
        spec.FromEnd = AtBOF || AtEOF;
        spec.UseBitmap = true;
        TQDBRecordID found;
        if (!Search(spec, found, buffer)) return forward ? TQDBGetResult::grEOF : TQDBGetResult::grBOF;
        MoveTo(found);
        WriteBookmark(buffer, found, TQDBBookmarkFlag::Current);
        return TQDBGetResult::grOK;
    }
    TQDBGetRecordRequest r;
    r.Mode = mode;
    r.First = AtBOF;
    r.Last = AtEOF;
    r.RecordID = Position;
    r.Buffer = buffer;
    // The current record is read by its identifier; steps follow the order.
    const int32_t indexID = moving ? IndexID : -1;
    if (!moving && !AtBOF && !AtEOF && !Position.IsValid()) return TQDBGetResult::grError;
    switch (table.GetRecord(*this, indexID, r, indexID >= 0 ? &PositionCache : nullptr)) {
        case TQDBGetRecordResult::Found:
            if (!moving && IsConditioned() && !RecordPasses(buffer, nullptr)) return TQDBGetResult::grError;
            MoveTo(r.RecordID);
            WriteBookmark(buffer, r.RecordID, TQDBBookmarkFlag::Current);
            return TQDBGetResult::grOK;
        case TQDBGetRecordResult::BeginOfTable:
            AtBOF = true;
            AtEOF = false;
            return TQDBGetResult::grBOF;
        case TQDBGetRecordResult::EndOfTable:
            AtBOF = false;
            AtEOF = true;
            return TQDBGetResult::grEOF;
        case TQDBGetRecordResult::NotFound:
            break;
    }
    return TQDBGetResult::grError;
}

void TQDBLocalCursor::First() {
    AtBOF = true;
    AtEOF = false;
}

void TQDBLocalCursor::Last() {
    AtBOF = false;
    AtEOF = true;
}

// ---- the search -----------------------------------------------------------------------

bool TQDBLocalCursor::Search(const SearchSpec& spec, TQDBRecordID& found, uint8_t* out) {
    if (Table().RecordCount(*this) == 0) return false;
    if (spec.UseBitmap && !spec.Extra && !spec.Key && RecordBitmap && RecordBitmap->Usable(IndexID)) {
        return SearchBitmap(spec, found, out);
    }
    return SearchWalk(spec, found, out);
}

bool TQDBLocalCursor::SearchBitmap(const SearchSpec& spec, TQDBRecordID& found, uint8_t* out) {
    int64_t ordinal = -1;
    if (spec.FromEnd) {
        ordinal = RecordBitmap->NextOrdinal(true, spec.Forward, -1);
    } else {
        const int64_t current = OrdinalOf(Position);
        if (current < 0) return false;
        ordinal = RecordBitmap->NextOrdinal(false, spec.Forward, current);
    }
    if (ordinal < 0) return false;
    const TQDBRecordID id = RecordAtOrdinal(ordinal);
    TQDBMemBlock scratch;
    if (!out) {
        scratch = TQDBMemBlock(BufferSize);
        out = scratch.data();
    }
    if (!ReadStored(id, out)) return false;
    found = id;
    return true;
}

bool TQDBLocalCursor::SearchWalk(const SearchSpec& spec, TQDBRecordID& found, uint8_t* out) {
    if (!spec.FromEnd && !Position.IsValid()) return false;
    TQDBTableData& table = Table();
    const int32_t indexID = IndexID;
    const bool distinct = m_distinctFieldCount > 0 && indexID >= 0;
    TQDBIndexPositionCache cache(&table);
    TQDBMemBlock candidate(BufferSize);
    TQDBMemBlock kept;  // distinct, backward: the group's earliest passing record so far
    TQDBRecordID keptID;
    TQDBGetRecordRequest r = StepRequest(spec.Forward, spec.FromEnd, Position, candidate.data());
    {
        CurrentBufferScope scope(CurrentBuffer, candidate.data());
        while (table.GetRecord(*this, indexID, r, indexID >= 0 ? &cache : nullptr) == TQDBGetRecordResult::Found) {
            r.First = false;
            r.Last = false;
            if (Beyond(candidate.data(), spec)) break;
            if (kept) {
                if (CompareDistinct(candidate.data(), kept.data()) != 0) break;
                if (RecordPasses(candidate.data(), spec.Extra)) {
                    std::memcpy(kept.data(), candidate.data(), static_cast<size_t>(RecordDataSize));
                    keptID = r.RecordID;
                }
                continue;
            }
            if (distinct && !spec.FromEnd && CompareDistinct(candidate.data(), DistinctBuffer) == 0) continue;
            if (spec.Key && !KeyHolds(candidate.data(), *spec.Key)) continue;
            if (!RecordPasses(candidate.data(), spec.Extra)) continue;
            if (distinct && !spec.Forward) {
                kept = TQDBMemBlock(BufferSize);
                std::memcpy(kept.data(), candidate.data(), static_cast<size_t>(RecordDataSize));
                keptID = r.RecordID;
                continue;
            }
            found = r.RecordID;
            if (out) std::memcpy(out, candidate.data(), static_cast<size_t>(RecordDataSize));
            return true;
        }
    }
    if (!kept) return false;
    found = keptID;
    if (out) std::memcpy(out, kept.data(), static_cast<size_t>(RecordDataSize));
    return true;
}

bool TQDBLocalCursor::SearchAndMove(const SearchSpec& spec, uint8_t* out) {
    TQDBRecordID found;
    if (!Search(spec, found, out)) return false;
    MoveTo(found);
    if (out) WriteBookmark(out, found, TQDBBookmarkFlag::Current);
    return true;
}

// ---- the bitmap ---------------------------------------------------------------------------

int64_t TQDBLocalCursor::OrdinalOf(const TQDBRecordID& id) {
    TQDBMemBlock record(BufferSize);
    if (!ReadStored(id, record.data())) return -1;
    const int64_t number = Table().RecordNumber(*this, IndexID, id, IndexID >= 0 ? record.data() : nullptr);
    return number >= 1 ? number - 1 : -1;
}

TQDBRecordID TQDBLocalCursor::RecordAtOrdinal(int64_t ordinal) {
    return Table().RecordIDForNumber(*this, IndexID, ordinal + 1);
}

void TQDBLocalCursor::EnsureBitmap() {
    if (!RecordBitmap) RaiseError(kErrCursorNotOpen, "Nil pointer occured");
    if (!RecordBitmap->Usable(IndexID)) RebuildBitmap();
}

void TQDBLocalCursor::RebuildBitmap() {
    TQDBTableData& table = Table();
    const int64_t count = table.RecordCount(*this);
    RecordBitmap->Reset(IndexID, count);
    if (count > 0) {
        const int32_t indexID = IndexID;
        const bool distinct = m_distinctFieldCount > 0 && indexID >= 0;
        TQDBIndexPositionCache cache(&table);
        TQDBMemBlock candidate(BufferSize);
        TQDBMemBlock lastKept(BufferSize);
        bool haveKept = false;
        TQDBGetRecordRequest r = StepRequest(true, true, Position, candidate.data());
        CurrentBufferScope scope(CurrentBuffer, candidate.data());
        for (int64_t ordinal = 0;
             table.GetRecord(*this, indexID, r, indexID >= 0 ? &cache : nullptr) == TQDBGetRecordResult::Found;
             ++ordinal) {
            r.First = false;
            if (!RecordPasses(candidate.data(), nullptr)) continue;
            if (distinct) {
                // Only the first passing record of each distinct key counts.
                if (haveKept && CompareDistinct(candidate.data(), lastKept.data()) == 0) continue;
                std::memcpy(lastKept.data(), candidate.data(), static_cast<size_t>(RecordDataSize));
                haveKept = true;
            }
            RecordBitmap->Mark(ordinal);
        }
    }
    RecordBitmap->MarkValid();
}

// ---- counts and numbers ----------------------------------------------------------------------

int64_t TQDBLocalCursor::GetRecordCount() {
    EngineGuard guard = Engine();
    TQDBTableData& table = Table();
    if (!IsConditioned()) return table.RecordCount(*this);
    EnsureBitmap();
    return RecordBitmap->Count();
}

int64_t TQDBLocalCursor::GetRecNo() {
    EngineGuard guard = Engine();
    TQDBTableData& table = Table();
    if (AtBOF || AtEOF) return -1;
    if (!IsConditioned()) {
        if (table.RecordCount(*this) == 0) return -1;
        TQDBMemBlock record(BufferSize);
        if (!ReadStored(Position, record.data())) return -1;
        const int64_t number = table.RecordNumber(*this, IndexID, Position, IndexID >= 0 ? record.data() : nullptr);
        return number >= 1 ? number : -1;
    }
    EnsureBitmap();
    if (RecordBitmap->Count() == 0) return -1;
    const int64_t ordinal = OrdinalOf(Position);
    if (ordinal < 0) return -1;
    return RecordBitmap->NumberOf(ordinal);
}

void TQDBLocalCursor::SetRecNo(int64_t recNo) {
    EngineGuard guard = Engine();
    const int64_t count = GetRecordCount();
    if (count == 0) return;
    if (recNo >= count) recNo = count;
    if (recNo < 1) recNo = 1;
    const int64_t ordinal = IsConditioned() ? RecordBitmap->OrdinalOfNumber(recNo) : recNo - 1;
    MoveTo(RecordAtOrdinal(ordinal));
}

}  // namespace qdb

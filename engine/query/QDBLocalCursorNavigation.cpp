// The local cursor's navigation: get record in its three modes, the record
// count, record numbers, first and last, the conditions of a record, and the
// record bitmap behind counts and numbers.
//
// A conditioned cursor moves, counts and numbers its records through the
// condition search (search/QDBConditionalSearch.h), which uses an index for
// the conditions where one serves and fills the cursor's record bitmap; once
// the bitmap is valid, steps, counts and record numbers are read from its
// bits until the table or a condition changes. In distinct mode every move
// goes through the bitmap, so that moving either way names the same record
// (the first passing one) for each distinct key.
#include <cstring>

#include "query/QDBCursorErrors.h"
#include "query/QDBLocalCursor.h"
#include "store/QDBExcept.h"
#include "tables/QDBBTreeRecordIndex.h"
#include "tables/QDBDatabaseData.h"

namespace qdb {

// ---- conditions ------------------------------------------------------------------

bool TQDBLocalCursor::IsConditioned() const {
    // Any one of a filter, a search condition, a callback, either range bound, or distinct mode
    // makes the cursor conditioned.
    return m_filterExpression || m_conditionExpression || m_filterCallback || m_rangeStart || m_rangeEnd ||
           m_distinctFieldCount > 0;
}

// Checks the range through the active index's key comparison, then the filter, the search
// condition and the callback, in that order. The callback is called only for records that passed
// everything before it. Distinct mode is not checked here.
bool TQDBLocalCursor::RecordPasses(uint8_t* record) {
    if (m_rangeStart || m_rangeEnd) {
        const TQDBBTreeRecordIndex* index = Table().RecordIndex(IndexID);
        if (!index) {
            RaiseError(
                kErrCursorNoActiveIndex,
                "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
        }
        if (m_rangeStart) {
            const int c = index->CompareRecordKeys(record, m_rangeStart.data(), m_rangeStartFieldCount);
            // Only the first m_rangeStartFieldCount key fields are compared. A record equal to the
            // start fails only when the start is exclusive.
            if (c < 0 || (c == 0 && m_rangeStartExclusive)) return false;
        }
        if (m_rangeEnd) {
            const int c = index->CompareRecordKeys(record, m_rangeEnd.data(), m_rangeEndFieldCount);
            if (c > 0 || (c == 0 && m_rangeEndExclusive)) return false;
        }
    }
    if (m_filterExpression && !m_filterExpression->Passes(record)) return false;
    if (m_conditionExpression && !m_conditionExpression->Passes(record)) return false;
    if (m_filterCallback && !m_filterCallback(Owner, record)) return false;
    return true;
}

// ---- reading records ----------------------------------------------------------------

bool TQDBLocalCursor::ReadStored(const TQDBRecordID& id, uint8_t* buffer) {
    // An invalid ID returns false without asking the table.
    if (!id.IsValid()) return false;
    TQDBGetRecordRequest r;
    r.Mode = TQDBGetRecordMode::grmCurrent;
    r.RecordID = id;
    r.Buffer = buffer;
    // Index -1 reads the record by its ID rather than by an order.
    if (Table().GetRecord(*this, -1, r) != TQDBGetRecordResult::Found) return false;
    NoteStored(id, buffer);
    return true;
}

void TQDBLocalCursor::NoteStored(const TQDBRecordID& id, const uint8_t* buffer) {
    // A snapshot is kept only for unshared disk tables, and only while m_keepKnown is false.
    if (m_keepKnown || !DiskTable() || Shared()) return;
    const auto size = static_cast<size_t>(m_table->Layout().MemoryRecordSize());
    m_known.Table = m_table;
    m_known.ID = id;
    // The table's change stamp is stored with the bytes, so any later table change makes the
    // snapshot stale.
    m_known.Stamp = m_table->ChangeStamp();
    m_known.Bytes.assign(buffer, buffer + size);
}

// The snapshot is usable only for the same table and ID, an unchanged stamp, and a byte count that
// still matches the layout's memory record size.
bool TQDBLocalCursor::KnownStored(const TQDBRecordID& id) const {
    return m_known.Table && m_known.Table == m_table && DiskTable() && !Shared() && m_known.ID == id &&
           m_known.Stamp == m_table->ChangeStamp() &&
           m_known.Bytes.size() == static_cast<size_t>(m_table->Layout().MemoryRecordSize());
}

// One vector of BufferSize bytes is kept and reused as the scratch record for the checks.
uint8_t* TQDBLocalCursor::CheckScratch() {
    m_checkScratch.resize(static_cast<size_t>(BufferSize));
    return m_checkScratch.data();
}

// Serves the stored record from the snapshot while it is valid; otherwise the record is read
// again, which refreshes the snapshot. Only the memory record size is copied, not the bookmark.
bool TQDBLocalCursor::ReadStoredForCheck(const TQDBRecordID& id, uint8_t* buffer) {
    if (id.IsValid() && KnownStored(id)) {
        std::memcpy(buffer, m_known.Bytes.data(), m_known.Bytes.size());
        return true;
    }
    return ReadStored(id, buffer);
}

bool TQDBLocalCursor::ClientKnownRecord(const TQDBRecordID& id, uint8_t* out) const {
    if (!KnownStored(id)) return false;
    std::memcpy(out, m_known.Bytes.data(), m_known.Bytes.size());
    return true;
}

TQDBGetResult TQDBLocalCursor::GetRecord(TQDBGetRecordMode mode) {
    EngineGuard guard = Engine();
    TQDBTableData& table = Table();
    uint8_t* buffer = CheckedCurrentBuffer();
    // An empty table reports grEOF in every mode, including the current one.
    if (table.RecordCount(*this) == 0) return TQDBGetResult::grEOF;
    const bool moving = mode != TQDBGetRecordMode::grmCurrent;
    const bool forward = mode == TQDBGetRecordMode::grmNext;
    if (moving && m_distinctFieldCount > 0 && !AtBOF && !AtEOF) {
        // Before a distinct-mode move, the stored current record is read into DistinctBuffer; if
        // it cannot be read, the move fails with grError.
        if (!ReadStored(Position, DistinctBuffer)) return TQDBGetResult::grError;
    }
    if (moving && IsConditioned()) {
        // A conditioned cursor at its end stays there; from the other end
        // the walk starts at the start (next) or the end (prior).
        if (forward && AtEOF) return TQDBGetResult::grEOF;
        if (!forward && AtBOF) return TQDBGetResult::grBOF;
        // In distinct mode the bitmap is made valid before the search, so every move is read from
        // it.
        if (m_distinctFieldCount > 0) EnsureBitmap();
        TQDBSearchRequest request;
        request.Bitmap = RecordBitmap.get();
        request.Forward = forward;
        // From either end the search starts at an end of the order rather than at the current
        // record.
        request.FromEnd = AtBOF || AtEOF;
        request.Out = buffer;
        TQDBRecordID found;
        if (!Search(request, found)) return forward ? TQDBGetResult::grEOF : TQDBGetResult::grBOF;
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
    // Reading the current record needs a valid position unless the cursor is at an end.
    if (!moving && !AtBOF && !AtEOF && !Position.IsValid()) return TQDBGetResult::grError;
    // PositionCache is passed only when the steps follow an index.
    switch (table.GetRecord(*this, indexID, r, indexID >= 0 ? &PositionCache : nullptr)) {
        case TQDBGetRecordResult::Found:
            NoteStored(r.RecordID, buffer);
            // Moves on a conditioned cursor were handled above, so this applies only when the
            // current record is re-read: a record that no longer passes gives grError.
            if (!moving && IsConditioned() && !RecordPasses(buffer)) return TQDBGetResult::grError;
            MoveTo(r.RecordID);
            WriteBookmark(buffer, r.RecordID, TQDBBookmarkFlag::Current);
            return TQDBGetResult::grOK;
        case TQDBGetRecordResult::BeginOfTable:
            // Setting the end flags lets the next step in the other direction start from this end.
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

// Only the flag is set; the next GetRecord with grmNext reads the first record. Last works the
// same from the other end.
void TQDBLocalCursor::First() {
    AtBOF = true;
    AtEOF = false;
}

void TQDBLocalCursor::Last() {
    AtBOF = false;
    AtEOF = true;
}

// ---- the search ---------------------------------------------------------------------------------

bool TQDBLocalCursor::Search(const TQDBSearchRequest& request, TQDBRecordID& found) {
    // LastSearch receives the search's plan whether the search returns or throws; the exception is
    // then passed on.
    TQDBConditionalSearch search(*this);
    try {
        const bool result = search.Run(request, found);
        LastSearch = search.Plan();
        return result;
    } catch (...) {
        LastSearch = search.Plan();
        throw;
    }
}

// out may be null, as in GotoKey; then only the position moves and no buffer gets a bookmark.
bool TQDBLocalCursor::SearchAndMove(const TQDBSearchRequest& request, uint8_t* out) {
    TQDBSearchRequest withOut = request;
    withOut.Out = out;
    TQDBRecordID found;
    if (!Search(withOut, found)) return false;
    MoveTo(found);
    if (out) WriteBookmark(out, found, TQDBBookmarkFlag::Current);
    return true;
}

// ---- the bitmap ---------------------------------------------------------------------------

void TQDBLocalCursor::EnsureBitmap() {
    if (!RecordBitmap) RaiseError(kErrCursorNotOpen, "Nil pointer occured");
    // Counting reloads a shared table's header, so the stamp is compared
    // with what the file holds now.
    Table().RecordCount(*this);
    // The bitmap is rebuilt whenever it is not usable for the current IndexID.
    if (!RecordBitmap->Usable(IndexID)) RebuildBitmap();
}

// The bitmap is reset, then filled by one search with Fill set that starts from the start of the
// table. The search writes into a scratch buffer, so the cursor's own buffer is untouched. Restore
// brings back the buffer, position and flags even if the search throws. MarkValid is reached only
// when the search returns; an empty table gives a valid bitmap with no records.
void TQDBLocalCursor::RebuildBitmap() {
    TQDBTableData& table = Table();
    RecordBitmap->Reset(IndexID, ClientSession());
    if (table.RecordCount(*this) > 0) {
        // The pass starts before the first record, whatever the cursor's
        // place; the cursor's place comes back afterwards.
        struct Restore {
            TQDBLocalCursor& c;
            uint8_t* buffer = c.CurrentBuffer;
            TQDBRecordID position = c.Position;
            bool bof = c.AtBOF;
            bool eof = c.AtEOF;
            ~Restore() {
                c.CurrentBuffer = buffer;
                c.Position = position;
                c.AtBOF = bof;
                c.AtEOF = eof;
            }
        } restore{*this};
        TQDBMemBlock scratch(BufferSize);
        CurrentBuffer = scratch.data();
        AtBOF = true;
        AtEOF = false;
        TQDBSearchRequest request;
        request.Fill = true;
        request.Bitmap = RecordBitmap.get();
        request.FromEnd = true;
        TQDBRecordID found;
        Search(request, found);
    }
    RecordBitmap->MarkValid();
}

int64_t TQDBLocalCursor::VisibleNumberOf(const TQDBRecordID& id) {
    // A bitmap not ordered by an index maps record positions directly. An index-ordered one needs
    // the record's key path in the index.
    if (!RecordBitmap->IndexOrdered()) return RecordBitmap->NumberOf(RecordBitmap->PositionOfRecord(id));
    TQDBBTreeRecordIndex* index = Table().RecordIndex(RecordBitmap->IndexID());
    if (!index) RaiseError(kErrCursorNotOpen, "Nil pointer occured");
    TQDBKeyPath path;
    // The path comes from PositionCache when it is there; otherwise the record is read and looked
    // up by its key. Either failure gives -1.
    if (!PositionCache.Find(*index, ClientSession(), id, path)) {
        TQDBMemBlock record(BufferSize);
        if (!ReadStored(id, record.data())) return -1;
        if (!index->FindRecord(ClientSession(), id, path, record.data())) return -1;
    }
    return RecordBitmap->NumberOf(RecordBitmap->PositionOfPath(path));
}

TQDBRecordID TQDBLocalCursor::VisibleRecord(int64_t number) {
    const int64_t position = RecordBitmap->PositionOfNumber(number);
    if (!RecordBitmap->IndexOrdered()) return RecordBitmap->RecordOfPosition(position);
    TQDBBTreeRecordIndex* index = Table().RecordIndex(RecordBitmap->IndexID());
    if (!index) RaiseError(kErrCursorNotOpen, "Nil pointer occured");
    TQDBKeyPath path;
    RecordBitmap->PathOfPosition(ClientSession(), position, path);
    const TQDBRecordID id = index->RecordAt(ClientSession(), path);
    // The path is cached, so a following VisibleNumberOf for this record finds it without reading
    // the record.
    PositionCache.Store(*index, ClientSession(), id, path);
    return id;
}

// ---- counts and numbers ----------------------------------------------------------------------

int64_t TQDBLocalCursor::GetRecordCount() {
    EngineGuard guard = Engine();
    TQDBTableData& table = Table();
    // An unconditioned count comes from the table; a conditioned one comes from the bitmap's set
    // bits.
    if (!IsConditioned()) return table.RecordCount(*this);
    EnsureBitmap();
    return RecordBitmap->Count();
}

int64_t TQDBLocalCursor::GetRecNo() {
    EngineGuard guard = Engine();
    TQDBTableData& table = Table();
    // At either end there is no current record, so the number is -1.
    if (AtBOF || AtEOF) return -1;
    if (!IsConditioned()) {
        if (table.RecordCount(*this) == 0) return -1;
        TQDBMemBlock record(BufferSize);
        // The record is read because an index lookup finds it by its key. The data is passed only
        // when an index is active.
        if (!ReadStored(Position, record.data())) return -1;
        const int64_t number =
            table.RecordNumber(*this, IndexID, Position, IndexID >= 0 ? record.data() : nullptr);
        // Numbers below 1 are reported as -1.
        return number >= 1 ? number : -1;
    }
    EnsureBitmap();
    if (RecordBitmap->Count() == 0 || !Position.IsValid()) return -1;
    return VisibleNumberOf(Position);
}

void TQDBLocalCursor::SetRecNo(int64_t recNo) {
    EngineGuard guard = Engine();
    // Counting first also makes a conditioned cursor's bitmap valid.
    const int64_t count = GetRecordCount();
    if (count == 0) return;
    // Clamped to 1..count: with 10 records, 15 becomes 10 and 0 becomes 1. An empty result leaves
    // the cursor where it is.
    if (recNo >= count) recNo = count;
    if (recNo < 1) recNo = 1;
    if (!IsConditioned()) {
        // An unconditioned cursor maps the number through the table's current order.
        MoveTo(Table().RecordIDForNumber(*this, IndexID, recNo));
        return;
    }
    MoveTo(VisibleRecord(recNo));
}

}  // namespace qdb

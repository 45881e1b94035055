// The condition search: its course (Run), the gathering of conditions,
// derived bounds, answers from a valid bitmap and the distinct-key pass. The
// access path is chosen in QDBAccessPath.cpp, the bounds merged in
// QDBBoundMerge.cpp and the records walked in QDBScanStrategies.cpp.
#include "query/search/QDBConditionalSearch.h"

#include <algorithm>
#include <cstring>

#include "query/QDBCursorErrors.h"
#include "query/QDBExpression.h"
#include "query/QDBLocalCursor.h"
#include "query/search/QDBRecordBitmap.h"
#include "query/search/QDBSearchErrors.h"
#include "store/QDBExcept.h"
#include "tables/QDBBTreeRecordIndex.h"
#include "tables/QDBTableData.h"
#include "tables/QDBTableDataErrors.h"

namespace qdb {

namespace {

// Points the cursor's CurrentBuffer at the record under test for the
// duration of a scan, so that callbacks reading through the cursor see it.
class CurrentBufferScope {
public:
    // Saves the cursor's pointer before redirecting it, so the destructor can restore it when the
    // scan ends normally or by an exception.
    CurrentBufferScope(uint8_t*& current, uint8_t* record) : m_current(current), m_saved(current) {
        m_current = record;
    }
    ~CurrentBufferScope() { m_current = m_saved; }
    // Copying is deleted because each copy would restore the saved pointer again on destruction.
    CurrentBufferScope(const CurrentBufferScope&) = delete;
    CurrentBufferScope& operator=(const CurrentBufferScope&) = delete;

private:
    // A reference to the cursor's own member, so writes through it change the cursor; the scope
    // must not outlive that cursor.
    uint8_t*& m_current;
    uint8_t* m_saved;
};

// The table's read lock of a multi-user database for one search.
class ReadLock {
public:
    // With take false nothing is locked and the destructor does nothing. LockTable failing raises,
    // so m_locked is set only after a successful lock, and only a lock actually taken is released.
    ReadLock(TQDBTableData& table, TQDBLocalCursor& cursor, bool take) : m_table(table), m_cursor(cursor) {
        if (!take) return;
        if (!table.LockTable(cursor, TQDBLockType::Read, 2250, 40, false)) {
            RaiseError(kErrReadTableLocked, "Table is locked");
        }
        m_locked = true;
    }
    ~ReadLock() {
        if (!m_locked) return;
        // Unlock errors are swallowed because this destructor can run while an error from the
        // search is unwinding the stack, and a second exception there would end the program.
        try {
            m_table.UnlockTable(m_cursor, TQDBLockType::Read);
        } catch (...) {
        }
    }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    TQDBTableData& m_table;
    TQDBLocalCursor& m_cursor;
    bool m_locked = false;
};

}  // namespace

TQDBConditionalSearch::TQDBConditionalSearch(TQDBLocalCursor& cursor)
    : m_cursor(cursor), m_table(cursor.Table()), m_session(cursor.ClientSession()) {}

// Hands the buffer back only when it fits the cursor's current buffer size and the cursor has no
// spare of its own; otherwise it is freed with the search.
TQDBConditionalSearch::~TQDBConditionalSearch() {
    // The record buffer goes back to the cursor for its next search.
    if (m_record && m_record.size() == m_cursor.BufferSize && !m_cursor.m_searchRecord) {
        m_cursor.m_searchRecord = std::move(m_record);
    }
}

// Raises rather than returning null, so every caller can rely on a reference.
TQDBBTreeRecordIndex& TQDBConditionalSearch::IndexOf(int32_t indexID) const {
    TQDBBTreeRecordIndex* index = m_table.RecordIndex(indexID);
    if (!index) RaiseError(kErrSearchNoIndex, "Pointer is nil");
    return *index;
}

// Zero, negative or too large counts mean the whole key: with 3 key columns, 0 gives 3, 5 gives 3
// and 2 stays 2.
int32_t TQDBConditionalSearch::NormalFieldCount(int32_t indexID, int32_t fieldCount) const {
    const int32_t columns = IndexOf(indexID).KeyRef().ColumnCount();
    return fieldCount <= 0 || fieldCount > columns ? columns : fieldCount;
}

bool TQDBConditionalSearch::Run(const TQDBSearchRequest& request, TQDBRecordID& found) {
    m_request = &request;
    m_plan = TQDBSearchPlan{};
    // The lock is taken only for a shared disk table and is held until Run returns, so it covers
    // the scan and the bitmap updates after it.
    ReadLock lock(m_table, m_cursor, m_cursor.DiskTable() && m_cursor.Shared());
    // Counting reloads a shared table's header first, so that the stamps
    // below compare with what the file holds now.
    if (m_table.RecordCount(m_cursor) == 0) return false;
    // A fill, a stale bitmap or one built for another index is reset for the cursor's index; the
    // Valid test below then decides whether the bits can answer.
    TQDBRecordBitmap* bitmap = request.Bitmap;
    if (bitmap && (request.Fill || bitmap->IsStale() || bitmap->IndexID() != m_cursor.IndexID)) {
        bitmap->Reset(m_cursor.IndexID, m_session);
    }
    // Reuses m_record when it fits, else takes the cursor's spare (leaving the cursor without one
    // until the destructor returns it), else allocates a new block.
    if (m_record.size() != m_cursor.BufferSize) {
        if (m_cursor.m_searchRecord.size() == m_cursor.BufferSize) {
            m_record = std::move(m_cursor.m_searchRecord);
        } else {
            m_record = TQDBMemBlock(m_cursor.BufferSize);
        }
    }
    if (bitmap && bitmap->Valid()) {
        m_plan.path = TQDBSearchPlan::Path::Bitmap;
        if (!FromBitmap(found)) return false;
        if (request.Out && !m_cursor.ReadStored(found, request.Out)) return false;
        return true;
    }
    // Order matters: derivation reads the expressions Gather added, and the merge must see the
    // derived bounds too.
    Gather();
    DeriveBounds();
    const bool consistent = MergeKeyBounds(
        m_conditions, [this](int32_t indexID, const uint8_t* a, const uint8_t* b, int32_t columns) {
            return IndexOf(indexID).CompareRecordKeys(a, b, columns);
        });
    if (!consistent) {
        m_plan.path = TQDBSearchPlan::Path::Contradiction;
        // Nothing passes: a fill is complete as it stands.
        if (request.Fill && bitmap) bitmap->MarkValid();
        return false;
    }
    ChooseAccessPath();
    RemoveUnchosenDerived();
    // RemoveUnchosenDerived can shrink the array, so both chosen numbers are checked against the
    // new count; -1 (no bound chosen) always passes.
    for (int32_t chosen : {m_start, m_end}) {
        if (chosen >= m_conditions.Count()) {
            RaiseError(kErrSearchConditionNumber, "Invalid condition number = %d, count = %d", chosen,
                       m_conditions.Count());
        }
    }
    bool result = false;
    {
        // Declared before the buffer scope, so on exit the cursor's buffer is restored first and
        // the detached conjuncts are put back last, also when Scan throws.
        TQDBDetachedConjuncts detached;
        DetachCovered(detached, m_start, m_end);
        // Asked only after the chosen bounds' conjuncts are detached, since those no longer need
        // testing on the record.
        m_needRecords = ResidualNeedsRecords();
        CurrentBufferScope scope(m_cursor.CurrentBuffer, m_record.data());
        result = Scan(found);
    }
    // Expressions read the cursor's current record again.
    for (int32_t i = 0; i < m_conditions.Count(); ++i) {
        if (TQDBExpression* e = m_conditions.Item(i).Expression) e->SetRecordBuffer(nullptr);
    }
    if (request.Fill && bitmap) bitmap->MarkValid();
    if (request.FromEnd && bitmap && bitmap->Valid() && m_cursor.m_distinctFieldCount > 0)
        RemoveDistinctDuplicates();
    if (!result) return false;
    if (request.Out) {
        // When the scan's last record read is the one found, it is copied from m_record instead of
        // being read from the store again.
        if (m_haveRecord && m_recordID == found) {
            std::memcpy(request.Out, m_record.data(), static_cast<size_t>(m_cursor.RecordDataSize));
        } else if (!m_cursor.ReadStored(found, request.Out)) {
            return false;
        }
    }
    return true;
}

// ---- answers from the bitmap ----------------------------------------------------------------

bool TQDBConditionalSearch::FromBitmap(TQDBRecordID& found) {
    // Three starting points: from an end, position 0 with the first flag; an unordered bitmap, the
    // bit of the cursor's record; an ordered one, the bit of that record's key path.
    TQDBRecordBitmap& bitmap = *m_request->Bitmap;
    const bool forward = m_request->Forward;
    int64_t position = -1;
    if (m_request->FromEnd) {
        position = bitmap.NextPosition(true, forward, 0);
    } else if (!bitmap.IndexOrdered()) {
        if (!m_cursor.Position.IsValid()) return false;
        position = bitmap.NextPosition(false, forward, bitmap.PositionOfRecord(m_cursor.Position));
    } else {
        // The current record's place in the index: from the cursor's
        // position cache, or found in the index from the record.
        TQDBBTreeRecordIndex& index = IndexOf(bitmap.IndexID());
        TQDBKeyPath path;
        if (!m_cursor.PositionCache.Find(index, m_session, m_cursor.Position, path)) {
            // The key path is found from the record's key, so the current record is read into
            // m_record first; an index lacking that record raises.
            if (!m_cursor.ReadStored(m_cursor.Position, m_record.data())) return false;
            if (!index.FindRecord(m_session, m_cursor.Position, path, m_record.data())) {
                RaiseError(kErrSearchRecordForIndex, "Cannot retreive record for index");
            }
        }
        position = bitmap.NextPosition(false, forward, bitmap.PositionOfPath(path));
    }
    // A negative position means no further set bit in the direction of travel: not found.
    if (position < 0) return false;
    if (!bitmap.IndexOrdered()) {
        found = bitmap.RecordOfPosition(position);
        return true;
    }
    TQDBBTreeRecordIndex& index = IndexOf(bitmap.IndexID());
    TQDBKeyPath path;
    bitmap.PathOfPosition(m_session, position, path);
    found = index.RecordAt(m_session, path);
    // Caching the path lets the next step from this record skip the index lookup.
    m_cursor.PositionCache.Store(index, m_session, found, path);
    return true;
}

// ---- gathering ------------------------------------------------------------------------------------

void TQDBConditionalSearch::CheckIndex(int32_t indexID, bool range) const {
    // A negative id means the cursor has no active index; range selects the range error codes
    // instead of the key-search ones.
    if (indexID < 0) {
        RaiseError(
            kErrCursorNoActiveIndex,
            "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    }
    TQDBBTreeRecordIndex* index = m_table.RecordIndex(indexID);
    if (!index) RaiseError(range ? kErrSearchRangeNoIndex : kErrSearchNoIndex, "Pointer is nil");
    if (index->KeyRef().ColumnCount() == 0) {
        RaiseError(range ? kErrSearchRangeIndexNoColumns : kErrSearchIndexNoColumns,
                   "Invalid index for search");
    }
}

void TQDBConditionalSearch::AddBoundOnCursorIndex(TQDBScanKind kind, const uint8_t* key, int32_t fieldCount,
                                                  bool range) {
    const int32_t indexID = m_cursor.IndexID;
    CheckIndex(indexID, range);
    auto bound = std::make_unique<TQDBScanSearchCondition>();
    bound->Kind = kind;
    bound->IndexID = indexID;
    // Normalized so that a count of 0 means the whole key.
    bound->FieldCount = NormalFieldCount(indexID, fieldCount);
    bound->BorrowKey(key, m_cursor.RecordDataSize);
    m_conditions.Add(std::move(bound));
}

// Conditions are added in a fixed order: the key bound, the extra condition, filter, SQL
// condition, range start and end, then the distinct bound.
void TQDBConditionalSearch::Gather() {
    const TQDBSearchRequest& request = *m_request;
    if (request.ExtraBound) {
        CheckIndex(request.ExtraBound->IndexID, false);
        // The request's bound lives as long as the search.
        TQDBScanSearchCondition& bound = m_conditions.AddSharingKey(*request.ExtraBound);
        bound.FieldCount = NormalFieldCount(bound.IndexID, bound.FieldCount);
    }
    auto addEntry = [this](IQDBRecordCondition* condition) {
        // The dynamic_cast gives null for a condition that is not an expression; such an entry is
        // still tested but DeriveBounds takes no bounds from it.
        if (condition) m_conditions.AddExpression(condition, dynamic_cast<TQDBExpression*>(condition));
    };
    addEntry(request.Extra);
    addEntry(m_cursor.m_filterExpression.get());
    addEntry(m_cursor.m_conditionExpression.get());
    if (m_cursor.m_rangeStart) {
        AddBoundOnCursorIndex(
            m_cursor.m_rangeStartExclusive ? TQDBScanKind::Greater : TQDBScanKind::GreaterOrEqual,
            m_cursor.m_rangeStart.data(), m_cursor.m_rangeStartFieldCount, true);
    }
    if (m_cursor.m_rangeEnd) {
        AddBoundOnCursorIndex(m_cursor.m_rangeEndExclusive ? TQDBScanKind::Less : TQDBScanKind::LessOrEqual,
                              m_cursor.m_rangeEnd.data(), m_cursor.m_rangeEndFieldCount, true);
    }
    // Only when the cursor stands on a record of an index: the bound lies past that record's
    // distinct key, ">" forward and "<" backward.
    if (m_cursor.m_distinctFieldCount > 0 && !m_cursor.AtBOF && !m_cursor.AtEOF && m_cursor.IndexID >= 0) {
        AddBoundOnCursorIndex(request.Forward ? TQDBScanKind::Greater : TQDBScanKind::Less,
                              m_cursor.DistinctBuffer, m_cursor.m_distinctFieldCount, false);
    }
}

void TQDBConditionalSearch::DeriveBounds() {
    TQDBIndexUseContext context;
    context.Fields = &m_cursor.TableFieldDefs;
    context.Session = m_session;
    context.KeyBufferSize = m_cursor.BufferSize;
    const TQDBIndexDefs& indexes = m_cursor.IndexDefs;
    std::vector<TQDBExpression*> expressions;
    // The expressions are collected before any bound is added, so the loops below work on a fixed
    // list while m_conditions grows.
    for (int32_t i = 0; i < m_conditions.Count(); ++i) {
        TQDBExpression* e = m_conditions.Item(i).Expression;
        if (e && !e->IsEmpty()) expressions.push_back(e);
    }
    if (expressions.empty()) return;
    for (TQDBExpression* e : expressions) {
        for (int32_t k = 0; k < indexes.Count(); ++k) {
            const TQDBIndexDef& def = indexes.Index(k);
            // Index definitions without columns or without a record index in the table yield no
            // bounds.
            if (def.Columns.empty() || !m_table.RecordIndex(def.ObjectID())) continue;
            context.Index = &def;
            e->Root()->AddScanCondition(m_conditions, *e, context);
        }
    }
    // Equality bounds on indexes of several columns take further columns from
    // the equalities of every expression, one at a time, while any fits.
    for (bool added = true; added;) {
        // Repeats while a pass extended any bound; each bound takes at most one expression's
        // equality per pass. Example: index (a,b,c) with "a=1": a pass adds b, the next adds c,
        // then the bound covers every column and is skipped.
        added = false;
        for (int32_t i = 0; i < m_conditions.Count(); ++i) {
            TQDBScanSearchCondition& bound = m_conditions.Item(i);
            if (bound.Kind != TQDBScanKind::Equal) continue;
            const TQDBIndexDef* def = indexes.FindIndexByID(bound.IndexID);
            if (!def || bound.FieldCount >= static_cast<int32_t>(def->Columns.size())) continue;
            context.Index = def;
            for (TQDBExpression* e : expressions) {
                if (e->Root()->AddToScanCondition(bound, *e, context)) {
                    added = true;
                    break;
                }
            }
        }
    }
}

// ---- distinct keys ------------------------------------------------------------------------------------

void TQDBConditionalSearch::RemoveDistinctDuplicates() {
    TQDBRecordBitmap& bitmap = *m_request->Bitmap;
    // Only an index-ordered bitmap holds equal keys next to each other, which this pass relies on.
    if (!bitmap.IndexOrdered()) return;
    TQDBBTreeRecordIndex& index = IndexOf(bitmap.IndexID());
    TQDBMemBlock kept(m_cursor.BufferSize);
    bool haveKept = false;
    for (int64_t position : bitmap.SetPositions()) {
        TQDBKeyPath path;
        bitmap.PathOfPosition(m_session, position, path);
        const TQDBRecordID id = index.RecordAt(m_session, path);
        // A record that cannot be read keeps its bit and does not become the kept key.
        if (!m_cursor.ReadStored(id, m_record.data())) continue;
        // Compared over the distinct columns with the last kept record: with one distinct column
        // and keys (1,a), (1,b), (2,a) in order, the second loses its bit.
        if (haveKept &&
            index.CompareRecordKeys(m_record.data(), kept.data(), m_cursor.m_distinctFieldCount) == 0) {
            bitmap.Mark(position, false);
            continue;
        }
        // Only the record data is copied, though the kept block has the cursor's full buffer size.
        std::memcpy(kept.data(), m_record.data(), static_cast<size_t>(m_cursor.RecordDataSize));
        haveKept = true;
    }
}

}  // namespace qdb

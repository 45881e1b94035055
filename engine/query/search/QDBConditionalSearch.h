// TQDBConditionalSearch: the one routine behind every move of a conditioned
// cursor, its counts and record numbers, and the searches Locate,
// FindByComparison and GotoKey: find the nearest record, in the cursor's
// order and a direction of travel, that passes every condition, or mark
// every passing record in the cursor's record bitmap. Query layer; calls the
// cursor (a friend: its conditions, position and table), expressions, and the
// tables layer (indexes, record manager).
//
// A search, in order:
//  1. A table without records: not found.
//  2. A bitmap given, and asked to be filled or no longer matching the table
//     or the cursor's order: it is reset for the cursor's order.
//  3. A valid bitmap answers from its bits (steps 4 to 9 are skipped).
//  4. The conditions are gathered: the extra key bound (GotoKey), the extra
//     expression (Locate, FindByComparison), the filter, the SQL condition,
//     the range's two bounds, and in distinct mode (off either end) a bound
//     past the distinct key of the record the step starts from.
//  5. Bounds are derived from the expressions, for every index the cursor
//     may use, and "=" bounds on indexes of several columns are extended
//     column by column (TQDBExprNode::AddScanCondition, AddToScanCondition).
//  6. Bounds on one index are merged (MergeKeyBounds); a contradiction ends
//     the search: not found, nothing read.
//  7. The access path: an "=" bound on a one-column unique, primary or
//     auto-increment index; else a lone bound on the cursor's own index;
//     else the cheapest bound or pair of bounds by the index's estimate of
//     the keys between them, when cheaper than the table's record count and
//     than a full scan.
//  8. Derived bounds not chosen go (their conjuncts stay in the expressions).
//  9. The conjuncts the chosen bounds stand for are taken out of their
//     expressions for the scan and put back afterwards, also on errors; the
//     scan runs: a sequential walk in the cursor's order without a bound,
//     else an index walk between the chosen bounds, in the cursor's order
//     when the bound is on its index, else over the whole range, keeping the
//     passing record nearest in the cursor's order (storage order or its
//     index). Every other condition is tested on each record read (the
//     residual test); records are read only when a residual condition needs
//     them.
// 10. A fill marks the bitmap valid; after a pass from the end in distinct
//     mode, only the first record of each distinct key keeps its bit.
//
// A walk over an index range marks every passing record when a bitmap is
// given and leaves the bitmap valid, so that following steps, counts and
// record numbers read the bits. The search runs inside the database's
// critical section, and in a multi-user database under the table's read
// lock. Errors: 20258 for a key bound without a current index; 20058 / 20273
// "Pointer is nil" for a bound (key search / range) naming no index; 20057 /
// 20255 "Invalid index for search" for one naming an index without columns;
// 20253 "Cannot retreive record for index" when an index does not hold a
// record it must hold; "Table is locked" when the read lock cannot be had.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "query/search/QDBScanSearchCondition.h"
#include "store/QDBMemory.h"
#include "tables/QDBKeyPath.h"
#include "tables/QDBRecordID.h"

namespace qdb {

class IQDBRecordCondition;
class TQDBBTreeRecordIndex;
class TQDBLocalCursor;
class TQDBRecordBitmap;
class TQDBTableData;

// What a search is asked.
struct TQDBSearchRequest {
    // Locate / FindByComparison: tested with the cursor's own conditions.
    IQDBRecordCondition* Extra = nullptr;
    // Mark every passing record (the whole table is walked); nothing is found.
    bool Fill = false;
    TQDBRecordBitmap* Bitmap = nullptr;
    bool Forward = true;
    // Start before the first record (forward) or after the last (backward)
    // of the cursor's order, instead of at its current record.
    bool FromEnd = false;
    // GotoKey: a bound on the cursor's current index (its key is borrowed).
    const TQDBScanSearchCondition* ExtraBound = nullptr;
    // Receives the found record (the cursor's record layout).
    uint8_t* Out = nullptr;
};

// How a search went: the access path it chose and what it read. The cursor
// keeps the last one (TQDBLocalCursor::LastSearch) for diagnostics and query
// plans.
struct TQDBSearchPlan {
    enum class Path : uint8_t {
        None,           // the table is empty
        Bitmap,         // answered from a valid bitmap
        Contradiction,  // the bounds exclude each other: nothing read
        Sequential,     // every record in the cursor's order
        IndexOwnOrder,  // an index walk in the cursor's order (its index)
        IndexNearest,   // an index walk over a range, nearest in the cursor's order
    };
    Path path = Path::None;
    int32_t IndexID = -1;  // the index walked
    TQDBScanKind StartKind = TQDBScanKind::None;
    TQDBScanKind EndKind = TQDBScanKind::None;
    int32_t StartFieldCount = 0;
    // The choice went through the cost estimate (no shortcut applied).
    bool Estimated = false;
    int64_t EntriesVisited = 0;  // index entries stepped over
    int64_t RecordsRead = 0;     // records read for the residual test
};

// Orders two key buffers of an index over its first columns (the index's key
// comparison); the merge of bounds asks it.
using TQDBKeyOrder = std::function<int(int32_t indexID, const uint8_t* a, const uint8_t* b, int32_t columns)>;

// Merges the key bounds of each index (the merge table of the condition
// search): a bound implied by another is absorbed by it (its covered
// conjuncts pass to the survivor), ">=" and "<=" on one key become "=",
// bounds that exclude each other make the answer false (a contradiction);
// then equal bounds are removed. The merged bounds come first, index by index
// in order of first appearance, then the expression entries unchanged.
bool MergeKeyBounds(TQDBScanSearchConditionArray& conditions, const TQDBKeyOrder& order);

class TQDBConditionalSearch {
public:
    explicit TQDBConditionalSearch(TQDBLocalCursor& cursor);
    ~TQDBConditionalSearch();
    TQDBConditionalSearch(const TQDBConditionalSearch&) = delete;
    TQDBConditionalSearch& operator=(const TQDBConditionalSearch&) = delete;

    // True with found set (and the record in request.Out) when a record was
    // found. The cursor's position, flags and CurrentBuffer are as before.
    bool Run(const TQDBSearchRequest& request, TQDBRecordID& found);

    const TQDBSearchPlan& Plan() const { return m_plan; }

private:
    // Steps of a search (QDBConditionalSearch.cpp).
    bool FromBitmap(TQDBRecordID& found);
    void Gather();
    void AddBoundOnCursorIndex(TQDBScanKind kind, const uint8_t* key, int32_t fieldCount, bool range);
    void CheckIndex(int32_t indexID, bool range) const;
    void DeriveBounds();
    void RemoveDistinctDuplicates();
    int32_t NormalFieldCount(int32_t indexID, int32_t fieldCount) const;
    TQDBBTreeRecordIndex& IndexOf(int32_t indexID) const;

    // The access path (QDBAccessPath.cpp).
    void ChooseAccessPath();
    double IndexCost(int32_t first, int32_t second);
    double FullScanCost();
    void RemoveUnchosenDerived();
    // Whether records must be read for the residual test, with the chosen
    // bounds' conjuncts detached.
    bool ResidualNeedsRecords() const;
    // Whether a bound keeps the NULL keys of its index out of its range.
    bool ExcludesNullKeys(const TQDBScanSearchCondition& bound) const;
    // Takes out the conjuncts that the bounds first and second (-1: none)
    // stand for, together.
    void DetachCovered(TQDBDetachedConjuncts& detached, int32_t first, int32_t second) const;

    // The scans (QDBScanStrategies.cpp).
    bool Scan(TQDBRecordID& found);
    bool SequentialScan(TQDBRecordID& found);
    bool IndexWalkOwnOrder(TQDBRecordID& found);
    bool IndexWalkNearest(TQDBRecordID& found);
    // The entries between the chosen bounds, lowest and highest in index
    // order; false when there are none.
    bool RangeOfBounds(const TQDBBTreeRecordIndex& index, TQDBKeyPath& low, TQDBKeyPath& high) const;
    // The record of the entry at path, unless path has passed last in the
    // direction of travel.
    bool EntryInRange(const TQDBBTreeRecordIndex& index, const TQDBKeyPath& path, const TQDBKeyPath& last,
                      bool forward, TQDBRecordID& id);
    bool Residual(const uint8_t* record);
    bool ReadRecord(const TQDBRecordID& id);
    bool Chosen(int32_t i) const { return i == m_start || i == m_end; }

    TQDBLocalCursor& m_cursor;
    TQDBTableData& m_table;
    int32_t m_session;
    const TQDBSearchRequest* m_request = nullptr;
    TQDBScanSearchConditionArray m_conditions;
    int32_t m_start = -1;
    int32_t m_end = -1;
    bool m_needRecords = true;
    // The record under test, in the cursor's layout.
    TQDBMemBlock m_record;
    // The record in m_record, when it holds one.
    TQDBRecordID m_recordID;
    bool m_haveRecord = false;
    TQDBSearchPlan m_plan;
};

}  // namespace qdb

// TQDBBTreeRecordIndex: the B-tree of one index definition of a table. Leaf
// entries are the key of a record's index columns (QDBRecordKeyRef.h)
// followed by its 6-byte record identifier; equal keys are kept in record
// identifier order, so duplicates are allowed (uniqueness is the constraint
// check's business, helped by KeyIsFree). Tables layer; calls the store layer
// (page manager) and reads records through an IQDBRecordSource.
//
// The root page number lives in the index definition, which the object
// keeps current (Create sets it, Drop clears it). Nothing else is cached:
// pages are fetched and released within each call, under the caller's
// session. Operations on an index without root raise "Invalid page number";
// damaged pages raise the corrupted errors of QDBBTreePage.h naming the index.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tables/QDBBTree.h"
#include "tables/QDBKeyPath.h"
#include "tables/QDBRecordID.h"
#include "tables/QDBRecordKeyRef.h"

namespace qdb {

class TQDBPageManager;
class TQDBIndexDef;
class TQDBFieldDefs;
class TQDBBTreeRecordIndex;

// The relation a search asks for between entries and the searched key.
enum class TQDBIndexCondition { None, Equal, Less, Greater, LessOrEqual, GreaterOrEqual };
enum class TQDBSearchDirection { Forward, Backward };

// One end of a range for the estimate: a search buffer, how many leading
// columns it gives, and whether entries equal to it belong to the range.
struct TQDBIndexBound {
    const uint8_t* Record = nullptr;
    int32_t ColumnCount = 0;
    bool Inclusive = true;
};

// Storage-order walk over a table's records, for filling a new index: each
// call gives the next record and its identifier, false after the last one.
// The record pointer must stay valid until the next call.
using TQDBRecordFeed = std::function<bool(TQDBRecordID& id, const uint8_t*& record)>;

// The cursor layer's cache of index positions. Get record through the index
// asks it for the route of the current record before searching, and tells it
// the route of the record it moves to. A route handed out is checked against
// the tree before use, so a stale one costs only a search.
class IQDBIndexPositionCache {
public:
    virtual ~IQDBIndexPositionCache() = default;
    virtual bool Find(const TQDBBTreeRecordIndex& index, int32_t session, const TQDBRecordID& id,
                      TQDBKeyPath& path) = 0;
    virtual void Store(const TQDBBTreeRecordIndex& index, int32_t session, const TQDBRecordID& id,
                       const TQDBKeyPath& path) = 0;
};

// Get record through the index: the index-order counterpart of the record
// manager's get record, with the same modes, flags and answers.
enum class TQDBIndexRecordMode { grmCurrent, grmNext, grmPrior };

struct TQDBIndexRecordRequest {
    TQDBIndexRecordMode Mode = TQDBIndexRecordMode::grmNext;
    // Before the first entry / after the last one.
    bool First = false;
    bool Last = false;
    // The current record; replaced by the record reached.
    TQDBRecordID RecordID;
    // Memory record buffer to fill with the record reached (may be null).
    uint8_t* Buffer = nullptr;
    // Optional; see IQDBIndexPositionCache.
    IQDBIndexPositionCache* Cache = nullptr;
};

inline constexpr int kGetRecordFound = 0;
inline constexpr int kGetRecordBeginning = 1;
inline constexpr int kGetRecordEnd = 2;
inline constexpr int kGetRecordNotFound = 3;

class TQDBBTreeRecordIndex {
public:
    // Binds to the definition (kept by reference; its root page is the
    // tree's) over the table's fields. source reads records by identifier
    // (truncated prefix ties, get record); it may be null for indexes that
    // never need it. tableName goes into error messages. Raises the key
    // description's errors (QDBRecordKeyRef.h) and kErrIndexKeyTooLarge.
    TQDBBTreeRecordIndex(TQDBPageManager& pageManager, TQDBIndexDef& def, const TQDBFieldDefs& fields,
                         IQDBRecordSource* source, const std::string& tableName = {});
    ~TQDBBTreeRecordIndex();
    TQDBBTreeRecordIndex(const TQDBBTreeRecordIndex&) = delete;
    TQDBBTreeRecordIndex& operator=(const TQDBBTreeRecordIndex&) = delete;

    const TQDBIndexDef& Definition() const { return m_def; }
    const TQDBRecordKeyRef& KeyRef() const { return m_keyRef; }
    int32_t RootPage() const;

    // Allocates an empty root, stores its number in the definition and, with
    // a feed, inserts the key of every record it gives.
    void Create(int32_t session, const TQDBRecordFeed* feed = nullptr);
    // Binds to the root named in the definition.
    void Open();
    // Frees every page; the definition's root becomes -1.
    void Drop(int32_t session);
    // Frees every page but the root, which becomes an empty leaf.
    void Empty(int32_t session);

    void InsertKey(int32_t session, const uint8_t* record, const TQDBRecordID& id);
    // Raises "Index error: cannot delete entry. Entry not found" when the
    // index holds no entry of this record with this key.
    void DeleteKey(int32_t session, const uint8_t* record, const TQDBRecordID& id);
    // True when the full keys of two buffers differ (all columns, full
    // values): an update then moves the record's entry.
    bool KeysDiffer(const uint8_t* oldRecord, const uint8_t* newRecord) const;
    // Orders the keys of two buffers over their first columnCount columns,
    // full values.
    int CompareRecordKeys(const uint8_t* a, const uint8_t* b, int32_t columnCount) const;
    // Unique and primary indexes: true when no entry has the buffer's key.
    // Other indexes: always true.
    bool KeyIsFree(int32_t session, const uint8_t* record) const;

    // Page data size div (K + 4), and the remainder: the fan-out the cursor
    // layer uses for approximate positions.
    int32_t EstimatedEntriesPerPage(int32_t* remainder = nullptr) const;

    bool First(int32_t session, TQDBKeyPath& path) const;
    bool Last(int32_t session, TQDBKeyPath& path) const;
    bool Next(int32_t session, TQDBKeyPath& path) const;
    bool Prior(int32_t session, TQDBKeyPath& path) const;
    // The record identifier of the entry at the path.
    TQDBRecordID RecordAt(int32_t session, const TQDBKeyPath& path) const;
    // The route to the record's entry; false when the index does not hold
    // it. record: the record's buffer, or null to read it through the
    // record source (false when it cannot be read).
    bool FindRecord(int32_t session, const TQDBRecordID& id, TQDBKeyPath& path,
                    const uint8_t* record = nullptr) const;

    // Positions the path at the first (Forward) or last (Backward) entry
    // whose key stands in the condition's relation to the searched key, or
    // answers false when none does. searchRecord: buffer holding the
    // searched values; columnCount leading columns count (all when <= 0);
    // compareLengths: one per column (see PrefixLengths) or empty.
    bool Search(int32_t session, const uint8_t* searchRecord, int32_t columnCount,
                const std::vector<int32_t>& compareLengths, TQDBIndexCondition condition,
                TQDBSearchDirection direction, TQDBKeyPath& path) const;

    // Fills in the pages of a path that holds only positions (see
    // TQDBBTree::RouteByPositions).
    void ResolvePath(int32_t session, TQDBKeyPath& path) const;

    // Records in index order.
    int64_t RecordCount(int32_t session) const;
    // The 1-based number of the entry at the path.
    int64_t RecordNo(int32_t session, const TQDBKeyPath& path) const;
    // "Cannot retreive record from empty index", "Cannot set RecNo greater
    // than RecordCount".
    void PathOfRecordNo(int32_t session, int64_t recNo, TQDBKeyPath& path) const;
    // Records between two bounds (either may be null: open end), estimated
    // from the relative positions of their routes and the table's record
    // count; rounded and clamped to 0..recordCount.
    int64_t EstimateRecords(int32_t session, const TQDBIndexBound* lower, const TQDBIndexBound* upper,
                            int64_t recordCount) const;

    // Answers kGetRecordFound (request's record and buffer set, flags
    // cleared), kGetRecordBeginning (walked off the start; First set),
    // kGetRecordEnd (off the end; Last set) or kGetRecordNotFound (the
    // current record is not in the index, or the entry's record cannot be
    // read). With First set, next takes the first entry and prior answers
    // kGetRecordBeginning; with Last set, prior takes the last entry and next
    // answers kGetRecordEnd. Raises "Invalid get record mode for index:
    // grmCurrent" for the current mode.
    int GetRecord(int32_t session, TQDBIndexRecordRequest& request) const;

    // The index integrity messages (QDBBTree.h) on the first fault.
    void CheckIntegrity(int32_t session) const;

private:
    // The tree, bound to the root page the definition names now.
    TQDBBTree& Tree() const;
    bool CurrentRoute(int32_t session, const TQDBIndexRecordRequest& request, TQDBKeyPath& path) const;

    TQDBIndexDef& m_def;
    TQDBRecordKeyRef m_keyRef;
    IQDBRecordSource* m_source;
    mutable TQDBBTree m_tree;
};

}  // namespace qdb

// Record index lifecycle, key upkeep, record lookup, walking through the
// index and the integrity rules of record keys. Searches, entry numbers and
// estimates are in QDBBTreeRecordIndexSearch.cpp.
//
// Every entry is located by its (key, record identifier) pair, so an entry is
// found, inserted or removed in O(depth) page reads whatever the number of
// equal keys; only a tie of truncated prefixes reads records.
#include "tables/QDBBTreeRecordIndex.h"

#include <vector>

#include "store/QDBExcept.h"
#include "store/QDBPageManager.h"
#include "tables/QDBBTreeErrors.h"
#include "tables/QDBIndexDef.h"
#include "tables/QDBRecordKeySearch.h"

namespace qdb {

namespace {

// Builds the title the tree uses in its error messages. For example, an index named "ByName" on
// table "Orders" gives "Index 'ByName' of table 'Orders'", and an empty table name leaves just
// "Index 'ByName'".
std::string TitleOf(const TQDBIndexDef& def, const std::string& tableName) {
    std::string title = "Index '" + def.Name() + "'";
    if (!tableName.empty()) title += " of table '" + tableName + "'";
    return title;
}

// In leaves, equal keys must come in ascending record identifier order;
// where the tie is only one of truncated prefixes the full values are not at
// hand and any identifier order is accepted.
class RecordKeyChecker : public IQDBBTreeChecker {
public:
    explicit RecordKeyChecker(const TQDBRecordKeyRef& ref) : m_ref(ref) {}
    int CompareKeys(const uint8_t* a, const uint8_t* b) const override {
        bool tie = false;
        return m_ref.CompareStoredKeys(a, b, tie);
    }
    bool InOrder(const uint8_t* a, const uint8_t* b) const override {
        bool tie = false;
        const int r = m_ref.CompareStoredKeys(a, b, tie);
        if (r != 0) return r < 0;
        if (tie) return true;
        // Leaf entries hold the record identifier right after the key bytes. Two entries with
        // equal keys and identifiers 9 then 7 fail the check, while 7 then 9 pass it.
        return LoadRecordID(a + m_ref.KeySize()) < LoadRecordID(b + m_ref.KeySize());
    }

private:
    // The checker holds a reference, so it must not outlive the key description it was built from.
    // In CheckIntegrity it is a temporary that lasts through the whole call.
    const TQDBRecordKeyRef& m_ref;
};

}  // namespace

// The tree's shape reads m_keyRef.KeySize(), so m_keyRef must be declared before m_tree in the
// class; otherwise the tree would read a key description that is not yet built.
TQDBBTreeRecordIndex::TQDBBTreeRecordIndex(TQDBPageManager& pageManager, TQDBIndexDef& def,
                                           const TQDBFieldDefs& fields, IQDBRecordSource* source,
                                           const std::string& tableName)
    : m_def(def),
      m_keyRef(def, fields),
      m_source(source),
      m_tree(pageManager, TQDBBTreeShape{m_keyRef.KeySize(), kRecordIDSize, TitleOf(def, tableName)}) {
    m_tree.SetRoot(def.RootPage);
}

TQDBBTreeRecordIndex::~TQDBBTreeRecordIndex() = default;

// Each call copies the definition's root into the tree, so a root changed in m_def is used by the
// next operation. Most direct uses of m_tree below come after a Tree() call in the same method.
TQDBBTree& TQDBBTreeRecordIndex::Tree() const {
    m_tree.SetRoot(m_def.RootPage);
    return m_tree;
}

int32_t TQDBBTreeRecordIndex::RootPage() const {
    return m_def.RootPage;
}

// The definition's root is set before any key is inserted. InsertKey goes through Tree(), which
// reloads the root from m_def, so the order matters. The feed hands out (identifier, record) pairs
// until it answers false.
void TQDBBTreeRecordIndex::Create(int32_t session, const TQDBRecordFeed* feed) {
    m_tree.CreateRoot(session);
    m_def.RootPage = m_tree.Root();
    if (!feed) return;
    TQDBRecordID id;
    const uint8_t* record = nullptr;
    while ((*feed)(id, record)) InsertKey(session, record, id);
}

void TQDBBTreeRecordIndex::Open() {
    m_tree.SetRoot(m_def.RootPage);
}

// Tree() makes the drop act on the definition's current root; the definition then records that
// there is no tree.
void TQDBBTreeRecordIndex::Drop(int32_t session) {
    Tree().Drop(session);
    m_def.RootPage = -1;
}

void TQDBBTreeRecordIndex::Empty(int32_t session) {
    Tree().Empty(session);
}

// The leaf entry is the key bytes widened to the leaf entry size, with the record identifier
// stored after the key. The search item carries the identifier too, so the insert lands after
// every equal key with a lower identifier.
void TQDBBTreeRecordIndex::InsertKey(int32_t session, const uint8_t* record, const TQDBRecordID& id) {
    TQDBRecordKeySearch item(m_keyRef, record, 0, {}, id, m_source, session);
    std::vector<uint8_t> entry = item.Key();
    entry.resize(size_t(m_tree.LeafEntrySize()));
    StoreRecordID(entry.data() + m_keyRef.KeySize(), id);
    Tree().Insert(session, item, entry.data());
}

// Without a record, the record is read through the source into a buffer of the memory record size.
// With no source, or a failed read, the answer is false and the tree is not searched.
bool TQDBBTreeRecordIndex::FindRecord(int32_t session, const TQDBRecordID& id, TQDBKeyPath& path,
                                      const uint8_t* record) const {
    std::vector<uint8_t> read;
    if (!record) {
        read.assign(size_t(m_keyRef.MemoryRecordSize()), 0);
        if (!m_source || !m_source->ReadRecord(session, id, read.data())) return false;
        record = read.data();
    }
    TQDBRecordKeySearch item(m_keyRef, record, 0, {}, id, m_source, session);
    if (!Tree().Seek(session, item, TQDBSeekBias::Lower, path)) return false;
    std::vector<uint8_t> entry(size_t(m_tree.LeafEntrySize()));
    m_tree.ReadEntry(session, path, entry.data());
    // The seek can stop on a neighbouring entry, so only an entry that compares equal on both key
    // and identifier counts as found.
    return item.Compare(entry.data(), true) == 0;
}

void TQDBBTreeRecordIndex::DeleteKey(int32_t session, const uint8_t* record, const TQDBRecordID& id) {
    TQDBKeyPath path;
    if (!FindRecord(session, id, path, record)) {
        // Nothing is removed when the entry is missing.
        RaiseError(kErrIndexEntryNotFound, "Index error: cannot delete entry. Entry not found");
    }
    m_tree.DeleteAt(session, path);
}

int TQDBBTreeRecordIndex::CompareRecordKeys(const uint8_t* a, const uint8_t* b, int32_t columnCount) const {
    // A count outside 1..ColumnCount() means all columns. With 3 key columns, a count of 5 or 0
    // compares 3 columns, and a count of 2 compares the first two.
    const int32_t n =
        columnCount <= 0 || columnCount > m_keyRef.ColumnCount() ? m_keyRef.ColumnCount() : columnCount;
    return m_keyRef.CompareRecords(a, b, 0, n, nullptr);
}

bool TQDBBTreeRecordIndex::KeysDiffer(const uint8_t* oldRecord, const uint8_t* newRecord) const {
    // Unchanged bytes need no comparison under the collation.
    if (m_keyRef.SameKeyBytes(oldRecord, newRecord)) return false;
    // Different bytes can still compare equal, and then the keys count as unchanged.
    return CompareRecordKeys(oldRecord, newRecord, m_keyRef.ColumnCount()) != 0;
}

bool TQDBBTreeRecordIndex::KeyIsFree(int32_t session, const uint8_t* record) const {
    // Non-unique indexes accept any key. Otherwise the search carries no record identifier, so any
    // entry holding the same key is a match.
    if (!m_def.Unique && !m_def.Primary) return true;
    TQDBRecordKeySearch item(m_keyRef, record, 0, {}, std::nullopt, m_source, session);
    TQDBKeyPath path;
    if (!Tree().Seek(session, item, TQDBSeekBias::Lower, path)) return true;
    std::vector<uint8_t> entry(size_t(m_tree.LeafEntrySize()));
    m_tree.ReadEntry(session, path, entry.data());
    return item.Compare(entry.data(), true) != 0;
}

// Example: data size 4000 and key size 16 give a width of 20, so 200 entries with remainder 0.
int32_t TQDBBTreeRecordIndex::EstimatedEntriesPerPage(int32_t* remainder) const {
    const int32_t dataSize = m_tree.PageManager().DataSize();
    const int32_t width = m_keyRef.KeySize() + 4;
    if (remainder) *remainder = dataSize % width;
    return dataSize / width;
}

bool TQDBBTreeRecordIndex::First(int32_t session, TQDBKeyPath& path) const {
    return Tree().First(session, path);
}
bool TQDBBTreeRecordIndex::Last(int32_t session, TQDBKeyPath& path) const {
    return Tree().Last(session, path);
}
bool TQDBBTreeRecordIndex::Next(int32_t session, TQDBKeyPath& path) const {
    return Tree().Next(session, path);
}
bool TQDBBTreeRecordIndex::Prior(int32_t session, TQDBKeyPath& path) const {
    return Tree().Prior(session, path);
}

TQDBRecordID TQDBBTreeRecordIndex::RecordAt(int32_t session, const TQDBKeyPath& path) const {
    std::vector<uint8_t> entry(size_t(m_tree.LeafEntrySize()));
    Tree().ReadEntry(session, path, entry.data());
    return LoadRecordID(entry.data() + m_keyRef.KeySize());
}

bool TQDBBTreeRecordIndex::CurrentRoute(int32_t session, const TQDBIndexRecordRequest& request,
                                        TQDBKeyPath& path) const {
    // The cached route is used only if it is still current and its entry still holds the requested
    // record. Otherwise the record is looked up again, which may read it through the source.
    if (request.Cache && request.Cache->Find(*this, session, request.RecordID, path) &&
        Tree().RouteIsCurrent(session, path) && RecordAt(session, path) == request.RecordID) {
        return true;
    }
    return FindRecord(session, request.RecordID, path);
}

int TQDBBTreeRecordIndex::GetRecord(int32_t session, TQDBIndexRecordRequest& request) const {
    if (request.Mode == TQDBIndexRecordMode::grmCurrent) {
        RaiseError(kErrGetRecordModeCurrent, "Invalid get record mode for index: grmCurrent");
    }
    const bool forward = request.Mode == TQDBIndexRecordMode::grmNext;
    TQDBBTree& tree = Tree();
    if (tree.Root() < 0) RaiseError(kErrInvalidPageNumber, "Invalid page number");
    TQDBKeyPath path;
    bool reached = false;
    // With First set, only a forward step can start from the first entry; a backward request falls
    // through to the "beginning" answer. Last works the same way for backward requests.
    if (request.First) {
        reached = forward && tree.First(session, path);
    } else if (request.Last) {
        reached = !forward && tree.Last(session, path);
    } else {
        if (!CurrentRoute(session, request, path)) return kGetRecordNotFound;
        reached = forward ? tree.Next(session, path) : tree.Prior(session, path);
    }
    if (!reached) {
        // Reaching the end sets Last (and reaching the beginning sets First), so the next call in
        // the opposite direction starts from that end.
        request.First = !forward;
        request.Last = forward;
        return forward ? kGetRecordEnd : kGetRecordBeginning;
    }
    const TQDBRecordID id = RecordAt(session, path);
    std::vector<uint8_t> scratch;
    uint8_t* buffer = request.Buffer;
    // With no caller buffer, the record still has to be read to confirm it exists; a scratch
    // buffer takes it and is then discarded.
    if (!buffer) {
        scratch.assign(size_t(m_keyRef.MemoryRecordSize()), 0);
        buffer = scratch.data();
    }
    if (!m_source) RaiseError(kErrRecordForIndex, "Cannot retreive record for index");
    if (!m_source->ReadRecord(session, id, buffer)) return kGetRecordNotFound;
    request.RecordID = id;
    request.First = false;
    request.Last = false;
    // Stores the route so the next call's CurrentRoute can skip the key search.
    if (request.Cache) request.Cache->Store(*this, session, id, path);
    return kGetRecordFound;
}

void TQDBBTreeRecordIndex::CheckIntegrity(int32_t session) const {
    Tree().CheckIntegrity(session, RecordKeyChecker(m_keyRef));
}

}  // namespace qdb

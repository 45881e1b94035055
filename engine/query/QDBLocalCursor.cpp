// The local cursor's life cycle: opening and closing, the definitions it
// copies from its table, table and index maintenance, temporary indexes and
// the field projection.
#include "query/QDBLocalCursor.h"

#include <algorithm>

#include "query/QDBCursorErrors.h"
#include "query/QDBLocalSession.h"
#include "store/QDBExcept.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBDiskTableData.h"
#include "tables/QDBTableErrors.h"
#include "tables/QDBWorkTableData.h"

namespace qdb {

namespace {

// Empty word lists stand for one empty word per name.
std::vector<std::string> Words(const std::vector<std::string>& words, size_t count) {
    // For example, no direction words for three names gives three empty strings, one per field. A
    // non-empty list is returned as it is, whatever its length.
    return words.empty() ? std::vector<std::string>(count) : words;
}

}  // namespace

// Opens the cursor for one maintenance call when it is closed and detaches
// again when the call ends (the definitions read meanwhile are kept).
class TQDBLocalCursorCallOpen {
public:
    // OpenForCall opens only a closed cursor, and m_opened remembers that, so a cursor the caller
    // already had open stays open after the call.
    explicit TQDBLocalCursorCallOpen(TQDBLocalCursor& cursor)
        : m_cursor(cursor), m_opened(cursor.OpenForCall()) {}
    // Detach, not CloseTable, so the definitions loaded during the call stay. Errors are swallowed
    // because this destructor may run while an error of the call itself is unwinding.
    ~TQDBLocalCursorCallOpen() {
        if (!m_opened) return;
        try {
            m_cursor.Detach();
        } catch (...) {
        }
    }
    TQDBLocalCursorCallOpen(const TQDBLocalCursorCallOpen&) = delete;
    TQDBLocalCursorCallOpen& operator=(const TQDBLocalCursorCallOpen&) = delete;

private:
    TQDBLocalCursor& m_cursor;
    bool m_opened;
};

TQDBLocalCursor::TQDBLocalCursor() = default;

TQDBLocalCursor::~TQDBLocalCursor() {
    // Closing may raise, and no error may leave a destructor.
    try {
        CloseTable();
    } catch (...) {
    }
}

// ---- plumbing ------------------------------------------------------------------

TQDBDatabaseData& TQDBLocalCursor::Db() const {
    // The session is checked before the in-memory branch, so even an in-memory table needs a
    // session with a database.
    if (!Session || !Session->Database()) RaiseError(kErrCursorNoDatabase, "Nil pointer occured");
    // A table of the in-memory database, reached through any session.
    if (InMemory) return TQDBLocalSession::MemoryDatabase();
    return *Session->Database();
}

TQDBTableData& TQDBLocalCursor::Table() const {
    // Every table call goes through here, so using a closed cursor raises instead of dereferencing
    // null.
    if (!m_table) RaiseError(kErrCursorNotOpen, "Nil pointer occured");
    return *m_table;
}

TQDBLocalCursor::EngineGuard TQDBLocalCursor::Engine() const {
    // The mutex is recursive, so a guarded method may call another guarded one (DeleteTable calls
    // CloseTable) without deadlocking.
    return EngineGuard(Db().Mutex());
}

uint8_t* TQDBLocalCursor::CheckedCurrentBuffer() const {
    if (!CurrentBuffer) RaiseError(kErrCursorNoCurrentBuffer, "Pointer is nil");
    return CurrentBuffer;
}

bool TQDBLocalCursor::Shared() const {
    return Db().IsMultiUser();
}

bool TQDBLocalCursor::TemporaryWorkTable() const {
    // Work tables live in the temporary database; a disk table never is one.
    return m_table && !m_diskTable && Session && SameName(Session->DatabaseName, kTempDatabaseName);
}

int32_t TQDBLocalCursor::ClientSession() const {
    if (!Session) RaiseError(kErrCursorNoDatabase, "Nil pointer occured");
    return Session->SessionNumber();
}

bool TQDBLocalCursor::ClientInTransaction() const {
    return InTransactionOrBatch();
}

bool TQDBLocalCursor::InTransactionOrBatch() const {
    // A batch counts even when there is no session.
    return (Session && Session->InTransaction()) || InBatch;
}

void TQDBLocalCursor::ClientSequenceValue(int32_t fieldObjectID, const std::string& fieldName,
                                          int64_t value) {
    // Without a session the value is dropped.
    if (Session) Session->SetSequenceValue(fieldObjectID, fieldName, value);
}

void TQDBLocalCursor::LockEngine() {
    // Raw lock and unlock, outside any guard: callers must pair them.
    Db().Mutex().lock();
}

void TQDBLocalCursor::UnlockEngine() {
    Db().Mutex().unlock();
}

// ---- open and close ----------------------------------------------------------------

void TQDBLocalCursor::OpenTable(const TQDBFieldDefs*, const TQDBIndexDefs*, const TQDBConstraintDefs*) {
    // A second open returns before taking the lock. The definition arguments are ignored; the
    // definitions come from the table's metadata in Attach.
    if (IsOpen) return;
    EngineGuard guard = Engine();
    TQDBDatabaseData& db = Db();
    if (!db.TableExists(TableName)) {
        if (InMemory) RaiseError(kErrCursorMemoryTableMissing, "Table not found, table name = %s", TableName);
        RaiseError(kErrCursorTableNotInList, "Table '%s' not exists.", TableName);
    }
    TQDBTableData& table = db.TableObject(TableName);
    // The table registers this cursor before Attach; if Attach fails, it calls Close to undo this.
    table.Open(*this);
    Attach(table);
}

void TQDBLocalCursor::OpenTableData(TQDBTableData& table) {
    if (IsOpen) return;
    EngineGuard guard = Engine();
    table.Open(*this);
    Attach(table);
}

void TQDBLocalCursor::Attach(TQDBTableData& table) {
    m_table = &table;
    // Null for any table object that is not a disk table (work tables among them); DiskTable()
    // tests this.
    m_diskTable = dynamic_cast<TQDBDiskTableData*>(&table);
    try {
        // ReadOnly can only be turned on here: a read-only database forces it, and a cursor set
        // read-only stays so.
        ReadOnly = ReadOnly || Db().IsReadOnly();
        LoadDefinitions();
        RecordBitmap = std::make_unique<TQDBRecordBitmap>(table);
        PositionCache.SetTable(&table);
        // Sized by the BufferSize that LoadDefinitions has just set, so this must follow it.
        m_distinctBlock = TQDBMemBlock(BufferSize);
        DistinctBuffer = m_distinctBlock.data();
    } catch (...) {
        RecordBitmap.reset();
        PositionCache.SetTable(nullptr);
        m_table = nullptr;
        m_diskTable = nullptr;
        table.Close(*this);
        throw;
    }
    // The position and IsOpen change only after every step above succeeded.
    Position = TQDBRecordID{};
    AtBOF = true;
    AtEOF = false;
    IsOpen = true;
}

bool TQDBLocalCursor::OpenForCall() {
    if (IsOpen) return false;
    OpenTable();
    return true;
}

void TQDBLocalCursor::Detach() {
    if (!m_table) return;
    // Forgets the kept record image, so a later open never compares against an image of this table
    // object.
    m_known = {};
    // Streams go first, while the table is still attached, since each wraps a field stream of it.
    BlobStreams.clear();
    // A record whose post failed may still hold BLOB values in the table's
    // cache; closing abandons it, as a cancel would.
    if (m_diskTable && CurrentBuffer) m_table->ReleaseBlobs(CurrentBuffer, true);
    // Edit locks and own temporary indexes are released through m_table, so both must come before
    // it is cleared.
    ReleaseEditLocks();
    DropOwnTemporaryIndexes();
    // Keeps the pointer so the table can be closed after the cursor's own state is cleared.
    TQDBTableData* table = m_table;
    RecordBitmap.reset();
    PositionCache.SetTable(nullptr);
    m_table = nullptr;
    m_diskTable = nullptr;
    m_distinctBlock.reset();
    m_searchRecord.reset();
    DistinctBuffer = nullptr;
    IsOpen = false;
    // Close comes last; by then the cursor no longer counts as open.
    table->Close(*this);
}

void TQDBLocalCursor::CloseTable() {
    if (!IsOpen) return;
    EngineGuard guard = Engine();
    Detach();
    // Unlike Detach, CloseTable also drops the filter, the distinct setting and the table's
    // definitions.
    m_filterExpression.reset();
    m_distinctFieldCount = 0;
    TableFieldDefs.Clear();
    IndexDefs.Clear();
    ConstraintDefs.Clear();
    // A projection survives the close: the next open reuses FieldDefs and the map, since
    // LoadDefinitions skips them while ProjectionSet is true.
    if (!ProjectionSet) {
        FieldDefs.Clear();
        m_visibleToPhysical.clear();
    }
}

// ---- definitions ---------------------------------------------------------------------

void TQDBLocalCursor::LoadDefinitions() {
    // Requires an attached table; Table() raises otherwise.
    const TQDBTableMetadata& meta = Table().Metadata();
    TableFieldDefs.Assign(meta.Fields);
    if (!ProjectionSet) {
        FieldDefs.Assign(meta.Fields);
        m_visibleToPhysical.resize(static_cast<size_t>(FieldDefs.Count()));
        // Identity map: visible field i is physical field i.
        for (int32_t i = 0; i < FieldDefs.Count(); ++i) m_visibleToPhysical[static_cast<size_t>(i)] = i;
    }
    // Buffer sizes follow the physical layout, not the projection, because buffers hold whole
    // records.
    const TQDBRecordBufferSizes sizes = RecordBufferSizes(TableFieldDefs.Layout());
    RecordDataSize = sizes.RecordDataSize;
    BufferSize = sizes.BufferSize;
    CalcFieldsOffset = sizes.CalcFieldsOffset;
    ConstraintDefs.Assign(meta.Constraints);
    ReloadIndexDefs();
}

void TQDBLocalCursor::ReloadIndexDefs() {
    // Runs after every index change, so the index list, the constraints and the resolved IndexID
    // agree with the table.
    UsableIndexes(IndexDefs);
    ConstraintDefs.Assign(Table().Metadata().Constraints);
    ResolveIndexID();
}

void TQDBLocalCursor::InitFieldDefs() {
    EngineGuard guard = Engine();
    TQDBLocalCursorCallOpen call(*this);
    LoadDefinitions();
}

const TQDBIndexDefs& TQDBLocalCursor::GetIndexDefs() {
    EngineGuard guard = Engine();
    TQDBLocalCursorCallOpen call(*this);
    ReloadIndexDefs();
    return IndexDefs;
}

void TQDBLocalCursor::ResolveIndexID() {
    // An empty name, or one that no usable index has, gives -1, the value that goes with no index
    // name in DropOwnTemporaryIndexes.
    const TQDBIndexDef* def = IndexName.empty() ? nullptr : IndexDefs.FindIndex(IndexName);
    IndexID = def ? def->ObjectID() : -1;
}

void TQDBLocalCursor::SetIndexName(const std::string& name) {
    IndexName = name;
    ResolveIndexID();
    // The cached position and the bitmap follow the index order, so both are dropped.
    PositionCache.Clear();
    ConditionsChanged();
}

void TQDBLocalCursor::ConditionsChanged() {
    // Null while closed; then there is nothing to invalidate.
    if (RecordBitmap) RecordBitmap->Invalidate();
}

// ---- table maintenance ------------------------------------------------------------------

void TQDBLocalCursor::CreateTable(const TQDBFieldDefs& fields, const TQDBIndexDefs& indexes,
                                  const TQDBConstraintDefs& constraints) {
    EngineGuard guard = Engine();
    // Needs no open table and leaves the cursor's state untouched.
    Db().CreateTable(TableName, fields, indexes, constraints);
}

void TQDBLocalCursor::DeleteTable() {
    EngineGuard guard = Engine();
    TQDBDatabaseData& db = Db();
    // Checked before closing, so a missing table leaves an open cursor open.
    if (!db.TableExists(TableName))
        RaiseError(kErrCursorDeleteUnknownTable, "Table '%s' not found", TableName);
    CloseTable();
    db.TableObject(TableName).DeleteTable(*this);
}

void TQDBLocalCursor::EmptyTable() {
    EngineGuard guard = Engine();
    if (!Db().TableExists(TableName))
        RaiseError(kErrCursorEmptyUnknownTable, "Table '%s' not found", TableName);
    // Opens for the call when closed and closes again when the call ends.
    TQDBLocalCursorCallOpen call(*this);
    Table().EmptyTable(*this);
    // Cached positions and the bitmap describe records that are gone; the cursor restarts before
    // the first record.
    PositionCache.Clear();
    ConditionsChanged();
    Position = TQDBRecordID{};
    AtBOF = true;
    AtEOF = false;
}

void TQDBLocalCursor::RenameTable(const std::string& newName) {
    EngineGuard guard = Engine();
    TQDBDatabaseData& db = Db();
    if (!db.TableExists(TableName))
        RaiseError(kErrCursorRenameUnknownTable, "Table '%s' not found", TableName);
    // Example: renaming "Orders" to "ORDERS" skips this check because SameName matches the two,
    // then passes the next one because the spellings differ, so it proceeds as a rename; "Orders"
    // to "Orders" raises 30452.
    if (!SameName(newName, TableName) && db.TableExists(newName)) {
        RaiseError(kErrCursorRenameTargetExists, "Table %s already exists", newName);
    }
    if (newName == TableName)
        RaiseError(kErrCursorRenameIntoItself, "Cannot rename table '%s' into itself", TableName);
    CloseTable();
    db.TableObject(TableName).RenameTable(newName);
    // Set only after the table layer renamed, so a failed rename keeps the old name.
    TableName = newName;
}

void TQDBLocalCursor::RenameField(const std::string& oldName, const std::string& newName) {
    EngineGuard guard = Engine();
    TQDBLocalCursorCallOpen call(*this);
    Table().RenameField(oldName, newName);
    // Reloads so TableFieldDefs shows the new name; under a projection FieldDefs keeps its own
    // names.
    LoadDefinitions();
}

// ---- indexes ------------------------------------------------------------------------------

bool TQDBLocalCursor::OwnsTemporaryIndex(int32_t indexID) const {
    return std::find(m_ownTemporaryIndexes.begin(), m_ownTemporaryIndexes.end(), indexID) !=
           m_ownTemporaryIndexes.end();
}

// A temporary index is kept only when this cursor built it; other cursors' temporary indexes are
// skipped. Each kept definition is copied into out.
void TQDBLocalCursor::UsableIndexes(TQDBIndexDefs& out) const {
    out.Clear();
    const TQDBIndexDefs& all = Table().Metadata().Indexes;
    for (int32_t i = 0; i < all.Count(); ++i) {
        const TQDBIndexDef& def = all.Index(i);
        if (def.Temporary && !OwnsTemporaryIndex(def.ObjectID())) continue;
        out.AddIndex().Assign(def);
    }
}

void TQDBLocalCursor::DropOwnTemporaryIndexes() {
    // Moved out before dropping, so the member is empty throughout; clear() makes the moved-from
    // vector's state definite.
    std::vector<int32_t> own = std::move(m_ownTemporaryIndexes);
    m_ownTemporaryIndexes.clear();
    for (int32_t id : own) {
        // Dropping the current index leaves the cursor with no index, and the distinct field
        // count, which counts fields of that index, goes too.
        if (id == IndexID) {
            IndexName.clear();
            IndexID = -1;
            m_distinctFieldCount = 0;
        }
        // An index the table no longer has is skipped instead of dropped.
        if (m_table->Metadata().Indexes.IndexOfID(id) < 0) continue;
        try {
            m_table->DropIndex(id, *this);
        } catch (const EQDBException&) {
            // The index goes with the table object at the latest; closing
            // must not fail over it.
        }
    }
}

void TQDBLocalCursor::AddIndex(const TQDBIndexDef& index) {
    EngineGuard guard = Engine();
    TQDBLocalCursorCallOpen call(*this);
    // Checked against all of the table's indexes, so a name taken by another cursor's temporary
    // index also raises.
    if (Table().Metadata().Indexes.FindIndex(index.Name())) {
        RaiseError(kErrCursorIndexExists, "Cannot create index '%s'. Index already exists", index.Name());
    }
    Table().AddIndex(index, *this, !Internal);
    ReloadIndexDefs();
    PositionCache.Clear();
    ConditionsChanged();
}

void TQDBLocalCursor::DeleteIndex(const std::string& name) {
    EngineGuard guard = Engine();
    TQDBLocalCursorCallOpen call(*this);
    const TQDBIndexDef* def = Table().Metadata().Indexes.FindIndex(name);
    // Another cursor's temporary index is reported as not found, like a missing one.
    if (!def || (def->Temporary && !OwnsTemporaryIndex(def->ObjectID()))) {
        RaiseError(kErrCursorIndexNotFound, "Cannot delete index '%s'. Index not found", name);
    }
    const int32_t id = def->ObjectID();
    Table().DropIndex(id, *this);
    // Forgotten once dropped, so Detach does not try to drop it again.
    std::erase(m_ownTemporaryIndexes, id);
    ReloadIndexDefs();
    PositionCache.Clear();
    ConditionsChanged();
}

void TQDBLocalCursor::DeleteAllIndexes() {
    EngineGuard guard = Engine();
    TQDBLocalCursorCallOpen call(*this);
    TQDBIndexDefs usable;
    UsableIndexes(usable);
    // Drops only the usable indexes; other cursors' temporary indexes remain.
    for (int32_t i = 0; i < usable.Count(); ++i) {
        const int32_t id = usable.Index(i).ObjectID();
        Table().DropIndex(id, *this);
        std::erase(m_ownTemporaryIndexes, id);
    }
    ReloadIndexDefs();
    PositionCache.Clear();
    ConditionsChanged();
}

// Example: with a projection that shows physical field "Name" as "Customer", "Customer" gives
// "Name"; a name not in FieldDefs passes through unchanged.
std::vector<std::string> TQDBLocalCursor::PhysicalNames(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        const int32_t visible = FieldDefs.IndexOf(name);
        if (visible >= 0 && static_cast<size_t>(visible) < m_visibleToPhysical.size()) {
            out.push_back(TableFieldDefs.Field(m_visibleToPhysical[static_cast<size_t>(visible)]).Name());
        } else {
            out.push_back(name);
        }
    }
    return out;
}

bool TQDBLocalCursor::IndexExistsOnFields(const std::vector<std::string>& names,
                                          const std::vector<std::string>& directions,
                                          const std::vector<std::string>& cases) {
    EngineGuard guard = Engine();
    TQDBLocalCursorCallOpen call(*this);
    TQDBIndexDefs usable;
    UsableIndexes(usable);
    return usable.FindIndexForFields(PhysicalNames(names), Words(directions, names.size()),
                                     Words(cases, names.size()), TableFieldDefs, ClientSession()) >= 0;
}

bool TQDBLocalCursor::AddIndexOnFields(const std::vector<std::string>& names,
                                       const std::vector<std::string>& directions,
                                       const std::vector<std::string>& cases, std::string& indexName) {
    EngineGuard guard = Engine();
    // Raises when closed: no call open here, since the index must live as long as the open cursor
    // that drops it.
    TQDBTableData& table = Table();  // a temporary index lives with the open cursor
    const std::vector<std::string> physical = PhysicalNames(names);
    const std::vector<std::string> dirs = Words(directions, names.size());
    const std::vector<std::string> caseWords = Words(cases, names.size());
    TQDBIndexDefs usable;
    UsableIndexes(usable);
    const int32_t found =
        usable.FindIndexForFields(physical, dirs, caseWords, TableFieldDefs, ClientSession());
    // found is an index object ID. An index already serving these fields is reused: its name goes
    // to indexName and false says nothing was built.
    if (found >= 0) {
        indexName = usable.FindIndexByID(found)->Name();
        return false;
    }
    // The new definition is built in a copy, so the table's metadata changes only through
    // AddIndex.
    TQDBIndexDefs scratch;
    scratch.Assign(table.Metadata().Indexes);
    TQDBIndexDef& def =
        scratch.AddTemporaryIndex(physical, dirs, caseWords, ClientSession(), table.ChangeCounter());
    table.AddIndex(def, *this, false);
    // Looked up by name in the table's metadata to get the object ID the table holds, not the
    // copy's.
    const TQDBIndexDef* added = table.Metadata().Indexes.FindIndex(def.Name());
    if (!added) RaiseError(kErrCursorNotOpen, "Nil pointer occured");
    // Recorded so UsableIndexes shows it to this cursor only and Detach drops it.
    m_ownTemporaryIndexes.push_back(added->ObjectID());
    ReloadIndexDefs();
    indexName = def.Name();
    return true;
}

// ---- projection ------------------------------------------------------------------------------

void TQDBLocalCursor::SetProjection(const std::vector<std::string>& sourceNames,
                                    const std::vector<std::string>& newNames) {
    if (sourceNames.size() != newNames.size()) {
        RaiseError(kErrProjectionListsLength, "Error - different lists length. L1 = %d, L2 = %d",
                   static_cast<int64_t>(sourceNames.size()), static_cast<int64_t>(newNames.size()));
    }
    if (sourceNames.empty())
        RaiseError(kErrProjectionEmpty, "No fields were specified while setting projection");
    TQDBFieldDefs fields;
    std::vector<int32_t> map;
    for (size_t i = 0; i < sourceNames.size(); ++i) {
        // Source names are physical names; with no definitions loaded, every name raises 10323.
        const int32_t physical = TableFieldDefs.IndexOf(sourceNames[i]);
        if (physical < 0) RaiseError(kErrProjectionUnknownField, "Cannot find field %s", sourceNames[i]);
        const TQDBFieldDef& source = TableFieldDefs.Field(physical);
        // An empty new name keeps the source field's name.
        const std::string base = newNames[i].empty() ? source.Name() : newNames[i];
        std::string name = base;
        // Example: three fields all named "X" are shown as "X", "X_1" and "X_2"; the third tries
        // "X" and "X_1" first.
        for (int n = 1; fields.IndexOf(name) >= 0; ++n) name = base + "_" + std::to_string(n);
        TQDBFieldDef& field = fields.AddField();
        field.Assign(source);
        field.SetName(name);
        map.push_back(physical);
    }
    // FieldDefs and the map are replaced only after every name resolved, so a failed call leaves
    // the old projection.
    FieldDefs.Assign(fields);
    m_visibleToPhysical = std::move(map);
    ProjectionSet = true;
}

int32_t TQDBLocalCursor::PhysicalFieldNo(int32_t visibleFieldNo) const {
    // Checked against the map, not FieldDefs; with three visible fields, FieldNo 3 or -1 raises
    // 10110.
    if (visibleFieldNo < 0 || static_cast<size_t>(visibleFieldNo) >= m_visibleToPhysical.size()) {
        RaiseError(kErrInvalidFieldNumber, "Invalid field number - FieldNo = %d, FieldCount = %d",
                   visibleFieldNo, FieldDefs.Count());
    }
    return m_visibleToPhysical[static_cast<size_t>(visibleFieldNo)];
}

}  // namespace qdb

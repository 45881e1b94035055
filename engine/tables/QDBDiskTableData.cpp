// Disk tables: create, open and close, and the structure changes (empty,
// delete, rename, rename a field, add and drop an index).
#include "tables/QDBDiskTableData.h"

#include <algorithm>

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "store/QDBStreams.h"
#include "tables/QDBBTreeRecordIndex.h"
#include "tables/QDBBlobManager.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBRecordManager.h"
#include "tables/QDBTableDataErrors.h"
#include "tables/QDBTableIndexes.h"
#include "tables/QDBTemporaryPageManager.h"

namespace qdb {

namespace {

// The metadata file and the header file of each table are told apart by these page type codes.
// They are passed to the file objects here and again in CreateTable.
constexpr uint16_t kMetadataPage = PageTypeCode(TQDBPageType::TableMetaData);
constexpr uint16_t kHeaderPage = PageTypeCode(TQDBPageType::TableMostUpdated);
// Structure changes run in this session and are committed with PageManager().Commit(kSystem) or
// pm.Commit(kSystem).
constexpr int32_t kSystem = kEngineSystemSession;

// Every caller calls this inside a catch block and then rethrows. Because any exception from the
// rollback is swallowed, the original exception is the one that reaches the caller.
void RollbackQuietly(TQDBPageManager& pm, int32_t session) {
    try {
        pm.Rollback(session);
    } catch (...) {
    }
}

// Decides whether a BLOB manager is created. A table with no BLOB-storage field keeps m_blobs
// null, which is why every use of m_blobs checks it first.
bool HasBlobField(const TQDBFieldDefs& fields) {
    for (int32_t i = 0; i < fields.Count(); ++i) {
        if (IsBlobStorage(fields.Field(i).StorageType())) return true;
    }
    return false;
}

}  // namespace

// The three internal files are bound to the page manager here but not opened. CreateTable or
// LoadManagers opens them later with the start pages.
TQDBDiskTableData::TQDBDiskTableData(TQDBDiskDatabaseData& database, std::string name)
    : TQDBTableData(database, std::move(name)),
      m_metadataFile(database.Storage().PageManager(), kMetadataPage),
      m_headerFile(database.Storage().PageManager(), kHeaderPage),
      m_locks(database.Storage().PageManager()) {}

// FreeManagers closes files and may throw, so the exception is swallowed here to keep it from
// leaving the destructor.
TQDBDiskTableData::~TQDBDiskTableData() {
    try {
        FreeManagers();
    } catch (...) {
    }
}

// The constructor only accepts a TQDBDiskDatabaseData, so this downcast of m_database always
// matches the real type.
TQDBDiskDatabaseData& TQDBDiskTableData::DiskDatabase() { return static_cast<TQDBDiskDatabaseData&>(m_database); }

TQDBDiskPageManager& TQDBDiskTableData::PageManager() { return DiskDatabase().Storage().PageManager(); }

// CheckOpen tests m_records, but this returns m_diskRecords. The two are set together in
// CreateTable and LoadManagers and cleared together in FreeManagers.
TQDBDiskRecordManager& TQDBDiskTableData::Records() {
    CheckOpen();
    return *m_diskRecords;
}

void TQDBDiskTableData::CheckOpen() const {
    // m_records marks an open table: it is non-null from LoadManagers until FreeManagers.
    if (!m_records) RaiseError(kErrNilPointer, "Nil pointer occured");
}

// Locking and header reloads are done only when this is true, that is, for a multi-user database
// that is not held exclusively.
bool TQDBDiskTableData::MultiUser() { return m_database.IsMultiUser() && !m_database.IsExclusive(); }

// ---- create ------------------------------------------------------------------

void TQDBDiskTableData::CreateTable(TQDBDiskDatabaseData& database, const std::string& name,
                                    const TQDBFieldDefs& fields, const TQDBIndexDefs& indexes,
                                    const TQDBConstraintDefs& constraints) {
    // All definitions are checked before anything is written. For example, a BLOB field with
    // compression algorithm 0 is not checked at all, while a nonzero algorithm with mode 0 or 10
    // raises.
    if (fields.Count() == 0) RaiseError(kErrNoFields, "Error creating table - no fields were specified");
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TQDBFieldDef& f = fields.Field(i);
        const bool compressed = IsBlobStorage(f.StorageType()) && f.BlobCompressionAlgorithm != 0;
        if (compressed && (f.BlobCompressionMode < 1 || f.BlobCompressionMode > 9)) {
            RaiseError(kErrBlobCompressionMode,
                       "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create table '%s'",
                       f.Name(), name);
        }
    }
    TQDBDatabaseStorage& storage = database.Storage();
    TQDBDiskPageManager& pm = storage.PageManager();
    // The name is checked before any object ID is drawn or any file is created.
    if (storage.TableList().Exists(name)) {
        RaiseError(30395, "Cannot create table. Table '%s' already exists", name);
    }
    int32_t tableID = database.NextObjectID();
    // The structure lock is held until the function returns, whether it returns normally or by
    // throwing.
    TQDBDiskDatabaseData::StructureLock structure(database);
    try {
        // The locks file, metadata file and header file are created in the system session. The
        // locks file is sized from the sessions file's slot count.
        TQDBTableLocksFile locks(pm);
        locks.Create(storage.SessionsFile().SlotCount());
        TQDBInternalDBTransactedAccessFile metadataFile(pm, kMetadataPage);
        metadataFile.Create(kSystem);
        TQDBInternalDBTransactedAccessFile headerFile(pm, kHeaderPage);
        headerFile.Create(kSystem);

        // This local table object exists only to write the new table's structures. Its managers
        // are freed before the commit, and a later Open works from the table list entry.
        TQDBDiskTableData table(database, name);
        table.m_tableID = tableID;
        table.m_meta.Fields.Assign(fields);
        table.m_meta.Indexes.Assign(indexes);
        table.m_meta.Constraints.Assign(constraints);
        // A field whose ObjectID is negative gets a fresh one. The block-size error raised here
        // comes after the files exist, so the catch block's rollback removes them.
        for (int32_t i = 0; i < table.m_meta.Fields.Count(); ++i) {
            TQDBFieldDef& f = table.m_meta.Fields.Field(i);
            if (f.ObjectID() < 0) f.SetObjectID(database.NextObjectID());
            if (IsBlobStorage(f.StorageType()) && f.BlobBlockSize <= 0) {
                RaiseError(kErrBlobFieldBlockSize, "BLOB block size should be > 0 for field %s", f.Name());
            }
        }
        for (int32_t i = 0; i < table.m_meta.Indexes.Count(); ++i) {
            TQDBIndexDef& ix = table.m_meta.Indexes.Index(i);
            if (ix.ObjectID() < 0) ix.SetObjectID(database.NextObjectID());
            // For each non-temporary index, a constraint is requested from AddForIndex, with a
            // fresh object ID offered for it.
            if (!ix.Temporary) table.m_meta.Constraints.AddForIndex(ix, table.m_meta.Fields, database.NextObjectID());
        }
        // This loop runs after the index loop so that constraints added by AddForIndex also
        // receive IDs.
        for (int32_t i = 0; i < table.m_meta.Constraints.Count(); ++i) {
            TQDBConstraintDef& c = table.m_meta.Constraints.Constraint(i);
            if (c.ObjectID() < 0) c.SetObjectID(database.NextObjectID());
        }
        // Attaching happens only after every field, index and constraint has its object ID.
        table.m_meta.Constraints.AttachToTable(name, tableID, table.m_meta.Fields, table.m_meta.Indexes);

        // The table's own file objects are opened on the pages just created, so WriteHeader and
        // WriteMetadata write there.
        table.m_metadataFile.Open(metadataFile.StartPage());
        table.m_headerFile.Open(headerFile.StartPage());
        // m_records owns the record manager, and m_diskRecords is a non-owning typed pointer to
        // it. get() is called before the move because records is empty afterwards.
        auto records = std::make_unique<TQDBDiskRecordManager>(pm, tableID, name);
        records->Initialise(table.m_meta.Fields.Layout());
        table.m_diskRecords = records.get();
        table.m_records = std::move(records);
        // WriteHeader writes one value per entry of m_autoinc, so that state must be set first.
        table.ResetAutoincState();
        table.WriteHeader(kSystem);
        table.m_diskRecords->CreatePageIndex(kSystem);
        if (HasBlobField(table.m_meta.Fields)) {
            table.m_blobs = std::make_unique<TQDBDiskBlobManager>(pm, tableID, name);
            table.m_blobs->Initialise(table.m_meta.Fields);
            table.m_blobs->CreatePageIndex(kSystem);
        }
        // Each index is created with a null feed because the new table has no records yet.
        // AddIndex, by contrast, feeds the stored records.
        table.m_indexes = std::make_unique<TQDBTableIndexes>(pm, table.m_meta, *table.m_records, name);
        for (int32_t i = 0; i < table.m_meta.Indexes.Count(); ++i) {
            table.m_indexes->Create(kSystem, table.m_meta.Indexes.Index(i), nullptr);
        }
        // Metadata is written last because SaveToMetadata stores the page index roots created
        // above, and the index definitions are written after Create.
        table.WriteMetadata(kSystem);
        // The table list entry records the three start pages, which LoadManagers reads back
        // through Find.
        storage.TableList().Add(tableID, name, metadataFile.StartPage(), headerFile.StartPage(), locks.StartPage());
        table.FreeManagers();
        pm.Commit(kSystem);
    } catch (...) {
        // A failure at any step rolls back the system session. This removes the created files and
        // pages along with any table list entry.
        RollbackQuietly(pm, kSystem);
        throw;
    }
}

// ---- header and metadata -----------------------------------------------------

void TQDBDiskTableData::WriteHeader(int32_t session) {
    // Field count, one last auto-increment value per field, change counter,
    // record count (the layout ReadHeader reads back).
    const size_t fields = m_autoinc.size();
    // The header takes 4 bytes for the count, 8 for each value, and 4 each for the change counter
    // and the record count. With 3 values that is 4 + 24 + 8 = 36 bytes.
    m_headerBytes.resize(4 + 8 * fields + 8);
    uint8_t* p = m_headerBytes.data();
    StoreLE<int32_t>(p, static_cast<int32_t>(fields));
    p += 4;
    for (int64_t v : m_autoinc) {
        StoreLE<int64_t>(p, v);
        p += 8;
    }
    // Both trailing values are stored little-endian as 32-bit numbers, so the record count is
    // narrowed to int32.
    StoreLE<int32_t>(p, m_records->ChangeCounter());
    StoreLE<int32_t>(p + 4, static_cast<int32_t>(m_records->RecordCount()));
    // With 3 fields the limit is 3 * 32 + 32 = 128 bytes. A 36-byte header passes, and the check
    // only raises once m_autoinc holds at least 15 values.
    const int64_t limit = int64_t(m_meta.Fields.Count()) * 32 + 32;
    if (static_cast<int64_t>(m_headerBytes.size()) > limit) {
        RaiseError(kErrInvalidTableHeader, "Invalid table header data");
    }
    // The whole header is rewritten on every call, and m_headerBytes keeps the bytes last written.
    m_headerFile.WriteFile(session, m_headerBytes.data(), static_cast<int32_t>(m_headerBytes.size()));
}

void TQDBDiskTableData::ReadHeader(int32_t session) {
    // The bytes are copied into a memory stream and rewound, so ReadAutoincState and
    // ReadTableHeader parse them from the start. They read in the same order WriteHeader wrote.
    std::vector<uint8_t> bytes = m_headerFile.ReadAll(session);
    TQDBMemoryStream stream;
    stream.WriteExact(bytes.data(), static_cast<int64_t>(bytes.size()), 10147);
    stream.SetPosition(0);
    ReadAutoincState(stream);
    // The counter is kept before reading. When the stored counter differs from the one in memory,
    // NoteVisibilityChange is called.
    const int32_t counter = m_records->ChangeCounter();
    m_records->ReadTableHeader(stream);
    if (m_records->ChangeCounter() != counter) NoteVisibilityChange();
}

void TQDBDiskTableData::WriteMetadata(int32_t session) {
    // The record and BLOB managers first put their page index roots into m_meta, so the saved
    // stream carries them.
    m_diskRecords->SaveToMetadata(m_meta);
    if (m_blobs) m_blobs->SaveToMetadata(m_meta);
    TQDBMemoryStream stream;
    m_meta.SaveToStream(stream);
    m_metadataFile.WriteFile(session, stream.data(), static_cast<int32_t>(stream.GetSize()));
}

void TQDBDiskTableData::ReloadHeader(int32_t session) {
    CheckOpen();
    // Only a multi-user table reloads its header; otherwise this returns without reading.
    if (!MultiUser()) return;
    TQDBDiskTablePagesCacheManager& cache = PageManager().TablePagesCache();
    // The stamp is keyed by the start page of the table's own locks file.
    int32_t key = m_locks.StartPage();
    // The header is read only when the session's cache has no stamp for this table. The stamp is
    // then set to the counter now in memory.
    if (!cache.IsStampKnown(session, key)) ReadHeader(session);
    cache.SetStamp(session, key, m_records->ChangeCounter());
}

// ---- open and close ------------------------------------------------------------

void TQDBDiskTableData::LoadManagers(int32_t session) {
    TQDBDatabaseStorage& storage = DiskDatabase().Storage();
    TQDBDiskPageManager& pm = storage.PageManager();
    // m_name takes the name as it is stored in the table list entry.
    TQDBTableListEntry entry = storage.TableList().Find(m_name);
    m_name = entry.Name;
    m_tableID = entry.TableID;
    // The two files are opened before the try block, so FreeManagers in the catch block also
    // closes them.
    m_metadataFile.Open(entry.MetadataStart);
    m_headerFile.Open(entry.HeaderStart);
    try {
        m_locks.Open(entry.LocksStart);
        std::vector<uint8_t> bytes = m_metadataFile.ReadAll(session);
        TQDBMemoryStream stream;
        stream.WriteExact(bytes.data(), static_cast<int64_t>(bytes.size()), 10147);
        stream.SetPosition(0);
        // The metadata stream is loaded first. The record and BLOB managers then take their page
        // index roots from it.
        m_meta.LoadFromStream(stream);
        auto records = std::make_unique<TQDBDiskRecordManager>(pm, m_tableID, m_name);
        records->Initialise(m_meta.Fields.Layout());
        records->LoadFromMetadata(m_meta);
        m_diskRecords = records.get();
        m_records = std::move(records);
        if (HasBlobField(m_meta.Fields)) {
            m_blobs = std::make_unique<TQDBDiskBlobManager>(pm, m_tableID, m_name);
            m_blobs->Initialise(m_meta.Fields);
            m_blobs->LoadFromMetadata(m_meta);
        }
        // The auto-increment state is reset, and ReadHeader then refills it from the stored header
        // after the indexes are opened.
        ResetAutoincState();
        m_indexes = std::make_unique<TQDBTableIndexes>(pm, m_meta, *m_records, m_name);
        m_indexes->OpenAll();
        ReadHeader(session);
        // In repair mode, only an EQDBException from the consistency check triggers a repair. The
        // page index is rebuilt and the metadata and header are rewritten and committed at once.
        // Without repair, the failure propagates.
        if (m_repair) {
            try {
                m_diskRecords->CheckConsistency(session);
            } catch (const EQDBException&) {
                m_diskRecords->RepairPageIndex(session);
                WriteMetadata(kSystem);
                WriteHeader(kSystem);
                pm.Commit(kSystem);
            }
        } else {
            m_diskRecords->CheckConsistency(session);
        }
    } catch (...) {
        // Any failure leaves the managers freed, so CheckOpen raises and the next first Open runs
        // LoadManagers again.
        FreeManagers();
        throw;
    }
}

// The index manager was built over *m_records, so it is reset before the record manager. The locks
// file is closed only if open, because LoadManagers may fail before opening it.
void TQDBDiskTableData::FreeManagers() {
    m_indexes.reset();
    m_temporaryStore.reset();
    m_blobs.reset();
    m_diskRecords = nullptr;
    m_records.reset();
    m_metadataFile.Close();
    m_headerFile.Close();
    if (m_locks.IsOpen()) m_locks.Close();
}

void TQDBDiskTableData::Open(IQDBTableClient& cursor) {
    // An exclusive request is refused while other cursors hold the table non-exclusively. Once the
    // table is exclusive, further exclusive cursors pass this check.
    if (!m_cursors.empty() && cursor.ClientExclusive() && !m_exclusive) {
        RaiseError(kErrExclusiveByCursors,
                   "Cannot access table '%s' in exclusive mode. Probably the table is open by another cursors", m_name);
    }
    // Only the first cursor loads the managers, under the structure lock. m_repair is true only
    // during LoadManagers and is cleared on both paths.
    bool first = m_cursors.empty();
    if (first) {
        TQDBDiskDatabaseData::StructureLock structure(DiskDatabase());
        m_repair = cursor.ClientRepair();
        try {
            LoadManagers(cursor.ClientSession());
        } catch (...) {
            m_repair = false;
            throw;
        }
        m_repair = false;
        m_exclusive = cursor.ClientExclusive();
    }
    // The cursor is added before the table lock is taken, so that Close(cursor) on a lock failure
    // finds it and frees the managers if it was the only cursor.
    m_cursors.push_back(&cursor);
    if (!MultiUser()) return;
    TQDBLockType type = cursor.ClientExclusive() ? TQDBLockType::ExclusiveOpen : TQDBLockType::SharedOpen;
    TQDBDatabaseTableLockManager& locks = DiskDatabase().Storage().LockManager();
    // 50 tries, 50 ms plus up to 49 ms apart.
    if (!locks.LockTable(cursor.ClientSession(), m_locks, type, false, 100, 50)) {
        Close(cursor);
        if (type == TQDBLockType::ExclusiveOpen) {
            RaiseError(kErrExclusiveByUser,
                       "Cannot access table '%s' in exclusive mode. Probably the table is open by another user", m_name);
        }
        RaiseError(kErrTableLocked, "Cannot open table '%s'. Table is locked", m_name);
    }
}

void TQDBDiskTableData::Close(IQDBTableClient& cursor) {
    // A cursor not in the list is ignored, so a second Close for the same cursor does nothing.
    auto it = std::find(m_cursors.begin(), m_cursors.end(), &cursor);
    if (it == m_cursors.end()) return;
    // The lock type is derived from ClientExclusive exactly as Open derived it, so the same lock
    // is released.
    if (MultiUser() && m_locks.IsOpen()) {
        TQDBLockType type = cursor.ClientExclusive() ? TQDBLockType::ExclusiveOpen : TQDBLockType::SharedOpen;
        DiskDatabase().Storage().LockManager().UnlockTable(cursor.ClientSession(), m_locks, type);
    }
    m_cursors.erase(it);
    // When the last cursor leaves, the managers are freed and m_exclusive is cleared, so the next
    // first opener decides exclusivity again.
    if (m_cursors.empty()) {
        if (m_blobs) m_blobs->Close();
        FreeManagers();
        m_exclusive = false;
    }
}

// ---- structure changes -----------------------------------------------------------

void TQDBDiskTableData::CommitUnlessInTransaction(IQDBTableClient& cursor) {
    // Inside a transaction, the commit is left to the end of that transaction. SessionCommitted
    // then handles this table.
    if (cursor.ClientInTransaction()) return;
    m_database.Commit(cursor.ClientSession(), false);
}

void TQDBDiskTableData::RollbackAfterFailure(IQDBTableClient& cursor) {
    // Inside a transaction, the rollback is left to the transaction as well. Rollback errors here
    // are swallowed because the caller rethrows the original failure.
    if (cursor.ClientInTransaction()) return;
    try {
        m_database.Rollback(cursor.ClientSession());
    } catch (...) {
    }
}

bool TQDBDiskTableData::LockForStructureChange(IQDBTableClient& cursor) {
    // Returning false means nothing was taken, so the caller must not unlock.
    if (!MultiUser()) return false;
    // 10 tries, 25 ms plus up to 24 ms apart.
    if (!DiskDatabase().Storage().LockManager().LockTable(cursor.ClientSession(), m_locks, TQDBLockType::ExclusiveOpen,
                                                          false, 50, 10)) {
        RaiseError(kErrExclusiveByUser,
                   "Cannot access table '%s' in exclusive mode. Probably the table is open by another user", m_name);
    }
    // Returning true obliges the caller to call UnlockAfterStructureChange.
    return true;
}

void TQDBDiskTableData::UnlockAfterStructureChange(IQDBTableClient& cursor) {
    try {
        DiskDatabase().Storage().LockManager().UnlockTable(cursor.ClientSession(), m_locks,
                                                           TQDBLockType::ExclusiveOpen, true);
    } catch (const EQDBException&) {
        // The lock goes with the session at the latest.
    }
}

void TQDBDiskTableData::EmptyTable(IQDBTableClient& cursor) {
    CheckOpen();
    const int32_t session = cursor.ClientSession();
    // The table is the cursor's alone while it is emptied.
    const bool locked = LockForStructureChange(cursor);
    // The Unlock object's destructor runs when EmptyTable returns, which is after the commit or
    // rollback, so the exclusive lock is released on every path.
    struct Unlock {
        TQDBDiskTableData& table;
        IQDBTableClient& cursor;
        bool locked;
        ~Unlock() {
            if (locked) table.UnlockAfterStructureChange(cursor);
        }
    } unlock{*this, cursor, locked};
    try {
        // The indexes are emptied first, then the BLOBs (found through the records), then the
        // records. The session is noted in m_changedBy, and the metadata and header are rewritten
        // because the page index roots and counts changed.
        ResetAutoincState();
        m_indexes->EmptyAll(session);
        if (m_blobs) m_blobs->Empty(session, *m_records);
        m_diskRecords->Empty(session);
        m_changedBy.insert(session);
        WriteMetadata(session);
        WriteHeader(session);
        CommitUnlessInTransaction(cursor);
    } catch (...) {
        RollbackAfterFailure(cursor);
        throw;
    }
}

void TQDBDiskTableData::DeleteTable(IQDBTableClient& cursor) {
    // Any other cursor blocks the delete; only the caller's own cursor may have the table open.
    for (IQDBTableClient* other : m_cursors) {
        if (other != &cursor) {
            RaiseError(kErrDeleteOpenTable, "Cannot delete table '%s'. Table is open by another dataset", m_name);
        }
    }
    TQDBDiskDatabaseData& db = DiskDatabase();
    TQDBDiskPageManager& pm = PageManager();
    TQDBDiskDatabaseData::StructureLock structure(db);
    // A closed table is loaded in the system session so its managers can drop their pages. It is
    // freed again on both exits.
    bool wasOpen = IsOpen();
    if (!wasOpen) LoadManagers(kSystem);
    bool locked = false;
    try {
        // Another session or process that has the table open refuses this.
        locked = LockForStructureChange(cursor);
        // The indexes are dropped first, then the BLOBs (found through the records), then the
        // records are emptied. Finally the record page index itself is dropped.
        m_indexes->DropAll(kSystem);
        if (m_blobs) m_blobs->Drop(kSystem, *m_records);
        m_diskRecords->Empty(kSystem);
        m_diskRecords->PageIndex().Drop(kSystem);
        // The caller's open lock and the exclusive lock are both released before the locks file
        // they refer to is deleted.
        if (MultiUser() && std::find(m_cursors.begin(), m_cursors.end(), &cursor) != m_cursors.end()) {
            db.Storage().LockManager().UnlockTable(cursor.ClientSession(), m_locks, m_openLock, true);
        }
        if (locked) {
            db.Storage().LockManager().UnlockTable(cursor.ClientSession(), m_locks, TQDBLockType::ExclusiveOpen, true);
            locked = false;
        }
        m_metadataFile.Delete(kSystem);
        m_headerFile.Delete(kSystem);
        m_locks.Delete();
        db.Storage().TableList().Remove(m_name);
        pm.Commit(kSystem);
    } catch (...) {
        // After a rollback, a lock still held is released. The managers are freed only if this
        // call loaded them, so a table that was open stays open.
        RollbackQuietly(pm, kSystem);
        if (locked) UnlockAfterStructureChange(cursor);
        if (!wasOpen) FreeManagers();
        throw;
    }
    // After success, every cursor is forgotten and the managers are freed.
    m_cursors.clear();
    FreeManagers();
}

void TQDBDiskTableData::RenameTable(const std::string& newName) {
    // Renaming needs no cursor at all, which is stricter than DeleteTable.
    if (!m_cursors.empty()) {
        RaiseError(kErrRenameOpenTable, "Cannot rename table '%s'. Table is open by another dataset", m_name);
    }
    TQDBDiskDatabaseData& db = DiskDatabase();
    TQDBDiskDatabaseData::StructureLock structure(db);
    // restoreDefinitions is false because no cursor has managers to reload. m_name changes only
    // after the commit succeeds, so a failure leaves the old name in place.
    InSystemSession([&] { db.Storage().TableList().Rename(m_name, newName); }, false);
    std::string oldName = m_name;
    m_name = newName;
    m_database.RekeyTableObject(oldName, newName);
}

void TQDBDiskTableData::RenameField(const std::string& oldName, const std::string& newName) {
    CheckOpen();
    // A clash with the field itself passes, so a rename where FindField finds the same field is
    // allowed.
    TQDBFieldDef* field = m_meta.Fields.FindField(oldName);
    if (!field) RaiseError(kErrRenameFieldMissing, "Field '%s' not found", oldName);
    TQDBFieldDef* clash = m_meta.Fields.FindField(newName);
    if (clash && clash != field) {
        RaiseError(kErrRenameFieldExists, "Cannot rename field '%s'. Field '%s' already exists", oldName, newName);
    }
    // The old name is taken in upper case before SetName, so index columns and constraints naming
    // it match without regard to case.
    const std::string upperOld = UpperName(field->Name());
    field->SetName(newName);
    for (int32_t i = 0; i < m_meta.Indexes.Count(); ++i) {
        for (TQDBIndexColumn& column : m_meta.Indexes.Index(i).Columns) {
            if (UpperName(column.FieldName) == upperOld) column.FieldName = newName;
        }
    }
    // The constraints name their fields too: the key columns of primary and
    // unique constraints, the target of not-null and check constraints.
    for (int32_t i = 0; i < m_meta.Constraints.Count(); ++i) {
        TQDBConstraintDef& c = m_meta.Constraints.Constraint(i);
        if (auto* keyed = dynamic_cast<TQDBConstraintDefUnique*>(&c)) {
            for (TQDBConstraintColumn& column : keyed->Columns) {
                if (UpperName(column.FieldName) == upperOld) column.FieldName = newName;
            }
        } else if (UpperName(c.Target.Name) == upperOld) {
            c.Target.Name = newName;
        }
    }
    // On failure, the definitions are reloaded from the file when a cursor has the table open.
    // This discards the renames made in memory above.
    InSystemSession([&] { WriteMetadata(kSystem); }, true);
}

void TQDBDiskTableData::AddIndex(const TQDBIndexDef& index, IQDBTableClient& cursor, bool addConstraint) {
    CheckOpen();
    (void)cursor;
    // The definition is added to m_meta before the build. If the build fails, AddTemporaryIndex or
    // the reload in InSystemSession removes it again.
    TQDBIndexDef& def = m_meta.Indexes.AddIndex();
    def.Assign(index);
    if (def.Temporary) {
        // A temporary index is built into the temporary page store, not into the file, and is not
        // committed in the system session.
        AddTemporaryIndex(def, cursor.ClientSession());
        return;
    }
    if (def.ObjectID() < 0) def.SetObjectID(DiskDatabase().NextObjectID());
    const int32_t session = kSystem;
    InSystemSession(
        [&] {
            // The feed supplies the stored records in storage order to fill the new index, reading
            // them in the given session.
            m_indexes->SetSession(session);
            TQDBStorageOrderFeed feed(*m_records, session);
            m_indexes->Create(session, def, feed.get());
            // Once the index is built, a unique or primary index is checked for duplicate keys. A
            // duplicate raises, and the whole change is rolled back.
            if (def.Unique || def.Primary) m_indexes->RefuseDuplicateKeys(session, def);
            if (addConstraint && !def.Temporary && (def.Unique || def.Primary)) {
                // AttachToTable runs again only when AddForIndex reports that it added a
                // constraint.
                if (m_meta.Constraints.AddForIndex(def, m_meta.Fields, DiskDatabase().NextObjectID())) {
                    m_meta.Constraints.AttachToTable(m_name, m_tableID, m_meta.Fields, m_meta.Indexes);
                }
            }
            // A temporary index is not in the metadata, but its pages are the
            // file's until the index is dropped: committed so that every
            // session that keeps it up to date reads them.
            if (!def.Temporary) WriteMetadata(session);
        },
        true);
}

void TQDBDiskTableData::DropIndex(int32_t indexID, IQDBTableClient& cursor) {
    CheckOpen();
    (void)cursor;
    // An unknown ID raises 30528 before anything is changed.
    int32_t position = m_meta.Indexes.IndexOfID(indexID);
    if (position < 0) RaiseError(30528, "Index not found");
    TQDBIndexDef& def = m_meta.Indexes.Index(position);
    bool temporary = def.Temporary;
    if (temporary) {
        DropTemporaryIndex(indexID);
        return;
    }
    InSystemSession(
        [&] {
            // The constraint is removed and the index dropped before Delete(position), because def
            // refers into m_meta.Indexes and Delete removes that entry.
            if (!temporary) m_meta.Constraints.RemoveForIndex(def);
            m_indexes->Drop(kSystem, indexID);
            m_meta.Indexes.Delete(position);
            if (!temporary) WriteMetadata(kSystem);
        },
        true);
}

// The change and its commit form one unit: any exception from either one leads to the rollback.
void TQDBDiskTableData::InSystemSession(const std::function<void()>& change, bool restoreDefinitions) {
    try {
        change();
        PageManager().Commit(kSystem);
    } catch (...) {
        RollbackQuietly(PageManager(), kSystem);
        if (restoreDefinitions) {
            // Back to the definitions as stored.
            FreeManagers();
            // The reload uses the first cursor's session. With no cursors, the table stays closed
            // with its managers freed.
            if (!m_cursors.empty()) LoadManagers(m_cursors.front()->ClientSession());
        }
        throw;
    }
}

// ---- temporary indexes -----------------------------------------------------------------

void TQDBDiskTableData::BuildTemporaryIndex(int32_t session, TQDBIndexDef& def) {
    // Records are read in the caller's session, while the index pages are written in the system
    // session of the temporary store.
    m_indexes->SetSession(session);
    TQDBStorageOrderFeed feed(*m_records, session);
    try {
        m_indexes->Create(kSystem, def, feed.get());
        m_temporaryStore->Commit(kSystem);
    } catch (...) {
        // After a failed build, the temporary store is rolled back and the index manager forgets
        // the index. The stamp below is set only on success.
        RollbackQuietly(*m_temporaryStore, kSystem);
        m_indexes->Forget(def.ObjectID());
        throw;
    }
    def.ChangeStamp = ChangeCounter();
}

void TQDBDiskTableData::AddTemporaryIndex(TQDBIndexDef& def, int32_t session) {
    // An index that already has an object ID keeps it.
    const int32_t objectID = def.ObjectID() < 0 ? DiskDatabase().NextObjectID() : def.ObjectID();
    def.SetObjectID(objectID);
    try {
        // The temporary store is created when the first temporary index is added and is handed to
        // the index manager. FreeManagers releases it.
        if (!m_temporaryStore) {
            m_temporaryStore = std::make_unique<TQDBTemporaryPageManager>();
            m_indexes->SetTemporaryStore(m_temporaryStore.get());
        }
        BuildTemporaryIndex(session, def);
    } catch (...) {
        // The definition that AddIndex added is removed by ID, so m_meta holds no temporary index
        // that was not built.
        if (int32_t at = m_meta.Indexes.IndexOfID(objectID); at >= 0) m_meta.Indexes.Delete(at);
        throw;
    }
}

void TQDBDiskTableData::DropTemporaryIndex(int32_t indexID) {
    // A failed drop is not reported. The store is rolled back, the index is forgotten, and the
    // definition is removed anyway.
    try {
        m_indexes->Drop(kSystem, indexID);
        m_temporaryStore->Commit(kSystem);
    } catch (...) {
        RollbackQuietly(*m_temporaryStore, kSystem);
        m_indexes->Forget(indexID);
    }
    if (int32_t at = m_meta.Indexes.IndexOfID(indexID); at >= 0) m_meta.Indexes.Delete(at);
}

void TQDBDiskTableData::RefreshTemporaryIndex(int32_t session, int32_t indexID) {
    TQDBIndexDef* def = m_meta.Indexes.FindIndexByID(indexID);
    // Nothing happens for an unknown ID, a persistent index, or a matching stamp. For example,
    // stamp 12 with counter 12 is kept, while counter 13 causes a drop and a rebuild.
    if (!def || !def->Temporary || def->ChangeStamp == ChangeCounter()) return;
    try {
        m_indexes->Drop(kSystem, indexID);
        m_temporaryStore->Commit(kSystem);
    } catch (...) {
        RollbackQuietly(*m_temporaryStore, kSystem);
        m_indexes->Forget(indexID);
    }
    // The dropped root is cleared before BuildTemporaryIndex creates the index again.
    def->RootPage = -1;
    BuildTemporaryIndex(session, *def);
}

void TQDBDiskTableData::StampTemporaryIndexes() {
    // Without a temporary store, no temporary index has been built, so there is nothing to stamp.
    if (!m_temporaryStore) return;
    for (int32_t i = 0; i < m_meta.Indexes.Count(); ++i) {
        TQDBIndexDef& def = m_meta.Indexes.Index(i);
        if (def.Temporary) def.ChangeStamp = ChangeCounter();
    }
}

void TQDBDiskTableData::SessionCommitted(int32_t session) {
    // erase returns how many entries it removed, so only a session that changed the table calls
    // NoteVisibilityChange.
    if (m_changedBy.erase(session) > 0) NoteVisibilityChange();
    if (m_temporaryStore) m_temporaryStore->Commit(session);
}

void TQDBDiskTableData::SessionRolledBack(int32_t session) {
    // The temporary store is rolled back along with the session. The header is reread only if the
    // table is open and this session changed it.
    if (m_temporaryStore) RollbackQuietly(*m_temporaryStore, session);
    if (!IsOpen() || !m_changedBy.count(session)) return;
    m_changedBy.erase(session);
    // The counts in memory may include what the session just dropped.
    ReadHeader(session);
}

}  // namespace qdb

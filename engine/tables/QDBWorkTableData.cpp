// Memory and temporary tables: definitions, record changes with index and
// BLOB upkeep, reading, and their database objects.
#include "tables/QDBWorkTableData.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "store/QDBExcept.h"
#include "tables/QDBBTreeRecordIndex.h"
#include "tables/QDBMemoryPageManager.h"
#include "tables/QDBMemoryRecordManager.h"
#include "tables/QDBTableDataErrors.h"
#include "tables/QDBTableErrors.h"
#include "tables/QDBTableIndexes.h"
#include "tables/QDBTemporaryPageManager.h"
#include "tables/QDBWorkBlobManager.h"
#include "tables/QDBWorkTableErrors.h"

namespace qdb {

namespace {

// Every index page change of a work table runs in this session and is
// committed at once.
constexpr int32_t kIndexSession = kEngineSystemSession;

}  // namespace

TQDBWorkTableData::TQDBWorkTableData(TQDBWorkDatabaseData& database, std::string name)
    : TQDBTableData(database, std::move(name)) {}

TQDBWorkTableData::~TQDBWorkTableData() = default;

// The static_cast relies on the constructor taking a TQDBWorkDatabaseData, which is stored in
// m_database.
TQDBWorkDatabaseData& TQDBWorkTableData::WorkDatabase() {
    return static_cast<TQDBWorkDatabaseData&>(m_database);
}

void TQDBWorkTableData::CheckDefined() const {
    // m_records is set only at the end of a successful Define and cleared by Release, so it marks
    // a defined table.
    if (!m_records) RaiseError(kErrWorkNilPointer, "Nil pointer occured");
}

void TQDBWorkTableData::CommitIndexes() {
    // Index changes are committed at once in the fixed session; there is no user transaction
    // around them.
    m_pm->Commit(kIndexSession);
}

void TQDBWorkTableData::RollbackIndexes() {
    // Rollback errors are swallowed because this runs on failure paths, where the first exception
    // must reach the caller.
    try {
        m_pm->Rollback(kIndexSession);
    } catch (...) {
    }
}

// ---- definition ------------------------------------------------------------------------

void TQDBWorkTableData::Define(const TQDBFieldDefs& fields, const TQDBIndexDefs& indexes,
                               const TQDBConstraintDefs& constraints) {
    // Checked before any object ID is drawn from the database.
    if (fields.Count() == 0) RaiseError(kErrWorkNoFields, "Error creating table - no fields were specified");
    TQDBWorkDatabaseData& db = WorkDatabase();
    try {
        // IDs come from the database counter: the table first, then each field, index and
        // constraint that has none (ObjectID < 0).
        m_tableID = db.NextObjectID();
        m_meta.Fields.Assign(fields);
        m_meta.Indexes.Assign(indexes);
        // Constraints are copied only for table kinds that check them.
        if (ChecksConstraints()) m_meta.Constraints.Assign(constraints);
        for (int32_t i = 0; i < m_meta.Fields.Count(); ++i) {
            TQDBFieldDef& f = m_meta.Fields.Field(i);
            if (f.ObjectID() < 0) f.SetObjectID(db.NextObjectID());
            // A BLOB field needs a positive block size; OpenBlobStream checks it again.
            if (IsBlobStorage(f.StorageType()) && f.BlobBlockSize <= 0) {
                RaiseError(kErrBlobFieldBlockSize, "BLOB block size should be > 0 for field %s", f.Name());
            }
        }
        for (int32_t i = 0; i < m_meta.Indexes.Count(); ++i) {
            TQDBIndexDef& ix = m_meta.Indexes.Index(i);
            if (ix.ObjectID() < 0) ix.SetObjectID(db.NextObjectID());
            // Every non-temporary index gets a constraint with a fresh ID.
            if (ChecksConstraints() && !ix.Temporary) {
                m_meta.Constraints.AddForIndex(ix, m_meta.Fields, db.NextObjectID());
            }
        }
        for (int32_t i = 0; i < m_meta.Constraints.Count(); ++i) {
            TQDBConstraintDef& c = m_meta.Constraints.Constraint(i);
            if (c.ObjectID() < 0) c.SetObjectID(db.NextObjectID());
        }
        if (ChecksConstraints()) {
            m_meta.Constraints.AttachToTable(m_name, m_tableID, m_meta.Fields, m_meta.Indexes);
        }
        // The records manager is built and initialised before the page store and BLOB manager, and
        // assigned to m_records only once those exist; the indexes are built last, over the page
        // store and records.
        auto records = NewRecords();
        records->Initialise(m_meta.Fields.Layout());
        m_pm = NewPageStore();
        m_blobs = NewBlobs();
        m_blobs->Initialise(m_meta.Fields);
        m_records = std::move(records);
        m_indexes = std::make_unique<TQDBTableIndexes>(*m_pm, m_meta, *m_records, m_name);
        for (int32_t i = 0; i < m_meta.Indexes.Count(); ++i) {
            m_indexes->Create(kIndexSession, m_meta.Indexes.Index(i), nullptr);
        }
        // Index creation is committed in one step.
        CommitIndexes();
        ResetAutoincState();
    } catch (...) {
        // Release leaves the table undefined (m_records empty); the metadata assigned above stays.
        Release();
        throw;
    }
}

void TQDBWorkTableData::Release() {
    // Indexes go first as they refer to the page store and records; the page store goes last.
    m_indexes.reset();
    m_records.reset();
    m_blobs.reset();
    m_pm.reset();
}

// ---- open, close, structure ----------------------------------------------------------------

void TQDBWorkTableData::Open(IQDBTableClient& cursor) {
    CheckDefined();
    // A cursor is registered once, however often it opens.
    if (std::find(m_cursors.begin(), m_cursors.end(), &cursor) == m_cursors.end())
        m_cursors.push_back(&cursor);
}

void TQDBWorkTableData::Close(IQDBTableClient& cursor) {
    // Removes every entry for the cursor; an unknown cursor is ignored.
    std::erase(m_cursors, &cursor);
}

void TQDBWorkTableData::EmptyTable(IQDBTableClient&) {
    CheckDefined();
    try {
        // Order: autoinc state, index entries, all BLOB values, then records in the index session,
        // then commit; a failure rolls the index session back.
        ResetAutoincState();
        m_indexes->EmptyAll(kIndexSession);
        m_blobs->FreeAll();
        m_records->Empty(kIndexSession);
        CommitIndexes();
    } catch (...) {
        RollbackIndexes();
        throw;
    }
}

void TQDBWorkTableData::DeleteTable(IQDBTableClient& cursor) {
    for (IQDBTableClient* other : m_cursors) {
        // Any cursor but the caller's blocks the drop.
        if (other != &cursor) {
            RaiseError(kErrWorkTableInUse, "Cannot delete table '%s'. Table is open by another dataset",
                       m_name);
        }
    }
    m_cursors.clear();
    Release();
    // The name is copied first, as the object holding m_name is freed by the next call.
    const std::string name = m_name;
    m_database.ForgetTableObject(name);  // frees this object: nothing may follow
}

void TQDBWorkTableData::RenameTable(const std::string& newName) {
    // Unlike DeleteTable, any open cursor, the caller's too, blocks a rename.
    if (!m_cursors.empty()) {
        RaiseError(kErrWorkRenameInUse, "Cannot rename table '%s'. Table is open by another dataset", m_name);
    }
    const std::string oldName = m_name;
    m_name = newName;
    m_database.RekeyTableObject(oldName, newName);
}

void TQDBWorkTableData::RenameField(const std::string& oldName, const std::string& newName) {
    CheckDefined();
    TQDBFieldDef* field = m_meta.Fields.FindField(oldName);
    if (!field) RaiseError(kErrRenameFieldMissing, "Field '%s' not found", oldName);
    TQDBFieldDef* clash = m_meta.Fields.FindField(newName);
    // Finding the same field is allowed, so a name can change only in case.
    if (clash && clash != field) {
        RaiseError(kErrRenameFieldExists, "Cannot rename field '%s'. Field '%s' already exists", oldName,
                   newName);
    }
    // The old name is compared upper-cased, so index columns are matched without regard to case.
    const std::string upperOld = UpperName(field->Name());
    field->SetName(newName);
    for (int32_t i = 0; i < m_meta.Indexes.Count(); ++i) {
        for (TQDBIndexColumn& column : m_meta.Indexes.Index(i).Columns) {
            if (UpperName(column.FieldName) == upperOld) column.FieldName = newName;
        }
    }
}

void TQDBWorkTableData::AddIndex(const TQDBIndexDef& index, IQDBTableClient&, bool addConstraint) {
    CheckDefined();
    // The definition is added before the index is built, so a failure can find and remove it by
    // object ID.
    TQDBIndexDef& def = m_meta.Indexes.AddIndex();
    def.Assign(index);
    if (def.ObjectID() < 0) def.SetObjectID(WorkDatabase().NextObjectID());
    const int32_t objectID = def.ObjectID();
    try {
        // The new index is filled from the records in storage order.
        TQDBStorageOrderFeed feed(*m_records, kIndexSession);
        m_indexes->Create(kIndexSession, def, feed.get());
        // A unique or primary index raises if existing records already repeat a key.
        if (def.Unique || def.Primary) m_indexes->RefuseDuplicateKeys(kIndexSession, def);
        if (ChecksConstraints() && addConstraint && !def.Temporary && (def.Unique || def.Primary)) {
            // The table's constraints are attached again only when AddForIndex answers true.
            if (m_meta.Constraints.AddForIndex(def, m_meta.Fields, WorkDatabase().NextObjectID())) {
                m_meta.Constraints.AttachToTable(m_name, m_tableID, m_meta.Fields, m_meta.Indexes);
            }
        }
        CommitIndexes();
    } catch (...) {
        // On failure the index session is rolled back, the index forgotten and its definition
        // deleted, leaving the table as before.
        RollbackIndexes();
        m_indexes->Forget(objectID);
        if (int32_t at = m_meta.Indexes.IndexOfID(objectID); at >= 0) m_meta.Indexes.Delete(at);
        throw;
    }
}

void TQDBWorkTableData::DropIndex(int32_t indexID, IQDBTableClient&) {
    CheckDefined();
    const int32_t position = m_meta.Indexes.IndexOfID(indexID);
    if (position < 0) RaiseError(kErrIndexNotFound, "Index not found");
    TQDBIndexDef& def = m_meta.Indexes.Index(position);
    try {
        // A non-temporary index has a constraint, which goes before the index is dropped.
        if (!def.Temporary) m_meta.Constraints.RemoveForIndex(def);
        m_indexes->Drop(kIndexSession, indexID);
        // The definition goes after the drop succeeds, so a failed drop keeps it.
        m_meta.Indexes.Delete(position);
        CommitIndexes();
    } catch (...) {
        RollbackIndexes();
        throw;
    }
}

// ---- records -------------------------------------------------------------------------------

bool TQDBWorkTableData::CheckConstraints(int32_t, const uint8_t* record, const uint8_t* oldRecord,
                                         bool quiet) {
    CheckDefined();
    // Tables that check no constraints accept every record.
    if (!ChecksConstraints()) return true;
    // Constraint lookups through the indexes run in the index session.
    m_indexes->SetSession(kIndexSession);
    TQDBCheckContext context{m_meta.Fields, m_meta.Indexes, *m_indexes};
    return m_meta.Constraints.CheckRecord(context, record, oldRecord, quiet);
}

template <typename Change>
bool TQDBWorkTableData::ChangeRecord(Change&& change) {
    CheckDefined();
    m_lastError.clear();
    try {
        if (change()) return true;
    } catch (const EQDBException& e) {
        m_lastError = e.Message();
    }
    RollbackIndexes();
    // A change that failed without saying why gets a general message.
    if (m_lastError.empty()) m_lastError = "the record cannot be changed";
    return false;
}

bool TQDBWorkTableData::InsertRecord(IQDBTableClient& cursor, uint8_t* record, TQDBRecordID& id) {
    return ChangeRecord([&] {
        // BLOBs are stored first, so the record carries references before it is copied into the
        // store; a failed insert gives their holds back.
        m_blobs->StoreBlobs(record, nullptr);
        if (!m_records->Insert(kIndexSession, record, id)) {
            m_blobs->FreeBlobs(record);
            // An insert error kept by the records manager is thrown again so ChangeRecord reports
            // its message.
            if (auto error = m_records->LastInsertError()) std::rethrow_exception(error);
            return false;
        }
        try {
            m_indexes->InsertKeys(kIndexSession, record, id);
            CommitIndexes();
        } catch (...) {
            // The record goes again, so records and indexes stay in step.
            RollbackIndexes();
            m_records->Delete(kIndexSession, id);
            // The holds StoreBlobs took for this record are given back.
            m_blobs->FreeBlobs(record);
            throw;
        }
        // The cursor hears of the record only after the indexes are committed.
        cursor.ClientRecordStored(id, record);
        return true;
    });
}

bool TQDBWorkTableData::UpdateRecord(IQDBTableClient& cursor, const uint8_t*, uint8_t* record,
                                     const TQDBRecordID& id) {
    // Such a table refuses before reading anything.
    if (!Changeable()) {
        m_lastError = "records of a temporary table cannot be changed";
        return false;
    }
    std::vector<uint8_t> stored(static_cast<size_t>(Layout().MemoryRecordSize()));
    return ChangeRecord([&] {
        // The stored version is read first; it gives the old keys and the old BLOB holds.
        if (!m_records->ReadRecord(kIndexSession, id, stored.data())) {
            m_lastError = "the record no longer exists";
            return false;
        }
        // Keys that change are removed using the stored version before any BLOB work.
        m_indexes->RemoveChangedKeys(kIndexSession, stored.data(), record, id);
        // No old record is passed, so the stored version keeps its holds until the update has
        // succeeded.
        m_blobs->StoreBlobs(record, nullptr);
        if (!m_records->Update(kIndexSession, record, id)) {
            m_blobs->FreeBlobs(record);
            return false;
        }
        try {
            m_indexes->AddChangedKeys(kIndexSession, stored.data(), record, id);
            CommitIndexes();
        } catch (...) {
            RollbackIndexes();
            // The stored version is written back and the new record's holds given up, so the
            // stored version's values stay held.
            m_records->Update(kIndexSession, stored.data(), id);
            m_blobs->FreeBlobs(record);
            throw;
        }
        // E.g. a value held once by the stored record and kept by the update goes 1 → 2 in
        // StoreBlobs and back to 1 here.
        m_blobs->FreeBlobs(stored.data());
        cursor.ClientRecordStored(id, record);
        return true;
    });
}

bool TQDBWorkTableData::DeleteRecord(IQDBTableClient& cursor, uint8_t* record, const TQDBRecordID& id) {
    if (!Changeable()) {
        m_lastError = "records of a temporary table cannot be deleted";
        return false;
    }
    std::vector<uint8_t> stored(static_cast<size_t>(Layout().MemoryRecordSize()));
    return ChangeRecord([&] {
        if (!m_records->ReadRecord(kIndexSession, id, stored.data())) {
            m_lastError = "the record no longer exists";
            return false;
        }
        // Every pending value of the cursor's buffer is dropped, modified ones too.
        if (record) m_blobs->ReleaseBlobs(record, true);
        // Keys are taken from the stored version, not from the cursor's buffer.
        m_indexes->DeleteKeys(kIndexSession, stored.data(), id);
        if (!m_records->Delete(kIndexSession, id)) return false;
        CommitIndexes();
        // Holds are given up only after the commit, so a failed delete leaves the values in place.
        m_blobs->FreeBlobs(stored.data());
        cursor.ClientRecordRemoved(id);
        return true;
    });
}

int64_t TQDBWorkTableData::RecordCount(IQDBTableClient&) {
    CheckDefined();
    return m_records->RecordCount();
}

int32_t TQDBWorkTableData::ChangeCounter() const {
    // An undefined table answers 0 rather than raising.
    return m_records ? m_records->ChangeCounter() : 0;
}

TQDBBTreeRecordIndex* TQDBWorkTableData::RecordIndex(int32_t indexID) {
    // Answers nullptr when the table is undefined or the index is unknown.
    return m_indexes ? m_indexes->Find(indexID) : nullptr;
}

TQDBGetRecordResult TQDBWorkTableData::GetRecord(IQDBTableClient&, int32_t indexID,
                                                 TQDBGetRecordRequest& request,
                                                 IQDBIndexPositionCache* cache) {
    CheckDefined();
    // A negative index ID means storage order, served by the records manager.
    if (indexID < 0) return m_records->GetRecord(kIndexSession, request);
    TQDBBTreeRecordIndex* index = m_indexes->Find(indexID);
    if (!index) RaiseError(kErrIndexNotFound, "Index not found");
    return GetRecordByIndex(*index, kIndexSession, request, cache);
}

int64_t TQDBWorkTableData::RecordNumber(IQDBTableClient&, int32_t indexID, const TQDBRecordID& id,
                                        const uint8_t* record) {
    CheckDefined();
    // A negative index ID counts in storage order.
    if (indexID < 0) return m_records->RecordIDToRecNo(kIndexSession, id);
    TQDBBTreeRecordIndex* index = m_indexes->Find(indexID);
    if (!index) RaiseError(kErrIndexNotFound, "Index not found");
    return RecordNumberByIndex(*index, kIndexSession, id, record);
}

TQDBRecordID TQDBWorkTableData::RecordIDForNumber(IQDBTableClient&, int32_t indexID, int64_t number) {
    CheckDefined();
    // A negative index ID maps the number in storage order.
    if (indexID < 0) return m_records->RecNoToRecordID(kIndexSession, number);
    TQDBBTreeRecordIndex* index = m_indexes->Find(indexID);
    if (!index) RaiseError(kErrIndexNotFound, "Index not found");
    return RecordIDByIndex(*index, kIndexSession, number);
}

std::unique_ptr<TQDBBlobFieldStream> TQDBWorkTableData::OpenBlobStream(IQDBTableClient&, uint8_t* record,
                                                                       int32_t fieldNo, bool newValue) {
    CheckDefined();
    return m_blobs->OpenBlobStream(record, fieldNo, newValue);
}

void TQDBWorkTableData::SaveBlobStream(uint8_t* record, TQDBBlobFieldStream& stream) {
    CheckDefined();
    m_blobs->SaveBlobStream(record, stream);
}

void TQDBWorkTableData::ReleaseBlobs(uint8_t* record, bool discardModified) {
    // No-op on an undefined table, unlike the other BLOB calls.
    if (m_blobs) m_blobs->ReleaseBlobs(record, discardModified);
}

// ---- the two table kinds ---------------------------------------------------------------------

TQDBMemoryPageManager& TQDBMemoryTableData::MemoryPageStore() {
    // Relies on NewPageStore having made a TQDBMemoryPageManager for this table.
    return static_cast<TQDBMemoryPageManager&>(IndexStore());
}

std::unique_ptr<TQDBPageManager> TQDBMemoryTableData::NewPageStore() {
    return std::make_unique<TQDBMemoryPageManager>();
}

std::unique_ptr<TQDBBaseRecordManager> TQDBMemoryTableData::NewRecords() {
    return std::make_unique<TQDBMemoryRecordManager>();
}

std::unique_ptr<TQDBWorkBlobManager> TQDBMemoryTableData::NewBlobs() {
    return std::make_unique<TQDBMemoryBlobManager>();
}

TQDBTemporaryTableData::TQDBTemporaryTableData(TQDBWorkDatabaseData& database, std::string name,
                                               bool memoryOnly)
    : TQDBWorkTableData(database, std::move(name)), m_memoryOnly(memoryOnly) {}

std::unique_ptr<TQDBPageManager> TQDBTemporaryTableData::NewPageStore() {
    return std::make_unique<TQDBTemporaryPageManager>(m_memoryOnly);
}

std::unique_ptr<TQDBBaseRecordManager> TQDBTemporaryTableData::NewRecords() {
    return std::make_unique<TQDBTemporaryRecordManager>(m_memoryOnly);
}

std::unique_ptr<TQDBWorkBlobManager> TQDBTemporaryTableData::NewBlobs() {
    // The temporary table's memoryOnly setting reaches the page store, records and BLOB stream
    // alike.
    return std::make_unique<TQDBTemporaryBlobManager>(m_memoryOnly);
}

// ---- database objects ----------------------------------------------------------------------------

int32_t TQDBWorkDatabaseData::RegisterSession(bool) {
    // Sessions are counted, and each gets the next number; the argument is ignored.
    ++m_sessions;
    return m_nextSession++;
}

void TQDBWorkDatabaseData::UnregisterSession(int32_t) {
    // The count does not go below zero on an extra unregister.
    if (m_sessions > 0) --m_sessions;
}

bool TQDBWorkDatabaseData::TableExists(const std::string& name) {
    auto* table = dynamic_cast<TQDBWorkTableData*>(FindTableObject(name));
    // A table object that exists but is not defined does not count.
    return table && table->Defined();
}

void TQDBWorkDatabaseData::CreateTable(const std::string& name, const TQDBFieldDefs& fields,
                                       const TQDBIndexDefs& indexes, const TQDBConstraintDefs& constraints) {
    if (TableExists(name))
        RaiseError(kErrWorkTableExists, "Cannot create table. Table '%s' already exists", name);
    // The object is fetched by name and defined; if Define throws, it is forgotten so no undefined
    // table stays registered.
    auto& table = static_cast<TQDBWorkTableData&>(TableObject(name));
    try {
        table.Define(fields, indexes, constraints);
    } catch (...) {
        ForgetTableObject(name);
        throw;
    }
}

std::unique_ptr<TQDBTableData> TQDBMemoryDatabaseData::NewTableObject(const std::string& name) {
    return std::make_unique<TQDBMemoryTableData>(*this, name);
}

void TQDBTemporaryDatabaseData::CreateTemporaryTable(const std::string& name, const TQDBFieldDefs& fields,
                                                     const TQDBIndexDefs& indexes, bool memoryOnly) {
    // NewTableObject reads this flag while CreateTable runs; it is reset on both paths so later
    // tables default to false.
    m_nextMemoryOnly = memoryOnly;
    try {
        // Temporary tables are created with no constraints.
        CreateTable(name, fields, indexes, TQDBConstraintDefs());
    } catch (...) {
        m_nextMemoryOnly = false;
        throw;
    }
    m_nextMemoryOnly = false;
}

std::unique_ptr<TQDBTableData> TQDBTemporaryDatabaseData::NewTableObject(const std::string& name) {
    return std::make_unique<TQDBTemporaryTableData>(*this, name, m_nextMemoryOnly);
}

}  // namespace qdb

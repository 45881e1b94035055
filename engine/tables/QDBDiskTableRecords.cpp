// Disk tables: record changes with index, BLOB, header and commit upkeep,
// reading in storage or index order, record numbers, BLOB streams and locks.
#include <cstring>
#include <functional>
#include <thread>

#include "store/QDBExcept.h"
#include "tables/QDBBTreeRecordIndex.h"
#include "tables/QDBBlobManager.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBDiskTableData.h"
#include "tables/QDBRecordManager.h"
#include "tables/QDBTableDataErrors.h"
#include "tables/QDBTableIndexes.h"

namespace qdb {

// Multi-user reads: the table's read lock (2 250 tries, 20 ms plus up to 19 ms
// apart), the header reloaded, the table pushed as the session's current
// table in the page cache; all undone when the guard goes.
class TQDBDiskTableData::ReadGuard {
public:
    // The constructor opens the guard. The table must be open in every mode, but only multi-user
    // tables take the lock, reload the header and register in the page cache. A single-user table
    // leaves m_locked false, so the destructor does nothing.
    ReadGuard(TQDBDiskTableData& table, IQDBTableClient& cursor)
        : m_table(table), m_session(cursor.ClientSession()) {
        table.CheckOpen();
        if (!table.MultiUser()) return;
        TQDBDatabaseTableLockManager& locks = table.DiskDatabase().Storage().LockManager();
        // The arguments follow LockManager's order: ignoreEdit false, delay 40, tries 2250. If all
        // tries fail, the call raises before m_locked is set.
        if (!locks.LockTable(m_session, table.m_locks, TQDBLockType::Read, false, 40, 2250)) {
            RaiseError(kErrReadTableLocked, "Table is locked");
        }
        m_locked = true;
        // If ReloadHeader throws, the constructor never finishes and the destructor will not run.
        // The catch therefore releases the read lock itself before passing the exception on.
        try {
            table.ReloadHeader(m_session);
        } catch (...) {
            locks.UnlockTable(m_session, table.m_locks, TQDBLockType::Read);
            throw;
        }
        table.PageManager().TablePagesCache().PushCurrentTable(m_session, table.m_locks.StartPage());
    }
    // The destructor undoes the steps in reverse order: it removes the current-table entry and
    // then releases the lock. Errors are swallowed because a destructor runs during stack
    // unwinding, and a second exception there would end the program.
    ~ReadGuard() {
        if (!m_locked) return;
        try {
            m_table.PageManager().TablePagesCache().RemoveCurrentTable(m_session,
                                                                       m_table.m_locks.StartPage());
            m_table.DiskDatabase().Storage().LockManager().UnlockTable(m_session, m_table.m_locks,
                                                                       TQDBLockType::Read);
        } catch (...) {
        }
    }
    // Copying is deleted because a copy would remove the cache entry and unlock the table a second
    // time.
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

private:
    TQDBDiskTableData& m_table;
    int32_t m_session;
    bool m_locked = false;
};

// The index set is pointed at the caller's session before the check context is built on it. The
// old record and the quiet flag are passed on unchanged.
bool TQDBDiskTableData::CheckConstraints(int32_t session, const uint8_t* record, const uint8_t* oldRecord,
                                         bool quiet) {
    CheckOpen();
    m_indexes->SetSession(session);
    TQDBCheckContext context{m_meta.Fields, m_meta.Indexes, *m_indexes};
    return m_meta.Constraints.CheckRecord(context, record, oldRecord, quiet);
}

// Insert, update and delete all run through this wrapper. It records the session as a changer and
// clears the last error. On success it stamps the temporary indexes. On a false result or an
// engine exception it keeps a message and rolls back, returning false instead of throwing.
// Exceptions of any other type pass through without rollback.
bool TQDBDiskTableData::ChangeRecord(IQDBTableClient& cursor, const std::function<bool(int32_t)>& change) {
    CheckOpen();
    const int32_t session = cursor.ClientSession();
    m_changedBy.insert(session);
    m_lastError.clear();
    try {
        if (change(session)) {
            StampTemporaryIndexes();
            return true;
        }
        // The generic text is used only when the change left no message. Update and Delete replace
        // it afterwards when the record was missing.
        if (m_lastError.empty()) m_lastError = "the record page could not be written";
    } catch (const EQDBException& e) {
        m_lastError = e.Message();
    }
    RollbackAfterFailure(cursor);
    return false;
}

bool TQDBDiskTableData::InsertRecord(IQDBTableClient& cursor, uint8_t* record, TQDBRecordID& id) {
    return ChangeRecord(cursor, [&](int32_t session) {
        // BLOB values are stored before the record is written, so the record holds whatever
        // StoreBlobs leaves in the buffer.
        if (m_blobs) m_blobs->StoreBlobs(session, record);
        if (!m_records->Insert(session, record, id)) {
            // An exception kept by the record manager is rethrown here. If it is an EQDBException,
            // ChangeRecord reports its own message rather than the generic one.
            if (auto error = m_records->LastInsertError()) std::rethrow_exception(error);
            return false;
        }
        // On insert the steps run in this order: tell the cursor the new id, add the index keys,
        // write the header, then commit unless a transaction is open.
        cursor.ClientRecordStored(id, record);
        m_indexes->InsertKeys(session, record, id);
        WriteHeader(session);
        CommitUnlessInTransaction(cursor);
        return true;
    });
}

bool TQDBDiskTableData::UpdateRecord(IQDBTableClient& cursor, const uint8_t* oldRecord, uint8_t* record,
                                     const TQDBRecordID& id) {
    (void)oldRecord;  // the keys to remove are those of the record as stored
    // The scratch buffer is one memory record long. The memcmp below compares that many bytes of
    // the caller's record.
    std::vector<uint8_t> stored(static_cast<size_t>(Layout().MemoryRecordSize()));
    bool missing = false;
    bool ok = ChangeRecord(cursor, [&](int32_t session) {
        // The cursor's copy of the record is tried first, and the disk copy only when the cursor
        // does not know the id.
        if (!cursor.ClientKnownRecord(id, stored.data()) &&
            !m_records->ReadRecord(session, id, stored.data())) {
            missing = true;
            return false;
        }
        // Nothing to do when not one byte changes (a changed BLOB value holds
        // its cache handle in the buffer, so it never compares equal).
        if (std::memcmp(stored.data(), record, stored.size()) == 0) return true;
        // Keys of the stored record that change are removed before the BLOBs and the record are
        // written, and the new keys are added after. A failed Update returns false, which makes
        // ChangeRecord roll back.
        m_indexes->RemoveChangedKeys(session, stored.data(), record, id);
        if (m_blobs) m_blobs->StoreBlobs(session, record);
        if (!m_records->Update(session, record, id)) return false;
        m_indexes->AddChangedKeys(session, stored.data(), record, id);
        cursor.ClientRecordStored(id, record);
        WriteHeader(session);
        CommitUnlessInTransaction(cursor);
        return true;
    });
    // This replaces the generic message that ChangeRecord wrote when the lambda returned false.
    if (missing) m_lastError = "the record no longer exists";
    return ok;
}

bool TQDBDiskTableData::DeleteRecord(IQDBTableClient& cursor, uint8_t* record, const TQDBRecordID& id) {
    std::vector<uint8_t> stored(static_cast<size_t>(Layout().MemoryRecordSize()));
    bool missing = false;
    bool ok = ChangeRecord(cursor, [&](int32_t session) {
        if (!cursor.ClientKnownRecord(id, stored.data()) &&
            !m_records->ReadRecord(session, id, stored.data())) {
            missing = true;
            return false;
        }
        // A non-null caller buffer has its BLOB handles released, discarding modifications. The
        // BLOBs referenced by the stored copy are then freed in storage.
        if (m_blobs) {
            if (record) m_blobs->ReleaseBlobs(record, true);
            m_blobs->FreeBlobs(session, stored.data());
        }
        // Keys are taken from the stored copy, not the caller's buffer, and are removed before the
        // record itself.
        m_indexes->DeleteKeys(session, stored.data(), id);
        if (!m_records->Delete(session, id)) return false;
        WriteHeader(session);
        CommitUnlessInTransaction(cursor);
        // Unlike insert and update, the cursor hears of the change only after the header is
        // written and the commit is done.
        cursor.ClientRecordRemoved(id);
        return true;
    });
    if (missing) m_lastError = "the record no longer exists";
    return ok;
}

int64_t TQDBDiskTableData::RecordCount(IQDBTableClient& cursor) {
    // In multi-user mode the guard reloads the header first, so the count reflects other sessions'
    // changes.
    ReadGuard guard(*this, cursor);
    return m_records->RecordCount();
}

int32_t TQDBDiskTableData::ChangeCounter() const {
    // The counter reads 0 while no record manager exists.
    return m_records ? m_records->ChangeCounter() : 0;
}

TQDBBTreeRecordIndex* TQDBDiskTableData::RecordIndex(int32_t indexID) {
    return m_indexes ? m_indexes->Find(indexID) : nullptr;
}

TQDBGetRecordResult TQDBDiskTableData::GetRecord(IQDBTableClient& cursor, int32_t indexID,
                                                 TQDBGetRecordRequest& request,
                                                 IQDBIndexPositionCache* cache) {
    ReadGuard guard(*this, cursor);
    const int32_t session = cursor.ClientSession();
    // A negative index id means storage order and goes straight to the record manager. Otherwise
    // the temporary index is refreshed before the lookup, and an unknown id raises 30528. The
    // guard is held until the result is returned.
    if (indexID < 0) return m_records->GetRecord(session, request);
    RefreshTemporaryIndex(session, indexID);
    TQDBBTreeRecordIndex* index = m_indexes->Find(indexID);
    if (!index) RaiseError(30528, "Index not found");
    return GetRecordByIndex(*index, session, request, cache);
}

int64_t TQDBDiskTableData::RecordNumber(IQDBTableClient& cursor, int32_t indexID, const TQDBRecordID& id,
                                        const uint8_t* record) {
    ReadGuard guard(*this, cursor);
    const int32_t session = cursor.ClientSession();
    // A negative index id gives the position in storage order. Otherwise the number is computed in
    // the order of the given index.
    if (indexID < 0) return m_records->RecordIDToRecNo(session, id);
    RefreshTemporaryIndex(session, indexID);
    TQDBBTreeRecordIndex* index = m_indexes->Find(indexID);
    if (!index) RaiseError(30528, "Index not found");
    return RecordNumberByIndex(*index, session, id, record);
}

TQDBRecordID TQDBDiskTableData::RecordIDForNumber(IQDBTableClient& cursor, int32_t indexID, int64_t number) {
    ReadGuard guard(*this, cursor);
    const int32_t session = cursor.ClientSession();
    // This is the inverse of RecordNumber: it maps a position, in storage order or index order,
    // back to a record id.
    if (indexID < 0) return m_records->RecNoToRecordID(session, number);
    RefreshTemporaryIndex(session, indexID);
    TQDBBTreeRecordIndex* index = m_indexes->Find(indexID);
    if (!index) RaiseError(30528, "Index not found");
    return RecordIDByIndex(*index, session, number);
}

std::unique_ptr<TQDBBlobFieldStream> TQDBDiskTableData::OpenBlobStream(IQDBTableClient& cursor,
                                                                       uint8_t* record, int32_t fieldNo,
                                                                       bool newValue) {
    CheckOpen();
    // A table without a BLOB manager raises an error naming the field.
    if (!m_blobs) RaiseError(30502, "Unsupported data type '%s'", m_meta.Fields.Field(fieldNo).Name());
    return m_blobs->OpenBlobStream(cursor.ClientSession(), record, fieldNo, newValue);
}

void TQDBDiskTableData::SaveBlobStream(uint8_t* record, TQDBBlobFieldStream& stream) {
    CheckOpen();
    // Without a BLOB manager this silently does nothing.
    if (m_blobs) m_blobs->SaveBlobStream(record, stream);
}

void TQDBDiskTableData::ReleaseBlobs(uint8_t* record, bool discardModified) {
    // This does not check that the table is open, and it accepts a null record.
    if (m_blobs && record) m_blobs->ReleaseBlobs(record, discardModified);
}

bool TQDBDiskTableData::ReadBlobValue(IQDBTableClient& cursor, const uint8_t* record, int32_t fieldNo,
                                      std::string& out) {
    CheckOpen();
    // The result is false both when there is no BLOB manager and when the read itself returns
    // false.
    return m_blobs && m_blobs->ReadValue(cursor.ClientSession(), record, fieldNo, out);
}

bool TQDBDiskTableData::WriteBlobValue(uint8_t* record, int32_t fieldNo, const uint8_t* data, int64_t size) {
    CheckOpen();
    // The result reports only whether a BLOB manager exists. The value is written into the record
    // buffer's BLOB state, not to disk.
    if (!m_blobs) return false;
    m_blobs->WriteValue(record, fieldNo, data, size);
    return true;
}

// A single-user table always reports success. The lock manager takes the pause before the tries,
// the reverse of this method's parameter order.
bool TQDBDiskTableData::LockRecord(IQDBTableClient& cursor, const TQDBRecordID& id, int tries, int pauseMs) {
    if (!MultiUser()) return true;
    return DiskDatabase().Storage().LockManager().LockRecord(cursor.ClientSession(), m_locks, id, pauseMs,
                                                             tries);
}

bool TQDBDiskTableData::UnlockRecord(IQDBTableClient& cursor, const TQDBRecordID& id) {
    if (!MultiUser()) return true;
    return DiskDatabase().Storage().LockManager().UnlockRecord(cursor.ClientSession(), m_locks, id);
}

bool TQDBDiskTableData::LockTable(IQDBTableClient& cursor, TQDBLockType type, int tries, int delayMs,
                                  bool ignoreEdit) {
    if (!MultiUser()) return true;
    // The lock manager takes ignoreEdit, then delay, then tries, which differs from this method's
    // parameter order.
    return DiskDatabase().Storage().LockManager().LockTable(cursor.ClientSession(), m_locks, type, ignoreEdit,
                                                            delayMs, tries);
}

bool TQDBDiskTableData::UnlockTable(IQDBTableClient& cursor, TQDBLockType type) {
    if (!MultiUser()) return true;
    return DiskDatabase().Storage().LockManager().UnlockTable(cursor.ClientSession(), m_locks, type);
}

}  // namespace qdb

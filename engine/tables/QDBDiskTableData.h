// TQDBDiskTableData: a table of a database file. Besides its record pages,
// BLOB pages and index pages it owns three internal files of the database:
// the metadata file (the metadata stream: fields, indexes, constraints, the
// record page index root and the BLOB page index root), the header file
// (auto-increment state, change counter, record count, rewritten after every
// change) and the table locks file (the targets of its table and record
// locks). The table list entry names the three files. Tables layer.
//
// Sessions: structure changes (create, delete, rename, index changes) run in
// the system session and are committed at once; record changes run in the
// cursor's session and are committed at once unless the cursor is inside an
// explicit transaction.
//
// Multi-user: reading operations take the table's read lock (type 1) around
// their work and reload the table header first; opening takes type 0, or 6
// for exclusive use.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "store/QDBInternalFile.h"
#include "store/QDBTableLocksFile.h"
#include "tables/QDBTableData.h"

namespace qdb {

class TQDBDiskDatabaseData;
class TQDBDiskPageManager;
class TQDBTemporaryPageManager;
class TQDBDiskRecordManager;
class TQDBDiskBlobManager;
class TQDBTableIndexes;
class TQDBFieldDefs;
class TQDBIndexDefs;
class TQDBConstraintDefs;

class TQDBDiskTableData : public TQDBTableData {
public:
    TQDBDiskTableData(TQDBDiskDatabaseData& database, std::string name);
    ~TQDBDiskTableData() override;

    // Creates a table in the database (system session, committed). Errors:
    // 30600 no fields, 30618 a compressed BLOB field whose mode is outside
    // 1..9, 30395 the name exists, the too-large record message of
    // the record manager, "Not implemented yet" for unsupported constraint
    // types, 30614 a BLOB field without block size. On failure nothing of the
    // table stays behind.
    static void CreateTable(TQDBDiskDatabaseData& database, const std::string& name,
                            const TQDBFieldDefs& fields, const TQDBIndexDefs& indexes,
                            const TQDBConstraintDefs& constraints);

    void Open(IQDBTableClient& cursor) override;
    void Close(IQDBTableClient& cursor) override;

    void EmptyTable(IQDBTableClient& cursor) override;
    void DeleteTable(IQDBTableClient& cursor) override;
    void RenameTable(const std::string& newName) override;
    void RenameField(const std::string& oldName, const std::string& newName) override;
    void AddIndex(const TQDBIndexDef& index, IQDBTableClient& cursor, bool addConstraint = true) override;
    void DropIndex(int32_t indexID, IQDBTableClient& cursor) override;

    bool CheckConstraints(int32_t session, const uint8_t* record, const uint8_t* oldRecord,
                          bool quiet = false) override;
    bool InsertRecord(IQDBTableClient& cursor, uint8_t* record, TQDBRecordID& id) override;
    bool UpdateRecord(IQDBTableClient& cursor, const uint8_t* oldRecord, uint8_t* record,
                      const TQDBRecordID& id) override;
    bool DeleteRecord(IQDBTableClient& cursor, uint8_t* record, const TQDBRecordID& id) override;

    int64_t RecordCount(IQDBTableClient& cursor) override;
    int32_t ChangeCounter() const override;
    TQDBGetRecordResult GetRecord(IQDBTableClient& cursor, int32_t indexID, TQDBGetRecordRequest& request,
                                  IQDBIndexPositionCache* cache = nullptr) override;
    int64_t RecordNumber(IQDBTableClient& cursor, int32_t indexID, const TQDBRecordID& id,
                         const uint8_t* record) override;
    TQDBRecordID RecordIDForNumber(IQDBTableClient& cursor, int32_t indexID, int64_t number) override;
    TQDBBTreeRecordIndex* RecordIndex(int32_t indexID) override;

    std::unique_ptr<TQDBBlobFieldStream> OpenBlobStream(IQDBTableClient& cursor, uint8_t* record,
                                                        int32_t fieldNo, bool newValue) override;
    void SaveBlobStream(uint8_t* record, TQDBBlobFieldStream& stream) override;
    void ReleaseBlobs(uint8_t* record, bool discardModified) override;
    bool ReadBlobValue(IQDBTableClient& cursor, const uint8_t* record, int32_t fieldNo,
                       std::string& out) override;
    bool WriteBlobValue(uint8_t* record, int32_t fieldNo, const uint8_t* data, int64_t size) override;

    bool LockRecord(IQDBTableClient& cursor, const TQDBRecordID& id, int tries, int pauseMs) override;
    bool UnlockRecord(IQDBTableClient& cursor, const TQDBRecordID& id) override;
    bool LockTable(IQDBTableClient& cursor, TQDBLockType type, int tries, int delayMs,
                   bool ignoreEdit) override;
    bool UnlockTable(IQDBTableClient& cursor, TQDBLockType type) override;

    void SessionRolledBack(int32_t session) override;
    // Other sessions see the session's changes from now on; its changes to
    // temporary indexes are kept.
    void SessionCommitted(int32_t session);

    // Reads the table header again (multi-user: only when the session's page
    // cache has no stamp for the table; the stamp is then set to the change
    // counter just read).
    void ReloadHeader(int32_t session);
    TQDBDiskRecordManager& Records();
    TQDBDiskBlobManager* Blobs() { return m_blobs.get(); }
    int32_t LocksFileStart() const { return m_locks.StartPage(); }

    // Checks the table's storage for qdbshell check: record pages against the
    // record page index and the header, every B-tree, BLOB references. Each
    // defect is reported through add(pageNo, text).
    void CheckStorage(int32_t session, const std::function<void(int32_t, const std::string&)>& add);

private:
    class ReadGuard;
    friend class ReadGuard;

    TQDBDiskDatabaseData& DiskDatabase();
    TQDBDiskPageManager& PageManager();
    void LoadManagers(int32_t session);
    void FreeManagers();
    void CheckOpen() const;
    void WriteHeader(int32_t session);
    void ReadHeader(int32_t session);
    void WriteMetadata(int32_t session);
    // Commits the cursor's session unless it is inside a transaction.
    void CommitUnlessInTransaction(IQDBTableClient& cursor);
    // Runs a record change in the cursor's session; when it fails (false or an
    // engine error) the session is rolled back unless it is inside a
    // transaction, the cause is kept in LastError() and the answer is false.
    bool ChangeRecord(IQDBTableClient& cursor, const std::function<bool(int32_t)>& change);
    void RollbackAfterFailure(IQDBTableClient& cursor);
    // Runs a structure change in the system session and commits it; on failure
    // the session is rolled back and, when asked, the definitions are read
    // again from the file.
    void InSystemSession(const std::function<void()>& change, bool restoreDefinitions);
    bool MultiUser();
    // Multi-user: takes the table for the cursor's session alone (type 6) for
    // an empty or a delete; false (nothing taken) in a database that is not
    // shared. "Cannot access table '%s' in exclusive mode. Probably the table
    // is open by another user" when another session holds the table.
    bool LockForStructureChange(IQDBTableClient& cursor);
    void UnlockAfterStructureChange(IQDBTableClient& cursor);

    // Temporary indexes live in a temporary page store of the table, never
    // in the file: building one writes nothing to the database (it works on
    // a read-only one). Another process's change moves the table's change
    // counter away from an index's stamp; the index is then built again
    // before it is read.
    void AddTemporaryIndex(TQDBIndexDef& def, int32_t session);
    void DropTemporaryIndex(int32_t indexID);
    void BuildTemporaryIndex(int32_t session, TQDBIndexDef& def);
    void RefreshTemporaryIndex(int32_t session, int32_t indexID);
    // The temporary indexes are in step with the table as it now is.
    void StampTemporaryIndexes();

    TQDBInternalDBTransactedAccessFile m_metadataFile;
    TQDBInternalDBTransactedAccessFile m_headerFile;
    TQDBTableLocksFile m_locks;
    TQDBDiskRecordManager* m_diskRecords = nullptr;  // m_records, as its disk form
    std::unique_ptr<TQDBDiskBlobManager> m_blobs;
    std::unique_ptr<TQDBTableIndexes> m_indexes;
    std::unique_ptr<TQDBTemporaryPageManager> m_temporaryStore;
    TQDBLockType m_openLock = TQDBLockType::SharedOpen;
    // Sessions whose uncommitted changes touched the table.
    std::set<int32_t> m_changedBy;
    bool m_repair = false;
    std::vector<uint8_t> m_headerBytes;  // the table header as last written
};

}  // namespace qdb

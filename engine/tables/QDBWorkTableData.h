// Tables that never touch a database file: memory tables, kept whole in RAM
// in the engine's "MEMORY" database, and the query engine's temporary
// tables in its "TEMP" database. TQDBWorkTableData is what both share: the
// definitions, constraints and B-tree indexes of disk tables, with their own
// record manager, page store and BLOB handling; TQDBWorkDatabaseData is the
// database object that holds them by name and hands out object IDs from a
// counter of its own starting at 1. Tables layer; calls the store layer.
//
//   TQDBMemoryTableData     full operations; indexes in a memory page store
//                           that can be saved to a stream and loaded back
//   TQDBTemporaryTableData  append-only (update and delete answer false),
//                           constraints not checked, records and indexes
//                           spilling to temporary files past a tenth of the
//                           available memory unless memory-only
//
// Index pages are committed right after every change, also inside a
// transaction: the records of these tables are never rolled back, so their
// indexes must not be either.
//
// Every operation runs while the caller holds the database object's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tables/QDBDatabaseData.h"
#include "tables/QDBTableData.h"

namespace qdb {

class TQDBPageManager;
class TQDBMemoryPageManager;
class TQDBTableIndexes;
class TQDBWorkBlobManager;
class TQDBWorkDatabaseData;

class TQDBWorkTableData : public TQDBTableData {
public:
    TQDBWorkTableData(TQDBWorkDatabaseData& database, std::string name);
    ~TQDBWorkTableData() override;

    // Gives the table its definitions and builds its stores: from now on the
    // table exists. Errors: "Error creating table - no fields were
    // specified", "Invalid record size = 0", "BLOB block size should be > 0
    // for field %s", those of the indexes and constraints.
    void Define(const TQDBFieldDefs& fields, const TQDBIndexDefs& indexes,
                const TQDBConstraintDefs& constraints);
    bool Defined() const { return m_records != nullptr; }
    TQDBPageManager& IndexStore() { return *m_pm; }
    TQDBBaseRecordManager& Records() { return *m_records; }

    void Open(IQDBTableClient& cursor) override;
    void Close(IQDBTableClient& cursor) override;
    void EmptyTable(IQDBTableClient& cursor) override;
    // Refused while another cursor has the table open; the table object goes
    // with the call (the caller must not use it afterwards).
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

    bool LockRecord(IQDBTableClient&, const TQDBRecordID&, int, int) override { return true; }
    bool UnlockRecord(IQDBTableClient&, const TQDBRecordID&) override { return true; }
    bool LockTable(IQDBTableClient&, TQDBLockType, int, int, bool) override { return true; }
    bool UnlockTable(IQDBTableClient&, TQDBLockType) override { return true; }
    void SessionRolledBack(int32_t) override {}

protected:
    virtual std::unique_ptr<TQDBPageManager> NewPageStore() = 0;
    virtual std::unique_ptr<TQDBBaseRecordManager> NewRecords() = 0;
    virtual std::unique_ptr<TQDBWorkBlobManager> NewBlobs() = 0;
    // Records can be updated and deleted.
    virtual bool Changeable() const = 0;
    // Constraints are kept and checked.
    virtual bool ChecksConstraints() const = 0;

private:
    TQDBWorkDatabaseData& WorkDatabase();
    void CheckDefined() const;
    void Release();
    void CommitIndexes();
    void RollbackIndexes();
    // Runs a record change; a failure keeps its message in LastError() and
    // answers false.
    template <typename Change>
    bool ChangeRecord(Change&& change);

    std::unique_ptr<TQDBPageManager> m_pm;
    std::unique_ptr<TQDBWorkBlobManager> m_blobs;
    std::unique_ptr<TQDBTableIndexes> m_indexes;
};

class TQDBMemoryTableData : public TQDBWorkTableData {
public:
    using TQDBWorkTableData::TQDBWorkTableData;
    TQDBMemoryPageManager& MemoryPageStore();

protected:
    std::unique_ptr<TQDBPageManager> NewPageStore() override;
    std::unique_ptr<TQDBBaseRecordManager> NewRecords() override;
    std::unique_ptr<TQDBWorkBlobManager> NewBlobs() override;
    bool Changeable() const override { return true; }
    bool ChecksConstraints() const override { return true; }
};

class TQDBTemporaryTableData : public TQDBWorkTableData {
public:
    TQDBTemporaryTableData(TQDBWorkDatabaseData& database, std::string name, bool memoryOnly);
    bool MemoryOnly() const { return m_memoryOnly; }

protected:
    std::unique_ptr<TQDBPageManager> NewPageStore() override;
    std::unique_ptr<TQDBBaseRecordManager> NewRecords() override;
    std::unique_ptr<TQDBWorkBlobManager> NewBlobs() override;
    bool Changeable() const override { return false; }
    bool ChecksConstraints() const override { return false; }

private:
    bool m_memoryOnly;
};

// The database object of memory or temporary tables. Sessions register for
// a number; commit and rollback have nothing to do (work tables commit
// every change at once).
class TQDBWorkDatabaseData : public TQDBDatabaseData {
public:
    int32_t RegisterSession(bool multiUser) override;
    void UnregisterSession(int32_t session) override;
    int32_t SessionCount() const override { return m_sessions; }

    // A table exists once it is defined.
    bool TableExists(const std::string& name) override;
    // Error 30931 "Cannot create table. Table '%s' already exists" when the
    // name is taken; the errors of TQDBWorkTableData::Define, after which no
    // trace of the table stays.
    void CreateTable(const std::string& name, const TQDBFieldDefs& fields, const TQDBIndexDefs& indexes,
                     const TQDBConstraintDefs& constraints) override;

    void Commit(int32_t, bool) override {}
    void Rollback(int32_t) override {}
    bool IsReadOnly() const override { return false; }
    bool IsMultiUser() const override { return false; }
    bool IsExclusive() const override { return false; }
    bool SkipPageOwnerCheck() const override { return false; }
    void SetSkipPageOwnerCheck(bool) override {}

    int32_t NextObjectID() { return m_nextObjectID++; }

private:
    int32_t m_nextObjectID = 1;
    int32_t m_nextSession = 1;
    int32_t m_sessions = 0;
};

class TQDBMemoryDatabaseData : public TQDBWorkDatabaseData {
protected:
    std::unique_ptr<TQDBTableData> NewTableObject(const std::string& name) override;
};

class TQDBTemporaryDatabaseData : public TQDBWorkDatabaseData {
public:
    // A temporary table whose records, indexes and BLOB values never leave
    // memory when memoryOnly is set (temporary files disabled).
    void CreateTemporaryTable(const std::string& name, const TQDBFieldDefs& fields,
                              const TQDBIndexDefs& indexes, bool memoryOnly);

protected:
    std::unique_ptr<TQDBTableData> NewTableObject(const std::string& name) override;

private:
    bool m_nextMemoryOnly = false;
};

}  // namespace qdb

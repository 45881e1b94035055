// TQDBTableData: the shared storage object of one table inside one open
// database. Every cursor on the table attaches to the same object; it owns
// the table's definitions, its auto-increment state, its record manager, BLOB
// manager and record indexes, and carries out the table-level operations:
// open and close (attach and detach a cursor), empty, delete and rename the
// table, rename a field, add and drop an index, and insert, update and delete
// a record with index, BLOB, header and commit upkeep. TQDBDiskTableData is
// the form for tables of a database file. Tables layer; calls the store layer.
//
// Every operation runs while the caller holds the database object's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tables/QDBRecordID.h"
#include "tables/QDBTableMetadata.h"

namespace qdb {

class TQDBDatabaseData;

// What a table operation needs to know about the cursor that asks for it.
class IQDBTableClient {
public:
    virtual ~IQDBTableClient() = default;
    virtual int32_t ClientSession() const = 0;
    virtual bool ClientInTransaction() const = 0;
    // The cursor asked for exclusive use of the table.
    virtual bool ClientExclusive() const = 0;
    // The cursor asked for the table to be repaired while it opens (the
    // first cursor's request counts).
    virtual bool ClientRepair() const { return false; }
    // A generated auto-increment value, to be kept as the session's last
    // value of the field (a sequence keyed by the field's object ID).
    virtual void ClientSequenceValue(int32_t fieldObjectID, const std::string& fieldName, int64_t value) {
        (void)fieldObjectID, (void)fieldName, (void)value;
    }
    // The record as it is stored now, when the client knows it for certain
    // without reading it (no other writer can have changed it since the
    // client read it): copied into out (the table's memory record size), and
    // true. The table then skips its own read of the record.
    virtual bool ClientKnownRecord(const TQDBRecordID& id, uint8_t* out) const {
        (void)id, (void)out;
        return false;
    }
    // Record bitmap upkeep: the record was stored (inserted or updated) or
    // removed.
    virtual void ClientRecordStored(const TQDBRecordID& id, const uint8_t* record) { (void)id, (void)record; }
    virtual void ClientRecordRemoved(const TQDBRecordID& id) { (void)id; }
};

// A cursor stand-in that is nothing but a session: for structure changes and
// for callers without a cursor.
class TQDBSessionClient : public IQDBTableClient {
public:
    explicit TQDBSessionClient(int32_t session, bool inTransaction = false, bool exclusive = false)
        : m_session(session), m_inTransaction(inTransaction), m_exclusive(exclusive) {}
    int32_t ClientSession() const override { return m_session; }
    bool ClientInTransaction() const override { return m_inTransaction; }
    bool ClientExclusive() const override { return m_exclusive; }

private:
    int32_t m_session;
    bool m_inTransaction;
    bool m_exclusive;
};

}  // namespace qdb

#include "store/QDBTableLockList.h"
#include "tables/QDBRecordManager.h"

namespace qdb {

class TQDBBlobFieldStream;
class TQDBBTreeRecordIndex;
class IQDBIndexPositionCache;

// Hands every record of a record manager over in storage order, as an index
// build takes them.
class TQDBStorageOrderFeed {
public:
    using Feed = std::function<bool(TQDBRecordID&, const uint8_t*&)>;
    TQDBStorageOrderFeed(TQDBBaseRecordManager& records, int32_t session);
    TQDBStorageOrderFeed(const TQDBStorageOrderFeed&) = delete;
    TQDBStorageOrderFeed& operator=(const TQDBStorageOrderFeed&) = delete;
    const Feed* get() const { return &m_feed; }

private:
    std::vector<uint8_t> m_buffer;
    TQDBGetRecordRequest m_request;
    Feed m_feed;
};

class TQDBTableData {
public:
    TQDBTableData(TQDBDatabaseData& database, std::string name);
    virtual ~TQDBTableData();
    TQDBTableData(const TQDBTableData&) = delete;
    TQDBTableData& operator=(const TQDBTableData&) = delete;

    const std::string& TableName() const { return m_name; }
    int32_t TableID() const { return m_tableID; }
    TQDBDatabaseData& Database() { return m_database; }

    // The definitions; meaningful while a cursor is attached.
    const TQDBTableMetadata& Metadata() const { return m_meta; }
    const TQDBRecordLayout& Layout() const;
    bool IsOpen() const { return m_records != nullptr; }
    size_t CursorCount() const { return m_cursors.size(); }
    bool IsExclusive() const { return m_exclusive; }

    // Attach and detach a cursor.
    virtual void Open(IQDBTableClient& cursor) = 0;
    virtual void Close(IQDBTableClient& cursor) = 0;

    virtual void EmptyTable(IQDBTableClient& cursor) = 0;
    virtual void DeleteTable(IQDBTableClient& cursor) = 0;
    virtual void RenameTable(const std::string& newName) = 0;
    virtual void RenameField(const std::string& oldName, const std::string& newName) = 0;
    // addConstraint: a unique or primary index also gets its constraint.
    virtual void AddIndex(const TQDBIndexDef& index, IQDBTableClient& cursor, bool addConstraint = true) = 0;
    virtual void DropIndex(int32_t indexID, IQDBTableClient& cursor) = 0;

    // A new record buffer: every null flag set, then the default values of
    // fields that have one (their null flags cleared) when asked.
    void PrepareRecordBuffer(uint8_t* record, bool applyDefaults) const;
    // Fills NULL auto-increment fields with the next values and keeps the
    // largest given value as the field's last value.
    void FillAutoincFields(IQDBTableClient& cursor, uint8_t* record);
    // The auto-increment state (last value per field), so that a caller can
    // give back what FillAutoincFields took for an insert that then failed.
    std::vector<int64_t> AutoincState() const { return m_autoinc; }
    void RestoreAutoincState(std::vector<int64_t> state) { m_autoinc = std::move(state); }
    // Runs the constraint checks (oldRecord: the record's previous image for
    // an update, null for an insert): the first failure raises, or, when
    // quiet, makes the answer false.
    virtual bool CheckConstraints(int32_t session, const uint8_t* record, const uint8_t* oldRecord,
                                  bool quiet = false) = 0;

    // Each answers true on success. Insert gives the new record's identifier.
    virtual bool InsertRecord(IQDBTableClient& cursor, uint8_t* record, TQDBRecordID& id) = 0;
    virtual bool UpdateRecord(IQDBTableClient& cursor, const uint8_t* oldRecord, uint8_t* record,
                              const TQDBRecordID& id) = 0;
    virtual bool DeleteRecord(IQDBTableClient& cursor, uint8_t* record, const TQDBRecordID& id) = 0;
    // Why the last insert, update or delete answered false (empty after a
    // success).
    const std::string& LastError() const { return m_lastError; }

    virtual int64_t RecordCount(IQDBTableClient& cursor) = 0;
    virtual int32_t ChangeCounter() const = 0;
    // What readers of the table may see, as one number: it changes with every
    // record change (the change counter) and with every rollback, every commit
    // of a session that changed the table and every reload of the table header
    // that finds another counter. The change counter alone can take a value
    // twice (a rollback winds it back); this stamp never does within the
    // process. Cursors keep their record bitmaps and index positions against
    // it.
    uint64_t ChangeStamp() const { return (uint64_t(m_visibilityEpoch) << 32) | uint32_t(ChangeCounter()); }
    // Something other than a record change of this object altered what
    // readers see.
    void NoteVisibilityChange() { ++m_visibilityEpoch; }
    // Storage order (indexID -1) or the order of an index.
    virtual TQDBGetRecordResult GetRecord(IQDBTableClient& cursor, int32_t indexID,
                                          TQDBGetRecordRequest& request,
                                          IQDBIndexPositionCache* cache = nullptr) = 0;
    // 1-based number of a record in storage or index order.
    virtual int64_t RecordNumber(IQDBTableClient& cursor, int32_t indexID, const TQDBRecordID& id,
                                 const uint8_t* record) = 0;
    virtual TQDBRecordID RecordIDForNumber(IQDBTableClient& cursor, int32_t indexID, int64_t number) = 0;
    // The open record index of an index definition, or nullptr.
    virtual TQDBBTreeRecordIndex* RecordIndex(int32_t indexID) = 0;
    // The record manager while a cursor is attached, else nullptr: storage
    // positions of record identifiers and the approximate record number.
    TQDBBaseRecordManager* RecordManager() const { return m_records.get(); }

    // The next value of an auto-increment field (kept in the table's state;
    // it reaches the file with the table header). Errors: "Field #%d not
    // found", "Autoinc max value exceeded for field '%s'".
    int64_t NextAutoincValue(int32_t fieldNo);

    // BLOB fields of a record buffer.
    virtual std::unique_ptr<TQDBBlobFieldStream> OpenBlobStream(IQDBTableClient& cursor, uint8_t* record,
                                                                int32_t fieldNo, bool newValue) = 0;
    virtual void SaveBlobStream(uint8_t* record, TQDBBlobFieldStream& stream) = 0;
    virtual void ReleaseBlobs(uint8_t* record, bool discardModified) = 0;
    // The whole value of a BLOB field of a record buffer where the table can
    // read it without a stream (the same bytes a stream opened on the field
    // and read to its end gives); false: read it through OpenBlobStream.
    virtual bool ReadBlobValue(IQDBTableClient& cursor, const uint8_t* record, int32_t fieldNo,
                               std::string& out) {
        (void)cursor, (void)record, (void)fieldNo, (void)out;
        return false;
    }
    // Replaces a BLOB field's value in a record buffer (stored with the next
    // insert or update) where the table can do so without a stream, as
    // writing the bytes into a new stream on the field and saving it would;
    // false: write it through OpenBlobStream.
    virtual bool WriteBlobValue(uint8_t* record, int32_t fieldNo, const uint8_t* data, int64_t size) {
        (void)record, (void)fieldNo, (void)data, (void)size;
        return false;
    }

    // Record and table locks (multi-user); true at once otherwise.
    virtual bool LockRecord(IQDBTableClient& cursor, const TQDBRecordID& id, int tries, int pauseMs) = 0;
    virtual bool UnlockRecord(IQDBTableClient& cursor, const TQDBRecordID& id) = 0;
    virtual bool LockTable(IQDBTableClient& cursor, TQDBLockType type, int tries, int delayMs,
                           bool ignoreEdit) = 0;
    virtual bool UnlockTable(IQDBTableClient& cursor, TQDBLockType type) = 0;

    // After a session's rollback: reload what the session may have changed.
    virtual void SessionRolledBack(int32_t session) = 0;

protected:
    // Reading through a record index: the request's record in index order,
    // its 1-based number there (-1 when the index does not hold it) and the
    // record with a given number.
    static TQDBGetRecordResult GetRecordByIndex(TQDBBTreeRecordIndex& index, int32_t session,
                                                TQDBGetRecordRequest& request, IQDBIndexPositionCache* cache);
    static int64_t RecordNumberByIndex(TQDBBTreeRecordIndex& index, int32_t session, const TQDBRecordID& id,
                                       const uint8_t* record);
    static TQDBRecordID RecordIDByIndex(TQDBBTreeRecordIndex& index, int32_t session, int64_t number);

    TQDBDatabaseData& m_database;
    std::string m_name;
    int32_t m_tableID = -1;
    TQDBTableMetadata m_meta;
    std::vector<int64_t> m_autoinc;  // last value per field
    std::unique_ptr<TQDBBaseRecordManager> m_records;
    std::vector<IQDBTableClient*> m_cursors;
    std::string m_lastError;
    bool m_exclusive = false;
    uint32_t m_visibilityEpoch = 0;

    void ResetAutoincState();
    // Auto-increment state at the start of the table header: field count, one
    // value each.
    void ReadAutoincState(TQDBStream& stream);
};

}  // namespace qdb

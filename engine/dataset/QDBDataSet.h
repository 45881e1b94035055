// TQDBDataSet: the common dataset of the engine's components. It binds to its
// database component by name through its session, drives one engine cursor
// (TQDBCursor) for the records, shares the cursor's record-buffer layout
// (record data, the 7-byte bookmark, then the calculated-field area), and
// turns the cursor's status codes into EQDBEngineError. A variant supplies
// the cursor: TQDBTable opens its table; a query component hands over the
// cursor its statement produced. Dataset layer; calls the query layer
// (cursor, engine session) and below.
//
// Hold reasons: the database stays bound while any reason is set (the open
// cursor, field definitions being read, a transaction); it is released
// through the session (TQDBSession::CloseDatabase) when the last one clears,
// which frees a temporary database component nobody else uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataset/QDBBaseDataSet.h"

namespace qdb {

class TQDBCursor;
class TQDBDatabase;
class TQDBSession;
class TQDBComponentOwner;
class TQDBLocalSession;

// Why a dataset holds its database.
enum TQDBHoldReason : uint16_t {
    hrCursorOpen = 1,
    hrFieldDefs = 2,
    hrTransaction = 4,
    hrOperation = 8,  // a table-level operation running on a closed dataset
};

class TQDBDataSet : public TQDBBaseDataSet {
public:
    explicit TQDBDataSet(TQDBComponentOwner* owner = nullptr);
    ~TQDBDataSet() override;

    TQDBComponentOwner* Owner() const { return m_owner; }
    // "5.01 ".
    static std::string CurrentVersion();

    const std::string& DatabaseName() const { return m_databaseName; }
    // Refused while a database is bound ("Cannot perform this operation on
    // an open database"). "MEMORY" (any case) makes InMemory true.
    void SetDatabaseName(const std::string& name);
    const std::string& SessionName() const { return m_sessionName; }
    // Only while closed.
    void SetSessionName(const std::string& name);
    bool InMemory() const;
    // True sets DatabaseName to "MEMORY".
    void SetInMemory(bool inMemory);
    // Open read-only; after opening it also reflects the database's and the
    // cursor's read-only state.
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);

    // The bound database component (null while nothing holds it).
    TQDBDatabase* Database() const { return m_database; }
    TQDBSession& DBSession() const;
    // The engine cursor while open (owned by the dataset).
    TQDBCursor* Cursor() const { return m_cursor.get(); }
    // A dataset over an SQL statement's result (closed first when its
    // database disconnects).
    virtual bool IsQuery() const { return false; }

    // ---- TQDBBaseDataSet -------------------------------------------------------------

    int64_t RecordCount() override;
    int64_t ReadRecords(int64_t firstRecNo, int64_t count,
                        const std::function<bool(int64_t recNo)>& visit) override;
    int64_t RecNo() override;
    void SetRecNo(int64_t recNo) override;
    int CompareBookmarks(const TQDBBookmark& a, const TQDBBookmark& b) override;
    bool BookmarkValid(const TQDBBookmark& bookmark) override;
    // "Cannot perform LOCATE on a closed dataset" (10271) when closed;
    // options: loCaseInsensitive, loPartialKey.
    bool Locate(const std::string& keyFields, const std::vector<TQDBHostVariant>& values,
                TLocateOptions options = 0) override;
    std::vector<TQDBHostVariant> Lookup(const std::string& keyFields,
                                        const std::vector<TQDBHostVariant>& values,
                                        const std::string& resultFields) override;
    // A TQDBBLOBStream on the field of the active record.
    std::unique_ptr<TQDBStream> CreateBlobStream(TQDBField& field, TBlobStreamMode mode) override;

    // Binds the database for a hold reason (session lookup, temporary
    // database on demand) and releases it when the last reason goes.
    void SetHoldReason(TQDBHoldReason reason);
    void ClearHoldReason(TQDBHoldReason reason);
    uint16_t HoldReasons() const { return m_holdReasons; }
    // Starts and ends a transaction of the bound database, holding it meanwhile.
    void StartTransaction();
    void Commit();
    void Rollback();

protected:
    // The variant's cursor, open and ready (owned by the dataset from then
    // on). Called by InternalOpen while the database is bound; null raises
    // "Error creating table handle" (20001).
    virtual std::unique_ptr<TQDBCursor> CreateCursor() = 0;
    // After the cursor exists and the field definitions were read: the
    // variant chooses its index, key buffers and the like.
    virtual void CursorOpened() {}
    // Before the cursor goes.
    virtual void CursorClosing() {}
    // Closes the dataset but keeps the cursor for the next open (a query
    // reopening on the same cursor after a field projection).
    void CloseKeepingCursor();

    // The engine cursor, raising "Nil pointer occured" with the step's code
    // while there is none.
    TQDBCursor& CheckedCursor(int code) const;
    // The engine session of the bound database.
    TQDBLocalSession& EngineSession() const;
    // Turns a cursor status into EQDBEngineError.
    void CheckStatus(int32_t status) const;
    // Index field numbers (visible) of the cursor's current index.
    const std::vector<int32_t>& IndexFields() const { return m_indexFields; }
    void RebuildIndexFields();
    // The six work buffers taken from the cursor at open (key and range
    // buffers of a table).
    uint8_t* WorkBuffer(int i) const { return m_workBuffers.at(static_cast<size_t>(i)); }
    // Refused when the bound database is in a transaction: "Cannot perform
    // '%s' operation on a database in transaction".
    void CheckNotInTransaction(const std::string& operation);
    // Stores a value into a field (visible number) of a buffer in the
    // cursor's layout, converted to the field's type: a value that does not
    // convert raises "'%s' is not a valid value for field '%s'".
    void SetBufferValue(int32_t fieldNo, uint8_t* buffer, const TQDBVariant& value);
    // Hands the filter state (text, options, switch, callback) to the cursor.
    void ApplyFilterToCursor();

    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return m_cursor != nullptr; }
    int32_t RecordBufferSize() const override;
    uint8_t* AllocRecordBuffer(int32_t size) override;
    void FreeRecordBuffer(uint8_t*& buffer) override;
    TGetResult GetRecord(uint8_t* buffer, TGetMode mode, bool doCheck) override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalInitRecord(uint8_t* buffer) override;
    void InternalInsert() override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InternalRefresh() override;
    void InternalSetToRecord(uint8_t* buffer) override;
    void InternalGotoBookmark(const TQDBRecordID& bookmark) override;
    TQDBBookmark GetBookmarkData(const uint8_t* buffer) const override;
    TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) const override;
    void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) override;
    bool GetFieldData(const TQDBField& field, const uint8_t* buffer, TQDBVariant& value) override;
    void SetFieldData(const TQDBField& field, uint8_t* buffer, const TQDBVariant& value) override;
    void FilterChanged() override;
    bool GetCanModify() const override;
    bool FindRecord(bool restart, bool goForward) override;

private:
    friend class TQDBBLOBStream;

    void BindDatabase();
    void ReleaseDatabase();
    void FreeCursor();
    // The record number of a bookmark in the current order (-1 when the
    // record cannot be read); the cursor's own position is kept.
    int64_t RecNoOf(const TQDBRecordID& id);
    std::vector<TQDBVariant> EngineValues(const std::vector<TQDBHostVariant>& values) const;
    // The cursor's locate over keyFields, from the start of the order, with
    // the dataset in filter state on the temp buffer; the cursor stays on
    // the found record.
    bool CursorLocate(const std::string& keyFields, const std::vector<TQDBHostVariant>& values,
                      TLocateOptions options);

    TQDBComponentOwner* m_owner;
    std::string m_databaseName;
    std::string m_sessionName;
    bool m_readOnly = false;
    TQDBDatabase* m_database = nullptr;
    TQDBSession* m_boundSession = nullptr;
    uint16_t m_holdReasons = 0;
    std::unique_ptr<TQDBCursor> m_cursor;
    std::unique_ptr<TQDBCursor> m_keptCursor;
    bool m_keepCursor = false;
    // The record as it was when the edit began (the cursor's OldBuffer).
    uint8_t* m_savedRecord = nullptr;
    std::vector<uint8_t*> m_workBuffers;
    std::vector<int32_t> m_indexFields;
};

}  // namespace qdb

// TQDBLocalCursor: the engine cursor over the local engine. It turns the
// dataset's requests into calls on the shared table object of its table
// (TQDBTableData), brackets them in the database object's critical section,
// takes the table and record locks of a shared database, and re-checks a
// record against its stored image before changing it, which is how "record
// was modified by other process" is told from a clean update. Query layer;
// calls the tables and store layers.
//
// The implementation is split by concern:
//   QDBLocalCursor.cpp            life cycle, opening and closing, definitions,
//                                 table and index maintenance, projection
//   QDBLocalCursorFields.cpp      buffers, bookmarks, field values
//   QDBLocalCursorNavigation.cpp  get record, counts, record numbers, the
//                                 conditions of a record and the search walk
//   QDBLocalCursorEdit.cpp        insert, edit, post, cancel, delete, locks,
//                                 batches, auto-increment values
//   QDBLocalCursorBlob.cpp        BLOB streams
//   QDBLocalCursorSearch.cpp      locate, key and comparison searches, filter,
//                                 memo values for expressions
//
// Conditions. A cursor is conditioned when it has a range, a filter, an SQL
// search condition, a filter callback or distinct mode. Such a cursor moves,
// counts and numbers its records through the condition search
// (search/QDBConditionalSearch.h): the range, the comparisons of the filter
// and the search condition become bounds on the index that serves them best,
// or the cursor's order is walked; every other condition is tested on the
// records met. In distinct mode a step also skips the records whose first
// DistinctFieldCount index fields equal those of the record it starts from.
// Counts and record numbers come from the record bitmap, filled by one
// complete pass and trusted until the table's change stamp moves or a
// condition changes; while it is trusted, steps are answered from it too.
// An unconditioned cursor never builds the bitmap.
//
// Shared (multi-user) databases. Edit takes a table lock (Edit, or
// TransactionEdit inside a transaction or batch) and the record's lock;
// post and delete take Write (TransactionEdit inside); every wait leaves the
// critical section during its pauses, and every path releases what it took.
//
// Temporary indexes (AddIndexOnFields, SetDistinct) are built as indexes of
// the session marked temporary in the table's own pages; the cursor that
// built one drops it when it closes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "query/QDBCursor.h"
#include "query/QDBLocalBLOBStream.h"
#include "query/search/QDBConditionalSearch.h"
#include "query/search/QDBIndexPositionCache.h"
#include "query/search/QDBRecordBitmap.h"
#include "store/QDBMemory.h"
#include "tables/QDBTableData.h"

namespace qdb {

class TQDBDatabaseData;
class TQDBDiskTableData;

class TQDBLocalCursor : public TQDBCursor, public IQDBTableClient {
public:
    TQDBLocalCursor();
    // Closes the table first.
    ~TQDBLocalCursor() override;

    // Open BLOB streams of the current record (owned).
    std::vector<std::unique_ptr<TQDBLocalBLOBStream>> BlobStreams;
    // The visible-record bitmap; created at open, null while closed.
    std::unique_ptr<TQDBRecordBitmap> RecordBitmap;
    // The last index position reached by a step through an index.
    TQDBIndexPositionCache PositionCache;
    // What the last condition search chose and read (diagnostics, query
    // plans).
    TQDBSearchPlan LastSearch;
    // Open with the table layer's repair switch: a table whose record page
    // index disagrees with its records gets the index rebuilt while it opens.
    bool Repair = false;

    // ---- TQDBCursor ------------------------------------------------------------

    // Errors of CreateTable: those of the table layer (30395 for a taken name).
    void CreateTable(const TQDBFieldDefs& fields, const TQDBIndexDefs& indexes,
                     const TQDBConstraintDefs& constraints) override;
    // Closes the cursor first when it is open. 20132 "Table '%s' not found";
    // the table layer's "Cannot delete table '%s'. Table is open by another
    // dataset" while other cursors have it open.
    void DeleteTable() override;
    // Opens the table for the call when the cursor is closed. 20133 "Table
    // '%s' not found". The cursor is left before the first record.
    void EmptyTable() override;
    // Closes the cursor first when it is open. 20134 "Table '%s' not found";
    // 30451 "Table %s already exists" when another table has the new name
    // (case ignored); 30452 "Cannot rename table '%s' into itself" for the
    // identical name (a new spelling of the same name is a rename).
    void RenameTable(const std::string& newName) override;
    // Reads the definitions of an open table, or opens the table for the call.
    void InitFieldDefs() override;
    // A second open is a no-op. Raises 30396 "Table '%s' not exists." for an
    // unknown disk table and 10028 "Table not found, table name = %s" for an
    // unknown table of the in-memory database; the table layer's errors for
    // exclusive use and locks. The cursor starts before the first record.
    void OpenTable(const TQDBFieldDefs* fields = nullptr, const TQDBIndexDefs* indexes = nullptr,
                   const TQDBConstraintDefs* constraints = nullptr) override;
    // Frees the streams, drops the temporary indexes this cursor built,
    // detaches from the table; the cursor can be opened again.
    void CloseTable() override;
    void LockEngine() override;
    void UnlockEngine() override;
    bool LockTable(TQDBLockType mode, int attempts, bool ignoreEdit, int delayMs) override;
    bool UnlockTable(TQDBLockType mode) override;
    void RenameField(const std::string& oldName, const std::string& newName) override;
    const TQDBIndexDefs& GetIndexDefs() override;
    // 20022 "Cannot create index '%s'. Index already exists".
    void AddIndex(const TQDBIndexDef& index) override;
    // 20021 "Cannot delete index '%s'. Index not found".
    void DeleteIndex(const std::string& name) override;
    void DeleteAllIndexes() override;
    bool AddIndexOnFields(const std::vector<std::string>& names, const std::vector<std::string>& directions,
                          const std::vector<std::string>& cases, std::string& indexName) override;
    bool IndexExistsOnFields(const std::vector<std::string>& names,
                             const std::vector<std::string>& directions,
                             const std::vector<std::string>& cases) override;
    // BLOB fields are copied through streams (both fields must be BLOBs, else
    // 30808); other fields are converted to this field's type.
    void CopyFieldValue(int32_t fieldNo, bool physical, TQDBCursor& source, int32_t sourceFieldNo) override;
    // Every null flag set, the rest of the data zero, then (unless Internal)
    // the defaults when asked; bookmark page -1, slot -1, flag Inserted.
    void InitRecordBuffer(uint8_t* buffer, bool applyDefaults) override;
    void FreeRecordBuffer(uint8_t*& buffer) override;
    int64_t GetRecordCount() override;
    // Reads into CurrentBuffer and writes the bookmark (flag Current) there.
    // An empty table answers grEOF and changes nothing. A conditioned step
    // that finds nothing keeps position and flags; a conditioned cursor
    // at its end stays there (next at AtEOF gives grEOF, prior at AtBOF
    // grBOF). Mode current on a conditioned cursor gives grError for a
    // record that no longer passes.
    TQDBGetResult GetRecord(TQDBGetRecordMode mode) override;
    // Nothing when no record is visible; beyond the count: the last one.
    void SetRecNo(int64_t recNo) override;
    int64_t GetRecNo() override;
    void First() override;
    void Last() override;
    int32_t InsertRecord() override;
    int32_t EditRecord() override;
    int32_t CancelRecord(bool inserting) override;
    int32_t PostRecord(bool inserting) override;
    // On success the cursor moves to the next visible record, else to the
    // prior one, else before the first.
    int32_t DeleteRecord() override;
    void SetDistinct(const std::vector<std::string>& names, const std::vector<std::string>& directions,
                     const std::vector<std::string>& cases) override;
    // Parses the text into the filter expression (QDBExpression.h gives the
    // errors); a failed parse leaves the filter that was in force.
    void SetFilter(const std::string& text, bool caseInsensitive, bool partialCompare) override;
    void ClearFilter() override;
    // fieldNames: ";"-separated visible names. 30112 "Count of FieldNames (%d)
    // not equal counts of KeyValues (%d)"; 30115 "Field '%s' not found".
    bool Locate(const std::string& fieldNames, const std::vector<TQDBVariant>& values, bool partialKey,
                bool caseInsensitive) override;
    // 20258 without a current index. Moves without reading the record.
    bool GotoKey(TQDBKeySearchKind kind, const uint8_t* key, int32_t keyFieldCount) override;
    // Codes 1 "=", 2 "<>", 3 ">", 4 "<", 5 ">=", 6 "<="; 30117 for others.
    bool FindByComparison(const std::string& fieldName, int comparisonCode,
                          const TQDBVariant& value) override;
    // 10110 "Invalid field number - FieldNo = %d, FieldCount = %d"; 10115
    // "BLOB field already opened. FieldNo = %d, FieldName = %s" for a second
    // writing stream on a field. Null when a shared database's re-read of the
    // record fails.
    TQDBLocalBLOBStream* OpenBlob(int32_t fieldNo, TQDBBlobOpenMode mode) override;
    void CloseBlob(int32_t fieldNo) override;
    void FreeBlobStreams(bool writeStreamsOnly) override;
    // The whole value of a BLOB field of the current buffer: the bytes a
    // stream opened for reading gives when read to its end. A small value on
    // its shared page (and a value written but not yet posted) is read
    // without building a stream; the rest through OpenBlob. Errors: those of
    // OpenBlob and of reading the stream; false where OpenBlob would give no
    // stream.
    bool ReadBlobValue(int32_t fieldNo, std::string& out);
    // Replaces the value of a BLOB field of the current buffer, stored with
    // the next post: what writing the bytes into a stream opened for writing
    // and closing it does, without the stream. Errors: those of OpenBlob in
    // write mode and of writing the stream.
    void WriteBlobValue(int32_t fieldNo, const void* data, int64_t size);
    // "No SequenceLastValue in session for sequence '%s'. Call GetNextVal
    // first" before the session generated one; "Field #%d not found".
    int64_t GetLastAutoincValue(int32_t physicalFieldNo) override;
    void BeginBatch() override;
    void EndBatch() override;
    void CancelBatch() override;
    bool CheckConstraints(bool inserting) override;

    void SetIndexName(const std::string& name) override;
    // 20258 without a current index.
    void SetRange(const uint8_t* start, const uint8_t* end, bool startExclusive, bool endExclusive,
                  int32_t startFieldCount, int32_t endFieldCount) override;
    void ClearRange() override;
    void ClearDistinct() override;
    void SetSearchCondition(std::unique_ptr<IQDBRecordCondition> condition) override;
    void SetFilterCallback(TQDBFilterCallback callback) override;
    // 10321 "Error - different lists length. L1 = %d, L2 = %d"; 10322 "No
    // fields were specified while setting projection"; 10323 "Cannot find
    // field %s". A name already shown gets "_1", "_2", ... appended.
    void SetProjection(const std::vector<std::string>& sourceNames,
                       const std::vector<std::string>& newNames) override;
    int32_t PhysicalFieldNo(int32_t visibleFieldNo) const override;
    TQDBVariant GetFieldValue(int32_t fieldNo, bool physical) const override;
    void SetFieldValue(int32_t fieldNo, bool physical, const TQDBVariant& value) override;
    void PadKeyBuffer(uint8_t* buffer) const override;
    uint8_t* AllocRecordBuffer() override;
    TQDBRecordID GetBookmark(const uint8_t* buffer) const override;
    void GotoBookmark(const TQDBRecordID& bookmark) override;

    // The whole value of a MEMO or WIDEMEMO field of record (a buffer in the
    // table's layout) read through the table: a STRING or WIDESTRING value,
    // NULL for an empty value. Expressions read memo fields through it.
    // scratch: where the bytes are read (its buffer is kept for the next
    // value); a buffer of the call's own when null.
    TQDBVariant ReadMemoValue(const uint8_t* record, int32_t physicalFieldNo, std::string* scratch = nullptr);

    // Opens on a table object that already exists (the SQL engine's work
    // tables): no lookup, and the definitions are read at once.
    void OpenTableData(TQDBTableData& table);

    // ---- IQDBTableClient -----------------------------------------------------------

    int32_t ClientSession() const override;
    // Inside a transaction or a batch: the table layer then leaves the commit
    // to the session or to EndBatch.
    bool ClientInTransaction() const override;
    bool ClientExclusive() const override { return Exclusive; }
    bool ClientRepair() const override { return Repair; }
    void ClientSequenceValue(int32_t fieldObjectID, const std::string& fieldName, int64_t value) override;
    // The record this cursor last read, while nothing can have changed it:
    // see KnownStored.
    bool ClientKnownRecord(const TQDBRecordID& id, uint8_t* out) const override;

private:
    using EngineGuard = std::unique_lock<std::recursive_mutex>;

    TQDBDatabaseData& Db() const;
    TQDBTableData& Table() const;
    EngineGuard Engine() const;
    uint8_t* CheckedCurrentBuffer() const;
    // A multi-user database: locks matter.
    bool Shared() const;
    bool DiskTable() const { return m_diskTable != nullptr; }
    // A work table of the temporary database.
    bool TemporaryWorkTable() const;
    bool InTransactionOrBatch() const;

    friend class TQDBLocalCursorCallOpen;
    friend class TQDBConditionalSearch;

    // Open / close helpers (QDBLocalCursor.cpp).
    void Attach(TQDBTableData& table);
    // Leaves the table (streams, edit locks and own temporary indexes go
    // first); the definitions stay.
    void Detach();
    void LoadDefinitions();
    void ReloadIndexDefs();
    // Opens the table for one maintenance call when the cursor is closed;
    // answers whether it did, so the caller closes it again.
    bool OpenForCall();
    void DropOwnTemporaryIndexes();
    bool OwnsTemporaryIndex(int32_t indexID) const;
    // The table's indexes this cursor may use: permanent ones and its own
    // temporary ones.
    void UsableIndexes(TQDBIndexDefs& out) const;
    std::vector<std::string> PhysicalNames(const std::vector<std::string>& names) const;
    void ResolveIndexID();
    void ConditionsChanged();

    // Navigation (QDBLocalCursorNavigation.cpp).
    bool IsConditioned() const;
    // The range, filter, search condition and callback, in that order, on a
    // record of the table.
    bool RecordPasses(uint8_t* record);
    // A condition search (search/QDBConditionalSearch.h); keeps its plan in
    // LastSearch.
    bool Search(const TQDBSearchRequest& request, TQDBRecordID& found);
    // Moves to the record the search finds (read into out when given);
    // position and flags stay as they were when there is none.
    bool SearchAndMove(const TQDBSearchRequest& request, uint8_t* out);
    // Brings the bitmap up to date: rebuilt when it is not valid, stale or
    // in another order.
    void EnsureBitmap();
    void RebuildBitmap();
    // The record's 1-based number among the visible ones (the bitmap is up
    // to date); -1 when it is not among them.
    int64_t VisibleNumberOf(const TQDBRecordID& id);
    // The record with the 1-based number among the visible ones.
    TQDBRecordID VisibleRecord(int64_t number);
    // The stored record, read past every condition; false when it is gone.
    bool ReadStored(const TQDBRecordID& id, uint8_t* buffer);
    // The stored record for the optimistic re-checks of edit, post and
    // delete: the image this cursor keeps of the record it last read, while
    // the table's change stamp says that nothing has changed since (on a
    // disk table of a database no other process writes), else read again.
    bool ReadStoredForCheck(const TQDBRecordID& id, uint8_t* buffer);
    // A record buffer's worth of room for the re-checks, kept between calls.
    uint8_t* CheckScratch();
    // Keeps the image of a record just read from the table (single-user disk
    // tables only).
    void NoteStored(const TQDBRecordID& id, const uint8_t* buffer);
    // Whether the kept image is the record's image as stored now.
    bool KnownStored(const TQDBRecordID& id) const;
    void MoveTo(const TQDBRecordID& id);
    void WriteBookmark(uint8_t* buffer, const TQDBRecordID& id, TQDBBookmarkFlag flag) const;
    // Whether two buffers hold the same record data: null flags and every
    // field; a BLOB field by its stored reference only (the cache handle
    // behind it says where the value is being read, not what it is).
    bool SameRecordData(const uint8_t* a, const uint8_t* b) const;

    // Editing (QDBLocalCursorEdit.cpp).
    bool TakeTableLock(EngineGuard& guard, TQDBLockType type, int attempts, int pauseMs, bool ignoreEdit);
    bool TakeRecordLock(EngineGuard& guard, const TQDBRecordID& id, int attempts, int pauseMs);
    // Releases the record lock taken by EditRecord and its Edit table lock
    // (a TransactionEdit lock stays for the commit).
    void ReleaseEditLocks();
    int32_t Finish(int32_t status);
    void StoreWriteStreams();
    // The record that becomes current when the record at id goes: the next
    // visible one, else the prior one.
    bool Neighbour(const TQDBRecordID& id, TQDBRecordID& out);

    // Fields (QDBLocalCursorFields.cpp).
    int32_t CheckedPhysical(int32_t fieldNo, bool physical) const;
    void CopyBlobField(int32_t physicalFieldNo, TQDBLocalCursor& source, int32_t sourcePhysicalFieldNo);

    TQDBTableData* m_table = nullptr;
    TQDBDiskTableData* m_diskTable = nullptr;
    std::vector<int32_t> m_visibleToPhysical;
    TQDBMemBlock m_distinctBlock;
    // A record buffer searches borrow, so that each does not allocate one.
    TQDBMemBlock m_searchRecord;
    std::vector<int32_t> m_ownTemporaryIndexes;
    // Locks held between EditRecord and PostRecord / CancelRecord.
    std::optional<TQDBLockType> m_editTableLock;
    std::optional<TQDBRecordID> m_editRecordLock;
    // The image of the record this cursor last read, with the table object
    // and its change stamp at that moment (ReadStoredForCheck). Only a change
    // through the shared table object can alter a record of a database that
    // no other process writes, and every such change moves the stamp.
    struct KnownRecord {
        const TQDBTableData* Table = nullptr;
        TQDBRecordID ID;
        uint64_t Stamp = 0;
        std::vector<uint8_t> Bytes;
    } m_known;
    // Reads that do not replace the kept image (the neighbour found for a
    // delete).
    bool m_keepKnown = false;
    std::vector<uint8_t> m_checkScratch;
};

}  // namespace qdb

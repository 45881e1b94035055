// Record storage of a table: TQDBBaseRecordManager, the operations every
// table kind offers its table object and cursors (insert, update, delete,
// navigation in storage order, record numbers), and TQDBDiskRecordManager,
// which keeps a disk table's fixed-size stored record images on record pages
// (QDBRecordPage.h) found through the table's record page index. Tables
// layer: may call the store layer (page manager, streams, errors) and the
// page indexes.
//
// A record is named by its identifier (page number, slot). Identifiers order
// by page, then slot; storage order is that order. The record number of a
// record is its 1-based ordinal in storage order.
//
// Invariants of a disk table (held between operations, and checked when the
// table is opened):
//  1. Every record page of the table is in the record page index with the
//     number of used slots of its bitmap; no other page is.
//  2. The record count is the sum of the index's counts.
//  3. A record page in the index holds at least one record: a page emptied by
//     a delete is freed and leaves the index.
//
// The caller holds the database object's lock for every call.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "store/QDBMemory.h"
#include "store/QDBPage.h"
#include "tables/QDBBTreePageIndex.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/QDBRecordID.h"
#include "tables/QDBRecordPage.h"

namespace qdb {

class TQDBDiskPageManager;
class TQDBPage;
class TQDBStream;
class TQDBTableMetadata;

enum class TQDBGetRecordMode : uint8_t { grmCurrent, grmNext, grmPrior };

// The answers of a get-record request.
enum class TQDBGetRecordResult : int {
    Found = 0,         // identifier updated, buffer filled
    BeginOfTable = 1,  // nothing before
    EndOfTable = 2,    // nothing after, or an empty table
    NotFound = 3,      // the named record does not exist
};

struct TQDBGetRecordRequest {
    TQDBGetRecordMode Mode = TQDBGetRecordMode::grmCurrent;
    // First: start before the first record (next finds it, prior answers
    // BeginOfTable, current NotFound). Last: start after the last record
    // (prior finds it, next answers EndOfTable). First wins when both are set.
    bool First = false;
    bool Last = false;
    // In: the current record (ignored under First / Last). Out: the record
    // found.
    TQDBRecordID RecordID;
    // Memory record buffer filled with the record found; may be null.
    uint8_t* Buffer = nullptr;
};

class TQDBBaseRecordManager : public IQDBRecordSource {
public:
    TQDBBaseRecordManager() = default;
    ~TQDBBaseRecordManager() override = default;
    TQDBBaseRecordManager(const TQDBBaseRecordManager&) = delete;
    TQDBBaseRecordManager& operator=(const TQDBBaseRecordManager&) = delete;

    // Takes the table's record layout (copied) and computes the records per
    // page; record count and change counter start at 0. Errors: kErrRecordTooLarge
    // "Cannot create table. Record is too large to fit in current database
    // page. Please increase page size of database file or decrease record size"
    // when no record fits a page; 30538 "Invalid record size = %d" for a
    // layout without bytes.
    virtual void Initialise(const TQDBRecordLayout& layout) = 0;

    // Stores a new record from a memory record buffer; true and the new
    // identifier on success. On failure answers false, leaves the counts as
    // they were and keeps the error in LastInsertError(); the caller rolls
    // its session back.
    virtual bool Insert(int32_t session, const uint8_t* memoryRecord, TQDBRecordID& id) = 0;
    // Rewrites the record in place; false when the slot holds no record.
    virtual bool Update(int32_t session, const uint8_t* memoryRecord, const TQDBRecordID& id) = 0;
    // Removes the record; false when the slot holds no record.
    virtual bool Delete(int32_t session, const TQDBRecordID& id) = 0;
    virtual TQDBGetRecordResult GetRecord(int32_t session, TQDBGetRecordRequest& request) = 0;

    // The record with the given 1-based number in storage order. Errors:
    // kErrRecordRecNoTooLarge "Cannot set RecNo greater than RecordCount",
    // kErrInvalidRecNo for a number below 1.
    virtual TQDBRecordID RecNoToRecordID(int32_t session, int64_t recNo) = 0;
    // The 1-based number of the record with this identifier.
    virtual int64_t RecordIDToRecNo(int32_t session, const TQDBRecordID& id) = 0;
    // A record number good enough where an exact one is not needed.
    virtual int64_t ApproxRecNo(int32_t session, const TQDBRecordID& id) = 0;
    // Frees every record and the structures that find them; counts return to 0.
    virtual void Empty(int32_t session) = 0;

    // -1, 0 or 1: by page, then by slot.
    static int Compare(const TQDBRecordID& a, const TQDBRecordID& b);

    // IQDBRecordSource: the record in mode current; false when it is not there.
    bool ReadRecord(int32_t session, const TQDBRecordID& id, uint8_t* memoryRecord) override;

    int64_t RecordCount() const { return m_recordCount; }
    int32_t ChangeCounter() const { return m_changeCounter; }
    int32_t RecordsPerPage() const { return m_recordsPerPage; }
    int32_t StoredRecordSize() const { return m_layout.StoredRecordSize(); }
    int32_t MemoryRecordSize() const { return m_layout.MemoryRecordSize(); }
    int32_t FieldCount() const { return m_layout.FieldCount(); }
    const TQDBRecordLayout& Layout() const { return m_layout; }

    // Storage position as one number: page number * records per page + slot.
    int64_t RecordIDToPosition(const TQDBRecordID& id) const;
    TQDBRecordID PositionToRecordID(int64_t position) const;

    // The manager's part of the table header: change counter, then record
    // count, int32 each. Reading takes the values as stored (the record count
    // widened); the consistency check on open compares them with the pages.
    void WriteTableHeader(TQDBStream& stream) const;
    void ReadTableHeader(TQDBStream& stream);

    // Why the last Insert answered false (empty after a successful one).
    std::exception_ptr LastInsertError() const { return m_lastInsertError; }

protected:
    TQDBRecordLayout m_layout;
    int64_t m_recordCount = 0;
    int32_t m_changeCounter = 0;
    int32_t m_recordsPerPage = 0;
    std::exception_ptr m_lastInsertError;
};

class TQDBDiskRecordManager : public TQDBBaseRecordManager {
public:
    // tableID: the table's object ID, written into every new record page and
    // compared by the page owner test; tableName: for messages. The page
    // manager must outlive this object.
    TQDBDiskRecordManager(TQDBDiskPageManager& pageManager, int32_t tableID, std::string tableName);

    void Initialise(const TQDBRecordLayout& layout) override;

    // The record page index. CreatePageIndex makes the empty tree of a new
    // table; an opened table binds to its stored root (LoadFromMetadata /
    // ReadPageIndexRoot). Empty and RepairPageIndex build a new tree, so the
    // root changes: the table writes its metadata again afterwards.
    void CreatePageIndex(int32_t session);
    int32_t PageIndexRoot() const { return m_index.RootPage(); }
    TQDBBTreeRecordPageIndex& PageIndex() { return m_index; }
    // The root page in the metadata stream (int32), or in the metadata object
    // that writes the stream.
    void WritePageIndexRoot(TQDBStream& stream) const;
    void ReadPageIndexRoot(TQDBStream& stream);
    void SaveToMetadata(TQDBTableMetadata& metadata) const;
    void LoadFromMetadata(const TQDBTableMetadata& metadata);

    // Insert: a page with a free slot among those the index's free-space
    // search examines, else a new page owned by the table; the lowest free
    // slot. A page the index offers that does not belong to the table is a
    // kErrRecordPageCorrupted failure; a full one kErrRecordPageFull
    // "Cannot add record to page. Page is full" (both end in false, see the
    // base).
    bool Insert(int32_t session, const uint8_t* memoryRecord, TQDBRecordID& id) override;
    // Update and Delete answer false, writing nothing, also when the
    // identifier's page is no longer a live record page of this table (a
    // record deleted and its page freed or reused since the identifier was
    // taken). Page type and version are checked even where the owner test is
    // off, so a write never lands on a page of another kind.
    bool Update(int32_t session, const uint8_t* memoryRecord, const TQDBRecordID& id) override;
    // A page left empty is freed and leaves the index.
    bool Delete(int32_t session, const TQDBRecordID& id) override;
    // An empty table answers EndOfTable. A current page that no longer belongs
    // to the table answers EndOfTable for next, NotFound for current, and
    // prior starts again from the last record. A page reached through the index
    // without a used slot raises kErrRecordNotFoundOnPage "Record not found.
    // PageNo=%d, PageRecordCount=%d" (first) or kErrRecordNotFound "Record not
    // found" (last, next, prior); one that does not belong to the table
    // kErrRecordPageCorrupted.
    TQDBGetRecordResult GetRecord(int32_t session, TQDBGetRecordRequest& request) override;

    // Both read only the index and the one page that holds the record.
    // RecordIDToRecNo raises kErrRecordPageNotIndexed "Invalid page number"
    // for a page that is not in the index.
    TQDBRecordID RecNoToRecordID(int32_t session, int64_t recNo) override;
    int64_t RecordIDToRecNo(int32_t session, const TQDBRecordID& id) override;
    // Record count div 2.
    int64_t ApproxRecNo(int32_t session, const TQDBRecordID& id) override;
    // Checks that every indexed page belongs to the table (kErrRecordPageCorrupted,
    // nothing freed otherwise), then frees them all and starts a new, empty index.
    void Empty(int32_t session) override;

    // After the table header is loaded: the index's counts must add up to the
    // record count, else kErrRecordCountMismatch "Invalid table RecordPageIndex
    // or MostUpdated. RecordPageIndex.RecordCount=%d, MostUpdated.RecordCount=%d".
    void CheckConsistency(int32_t session);
    // Rebuilds the index from the pages of the file: every used page that is a
    // live record page of this table enters with its used slots, and the record
    // count becomes their sum. Pages that cannot be read are skipped. Refused
    // with kErrRepairLargeRecords "Cannot repair table pages index for larg
    // records table. Table name: \"%s\"" when a record is not smaller than a
    // page's data area.
    void RepairPageIndex(int32_t session);

    int32_t TableID() const { return m_tableID; }
    const std::string& TableName() const { return m_tableName; }

private:
    // How a fetched page is judged.
    enum class PageUse {
        Navigate,  // the owner test, skipped where it is off
        Write,     // type and version always, the owner where the test is on
    };
    bool Belongs(TQDBPage& page, PageUse use);
    // The page, checked for writing or for a page the index names; raises
    // kErrRecordPageCorrupted when it is not the table's.
    TQDBPageHandle FetchOwnPage(int32_t session, int32_t pageNo, PageUse use);
    TQDBSmallRecordPage View(TQDBPage& page) const;
    // Takes the first (or last) used slot of a page the index names; a page
    // without one raises the "Record not found" message (with page and count
    // when firstMessage is set).
    TQDBGetRecordResult TakeFromIndexPage(int32_t session, int32_t pageNo, uint16_t indexCount, bool last,
                                          bool firstMessage, TQDBGetRecordRequest& request);
    TQDBGetRecordResult NextRecord(int32_t session, TQDBGetRecordRequest& request);
    TQDBGetRecordResult PriorRecord(int32_t session, TQDBGetRecordRequest& request);
    TQDBGetRecordResult LastRecord(int32_t session, TQDBGetRecordRequest& request);
    TQDBGetRecordResult CurrentRecord(int32_t session, TQDBGetRecordRequest& request);
    bool TryInsert(int32_t session, const uint8_t* memoryRecord, TQDBRecordID& id);

    TQDBDiskPageManager& m_pm;
    int32_t m_tableID;
    std::string m_tableName;
    TQDBBTreeRecordPageIndex m_index;
    TQDBMemBlock m_conversion;  // one stored record image, reused by every write
};

}  // namespace qdb

// Record storage of memory tables (TQDBMemoryRecordManager) and of the
// temporary tables of the query engine (TQDBTemporaryRecordManager). Both
// keep memory record buffers as they are, with no stored image. Tables
// layer; calls the store layer (memory manager, streams, exception).
//
// Memory tables: records sit in an array indexed from 0 that grows by
// kGrowStep records at a time, plus a bit set in which a set bit marks a
// deleted (free) position. The record identifier is (array index, 0). The
// manager keeps the record count, the change counter, the lowest and highest
// live index, and a flag that stays set until the first delete: while it is
// set the record number of index i is i + 1 without counting; afterwards it
// is the number of live positions up to i. Insert appends at highest + 1 (0
// for an empty table), so deleting the last record and inserting again
// reuses its index.
//
// Temporary tables: records are kept in arrival order and never change. The
// identifier holds the 0-based ordinal in its low 48 bits (page number: the
// low 32, slot: the high 16). The first L records (L = a tenth of the
// available memory divided by the record size, taken when the manager is
// initialised) live in a memory array that grows by G records at a time;
// later ones go through a write buffer of B records into a private
// temporary file, the buffer being flushed when full and before any read
// from the file. A memory-only manager keeps every record in memory. Update
// and delete are not supported and answer false.
//
// The caller holds the database object's lock for every call.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "store/QDBMemory.h"
#include "tables/QDBRecordManager.h"

namespace qdb {

class TQDBFileStream;

class TQDBMemoryRecordManager : public TQDBBaseRecordManager {
public:
    static constexpr int32_t kGrowStep = 1000;

    // "Invalid record size = 0" for a layout without bytes.
    void Initialise(const TQDBRecordLayout& layout) override;
    bool Insert(int32_t session, const uint8_t* memoryRecord, TQDBRecordID& id) override;
    bool Update(int32_t session, const uint8_t* memoryRecord, const TQDBRecordID& id) override;
    // False for an empty table, an index outside lowest..highest or one
    // already free.
    bool Delete(int32_t session, const TQDBRecordID& id) override;
    // Free positions are skipped; a current record that is free answers
    // NotFound, next and prior from a free position go on from its place.
    TQDBGetRecordResult GetRecord(int32_t session, TQDBGetRecordRequest& request) override;
    TQDBRecordID RecNoToRecordID(int32_t session, int64_t recNo) override;
    // -1 for a position that holds no record.
    int64_t RecordIDToRecNo(int32_t session, const TQDBRecordID& id) override;
    // ((i - lowest) / count) x (highest - lowest) + 1, rounded; 1 for a table
    // of one record; -1 outside lowest..highest or for an empty table.
    int64_t ApproxRecNo(int32_t session, const TQDBRecordID& id) override;
    void Empty(int32_t session) override;

    // The stored buffer of a live position (null otherwise); BLOB upkeep
    // reads and writes the references in place.
    uint8_t* RecordAt(const TQDBRecordID& id);
    int64_t Lowest() const { return m_lowest; }
    int64_t Highest() const { return m_highest; }
    int64_t Capacity() const { return static_cast<int64_t>(m_chunks.size()) * kGrowStep; }

private:
    bool IsLive(int64_t index) const;
    uint8_t* Slot(int64_t index) const;
    void SetFree(int64_t index, bool free);
    // The next (forward) or prior live index from index, exclusive; -1 when
    // there is none.
    int64_t NextLive(int64_t index) const;
    int64_t PriorLive(int64_t index) const;
    TQDBGetRecordResult Take(int64_t index, TQDBGetRecordRequest& request) const;

    std::vector<TQDBMemBlock> m_chunks;  // kGrowStep records each
    std::vector<uint8_t> m_free;         // bit i set: position i deleted
    int32_t m_recordSize = 0;
    int64_t m_lowest = 0;
    int64_t m_highest = -1;
    bool m_noDelete = true;
};

class TQDBTemporaryRecordManager : public TQDBBaseRecordManager {
public:
    // growStep (G) and bufferRecords (B): 1 000 and 10 for result tables.
    explicit TQDBTemporaryRecordManager(bool memoryOnly = false, int32_t growStep = 1000,
                                        int32_t bufferRecords = 10);
    ~TQDBTemporaryRecordManager() override;

    // "Invalid record size = 0" for a layout without bytes. Takes L.
    void Initialise(const TQDBRecordLayout& layout) override;
    // Appends at the next ordinal. A failure ("Error writing to stream", the
    // position message) answers false with the error in LastInsertError().
    bool Insert(int32_t session, const uint8_t* memoryRecord, TQDBRecordID& id) override;
    bool Update(int32_t, const uint8_t*, const TQDBRecordID&) override { return false; }
    bool Delete(int32_t, const TQDBRecordID&) override { return false; }
    // A failed read from the file raises "Error retreiving record".
    TQDBGetRecordResult GetRecord(int32_t session, TQDBGetRecordRequest& request) override;
    TQDBRecordID RecNoToRecordID(int32_t session, int64_t recNo) override;
    int64_t RecordIDToRecNo(int32_t session, const TQDBRecordID& id) override;
    // Ordinal + 1; -1 beyond the last record.
    int64_t ApproxRecNo(int32_t session, const TQDBRecordID& id) override;
    // Clears the array and the file.
    void Empty(int32_t session) override;

    static TQDBRecordID OrdinalToID(int64_t ordinal);
    static int64_t IDToOrdinal(const TQDBRecordID& id);

    // L: records kept in memory.
    int64_t MemoryLimit() const { return m_memoryLimit; }
    int64_t RecordsInMemory() const { return m_inMemory; }
    bool HasFile() const { return m_file != nullptr; }

private:
    void ReadRecordAt(int64_t ordinal, uint8_t* buffer);
    void FlushBuffer();

    bool m_memoryOnly;
    int32_t m_growStep;
    int32_t m_bufferRecords;
    int32_t m_recordSize = 0;
    int64_t m_memoryLimit = 0;
    std::vector<TQDBMemBlock> m_chunks;  // m_growStep records each
    int64_t m_inMemory = 0;
    std::unique_ptr<TQDBFileStream> m_file;
    int64_t m_inFile = 0;  // records written to the file
    std::vector<uint8_t> m_buffer;
    int32_t m_buffered = 0;
};

}  // namespace qdb

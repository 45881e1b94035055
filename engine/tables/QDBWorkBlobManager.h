// BLOB values of memory tables and temporary tables. Both keep a value as the
// byte image of its compressed BLOB stream (built with the field's
// algorithm, mode and block size) together with its block count and
// uncompressed size; they differ in where the image goes:
//   TQDBMemoryBlobManager     one memory block per value, shared by the
//                             stored records that name it and freed with the
//                             last of them;
//   TQDBTemporaryBlobManager  appended to one temporary stream of the table:
//                             a 20-byte header (block count int32,
//                             uncompressed size int64, image size int64),
//                             then the image; a replaced value is appended
//                             anew and the old bytes stay until the table
//                             goes.
// Tables layer; calls the store layer (streams, compressed BLOB streams,
// memory manager, exception).
//
// A BLOB field in a memory record buffer (10 bytes):
//   0  6 bytes  the reference of the stored value (0: none): the value's
//               handle (memory) or its header position + 1 (temporary);
//               never a memory address
//   6  uint32   a pending value's handle (0: none), as for disk tables: a
//               value written through a stream waits here until the record
//               is posted
// Writing an empty value sets the field NULL and stores nothing.
//
// The caller holds the database object's lock for every call.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "tables/QDBBlobManager.h"

namespace qdb {

class TQDBFieldDefs;
class TQDBTemporaryStream;

class TQDBWorkBlobManager {
public:
    virtual ~TQDBWorkBlobManager() = default;
    TQDBWorkBlobManager() = default;
    TQDBWorkBlobManager(const TQDBWorkBlobManager&) = delete;
    TQDBWorkBlobManager& operator=(const TQDBWorkBlobManager&) = delete;

    // Copies the layout and, per BLOB field, its algorithm, mode and block size.
    void Initialise(const TQDBFieldDefs& fields);
    bool HasBlobFields() const { return !m_fields.empty(); }
    size_t PendingCount() const { return m_pending.size(); }

    // A stream on the field: empty for a new value or a NULL field, else over
    // the pending value or the stored one. Errors: "Field #%d not found" /
    // the not-a-BLOB error for a wrong field, "Stream block size = 0 is not
    // allowed", 30934 "Invalid BLOB reference" for a reference that names no
    // value.
    std::unique_ptr<TQDBBlobFieldStream> OpenBlobStream(uint8_t* record, int32_t fieldNo, bool newValue);
    // Makes the stream's content the field's pending value; an empty one
    // sets the field NULL.
    void SaveBlobStream(uint8_t* record, TQDBBlobFieldStream& stream);
    // Drops the record's pending values (a modified one only when asked).
    void ReleaseBlobs(uint8_t* record, bool discardModified);

    // Before a record is stored: every pending value is stored and its
    // reference written into the record; afterwards the record holds one
    // hold on every value it names. oldRecord (an update): the record as
    // stored before, whose holds are given up.
    void StoreBlobs(uint8_t* record, const uint8_t* oldRecord);
    // A stored record goes: its holds are given up.
    void FreeBlobs(const uint8_t* record);
    // Every value goes (the table is emptied or dropped).
    virtual void FreeAll();

protected:
    // Stores a value and answers its reference (never 0) with one hold.
    virtual uint64_t StoreValue(const TQDBBlobCacheEntry& value) = 0;
    // Reads a stored value: block count, uncompressed size and image.
    virtual void LoadValue(uint64_t reference, TQDBBlobCacheEntry& value) = 0;
    virtual void Hold(uint64_t reference) = 0;
    virtual void Release(uint64_t reference) = 0;

private:
    struct Field {
        int32_t FieldNo = 0;
        int32_t Offset = 0;
        uint8_t Algorithm = 0;
        uint8_t Mode = 0;
        int32_t BlockSize = 0;
    };
    const Field& FieldOf(int32_t fieldNo) const;
    static uint64_t LoadReference(const uint8_t* field);
    static void StoreReference(uint8_t* field, uint64_t reference);
    static uint32_t LoadPending(const uint8_t* field);
    static void StorePending(uint8_t* field, uint32_t handle);
    TQDBBLOBDescriptor Descriptor(const Field& field, const TQDBBlobCacheEntry* value) const;

    std::vector<Field> m_fields;
    std::vector<int32_t> m_fieldToBlob;  // field number -> position in m_fields, -1 otherwise
    std::unordered_map<uint32_t, TQDBBlobCacheEntry> m_pending;
    uint32_t m_nextPending = 1;
};

class TQDBMemoryBlobManager : public TQDBWorkBlobManager {
public:
    size_t ValueCount() const { return m_values.size(); }
    void FreeAll() override;

protected:
    uint64_t StoreValue(const TQDBBlobCacheEntry& value) override;
    void LoadValue(uint64_t reference, TQDBBlobCacheEntry& value) override;
    void Hold(uint64_t reference) override;
    void Release(uint64_t reference) override;

private:
    struct Value {
        TQDBBlobCacheEntry Entry;
        int64_t Holds = 0;
    };
    Value& Find(uint64_t reference);
    std::unordered_map<uint64_t, Value> m_values;
    uint64_t m_nextHandle = 1;
};

class TQDBTemporaryBlobManager : public TQDBWorkBlobManager {
public:
    // memoryOnly: the stream never spills to a temporary file.
    explicit TQDBTemporaryBlobManager(bool memoryOnly = false);
    ~TQDBTemporaryBlobManager() override;
    void FreeAll() override;

protected:
    uint64_t StoreValue(const TQDBBlobCacheEntry& value) override;
    void LoadValue(uint64_t reference, TQDBBlobCacheEntry& value) override;
    void Hold(uint64_t) override {}
    void Release(uint64_t) override {}

private:
    bool m_memoryOnly;
    std::unique_ptr<TQDBTemporaryStream> m_stream;
};

}  // namespace qdb

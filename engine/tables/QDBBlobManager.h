// BLOB storage of disk tables: TQDBDiskBlobManager keeps the values of a
// table's BLOB fields (BLOB, GRAPHIC, MEMO, FORMATTEDMEMO, WIDEMEMO) outside
// the records, as the byte images of compressed BLOB streams built with each
// field's algorithm, mode and block size. Small values share BLOB pages
// (QDBBlobPage.h) found through the table's BLOB page index; large ones take
// pages of their own. Values being read or changed live in cache entries
// named by a handle in the memory record buffer. Tables layer: may call the
// store layer (page manager, streams, compressed BLOB streams) and the page
// indexes; reads records through the record manager for empty and drop.
//
// A BLOB field in a record:
//   stored image, 6 bytes: int32 page number, int16 BLOB ID
//   memory buffer, 10 bytes: the same 6 bytes, then a uint32 cache handle
//     (0 for none; meaningful only inside this manager, never stored)
// Page number 0 or -1: no stored value. ID -1: a large value starting at the
// page; any other ID: an entry of a shared page. ID 255 is read either way
// (see ReadBlob). A freed value leaves the reference (-1, -1).
//
// The caller holds the database object's lock for every call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/QDBCompressedBLOBStream.h"
#include "store/QDBMemory.h"
#include "store/QDBStreams.h"
#include "tables/QDBBTreePageIndex.h"
#include "tables/QDBBlobPage.h"

namespace qdb {

class TQDBBaseRecordManager;
class TQDBDiskPageManager;
class TQDBFieldDefs;
class TQDBPage;
class TQDBPageHandle;
class TQDBTableMetadata;

// The stored part of a BLOB field.
struct TQDBBlobReference {
    static constexpr int16_t kLargeID = -1;
    // The ID that may name either kind of value.
    static constexpr int16_t kAmbiguousID = 255;

    int32_t PageNo = -1;
    int16_t ID = -1;

    bool IsStored() const { return PageNo != 0 && PageNo != -1; }
    // field: the field's bytes in a record buffer (6 readable / writable).
    static TQDBBlobReference Load(const uint8_t* field);
    void Store(uint8_t* field) const;
};

// One BLOB value held in memory: the stream image with its block count and
// uncompressed size.
struct TQDBBlobCacheEntry {
    int32_t BlockCount = 0;
    int64_t UncompressedSize = 0;
    TQDBMemBlock Bytes;  // empty while StoredSize is 0
    int64_t StoredSize = 0;
    bool Modified = false;

    const uint8_t* Data() const { return Bytes.data(); }
};

// A BLOB field opened as a stream: a compressed BLOB stream over a temporary
// stream that holds the value's stream image. Owns both.
class TQDBBlobFieldStream {
public:
    // bytes/size: the stored stream image to start from (none for a new value).
    // Errors: those of TQDBCompressedBLOBStream on opening a stored image.
    TQDBBlobFieldStream(int32_t fieldNo, const TQDBBLOBDescriptor& descriptor, bool isNew,
                        const uint8_t* bytes, int64_t size);
    TQDBBlobFieldStream(const TQDBBlobFieldStream&) = delete;
    TQDBBlobFieldStream& operator=(const TQDBBlobFieldStream&) = delete;

    int32_t FieldNo() const { return m_fieldNo; }
    TQDBCompressedBLOBStream& Stream() { return *m_stream; }
    TQDBTemporaryStream& Raw() { return *m_raw; }

private:
    int32_t m_fieldNo;
    std::unique_ptr<TQDBTemporaryStream> m_raw;  // declared first: outlives m_stream
    std::unique_ptr<TQDBCompressedBLOBStream> m_stream;
};

class TQDBDiskBlobManager {
public:
    // tableID: written into the header of every BLOB page and compared by the
    // page owner test; tableName: for messages. The page manager must outlive
    // this object.
    TQDBDiskBlobManager(TQDBDiskPageManager& pageManager, int32_t tableID, std::string tableName);
    // Frees the cache entries left; call Close first to learn of them.
    ~TQDBDiskBlobManager();
    TQDBDiskBlobManager(const TQDBDiskBlobManager&) = delete;
    TQDBDiskBlobManager& operator=(const TQDBDiskBlobManager&) = delete;

    // Copies what the manager needs of the field list: the record layout and,
    // per BLOB field, its compression algorithm, mode and block size.
    void Initialise(const TQDBFieldDefs& fields);
    // Raises kErrBlobCacheNotReleased "Blob cache not released" while cache
    // entries remain (a value read or replaced and never stored or released).
    void Close() const;
    size_t CacheEntryCount() const { return m_entries.size(); }

    // The BLOB page index, as for the record manager: created with a new
    // table, bound to its stored root otherwise; Empty builds a new tree.
    void CreatePageIndex(int32_t session);
    int32_t PageIndexRoot() const { return m_index.RootPage(); }
    TQDBBTreeBlobPageIndex& PageIndex() { return m_index; }
    void WritePageIndexRoot(TQDBStream& stream) const;
    void ReadPageIndexRoot(TQDBStream& stream);
    void SaveToMetadata(TQDBTableMetadata& metadata) const;
    void LoadFromMetadata(const TQDBTableMetadata& metadata);

    // Before a record is inserted or updated: for every BLOB field whose cache
    // entry is modified, frees the stored value, stores the new one unless it
    // is empty (small when stored size + 24 < page data size, else large),
    // writes the reference into the buffer and releases the entry. A small
    // value whose new image is small too and fits where the old one lies (its
    // shared page keeps room enough) is replaced in place and keeps its
    // reference; an image equal to the stored one changes nothing.
    void StoreBlobs(int32_t session, uint8_t* memoryRecord);
    // Before a record is deleted: frees every stored value the buffer names
    // and leaves (-1, -1) in its place.
    void FreeBlobs(int32_t session, uint8_t* memoryRecord);

    // The field's value in its cache entry, loaded from the pages when the
    // buffer names no live entry (a NULL field or one without stored value
    // reads as empty); the entry's handle goes into the buffer. The entry
    // stays valid until it is stored or released. Errors: kErrBlobNotFound
    // "Cannot find blob field" when the shared page has no entry with the ID;
    // kErrBlobPageCorrupted when the reference names a page that is missing,
    // is no BLOB page of this table, or whose contents do not hold together.
    // A reference with ID 255 is read as a large value when its page looks
    // like one (stored size matching the pages its locator counts), else as a
    // shared entry, and in the other way when that fails. Nothing is cached
    // when the read fails.
    const TQDBBlobCacheEntry& ReadBlob(int32_t session, uint8_t* memoryRecord, int32_t fieldNo);
    // The value's stream image written to target at its position.
    void ReadBlobToStream(int32_t session, uint8_t* memoryRecord, int32_t fieldNo, TQDBStream& target);

    // The whole value of the field (its uncompressed bytes) without a stream:
    // the bytes a stream opened on the field and read to its end gives, under
    // the same checks. Served from the buffer's cache entry, or straight from
    // the shared page of a small value (no cache entry is made); false when
    // the value must be read through a stream (a large value, a reference
    // with ID 255 or one that names no page). A NULL field, or one without
    // stored value, reads as empty. Errors: those of OpenBlobStream and of
    // reading the stream.
    bool ReadValue(int32_t session, const uint8_t* memoryRecord, int32_t fieldNo, std::string& out);
    // Replaces the field's value in memory with size bytes, encoded as a new
    // stream on the field encodes them, as ReplaceBlob does. Errors: those of
    // OpenBlobStream for a new value and of writing the stream.
    void WriteValue(uint8_t* memoryRecord, int32_t fieldNo, const uint8_t* data, int64_t size);

    // Replaces the value in memory (the entry is created when the buffer has
    // none) and marks it modified. An empty value (uncompressed size 0) sets
    // the field's null bit, drops the bytes and is freed on the next store; a
    // non-empty one clears the bit. Errors: kErrBlobPointerNil "Pointer is nil"
    // without a record buffer; kErrInvalidBlobSize "Invalid blob field size"
    // for a negative size.
    void ReplaceBlob(uint8_t* memoryRecord, int32_t fieldNo, const uint8_t* streamBytes, int64_t storedSize,
                     int32_t blockCount, int64_t uncompressedSize);
    // The same from a compressed BLOB stream and its raw stream: the raw
    // stream's bytes with the stream's block count and size.
    void ReplaceBlobFromStream(uint8_t* memoryRecord, int32_t fieldNo, TQDBCompressedBLOBStream& stream,
                               TQDBStream& raw);
    void SaveBlobStream(uint8_t* memoryRecord, TQDBBlobFieldStream& stream);

    // Drops the field's cache entry and clears the handle; a modified entry
    // is kept unless discardModified is set.
    void ReleaseBlob(uint8_t* memoryRecord, int32_t fieldNo, bool discardModified);
    void ReleaseBlobs(uint8_t* memoryRecord, bool discardModified);

    // A stream on the field: empty for a new value, without a record buffer or
    // for a NULL field, else over the stored value (read into the cache first
    // when the buffer names no entry). Errors: kErrBlobBlockSizeZero "Stream
    // block size = 0 is not allowed" for a field without block size;
    // kErrInvalidBlobSize "Invalid blob field size" for a value whose
    // uncompressed size is negative; those of ReadBlob.
    std::unique_ptr<TQDBBlobFieldStream> OpenBlobStream(int32_t session, uint8_t* memoryRecord,
                                                        int32_t fieldNo, bool newValue);
    // The descriptor a stream on the field starts from: the field's block size,
    // algorithm and mode, the entry's block count and size, position 0.
    TQDBBLOBDescriptor Descriptor(int32_t fieldNo, const TQDBBlobCacheEntry* entry) const;

    // Frees the values of every record (read in storage order through records),
    // then the BLOB page index; Empty starts a new, empty index, Drop leaves
    // none.
    void Empty(int32_t session, TQDBBaseRecordManager& records);
    void Drop(int32_t session, TQDBBaseRecordManager& records);

    bool IsBlobField(int32_t fieldNo) const;
    const std::string& TableName() const { return m_tableName; }

private:
    struct BlobField {
        int32_t FieldNo = 0;
        int32_t MemoryOffset = 0;
        uint8_t Algorithm = 0;
        uint8_t Mode = 0;
        int32_t BlockSize = 0;
    };
    // Where a large value lives: its data pages in stream order and the pages
    // that hold its page list.
    struct LargeValue {
        TQDBBlobHeader Header;
        std::vector<int32_t> DataPages;
        std::vector<int32_t> ListPages;
    };
    enum class Kind { Small, Large };

    // Raises "Field #%d not found" or kErrNotBlobField.
    const BlobField& Field(int32_t fieldNo) const;
    static uint32_t LoadHandle(const uint8_t* field);
    static void StoreHandle(uint8_t* field, uint32_t handle);
    TQDBBlobCacheEntry* FindEntry(uint32_t handle);
    uint32_t NewEntry();
    void EraseEntry(uint32_t handle);

    // A live BLOB page of this table, else kErrBlobPageCorrupted.
    TQDBPageHandle FetchBlobPage(int32_t session, int32_t pageNo);
    // The kind a reference names; for ID 255 the first one to try.
    Kind KindToTry(int32_t session, const TQDBBlobReference& ref);
    bool LooksLarge(int32_t session, int32_t pageNo);
    // Runs action with the reference's kind; for ID 255, on failure, again
    // with the other kind. action must change nothing before it fails.
    template <typename Action>
    void WithKind(int32_t session, const TQDBBlobReference& ref, Action&& action);

    void LoadValue(int32_t session, const TQDBBlobReference& ref, TQDBBlobCacheEntry& entry);
    void LoadSmall(int32_t session, const TQDBBlobReference& ref, TQDBBlobCacheEntry& entry);
    void FreeValue(int32_t session, const TQDBBlobReference& ref);
    void FreeSmall(int32_t session, const TQDBBlobReference& ref);
    TQDBBlobReference StoreSmall(int32_t session, const TQDBBlobCacheEntry& entry);
    // The new image of a small value replaces the old one where it lies;
    // false (nothing changed) when the reference is not a shared-page entry
    // that can take it.
    bool ReplaceSmallInPlace(int32_t session, const TQDBBlobReference& ref, const TQDBBlobCacheEntry& entry);
    // The value of a descriptor's stream image, with the checks of opening
    // the field's stream: an unknown or negative size raises.
    void DecodeValue(const BlobField& f, int32_t blockCount, int64_t uncompressedSize, const uint8_t* image,
                     int64_t storedSize, std::string& out) const;
    void CheckPageIndex() const;

    // Large values (QDBBlobManagerLarge.cpp).
    LargeValue ReadLargeLayout(int32_t session, int32_t firstPage);
    void LoadLarge(int32_t session, const TQDBBlobReference& ref, TQDBBlobCacheEntry& entry);
    void FreeLarge(int32_t session, const TQDBBlobReference& ref);
    TQDBBlobReference StoreLarge(int32_t session, const TQDBBlobCacheEntry& entry);
    [[noreturn]] void RaiseCorrupted(int32_t pageNo, std::string_view what) const;

    void FreeAllValues(int32_t session, TQDBBaseRecordManager& records);

    TQDBDiskPageManager& m_pm;
    int32_t m_tableID;
    std::string m_tableName;
    TQDBBTreeBlobPageIndex m_index;
    int32_t m_fieldCount = 0;
    int32_t m_memoryRecordSize = 0;
    std::vector<BlobField> m_fields;     // the BLOB fields, in field order
    std::vector<int32_t> m_fieldToBlob;  // field number -> position in m_fields, -1 for other fields
    std::unordered_map<uint32_t, std::unique_ptr<TQDBBlobCacheEntry>> m_entries;
    uint32_t m_nextHandle = 1;
};

}  // namespace qdb

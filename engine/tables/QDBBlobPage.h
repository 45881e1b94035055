// BLOB pages of disk tables (page type 11): the 22-byte BLOB header, the
// 10-byte page-list locator of a large value, and TQDBSmallBlobPage, the view
// of a page shared by small values. Tables layer; works on page images the
// store layer's page manager hands out and calls nothing else there.
//
// BLOB header, little-endian (a shared-page entry, or a large value's first
// page):
//   0 int16 ID (shared entries; written 0 and never read on a large value)
//   2 int32 number of compressed blocks of the stream
//   6 int64 stored size: bytes of the stream image
//  14 int64 uncompressed size of the value
//
// Shared page, data area:
//   0 uint16 entry count
//   2 ...    entries packed one after another, each a BLOB header followed
//            by its stored-size bytes
//
// Large value: the first page holds the header, the locator at 22 (int32
// page, uint16 position in that page's data area, int32 number of page
// numbers), and the stream bytes from 32 to the end of the data area; the
// stream goes on from offset 0 of further pages. The page list (int32 page
// numbers of every data page, the first page included, in stream order)
// starts where the locator points, right after the last stream byte, and
// runs on over pages chained by the page header's NextPage, each filled from
// offset 0.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qdb {

// Native codes of the BLOB storage messages.
inline constexpr int kErrBlobPageFull = 30760;
inline constexpr int kErrInvalidBlobID = 30761;
inline constexpr int kErrBlobNotFound = 30762;
inline constexpr int kErrBlobCacheNotReleased = 30764;
inline constexpr int kErrInvalidBlobSize = 30765;
inline constexpr int kErrBlobPointerNil = 30766;
inline constexpr int kErrBlobPageCorrupted = 30767;
inline constexpr int kErrBlobPageIndexMissing = 30768;
inline constexpr int kErrNotBlobField = 30769;
// The compressed stream's code for the same message.
inline constexpr int kErrBlobBlockSizeZero = 20149;

struct TQDBBlobHeader {
    static constexpr int32_t kSize = 22;

    int16_t ID = 0;
    int32_t BlockCount = 0;
    int64_t StoredSize = 0;
    int64_t UncompressedSize = 0;

    void Store(uint8_t* out22) const;
    static TQDBBlobHeader Load(const uint8_t* in22);
};

struct TQDBBlobLocator {
    static constexpr int32_t kOffset = TQDBBlobHeader::kSize;  // on a large value's first page
    static constexpr int32_t kSize = 10;

    int32_t PageNo = -1;
    uint16_t Position = 0;
    int32_t Count = 0;

    void Store(uint8_t* out10) const;
    static TQDBBlobLocator Load(const uint8_t* in10);
};

// Where a large value's stream begins on its first page.
inline constexpr int32_t kLargeBlobDataOffset = TQDBBlobLocator::kOffset + TQDBBlobLocator::kSize;

// Data pages a large value of storedSize stream bytes takes with data areas
// of dataSize bytes (at least 1).
int64_t LargeBlobPageCount(int64_t storedSize, int32_t dataSize);

// A view of one shared BLOB page's data area; it borrows the bytes, which
// must stay valid (the page held) while the view is used.
class TQDBSmallBlobPage {
public:
    static constexpr int32_t kCountSize = 2;

    // Walks the entries and raises kErrBlobPageCorrupted ("Table '%s' is
    // corrupted: page %d ...") when an entry header or its bytes would pass
    // the end of the data area or a stored size is negative.
    TQDBSmallBlobPage(uint8_t* data, int32_t dataSize, std::string_view tableName, int32_t pageNo);
    // Makes the data area an empty shared page.
    static void Format(uint8_t* data);

    int32_t Count() const { return static_cast<int32_t>(m_offsets.size()); }
    // First byte after the last entry.
    int32_t EndOffset() const { return m_end; }
    // What the BLOB page index records for this page: the entries' bytes.
    int32_t UsedBytes() const { return m_end - kCountSize; }
    // Position of the entry with this ID, -1 when absent.
    int32_t Find(int16_t id) const;
    TQDBBlobHeader Header(int32_t index) const;
    const uint8_t* EntryData(int32_t index) const;

    // The ID for a new entry: the entry count, then the next value not taken
    // (wrapping from 32767 to -32768 and from -2 to 0, never -1). Raises
    // kErrInvalidBlobID "Invalid blob field ID" should it reach -1.
    int16_t NewID() const;
    // Appends an entry (header.StoredSize bytes of data) after the last one.
    // sizeInIndex (the page's value in the BLOB page index) only feeds the
    // message kErrBlobPageFull "Cannot add blob. Page is full: BlobCount=%d,
    // BlobOffset=%d, BlobSize=%d, PageDataSize=%d, SizeInBlobPageIndex=%d"
    // raised when the entry would pass the end of the data area.
    void Add(const TQDBBlobHeader& header, const uint8_t* data, int32_t sizeInIndex);
    // Removes the entry, moving the following ones down.
    void Remove(int32_t index);
    // Whether the entry at index could take a stored size of storedSize in
    // place: the page's entries would still use fewer than its data size less
    // the count field, the room rule of a new entry.
    bool RoomToReplace(int32_t index, int64_t storedSize) const;
    // Gives the entry at index the header's sizes and storedSize bytes of
    // data in place, moving the following entries; the entry keeps its ID.
    // Raises kErrBlobPageFull (the message of Add) when the page cannot hold
    // it.
    void Replace(int32_t index, const TQDBBlobHeader& header, const uint8_t* data);

private:
    uint8_t* m_data;
    int32_t m_dataSize;
    int32_t m_end = kCountSize;
    std::vector<int32_t> m_offsets;  // of each entry's header
};

}  // namespace qdb

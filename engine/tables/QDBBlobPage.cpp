// The shared page view keeps the offset of every entry, found once when the
// view is made; the walk checks each header and its bytes against the data
// area, so the offsets it keeps are safe to use without further checks.
#include "tables/QDBBlobPage.h"

#include <cstring>
#include <string>

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "tables/QDBRecordPage.h"

namespace qdb {

// Writes the 22-byte entry header little-endian: int16 ID at 0, int32 block count at 2, int64
// stored size at 6, int64 uncompressed size at 14; Load reads the same layout back.
void TQDBBlobHeader::Store(uint8_t* out22) const {
    StoreLE<int16_t>(out22, ID);
    StoreLE<int32_t>(out22 + 2, BlockCount);
    StoreLE<int64_t>(out22 + 6, StoredSize);
    StoreLE<int64_t>(out22 + 14, UncompressedSize);
}

TQDBBlobHeader TQDBBlobHeader::Load(const uint8_t* in22) {
    TQDBBlobHeader h;
    h.ID = LoadLE<int16_t>(in22);
    h.BlockCount = LoadLE<int32_t>(in22 + 2);
    h.StoredSize = LoadLE<int64_t>(in22 + 6);
    h.UncompressedSize = LoadLE<int64_t>(in22 + 14);
    return h;
}

// The 10-byte locator of a large value's page list: int32 page number, uint16 position in that
// page's data area, int32 count of page numbers in the list.
void TQDBBlobLocator::Store(uint8_t* out10) const {
    StoreLE<int32_t>(out10, PageNo);
    StoreLE<uint16_t>(out10 + 4, Position);
    StoreLE<int32_t>(out10 + 6, Count);
}

TQDBBlobLocator TQDBBlobLocator::Load(const uint8_t* in10) {
    return TQDBBlobLocator{LoadLE<int32_t>(in10), LoadLE<uint16_t>(in10 + 4), LoadLE<int32_t>(in10 + 6)};
}

// The first page holds dataSize - kLargeBlobDataOffset stream bytes and each further page a whole
// data area, rounded up; with F bytes on the first page, sizes up to F give 1 page, F+1 to
// F+dataSize give 2, F+dataSize+1 gives 3; zero or negative sizes give 1.
int64_t LargeBlobPageCount(int64_t storedSize, int32_t dataSize) {
    const int64_t first = dataSize - kLargeBlobDataOffset;
    if (storedSize <= first) return 1;
    return 1 + (storedSize - first + dataSize - 1) / dataSize;
}

// Walks the entries once from the uint16 count at the start of the data area, raising
// kErrBlobPageCorrupted on the first one that does not fit; offsets are computed in int64 so a
// huge stored size cannot wrap.
TQDBSmallBlobPage::TQDBSmallBlobPage(uint8_t* data, int32_t dataSize, std::string_view tableName,
                                     int32_t pageNo)
    : m_data(data), m_dataSize(dataSize) {
    const int32_t count = LoadLE<uint16_t>(data);
    m_offsets.reserve(static_cast<size_t>(count));
    int64_t offset = kCountSize;
    for (int32_t i = 0; i < count; ++i) {
        // The header must fit before its stored size is read from it.
        if (offset + TQDBBlobHeader::kSize > dataSize) {
            RaiseTableCorrupted(kErrBlobPageCorrupted, tableName, pageNo,
                                "holds more BLOB entries than fit in it");
        }
        int64_t stored = TQDBBlobHeader::Load(data + offset).StoredSize;
        // The entry's bytes must fit between its header and the end of the data area; a negative
        // size is rejected too.
        if (stored < 0 || stored > dataSize - offset - TQDBBlobHeader::kSize) {
            RaiseTableCorrupted(kErrBlobPageCorrupted, tableName, pageNo,
                                "holds a BLOB entry that runs past the end of the page");
        }
        m_offsets.push_back(static_cast<int32_t>(offset));
        offset += TQDBBlobHeader::kSize + stored;
    }
    // m_end is the first byte after the last entry, where Add appends.
    m_end = static_cast<int32_t>(offset);
}

// Sets only the entry count to 0; the rest of the data area is left as it is.
void TQDBSmallBlobPage::Format(uint8_t* data) {
    StoreLE<uint16_t>(data, 0);
}

// Linear scan comparing the ID in each entry header; the first match wins, -1 when none has the
// ID.
int32_t TQDBSmallBlobPage::Find(int16_t id) const {
    for (int32_t i = 0; i < Count(); ++i) {
        if (LoadLE<int16_t>(m_data + m_offsets[static_cast<size_t>(i)]) == id) return i;
    }
    return -1;
}

TQDBBlobHeader TQDBSmallBlobPage::Header(int32_t index) const {
    return TQDBBlobHeader::Load(m_data + m_offsets[static_cast<size_t>(index)]);
}

const uint8_t* TQDBSmallBlobPage::EntryData(int32_t index) const {
    return m_data + m_offsets[static_cast<size_t>(index)] + TQDBBlobHeader::kSize;
}

// Tries Count(), Count()+1, … wrapping from 32767 to -32768 and from -2 to 0, so -1 (the
// large-value ID) is never handed out; with IDs 0, 3, 4 on a page, tries 3 and 4, returns 5. It
// may return 255.
int16_t TQDBSmallBlobPage::NewID() const {
    int16_t id = static_cast<int16_t>(Count());
    // Count() entries take at most Count() values, so one of the first
    // Count() + 1 candidates is free.
    for (int32_t tries = 0; tries <= Count(); ++tries) {
        // A count of 65535 casts to -1 as the first candidate and raises here.
        if (id == -1) RaiseError(kErrInvalidBlobID, "Invalid blob field ID");
        if (Find(id) < 0) return id;
        id = id == -2 ? int16_t(0) : static_cast<int16_t>(uint16_t(id) + 1u);
    }
    RaiseError(kErrInvalidBlobID, "Invalid blob field ID");
}

// sizeInIndex only feeds the error message; an entry may end exactly at the data area's end.
void TQDBSmallBlobPage::Add(const TQDBBlobHeader& header, const uint8_t* data, int32_t sizeInIndex) {
    if (header.StoredSize < 0 || m_end + TQDBBlobHeader::kSize + header.StoredSize > m_dataSize) {
        RaiseError(
            kErrBlobPageFull,
            "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "
            "SizeInBlobPageIndex=%d",
            Count(), m_end, header.StoredSize, m_dataSize, sizeInIndex);
    }
    header.Store(m_data + m_end);
    if (header.StoredSize > 0) {
        std::memcpy(m_data + m_end + TQDBBlobHeader::kSize, data, static_cast<size_t>(header.StoredSize));
    }
    m_offsets.push_back(m_end);
    m_end += TQDBBlobHeader::kSize + static_cast<int32_t>(header.StoredSize);
    // The stored count is rewritten after the offset is pushed, so it matches Count().
    StoreLE<uint16_t>(m_data, static_cast<uint16_t>(Count()));
}

// True when the other entries, per UsedBytes, plus the new header and bytes stay strictly below
// the data area less the count field; a negative size never fits.
bool TQDBSmallBlobPage::RoomToReplace(int32_t index, int64_t storedSize) const {
    const int64_t others = int64_t(UsedBytes()) - TQDBBlobHeader::kSize - Header(index).StoredSize;
    return storedSize >= 0 && others + TQDBBlobHeader::kSize + storedSize < int64_t(m_dataSize) - kCountSize;
}

void TQDBSmallBlobPage::Replace(int32_t index, const TQDBBlobHeader& header, const uint8_t* data) {
    const int32_t start = m_offsets[static_cast<size_t>(index)];
    const int64_t oldSize = TQDBBlobHeader::kSize + Header(index).StoredSize;
    const int64_t newSize = TQDBBlobHeader::kSize + header.StoredSize;
    if (header.StoredSize < 0 || m_end - oldSize + newSize > m_dataSize) {
        RaiseError(
            kErrBlobPageFull,
            "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "
            "SizeInBlobPageIndex=%d",
            Count(), m_end, header.StoredSize, m_dataSize, UsedBytes());
    }
    const auto delta = static_cast<int32_t>(newSize - oldSize);
    // Following entries move before the new bytes are written, so a growing entry cannot overwrite
    // them; e.g. shrinking 10 stored bytes to 4 gives delta -6 and moves them 6 bytes down.
    std::memmove(m_data + start + newSize, m_data + start + oldSize,
                 static_cast<size_t>(m_end - start - oldSize));
    TQDBBlobHeader kept = header;
    // The entry keeps its old ID, so references to it stay valid; the count is unchanged and not
    // rewritten.
    kept.ID = LoadLE<int16_t>(m_data + start);
    kept.Store(m_data + start);
    if (header.StoredSize > 0) {
        std::memcpy(m_data + start + TQDBBlobHeader::kSize, data, static_cast<size_t>(header.StoredSize));
    }
    for (size_t i = static_cast<size_t>(index) + 1; i < m_offsets.size(); ++i) m_offsets[i] += delta;
    // When shrinking, zeroes the bytes between the new and the old end.
    if (delta < 0) std::memset(m_data + m_end + delta, 0, static_cast<size_t>(-delta));
    m_end += delta;
}

// Closes the gap, shifts later offsets down by the entry's size, zeroes the freed tail and
// rewrites the count; other entries keep their IDs.
void TQDBSmallBlobPage::Remove(int32_t index) {
    const int32_t start = m_offsets[static_cast<size_t>(index)];
    const int32_t size = TQDBBlobHeader::kSize + static_cast<int32_t>(Header(index).StoredSize);
    std::memmove(m_data + start, m_data + start + size, static_cast<size_t>(m_end - start - size));
    m_offsets.erase(m_offsets.begin() + index);
    for (size_t i = static_cast<size_t>(index); i < m_offsets.size(); ++i) m_offsets[i] -= size;
    m_end -= size;
    std::memset(m_data + m_end, 0, static_cast<size_t>(size));
    StoreLE<uint16_t>(m_data, static_cast<uint16_t>(Count()));
}

}  // namespace qdb

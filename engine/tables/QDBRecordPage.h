// Record pages of disk tables (page type 10) as the record manager sees them,
// and the test that tells whether a page of the file is one of a table's own.
// Tables layer; works on page images handed out by the store layer's page
// manager and calls nothing else there.
//
// Data area of a record page holding P records of R bytes:
//   0                 ceil(P / 8)  slot bitmap: bit s (byte s / 8, bit s % 8,
//                                  least significant first) set when slot s
//                                  holds a record
//   ceil(P / 8) + s*R R            stored record image of slot s
// The rest of the data area is unused. Bits of the last bitmap byte beyond
// slot P - 1 carry no meaning and are ignored.
#pragma once

#include <cstdint>
#include <string_view>

namespace qdb {

class TQDBPage;
class TQDBDiskPageManager;

// Native codes of the record storage messages.
inline constexpr int kErrRecordTooLarge = 30740;
inline constexpr int kErrInvalidRecordsOnPage = 30741;
inline constexpr int kErrRecordPageFull = 30742;
inline constexpr int kErrRecordNotFoundOnPage = 30743;
inline constexpr int kErrRecordNotFound = 30744;
inline constexpr int kErrRecordRecNoTooLarge = 30745;
inline constexpr int kErrRecordCountMismatch = 30746;
inline constexpr int kErrRepairLargeRecords = 30747;
inline constexpr int kErrRecordPageNotIndexed = 30748;
inline constexpr int kErrRecordPageCorrupted = 30749;
inline constexpr int kErrInvalidRecNo = 30750;

// Records per page: trunc((dataSize - 1) / (recordSize + 0.125)), each
// record costing its image and one bitmap bit, one byte kept back. 0 when not
// even one record fits. Precondition: recordSize > 0.
int32_t RecordsPerPage(int32_t dataSize, int32_t recordSize);

// The page header test: PageVersion at most 2147483645 (a freed page carries
// 2147483647), PageType equal to pageType and OwnerTableID equal to tableID.
bool PageBelongsToTable(TQDBPage& page, uint16_t pageType, int32_t tableID);
// False when a database opened on a file older than version 2.99 or the
// database-wide switch (SkipPageOwnerCheck of the free-space manager) turns
// the page owner test off. Read at every use: the switch may change while
// tables are open.
bool PageOwnerCheckEnabled(TQDBDiskPageManager& pageManager);

// "Table '%s' is corrupted: page %d <what>" with the given code.
[[noreturn]] void RaiseTableCorrupted(int nativeError, std::string_view tableName, int32_t pageNo,
                                      std::string_view what);

// A view of one record page's data area; it borrows the bytes, which must
// stay valid (the page held) while the view is used.
class TQDBSmallRecordPage {
public:
    // Raises kErrInvalidRecordsOnPage "Invalid number of records on page" when
    // the bitmap and recordsPerPage images of recordSize bytes do not fit
    // dataSize, or when recordsPerPage is outside 1..65535.
    TQDBSmallRecordPage(uint8_t* data, int32_t dataSize, int32_t recordsPerPage, int32_t recordSize);

    int32_t RecordsPerPage() const { return m_perPage; }
    int32_t BitmapSize() const { return m_bitmapSize; }

    // Slot numbers outside 0..P-1 are never used.
    bool IsUsed(int32_t slot) const;
    void SetUsed(int32_t slot, bool used);
    // The stored image of slot (precondition: 0 <= slot < P).
    uint8_t* Image(int32_t slot) const { return m_data + m_bitmapSize + int64_t(slot) * m_recordSize; }

    // Used slots on the page.
    int32_t UsedCount() const;
    // Used slots below slot.
    int32_t UsedBefore(int32_t slot) const;
    // The lowest free slot, -1 when the page is full.
    int32_t FirstFree() const;
    // The first used slot above / last used slot below slot (slot may be -1
    // or P for "from the start" / "from the end"); -1 when none.
    int32_t NextUsed(int32_t slot) const;
    int32_t PriorUsed(int32_t slot) const;
    int32_t FirstUsed() const { return NextUsed(-1); }
    int32_t LastUsed() const { return PriorUsed(m_perPage); }
    // The used slot with the given 0-based ordinal among the used slots; -1
    // when the page has fewer.
    int32_t NthUsed(int32_t ordinal) const;

private:
    // Bitmap byte i with the bits beyond the last slot cleared.
    uint8_t Byte(int32_t i) const;

    uint8_t* m_data;
    int32_t m_perPage;
    int32_t m_recordSize;
    int32_t m_bitmapSize;
};

}  // namespace qdb

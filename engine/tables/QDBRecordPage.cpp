// Slot bitmap walks work a byte at a time: a byte with no wanted bit is
// skipped whole, and the bits past the last slot are masked off, so a
// bitmap read from disk with stray high bits never yields a slot beyond the
// page's images.
#include "tables/QDBRecordPage.h"

#include <bit>
#include <string>

#include "store/QDBDiskPageManager.h"
#include "store/QDBExcept.h"
#include "store/QDBFreeSpaceManager.h"
#include "store/QDBPage.h"
#include "store/QDBPageFormat.h"

namespace qdb {

int32_t RecordsPerPage(int32_t dataSize, int32_t recordSize) {
    // A data area of one byte or less, or a record size of zero or less, gives no records.
    // Initialise turns that 0 into kErrRecordTooLarge.
    if (dataSize <= 1 || recordSize <= 0) return 0;
    // (D - 1) / (R + 1/8) computed exactly in integers: 8 (D - 1) / (8 R + 1).
    int64_t n = (int64_t(dataSize) - 1) * 8 / (int64_t(recordSize) * 8 + 1);
    // n satisfies n*R + n/8 <= D - 1, so the bitmap's (n + 7) / 8 bytes plus the images always fit
    // D, as the view's constructor demands. For D = 100 and R = 10, 792 / 81 = 9, which needs 2 +
    // 90 = 92 bytes.
    return static_cast<int32_t>(n);
}

bool PageBelongsToTable(TQDBPage& page, uint16_t pageType, int32_t tableID) {
    // All three must match: version within kPageVersionWrap, the given type, and the table as
    // owner.
    return page.PageVersion() <= kPageVersionWrap && page.PageType() == pageType &&
           page.OwnerTableID() == tableID;
}

bool PageOwnerCheckEnabled(TQDBDiskPageManager& pageManager) {
    // Files older than kOldFormatVersion never get the owner test. Newer ones get it unless the
    // free-space manager's SkipPageOwnerCheck is set.
    if (pageManager.Header().Version < kOldFormatVersion) return false;
    return !pageManager.FreeSpace().SkipPageOwnerCheck;
}

void RaiseTableCorrupted(int nativeError, std::string_view tableName, int32_t pageNo, std::string_view what) {
    RaiseError(nativeError, "Table '%s' is corrupted: page %d %s", std::string(tableName), pageNo,
               std::string(what));
}

TQDBSmallRecordPage::TQDBSmallRecordPage(uint8_t* data, int32_t dataSize, int32_t recordsPerPage,
                                         int32_t recordSize)
    : m_data(data),
      m_perPage(recordsPerPage),
      m_recordSize(recordSize),
      m_bitmapSize((recordsPerPage + 7) / 8) {
    // The bitmap size is computed in the initialiser before this check runs. The 65535 limit keeps
    // every slot within uint16, and the sum is taken in int64 so it cannot overflow.
    if (recordsPerPage <= 0 || recordsPerPage > 65535 || recordSize <= 0 ||
        int64_t(m_bitmapSize) + int64_t(recordsPerPage) * recordSize > dataSize) {
        RaiseError(kErrInvalidRecordsOnPage, "Invalid number of records on page");
    }
}

uint8_t TQDBSmallRecordPage::Byte(int32_t i) const {
    uint8_t b = m_data[i];
    // Only the last byte is masked. With 13 records per page it keeps the low 5 bits, mask 0x1F.
    if (i == m_bitmapSize - 1 && m_perPage % 8 != 0) b &= uint8_t((1u << (m_perPage % 8)) - 1);
    return b;
}

bool TQDBSmallRecordPage::IsUsed(int32_t slot) const {
    if (slot < 0 || slot >= m_perPage) return false;
    // The raw byte is read here, but the range check above already excludes bits past the last
    // slot.
    return (m_data[slot / 8] >> (slot % 8)) & 1;
}

void TQDBSmallRecordPage::SetUsed(int32_t slot, bool used) {
    if (slot < 0 || slot >= m_perPage) return;
    uint8_t mask = uint8_t(1u << (slot % 8));
    if (used) {
        m_data[slot / 8] |= mask;
    } else {
        m_data[slot / 8] &= uint8_t(~mask);
    }
}

int32_t TQDBSmallRecordPage::UsedCount() const {
    int32_t n = 0;
    for (int32_t i = 0; i < m_bitmapSize; ++i) n += std::popcount(Byte(i));
    return n;
}

int32_t TQDBSmallRecordPage::UsedBefore(int32_t slot) const {
    if (slot <= 0) return 0;
    if (slot >= m_perPage) return UsedCount();
    int32_t n = 0;
    for (int32_t i = 0; i < slot / 8; ++i) n += std::popcount(Byte(i));
    if (slot % 8) n += std::popcount(uint8_t(Byte(slot / 8) & ((1u << (slot % 8)) - 1)));
    return n;
}

int32_t TQDBSmallRecordPage::FirstFree() const {
    for (int32_t i = 0; i < m_bitmapSize; ++i) {
        uint8_t free = uint8_t(~m_data[i]);
        if (free == 0) continue;
        int32_t slot = i * 8 + std::countr_zero(free);
        // A stray zero bit past the last slot can only lie in the last byte, so a slot at or past
        // the records per page means the page is full.
        return slot < m_perPage ? slot : -1;
    }
    return -1;
}

int32_t TQDBSmallRecordPage::NextUsed(int32_t slot) const {
    // A negative slot starts the search at slot 0.
    int32_t from = slot < 0 ? 0 : slot + 1;
    if (from >= m_perPage) return -1;
    int32_t i = from / 8;
    // Starting from slot 10 uses byte 1 with mask 0xFC, which keeps slots 10 to 15.
    uint8_t b = uint8_t(Byte(i) & (0xFFu << (from % 8)));
    while (true) {
        if (b) return i * 8 + std::countr_zero(b);
        if (++i >= m_bitmapSize) return -1;
        b = Byte(i);
    }
}

int32_t TQDBSmallRecordPage::PriorUsed(int32_t slot) const {
    // A slot past the end is clamped to the last slot. Slot 10 gives 9: byte 1 with mask 0xFF >> 6
    // = 0x03 keeps slots 8 and 9.
    int32_t to = slot > m_perPage ? m_perPage - 1 : slot - 1;  // highest slot wanted
    if (to < 0) return -1;
    int32_t i = to / 8;
    uint8_t b = uint8_t(Byte(i) & (0xFFu >> (7 - to % 8)));
    while (true) {
        if (b) return i * 8 + 7 - std::countl_zero(b);
        if (--i < 0) return -1;
        b = Byte(i);
    }
}

int32_t TQDBSmallRecordPage::NthUsed(int32_t ordinal) const {
    if (ordinal < 0) return -1;
    for (int32_t i = 0; i < m_bitmapSize; ++i) {
        uint8_t b = Byte(i);
        int32_t n = std::popcount(b);
        if (ordinal >= n) {
            ordinal -= n;
            continue;
        }
        while (ordinal-- > 0) b &= uint8_t(b - 1);  // drop the lowest set bits
        return i * 8 + std::countr_zero(b);
    }
    return -1;
}

}  // namespace qdb

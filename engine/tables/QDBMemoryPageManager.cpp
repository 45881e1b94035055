// The memory page store: page numbers from a bit set, images in a growable
// array, and the saved form.
#include "tables/QDBMemoryPageManager.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "store/QDBPage.h"
#include "store/QDBStreams.h"
#include "tables/QDBTableErrors.h"
#include "tables/QDBWorkTableErrors.h"

namespace qdb {

namespace {

// The saved header is 4 + 4 + 4 + 2 + 2 + 4 bytes: length, highest page, step, page size,
// reserved, and pages in use.
constexpr int kHeaderBytes = 20;

[[noreturn]] void BadSavedForm() {
    RaiseError(kErrWorkPageStore, "Invalid memory page store data");
}

}  // namespace

TQDBMemoryPageManager::TQDBMemoryPageManager(uint16_t pageSize) : TQDBPageManager(pageSize, 0) {}

// Capacity rises in whole kGrowStep steps; starting from 0, a need of 51 gives 50 and then 100.
// The 64-bit count makes the limit check possible. The new bit bytes are zero, so the new pages
// are free, and their images stay empty until first taken.
void TQDBMemoryPageManager::Grow(int32_t needed) {
    if (needed <= Capacity()) return;
    int64_t capacity = Capacity();
    while (capacity < needed) capacity += kGrowStep;
    if (capacity > INT32_MAX) RaiseError(kErrWorkInvalidPointer, "Invalid pointer");
    m_images.resize(static_cast<size_t>(capacity));
    m_bits.resize(static_cast<size_t>((capacity + 7) / 8), 0);
}

// This has no bounds check of its own; ReadImage and WriteImage call IsInUse first.
uint8_t* TQDBMemoryPageManager::Image(int32_t pageNo) const {
    return m_images[static_cast<size_t>(pageNo)].data();
}

bool TQDBMemoryPageManager::IsInUse(int32_t pageNo) const {
    if (pageNo < 0 || pageNo >= Capacity()) return false;
    return (m_bits[static_cast<size_t>(pageNo) / 8] >> (pageNo % 8)) & 1;
}

void TQDBMemoryPageManager::SetBit(int32_t pageNo, bool used) {
    uint8_t& byte = m_bits[static_cast<size_t>(pageNo) / 8];
    const uint8_t mask = static_cast<uint8_t>(1u << (pageNo % 8));
    byte = used ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

int32_t TQDBMemoryPageManager::TakePageNumber() {
    int32_t pageNo = m_highest + 1;
    // A byte starting at n that lies wholly at or below m_highest and has all 8 bits set is
    // skipped in one step: n becomes n + 7 and the loop's ++ moves it to the next byte. If no
    // clear bit is found, pageNo stays at m_highest + 1.
    for (int32_t n = m_firstFreeHint; n <= m_highest; ++n) {
        if (n % 8 == 0 && n + 8 <= m_highest && m_bits[static_cast<size_t>(n) / 8] == 0xFF) {
            n += 7;
            continue;
        }
        if (!IsInUse(n)) {
            pageNo = n;
            break;
        }
    }
    // This stops the pageNo + 1 passed to Grow from overflowing.
    if (pageNo == INT32_MAX) RaiseError(kErrWorkInvalidPointer, "Invalid pointer");
    Grow(pageNo + 1);
    TQDBMemBlock& image = m_images[static_cast<size_t>(pageNo)];
    // A page that was freed keeps its old bytes, so a reused image is zeroed; a page never used
    // before gets a new block instead.
    if (!image) {
        image = TQDBMemBlock(PageSize(), true);
    } else {
        std::memset(image.data(), 0, static_cast<size_t>(PageSize()));
    }
    SetBit(pageNo, true);
    ++m_inUse;
    m_highest = std::max(m_highest, pageNo);
    m_firstFreeHint = pageNo + 1;
    return pageNo;
}

void TQDBMemoryPageManager::GivePageNumber(int32_t pageNo) {
    // Freeing a page that is not in use does nothing, so m_inUse is never lowered twice for one
    // page. The hint moves down so the next take finds the freed page.
    if (!IsInUse(pageNo)) return;
    SetBit(pageNo, false);
    --m_inUse;
    m_firstFreeHint = std::min(m_firstFreeHint, pageNo);
}

void TQDBMemoryPageManager::ReadImage(int32_t pageNo, uint8_t* dest) const {
    if (!IsInUse(pageNo)) RaiseError(kErrPageNotAllocated, "Not released page is allocated");
    std::memcpy(dest, Image(pageNo), PageSize());
}

void TQDBMemoryPageManager::WriteImage(int32_t pageNo, const uint8_t* source) {
    if (!IsInUse(pageNo)) RaiseError(kErrPageNotAllocated, "Not released page is allocated");
    std::memcpy(Image(pageNo), source, PageSize());
}

void TQDBMemoryPageManager::AllocatePageNumber(TQDBPage& page) {
    const int32_t pageNo = TakePageNumber();
    page.SetPageNo(pageNo);
    // The cached page buffer is also cleared, so the page cache starts from zeros just as the
    // stored image does.
    std::memset(page.Buffer(), 0, static_cast<size_t>(PageSize()));
}

void TQDBMemoryPageManager::ReleasePageNumber(int32_t pageNo) {
    GivePageNumber(pageNo);
}

void TQDBMemoryPageManager::ReadPageImage(TQDBPage& page) {
    ReadImage(page.PageNo(), page.Buffer());
}

void TQDBMemoryPageManager::WritePageImage(TQDBPage& page) {
    WriteImage(page.PageNo(), page.Buffer());
}

void TQDBMemoryPageManager::CheckPageNumber(int32_t pageNo) {
    if (pageNo < 0) RaiseError(20064, "Invalid page number");
}

void TQDBMemoryPageManager::SaveToStream(TQDBStream& stream) {
    uint8_t header[kHeaderBytes];
    StoreLE<int32_t>(header, Capacity());
    StoreLE<int32_t>(header + 4, m_highest);
    StoreLE<int32_t>(header + 8, kGrowStep);
    StoreLE<uint16_t>(header + 12, PageSize());
    StoreLE<uint16_t>(header + 14, 0);
    StoreLE<int32_t>(header + 16, m_inUse);
    stream.WriteExact(header, kHeaderBytes, kErrWorkStreamWrite);
    if (!m_bits.empty())
        stream.WriteExact(m_bits.data(), static_cast<int64_t>(m_bits.size()), kErrWorkStreamWrite);
    // Array entries that were never taken are written as zero pages, so the stream always holds
    // Capacity() images, which is the count LoadFromStream reads back.
    std::vector<uint8_t> zeros(PageSize(), 0);
    for (const TQDBMemBlock& image : m_images) {
        stream.WriteExact(image ? image.data() : zeros.data(), PageSize(), kErrWorkStreamWrite);
    }
}

void TQDBMemoryPageManager::LoadFromStream(TQDBStream& stream) {
    uint8_t header[kHeaderBytes];
    stream.ReadExact(header, kHeaderBytes, kErrWorkStreamRead);
    const int32_t length = LoadLE<int32_t>(header);
    const int32_t highest = LoadLE<int32_t>(header + 4);
    const int32_t step = LoadLE<int32_t>(header + 8);
    const uint16_t pageSize = LoadLE<uint16_t>(header + 12);
    const int32_t inUse = LoadLE<int32_t>(header + 16);
    // The header is checked before anything is allocated. The highest page must lie inside the
    // array, and the page size must match this store's.
    if (length < 0 || highest < -1 || highest >= length || step <= 0 || pageSize != PageSize() || inUse < 0 ||
        inUse > length) {
        BadSavedForm();
    }
    const int64_t bitBytes = (int64_t(length) + 7) / 8;
    const int64_t remaining = stream.GetSize() - stream.GetPosition();
    // The stream must still hold the whole bit set and every image; a header that claims a huge
    // length fails here without allocating.
    if (remaining < bitBytes + int64_t(length) * pageSize) BadSavedForm();
    std::vector<uint8_t> bits(static_cast<size_t>(bitBytes), 0);
    if (bitBytes > 0) stream.ReadExact(bits.data(), bitBytes, kErrWorkStreamRead);
    int32_t counted = 0;
    for (int64_t i = 0; i < bitBytes; ++i) {
        // Bits beyond the array or the highest page would name pages that do not exist.
        for (int b = 0; b < 8; ++b) {
            if (!((bits[static_cast<size_t>(i)] >> b) & 1)) continue;
            if (i * 8 + b > highest) BadSavedForm();
            ++counted;
        }
    }
    // The number of set bits must equal the count of pages in use stored in the header.
    if (counted != inUse) BadSavedForm();
    std::vector<TQDBMemBlock> images(static_cast<size_t>(length));
    for (int32_t n = 0; n < length; ++n) {
        // The blocks are not zeroed here because ReadExact fills every byte of them.
        images[static_cast<size_t>(n)] = TQDBMemBlock(pageSize, false);
        stream.ReadExact(images[static_cast<size_t>(n)].data(), pageSize, kErrWorkStreamRead);
    }
    // Nothing is replaced until every check and read has succeeded, so a failure earlier leaves
    // the store as it was.
    FreeAllPages();
    m_images = std::move(images);
    m_bits = std::move(bits);
    m_highest = highest;
    m_inUse = inUse;
    // The hint goes back to 0 because the loaded free pages may lie anywhere in the array.
    m_firstFreeHint = 0;
}

}  // namespace qdb

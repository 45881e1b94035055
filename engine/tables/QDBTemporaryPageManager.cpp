// The temporary page store: a memory share of pages, the rest in a private
// temporary file.
#include "tables/QDBTemporaryPageManager.h"

#include <algorithm>

#include "store/QDBExcept.h"
#include "store/QDBMemory.h"
#include "store/QDBPage.h"
#include "store/QDBStreams.h"
#include "tables/QDBWorkTableErrors.h"

namespace qdb {

namespace {

// Takes a tenth of the available memory in whole pages, for example 419,430,400 bytes gives
// 41,943,040, which divided by 4,096 gives 10,240 pages; a negative figure clamps to 0, which
// sends every page of a store that is not memory-only to the file.
int32_t MemorySharePages(uint16_t pageSize) {
    const int64_t available = TQDBMemoryManager::Instance().AvailableMemory();
    const int64_t pages = available / 10 / pageSize;
    return static_cast<int32_t>(std::clamp<int64_t>(pages, 0, INT32_MAX));
}

}  // namespace

// The memory share is measured once here and stays fixed for the store's lifetime, however
// available memory changes later.
TQDBTemporaryPageManager::TQDBTemporaryPageManager(bool memoryOnly)
    : TQDBPageManager(TQDBMemoryPageManager::kPageSize, 0),
      m_memoryOnly(memoryOnly),
      m_memoryShare(MemorySharePages(TQDBMemoryPageManager::kPageSize)) {}

TQDBTemporaryPageManager::~TQDBTemporaryPageManager() = default;

int32_t TQDBTemporaryPageManager::PagesInUse() const {
    return m_memory.PagesInUse() + m_filePagesInUse;
}

int32_t TQDBTemporaryPageManager::GetPageCount() {
    // A file page number is never lowered on release, so the count can stay above the pages in
    // use; with memory pages up to 99 and a file page 10,300, it is 10,301.
    return std::max(m_memory.HighestPage() + 1, m_highestFilePage + 1);
}

bool TQDBTemporaryPageManager::FilePageInUse(int32_t pageNo) const {
    // File page n is page M + n, held least-significant bit first: with M = 10,240, page 10,250 is
    // n = 10, bit 2 of byte 1; pages below M or past the bitmap count as not in use.
    const int64_t n = int64_t(pageNo) - m_memoryShare;
    if (n < 0 || n / 8 >= static_cast<int64_t>(m_fileBits.size())) return false;
    return (m_fileBits[static_cast<size_t>(n / 8)] >> (n % 8)) & 1;
}

void TQDBTemporaryPageManager::EnsureFile(int64_t neededSize) {
    if (!m_file) m_file = TQDBFileStream::CreateTemporary(TQDBTemporaryStream::TemporaryFolder());
    // The file offset is the full page number times the page size, so with M = 10,240 the first
    // file page needs 41,947,136 bytes and the file is set to 62,920,704.
    if (m_file->GetSize() < neededSize) m_file->SetSize(neededSize + neededSize / 2);
}

void TQDBTemporaryPageManager::AllocatePageNumber(TQDBPage& page) {
    int32_t pageNo = -1;
    // The memory store never holds a page at or above M, so while it has
    // fewer than M pages in use its lowest free number lies below M.
    if (m_memoryOnly || m_memory.PagesInUse() < m_memoryShare) {
        // The memory store picks its own lowest free number, which by the rule above stays below
        // M.
        pageNo = m_memory.TakePageNumber();
    } else {
        int64_t n = m_fileFreeHint;
        // The scan starts at the hint and stops at the first clear bit or at the bitmap's end,
        // where n then names a new page just past the bitmap.
        while (n / 8 < static_cast<int64_t>(m_fileBits.size()) &&
               ((m_fileBits[static_cast<size_t>(n / 8)] >> (n % 8)) & 1)) {
            ++n;
        }
        // The check is made in 64 bits before the narrowing cast, so a page number past INT32_MAX
        // raises instead of wrapping.
        if (int64_t(m_memoryShare) + n > INT32_MAX) RaiseError(kErrWorkInvalidPointer, "Invalid pointer");
        pageNo = static_cast<int32_t>(m_memoryShare + n);
        EnsureFile((int64_t(pageNo) + 1) * PageSize());
        if (n / 8 >= static_cast<int64_t>(m_fileBits.size()))
            m_fileBits.resize(static_cast<size_t>(n / 8 + 1), 0);
        m_fileBits[static_cast<size_t>(n / 8)] |= static_cast<uint8_t>(1u << (n % 8));
        ++m_filePagesInUse;
        m_highestFilePage = std::max(m_highestFilePage, pageNo);
        // Every bit below n was set and n is now taken, so n + 1 keeps the rule that no free file
        // page lies below the hint.
        m_fileFreeHint = n + 1;
    }
    page.SetPageNo(pageNo);
    // Every new page, in memory or in the file, starts as zeros.
    std::fill_n(page.Buffer(), PageSize(), uint8_t{0});
}

void TQDBTemporaryPageManager::ReleasePageNumber(int32_t pageNo) {
    if (InMemory(pageNo)) {
        m_memory.GivePageNumber(pageNo);
        return;
    }
    // A file page that is not marked in use, including one released twice, is ignored, so the
    // in-use count never drops twice for one page.
    if (!FilePageInUse(pageNo)) return;
    const int64_t n = int64_t(pageNo) - m_memoryShare;
    m_fileBits[static_cast<size_t>(n / 8)] &= static_cast<uint8_t>(~(1u << (n % 8)));
    --m_filePagesInUse;
    // Lowering the hint to the freed bit keeps the next allocation's scan from passing over it.
    m_fileFreeHint = std::min(m_fileFreeHint, n);
}

void TQDBTemporaryPageManager::ReadPageImage(TQDBPage& page) {
    const int32_t pageNo = page.PageNo();
    if (InMemory(pageNo)) {
        m_memory.ReadImage(pageNo, page.Buffer());
        return;
    }
    if (!m_file) RaiseError(kErrWorkInvalidPointer, "Invalid pointer");
    // Reading a file page needs its bit set, so a page that was released or never allocated raises
    // instead of reading stale bytes.
    if (!FilePageInUse(pageNo)) RaiseError(kErrPageNotAllocated, "Not released page is allocated");
    m_file->SetPositionChecked(int64_t(pageNo) * PageSize(), kErrWorkStreamPosition);
    m_file->ReadExact(page.Buffer(), PageSize(), kErrWorkStreamRead);
}

void TQDBTemporaryPageManager::WritePageImage(TQDBPage& page) {
    const int32_t pageNo = page.PageNo();
    if (InMemory(pageNo)) {
        m_memory.WriteImage(pageNo, page.Buffer());
        return;
    }
    if (!m_file) RaiseError(kErrWorkInvalidPointer, "Invalid pointer");
    // A write checks no bitmap bit but first grows the file so the page's whole span exists.
    EnsureFile((int64_t(pageNo) + 1) * PageSize());
    m_file->SetPositionChecked(int64_t(pageNo) * PageSize(), kErrWorkStreamPosition);
    m_file->WriteExact(page.Buffer(), PageSize(), kErrWorkStreamWrite);
}

void TQDBTemporaryPageManager::CheckPageNumber(int32_t pageNo) {
    // Only negative numbers are refused here, with code 20064; pages beyond those allocated are
    // handled by the read path.
    if (pageNo < 0) RaiseError(20064, "Invalid page number");
}

}  // namespace qdb

// Free-space maps: reservations, the search for a free page, file growth,
// and the map changes of a commit (marking, new map pages, shrinking).
#include "store/QDBFreeSpaceManager.h"

#include "store/QDBDiskPageManager.h"
#include "store/QDBExcept.h"

#include <algorithm>
#include <cstring>

namespace qdb {

// Derives the layout constants from the page data size. With a DataSize of 4056, one PFS page
// covers 32448 pages (one bit each) and one EAM page covers 16224 extents (two bits each).
// m_filePages starts at the larger of the header count and the physical file length, so pages
// already present past the committed count are counted.
TQDBDatabaseFreeSpaceManager::TQDBDatabaseFreeSpaceManager(TQDBDiskPageManager& pageManager)
    : m_pm(pageManager) {
    // A header value below 1 is clamped to 1, so the later divisions and modulos by the extent
    // size never divide by zero.
    m_pagesPerExtent = std::max<int32_t>(1, m_pm.Header().PagesPerExtent);
    int32_t dataSize = m_pm.DataSize();
    m_pagesPerPFS = dataSize * 8;
    m_extentsPerEAM = dataSize * 4;
    // Kept as 64-bit because extents per EAM page times pages per extent can exceed the int32
    // range for large pages and extents.
    m_pagesPerEAM = int64_t(m_extentsPerEAM) * m_pagesPerExtent;
    m_filePages = std::max(m_pm.Header().PageCount, m_pm.PagesInFile());
}

// Growth is a tenth of the current size but never less than one extent. For example, 1000 pages
// with 8-page extents grow by 100, and 50 pages grow by 8. An empty file grows by 6 pages,
// whatever the extent size.
int32_t TQDBDatabaseFreeSpaceManager::GrowthStep(int32_t pageCount) const {
    if (pageCount == 0) return 6;
    return std::max(pageCount / 10, m_pagesPerExtent);
}

// A page is a map page when its number is a multiple of the pages per PFS page or of the pages per
// EAM page. The last test catches an EAM page pushed one page on because its position was a PFS
// page: with a = 1, both (a - 1) tests are 0, so page 1 (EAM page 0) counts.
bool TQDBDatabaseFreeSpaceManager::IsFreeSpacePage(int32_t pageNo) const {
    if (pageNo < 0) return false;
    int64_t a = pageNo;
    if (a % m_pagesPerPFS == 0 || a % m_pagesPerEAM == 0) return true;
    return (a - 1) % m_pagesPerPFS == 0 && (a - 1) % m_pagesPerEAM == 0;
}

void TQDBDatabaseFreeSpaceManager::CheckNotFreeSpacePage(int32_t pageNo) const {
    if (IsFreeSpacePage(pageNo)) RaiseError(30434, "Cannot delete PFS or EAM page. PageNo=%d", pageNo);
}

// Page 0 is always a PFS position, so EAM index 0 lands on page 1. Numbers beyond int32 are
// clamped to INT32_MAX, which lies past any file size.
int32_t TQDBDatabaseFreeSpaceManager::EAMPageNo(int32_t eamIndex) const {
    int64_t at = int64_t(eamIndex) * m_pagesPerEAM;
    if (at % m_pagesPerPFS == 0) ++at;
    return static_cast<int32_t>(std::min<int64_t>(at, INT32_MAX));
}

// The PFS page covering the last page, or -1 for an empty file. With 32448 pages per PFS page, a
// count of 32448 gives 0 and 32449 gives 1.
int32_t TQDBDatabaseFreeSpaceManager::LastPFSIndex(int32_t pageCount) const {
    return pageCount <= 0 ? -1 : (pageCount - 1) / m_pagesPerPFS;
}

int32_t TQDBDatabaseFreeSpaceManager::LastEAMIndex(int32_t pageCount) const {
    if (pageCount <= 0) return -1;
    // Starts from the EAM region that holds the last page; the loop below then steps back while
    // that region's EAM page lies at or past the count.
    int32_t k = static_cast<int32_t>((int64_t(pageCount) - 1) / m_pagesPerEAM);
    // The EAM page of the last region may sit one page behind a PFS page that
    // ends the file; it does not exist then.
    while (k >= 0 && EAMPageNo(k) >= pageCount) --k;
    return k;
}

// Only the cached committed map pages are dropped; the reservations and m_filePages stay as they
// are.
void TQDBDatabaseFreeSpaceManager::Forget() {
    m_pages.clear();
}

// Cached map pages at or past the new end no longer exist and are dropped. The file is then taken
// to hold exactly pageCount pages, even if that is less than before.
void TQDBDatabaseFreeSpaceManager::FileCut(int32_t pageCount) {
    m_pages.erase(m_pages.lower_bound(pageCount), m_pages.end());
    m_filePages = pageCount;
}

void TQDBDatabaseFreeSpaceManager::Refresh() {
    const int32_t count = m_pm.Header().PageCount;
    if (m_pm.SoleWriter()) {
        // Nobody else changes the file: what was read is still what it holds.
        m_filePages = std::max(m_filePages, count);
        return;
    }
    // In shared mode the cache is cleared before the header is reloaded, so every map page is read
    // again against the page count now stored.
    m_pages.clear();
    m_pm.RefreshHeader();
    m_filePages = std::max(m_pm.Header().PageCount, m_pm.PagesInFile());
}

// The cache is checked first. A page read from disk is type-checked (30423 for PFS, 30424 for EAM)
// before it is cached, so a page of the wrong type never enters the cache. The returned reference
// stays valid until Forget, FileCut, Refresh or CommitDone clears or erases its entry.
TQDBPage& TQDBDatabaseFreeSpaceManager::FSPage(int32_t pageNo, uint16_t type) {
    auto it = m_pages.find(pageNo);
    if (it != m_pages.end()) {
        CheckPageType(it->second->PageType(), type, type == PageTypeCode(TQDBPageType::PFS) ? 30423 : 30424);
        return *it->second;
    }
    auto page = std::make_unique<TQDBPage>(m_pm, pageNo, kSystemSession);
    page->InitHeader();
    m_pm.ReadPage(*page);
    CheckPageType(page->PageType(), type, type == PageTypeCode(TQDBPageType::PFS) ? 30423 : 30424);
    return *m_pages.emplace(pageNo, std::move(page)).first->second;
}

// Pages at or past the committed count are reported unused without reading any map. For example,
// page 40000 with 32448 pages per PFS page is looked up in the PFS page at 32448, at bit 7552,
// which is byte 944, bit 0.
bool TQDBDatabaseFreeSpaceManager::IsPageUsed(int32_t pageNo) {
    if (pageNo < 0 || pageNo >= m_pm.Header().PageCount) return false;
    int32_t pfs = pageNo / m_pagesPerPFS * m_pagesPerPFS;
    TQDBPage& page = FSPage(pfs, PageTypeCode(TQDBPageType::PFS));
    int32_t bit = pageNo - pfs;
    return (page.Data()[bit / 8] >> (bit % 8)) & 1;
}

// ---- reservations -------------------------------------------------------------

bool TQDBDatabaseFreeSpaceManager::IsReserved(int32_t pageNo) const {
    // Only this process's in-memory bit sets are consulted; reservations of other processes are
    // checked by ReservedByOther.
    if (pageNo < 0) return false;
    auto it = m_reservedBits.find(pageNo / m_pagesPerPFS);
    if (it == m_reservedBits.end()) return false;
    int32_t bit = pageNo % m_pagesPerPFS;
    return (it->second[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1;
}

bool TQDBDatabaseFreeSpaceManager::ReservedByOther(int32_t pageNo) {
    // With a sole writer no other process can hold a reservation, so the page manager is only
    // asked in shared mode.
    return !m_pm.SoleWriter() && m_pm.IsPageReservedElsewhere(pageNo);
}

void TQDBDatabaseFreeSpaceManager::Reserve(int32_t pageNo) {
    // In shared mode the byte-range lock is taken first. If another process holds it, 20231 is
    // raised and nothing is recorded locally.
    if (!m_pm.SoleWriter() && !m_pm.LockPageReservation(pageNo)) RaiseError(20231, "Database is locked");
    std::vector<uint8_t>& bits = m_reservedBits[pageNo / m_pagesPerPFS];
    // A region's bit set is created on first use with one byte per PFS data byte. Because it has
    // the same shape as a PFS page, SearchEAMPage can OR it over the PFS bits byte for byte.
    if (bits.empty()) bits.assign(static_cast<size_t>(m_pm.DataSize()), 0);
    int32_t bit = pageNo % m_pagesPerPFS;
    bits[static_cast<size_t>(bit / 8)] |= uint8_t(1u << (bit % 8));
    ++m_reservedCount;
}

// Regions that end at or before `first` are skipped whole, and bytes of zero end the inner loop at
// once. PrepareCommit uses this so that a shrink never cuts off a page this process has reserved.
bool TQDBDatabaseFreeSpaceManager::AnyReservedFrom(int32_t first) const {
    for (const auto& [region, bits] : m_reservedBits) {
        const int64_t base = int64_t(region) * m_pagesPerPFS;
        if (base + m_pagesPerPFS <= first) continue;
        for (size_t b = 0; b < bits.size(); ++b) {
            for (int k = 0; bits[b] && k < 8; ++k) {
                if (((bits[b] >> k) & 1) && base + int64_t(b) * 8 + k >= first) return true;
            }
        }
    }
    return false;
}

void TQDBDatabaseFreeSpaceManager::Release(int32_t pageNo) {
    // A page that is not reserved here is ignored, so releasing it twice does nothing. A region's
    // bit set stays allocated even when all its bits are clear.
    if (!IsReserved(pageNo)) return;
    auto it = m_reservedBits.find(pageNo / m_pagesPerPFS);
    int32_t bit = pageNo % m_pagesPerPFS;
    it->second[static_cast<size_t>(bit / 8)] &= uint8_t(~(1u << (bit % 8)));
    --m_reservedCount;
    if (!m_pm.SoleWriter()) m_pm.UnlockPageReservation(pageNo);
}

// ---- search and growth ----------------------------------------------------------

bool TQDBDatabaseFreeSpaceManager::Usable(int64_t pageNo) {
    // Page numbers are int32, so any candidate past INT32_MAX is refused. Otherwise the page must
    // be neither a map page nor reserved by this or another process.
    if (pageNo > INT32_MAX) return false;
    int32_t p = static_cast<int32_t>(pageNo);
    return !IsFreeSpacePage(p) && !IsReserved(p) && !ReservedByOther(p);
}

// Walks the EAM page's two-bit extent codes; a code whose high bit is clear may have a free page.
// For such an extent, every PFS page covering it is scanned from its first byte with reservations
// OR-ed in, so a hit may lie outside the extent examined. `scanned` keeps a PFS page from being
// scanned twice. Extents ascend, so the first extent starting at or past the committed count ends
// the search with -1.
int32_t TQDBDatabaseFreeSpaceManager::SearchEAMPage(int32_t eamIndex) {
    const int32_t count = m_pm.Header().PageCount;
    const int dataSize = m_pm.DataSize();
    TQDBPage& eam = FSPage(EAMPageNo(eamIndex), PageTypeCode(TQDBPageType::EAM));
    const uint8_t* map = eam.Data();
    std::vector<int64_t> scanned;
    for (int32_t i = 0; i < dataSize; ++i) {
        if (map[i] == 0xFF) continue;
        for (int pair = 0; pair < 4; ++pair) {
            // Bit 2*pair+1 is the high bit of this extent's code; when it is set the code is 11
            // (full).
            if ((map[i] >> (2 * pair + 1)) & 1) continue;
            // For example, EAM index 1, byte 3, pair 2 with 16224 extents per EAM page gives
            // extent 16224 + 14 = 16238.
            int64_t extent = int64_t(eamIndex) * m_extentsPerEAM + i * 4 + pair;
            int64_t firstPage = extent * m_pagesPerExtent;
            if (firstPage >= count) return -1;
            int64_t lastPage = firstPage + m_pagesPerExtent - 1;
            // The first free page of each PFS page that covers the extent,
            // scanned from the PFS page's first byte.
            for (int64_t pfs = firstPage / m_pagesPerPFS; pfs <= lastPage / m_pagesPerPFS; ++pfs) {
                int64_t pfsNo = pfs * m_pagesPerPFS;
                if (pfsNo >= count) break;
                if (std::find(scanned.begin(), scanned.end(), pfsNo) != scanned.end()) continue;
                scanned.push_back(pfsNo);
                const uint8_t* bits =
                    FSPage(static_cast<int32_t>(pfsNo), PageTypeCode(TQDBPageType::PFS)).Data();
                auto reserved = m_reservedBits.find(static_cast<int32_t>(pfs));
                const uint8_t* taken = reserved == m_reservedBits.end() ? nullptr : reserved->second.data();
                for (int32_t b = 0; b < dataSize; ++b) {
                    uint8_t byte = bits[b] | (taken ? taken[b] : 0);
                    if (byte == 0xFF) continue;
                    int64_t base = pfsNo + int64_t(b) * 8;
                    // Pages at or past the committed count are not covered by the committed maps;
                    // FindInTail hands those out.
                    if (base >= count) break;
                    for (int k = 0; k < 8; ++k) {
                        if ((byte >> k) & 1) continue;
                        if (base + k >= count) break;
                        if (Usable(base + k)) return static_cast<int32_t>(base + k);
                    }
                }
            }
        }
    }
    return -1;
}

// The last EAM region is searched first, then the earlier regions from index 0 upward. Returns -1
// when no committed page is free.
int32_t TQDBDatabaseFreeSpaceManager::FindCommittedFree() {
    const int32_t count = m_pm.Header().PageCount;
    int32_t last = LastEAMIndex(count);
    if (last < 0) return -1;
    int32_t hit = SearchEAMPage(last);
    for (int32_t k = 0; hit < 0 && k < last; ++k) hit = SearchEAMPage(k);
    return hit;
}

// Scans the pages between the committed count and m_filePages. These are file space that the
// committed maps do not yet describe, so each one is free unless it is a map page or reserved.
int32_t TQDBDatabaseFreeSpaceManager::FindInTail() {
    for (int64_t p = m_pm.Header().PageCount; p < m_filePages; ++p) {
        // Whole bytes of reserved pages are skipped at once.
        int32_t inRegion = static_cast<int32_t>(p % m_pagesPerPFS);
        // The skip only happens at a byte boundary of the region. There, p += 7 plus the loop's
        // ++p moves on to the next reservation byte.
        if (inRegion % 8 == 0) {
            auto it = m_reservedBits.find(static_cast<int32_t>(p / m_pagesPerPFS));
            if (it != m_reservedBits.end() && it->second[static_cast<size_t>(inRegion / 8)] == 0xFF) {
                p += 7;
                continue;
            }
        }
        if (Usable(p)) return static_cast<int32_t>(p);
    }
    return -1;
}

// Grows from m_filePages rather than the committed count, so growth reserved earlier is built
// upon. For example, 1000 pages with 8-page extents grow by 100, giving pages 1000 to 1099.
void TQDBDatabaseFreeSpaceManager::Grow() {
    const int32_t count = m_filePages;
    int64_t n = GrowthStep(count);
    // The first page handed out of the growth must not be a map page, and
    // the growth does not end on one.
    int64_t candidate = count;
    while (IsFreeSpacePage(static_cast<int32_t>(std::min<int64_t>(candidate, INT32_MAX)))) ++candidate;
    // If every page of the step is a map page, the step is widened to take in the first non-map
    // page after them.
    if (candidate >= count + n) n = candidate - count + 1;
    while (count + n - 1 <= INT32_MAX && IsFreeSpacePage(static_cast<int32_t>(count + n - 1))) ++n;
    if (count + n > INT32_MAX) {
        RaiseError(30430, "Page: %d cannot be addressed. TotalPageCount=%d", candidate, count);
    }
    // Disk space is reserved before m_filePages changes, so a failed reservation leaves the known
    // size as it was.
    m_pm.ReserveFileSpace(count, static_cast<int32_t>(count + n));
    m_filePages = static_cast<int32_t>(count + n);
}

int32_t TQDBDatabaseFreeSpaceManager::AllocatePage() {
    // The search and the reservation both run under the database lock, so two processes cannot
    // pick the same page. The catch releases the lock on any exception and rethrows it.
    m_pm.LockDatabaseOrRaise(20231);
    int32_t pageNo = -1;
    try {
        Refresh();
        pageNo = FindCommittedFree();
        if (pageNo < 0) pageNo = FindInTail();
        if (pageNo < 0) {
            Grow();
            pageNo = FindInTail();
        }
        // Raised when even the grown tail gives no usable page.
        if (pageNo < 0) RaiseError(20064, "Invalid page number");
        Reserve(pageNo);
    } catch (...) {
        m_pm.UnlockDatabase();
        throw;
    }
    m_pm.UnlockDatabase();
    return pageNo;
}

// ---- the map changes of a commit -----------------------------------------------------

TQDBPage& TQDBDatabaseFreeSpaceManager::CreateWorkPage(PageMap& work, int32_t pageNo, uint16_t type) {
    // Any existing work entry for pageNo is replaced. The reference stays valid while the map owns
    // the page, because the page is held through a unique_ptr.
    auto page = std::make_unique<TQDBPage>(m_pm, pageNo, kSystemSession);
    page->InitHeader();
    page->SetPageType(type);
    page->Data()[0] = 1;  // PFS: its own bit; EAM: the first extent described
    TQDBPage& ref = *page;
    work[pageNo] = std::move(page);
    return ref;
}

// Each map page is copied at most once per commit, and later changes go to the copy. The cached
// committed page therefore stays untouched until CommitDone. Pages at or past the committed count
// have no committed image and are created fresh.
TQDBPage& TQDBDatabaseFreeSpaceManager::WorkPage(PageMap& work, int32_t pageNo, uint16_t type) {
    auto it = work.find(pageNo);
    if (it != work.end()) return *it->second;
    if (pageNo >= m_pm.Header().PageCount) return CreateWorkPage(work, pageNo, type);
    TQDBPage& committed = FSPage(pageNo, type);
    auto copy = std::make_unique<TQDBPage>(m_pm, pageNo, kSystemSession);
    // The whole buffer, page header included, is copied, so the copy keeps the committed page's
    // type and header fields.
    std::memcpy(copy->Buffer(), committed.Buffer(), static_cast<size_t>(m_pm.PageSize()));
    TQDBPage& ref = *copy;
    work[pageNo] = std::move(copy);
    return ref;
}

// Reads the bit from the work copy when there is one, otherwise from the committed page. Pages
// outside 0..count-1 count as unused.
bool TQDBDatabaseFreeSpaceManager::WorkPageUsed(PageMap& work, int32_t count, int64_t pageNo) {
    if (pageNo < 0 || pageNo >= count) return false;
    int32_t pfs = static_cast<int32_t>(pageNo / m_pagesPerPFS * m_pagesPerPFS);
    const uint8_t* bits = nullptr;
    auto it = work.find(pfs);
    if (it != work.end()) {
        bits = it->second->Data();
    } else if (pfs < m_pm.Header().PageCount) {
        bits = FSPage(pfs, PageTypeCode(TQDBPageType::PFS)).Data();
    } else {
        return false;  // a region whose map page is not there yet
    }
    int64_t bit = pageNo - pfs;
    return (bits[bit / 8] >> (bit % 8)) & 1;
}

// Counts the extent's used and free pages, stopping once one of each has been seen. The code is 11
// when no page is free and 01 otherwise. For example, an 8-page extent with every page used gets
// 11; with one page free it gets 01.
void TQDBDatabaseFreeSpaceManager::RecomputeExtent(PageMap& work, int32_t count, int64_t extent) {
    int64_t first = extent * m_pagesPerExtent;
    int used = 0, free = 0;
    for (int64_t p = first; p < first + m_pagesPerExtent && !(used && free); ++p) {
        (WorkPageUsed(work, count, p) ? used : free)++;
    }
    uint8_t code = free == 0 ? 0x3 : 0x1;
    int32_t eamIndex = static_cast<int32_t>(extent / m_extentsPerEAM);
    int32_t j = static_cast<int32_t>(extent % m_extentsPerEAM);
    int32_t eamNo = EAMPageNo(eamIndex);
    if (eamNo >= count) return;  // the region's map page is not there
    // Extent j's code sits in byte j/4 at bits 2*(j%4); for j = 6 that is byte 1, bits 4 and 5.
    const int shift = 2 * (j % 4);
    auto it = work.find(eamNo);
    // Reads from the work copy when there is one, or when the page is new and has no committed
    // image. Otherwise it reads the committed page, so no copy is made just to compare; only a
    // changed code copies the EAM page into the commit.
    TQDBPage& current = it != work.end() || eamNo >= m_pm.Header().PageCount
                            ? WorkPage(work, eamNo, PageTypeCode(TQDBPageType::EAM))
                            : FSPage(eamNo, PageTypeCode(TQDBPageType::EAM));
    if (((current.Data()[j / 4] >> shift) & 0x3) == code) return;  // unchanged: not written
    uint8_t& byte = WorkPage(work, eamNo, PageTypeCode(TQDBPageType::EAM)).Data()[j / 4];
    byte = uint8_t((byte & ~(0x3 << shift)) | (code << shift));
}

// Refuses pages outside the new count (30430 for used, 30431 for free) and bits already in the
// requested state (30425 or 30427). A duplicate in `allocated` or `freed` therefore raises. After
// the PFS bit flips, the extent's EAM code is recomputed.
void TQDBDatabaseFreeSpaceManager::MarkWork(PageMap& work, int32_t count, int32_t pageNo, bool used) {
    if (pageNo < 0 || pageNo >= count) {
        RaiseError(used ? 30430 : 30431, "Page: %d cannot be addressed. TotalPageCount=%d", pageNo, count);
    }
    int32_t pfs = pageNo / m_pagesPerPFS * m_pagesPerPFS;
    TQDBPage& page = WorkPage(work, pfs, PageTypeCode(TQDBPageType::PFS));
    int32_t bit = pageNo - pfs;
    uint8_t& byte = page.Data()[bit / 8];
    uint8_t mask = uint8_t(1u << (bit % 8));
    if (used && (byte & mask)) RaiseError(30425, "Page: %d already used", pageNo);
    if (!used && !(byte & mask)) RaiseError(30427, "Page: %d already free", pageNo);
    byte = used ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
    RecomputeExtent(work, count, pageNo / m_pagesPerExtent);
}

// Scans the PFS bits from the last region down, and within a page from its highest byte and bit
// down. The first set bit inside the count that is not a map page is the answer. Returns -1 when
// only map pages are marked used.
int32_t TQDBDatabaseFreeSpaceManager::RecomputeLastUsedPage(PageMap& work, int32_t count) {
    const int dataSize = m_pm.DataSize();
    for (int32_t k = LastPFSIndex(count); k >= 0; --k) {
        int32_t pfsNo = k * m_pagesPerPFS;
        auto it = work.find(pfsNo);
        const uint8_t* bits =
            it != work.end() ? it->second->Data() : FSPage(pfsNo, PageTypeCode(TQDBPageType::PFS)).Data();
        for (int32_t i = dataSize - 1; i >= 0; --i) {
            if (bits[i] == 0) continue;
            for (int bit = 7; bit >= 0; --bit) {
                if (!((bits[i] >> bit) & 1)) continue;
                int64_t pageNo = int64_t(pfsNo) + int64_t(i) * 8 + bit;
                if (pageNo >= count || IsFreeSpacePage(static_cast<int32_t>(pageNo))) continue;
                return static_cast<int32_t>(pageNo);
            }
        }
    }
    return -1;
}

TQDBMapChanges TQDBDatabaseFreeSpaceManager::PrepareCommit(const std::vector<int32_t>& allocated,
                                                           const std::vector<int32_t>& freed) {
    // Refresh comes first so the header counts are current. The new count is the largest of the
    // committed count, m_filePages and each allocated page plus 1. For example, going from 32448
    // to 32500 pages moves the last PFS index from 0 to 1, so a new PFS page is created at 32448.
    Refresh();
    const TQDBFileHeader& h = m_pm.Header();
    const int32_t oldCount = h.PageCount;
    int32_t count = std::max(oldCount, m_filePages);
    for (int32_t p : allocated) count = std::max(count, p + 1);

    TQDBMapChanges changes;
    PageMap& work = changes.Pages;
    // Map pages of the region the file gained since the last commit.
    std::vector<int32_t> newPFS, newEAM;
    for (int32_t k = LastPFSIndex(oldCount) + 1; k <= LastPFSIndex(count); ++k) {
        newPFS.push_back(k * m_pagesPerPFS);
        CreateWorkPage(work, k * m_pagesPerPFS, PageTypeCode(TQDBPageType::PFS));
    }
    for (int32_t k = LastEAMIndex(oldCount) + 1; k <= LastEAMIndex(count); ++k) {
        newEAM.push_back(EAMPageNo(k));
        CreateWorkPage(work, EAMPageNo(k), PageTypeCode(TQDBPageType::EAM));
    }
    // A new EAM page may fall in a region whose PFS page is committed; WorkPage then copies that
    // PFS page before its bit is set.
    for (int32_t eamNo : newEAM) {
        int32_t pfs = eamNo / m_pagesPerPFS * m_pagesPerPFS;
        TQDBPage& page = WorkPage(work, pfs, PageTypeCode(TQDBPageType::PFS));
        int32_t bit = eamNo - pfs;
        page.Data()[bit / 8] |= uint8_t(1u << (bit % 8));
    }
    for (int32_t pfsNo : newPFS) RecomputeExtent(work, count, pfsNo / m_pagesPerExtent);
    for (int32_t eamNo : newEAM) RecomputeExtent(work, count, eamNo / m_pagesPerExtent);

    int32_t lastUsed = h.LastUsedPage;
    for (int32_t p : allocated) {
        MarkWork(work, count, p, true);
        lastUsed = std::max(lastUsed, p);
    }
    for (int32_t p : freed) MarkWork(work, count, p, false);
    // The last used page is recomputed only when pages were freed, because allocations alone can
    // only raise it.
    if (!freed.empty()) {
        lastUsed = RecomputeLastUsedPage(work, count);
        // Shrinking: the file keeps fewer free pages at its end than a growth
        // step, unless a page there is reserved by a running transaction.
        int32_t step = GrowthStep(count);
        int32_t tail = count - lastUsed - 1;
        if (tail >= step) {
            // Cuts whole growth steps off the free tail. For example, with 1000 pages, last used
            // page 749 and a step of 100, the tail is 250 and the file is trimmed to 1000 - 200 =
            // 800 pages, keeping 50 free pages.
            int32_t trimmed = count - tail / step * step;
            bool reserved = AnyReservedFrom(trimmed);
            // Other processes are only asked when no local reservation was found.
            if (!reserved && !m_pm.SoleWriter()) reserved = m_pm.IsTailReservedElsewhere(trimmed);
            if (!reserved) {
                count = trimmed;
                // Work pages at or past the cut describe pages no longer in the file and are
                // dropped.
                work.erase(work.lower_bound(trimmed), work.end());
                changes.TrimTo = trimmed;
            }
        }
    }
    changes.PageCount = count;
    changes.LastUsedPage = lastUsed;
    return changes;
}

void TQDBDatabaseFreeSpaceManager::CommitDone(TQDBMapChanges& changes,
                                              const std::vector<int32_t>& allocated) {
    // The reservations of the committed pages end first. In shared mode the cache is cleared so
    // the maps are read again. As sole writer, the work images are moved in as the committed
    // pages, and those past the new count are dropped. m_filePages becomes the cut size, or
    // otherwise at least the new count.
    for (int32_t p : allocated) Release(p);
    if (!m_pm.SoleWriter()) {
        m_pages.clear();
    } else {
        for (auto& [pageNo, page] : changes.Pages) m_pages[pageNo] = std::move(page);
        m_pages.erase(m_pages.lower_bound(changes.PageCount), m_pages.end());
    }
    changes.Pages.clear();
    m_filePages = changes.TrimTo >= 0 ? changes.TrimTo : std::max(m_filePages, changes.PageCount);
}

}  // namespace qdb

// Free-space maps: allocation search, file growth and shrinking.
#include "store/QDBFreeSpaceManager.h"

#include "store/QDBDiskPageManager.h"
#include "store/QDBExcept.h"

#include <algorithm>
#include <cstring>

namespace qdb {

TQDBDatabaseFreeSpaceManager::TQDBDatabaseFreeSpaceManager(TQDBDiskPageManager& pageManager)
    : m_pm(pageManager) {
    m_pagesPerExtent = std::max<int32_t>(1, m_pm.Header().PagesPerExtent);
    int32_t dataSize = m_pm.DataSize();
    m_pagesPerPFS = dataSize * 8;
    m_extentsPerEAM = dataSize * 4;
    m_pagesPerEAM = int64_t(m_extentsPerEAM) * m_pagesPerExtent;
    m_lastUsedPage = m_pm.Header().LastUsedPage;
    m_pageCount = m_pm.Header().PageCount;
}

int32_t TQDBDatabaseFreeSpaceManager::GrowthStep(int32_t pageCount) const {
    if (pageCount == 0) return 6;
    return std::max(pageCount / 10, m_pagesPerExtent);
}

bool TQDBDatabaseFreeSpaceManager::IsFreeSpacePage(int32_t pageNo) const {
    if (pageNo < 0) return false;
    int64_t a = pageNo;
    if (a % m_pagesPerPFS == 0 || a % m_pagesPerEAM == 0) return true;
    return (a - 1) % m_pagesPerPFS == 0 && (a - 1) % m_pagesPerEAM == 0;
}

void TQDBDatabaseFreeSpaceManager::CheckNotFreeSpacePage(int32_t pageNo) const {
    if (IsFreeSpacePage(pageNo)) RaiseError(30434, "Cannot delete PFS or EAM page. PageNo=%d", pageNo);
}

int32_t TQDBDatabaseFreeSpaceManager::EAMPageNo(int32_t eamIndex) const {
    int64_t at = int64_t(eamIndex) * m_pagesPerEAM;
    if (at % m_pagesPerPFS == 0) ++at;
    return static_cast<int32_t>(at);
}

int32_t TQDBDatabaseFreeSpaceManager::LastPFSIndex(int32_t pageCount) const {
    return pageCount <= 0 ? -1 : (pageCount - 1) / m_pagesPerPFS;
}

int32_t TQDBDatabaseFreeSpaceManager::LastEAMIndex(int32_t pageCount) const {
    if (pageCount <= 0) return -1;
    int32_t k = static_cast<int32_t>((int64_t(pageCount) - 1) / m_pagesPerEAM);
    // The EAM page of the last region may sit one page behind a PFS page that
    // ends the file; it does not exist then.
    while (k >= 0 && EAMPageNo(k) >= pageCount) --k;
    return k;
}

void TQDBDatabaseFreeSpaceManager::BeginOperation() {
    // Another writer may have changed the header and the maps since the last
    // operation, unless there is none: then the map pages read before are
    // still what the file holds (every change is written through at once).
    if (!m_pm.SoleWriter()) {
        m_pages.clear();
        m_pm.ReadHeader();
    }
    m_lastUsedPage = m_pm.Header().LastUsedPage;
    m_pageCount = m_pm.Header().PageCount;
}

void TQDBDatabaseFreeSpaceManager::EndOperation() {
    if (!m_pm.SoleWriter()) m_pages.clear();
    TQDBFileHeader& h = m_pm.Header();
    if (h.LastUsedPage != m_lastUsedPage || h.PageCount != m_pageCount) {
        h.LastUsedPage = m_lastUsedPage;
        h.PageCount = m_pageCount;
        m_pm.WriteHeader();
    }
}

TQDBPage& TQDBDatabaseFreeSpaceManager::FSPage(int32_t pageNo, uint16_t type) {
    auto it = m_pages.find(pageNo);
    if (it != m_pages.end()) return *it->second;
    auto page = std::make_unique<TQDBPage>(m_pm, pageNo, kSystemSession);
    page->InitHeader();
    m_pm.ReadPage(*page);
    CheckPageType(page->PageType(), type, type == PageTypeCode(TQDBPageType::PFS) ? 30423 : 30424);
    return *m_pages.emplace(pageNo, std::move(page)).first->second;
}

TQDBPage& TQDBDatabaseFreeSpaceManager::CreateFSPage(int32_t pageNo, uint16_t type) {
    auto page = std::make_unique<TQDBPage>(m_pm, pageNo, kSystemSession);
    page->InitHeader();
    page->SetPageType(type);
    page->Data()[0] = 1;
    TQDBPage& ref = *page;
    m_pages[pageNo] = std::move(page);
    WriteFSPage(ref);
    return ref;
}

void TQDBDatabaseFreeSpaceManager::WriteFSPage(TQDBPage& page) { m_pm.WritePage(page); }

bool TQDBDatabaseFreeSpaceManager::IsPageUsed(int32_t pageNo) {
    if (pageNo < 0) return false;
    int32_t pfs = pageNo / m_pagesPerPFS * m_pagesPerPFS;
    if (pfs > m_lastUsedPage || pfs >= m_pageCount) return false;
    TQDBPage& page = FSPage(pfs, PageTypeCode(TQDBPageType::PFS));
    int32_t bit = pageNo - pfs;
    return (page.Data()[bit / 8] >> (bit % 8)) & 1;
}

void TQDBDatabaseFreeSpaceManager::MarkPage(int32_t pageNo, bool used) {
    if (pageNo < 0 || pageNo >= m_pageCount) {
        RaiseError(used ? 30430 : 30431, "Page: %d cannot be addressed. TotalPageCount=%d", pageNo, m_pageCount);
    }
    int32_t pfs = pageNo / m_pagesPerPFS * m_pagesPerPFS;
    TQDBPage& page = FSPage(pfs, PageTypeCode(TQDBPageType::PFS));
    int32_t bit = pageNo - pfs;
    uint8_t& byte = page.Data()[bit / 8];
    uint8_t mask = uint8_t(1u << (bit % 8));
    if (used && (byte & mask)) RaiseError(30425, "Page: %d already used", pageNo);
    if (!used && !(byte & mask)) RaiseError(30427, "Page: %d already free", pageNo);
    byte = used ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
    WriteFSPage(page);
    RecomputeExtent(pageNo / m_pagesPerExtent);
}

void TQDBDatabaseFreeSpaceManager::RecomputeExtent(int64_t extent) {
    int64_t first = extent * m_pagesPerExtent;
    int used = 0, free = 0;
    for (int64_t p = first; p < first + m_pagesPerExtent && !(used && free); ++p) {
        if (p > INT32_MAX) break;
        (IsPageUsed(static_cast<int32_t>(p)) ? used : free)++;
    }
    uint8_t code = free == 0 ? 0x3 : 0x1;
    int32_t eamIndex = static_cast<int32_t>(extent / m_extentsPerEAM);
    int32_t j = static_cast<int32_t>(extent % m_extentsPerEAM);
    int32_t eamNo = EAMPageNo(eamIndex);
    if (eamNo >= m_pageCount) return;  // the region's map page is not there yet
    TQDBPage& eam = FSPage(eamNo, PageTypeCode(TQDBPageType::EAM));
    uint8_t& byte = eam.Data()[j / 4];
    int shift = 2 * (j % 4);
    uint8_t updated = uint8_t((byte & ~(0x3 << shift)) | (code << shift));
    if (updated != byte) {
        byte = updated;
        WriteFSPage(eam);
    }
}

int32_t TQDBDatabaseFreeSpaceManager::SearchEAMPage(int32_t eamIndex) {
    TQDBPage& eam = FSPage(EAMPageNo(eamIndex), PageTypeCode(TQDBPageType::EAM));
    const uint8_t* map = eam.Data();
    int64_t extent = -1;
    for (int32_t i = 0; i < m_pm.DataSize() && extent < 0; ++i) {
        if (map[i] == 0xFF) continue;
        for (int pair = 0; pair < 4; ++pair) {
            if (((map[i] >> (2 * pair + 1)) & 1) == 0) {
                extent = int64_t(eamIndex) * m_extentsPerEAM + i * 4 + pair;
                break;
            }
        }
    }
    if (extent < 0) return -1;
    int64_t firstPage = extent * m_pagesPerExtent;
    int64_t lastPage = firstPage + m_pagesPerExtent - 1;
    for (int64_t pfs = firstPage / m_pagesPerPFS; pfs <= lastPage / m_pagesPerPFS; ++pfs) {
        int64_t pfsNo = pfs * m_pagesPerPFS;
        if (pfsNo >= m_pageCount) return -1;
        const uint8_t* bits = FSPage(static_cast<int32_t>(pfsNo), PageTypeCode(TQDBPageType::PFS)).Data();
        for (int32_t i = 0; i < m_pm.DataSize(); ++i) {
            if (bits[i] == 0xFF) continue;
            int bit = 0;
            while ((bits[i] >> bit) & 1) ++bit;
            int64_t candidate = pfsNo + int64_t(i) * 8 + bit;
            return candidate < m_pageCount ? static_cast<int32_t>(candidate) : -1;
        }
    }
    return -1;
}

int32_t TQDBDatabaseFreeSpaceManager::FindFreePage() {
    if (m_lastUsedPage == -1) return -1;
    int32_t last = LastEAMIndex(m_pageCount);
    if (last < 0) return -1;
    int32_t hit = SearchEAMPage(last);
    for (int32_t k = 0; hit < 0 && k < last; ++k) hit = SearchEAMPage(k);
    if (hit >= 0) MarkPage(hit, true);
    return hit;
}

int32_t TQDBDatabaseFreeSpaceManager::Grow() {
    bool fresh = m_lastUsedPage == -1;
    int32_t oldPFS = fresh ? -1 : LastPFSIndex(m_pageCount);
    int32_t oldEAM = fresh ? -1 : LastEAMIndex(m_pageCount);
    int64_t candidate = int64_t(m_lastUsedPage) + 1;
    while (IsFreeSpacePage(static_cast<int32_t>(candidate))) ++candidate;
    int64_t n = GrowthStep(m_pageCount);
    if (candidate >= m_pageCount + n) n = candidate - m_pageCount + 1;
    while (IsFreeSpacePage(static_cast<int32_t>(m_pageCount + n - 1))) ++n;
    if (m_pageCount + n > INT32_MAX) RaiseError(30430, "Page: %d cannot be addressed. TotalPageCount=%d",
                                                 static_cast<int64_t>(candidate), m_pageCount);
    m_pm.AddPagesToFile(static_cast<int32_t>(n));
    m_pageCount = m_pm.Header().PageCount;

    std::vector<int32_t> newPFS, newEAM;
    for (int32_t k = oldPFS + 1; k <= LastPFSIndex(m_pageCount); ++k) {
        newPFS.push_back(k * m_pagesPerPFS);
        CreateFSPage(k * m_pagesPerPFS, PageTypeCode(TQDBPageType::PFS));
    }
    for (int32_t k = oldEAM + 1; k <= LastEAMIndex(m_pageCount); ++k) {
        newEAM.push_back(EAMPageNo(k));
        CreateFSPage(EAMPageNo(k), PageTypeCode(TQDBPageType::EAM));
    }
    m_lastUsedPage = std::max<int32_t>(m_lastUsedPage, static_cast<int32_t>(candidate));
    for (int32_t eamNo : newEAM) {
        int32_t pfs = eamNo / m_pagesPerPFS * m_pagesPerPFS;
        TQDBPage& page = FSPage(pfs, PageTypeCode(TQDBPageType::PFS));
        int32_t bit = eamNo - pfs;
        page.Data()[bit / 8] |= uint8_t(1u << (bit % 8));
        WriteFSPage(page);
    }
    for (int32_t pfsNo : newPFS) RecomputeExtent(pfsNo / m_pagesPerExtent);
    for (int32_t eamNo : newEAM) RecomputeExtent(eamNo / m_pagesPerExtent);
    MarkPage(static_cast<int32_t>(candidate), true);
    return static_cast<int32_t>(candidate);
}

template <typename Fn>
void TQDBDatabaseFreeSpaceManager::UnderDatabaseLock(int nativeError, Fn&& work) {
    m_pm.LockDatabaseOrRaise(nativeError);
    try {
        BeginOperation();
        work();
        EndOperation();
    } catch (...) {
        // Map pages changed in memory may not have reached the file.
        m_pages.clear();
        // The header is written even after a failure, so that a partly done
        // growth keeps the page count in step with the file.
        try {
            EndOperation();
        } catch (...) {
        }
        m_pm.UnlockDatabase();
        throw;
    }
    m_pm.UnlockDatabase();
}

int32_t TQDBDatabaseFreeSpaceManager::AllocatePage() {
    int32_t pageNo = -1;
    UnderDatabaseLock(20231, [&] {
        pageNo = FindFreePage();
        if (pageNo < 0) pageNo = Grow();
        m_lastUsedPage = std::max(m_lastUsedPage, pageNo);
    });
    return pageNo;
}

void TQDBDatabaseFreeSpaceManager::RecomputeLastUsedPage() {
    if (m_lastUsedPage == -1) return;
    for (int32_t k = LastPFSIndex(m_pageCount); k >= 0; --k) {
        int32_t pfsNo = k * m_pagesPerPFS;
        const uint8_t* bits = FSPage(pfsNo, PageTypeCode(TQDBPageType::PFS)).Data();
        for (int32_t i = m_pm.DataSize() - 1; i >= 0; --i) {
            if (bits[i] == 0) continue;
            for (int bit = 7; bit >= 0; --bit) {
                if (!((bits[i] >> bit) & 1)) continue;
                int64_t pageNo = int64_t(pfsNo) + int64_t(i) * 8 + bit;
                if (pageNo > INT32_MAX || IsFreeSpacePage(static_cast<int32_t>(pageNo))) continue;
                m_lastUsedPage = static_cast<int32_t>(pageNo);
                return;
            }
        }
    }
    m_lastUsedPage = -1;
}

void TQDBDatabaseFreeSpaceManager::Shrink() {
    int32_t step = GrowthStep(m_pageCount);
    int32_t tail = m_pageCount - m_lastUsedPage - 1;
    if (tail < step) return;
    m_pm.RemovePagesFromFile(tail / step * step);
    m_pageCount = m_pm.Header().PageCount;
    // Map pages cut off with the tail are gone from the file too.
    m_pages.erase(m_pages.lower_bound(m_pageCount), m_pages.end());
}

void TQDBDatabaseFreeSpaceManager::FreePage(int32_t pageNo) {
    UnderDatabaseLock(20232, [&] {
        MarkPage(pageNo, false);
        RecomputeLastUsedPage();
        Shrink();
    });
}

}  // namespace qdb

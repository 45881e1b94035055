// TQDBDatabaseFreeSpaceManager: which page number a new page gets, taking a
// page back, growing the file when no page is free and shrinking it when
// enough pages at its end are free. Its knowledge lives in two kinds of pages
// inside the file: PFS pages (one bit per page, 1 = in use) and EAM pages
// (two bits per extent: 11 = full, 01 = has a free page, 00 = never
// described). These pages are read and written straight to the file, outside
// every session, and are never encrypted. Store layer; works for and through
// TQDBDiskPageManager.
//
// Layout (DataSize = page size - 40, E = pages per extent):
//   PFS page k sits at k * DataSize * 8 and covers the pages up to the next one;
//   EAM page k covers extents from k * DataSize * 4 on and sits at
//   k * DataSize * 4 * E, or one page later when that is a PFS page position.
#pragma once

#include "store/QDBPage.h"

#include <cstdint>
#include <map>
#include <memory>

namespace qdb {

class TQDBDiskPageManager;

class TQDBDatabaseFreeSpaceManager {
public:
    explicit TQDBDatabaseFreeSpaceManager(TQDBDiskPageManager& pageManager);
    TQDBDatabaseFreeSpaceManager(const TQDBDatabaseFreeSpaceManager&) = delete;
    TQDBDatabaseFreeSpaceManager& operator=(const TQDBDatabaseFreeSpaceManager&) = delete;

    // A free page number, marked used; the file grows when none is free.
    // Runs under the database lock (20231 "Database is locked").
    int32_t AllocatePage();
    // Marks the page free and shrinks the file when its free tail reaches a
    // growth step. Errors: 20232 locked, 30427 already free, 30431 outside.
    void FreePage(int32_t pageNo);
    bool IsFreeSpacePage(int32_t pageNo) const;
    // Error 30434 "Cannot delete PFS or EAM page. PageNo=%d".
    void CheckNotFreeSpacePage(int32_t pageNo) const;
    bool IsPageUsed(int32_t pageNo);

    int32_t PagesPerPFSPage() const { return m_pagesPerPFS; }
    int32_t ExtentsPerEAMPage() const { return m_extentsPerEAM; }
    int64_t PagesPerEAMPage() const { return m_pagesPerEAM; }
    int32_t EAMPageNo(int32_t eamIndex) const;
    int32_t LastUsedPage() const { return m_lastUsedPage; }
    int32_t PageCount() const { return m_pageCount; }
    // Pages the file grows by when it holds pageCount pages.
    int32_t GrowthStep(int32_t pageCount) const;

    // A database-wide switch kept here for the whole open database; table
    // storage honours it, this manager never reads it.
    bool SkipPageOwnerCheck = false;

private:
    // Free-space pages touched by the running operation, read once.
    TQDBPage& FSPage(int32_t pageNo, uint16_t type);
    void WriteFSPage(TQDBPage& page);
    void BeginOperation();
    void EndOperation();
    // Runs work between a fresh read of the header and a write of what
    // changed, holding the database lock (nativeError when it is not had).
    template <typename Fn>
    void UnderDatabaseLock(int nativeError, Fn&& work);
    void MarkPage(int32_t pageNo, bool used);
    void RecomputeExtent(int64_t extent);
    int32_t FindFreePage();
    int32_t SearchEAMPage(int32_t eamIndex);
    int32_t Grow();
    void RecomputeLastUsedPage();
    void Shrink();
    int32_t LastPFSIndex(int32_t pageCount) const;
    int32_t LastEAMIndex(int32_t pageCount) const;
    TQDBPage& CreateFSPage(int32_t pageNo, uint16_t type);

    TQDBDiskPageManager& m_pm;
    int32_t m_pagesPerExtent;
    int32_t m_pagesPerPFS;
    int32_t m_extentsPerEAM;
    int64_t m_pagesPerEAM;
    int32_t m_lastUsedPage = -1;
    int32_t m_pageCount = 0;
    std::map<int32_t, std::unique_ptr<TQDBPage>> m_pages;
};

}  // namespace qdb

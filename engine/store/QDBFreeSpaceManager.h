// TQDBDatabaseFreeSpaceManager: which page number a new page gets, taking
// freed pages back, growing the file when no page is free and shrinking it
// when enough pages at its end are free. Its knowledge lives in two kinds of
// pages inside the file: PFS pages (one bit per page, 1 = in use) and EAM
// pages (two bits per extent: 11 = full, 01 = has a free page, 00 = never
// described). These pages are never encrypted and never go through the page
// cache. Store layer; works for and through TQDBDiskPageManager.
//
// Layout (DataSize = page size - 40, E = pages per extent):
//   PFS page k sits at k * DataSize * 8 and covers the pages up to the next one;
//   EAM page k covers extents from k * DataSize * 4 on and sits at
//   k * DataSize * 4 * E, or one page later when that is a PFS page position.
//
// The maps on disk always describe the last completed commit:
//  1. AllocatePage reserves a page for the running transaction in memory
//     only; the file grows (with its space reserved on disk) when no page is
//     free, but neither the maps nor the header change.
//  2. A commit turns its reservations into used pages and its freed pages
//     into free ones: PrepareCommit builds the new map pages and header
//     counts, which the page manager writes inside its journaled commit, and
//     CommitDone makes them the committed state once the commit is complete.
//  3. A rollback gives its reservations back (Release); nothing is written.
//  4. Between processes (multi-user) every operation runs under the database
//     lock with the header and maps read afresh, and a reserved page carries
//     a byte-range lock (a byte of its page header) that other processes
//     respect, so two transactions never take the same page.
#pragma once

#include "store/QDBPage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

namespace qdb {

class TQDBDiskPageManager;

// The map pages and header counts a commit writes.
struct TQDBMapChanges {
    std::map<int32_t, std::unique_ptr<TQDBPage>> Pages;  // new images of changed or created map pages
    int32_t PageCount = 0;
    int32_t LastUsedPage = -1;
    // The file is cut to this many pages once the commit is complete (-1: no cut).
    int32_t TrimTo = -1;
};

class TQDBDatabaseFreeSpaceManager {
public:
    explicit TQDBDatabaseFreeSpaceManager(TQDBDiskPageManager& pageManager);
    TQDBDatabaseFreeSpaceManager(const TQDBDatabaseFreeSpaceManager&) = delete;
    TQDBDatabaseFreeSpaceManager& operator=(const TQDBDatabaseFreeSpaceManager&) = delete;

    // A free page number, reserved until the transaction that asked for it
    // commits or rolls back; the file grows (space reserved on disk) when
    // none is free. Runs under the database lock (20231 "Database is
    // locked"); 30900 when the disk has no room for the growth.
    int32_t AllocatePage();
    // Ends a reservation without using the page (a rollback).
    void Release(int32_t pageNo);

    // Under the database lock, with the header as stored: the map pages and
    // counts after marking `allocated` used and `freed` free, growing the maps
    // over pages the file gained and shrinking it when its free tail reaches a
    // growth step. The committed state is not touched. Errors: 30425 already
    // used, 30427 already free, 30430/30431 outside the file.
    TQDBMapChanges PrepareCommit(const std::vector<int32_t>& allocated, const std::vector<int32_t>& freed);
    // The commit that wrote `changes` is complete: its map images become the
    // committed maps and the reservations of `allocated` end.
    void CommitDone(TQDBMapChanges& changes, const std::vector<int32_t>& allocated);
    // Forgets every map page read so far (they are read again when needed).
    void Forget();
    // The file was cut to pageCount pages outside a commit.
    void FileCut(int32_t pageCount);

    bool IsFreeSpacePage(int32_t pageNo) const;
    // Error 30434 "Cannot delete PFS or EAM page. PageNo=%d".
    void CheckNotFreeSpacePage(int32_t pageNo) const;
    // The page's bit in the committed maps.
    bool IsPageUsed(int32_t pageNo);
    bool IsReserved(int32_t pageNo) const;
    size_t ReservedCount() const { return m_reservedCount; }

    int32_t PagesPerPFSPage() const { return m_pagesPerPFS; }
    int32_t ExtentsPerEAMPage() const { return m_extentsPerEAM; }
    int64_t PagesPerEAMPage() const { return m_pagesPerEAM; }
    int32_t EAMPageNo(int32_t eamIndex) const;
    // Pages the file grows by when it holds pageCount pages.
    int32_t GrowthStep(int32_t pageCount) const;
    // Pages the file holds room for: the committed count and any growth
    // reserved since.
    int32_t FilePages() const { return m_filePages; }

    // A database-wide switch kept here for the whole open database; table
    // storage honours it, this manager never reads it.
    bool SkipPageOwnerCheck = false;

private:
    using PageMap = std::map<int32_t, std::unique_ptr<TQDBPage>>;

    // Reads the header and the file size afresh when another process may
    // have changed them (multi-user); keeps what is known otherwise.
    void Refresh();
    // A committed map page, read once.
    TQDBPage& FSPage(int32_t pageNo, uint16_t type);
    // A map page of the commit being prepared: a copy of the committed one,
    // or a new one for a region the file gained.
    TQDBPage& WorkPage(PageMap& work, int32_t pageNo, uint16_t type);
    TQDBPage& CreateWorkPage(PageMap& work, int32_t pageNo, uint16_t type);
    bool WorkPageUsed(PageMap& work, int32_t count, int64_t pageNo);
    void MarkWork(PageMap& work, int32_t count, int32_t pageNo, bool used);
    void RecomputeExtent(PageMap& work, int32_t count, int64_t extent);
    int32_t RecomputeLastUsedPage(PageMap& work, int32_t count);

    int32_t FindCommittedFree();
    int32_t SearchEAMPage(int32_t eamIndex);
    int32_t FindInTail();
    bool Usable(int64_t pageNo);
    void Grow();
    void Reserve(int32_t pageNo);
    bool AnyReservedFrom(int32_t first) const;
    bool ReservedByOther(int32_t pageNo);
    int32_t LastPFSIndex(int32_t pageCount) const;
    int32_t LastEAMIndex(int32_t pageCount) const;

    TQDBDiskPageManager& m_pm;
    int32_t m_pagesPerExtent;
    int32_t m_pagesPerPFS;
    int32_t m_extentsPerEAM;
    int64_t m_pagesPerEAM;
    int32_t m_filePages = 0;
    PageMap m_pages;
    // Reserved pages, one bit per page, kept per PFS region so that a
    // search skips whole bytes of used and reserved pages at once.
    std::unordered_map<int32_t, std::vector<uint8_t>> m_reservedBits;
    size_t m_reservedCount = 0;
};

}  // namespace qdb

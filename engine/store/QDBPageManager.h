// TQDBPageManager: hands out page objects by page number, keeps one shared
// cache of clean pages with least-recently-used eviction, and keeps every
// session's changed and new pages private to that session until it commits
// (the pages are written) or rolls back (they are dropped). Derived managers
// say where page numbers and images come from: TQDBDiskPageManager for a
// database file, others for memory tables. Store layer.
//
// Invariants:
//  1. A page object lives in exactly one list (the shared cache or one
//     session's list) while cached, or among the orphans: pages dropped from
//     the cache while some caller still held them, freed at their last release.
//  2. A session sees its own changed copy of a page first, else the shared one;
//     another session never sees uncommitted changes.
//  3. Every GetPage/AddPage is matched by exactly one ReleasePage (the
//     TQDBPageHandle does it).
//  4. The shared cache holds at most its capacity of unused pages after any
//     release; pages in use are never evicted.
//
// The manager is not locked internally: callers hold the database object's
// lock.
#pragma once

#include "store/QDBPage.h"
#include "store/QDBSortedPageList.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qdb {

class TQDBStream;

constexpr int32_t kSystemSession = -2;
constexpr size_t kMaxCachePages = 1000;

class TQDBPageManager {
public:
    TQDBPageManager(uint16_t pageSize, uint16_t pageHeaderSize);
    virtual ~TQDBPageManager();
    TQDBPageManager(const TQDBPageManager&) = delete;
    TQDBPageManager& operator=(const TQDBPageManager&) = delete;

    uint16_t PageSize() const { return m_pageSize; }
    uint16_t PageHeaderSize() const { return m_pageHeaderSize; }
    uint16_t DataSize() const { return static_cast<uint16_t>(m_pageSize - m_pageHeaderSize); }

    virtual int32_t GetPageCount() { return m_pageCount; }
    // Multi-user validation of cached copies; the base trusts nothing and
    // records nothing.
    virtual bool IsPageValid(int32_t session, TQDBPage& page);
    virtual void MarkPageValid(int32_t session, TQDBPage& page);
    virtual void LoadFromStream(TQDBStream& stream);
    virtual void SaveToStream(TQDBStream& stream);

    // The page with its use count raised; release it exactly once (the
    // handle does). verify: re-validate a cached copy (multi-user). type: the
    // expected page type, kAnyPageType for any. Errors: 20186 session -1,
    // 20153 wrong type, 20090 the page is in use by another session.
    TQDBPageHandle GetPage(int32_t session, int32_t pageNo, bool verify = true,
                           uint16_t expectedType = kAnyPageType);
    // A new page of the given type, numbered by AllocatePageNumber, header
    // initialised, dirty and held once. Error 20064 when no number was given.
    TQDBPageHandle AddPage(int32_t session, uint16_t pageType);
    // Drops one use; a dirty page moves from the shared cache into its
    // session's list; then the cache is trimmed to its capacity.
    void ReleasePage(TQDBPage* page);
    // Records the page number to be freed when the session commits.
    virtual void FreePage(int32_t session, int32_t pageNo);
    // Writes the session's pages in ascending order and frees its freed pages.
    // Errors: 20152 a page of the session is still held, 20085/20086.
    virtual void Commit(int32_t session);
    // Drops the session's pages and gives back the pages it added.
    void Rollback(int32_t session);

    // Error 20152 "Some session pages are not released" when a page of the
    // session is still held.
    void CheckSessionPagesReleased(int32_t session);
    // True when the session has changed, added or freed pages not yet committed.
    bool HasPendingChanges(int32_t session) const;
    // Frees every cached page. Error 20097 when a session still holds
    // uncommitted pages (nothing is freed then).
    void FreeAllPages();

    size_t CacheCapacity() const { return m_cacheCapacity; }
    void SetCacheCapacity(size_t capacity) { m_cacheCapacity = capacity; }
    size_t CachedPageCount() const { return m_cache.Count(); }

protected:
    void SetPageGeometry(uint16_t pageSize, uint16_t pageHeaderSize);
    void SetPageCount(int32_t count) { m_pageCount = count; }

    // Gives the page a number and an initialised buffer (-1 when none).
    virtual void AllocatePageNumber(TQDBPage& page) = 0;
    // Returns a page number to the free pool.
    virtual void ReleasePageNumber(int32_t pageNo) = 0;
    virtual void ReadPageImage(TQDBPage& page) = 0;
    virtual void WritePageImage(TQDBPage& page) = 0;
    // Brings a cached copy up to date with the stored page (multi-user disk).
    virtual void RefreshPage(TQDBPage& page);
    // Hook called before any page number is served or freed.
    virtual void CheckPageNumber(int32_t pageNo);

    // Drops every cached object of the page number (from the session's list
    // and the shared cache).
    void DropPage(int32_t session, int32_t pageNo);

    // What a session's commit has to do: its changed and new pages in
    // ascending page order, the page numbers it added and those it freed.
    // Errors: 20085 "Invalid dirty page", 20086 "Cannot write used page".
    struct TQDBSessionChanges {
        std::vector<TQDBPage*> Pages;
        std::vector<int32_t> Added;
        std::vector<int32_t> Freed;
    };
    TQDBSessionChanges PendingChanges(int32_t session);
    // Ends a commit whose pages were written: freed pages leave every list,
    // the written pages (dirty flags cleared) move into the shared cache while
    // it has room, and the session's lists are emptied.
    void CompleteCommit(int32_t session);
    // Drops every page of the shared cache (pages still held are freed at
    // their last release); sessions' own lists stay.
    void DropSharedCache();

private:
    struct SessionRecord {
        std::unique_ptr<TQDBSortedPageList> pages = std::make_unique<TQDBSortedPageList>();
        std::vector<int32_t> added;
        std::vector<int32_t> freed;
    };

    SessionRecord& Record(int32_t session);
    void CheckType(TQDBPage& page, uint16_t expectedType);
    SessionRecord* FindRecord(int32_t session);
    // Removes the page object from its list and frees it, or parks it among
    // the orphans while it is still held.
    void Discard(TQDBSortedPageList& list, int32_t pageNo);
    void TrimCache();
    // A new page object, its image taken from the spare buffers when one is
    // there (contents undefined; zero it when it matters).
    std::unique_ptr<TQDBPage> NewPage(int32_t pageNo, int32_t session);
    void Recycle(std::unique_ptr<TQDBPage> page);

    uint16_t m_pageSize;
    uint16_t m_pageHeaderSize;
    int32_t m_pageCount = 0;
    size_t m_cacheCapacity;
    TQDBSortedPageList m_cache;
    std::unordered_map<int32_t, SessionRecord> m_sessions;
    // The record of the session asked for last: most page accesses in a row
    // come from one session.
    int32_t m_lastSession = 0;
    SessionRecord* m_lastRecord = nullptr;
    std::vector<std::unique_ptr<TQDBPage>> m_orphans;
    // Images of evicted pages, reused for pages read next (no allocation per
    // cache miss once the cache is full).
    std::vector<TQDBMemBlock> m_spareBuffers;
};

}  // namespace qdb

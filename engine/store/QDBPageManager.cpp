// The page cache: lookups, session lists, release and eviction, commit and
// rollback. See the invariants in the header.
#include "store/QDBPageManager.h"

#include "store/QDBExcept.h"
#include "store/QDBMemory.h"

#include <algorithm>
#include <random>

namespace qdb {

namespace {

// The generator is thread_local and seeded once per thread, so threads share no generator state.
// Results lie in 0 .. kMaxRandomPageVersion inclusive.
int32_t RandomPageVersion() {
    thread_local std::mt19937 rng{std::random_device{}()};
    return std::uniform_int_distribution<int32_t>(0, kMaxRandomPageVersion)(rng);
}

}  // namespace

TQDBPageManager::TQDBPageManager(uint16_t pageSize, uint16_t pageHeaderSize)
    : m_pageSize(pageSize), m_pageHeaderSize(pageHeaderSize) {
    int64_t available = TQDBMemoryManager::Instance().AvailableMemory();
    // One cache page is allowed per 64 KiB of available memory, with a negative figure counted as
    // 0, and the result is capped at kMaxCachePages. For example, 32 MiB gives 33554432 / 65536 =
    // 512 pages, and 1 GiB gives 16384, which is capped to 1000.
    m_cacheCapacity =
        std::min<size_t>(kMaxCachePages, static_cast<size_t>(std::max<int64_t>(available, 0) / 65536));
}

TQDBPageManager::~TQDBPageManager() = default;

void TQDBPageManager::SetPageGeometry(uint16_t pageSize, uint16_t pageHeaderSize) {
    m_pageSize = pageSize;
    m_pageHeaderSize = pageHeaderSize;
    // Spare buffers have the old page size and cannot serve the new geometry.
    m_spareBuffers.clear();
}

bool TQDBPageManager::IsPageValid(int32_t, TQDBPage&) {
    return false;
}
void TQDBPageManager::MarkPageValid(int32_t, TQDBPage&) {}
void TQDBPageManager::LoadFromStream(TQDBStream&) {}
void TQDBPageManager::SaveToStream(TQDBStream&) {}
void TQDBPageManager::RefreshPage(TQDBPage&) {}
void TQDBPageManager::CheckPageNumber(int32_t) {}

// The cached pointer stays valid because unordered_map elements keep their address across
// rehashing. It is reset only when FreeAllPages clears the map. A session's record is created on
// first use.
TQDBPageManager::SessionRecord& TQDBPageManager::Record(int32_t session) {
    if (m_lastRecord && m_lastSession == session) return *m_lastRecord;
    if (session == -1) RaiseError(20186, "Invalid Session ID");
    SessionRecord& rec = m_sessions[session];  // nodes of the map stay where they are
    m_lastSession = session;
    m_lastRecord = &rec;
    return rec;
}

TQDBPageManager::SessionRecord* TQDBPageManager::FindRecord(int32_t session) {
    auto it = m_sessions.find(session);
    return it == m_sessions.end() ? nullptr : &it->second;
}

void TQDBPageManager::CheckType(TQDBPage& page, uint16_t expectedType) {
    // Pages are not checked when any type is accepted, when pages carry no header, or when the
    // page has no buffer.
    if (expectedType == kAnyPageType || m_pageHeaderSize == 0 || !page.HasBuffer()) return;
    if (page.PageType() != expectedType) {
        RaiseError(20153, "Invalid page type. Possibly data is corrupted. Expected type %d, but found %d",
                   expectedType, page.PageType());
    }
}

TQDBPageHandle TQDBPageManager::GetPage(int32_t session, int32_t pageNo, bool verify, uint16_t expectedType) {
    SessionRecord& rec = Record(session);
    // The session's own list is searched first, so a session sees its uncommitted copy before the
    // shared one.
    TQDBPage* page = rec.pages->Find(pageNo);
    if (!page) {
        page = m_cache.Find(pageNo);
        // Only page numbers that pass the check ever enter a list, so a page
        // found in one needs no check.
        if (!page) CheckPageNumber(pageNo);
        if (page) {
            // A cached copy is revalidated only while nobody holds it, so its image is never
            // refreshed under a holder.
            if (verify && page->UseCount == 0 && !IsPageValid(session, *page)) {
                RefreshPage(*page);
                MarkPageValid(session, *page);
            }
        } else {
            auto fresh = NewPage(pageNo, session);
            page = fresh.get();
            // The page is cached before it is read; the catch below takes it out again if the read
            // or the type check throws.
            m_cache.Insert(std::move(fresh));
            try {
                ReadPageImage(*page);
                CheckType(*page, expectedType);
            } catch (...) {
                // A page that failed to read or check does not stay cached.
                m_cache.Remove(pageNo);
                throw;
            }
            MarkPageValid(session, *page);
        }
    }
    // A cached copy is checked as well: a page freed and taken for another
    // use must not pass for what the caller expects.
    CheckType(*page, expectedType);
    // The same session may hold a page any number of times. A page whose count is back to 0 passes
    // to whichever session takes it next.
    if (page->UseCount > 0 && page->Session != session) RaiseError(20090, "Page is used by other session");
    page->Session = session;
    ++page->UseCount;
    return TQDBPageHandle(page);
}

TQDBPageHandle TQDBPageManager::AddPage(int32_t session, uint16_t pageType) {
    SessionRecord& rec = Record(session);
    auto page = std::make_unique<TQDBPage>(*this, kNoPage, session);
    AllocatePageNumber(*page);
    int32_t pageNo = page->PageNo();
    if (pageNo == kNoPage) RaiseError(20064, "Invalid page number");
    page->UseCount = 1;
    page->Dirty = true;
    page->FreshlyRead = false;
    if (m_pageHeaderSize > 0) {
        page->SetPageType(pageType);
        // New pages start with a random version in the lower range of page versions.
        page->SetPageVersion(RandomPageVersion());
    }
    // Stale objects with the same number are removed so the new page is the only one. Objects
    // still held go to the orphans.
    if (m_cache.Find(pageNo)) Discard(m_cache, pageNo);
    if (rec.pages->Find(pageNo)) Discard(*rec.pages, pageNo);
    TQDBPage* raw = page.get();
    // The new page goes into the session's list only, so other sessions cannot see it before
    // commit.
    rec.pages->Insert(std::move(page));
    rec.added.push_back(pageNo);
    return TQDBPageHandle(raw);
}

void TQDBPageManager::ReleasePage(TQDBPage* page) {
    if (!page) return;
    // FreshlyRead is cleared when the page's last holder lets it go.
    if (page->UseCount == 1) page->FreshlyRead = false;
    if (page->UseCount > 0) --page->UseCount;
    if (!page->List) {
        // An orphan: freed at its last release.
        if (page->UseCount == 0) {
            auto it = std::find_if(m_orphans.begin(), m_orphans.end(),
                                   [page](const auto& p) { return p.get() == page; });
            if (it != m_orphans.end()) m_orphans.erase(it);
        }
        return;
    }
    // Pages in a session's list stay there until commit or rollback; only shared-cache pages are
    // moved, touched or trimmed.
    if (page->List != &m_cache) return;
    if (page->UseCount == 0) {
        // A page changed through the shared cache becomes private to its session at its last
        // release. Any older copy in that session's list is discarded first.
        if (page->Dirty) {
            int32_t pageNo = page->PageNo();
            SessionRecord& rec = Record(page->Session);
            auto owned = m_cache.Remove(pageNo);
            if (rec.pages->Find(pageNo)) Discard(*rec.pages, pageNo);
            rec.pages->Insert(std::move(owned));
            return;
        }
        m_cache.Touch(page->PageNo());
    }
    TrimCache();
}

void TQDBPageManager::TrimCache() {
    if (m_cache.Count() <= m_cacheCapacity) return;
    std::vector<int32_t> victims;
    size_t excess = m_cache.Count() - m_cacheCapacity;
    // Least-recent pages are visited first. Held pages are skipped, so the cache can stay above
    // capacity. For example, with capacity 1000 and 1003 cached pages, the excess is 3, and the
    // first three unused pages found are collected and then recycled. Removal happens after the
    // walk so the list is not changed while it is being walked.
    m_cache.ForEachLeastRecent([&](TQDBPage* p) {
        if (p->UseCount == 0) victims.push_back(p->PageNo());
        return victims.size() < excess;
    });
    for (int32_t pageNo : victims) Recycle(m_cache.Remove(pageNo));
}

std::unique_ptr<TQDBPage> TQDBPageManager::NewPage(int32_t pageNo, int32_t session) {
    auto page = std::make_unique<TQDBPage>(*this, pageNo, session);
    if (!m_spareBuffers.empty()) {
        page->AdoptBuffer(std::move(m_spareBuffers.back()));
        m_spareBuffers.pop_back();
    }
    return page;
}

void TQDBPageManager::Recycle(std::unique_ptr<TQDBPage> page) {
    constexpr size_t kMaxSpareBuffers = 64;
    // At most 64 buffers are kept. The page object itself is freed when its owner goes out of
    // scope.
    if (m_spareBuffers.size() >= kMaxSpareBuffers) return;
    TQDBMemBlock block = page->TakeBuffer();
    // A buffer whose guards were overwritten is not reused: freeing it keeps
    // the error for the next commit, rollback or close to report.
    if (block && block.size() == m_pageSize && TQDBMemoryManager::Instance().GuardsIntact(block.data())) {
        m_spareBuffers.push_back(std::move(block));
    }
}

void TQDBPageManager::Discard(TQDBSortedPageList& list, int32_t pageNo) {
    std::unique_ptr<TQDBPage> page = list.Remove(pageNo);
    // A page nobody holds is freed here as the removed owner goes out of scope.
    if (page->UseCount > 0) m_orphans.push_back(std::move(page));
}

void TQDBPageManager::DropPage(int32_t session, int32_t pageNo) {
    if (SessionRecord* rec = FindRecord(session); rec && rec->pages->Find(pageNo))
        Discard(*rec->pages, pageNo);
    if (m_cache.Find(pageNo)) Discard(m_cache, pageNo);
}

void TQDBPageManager::FreePage(int32_t session, int32_t pageNo) {
    CheckPageNumber(pageNo);
    // The number is only recorded here; Commit releases it.
    Record(session).freed.push_back(pageNo);
}

void TQDBPageManager::CheckSessionPagesReleased(int32_t session) {
    m_cache.ForEach([session](TQDBPage* p) {
        if (p->Session == session && p->UseCount > 0)
            RaiseError(20152, "Some session pages are not released");
    });
}

TQDBPageManager::TQDBSessionChanges TQDBPageManager::PendingChanges(int32_t session) {
    TQDBSessionChanges changes;
    SessionRecord* rec = FindRecord(session);
    if (!rec) return changes;
    // Every page in a session list must be dirty and released before it can be written.
    rec->pages->ForEach([](TQDBPage* p) {
        if (!p->Dirty) RaiseError(20085, "Invalid dirty page");
        if (p->UseCount > 0) RaiseError(20086, "Cannot write used page");
    });
    changes.Pages = rec->pages->Sorted();
    changes.Added = rec->added;
    changes.Freed = rec->freed;
    return changes;
}

void TQDBPageManager::CompleteCommit(int32_t session) {
    SessionRecord* rec = FindRecord(session);
    if (!rec) return;
    for (int32_t pageNo : rec->freed) DropPage(session, pageNo);
    rec->freed.clear();
    rec->added.clear();
    for (std::unique_ptr<TQDBPage>& owned : rec->pages->TakeAll()) {
        int32_t pageNo = owned->PageNo();
        owned->Dirty = false;
        // An older shared copy is discarded so the cache keeps only the committed image. A written
        // page that finds the cache full is freed.
        if (m_cache.Find(pageNo)) Discard(m_cache, pageNo);
        if (m_cache.Count() < m_cacheCapacity) {
            owned->ClearValidationStamps();
            m_cache.Insert(std::move(owned));
        }
    }
}

void TQDBPageManager::DropSharedCache() {
    std::vector<int32_t> pages;
    m_cache.ForEach([&](TQDBPage* p) { pages.push_back(p->PageNo()); });
    for (int32_t pageNo : pages) Discard(m_cache, pageNo);
    m_spareBuffers.clear();
}

void TQDBPageManager::Commit(int32_t session) {
    // A memory error recorded earlier, such as overwritten guards, is raised before any page is
    // written.
    TQDBMemoryManager::Instance().RaisePendingError();
    CheckSessionPagesReleased(session);
    SessionRecord* rec = FindRecord(session);
    if (!rec) return;
    // Freed pages first, in the order they were recorded.
    while (!rec->freed.empty()) {
        // Numbers are released one at a time from the front, so if ReleasePageNumber throws, the
        // numbers not yet released stay recorded.
        int32_t pageNo = rec->freed.front();
        ReleasePageNumber(pageNo);
        rec->freed.erase(rec->freed.begin());
        DropPage(session, pageNo);
    }
    // Added numbers are cleared before writing, so a later rollback of a failed commit does not
    // release them.
    rec->added.clear();
    // Written in ascending page order; on a failure the pages already written
    // leave the session's list and the rest stay there for a rollback.
    std::vector<TQDBPage*> pages = PendingChanges(session).Pages;
    size_t written = 0;
    try {
        for (TQDBPage* p : pages) {
            WritePageImage(*p);
            p->Dirty = false;
            ++written;
        }
    } catch (...) {
        // The removed pages' owners are dropped, which frees the written page objects.
        for (size_t i = 0; i < written; ++i) rec->pages->Remove(pages[i]->PageNo());
        throw;
    }
    CompleteCommit(session);
}

void TQDBPageManager::Rollback(int32_t session) {
    TQDBMemoryManager::Instance().RaisePendingError();
    SessionRecord* rec = FindRecord(session);
    if (!rec) return;
    TQDBSortedPageList& list = *rec->pages;
    list.ForEach([](TQDBPage* p) {
        if (!p->Dirty) RaiseError(20087, "Invalid index page");
        if (p->UseCount > 0) RaiseError(20088, "Cannot remove used page");
    });
    // The taken pages are dropped at once, which frees every uncommitted page object of the
    // session.
    list.TakeAll();
    // Moving out leaves rec->added in an unspecified state; clear() makes it empty.
    std::vector<int32_t> added = std::move(rec->added);
    rec->added.clear();
    rec->freed.clear();
    for (int32_t pageNo : added) ReleasePageNumber(pageNo);
}

bool TQDBPageManager::HasPendingChanges(int32_t session) const {
    auto it = m_sessions.find(session);
    if (it == m_sessions.end()) return false;
    const SessionRecord& rec = it->second;
    return !rec.pages->Empty() || !rec.added.empty() || !rec.freed.empty();
}

void TQDBPageManager::FreeAllPages() {
    TQDBMemoryManager::Instance().RaisePendingError();
    // Every session is checked before anything is freed, so an error leaves all state intact.
    // Pending freed numbers alone do not block the call.
    for (const auto& [id, rec] : m_sessions) {
        if (!rec.pages->Empty() || !rec.added.empty()) RaiseError(20097, "Cannot free not commited pages");
    }
    m_cache.TakeAll();
    m_sessions.clear();
    // The cached record pointer would dangle once the sessions are cleared.
    m_lastRecord = nullptr;
    m_orphans.clear();
    m_spareBuffers.clear();
}

}  // namespace qdb

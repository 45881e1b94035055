// The page cache: use counts, session isolation, commit and rollback, and
// least-recently-used eviction.
#include "store/QDBDiskPageManager.h"
#include "store/QDBFreeSpaceManager.h"
#include "store/StoreFixtures.h"

using namespace qdb;
using namespace qdbtest;

namespace {

constexpr uint16_t kRecordPage = PageTypeCode(TQDBPageType::TableRecord);

class PageCacheTest : public DatabaseFixture {
protected:
    void SetUp() override { create("pw"); }
    TQDBDiskPageManager& pm() { return m_storage.PageManager(); }

    // Adds a committed record page holding a marker byte.
    int32_t addPage(uint8_t marker, int32_t session = 1) {
        int32_t pageNo;
        {
            TQDBPageHandle page = pm().AddPage(session, kRecordPage);
            page->Data()[0] = marker;
            pageNo = page->PageNo();
        }
        pm().Commit(session);
        return pageNo;
    }
    uint8_t marker(int32_t session, int32_t pageNo) {
        TQDBPageHandle page = pm().GetPage(session, pageNo, true, kRecordPage);
        return page->Data()[0];
    }
};

TEST_F(PageCacheTest, OneSessionGetsTheSameObjectWithUseCounts) {
    int32_t pageNo = addPage(7);
    TQDBPageHandle a = pm().GetPage(1, pageNo);
    TQDBPageHandle b = pm().GetPage(1, pageNo);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->UseCount, 2);
    b.reset();
    EXPECT_EQ(a->UseCount, 1);
    TQDBPage* raw = a.get();
    a.reset();
    EXPECT_EQ(raw->UseCount, 0);
    // Another session may not take a page held by a session.
    TQDBPageHandle held = pm().GetPage(1, pageNo);
    ExpectQDBError([&] { pm().GetPage(2, pageNo); }, 20090, "Page is used by other session");
}

TEST_F(PageCacheTest, SessionsSeeOnlyCommittedChangesOfOthers) {
    int32_t pageNo = addPage(1);
    {
        TQDBPageHandle page = pm().GetPage(1, pageNo, true, kRecordPage);
        page->Data()[0] = 2;
        page.MarkDirty();
    }
    EXPECT_EQ(marker(1, pageNo), 2);
    EXPECT_EQ(marker(2, pageNo), 1);
    pm().Commit(1);
    EXPECT_EQ(marker(2, pageNo), 2);
    reopen("pw");
    EXPECT_EQ(marker(3, pageNo), 2);
}

TEST_F(PageCacheTest, CommitWhileHoldingAPageWritesNothing) {
    int32_t pageNo = addPage(1);
    std::vector<uint8_t> before = readFile(path());
    TQDBPageHandle page = pm().GetPage(1, pageNo, true, kRecordPage);
    page->Data()[0] = 9;
    page.MarkDirty();
    ExpectQDBError([&] { pm().Commit(1); }, 20152, "Some session pages are not released");
    EXPECT_EQ(readFile(path()), before);
    page.reset();
    pm().Commit(1);
    EXPECT_NE(readFile(path()), before);
}

TEST_F(PageCacheTest, RollbackGivesBackAddedPagesAndKeepsFreedOnes) {
    int32_t kept = addPage(5);
    int32_t added;
    {
        TQDBPageHandle page = pm().AddPage(1, kRecordPage);
        added = page->PageNo();
    }
    pm().Rollback(1);
    EXPECT_FALSE(pm().FreeSpace().IsPageUsed(added));
    {
        TQDBPageHandle page = pm().AddPage(1, kRecordPage);
        EXPECT_EQ(page->PageNo(), added);
    }
    pm().Rollback(1);

    pm().FreePage(1, kept);
    pm().Rollback(1);
    EXPECT_TRUE(pm().FreeSpace().IsPageUsed(kept));
    EXPECT_EQ(marker(1, kept), 5);
    // A freed page is only given back at commit.
    pm().FreePage(1, kept);
    EXPECT_TRUE(pm().FreeSpace().IsPageUsed(kept));
    pm().Commit(1);
    EXPECT_FALSE(pm().FreeSpace().IsPageUsed(kept));
    EXPECT_EQ(pm().ReadPageVersion(kept), kFreedPageVersion);
}

TEST_F(PageCacheTest, MapPagesAndWrongTypesAreRefused) {
    ExpectQDBError([&] { pm().GetPage(1, 0); }, 30434, "PageNo=0");
    ExpectQDBError([&] { pm().GetPage(1, 1); }, 30434, "PageNo=1");
    int32_t pageNo = addPage(1);
    pm().FreeAllPages();  // force a read from disk
    ExpectQDBError([&] { pm().GetPage(1, pageNo, true, PageTypeCode(TQDBPageType::TableIndex)); }, 20153,
                   "Expected type 12, but found 10");
    TQDBPageHandle any = pm().GetPage(1, pageNo, true, kAnyPageType);
    EXPECT_EQ(any->PageType(), kRecordPage);
}

TEST_F(PageCacheTest, LeastRecentlyUsedPagesAreEvicted) {
    std::vector<int32_t> pages;
    for (uint8_t i = 0; i < 4; ++i) pages.push_back(addPage(i));
    pm().FreeAllPages();
    pm().SetCacheCapacity(3);
    for (int32_t p : pages) marker(1, p);  // read in order; the first is evicted
    EXPECT_EQ(pm().CachedPageCount(), 3u);
    // A cached page comes back without a read; the evicted one is read again.
    EXPECT_FALSE(pm().GetPage(1, pages[3])->FreshlyRead);
    EXPECT_FALSE(pm().GetPage(1, pages[1])->FreshlyRead);  // now most recent
    EXPECT_TRUE(pm().GetPage(1, pages[0])->FreshlyRead);   // evicts pages[2]
    EXPECT_TRUE(pm().GetPage(1, pages[2])->FreshlyRead);
    EXPECT_FALSE(pm().GetPage(1, pages[1])->FreshlyRead);
    // Pages in use are never evicted.
    TQDBPageHandle a = pm().GetPage(1, pages[0]);
    TQDBPageHandle b = pm().GetPage(1, pages[1]);
    TQDBPageHandle c = pm().GetPage(1, pages[2]);
    TQDBPageHandle d = pm().GetPage(1, pages[3]);
    EXPECT_EQ(pm().CachedPageCount(), 4u);
    d.reset();
    EXPECT_EQ(pm().CachedPageCount(), 3u);
    EXPECT_EQ(a->Data()[0], 0);
}

TEST_F(PageCacheTest, CommitFramesTheWriteWithTheStateByte) {
    int32_t pageNo = addPage(1);
    const int32_t counter = pm().Header().CommitCounter;
    {
        TQDBPageHandle page = pm().GetPage(1, pageNo, true, kRecordPage);
        page.MarkDirty();
    }
    pm().Commit(1);
    pm().ReadHeader();
    EXPECT_EQ(pm().Header().CommitCounter, counter + 1);
    EXPECT_EQ(pm().Header().State, 2);
    // A session with nothing to commit touches nothing.
    std::vector<uint8_t> before = readFile(path());
    pm().Commit(1);
    pm().Commit(42);
    EXPECT_EQ(readFile(path()), before);
}

TEST_F(PageCacheTest, AReusedBufferNeverPassesForAPageThatCouldNotBeRead) {
    int32_t pageNo = addPage(7);
    pm().FreeAllPages();
    pm().SetCacheCapacity(0);
    marker(1, pageNo);  // read, then evicted: its buffer is kept for reuse
    // A page past the end of the file reads short into that buffer: it comes
    // back as a freed page of no type, not as the record page read before.
    const int32_t beyond = pm().GetPageCount() + 3;
    ExpectQDBError([&] { pm().GetPage(1, beyond, true, kRecordPage); }, 20153,
                   "Expected type 10, but found 0");
    TQDBPageHandle any = pm().GetPage(1, beyond, true, kAnyPageType);
    EXPECT_EQ(any->PageVersion(), kFreedPageVersion);
    EXPECT_EQ(any->Data()[0], 0);
}

// A missed page is read with its neighbours; a neighbour is taken from that
// read only while the file has not changed since, and a page the file does
// not hold whole is still refused.
TEST_F(PageCacheTest, PagesReadAlongWithAMissedOneNeverOutliveAChangeOfTheFile) {
    std::vector<int32_t> pages;
    for (uint8_t i = 0; i < 12; ++i) pages.push_back(addPage(uint8_t(10 + i)));
    pm().FreeAllPages();
    pm().SetCacheCapacity(0);
    EXPECT_EQ(marker(1, pages[4]), 14);  // reads its neighbours along
    // Another open of the file would be refused; this one changes page 5's
    // first data byte on disk, plainly (an encrypted page then fails its
    // CRC, which proves the old image was not used).
    const uint8_t changed = 0x77;
    pm().WritePageBytes(&changed, pages[5], 1, 40);
    ExpectQDBError([&] { marker(1, pages[5]); }, 30446, "Check CRC failed");
    // Unchanged neighbours read as they are.
    EXPECT_EQ(marker(1, pages[6]), 16);
    EXPECT_EQ(marker(1, pages[3]), 13);
    // The last page: the pages after it are not in the file.
    const int32_t beyond = pm().PagesInFile();
    EXPECT_EQ(marker(1, pages.back()), 21);
    TQDBPageHandle past = pm().GetPage(1, beyond, true, kAnyPageType);
    EXPECT_EQ(past->PageVersion(), kFreedPageVersion);
}

TEST_F(PageCacheTest, AnOverrunFoundWhenAPageBufferGoesIsReportedByTheNextCommit) {
    int32_t pageNo = addPage(1);
    pm().FreeAllPages();
    pm().SetCacheCapacity(0);
    {
        TQDBPageHandle page = pm().GetPage(1, pageNo, true, kRecordPage);
        page->Buffer()[pm().PageSize()] ^= 0xFF;  // one byte past the page: the back guard
    }                                             // evicted at its release, and its buffer freed
    ExpectQDBError([&] { pm().Commit(1); }, 30137, "Memory overrun detected");
    pm().Commit(1);  // reported once
}

TEST_F(PageCacheTest, UncommittedPagesKeepTheManagerFromFreeingThem) {
    TQDBPageHandle page = pm().AddPage(1, kRecordPage);
    page.reset();
    ExpectQDBError([&] { pm().FreeAllPages(); }, 20097, "Cannot free not commited pages");
    pm().Rollback(1);
    pm().FreeAllPages();
}

}  // namespace

// Free-space maps: the allocation order, growth and shrinking in steps, the
// map pages that are never handed out, and reservations: an allocation
// changes nothing on disk until its commit, and a rollback writes nothing.
#include "store/QDBDiskPageManager.h"
#include "store/QDBFreeSpaceManager.h"
#include "store/StoreFixtures.h"

#include <set>

using namespace qdb;
using namespace qdbtest;

namespace {

constexpr uint16_t kRecordPage = PageTypeCode(TQDBPageType::TableRecord);

class FreeSpaceTest : public ::testing::Test {
protected:
    TQDBDatabaseFreeSpaceManager& open(uint16_t pageSize = 4096, uint16_t pagesPerExtent = 8) {
        m_pm.CreateDatabaseFile(path(), Password(""), pagesPerExtent, pageSize);
        return m_pm.FreeSpace();
    }
    std::string path() const { return m_dir.file("fs.qdb"); }
    int64_t fileSize() { return m_pm.File().GetSize(); }
    int32_t add(int32_t session = 1) { return m_pm.AddPage(session, kRecordPage)->PageNo(); }
    void free(int32_t pageNo, int32_t session = 1) {
        m_pm.FreePage(session, pageNo);
        m_pm.Commit(session);
    }
    // The header as stored in the file.
    TQDBFileHeader stored() { return TQDBFileHeader::Load(readFile(path()).data()); }

    TempDir m_dir;
    TQDBDiskPageManager m_pm;
};

TEST_F(FreeSpaceTest, FirstAllocationsFollowTheGrowthSequence) {
    open();
    struct Step {
        int32_t page;
        int32_t pageCount;
    };
    const Step steps[] = {{2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 14}, {7, 14}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.page);
        const TQDBFileHeader before = stored();
        EXPECT_EQ(add(), s.page);
        // The file has room for the page at once; the header and the maps
        // learn of it only with the commit.
        EXPECT_EQ(fileSize(), 380 + int64_t(s.pageCount) * 4096);
        EXPECT_EQ(stored().PageCount, before.PageCount);
        EXPECT_EQ(stored().LastUsedPage, before.LastUsedPage);
        m_pm.Commit(1);
        EXPECT_EQ(stored().PageCount, s.pageCount);
        EXPECT_EQ(stored().LastUsedPage, s.page);
        EXPECT_TRUE(m_pm.FreeSpace().IsPageUsed(s.page));
    }
}

TEST_F(FreeSpaceTest, FreedPagesAreReusedLowestFirstOnlyAfterTheirCommit) {
    TQDBDatabaseFreeSpaceManager& fs = open();
    for (int i = 0; i < 10; ++i) add();  // 2 .. 11
    m_pm.Commit(1);
    m_pm.FreePage(1, 4);
    m_pm.FreePage(1, 9);
    // Not given back before the commit that frees them completes.
    EXPECT_TRUE(fs.IsPageUsed(4));
    EXPECT_EQ(add(2), 12);
    m_pm.Rollback(2);
    m_pm.Commit(1);
    EXPECT_FALSE(fs.IsPageUsed(4));
    EXPECT_TRUE(fs.IsPageUsed(5));
    EXPECT_EQ(add(), 4);
    EXPECT_EQ(add(), 9);
    EXPECT_EQ(add(), 12);
}

TEST_F(FreeSpaceTest, TwoTransactionsNeverGetTheSamePageAndARollbackWritesNothing) {
    TQDBDatabaseFreeSpaceManager& fs = open();
    for (int i = 0; i < 4; ++i) add();  // 2 .. 5
    m_pm.Commit(1);
    free(3);
    const std::vector<uint8_t> before = readFile(path());
    std::set<int32_t> seen;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(seen.insert(add(1 + i % 2)).second);
    }
    EXPECT_EQ(seen.count(3), 1u);
    EXPECT_EQ(fs.ReservedCount(), 6u);
    m_pm.Rollback(1);
    m_pm.Rollback(2);
    EXPECT_EQ(fs.ReservedCount(), 0u);
    // Growth reserved room at the end of the file; not a byte of the pages
    // or the header changed.
    std::vector<uint8_t> after = readFile(path());
    ASSERT_GE(after.size(), before.size());
    after.resize(before.size());
    EXPECT_EQ(after, before);
    EXPECT_EQ(add(), 3);
}

TEST_F(FreeSpaceTest, FreeingTheTailShrinksInWholeGrowthSteps) {
    open();
    for (int i = 0; i < 40; ++i) add();  // pages 2 .. 41
    m_pm.Commit(1);
    const int32_t count = stored().PageCount;
    ASSERT_EQ(count, 46);  // 6, 14, 22, 30, 38, 46
    // A page in the middle: the file keeps its size.
    free(20);
    EXPECT_EQ(stored().PageCount, count);
    EXPECT_EQ(stored().LastUsedPage, 41);
    // Free the top pages one by one: the free tail t grows until it reaches
    // the growth step s = max(46 / 10, 8) = 8, then (t div s) * s pages go.
    for (int32_t p = 41; p >= 39; --p) {
        free(p);
        EXPECT_EQ(stored().PageCount, count) << p;  // tail below 8
    }
    free(38);  // tail 46 - 37 - 1 = 8: one step of 8 pages goes
    EXPECT_EQ(stored().LastUsedPage, 37);
    EXPECT_EQ(stored().PageCount, 38);
    EXPECT_EQ(fileSize(), 380 + 38 * 4096);
    // Freeing 37 down to 21 (20 is already free): each time the tail reaches
    // the step of 8 it goes, 38 -> 30 -> 22, and a tail of 2 pages stays.
    for (int32_t p = 37; p >= 21; --p) free(p);
    EXPECT_EQ(stored().LastUsedPage, 19);
    EXPECT_EQ(stored().PageCount, 22);
    EXPECT_EQ(m_pm.Header().PageCount, 22);
}

TEST_F(FreeSpaceTest, AReservedPageInTheTailKeepsTheFileFromShrinking) {
    open();
    for (int i = 0; i < 12; ++i) add();  // pages 2 .. 13 in a file of 14
    m_pm.Commit(1);
    const int32_t reserved = add(2);  // 14: the file grows to 22
    for (int32_t p = 13; p >= 4; --p) m_pm.FreePage(1, p);
    m_pm.Commit(1);
    EXPECT_EQ(stored().LastUsedPage, 3);
    EXPECT_EQ(stored().PageCount, 22);
    m_pm.Commit(2);
    EXPECT_EQ(stored().LastUsedPage, reserved);
}

TEST_F(FreeSpaceTest, DoubleFreeAndUnaddressablePagesAreRefusedAtCommit) {
    TQDBDatabaseFreeSpaceManager& fs = open();
    add();
    add();
    m_pm.Commit(1);
    free(3);
    const std::vector<uint8_t> before = readFile(path());
    m_pm.FreePage(1, 3);
    ExpectQDBError([&] { m_pm.Commit(1); }, 30427, "Page: 3 already free");
    m_pm.Rollback(1);
    m_pm.FreePage(1, 100);
    ExpectQDBError([&] { m_pm.Commit(1); }, 30431, "Page: 100 cannot be addressed. TotalPageCount=6");
    m_pm.Rollback(1);
    EXPECT_EQ(readFile(path()), before);
    EXPECT_EQ(add(), 3);
    ExpectQDBError([&] { fs.CheckNotFreeSpacePage(1); }, 30434, "Cannot delete PFS or EAM page. PageNo=1");
}

TEST_F(FreeSpaceTest, DefaultGeometryPlacesTheSecondMapsWhereExpected) {
    TQDBDatabaseFreeSpaceManager& fs = open();
    EXPECT_EQ(fs.PagesPerPFSPage(), 32448);
    EXPECT_EQ(fs.ExtentsPerEAMPage(), 16224);
    EXPECT_EQ(fs.PagesPerEAMPage(), 129792);
    EXPECT_EQ(fs.EAMPageNo(1), 129793);
    for (int32_t p : {0, 1, 32448, 64896, 129792, 129793}) EXPECT_TRUE(fs.IsFreeSpacePage(p)) << p;
    for (int32_t p : {2, 32449, 129794, 129791}) EXPECT_FALSE(fs.IsFreeSpacePage(p)) << p;
}

TEST_F(FreeSpaceTest, SmallPagesCrossManyMapPagesWithoutHandingThemOut) {
    // 64-byte pages: 24 data bytes, 192 pages per PFS page, 96 extents per EAM
    // page, 768 pages per EAM page (E = 8). Page 768 is a PFS page and page
    // 769 the second EAM page.
    TQDBDatabaseFreeSpaceManager& fs = open(64, 8);
    ASSERT_EQ(fs.PagesPerPFSPage(), 192);
    ASSERT_EQ(fs.EAMPageNo(1), 769);
    std::set<int32_t> seen;
    for (int i = 0; i < 1200; ++i) {
        int32_t p = add();
        ASSERT_FALSE(fs.IsFreeSpacePage(p)) << p;
        ASSERT_TRUE(seen.insert(p).second) << "page handed out twice: " << p;
        if (i % 100 == 99) m_pm.Commit(1);
    }
    m_pm.Commit(1);
    EXPECT_LT(*seen.rbegin(), stored().PageCount);
    EXPECT_EQ(seen.count(768), 0u);
    EXPECT_EQ(seen.count(769), 0u);
    for (int32_t p : {0, 192, 384, 576, 768, 960, 1152}) EXPECT_TRUE(fs.IsPageUsed(p)) << p;
    // Free every third page below 1000, then allocate as many again: every
    // page handed out was free, no map page among them, and the file did not
    // grow (the search prefers the last map region, so some of them may be
    // pages of the tail that were never used).
    const int32_t countBefore = stored().PageCount;
    for (int32_t p : std::set<int32_t>(seen)) {
        if (p % 3 == 0 && p < 1000) {
            m_pm.FreePage(1, p);
            seen.erase(p);
        }
    }
    m_pm.Commit(1);
    for (int i = 0; i < 300; ++i) {
        int32_t p = add();
        ASSERT_FALSE(fs.IsFreeSpacePage(p)) << p;
        ASSERT_TRUE(seen.insert(p).second) << "page handed out twice: " << p;
    }
    m_pm.Commit(1);
    EXPECT_EQ(stored().PageCount, countBefore);
    // Everything freed: the file shrinks back to a small remainder.
    for (int32_t p : seen) m_pm.FreePage(1, p);
    m_pm.Commit(1);
    EXPECT_EQ(stored().LastUsedPage, -1);
    EXPECT_LT(stored().PageCount, countBefore / 2);
}

}  // namespace

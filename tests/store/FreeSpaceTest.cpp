// Free-space maps: the allocation order, growth and shrinking in steps, and
// the map pages that are never handed out.
#include "store/QDBDiskPageManager.h"
#include "store/QDBFreeSpaceManager.h"
#include "store/StoreFixtures.h"

#include <set>

using namespace qdb;
using namespace qdbtest;

namespace {

class FreeSpaceTest : public ::testing::Test {
protected:
    TQDBDatabaseFreeSpaceManager& open(uint16_t pageSize = 4096, uint16_t pagesPerExtent = 8) {
        m_pm.CreateDatabaseFile(m_dir.file("fs.qdb"), Password(""), pagesPerExtent, pageSize);
        return m_pm.FreeSpace();
    }
    int64_t fileSize() { return m_pm.File().GetSize(); }

    TempDir m_dir;
    TQDBDiskPageManager m_pm;
};

TEST_F(FreeSpaceTest, FirstAllocationsFollowTheGrowthSequence) {
    TQDBDatabaseFreeSpaceManager& fs = open();
    struct Step {
        int32_t page;
        int32_t pageCount;
    };
    const Step steps[] = {{2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 14}, {7, 14}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.page);
        EXPECT_EQ(fs.AllocatePage(), s.page);
        EXPECT_EQ(m_pm.Header().PageCount, s.pageCount);
        EXPECT_EQ(m_pm.Header().LastUsedPage, s.page);
        EXPECT_EQ(fileSize(), 380 + int64_t(s.pageCount) * 4096);
    }
    // The header on disk carries the same counts.
    m_pm.ReadHeader();
    EXPECT_EQ(m_pm.Header().PageCount, 14);
    EXPECT_EQ(m_pm.Header().LastUsedPage, 7);
}

TEST_F(FreeSpaceTest, FreedPagesAreReusedLowestFirst) {
    TQDBDatabaseFreeSpaceManager& fs = open();
    for (int i = 0; i < 10; ++i) fs.AllocatePage();  // 2 .. 11
    fs.FreePage(4);
    fs.FreePage(9);
    EXPECT_FALSE(fs.IsPageUsed(4));
    EXPECT_TRUE(fs.IsPageUsed(5));
    EXPECT_EQ(fs.AllocatePage(), 4);
    EXPECT_EQ(fs.AllocatePage(), 9);
    EXPECT_EQ(fs.AllocatePage(), 12);
}

TEST_F(FreeSpaceTest, FreeingTheTailShrinksInWholeGrowthSteps) {
    TQDBDatabaseFreeSpaceManager& fs = open();
    for (int i = 0; i < 40; ++i) fs.AllocatePage();  // pages 2 .. 41
    const int32_t count = m_pm.Header().PageCount;
    ASSERT_EQ(count, 46);  // 6, 14, 22, 30, 38, 46
    // A page in the middle: the file keeps its size.
    fs.FreePage(20);
    EXPECT_EQ(m_pm.Header().PageCount, count);
    EXPECT_EQ(m_pm.Header().LastUsedPage, 41);
    // Free the top pages one by one: the free tail t grows until it reaches
    // the growth step s = max(46 / 10, 8) = 8, then (t div s) * s pages go.
    for (int32_t p = 41; p >= 39; --p) {
        fs.FreePage(p);
        EXPECT_EQ(m_pm.Header().PageCount, count) << p;  // tail below 8
    }
    fs.FreePage(38);  // tail 46 - 37 - 1 = 8: one step of 8 pages goes
    EXPECT_EQ(m_pm.Header().LastUsedPage, 37);
    EXPECT_EQ(m_pm.Header().PageCount, 38);
    EXPECT_EQ(fileSize(), 380 + 38 * 4096);
    // Freeing 37 down to 21 (20 is already free): each time the tail reaches
    // the step of 8 it goes, 38 -> 30 -> 22, and a tail of 2 pages stays.
    for (int32_t p = 37; p >= 21; --p) fs.FreePage(p);
    EXPECT_EQ(m_pm.Header().LastUsedPage, 19);
    EXPECT_EQ(m_pm.Header().PageCount, 22);
}

TEST_F(FreeSpaceTest, DoubleFreeAndUnaddressablePagesAreRefused) {
    TQDBDatabaseFreeSpaceManager& fs = open();
    fs.AllocatePage();
    fs.AllocatePage();
    fs.FreePage(3);
    const int32_t lastUsed = m_pm.Header().LastUsedPage;
    ExpectQDBError([&] { fs.FreePage(3); }, 30427, "Page: 3 already free");
    EXPECT_EQ(m_pm.Header().LastUsedPage, lastUsed);
    EXPECT_EQ(fs.AllocatePage(), 3);
    ExpectQDBError([&] { fs.FreePage(100); }, 30431, "Page: 100 cannot be addressed. TotalPageCount=6");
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
        int32_t p = fs.AllocatePage();
        ASSERT_FALSE(fs.IsFreeSpacePage(p)) << p;
        ASSERT_TRUE(seen.insert(p).second) << "page handed out twice: " << p;
        ASSERT_LT(p, m_pm.Header().PageCount);
    }
    EXPECT_EQ(seen.count(768), 0u);
    EXPECT_EQ(seen.count(769), 0u);
    // Free every third page below 1000, then allocate as many again: every
    // page handed out was free, no map page among them, and the file did not
    // grow (the search prefers the last map region, so some of them may be
    // pages of the tail that were never used).
    const int32_t countBefore = m_pm.Header().PageCount;
    for (int32_t p : std::set<int32_t>(seen)) {
        if (p % 3 == 0 && p < 1000) {
            fs.FreePage(p);
            seen.erase(p);
        }
    }
    for (int i = 0; i < 300; ++i) {
        int32_t p = fs.AllocatePage();
        ASSERT_FALSE(fs.IsFreeSpacePage(p)) << p;
        ASSERT_TRUE(seen.insert(p).second) << "page handed out twice: " << p;
    }
    EXPECT_EQ(m_pm.Header().PageCount, countBefore);
    // Everything freed: the file shrinks back to a small remainder.
    for (int32_t p : seen) fs.FreePage(p);
    EXPECT_EQ(m_pm.Header().LastUsedPage, -1);
    EXPECT_LT(m_pm.Header().PageCount, countBefore / 2);
}

}  // namespace

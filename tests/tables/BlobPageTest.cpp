// Shared BLOB pages over hand-built data areas: entry packing, IDs, the full
// page message, damaged pages; and the page count of large values.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/QDBByteIO.h"
#include "store/StoreFixtures.h"
#include "tables/QDBBlobPage.h"

using namespace qdb;
using namespace qdbtest;

namespace {

// Fills n bytes with seed, seed+7, seed+14 and so on, wrapping mod 256, so each entry's data
// differs from its neighbours and a misplaced copy shows up.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// Appends an entry with the page's next ID; returns the ID.
int16_t AddEntry(TQDBSmallBlobPage& page, const std::vector<uint8_t>& data) {
    TQDBBlobHeader h;
    h.ID = page.NewID();
    h.BlockCount = 1;
    h.StoredSize = static_cast<int64_t>(data.size());
    // The uncompressed size is three times the stored size only so the reread check can tell the
    // two header fields apart.
    h.UncompressedSize = 3 * h.StoredSize;
    // Writing at UsedBytes appends the entry after the last one already on the page.
    page.Add(h, data.data(), page.UsedBytes());
    return h.ID;
}

TEST(BlobPageTest, EntriesPackAndIDsStayUniqueAfterRemovals) {
    std::vector<uint8_t> area(4056, 0xEE);
    TQDBSmallBlobPage::Format(area.data());
    TQDBSmallBlobPage page(area.data(), 4056, "Docs", 9);
    const auto a = Pattern(10, 1), b = Pattern(30, 2), c = Pattern(5, 3), d = Pattern(8, 4);
    EXPECT_EQ(AddEntry(page, a), 0);
    EXPECT_EQ(AddEntry(page, b), 1);
    EXPECT_EQ(AddEntry(page, c), 2);
    // Each entry takes a 22-byte header plus its data: 3*22 + (10+30+5) = 111. The 2-byte entry
    // count at the start of the page is not counted here, whereas the walk below starts from
    // offset 2.
    EXPECT_EQ(page.UsedBytes(), 3 * 22 + 45);

    page.Remove(page.Find(1));
    EXPECT_EQ(AddEntry(page, d), 3);  // the count (2) is taken by c
    page.Remove(page.Find(0));
    EXPECT_EQ(AddEntry(page, a), 4);  // 2 and 3 are taken

    // The image read afresh holds c, d, a in that order, packed from offset 2.
    TQDBSmallBlobPage again(area.data(), 4056, "Docs", 9);
    ASSERT_EQ(again.Count(), 3);
    EXPECT_EQ(LoadLE<uint16_t>(area.data()), 3);
    const std::vector<std::pair<int16_t, std::vector<uint8_t>>> expected = {{2, c}, {3, d}, {4, a}};
    int32_t offset = 2;
    // Walks the raw image: each entry starts with its int16 ID, and the next begins 22 +
    // StoredSize bytes later, e.g. c at 2, d at 2+27 = 29, a at 29+30 = 59, ending at 59+32 = 91.
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TQDBBlobHeader h = again.Header(i);
        EXPECT_EQ(LoadLE<int16_t>(area.data() + offset), expected[size_t(i)].first);
        EXPECT_EQ(h.ID, expected[size_t(i)].first);
        EXPECT_EQ(h.BlockCount, 1);
        EXPECT_EQ(h.UncompressedSize, 3 * h.StoredSize);
        EXPECT_EQ(std::vector<uint8_t>(again.EntryData(i), again.EntryData(i) + h.StoredSize),
                  expected[size_t(i)].second);
        offset += 22 + static_cast<int32_t>(h.StoredSize);
    }
    EXPECT_EQ(again.EndOffset(), offset);
    // Bytes freed by the removals are cleared, not left behind.
    EXPECT_EQ(area[static_cast<size_t>(offset)], 0);
    // ID 1 was removed before the reread, and Find answers -1 for an ID that no entry holds.
    EXPECT_EQ(again.Find(1), -1);
}

TEST(BlobPageTest, AnEntryPastTheEndOfThePageIsRefused) {
    // The area is all zero and not formatted, and the page reads it as holding no entries.
    std::vector<uint8_t> area(100);
    TQDBSmallBlobPage page(area.data(), 100, "Docs", 9);
    AddEntry(page, Pattern(40, 1));
    // The first entry ends at 2+22+40 = 64; a 20-byte entry would end at 64+22+20 = 106 > 100, so
    // Add throws, reporting the offset 64 and the 62 bytes used (22+40).
    ExpectQDBError(
        [&] { AddEntry(page, Pattern(20, 2)); }, kErrBlobPageFull,
        "Cannot add blob. Page is full: BlobCount=1, BlobOffset=64, BlobSize=20, PageDataSize=100, "
        "SizeInBlobPageIndex=62");
    // The refused Add leaves the entry count unchanged.
    EXPECT_EQ(page.Count(), 1);
    AddEntry(page, Pattern(14, 3));  // exactly to the end
    // 64+22+14 = 100, so an entry that ends exactly on the page size is accepted.
    EXPECT_EQ(page.EndOffset(), 100);
}

TEST(BlobPageTest, DamagedPagesAreReportedAsCorrupted) {
    struct Case {
        const char* label;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // A stored size sits 6 bytes into an entry header, so 2+6 is the first entry's and 2+22+10+6 =
    // 40 the second's; the value 45 makes the second entry's data run from 56 to 101, one byte
    // past the page.
    const Case cases[] = {
        {"count beyond the entries that fit", [](auto& p) { StoreLE<uint16_t>(p.data(), 5); }},
        {"negative stored size", [](auto& p) { StoreLE<int64_t>(p.data() + 2 + 6, -1); }},
        {"stored size past the end", [](auto& p) { StoreLE<int64_t>(p.data() + 2 + 6, 200); }},
        {"second entry past the end",
         [](auto& p) { StoreLE<int64_t>(p.data() + 2 + 22 + 10 + 6, 100 - 2 - 22 - 10 - 22 + 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> area(100);
        {
            // The page lives in its own scope and is gone before the bytes are damaged, so only
            // the fresh constructor below sees the damage; the entries end at 34 and 76.
            TQDBSmallBlobPage page(area.data(), 100, "Docs", 9);
            AddEntry(page, Pattern(10, 1));
            AddEntry(page, Pattern(20, 2));
        }
        c.damage(area);
        // The constructor alone must detect each damage, naming the table and page number it was
        // given.
        ExpectQDBError([&] { TQDBSmallBlobPage(area.data(), 100, "Docs", 9); }, kErrBlobPageCorrupted,
                       "Table 'Docs' is corrupted: page 9");
    }
}

TEST(BlobPageTest, LargeValuesTakeThePagesTheirBytesNeed) {
    struct Case {
        int64_t size, pages;
    };
    // One page holds up to 4024 bytes (4056 - 32), each further page 4056: 4024+4056 = 8080 still
    // fits in two, while 10000 needs 10000-4024 = 5976 more, i.e. two more pages. A zero-length
    // value still takes one page.
    const Case cases[] = {{0, 1}, {4024, 1}, {4025, 2}, {8080, 2}, {8081, 3}, {10000, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(LargeBlobPageCount(c.size, 4056), c.pages);
    }
}

}  // namespace

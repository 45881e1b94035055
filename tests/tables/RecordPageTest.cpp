// Record page geometry and slot bitmap walks over hand-built data areas.
#include <gtest/gtest.h>

#include <vector>

#include "store/StoreFixtures.h"
#include "tables/QDBRecordPage.h"

using namespace qdb;
using namespace qdbtest;

TEST(RecordPageTest, RecordsPerPageCountsOneBitmapBitPerRecord) {
    struct Case {
        int32_t dataSize, recordSize, expected;
    };
    const Case cases[] = {
        {4056, 100, 40},                            // trunc(4055 / 100.125)
        {4056, 1, 3604},                            // trunc(4055 / 1.125)
        {4056, 4054, 1},                            // one image and its bitmap byte just fit
        {4056, 4055, 0},                            // the kept-back byte leaves no room for the bitmap
        {4056, 4056, 0}, {24, 23, 0}, {24, 2, 10},  // 2 bitmap bytes + 20 image bytes of 23 usable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dataSize << "/" << c.recordSize);
        EXPECT_EQ(RecordsPerPage(c.dataSize, c.recordSize), c.expected);
        if (c.expected > 0) {
            std::vector<uint8_t> data(static_cast<size_t>(c.dataSize));
            TQDBSmallRecordPage view(data.data(), c.dataSize, c.expected, c.recordSize);
            EXPECT_LE(view.BitmapSize() + int64_t(c.expected) * c.recordSize, c.dataSize - 1);
        }
    }
}

TEST(RecordPageTest, GeometryThatDoesNotFitIsRefused) {
    std::vector<uint8_t> data(4056);
    for (int32_t perPage : {41, 0, -1, 70000}) {
        SCOPED_TRACE(perPage);
        ExpectQDBError([&] { TQDBSmallRecordPage(data.data(), 4056, perPage, 100); },
                       kErrInvalidRecordsOnPage, "Invalid number of records on page");
    }
}

TEST(RecordPageTest, BitmapWalksIgnoreBitsBeyondTheLastSlot) {
    // 10 slots: bitmap bytes 0b00101001 (slots 0, 3, 5) and 0b11111110 (slot 9
    // plus six stray bits beyond slot 9).
    std::vector<uint8_t> data(64);
    data[0] = 0x29;
    data[1] = 0xFE;
    TQDBSmallRecordPage page(data.data(), 64, 10, 4);

    EXPECT_EQ(page.UsedCount(), 4);
    EXPECT_EQ(page.FirstUsed(), 0);
    EXPECT_EQ(page.LastUsed(), 9);
    EXPECT_EQ(page.NextUsed(0), 3);
    EXPECT_EQ(page.NextUsed(5), 9);
    EXPECT_EQ(page.NextUsed(9), -1);
    EXPECT_EQ(page.NextUsed(500), -1);
    EXPECT_EQ(page.PriorUsed(9), 5);
    EXPECT_EQ(page.PriorUsed(3), 0);
    EXPECT_EQ(page.PriorUsed(0), -1);
    EXPECT_EQ(page.PriorUsed(60000), 9);  // beyond the page: from the end
    EXPECT_EQ(page.UsedBefore(5), 2);
    EXPECT_EQ(page.UsedBefore(10), 4);
    const int32_t ordinals[] = {0, 3, 5, 9};
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(page.NthUsed(i), ordinals[i]);
    EXPECT_EQ(page.NthUsed(4), -1);
    EXPECT_EQ(page.NthUsed(-1), -1);
    EXPECT_FALSE(page.IsUsed(10));  // a stray bit is no slot
    EXPECT_EQ(page.FirstFree(), 1);

    for (int32_t s : {1, 2, 4, 6, 7}) page.SetUsed(s, true);
    EXPECT_EQ(page.FirstFree(), 8);
    page.SetUsed(8, true);
    EXPECT_EQ(page.FirstFree(), -1);  // the stray bits past slot 9 are no free slots either
    page.SetUsed(4, false);
    EXPECT_EQ(page.FirstFree(), 4);
    EXPECT_EQ(page.Image(2), data.data() + 2 + 2 * 4);

    // All ten slots used and the bits past them clear: still no free slot.
    data[0] = 0xFF;
    data[1] = 0x03;
    EXPECT_EQ(page.FirstFree(), -1);
    EXPECT_EQ(page.UsedCount(), 10);
}

// Internal files: chain sizes, shrinking, compression, page types, the
// direct kind's byte addressing, and the table list.
#include "store/QDBByteIO.h"
#include "store/QDBInternalFile.h"
#include "store/StoreFixtures.h"

#include <sys/resource.h>

#include <numeric>

using namespace qdb;
using namespace qdbtest;

namespace {

constexpr uint16_t kMetaPage = PageTypeCode(TQDBPageType::TableMetaData);
// Bytes of a 4096-byte page left for data after the 40-byte page header; the direct-file test
// finds the second page's data at page byte 40.
constexpr int kDataSize = 4096 - 40;

// Each test starts from a new database created with the password "pw".
class InternalFileTest : public DatabaseFixture {
protected:
    void SetUp() override { create("pw"); }
    TQDBDiskPageManager& pm() { return m_storage.PageManager(); }

    std::vector<uint8_t> pattern(size_t n) {
        std::vector<uint8_t> bytes(n);
        // Adding i / 251 shifts the sequence every 251 bytes so that misplaced data shows up; byte
        // 251 holds (1757 + 1) mod 256 = 222.
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
        return bytes;
    }
    // Pages in the chain from the start page.
    int chainLength(int32_t start) {
        int n = 0;
        // Follows NextPage links until a negative page number; each GetPage also checks that the
        // page has the metadata type.
        for (int32_t p = start; p >= 0; ++n) p = pm().GetPage(1, p, true, kMetaPage)->NextPage();
        return n;
    }
};

TEST_F(InternalFileTest, ChainLengthFollowsTheStoredSize) {
    struct Case {
        size_t size;
        int pages;
    };
    // The first page keeps 10 of its 4056 data bytes for the file header, so 4046 bytes fit in one
    // page and 4047 need two; 12168 bytes fill 4046 + 4056 + 4056 and leave 10 for a fourth page.
    // An empty file still takes one page.
    const Case cases[] = {{0, 1}, {kDataSize - 10, 1}, {kDataSize - 9, 2}, {3 * kDataSize, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        TQDBInternalDBTransactedAccessFile file(pm(), kMetaPage);
        file.Create(1);
        std::vector<uint8_t> bytes = pattern(c.size);
        file.WriteFile(1, bytes.data(), static_cast<int32_t>(bytes.size()));
        pm().Commit(1);
        EXPECT_EQ(chainLength(file.StartPage()), c.pages);
        EXPECT_EQ(InternalFilePageCount(static_cast<int64_t>(c.size), kDataSize), c.pages);
        // Reopening makes the read come from the file on disk rather than from the state of the
        // object that wrote it.
        reopen("pw");
        TQDBInternalDBTransactedAccessFile again(pm(), kMetaPage);
        again.Open(file.StartPage());
        EXPECT_EQ(again.ReadAll(1), bytes);
    }
}

TEST_F(InternalFileTest, ShrinkingKeepsThePagesAndReadsTheNewSize) {
    TQDBInternalDBTransactedAccessFile file(pm(), kMetaPage);
    file.Create(1);
    std::vector<uint8_t> big = pattern(2 * kDataSize), small = pattern(100);
    file.WriteFile(1, big.data(), static_cast<int32_t>(big.size()));
    file.WriteFile(1, small.data(), 100);
    pm().Commit(1);
    // The 8112 bytes written first needed 4046 + 4056 + 10 bytes, so three pages; writing 100
    // bytes afterwards does not unlink them.
    EXPECT_EQ(chainLength(file.StartPage()), 3);
    EXPECT_EQ(file.ReadAll(1), small);
    EXPECT_EQ(file.GetSize(1).FileSize, 100);
    // Growing again reuses the pages still chained behind.
    std::vector<uint8_t> again = pattern(2 * kDataSize + 5);
    // 8117 bytes still fit the three chained pages (4046 + 2 × 4056 = 12158), so the page count
    // must not change.
    const int32_t pagesBefore = pm().Header().PageCount;
    file.WriteFile(1, again.data(), static_cast<int32_t>(again.size()));
    pm().Commit(1);
    EXPECT_EQ(chainLength(file.StartPage()), 3);
    EXPECT_EQ(pm().Header().PageCount, pagesBefore);
    EXPECT_EQ(file.ReadAll(1), again);
    uint8_t buf[200];
    // Asking for one byte more than the stored size is refused.
    ExpectQDBError([&] { file.ReadFile(1, buf, static_cast<int32_t>(again.size()) + 1); }, 30387,
                   "Cannot Read internal file.");
}

TEST_F(InternalFileTest, CompressedFilesRoundTripAndUnsupportedCodesFail) {
    std::vector<uint8_t> text(20000);
    // A repeating 9-byte text compresses far enough to fit the first page.
    for (size_t i = 0; i < text.size(); ++i) text[i] = "metadata "[i % 9];
    for (uint8_t algorithm : {1, 2, 3}) {
        SCOPED_TRACE(int(algorithm));
        TQDBInternalDBTransactedAccessFile file(pm(), kMetaPage);
        file.Create(1);
        file.WriteFile(1, text.data(), static_cast<int32_t>(text.size()), algorithm, 6);
        pm().Commit(1);
        TQDBInternalFileHeader h = file.GetSize(1);
        EXPECT_EQ(h.CompressionAlgorithm, algorithm);
        EXPECT_EQ(h.UncompressedSize, 20000);
        // FileSize is the stored, compressed size; UncompressedSize keeps the 20000 bytes written.
        EXPECT_LT(h.FileSize, kDataSize - 10);
        EXPECT_EQ(chainLength(file.StartPage()), 1);
        EXPECT_EQ(file.ReadAll(1), text);
    }
    TQDBInternalDBTransactedAccessFile file(pm(), kMetaPage);
    file.Create(1);
    // Algorithm code 4 is refused, and so is level 10 with code 3; both fail with 20187.
    ExpectQDBError([&] { file.WriteFile(1, text.data(), 100, 4, 6); }, 20187, "Table file compression error");
    ExpectQDBError([&] { file.WriteFile(1, text.data(), 100, 3, 10); }, 20187, "Table file compression error");
}

TEST_F(InternalFileTest, DamagedCompressedFileIsReportedAsCorrupted) {
    TQDBInternalDBTransactedAccessFile file(pm(), kMetaPage);
    file.Create(1);
    std::vector<uint8_t> text(5000, 'a');
    file.WriteFile(1, text.data(), 5000, 1, 6);
    {
        // The handle lives in its own scope so that the page is released before the commit.
        TQDBPageHandle page = pm().GetPage(1, file.StartPage(), true, kMetaPage);
        page->Data()[12] ^= 0x55;  // inside the deflate data
        page.MarkDirty();
    }
    pm().Commit(1);
    ExpectQDBError([&] { file.ReadAll(1); }, 20189, "Table file decompression error. Probably table is corrupted");
}

TEST_F(InternalFileTest, AClaimedUncompressedSizeIsNotAllocatedBeforeTheStreamBacksIt) {
    TQDBInternalDBTransactedAccessFile file(pm(), kMetaPage);
    file.Create(1);
    std::vector<uint8_t> text(3000, 'a');
    file.WriteFile(1, text.data(), 3000, 1, 6);
    {
        TQDBPageHandle page = pm().GetPage(1, file.StartPage(), true, kMetaPage);
        // Byte 5 of the first page's data holds the claimed uncompressed size; it is overwritten
        // here with 1.7 billion while the stream stays small.
        StoreLE<int32_t>(page->Data() + 5, 1700000000);  // the uncompressed size claimed
        page.MarkDirty();
    }
    pm().Commit(1);
    struct rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    ExpectQDBError([&] { file.ReadAll(1); }, 20189, "Table file decompression error");
    ::getrusage(RUSAGE_SELF, &after);
    // On Linux, ru_maxrss is counted in kilobytes, so the peak may grow by at most 64 MiB against
    // the 1.7 GB claimed.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB more at the peak";
}

TEST_F(InternalFileTest, WrongPageTypeAndClosedFilesAreRefused) {
    TQDBInternalDBTransactedAccessFile file(pm(), kMetaPage);
    ExpectQDBError([&] { file.GetSize(1); }, 30389, "(GetSize) on closed internal file");
    // Open accepts a page of another type; the type check comes with the read.
    file.Open(kSystemDirectoryPage);  // a type-4 page
    ExpectQDBError([&] { file.ReadAll(1); }, 20153, "Expected type 8, but found 4");
    file.Close();
    file.Create(1);
    // Calling Create a second time on an open file fails with 30383.
    ExpectQDBError([&] { file.Create(1); }, 30383);
}

TEST_F(InternalFileTest, ABrokenChainIsReportedNotFollowed) {
    TQDBInternalDBTransactedAccessFile file(pm(), kMetaPage);
    file.Create(1);
    std::vector<uint8_t> bytes = pattern(kDataSize * 2);
    file.WriteFile(1, bytes.data(), static_cast<int32_t>(bytes.size()));
    {
        TQDBPageHandle page = pm().GetPage(1, file.StartPage(), true, kMetaPage);
        // Ending the chain after the first page leaves the stored size claiming more bytes than
        // the chain holds.
        page->SetNextPage(-1);
        page.MarkDirty();
    }
    pm().Commit(1);
    ExpectQDBError([&] { file.ReadAll(1); }, 30388);
}

class DirectFileTest : public DatabaseFixture {
protected:
    void SetUp() override { create("pw"); }
    TQDBDiskPageManager& pm() { return m_storage.PageManager(); }
};

TEST_F(DirectFileTest, BytesAddressAcrossTheFirstPageBorder) {
    TQDBInternalDBDirectAccessFile file(pm(), PageTypeCode(TQDBPageType::TableLocks));
    file.Create(2 * kDataSize);
    pm().Commit(kSystemSession);
    TQDBInternalDBDirectAccessFile opened(pm(), PageTypeCode(TQDBPageType::TableLocks));
    opened.Open(file.StartPage());
    EXPECT_EQ(opened.Size(), 2 * kDataSize);
    EXPECT_EQ(opened.GetSize(), 2 * kDataSize);

    // The first page holds file offsets 0 to border - 1 in page bytes 50 to 4095, so border - 1 is
    // its last byte and border is the first data byte of the second page.
    const int32_t border = kDataSize - 10;
    uint8_t values[2] = {0xAB, 0xCD};
    opened.DirectWriteBuffer(&values[0], 1, border - 1);
    opened.DirectWriteBuffer(&values[1], 1, border);
    // Closing writes everything out before the raw file is read; the storage is then opened again.
    m_storage.Close();
    std::vector<uint8_t> bytes = readFile(path());
    const int32_t first = file.StartPage();
    TQDBPassword pw = Password("pw");
    m_storage.Open(path(), pw);
    // Last byte of the first page's data area, first byte of the second's.
    const int64_t firstPage = 380 + int64_t(first) * 4096;
    EXPECT_EQ(bytes[firstPage + 4095], 0xAB);
    // The next-page number sits as a little-endian int32 at byte 10 of the page.
    const int32_t second = LoadLE<int32_t>(&bytes[firstPage + 10]);
    EXPECT_EQ(bytes[380 + int64_t(second) * 4096 + 40], 0xCD);
    // The byte after the written one is still zero, so only a single byte was written.
    EXPECT_EQ(bytes[380 + int64_t(second) * 4096 + 41], 0);

    TQDBInternalDBDirectAccessFile again(pm(), PageTypeCode(TQDBPageType::TableLocks));
    again.Open(first);
    uint8_t readBack[2] = {};
    again.DirectReadBuffer(readBack, 2, border - 1);
    EXPECT_EQ(readBack[0], 0xAB);
    EXPECT_EQ(readBack[1], 0xCD);
    // A one-byte lock at the border touches only that byte.
    EXPECT_TRUE(again.LockByte(border));
    EXPECT_TRUE(pm().IsPageByteLocked(second, 40));
    EXPECT_FALSE(pm().IsPageByteLocked(first, 4095));
    EXPECT_FALSE(again.IsRegionLocked(0, border));
    EXPECT_TRUE(again.IsRegionLocked(border - 5, 6));
    EXPECT_TRUE(again.UnlockByte(border));
    // A two-byte write starting at the last byte would run past the end (20158); a read starting
    // past the end fails with 20159.
    ExpectQDBError([&] { again.DirectWriteBuffer(values, 2, 2 * kDataSize - 1); }, 20158);
    ExpectQDBError([&] { again.DirectReadBuffer(values, 1, 2 * kDataSize + 1); }, 20159);
}

TEST_F(DirectFileTest, SinglePageFileHoldsAWholePageWhateverItsSize) {
    TQDBInternalDBDirectAccessFile file(pm(), PageTypeCode(TQDBPageType::ActiveSessionList));
    file.Open(m_storage.SessionsFile().StartPage());
    // Size reports what one page can hold (4046 bytes), while GetSize reports the 500 bytes
    // recorded in the file.
    EXPECT_EQ(file.Size(), kDataSize - 10);
    EXPECT_EQ(file.GetSize(), 500);
    TQDBInternalDBDirectAccessFile wrong(pm(), PageTypeCode(TQDBPageType::TableLocks));
    // Unlike the transacted file, the direct file checks the page type when it is opened.
    ExpectQDBError([&] { wrong.Open(m_storage.SessionsFile().StartPage()); }, 20155,
                   "Invalid PageType found: 5 but wanted: 7");
}

class TableListTest : public DatabaseFixture {
protected:
    void SetUp() override { create(""); }
    TQDBTableListFile& list() { return m_storage.TableList(); }
};

// Names are matched without regard to case, and removing one keeps the order of the others.
TEST_F(TableListTest, LookupsIgnoreCaseAndRemovalClosesTheGap) {
    list().Add(1, "LOCK", 10, 11, 12);
    list().Add(2, "Root", 20, 21, 22);
    list().Add(3, "DataTypes", 30, 31, 32);
    EXPECT_EQ(list().Find("Lock").TableID, 1);
    // A name that differs only in case counts as a duplicate.
    ExpectQDBError([&] { list().Add(4, "lock", 0, 0, 0); }, 30395, "Cannot create table. Table 'lock' already exists");
    list().Remove("root");
    EXPECT_EQ(list().ListNames(), (std::vector<std::string>{"LOCK", "DataTypes"}));
    list().Rename("datatypes", "Types");
    EXPECT_EQ(list().Find("TYPES").MetadataStart, 30);
    ExpectQDBError([&] { list().Find("Root"); }, 30396, "Table 'Root' not exists.");
    ExpectQDBError([&] { list().Remove("Root"); }, 30405);
    ExpectQDBError([&] { list().Rename("Root", "X"); }, 30397);
    // Only committed changes of the system session survive the reopen.
    m_storage.PageManager().Commit(kSystemSession);
    reopen("");
    EXPECT_EQ(list().ListNames(), (std::vector<std::string>{"LOCK", "Types"}));
}

TEST_F(TableListTest, LongNamesAreCutAtACharacterBoundary) {
    std::string name(254, 'a');
    // The name would be 256 bytes; cutting it to 255 would split the two-byte character, so all of
    // that character goes and 254 bytes remain.
    name += "\xC3\xA9";  // a two-byte character crossing byte 255
    list().Add(1, name, 1, 2, 3);
    std::string stored = list().ListNames().front();
    EXPECT_EQ(stored, std::string(254, 'a'));
    // Looking up the name as originally given still finds the table.
    EXPECT_EQ(list().Find(name).TableID, 1);
    // Upper case of non-ASCII names is compared too.
    list().Add(2, "\xC3\xA4rzte", 4, 5, 6);  // "ärzte"
    EXPECT_EQ(list().Find("\xC3\x84RZTE").TableID, 2);
}

TEST_F(TableListTest, RollbackOfTheSystemSessionForgetsUncommittedTables) {
    list().Add(1, "Kept", 1, 2, 3);
    m_storage.PageManager().Commit(kSystemSession);
    list().Add(2, "Dropped", 1, 2, 3);
    // The rollback drops the table that was added after the last commit.
    m_storage.PageManager().Rollback(kSystemSession);
    EXPECT_EQ(list().ListNames(), std::vector<std::string>{"Kept"});
}

}  // namespace

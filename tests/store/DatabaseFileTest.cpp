// The database file container: fixed areas, base position, open checks,
// page versions, encrypted pages and the object-ID counter.
#include "store/FaultyFileIO.h"
#include "store/QDBByteIO.h"
#include "store/QDBDiskPageManager.h"
#include "store/QDBFreeSpaceManager.h"
#include "store/QDBStoreCheck.h"
#include "store/StoreFixtures.h"

#include <sys/stat.h>

#include <cstring>

using namespace qdb;
using namespace qdbtest;

namespace {

class DatabaseFileTest : public DatabaseFixture {};

TEST_F(DatabaseFileTest, FileAloneHoldsOnlyTheFixedAreas) {
    TQDBDiskPageManager pm;
    pm.CreateDatabaseFile(path(), Password(""), 8, 4096);
    pm.CloseDatabaseFile();
    std::vector<uint8_t> bytes = readFile(path());
    // A file the page manager creates before adding any page holds only the fixed areas. These are
    // the 76-byte header, the 280-byte check block at 76, the 20-byte lock block at 356 and the
    // 4-byte object-ID counter at 376, so 76+280+20+4 = 380 bytes.
    ASSERT_EQ(bytes.size(), 380u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 16), "TAMARACKDATABASE");
    TQDBFileHeader h = TQDBFileHeader::Load(bytes.data());
    EXPECT_EQ(h.HeaderSize, 76);
    EXPECT_DOUBLE_EQ(h.Version, 5.01);
    EXPECT_EQ(h.PageSize, 4096);
    EXPECT_EQ(h.PagesPerExtent, 8);
    EXPECT_EQ(h.PageCount, 0);
    // With no pages yet, the last used page is -1, one below the first page number, 0.
    EXPECT_EQ(h.LastUsedPage, -1);
    EXPECT_EQ(h.State, 2);
    EXPECT_EQ(h.Encrypted, 0);
    EXPECT_EQ(LoadLE<uint16_t>(&bytes[76]), 280);   // check block size
    EXPECT_EQ(LoadLE<uint16_t>(&bytes[356]), 20);   // lock block size
    EXPECT_EQ(LoadLE<uint32_t>(&bytes[376]), 0u);   // object-ID counter
}

TEST_F(DatabaseFileTest, NewDatabaseHasSixPagesInTheirPlaces) {
    create();
    m_storage.Close();
    std::vector<uint8_t> bytes = readFile(path());
    // The file holds six 4096-byte pages after the 380 fixed bytes: 380 + 6*4096 = 24956.
    ASSERT_EQ(bytes.size(), 24956u);
    TQDBFileHeader h = TQDBFileHeader::Load(bytes.data());
    EXPECT_EQ(h.PageCount, 6);
    // The last used page is 4 while the count is 6, so page 5 is allocated in the file but free.
    EXPECT_EQ(h.LastUsedPage, 4);
    EXPECT_EQ(h.Encrypted, 0xFF);
    EXPECT_EQ(h.CommitCounter, 1);
    const uint16_t expectedTypes[] = {3, 2, 4, 5, 6};
    for (int page = 0; page < 5; ++page) {
        SCOPED_TRACE(page);
        // Page n starts at 380 + n*4096. Each page carries the "QDBP" mark and its type code at
        // byte 8 of its header.
        const uint8_t* p = &bytes[380 + page * 4096];
        EXPECT_EQ(std::memcmp(p, "QDBP", 4), 0);
        EXPECT_EQ(LoadLE<uint16_t>(p + 8), expectedTypes[page]);
    }
    // The sessions file is stored plainly even in an encrypted database: its
    // internal header (size 500) is readable on disk.
    const uint8_t* sessions = &bytes[380 + 3 * 4096 + 40];
    EXPECT_EQ(sessions[0], 10);
    EXPECT_EQ(LoadLE<int32_t>(sessions + 1), 500);
    // The system directory is encrypted: its internal header is not visible.
    const uint8_t* directory = &bytes[380 + 2 * 4096];
    EXPECT_EQ(directory[20], 0);  // algorithm code 0
    EXPECT_NE(LoadLE<uint32_t>(directory + 14), 0u);  // data CRC kept
    // Page 5 is free: its PFS bit is clear.
    EXPECT_EQ(bytes[380 + 40] & 0x3F, 0x1F);
}

TEST_F(DatabaseFileTest, ImageStoredBehindOtherBytesOpensAtItsBase) {
    create("pw");
    m_storage.PageManager().NextObjectID();
    m_storage.Close();
    std::vector<uint8_t> image = readFile(path());
    // Offsets around the first scan-window border (10000 bytes, overlapping).
    for (int64_t k : {1, 9981, 9982, 9983, 9984, 9990, 19970, 25000}) {
        SCOPED_TRACE(k);
        // The padding is k filler bytes with a stray 'T' in the middle, a false start of the
        // signature, so the opener must scan for "TAMARACKDATABASE" and take its offset as the
        // base. With k = 9984, the 16-byte signature ends exactly at byte 10000.
        std::vector<uint8_t> bytes(static_cast<size_t>(k), 'x');
        bytes[static_cast<size_t>(k / 2)] = 'T';
        bytes.insert(bytes.end(), image.begin(), image.end());
        std::string embedded = m_dir.file("embedded.bin");
        writeFile(embedded, bytes);
        TQDBDatabaseStorage storage;
        TQDBPassword pw = Password("pw");
        storage.Open(embedded, pw);
        // File offsets are shifted by the base, so the counter written at close lands at k + 376.
        EXPECT_EQ(storage.PageManager().BasePosition(), k);
        EXPECT_EQ(storage.TableList().ListNames().size(), 0u);
        // One ID was issued before the close, so the next one is 2, and the close stores 2 at the
        // shifted counter offset.
        EXPECT_EQ(storage.PageManager().NextObjectID(), 2);
        storage.Close();
        std::vector<uint8_t> after = readFile(embedded);
        EXPECT_EQ(LoadLE<uint32_t>(&after[static_cast<size_t>(k) + 376]), 2u);
    }
}

TEST_F(DatabaseFileTest, DamagedFilesGetTheirErrors) {
    create("pw");
    m_storage.Close();
    const std::vector<uint8_t> good = readFile(path());
    struct Case {
        const char* label;
        std::function<std::vector<uint8_t>()> make;
        int code;
        const char* text;
    };
    // A file shorter than the signature shares code 10470 with a wrong signature. A file cut at
    // 200 bytes ends inside the check block (bytes 76..355) and gets 30439. Check or lock block
    // sizes off by one, or a page size of 0 at offset 26, give invalid format.
    const Case cases[] = {
        {"too short", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 10); }, 10470, ""},
        {"no signature",
         [&] {
             auto b = good;
             std::memcpy(b.data(), "NOTADATABASEFILE", 16);
             return b;
         },
         10470, "Found signature: 'NOTADATABASEFILE', expected: 'TAMARACKDATABASE'"},
        {"check block size",
         [&] {
             auto b = good;
             StoreLE<uint16_t>(&b[76], 279);
             return b;
         },
         20237, "Invalid database format"},
        {"lock block size",
         [&] {
             auto b = good;
             StoreLE<uint16_t>(&b[356], 19);
             return b;
         },
         20237, "Invalid database format"},
        {"cut inside the check block", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 200); }, 30439,
         ""},
        {"page size zero",
         [&] {
             auto b = good;
             StoreLE<uint16_t>(&b[26], 0);
             return b;
         },
         20237, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string file = m_dir.file("damaged.qdb");
        writeFile(file, c.make());
        TQDBDatabaseStorage storage;
        TQDBPassword pw = Password("pw");
        ExpectQDBError([&] { storage.Open(file, pw); }, c.code, c.text);
        // Each failed open must leave the storage closed.
        EXPECT_FALSE(storage.IsOpen());
    }
}

TEST_F(DatabaseFileTest, WrongPasswordIsRefusedAndChangesNothing) {
    create("right", 5);
    m_storage.Close();
    std::vector<uint8_t> before = readFile(path());
    // A password differing from the right one only in letter case is wrong too.
    for (const char* wrong : {"wrong", "", "Right"}) {
        SCOPED_TRACE(wrong);
        TQDBDatabaseStorage storage;
        TQDBPassword pw = Password(wrong);
        ExpectQDBError([&] { storage.Open(path(), pw); }, 30445,
                       "Cannot open database because incorrect password - Native error: 30445");
    }
    // Refused opens must not change a byte of the file.
    EXPECT_EQ(readFile(path()), before);
    // The right password with another requested algorithm opens and reports
    // the stored one.
    TQDBPassword pw = Password("right", 1);
    m_storage.Open(path(), pw);
    // Open writes the stored algorithm, 5, back into pw, replacing the requested 1.
    EXPECT_EQ(pw.CryptoAlgorithm, 5);
}

TEST_F(DatabaseFileTest, RepairNeededAfterAnInterruptedCommitOrForOldFiles) {
    create("");
    m_storage.Close();
    struct Case {
        int offset;
        std::vector<uint8_t> bytes;
        bool repair;
    };
    std::vector<uint8_t> version298(8);
    StoreLE<double>(version298.data(), 2.98);
    std::vector<uint8_t> version299(8);
    StoreLE<double>(version299.data(), 2.99);
    // Byte 18 holds the version double: 2.98 needs repair, 2.99 does not. Byte 42 set to 1 needs
    // repair, while 2, the state a new file has, does not.
    const Case cases[] = {{42, {1}, true}, {18, version298, true}, {18, version299, false}, {42, {2}, false}};
    const std::vector<uint8_t> good = readFile(path());
    for (const auto& c : cases) {
        // Each case starts from the untouched file, so patches don't pile up.
        writeFile(path(), good);
        patchFile(path(), c.offset, c.bytes);
        TQDBDiskPageManager pm;
        TQDBPassword pw;
        TQDBOpenResult r = pm.OpenDatabaseFile(path(), pw, false, false, false);
        EXPECT_EQ(r.RepairNeeded, c.repair) << c.offset;
        pm.CloseDatabaseFile();
    }
}

TEST_F(DatabaseFileTest, PageVersionAdvancesAndWraps) {
    create("");
    TQDBDiskPageManager& pm = m_storage.PageManager();
    TQDBPage page(pm, 4, kSystemSession);
    ASSERT_TRUE(pm.ReadPage(page));
    // Each write stores the next version, so 2147483643 becomes 2147483644, and the write after
    // 2147483644 wraps to 0.
    page.SetPageVersion(2147483643);
    pm.WritePage(page);
    EXPECT_EQ(pm.ReadPageVersion(4), 2147483644);
    pm.WritePage(page);
    EXPECT_EQ(pm.ReadPageVersion(4), 0);
    // A page holding the freed marker is written with a version in use.
    page.SetPageVersion(2147483647);
    pm.WritePage(page);
    EXPECT_EQ(pm.ReadPageVersion(4), 0);
}

// Parameterised over crypto algorithm codes 0 through 7.
class EncryptedPageTest : public DatabaseFixture, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(EncryptedPageTest, PagesRoundTripAndAFlippedByteIsCaught) {
    const uint8_t algorithm = GetParam();
    create("pa55", algorithm);
    reopen("pa55");
    ASSERT_EQ(m_storage.PageManager().Password().CryptoAlgorithm, algorithm);
    m_storage.TableList().Add(1, "People", 7, 8, 9);
    m_storage.PageManager().Commit(kSystemSession);
    reopen("pa55");
    EXPECT_EQ(m_storage.TableList().Find("people").LocksStart, 9);
    m_storage.Close();

    // The table list's page (4) is encrypted: change one data byte on disk.
    std::vector<uint8_t> bytes = readFile(path());
    // This is byte 100 of page 4's data: 380 fixed bytes, then four pages, then the 40-byte page
    // header.
    const int64_t at = 380 + 4 * 4096 + 40 + 100;
    // Flipping a single bit is enough: the page's CRC check fails during open, and the open is
    // abandoned.
    patchFile(path(), at, {static_cast<uint8_t>(bytes[at] ^ 0x01)});
    TQDBPassword pw = Password("pa55");
    ExpectQDBError([&] { m_storage.Open(path(), pw); }, 30446, "Decrypt page error. Check CRC failed. PageNo: 4");
    EXPECT_FALSE(m_storage.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(AllAlgorithms, EncryptedPageTest, ::testing::Range<uint8_t>(0, 8));

TEST_F(DatabaseFileTest, UnencryptedDatabaseStoresPlainPagesAndOpensWithAnyPassword) {
    create("");
    m_storage.TableList().Add(3, "Plain", 1, 2, 3);
    m_storage.PageManager().Commit(kSystemSession);
    m_storage.Close();
    std::vector<uint8_t> bytes = readFile(path());
    const uint8_t* page4 = &bytes[380 + 4 * 4096];
    // Without encryption, the data-CRC field at page byte 14 stays 0, the algorithm byte is 0, and
    // the table name is readable at data offset 11.
    EXPECT_EQ(LoadLE<uint32_t>(page4 + 14), 0u);
    EXPECT_EQ(page4[20], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page4 + 40 + 11), 5), "Plain");
    TQDBPassword pw = Password("anything");
    // For an unencrypted file the password plays no part, so any password opens it.
    m_storage.Open(path(), pw);
    EXPECT_EQ(m_storage.TableList().ListNames(), std::vector<std::string>{"Plain"});
}

TEST_F(DatabaseFileTest, ReadOnlyFileOpensReadOnlyAndCountsWithoutWriting) {
    create("pw");
    m_storage.PageManager().NextObjectID();
    m_storage.Close();
    // Removing write permission makes the open fall back to read-only.
    ASSERT_EQ(::chmod(path().c_str(), 0444), 0);
    std::vector<uint8_t> before = readFile(path());
    TQDBPassword pw = Password("pw");
    TQDBOpenResult r = m_storage.Open(path(), pw, TQDBOpenOptions{true, false, false});
    EXPECT_TRUE(r.ReadOnly);
    EXPECT_FALSE(r.MultiUser);
    // IDs are still handed out from memory, but none of them reach the disk, as the byte-for-byte
    // compare below shows.
    for (int i = 0; i < 3; ++i) EXPECT_GT(m_storage.PageManager().NextObjectID(), 1);
    m_storage.Close();
    EXPECT_EQ(readFile(path()), before);
}

TEST_F(DatabaseFileTest, AReadOnlyDatabaseSaysWhyAndRefusesChangesBeforeAnyWrite) {
    create("pw");
    m_storage.Close();
    // The open's write probe fails once (the file cannot be written at that
    // moment): the database opens read-only, and says so, with the reason.
    FaultyFileIO io;
    // The file I/O is armed to fail a write with EIO, which the open's write probe hits.
    io.Arm(FaultyFileIO::Op::Write, 1, EIO);
    TQDBOpenOptions options;
    options.IO = &io;
    TQDBPassword pw = Password("pw");
    TQDBOpenResult r = m_storage.Open(path(), pw, options);
    ASSERT_TRUE(io.Fired());
    EXPECT_TRUE(r.ReadOnly);
    EXPECT_EQ(r.ReadOnlyReason, "the file cannot be written: " + SystemErrorText(EIO));
    // This records the writes made so far, because the refused AddPage below must add none.
    const int64_t writes = io.Calls(FaultyFileIO::Op::Write);
    ExpectQDBError([&] { m_storage.PageManager().AddPage(1, PageTypeCode(TQDBPageType::TableRecord)); }, 30906,
                   "is read-only (the file cannot be written: Input/output error)");
    EXPECT_EQ(io.Calls(FaultyFileIO::Op::Write), writes);
    m_storage.Close();
    // A file without write permission gives its own reason.
    ASSERT_EQ(::chmod(path().c_str(), 0444), 0);
    EXPECT_EQ(m_storage.Open(path(), pw).ReadOnlyReason, "the file has no write permission");
}

TEST_F(DatabaseFileTest, HeaderCountsNearTheirLimitGiveCleanErrorsOrDefects) {
    create("");
    m_storage.Close();
    // A page count near 2^31 in a file of six pages: the check reports the
    // header and walks only the pages there are.
    patchFile(path(), 30, {0xF0, 0xFF, 0xFF, 0x7F});
    TQDBPassword pw = Password("");
    // Bytes 30..33 now claim 0x7FFFFFF0 = 2147483632 pages in a six-page file. The open still
    // succeeds, and the checker must report the header as its first defect.
    m_storage.Open(path(), pw);
    std::vector<TQDBDefect> defects = TQDBStoreChecker(m_storage).Run();
    ASSERT_FALSE(defects.empty());
    EXPECT_NE(defects[0].Text.find("the header's 2147483632 pages need"), std::string::npos) << defects[0].Text;
    m_storage.Close();
    // A last used page beyond the page count is refused at open.
    patchFile(path(), 30, {6, 0, 0, 0, 6, 0, 0, 0});
    // The patch sets the page count to 6 and the last used page to 6. Pages run 0..5, so a last
    // used page of 6 is out of range.
    ExpectQDBError([&] { m_storage.Open(path(), pw); }, 20237, "Invalid database format");
}

TEST_F(DatabaseFileTest, ObjectIdsCountUpAndSurviveReopening) {
    create("");
    // A new file's counter is 0, so the first ID is 1. The counter survives reopening, so
    // numbering continues at 3.
    EXPECT_EQ(m_storage.PageManager().NextObjectID(), 1);
    EXPECT_EQ(m_storage.PageManager().NextObjectID(), 2);
    reopen("");
    EXPECT_EQ(m_storage.PageManager().NextObjectID(), 3);
}

TEST_F(DatabaseFileTest, RemovingMorePagesThanTheFileHoldsDoesNothing) {
    create("");
    TQDBDiskPageManager& pm = m_storage.PageManager();
    // Removing 7 pages exceeds the six the file has, and removing 0 does nothing; both calls leave
    // the count and size alone.
    pm.RemovePagesFromFile(7);
    pm.RemovePagesFromFile(0);
    EXPECT_EQ(pm.Header().PageCount, 6);
    EXPECT_EQ(pm.File().GetSize(), 24956);
    pm.TrimFile();  // page 5 is free
    // Only the free trailing page goes, so 6 pages become 5 and the file shrinks by one 4096-byte
    // page.
    EXPECT_EQ(pm.Header().PageCount, 5);
    EXPECT_EQ(pm.File().GetSize(), 24956 - 4096);
}

TEST_F(DatabaseFileTest, InvalidPageNumbersAndOffsetsAreRefused) {
    create("");
    TQDBDiskPageManager& pm = m_storage.PageManager();
    uint8_t buf[8];
    // Reading 8 bytes from offset 4090 would end at 4098, past the 4096-byte page. Writing from
    // 4089 overruns by one byte.
    ExpectQDBError([&] { pm.ReadPageBytes(buf, 2, 8, 4090); }, 10476);
    ExpectQDBError([&] { pm.WritePageBytes(buf, 2, 8, 4089); }, 10477);
    ExpectQDBError([&] { pm.GetPage(kSystemSession, -1); }, 10471, "Invalid PageNo = -1");
    // A negative session is refused with its own code, separate from the code for a bad page
    // number.
    ExpectQDBError([&] { pm.GetPage(-1, 2); }, 20186);
}

TEST_F(DatabaseFileTest, RawFileChecksItsState) {
    TQDBDatabaseFile file;
    uint8_t b = 0;
    // Reading before any open is refused.
    ExpectQDBError([&] { file.ReadChecked(&b, 0, 1, 10464); }, 30376);
    ExpectQDBError([&] { file.CreateFile(""); }, 30374);
    ExpectQDBError([&] { file.OpenFile(m_dir.file("missing"), 0, 0); }, 30364);
    file.CreateFile(m_dir.file("raw"));
    // Opening a file object that is already open is refused.
    ExpectQDBError([&] { file.OpenFile(m_dir.file("raw"), 0, 0); }, 30377);
    file.CloseFile();
    // Out-of-range values, 2 for the second argument and 3 for the third, each get their own code.
    ExpectQDBError([&] { file.OpenFile(m_dir.file("raw"), 2, 0); }, 30366);
    ExpectQDBError([&] { file.OpenFile(m_dir.file("raw"), 1, 3); }, 30367);
}

TEST_F(DatabaseFileTest, AnExclusiveOpenKeepsOtherOpensOut) {
    create("");
    m_storage.Close();
    TQDBDatabaseFile first, second;
    first.OpenFile(path(), 1, 0);
    // While an open with last argument 0 holds the file, a second open is refused with the same
    // code a missing file gives. With 1 on both sides, two opens coexist.
    ExpectQDBError([&] { second.OpenFile(path(), 1, 1); }, 30364);
    first.CloseFile();
    first.OpenFile(path(), 1, 1);
    second.OpenFile(path(), 0, 1);
    EXPECT_TRUE(second.IsOpened());
}

TEST_F(DatabaseFileTest, ByteLocksBelongToOneOpenFile) {
    create("");
    m_storage.Close();
    TQDBDatabaseFile a, b;
    a.OpenFile(path(), 1, 1);
    b.OpenFile(path(), 1, 1);
    // Byte 360 lies inside the lock block at 356..375.
    EXPECT_TRUE(a.LockByte(1, 360));
    EXPECT_FALSE(a.LockByte(1, 360));  // already held by this open file
    EXPECT_TRUE(a.IsByteLocked(360));
    // Locks belong to one open file: b sees a's lock but can neither take it nor release it.
    EXPECT_FALSE(b.LockByte(1, 360));
    EXPECT_TRUE(b.IsByteLocked(360));
    EXPECT_FALSE(b.IsByteLocked(361));
    EXPECT_FALSE(b.UnlockByte(1, 360));  // not b's lock
    EXPECT_TRUE(a.UnlockByte(1, 360));
    // Once a releases the byte, b can take it.
    EXPECT_TRUE(b.LockByte(1, 360));
    // The region 355..364 contains byte 360; the region 361..370 does not.
    EXPECT_TRUE(a.IsRegionLocked(355, 10));
    EXPECT_FALSE(a.IsRegionLocked(361, 10));
}

}  // namespace

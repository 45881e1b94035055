// The journaled commit at the page level: the order of its writes and syncs,
// what a failing write, sync or full disk at each step leaves behind (in the
// running process and after the next open), and journals that must never be
// applied: damaged, cut short, of another commit or another database.
#include <zlib.h>

#include <filesystem>

#include "store/FaultyFileIO.h"
#include "store/QDBByteIO.h"
#include "store/QDBDiskPageManager.h"
#include "store/QDBFreeSpaceManager.h"
#include "store/QDBStoreCheck.h"
#include "store/StoreFixtures.h"

using namespace qdb;
using namespace qdbtest;

namespace {

constexpr uint16_t kRecordPage = PageTypeCode(TQDBPageType::TableRecord);
using Op = FaultyFileIO::Op;
using Fault = FaultyFileIO::Fault;

// A database with two committed record pages A (marker 1) and B (marker 2);
// the commit under test changes A to 10, frees B and adds C (marker 30).
class JournalTest : public ::testing::Test {
protected:
    void SetUp() override { build(path()); }

    void build(const std::string& file) {
        TQDBDatabaseStorage storage;
        storage.Create(file, Password("pw"));
        TQDBDiskPageManager& pm = storage.PageManager();
        for (uint8_t marker : {1, 2}) {
            TQDBPageHandle page = pm.AddPage(1, kRecordPage);
            page->Data()[0] = marker;
            (marker == 1 ? m_a : m_b) = page->PageNo();
        }
        pm.Commit(1);
        storage.Close();
    }
    std::string path() const { return m_dir.file("j.qdb"); }
    std::string journal() const { return path() + "-journal"; }
    TQDBOpenResult open(TQDBFileIO* io = nullptr, bool readOnly = false) {
        m_storage.Close();
        TQDBOpenOptions options;
        options.IO = io;
        options.ReadOnly = readOnly;
        TQDBPassword pw = Password("pw");
        return m_storage.Open(path(), pw, options);
    }
    TQDBDiskPageManager& pm() { return m_storage.PageManager(); }
    int marker(int32_t pageNo, int32_t session = 2) {
        TQDBPageHandle page = pm().GetPage(session, pageNo, true, kAnyPageType);
        return page->PageVersion() == kFreedPageVersion ? -1 : page->Data()[0];
    }
    // Stages the commit under test in session 1; the page number of C.
    int32_t stage() {
        {
            TQDBPageHandle a = pm().GetPage(1, m_a, true, kRecordPage);
            a->Data()[0] = 10;
            a.MarkDirty();
        }
        pm().FreePage(1, m_b);
        TQDBPageHandle c = pm().AddPage(1, kRecordPage);
        c->Data()[0] = 30;
        return c->PageNo();
    }
    std::string check() {
        std::string out;
        for (const auto& d : TQDBStoreChecker(m_storage).Run()) out += d.Text + "\n";
        return out;
    }
    // The database as the last completed commit before the one under test left it.
    void expectOldState() {
        EXPECT_EQ(marker(m_a), 1);
        EXPECT_EQ(marker(m_b), 2);
        EXPECT_TRUE(pm().FreeSpace().IsPageUsed(m_b));
        EXPECT_EQ(check(), "");
    }

    TempDir m_dir;
    FaultyFileIO m_io;  // outlives the storage that uses it
    TQDBDatabaseStorage m_storage;
    int32_t m_a = -1, m_b = -1;
};

// Each change the commit made, in order: J journal write, j journal sync,
// H1 / H2 header with State 1 / 2, P page writes (run together), d sync.
std::string Protocol(const std::vector<FaultyFileIO::Event>& events, const std::string& db) {
    std::string out;
    for (const auto& e : events) {
        std::string step;
        bool journal = e.path != db;
        if (e.kind == FaultyFileIO::Event::Kind::Sync) step = journal ? "j" : "d";
        if (e.kind == FaultyFileIO::Event::Kind::Write) {
            if (journal)
                step = "J";
            else if (e.offset == 0 && e.bytes.size() > kHeaderStateOffset)
                step = "H" + std::to_string(e.bytes[kHeaderStateOffset]);
            else
                step = "P";
        }
        if (step.empty() || (step == "P" && out.size() >= 2 && out.substr(out.size() - 2) == " P")) continue;
        out += " " + step;
    }
    return out;
}

TEST_F(JournalTest, TheJournalIsWrittenBeforeTheFileAndSyncedWhenTheCommitIsFlushed) {
    for (bool flush : {false, true}) {
        SCOPED_TRACE(flush);
        open(&m_io);
        stage();
        m_io.Record(true);
        pm().CommitAndFlush(1, flush);
        m_io.Record(false);
        // The last journal write clears its signature.
        EXPECT_EQ(Protocol(m_io.Events(), path()), flush ? " J j H1 P d H2 d J" : " J H1 P H2 J");
        EXPECT_EQ(m_io.Events().back().bytes, std::vector<uint8_t>(8, 0));
        EXPECT_EQ(TQDBJournal::Read(SystemFileIO(), journal(), {}).State, TQDBJournalState::None);
        open();
        EXPECT_EQ(marker(m_a), 10);
        EXPECT_EQ(marker(m_b), -1);
        EXPECT_EQ(check(), "");
        // Closing the last writer removes the spent journal.
        m_storage.Close();
        EXPECT_FALSE(std::filesystem::exists(journal()));
        // Back to the state before the commit for the second round.
        std::filesystem::remove(path());
        build(path());
    }
}

TEST_F(JournalTest, AFailedWriteOrSyncOfTheFileLeavesTheLastCommitReadableAndTheOpenRestoresIt) {
    // How many writes the flushed commit makes: the journal, the first
    // header, the pages, the last header (then the journal's invalidation).
    open(&m_io);
    stage();
    const int64_t writesBefore = m_io.Calls(Op::Write);
    pm().CommitAndFlush(1, true);
    const int64_t writes = m_io.Calls(Op::Write) - writesBefore;
    ASSERT_GE(writes, 5);
    m_storage.Close();

    struct Case {
        Op op;
        int64_t n;
        Fault fault;
        int err;
    };
    std::vector<Case> cases;
    for (int64_t n = 2; n < writes; ++n) {
        cases.push_back({Op::Write, n, Fault::Error, EIO});
        cases.push_back({Op::Write, n, Fault::ShortWrite, ENOSPC});
    }
    cases.push_back({Op::Sync, 2, Fault::Error, EIO});  // the pages' sync, before the last header
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "op " << int(c.op) << " call " << c.n << " fault " << int(c.fault));
        std::filesystem::remove(path());
        build(path());
        open(&m_io);
        stage();
        m_io.Arm(c.op, c.n, c.err, c.fault);
        ExpectQDBError([&] { pm().CommitAndFlush(1, true); }, 30903, "The commit did not happen");
        ASSERT_TRUE(m_io.Fired());
        EXPECT_TRUE(pm().IsBroken());
        // The process still reads what the last completed commit left...
        EXPECT_EQ(marker(m_a), 1);
        EXPECT_EQ(marker(m_b), 2);
        // ... and refuses changes until the database is opened again.
        ExpectQDBError([&] { pm().AddPage(2, kRecordPage); }, 30905, "Close the database and open it again");
        m_storage.RollbackSession(1);
        TQDBOpenResult reopened = open();
        EXPECT_TRUE(reopened.RolledBack);
        EXPECT_FALSE(reopened.RepairNeeded);
        expectOldState();
        EXPECT_FALSE(std::filesystem::exists(journal()));
        m_storage.Close();
    }
}

TEST_F(JournalTest, ALargeCommitAfterAnotherDatabasesKeepsItsOwnImages) {
    // A journal of several MiB takes over the buffer a closed database's
    // journal left behind; what a failed commit reads back must still be
    // this database's last commit.
    constexpr int kPages = 700;  // about 2.8 MiB of journal
    auto rewriteAll = [](TQDBDiskPageManager& pm, const std::vector<int32_t>& pages, uint8_t marker) {
        for (int32_t pageNo : pages) {
            TQDBPageHandle page = pm.GetPage(1, pageNo, true, kRecordPage);
            page->Data()[0] = marker;
            page.MarkDirty();
        }
    };
    auto make = [&](const std::string& file, uint8_t marker) {
        std::vector<int32_t> pages;
        TQDBDatabaseStorage storage;
        storage.Create(file, Password("pw"));
        for (int i = 0; i < kPages; ++i) {
            TQDBPageHandle page = storage.PageManager().AddPage(1, kRecordPage);
            page->Data()[0] = marker;
            pages.push_back(page->PageNo());
        }
        storage.PageManager().Commit(1);
        return pages;
    };
    const std::string first = m_dir.file("first.qdb"), second = m_dir.file("second.qdb");
    const std::vector<int32_t> firstPages = make(first, 50);
    const std::vector<int32_t> secondPages = make(second, 90);
    {
        TQDBDatabaseStorage storage;
        TQDBPassword pw = Password("pw");
        storage.Open(first, pw);
        rewriteAll(storage.PageManager(), firstPages, 51);
        storage.PageManager().Commit(1);
    }
    TQDBDatabaseStorage storage;
    TQDBOpenOptions options;
    options.IO = &m_io;
    TQDBPassword pw = Password("pw");
    storage.Open(second, pw, options);
    TQDBDiskPageManager& pm = storage.PageManager();
    rewriteAll(pm, secondPages, 91);
    // The journal, the first header, then the pages: half of them get written.
    m_io.Arm(Op::Write, 3, ENOSPC, Fault::ShortWrite);
    ExpectQDBError([&] { pm.CommitAndFlush(1, true); }, 30903, "The commit did not happen");
    ASSERT_TRUE(m_io.Fired());
    storage.RollbackSession(1);
    auto expectLastCommit = [&](TQDBDiskPageManager& on) {
        for (int32_t pageNo : secondPages) {
            TQDBPageHandle page = on.GetPage(2, pageNo, true, kRecordPage);
            ASSERT_EQ(page->Data()[0], 90) << pageNo;
        }
    };
    expectLastCommit(pm);
    storage.Close();
    TQDBPassword again = Password("pw");
    EXPECT_TRUE(storage.Open(second, again).RolledBack);
    expectLastCommit(storage.PageManager());
}

TEST_F(JournalTest, AJournalThatCannotBeWrittenLeavesTheFileUntouchedAndTheDatabaseUsable) {
    const std::vector<std::pair<Fault, Op>> faults = {
        {Fault::Error, Op::Write}, {Fault::ShortWrite, Op::Write}, {Fault::Error, Op::Sync}};
    for (const auto& [fault, op] : faults) {
        SCOPED_TRACE(int(fault) * 10 + int(op));
        open(&m_io);
        const std::vector<uint8_t> before = readFile(path());
        stage();
        m_io.Arm(op, 1, ENOSPC, fault);
        ExpectQDBError([&] { pm().CommitAndFlush(1, true); }, 30902, "the database is unchanged");
        EXPECT_FALSE(pm().IsBroken());
        std::vector<uint8_t> after = readFile(path());
        after.resize(before.size());  // room reserved for C may follow
        EXPECT_EQ(after, before);
        EXPECT_EQ(marker(m_a), 1);
        m_storage.RollbackSession(1);
        // The next commit goes through.
        stage();
        pm().CommitAndFlush(1, true);
        open();
        EXPECT_EQ(marker(m_a), 10);
        EXPECT_EQ(check(), "");
        m_storage.Close();
        std::filesystem::remove(path());
        build(path());
    }
}

TEST_F(JournalTest, AFailedSyncAfterTheLastHeaderMayOrMayNotBeDurableAndIsNotUndone) {
    open(&m_io);
    int32_t c = stage();
    m_io.Arm(Op::Sync, 3, EIO);  // journal, pages, then the last header's sync
    ExpectQDBError([&] { pm().CommitAndFlush(1, true); }, 30904, "may or may not be durable");
    EXPECT_TRUE(pm().IsBroken());
    // Nothing pretends to undo it: the process reads the commit's result.
    m_storage.RollbackSession(1);
    EXPECT_EQ(marker(m_a), 10);
    EXPECT_EQ(marker(c), 30);
    // Every write reached the file, so the open keeps the commit; the journal
    // it left describes an older header and is not applied.
    TQDBOpenResult reopened = open();
    EXPECT_FALSE(reopened.RolledBack);
    EXPECT_FALSE(reopened.RepairNeeded);
    EXPECT_EQ(marker(m_a), 10);
    EXPECT_EQ(marker(m_b), -1);
    EXPECT_EQ(check(), "");
}

TEST_F(JournalTest, AFullDiskShowsWhenTheFileMustGrowBeforeAnyCommittedPageIsTouched) {
    open(&m_io);
    const int64_t size = pm().File().GetSize();
    m_io.Arm(Op::Allocate, 1, ENOSPC);
    // Pages are taken until one needs the file to grow.
    std::vector<TQDBPageHandle> taken;
    try {
        for (int i = 0; i < 100; ++i) taken.push_back(pm().AddPage(3, kRecordPage));
        ADD_FAILURE() << "the file never had to grow";
    } catch (const EQDBException& e) {
        EXPECT_EQ(e.NativeError(), 30900) << e.Message();
        EXPECT_NE(e.Message().find("No space left on device"), std::string::npos) << e.Message();
    }
    EXPECT_TRUE(m_io.Fired());
    EXPECT_EQ(pm().File().GetSize(), size);
    EXPECT_FALSE(pm().IsBroken());
    taken.clear();
    m_storage.RollbackSession(3);
    stage();
    pm().Commit(1);
    EXPECT_EQ(marker(m_a), 10);
    EXPECT_EQ(check(), "");
}

TEST_F(JournalTest, AFailedCutOfTheFreeTailAfterACommitLosesNothing) {
    open(&m_io);
    std::vector<int32_t> pages;
    for (int i = 0; i < 30; ++i) pages.push_back(pm().AddPage(1, kRecordPage)->PageNo());
    pm().Commit(1);
    for (int32_t p : pages) pm().FreePage(1, p);
    m_io.Arm(Op::Truncate, 1, EIO);
    pm().Commit(1);  // complete: only the space stays taken
    EXPECT_TRUE(m_io.Fired());
    EXPECT_FALSE(pm().IsBroken());
    const int32_t count = pm().Header().PageCount;
    EXPECT_GT(pm().File().GetSize(), 380 + int64_t(count) * 4096);
    open();
    EXPECT_EQ(pm().Header().PageCount, count);
    expectOldState();
    // The room is used again before the file grows.
    const int64_t size = pm().File().GetSize();
    for (int i = 0; i < 20; ++i) pm().AddPage(1, kRecordPage);
    pm().Commit(1);
    EXPECT_EQ(pm().File().GetSize(), size);
    EXPECT_EQ(check(), "");
}

// A commit stopped in the middle of its page writes: State 1 on disk, the
// map and page A overwritten, page B not yet marked freed, and a journal
// that undoes it.
class InterruptedJournalTest : public JournalTest {
protected:
    void interrupt(const std::string& file) {
        FaultyFileIO io;
        TQDBDatabaseStorage storage;
        TQDBOpenOptions options;
        options.IO = &io;
        TQDBPassword pw = Password("pw");
        storage.Open(file, pw, options);
        TQDBDiskPageManager& pm = storage.PageManager();
        {
            TQDBPageHandle a = pm.GetPage(1, m_a, true, kRecordPage);
            a->Data()[0] = 10;
            a.MarkDirty();
        }
        pm.FreePage(1, m_b);
        io.Arm(Op::Write, 5);  // journal, header, PFS page 0, page A, then page B's mark fails
        EXPECT_THROW(pm.Commit(1), EQDBException);
        storage.RollbackSession(1);
        // The broken object goes without touching the file.
    }
    std::vector<uint8_t> pageA() {
        std::vector<uint8_t> bytes = readFile(path());
        return std::vector<uint8_t>(bytes.begin() + 380 + m_a * 4096, bytes.begin() + 380 + (m_a + 1) * 4096);
    }
};

TEST_F(InterruptedJournalTest, OnlyTheJournalOfThisCommitIsApplied) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
        bool applied;
    };
    const std::string other = m_dir.file("other.qdb");
    const std::vector<Case> cases = {
        {"intact", [] {}, true},
        {"damaged record", [&] { patchFile(journal(), 160 + 4 + 100, {0x55}); }, false},
        {"cut short",
         [&] {
             std::vector<uint8_t> j = readFile(journal());
             j.resize(j.size() - 10);
             writeFile(journal(), j);
         },
         false},
        {"another commit counter", [&] { patchFile(path(), 38, {0x7F}); }, false},
        {"another database",
         [&] {
             build(other);
             interrupt(other);
             std::filesystem::copy_file(other + "-journal", journal(),
                                        std::filesystem::copy_options::overwrite_existing);
         },
         false},
        {"no journal", [&] { std::filesystem::remove(journal()); }, false},
        {"not a journal", [&] { writeFile(journal(), std::vector<uint8_t>(500, 'x')); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path());
        build(path());
        interrupt(path());
        c.spoil();
        const std::vector<uint8_t> interrupted = pageA();
        TQDBOpenResult result = open();
        EXPECT_EQ(result.RolledBack, c.applied);
        EXPECT_EQ(result.RepairNeeded, !c.applied);
        if (c.applied) {
            expectOldState();
        } else {
            EXPECT_EQ(pageA(), interrupted);  // never applied, never changed
            EXPECT_EQ(pm().Header().State, kStateCommitting);
            // A file found damaged keeps saying so after later commits.
            TQDBPageHandle page = pm().AddPage(3, kRecordPage);
            page.reset();
            pm().Commit(3);
            EXPECT_EQ(TQDBFileHeader::Load(readFile(path()).data()).State, kStateCommitting);
        }
        m_storage.Close();
    }
}

TEST_F(InterruptedJournalTest, TheJournalsChecksumsAreTheCommonCrc32) {
    // The header and every record carry zlib's CRC-32 (the header over its
    // first 156 bytes; a record over the commit's salt, its page number and
    // its image), however the engine computes it.
    interrupt(path());
    const std::vector<uint8_t> j = readFile(journal());
    ASSERT_GE(j.size(), 160u);
    auto crc = [](const uint8_t* p, size_t n, uLong c = 0) { return uint32_t(::crc32(c, p, uInt(n))); };
    EXPECT_EQ(LoadLE<uint32_t>(j.data() + 156), crc(j.data(), 156));
    const int32_t records = LoadLE<int32_t>(j.data() + 28);
    ASSERT_GE(records, 2);
    ASSERT_EQ(j.size(), 160u + size_t(records) * (4096 + 8));
    for (int32_t i = 0; i < records; ++i) {
        SCOPED_TRACE(i);
        const uint8_t* r = j.data() + 160 + size_t(i) * (4096 + 8);
        const uLong prefix = crc(r, 4, crc(j.data() + 16, 8));  // salt, then page number
        EXPECT_EQ(LoadLE<uint32_t>(r + 4 + 4096), crc(r + 4, 4096, prefix));
    }
}

TEST_F(InterruptedJournalTest, AReadOnlyOpenRefusesAJournalWaitingToBeRolledBack) {
    interrupt(path());
    const std::vector<uint8_t> before = readFile(path());
    ExpectQDBError([&] { open(nullptr, true); }, 30901, "open the database for writing to recover it");
    EXPECT_EQ(readFile(path()), before);
    EXPECT_TRUE(open().RolledBack);
    expectOldState();
}

TEST_F(InterruptedJournalTest, ACommitCounterAtItsLimitWrapsAndStillMatchesItsJournal) {
    patchFile(path(), 38, {0xFF, 0xFF, 0xFF, 0x7F});  // 2147483647
    interrupt(path());
    EXPECT_TRUE(open().RolledBack);
    EXPECT_EQ(pm().Header().CommitCounter, 2147483647);
    stage();
    pm().Commit(1);
    EXPECT_EQ(TQDBFileHeader::Load(readFile(path()).data()).CommitCounter, -2147483647 - 1);
    EXPECT_EQ(check(), "");
}

}  // namespace

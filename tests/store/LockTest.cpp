// The lock manager, the table locks file and the sessions file inside one
// process: coverage, counting, the locks file's layout and its untrusted size,
// the locks around a commit, the exclusive-database shortcut, session modes,
// and the manager's mutex during waits. Locking between processes is in
// LockProcessTest.cpp.
#include "store/QDBTableLocksFile.h"
#include "store/StoreFixtures.h"

#include <chrono>
#include <future>
#include <memory>

using namespace qdb;
using namespace qdbtest;

namespace {

// Turns an integer lock code into TQDBLockType so the tests can walk the types and index the
// tables below by number; the codes used here run from 0 to 6.
constexpr TQDBLockType T(int code) {
    return static_cast<TQDBLockType>(code);
}

// Each test calls build() before open(), since open() reopens the file that build() created and
// closed, and reopens the locks file at the start page that build() recorded.
class LockTest : public ::testing::Test {
protected:
    // A database with slots connection slots and one table locks file, closed.
    void build(int32_t slots = 8) {
        TQDBDatabaseSettings settings;
        settings.MaxConnections = slots;
        m_storage.Create(path(), Password("secret"), settings);
        TQDBTableLocksFile locks(m_storage.PageManager());
        locks.Create(slots);
        // The commit runs under the system session before Close, and the start page is read before
        // Close so that open() can find the locks file again.
        m_storage.PageManager().Commit(kSystemSession);
        m_start = locks.StartPage();
        m_storage.Close();
    }
    void open(bool multiUser, bool exclusive = false) {
        TQDBPassword pw = Password("secret");
        TQDBOpenOptions options;
        options.MultiUser = multiUser;
        options.Exclusive = exclusive;
        m_storage.Open(path(), pw, options);
        // Both the page manager and the lock manager get small retry settings, so a refused
        // request comes back as false instead of holding up the test.
        m_storage.PageManager().SetLockRetry(3, 0);
        lm().SetLockRetry(3, 0);
        lm().SetCommitLockRetry(2, 1);
        // A new TQDBTableLocksFile is made on every open because each open brings up the storage
        // again, and the old object belonged to the earlier page manager.
        m_locks = std::make_unique<TQDBTableLocksFile>(m_storage.PageManager());
        m_locks->Open(m_start);
    }
    std::string path() const { return m_dir.file("locks.qdb"); }
    TQDBDatabaseTableLockManager& lm() { return m_storage.LockManager(); }
    TQDBTableLocksFile& locks() { return *m_locks; }
    bool lock(int32_t s, int type, bool ignoreEdit = false) {
        return lm().LockTable(s, locks(), T(type), ignoreEdit, 0, 1);
    }
    bool unlock(int32_t s, int type) { return lm().UnlockTable(s, locks(), T(type)); }
    // Whether the lock's target is locked: the type's byte, or for the
    // exclusive lock the whole-file lock.
    bool targetLocked(int32_t s, int type) {
        // Type 6 locks the whole file, which shows as byte 0 of the start page; every other type
        // is one byte for that type and session slot in the locks file.
        return type == 6 ? m_storage.PageManager().IsPageByteLocked(m_start, 0)
                         : locks().IsTypeByteLocked(T(type), s);
    }
    std::optional<TQDBTableLockEntry> entry(int32_t s, int type) {
        return lm().FindLock(s, m_start, T(type));
    }

    TempDir m_dir;
    TQDBDatabaseStorage m_storage;
    std::unique_ptr<TQDBTableLocksFile> m_locks;
    int32_t m_start = -1;
};

// Whether a held type (row) covers a requested one (column), type 5 unused here.
constexpr const char* kCovers[7] = {"1000010", "1100010", "1010010", "1111010",
                                    "1110110", "1000010", "1111111"};

TEST_F(LockTest, CoveredRequestsNeedNoFileLockUntilTheirCoverGoes) {
    build();
    open(true);
    const int32_t s = m_storage.AttachSession(true);
    for (int held : {0, 1, 2, 3, 4, 6}) {
        for (int requested : {0, 1, 2, 3, 4, 6}) {
            // A second request for the same type is counted instead of being covered, as the next
            // test shows, so it is left out of this table walk.
            if (held == requested) continue;
            SCOPED_TRACE(testing::Message() << "held " << held << ", requested " << requested);
            // For example, held 3 and requested 1 reads kCovers[3][1] == '1'. The read entry is
            // then marked Covered, and its byte stays unlocked until type 3 is released.
            const bool covered = kCovers[held][requested] == '1';
            EXPECT_EQ(LockCovers(T(held), T(requested)), covered);
            ASSERT_TRUE(lock(s, held));
            ASSERT_TRUE(lock(s, requested));
            EXPECT_EQ(entry(s, requested)->Covered, covered);
            EXPECT_EQ(targetLocked(s, requested), !covered);
            // Releasing the cover first writes the covered lock out.
            ASSERT_TRUE(unlock(s, held));
            EXPECT_FALSE(targetLocked(s, held));
            EXPECT_TRUE(entry(s, requested)->Written);
            EXPECT_TRUE(targetLocked(s, requested));
            ASSERT_TRUE(unlock(s, requested));
            EXPECT_FALSE(targetLocked(s, requested));
            // Every pair must leave the session with no entries at all, or the next pair would
            // start out covered by what is left over.
            EXPECT_FALSE(lm().HasLocks(s));
        }
    }
}

TEST_F(LockTest, RepeatedLocksAreCountedAndAnEditLockIsNotTakenTwice) {
    build();
    open(true);
    const int32_t s = m_storage.AttachSession(true);
    ASSERT_TRUE(lock(s, 1));
    ASSERT_TRUE(lock(s, 1));
    EXPECT_EQ(entry(s, 1)->Count, 2);
    ASSERT_TRUE(unlock(s, 1));
    EXPECT_TRUE(targetLocked(s, 1)) << "still held once";
    ASSERT_TRUE(unlock(s, 1));
    EXPECT_FALSE(targetLocked(s, 1));
    // A plain unlock past the last count returns false. The forced form below reports the same
    // missing lock as error 20202.
    EXPECT_FALSE(unlock(s, 1));
    ExpectQDBError([&] { lm().UnlockTable(s, locks(), T(1), true); }, 20202,
                   "Cannot remove table lock. Lock not found");

    ASSERT_TRUE(lock(s, 2));
    // A second request for type 2 is refused outright rather than counted, so the count stays at
    // 1.
    EXPECT_FALSE(lock(s, 2));
    EXPECT_EQ(entry(s, 2)->Count, 1);
    // Forced release drops every count at once.
    ASSERT_TRUE(lock(s, 0));
    ASSERT_TRUE(lock(s, 0));
    EXPECT_TRUE(lm().UnlockTable(s, locks(), T(0), true));
    EXPECT_FALSE(entry(s, 0).has_value());
    EXPECT_TRUE(unlock(s, 2));
}

TEST_F(LockTest, LockBytesAndRecordIDsSitWhereTheSlotSaysAcrossPages) {
    // Going by the offsets checked below, type t of slot s sits at byte t*500+s. The 6-byte record
    // IDs follow from byte 3000, so slot 499's ID takes bytes 5994 to 5999, on the chain's second
    // page.
    build(500);  // 6000 bytes: the locks file spans two pages
    open(true);
    const int32_t s = 499;
    ASSERT_TRUE(lock(s, 4));
    const TQDBRecordID record{0x01020304, 0x0506};
    ASSERT_TRUE(lm().LockRecord(s, locks(), record, 0, 1));
    TQDBInternalDBDirectAccessFile& file = locks().File();
    EXPECT_TRUE(file.IsByteLocked(4 * 500 + 499));
    // Bytes 2000 to 2498 are the type-4 bytes of slots 0 to 498. None of them is locked, so only
    // slot 499's own byte was taken.
    EXPECT_FALSE(file.IsRegionLocked(4 * 500, 499));
    EXPECT_TRUE(file.IsByteLocked(5 * 500 + 499));
    uint8_t stored[6] = {};
    file.DirectReadBuffer(stored, 6, 6 * 500 + 6 * 499);
    // The ID is stored little-endian: page 0x01020304 becomes 4,3,2,1 and slot 0x0506 becomes 6,5.
    EXPECT_EQ(std::vector<uint8_t>(stored, stored + 6), (std::vector<uint8_t>{4, 3, 2, 1, 6, 5}));

    // Slots run from 0 to 499, so 500, and -1 for a record, fall outside the file and give error
    // 20200.
    ExpectQDBError(
        [&] { lock(500, 1); }, 20200,
        "Cannot set table lock. Try to repair database or to increase number of allowed connections");
    ExpectQDBError([&] { lm().LockRecord(-1, locks(), record, 0, 1); }, 20200);
    EXPECT_TRUE(lm().UnlockRecord(s, locks(), record));
    EXPECT_TRUE(unlock(s, 4));
}

TEST_F(LockTest, ALocksFileSizeIsNotTrustedBeyondItsChain) {
    build(10);
    struct Case {
        int32_t storedSize;
        int32_t slots;
    };
    // One page holds 4046 stream bytes: a larger stored size cannot be true.
    const Case cases[] = {{5000, 4046 / 12}, {60, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedSize);
        // Only the two low bytes of the stored size are patched, and this happens while the
        // database is closed, which is why each case ends with Close.
        const int64_t sizeField = kFirstPageOffset + int64_t(m_start) * 4096 + kPageHeaderSize + 1;
        patchFile(path(), sizeField, {uint8_t(c.storedSize), uint8_t(c.storedSize >> 8), 0, 0});
        open(true);
        EXPECT_EQ(locks().SlotCount(), c.slots);
        if (c.slots < 8) ExpectQDBError([&] { lock(7, 1); }, 20200);
        EXPECT_TRUE(lock(4, 1));
        EXPECT_TRUE(unlock(4, 1));
        m_storage.Close();
    }
}

TEST_F(LockTest, ALocksFileThatIsNotOpenIsANilPointer) {
    build();
    open(true);
    TQDBTableLocksFile closed(m_storage.PageManager());
    const TQDBRecordID r{9, 1};
    struct Case {
        const char* name;
        int code;
        std::function<void()> call;
    };
    // Each operation on a locks file that was never opened reports its own native code, all with
    // the same message.
    const Case cases[] = {
        {"LockTable", 10483, [&] { lm().LockTable(0, closed, T(1), false, 0, 1); }},
        {"UnlockTable", 10489, [&] { lm().UnlockTable(0, closed, T(1)); }},
        {"LockRecord", 10490, [&] { lm().LockRecord(0, closed, r, 0, 1); }},
        {"UnlockRecord", 10491, [&] { lm().UnlockRecord(0, closed, r); }},
        {"LockFile", 10492, [&] { closed.LockFile(); }},
        {"ReadRecordID", 10493, [&] { closed.ReadRecordID(0); }},
        {"WriteRecordID", 10494, [&] { closed.WriteRecordID(0, r); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectQDBError(c.call, c.code, "Nil pointer occured");
    }
}

TEST_F(LockTest, CommitTakesWriteLocksAndKeepsLockedRecordsReservedAfterwards) {
    build();
    open(true);
    const int32_t s = m_storage.AttachSession(true), other = m_storage.AttachSession(true);
    TQDBDiskPageManager& pm = m_storage.PageManager();
    const TQDBRecordID record{12, 3};
    auto change = [&] { pm.AddPage(s, PageTypeCode(TQDBPageType::TableRecord)); };

    // Another session reading the table keeps the commit from starting.
    ASSERT_TRUE(lock(s, 3));
    change();
    ASSERT_TRUE(lock(other, 1));
    // The commit must write-lock the modified table, but the other session's read lock refuses it.
    // The changes stay pending and no type-4 entry is left behind.
    ExpectQDBError([&] { m_storage.CommitSession(s); }, 20233,
                   "Cannot commit changes. Locks of modified tables failed");
    EXPECT_TRUE(pm.HasPendingChanges(s));
    EXPECT_FALSE(entry(s, 4).has_value());
    ASSERT_TRUE(unlock(other, 1));

    // Under a strict transaction-edit lock the record lock needs no file work.
    ASSERT_TRUE(lm().LockRecord(s, locks(), record, 0, 1));
    EXPECT_TRUE(entry(s, 5)->Covered);
    EXPECT_FALSE(locks().IsTypeByteLocked(T(5), s));
    m_storage.CommitSession(s);
    EXPECT_FALSE(pm.HasPendingChanges(s));
    // After the commit the session holds no entry of type 3 or 4, but it does hold a written
    // type-2 entry. The record lock is written out too, with its ID stored in the session's slot,
    // so the other session is refused both.
    EXPECT_FALSE(entry(s, 3).has_value());
    EXPECT_FALSE(entry(s, 4).has_value());
    EXPECT_TRUE(entry(s, 2)->Written);
    EXPECT_TRUE(entry(s, 5)->Written);
    EXPECT_EQ(locks().ReadRecordID(s), record);
    EXPECT_FALSE(lm().LockRecord(other, locks(), record, 0, 1));
    EXPECT_FALSE(lock(other, 3)) << "the kept edit lock";

    EXPECT_TRUE(lm().UnlockRecord(s, locks(), record));
    EXPECT_TRUE(unlock(s, 2));
    EXPECT_FALSE(lm().HasAnyLocks());
}

TEST_F(LockTest, AnExclusivelyOpenedDatabaseGrantsEverythingAtOnce) {
    build();
    open(true, true);
    const int32_t a = m_storage.AttachSession(true), b = m_storage.AttachSession(true);
    const TQDBRecordID record{5, 5};
    for (int type = 0; type < 7; ++type) {
        SCOPED_TRACE(type);
        // Both sessions get every type, exclusive included, yet nothing is recorded or locked in
        // any file, as the checks below show.
        EXPECT_TRUE(lock(a, type));
        EXPECT_TRUE(lock(b, type));
    }
    EXPECT_TRUE(lm().LockRecord(a, locks(), record, 0, 1));
    EXPECT_TRUE(lm().LockRecord(b, locks(), record, 0, 1));
    EXPECT_TRUE(lm().LockModifiedTables(a));
    EXPECT_FALSE(lm().HasAnyLocks());
    // 12 bytes per slot times 8 slots covers the whole locks file.
    EXPECT_FALSE(locks().File().IsRegionLocked(0, 12 * 8));
    EXPECT_FALSE(m_storage.PageManager().IsPageByteLocked(m_start, 0));
    // The unlock succeeds even though no entry was recorded for it.
    EXPECT_TRUE(unlock(b, 6));
    m_storage.DetachSession(a);
    m_storage.DetachSession(b);
}

TEST_F(LockTest, SessionsAttachInOneModePerProcess) {
    build(3);
    open(true);
    // This process already works in multi-user mode, so a single-user attach is refused with
    // 20235.
    ExpectQDBError([&] { m_storage.AttachSession(false); }, 20235,
                   "Cannot open database in multi-user and signle-user mode at the same time");
    EXPECT_EQ(m_storage.AttachSession(true), 0);
    EXPECT_EQ(m_storage.AttachSession(true), 1);
    EXPECT_EQ(m_storage.AttachSession(true), 2);
    // All three slots from build(3) are taken, so a fourth attach fails with 20094. Detaching slot
    // 1 lets the next attach reuse it.
    ExpectQDBError([&] { m_storage.AttachSession(true); }, 20094,
                   "Cannot connect session. Maximum connections quantity exceeded or database is open in "
                   "single-user mode");
    m_storage.DetachSession(1);
    EXPECT_EQ(m_storage.AttachSession(true), 1);
    ExpectQDBError([&] { m_storage.DetachSession(7); }, 20095, "Cannot disconnect session");

    // Locks still held keep the session attached and the database open.
    ASSERT_TRUE(lock(2, 0));
    ExpectQDBError([&] { m_storage.DetachSession(2); }, 20201, "Some table locks still exist");
    ExpectQDBError([&] { m_storage.Close(); }, 20201);
    EXPECT_TRUE(m_storage.IsOpen());
    ASSERT_TRUE(unlock(2, 0));
    m_storage.DetachSession(2);
    m_storage.Close();

    // Single-user: distinct session numbers, every slot claimed until the last leaves.
    open(false);
    EXPECT_EQ(m_storage.AttachSession(false), 0);
    EXPECT_EQ(m_storage.AttachSession(false), 1);
    EXPECT_TRUE(m_storage.HoldsSingleUserClaim());
    EXPECT_FALSE(m_storage.IsReadOnly());
    // A single-user process locks all three slot bytes of the sessions file and keeps them until
    // its last session detaches, even after slot 0 is freed.
    EXPECT_TRUE(m_storage.SessionsFile().File().IsRegionLocked(0, 3));
    m_storage.DetachSession(0);
    EXPECT_TRUE(m_storage.SessionsFile().IsSlotLocked(2));
    m_storage.DetachSession(1);
    EXPECT_FALSE(m_storage.HoldsSingleUserClaim());
    EXPECT_FALSE(m_storage.SessionsFile().File().IsRegionLocked(0, 3));
}

TEST_F(LockTest, TheManagerLetsOthersInWhileARequestWaits) {
    build();
    open(true);
    const int32_t reader = m_storage.AttachSession(true), writer = m_storage.AttachSession(true);
    ASSERT_TRUE(lock(reader, 1));
    // The writer cannot get its lock while the reader holds type 1, so it can
    // only succeed through the release below, made while it retries. Were the
    // manager's mutex held through its pauses, the release would wait for the
    // request to give up, and the request would fail.
    auto waiting =
        std::async(std::launch::async, [&] { return lm().LockTable(writer, locks(), T(4), false, 4, 5000); });
    EXPECT_TRUE(unlock(reader, 1));
    // get() also passes on any exception from the thread. The request must end granted, not
    // refused.
    EXPECT_TRUE(waiting.get());
    EXPECT_TRUE(unlock(writer, 4));
}

}  // namespace

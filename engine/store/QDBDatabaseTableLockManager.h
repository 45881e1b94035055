// TQDBDatabaseTableLockManager: the table and record locks of one open
// database. It keeps one TQDBTableLockList per connection slot and turns lock
// requests into byte-range locks on the tables' locks files, so that sessions
// of this process and of other processes exclude each other. Store layer:
// calls the table locks files, the disk page manager and its page-cache
// bookkeeping (TQDBDiskTablePagesCacheManager).
//
// Tables are named by their TQDBTableLocksFile, which the caller (the table
// layer) opens with the table and passes in; the table's identity in the
// lists is that file's start page. Operations that only know identities
// (LockModifiedTables, ReleaseTransactionLocks) open a locks file of their own
// at the start page for as long as they need it.
//
// Rules, for session s and table T:
//  1. An exclusively opened database grants and releases everything at once
//     and touches neither the lists nor the files.
//  2. A request that s already holds is counted; a repeated Edit (2) is refused.
//  3. A request covered by a lock s holds on T (see LockCovers) is granted
//     without file work and marked covered.
//  4. Otherwise, under T's whole-file lock, the request is granted when no
//     other session holds a type it is incompatible with; the type's byte of
//     s is then locked (ExclusiveOpen keeps the whole-file lock instead).
//  5. Releasing a lock whose byte is locked first writes out every entry of s
//     on T that only the released lock covered, then unlocks the byte.
//  6. Record locks: one per session and table; a record is refused while
//     another session holds a record lock on the same record ID. Under T's
//     exclusive lock, or under a TransactionEdit (3) taken without the
//     ignore-edit flag, a record lock needs no file work until those go.
//
// Page-cache coherence: every grant of Read (1) counts a read lock and every
// grant of Write (4) a write lock for (session, T) in the page manager's
// TQDBDiskTablePagesCacheManager; every successful release counts it down. The
// table layer therefore uses the locks-file start page as the table key when
// it sets stamps and pushes current tables there.
//
// Threads: the manager's own mutex guards the lists; it is released during
// every pause of a retry loop so that other sessions of the process can
// release their locks meanwhile. The file-lock calls are made under it.
#pragma once

#include "store/QDBRecordID.h"
#include "store/QDBTableLockList.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace qdb {

class TQDBDiskPageManager;
class TQDBTableLocksFile;

class TQDBDatabaseTableLockManager {
public:
    // slots: N, the number of connection slots (one empty list each).
    TQDBDatabaseTableLockManager(TQDBDiskPageManager& pageManager, int32_t slots);
    TQDBDatabaseTableLockManager(const TQDBDatabaseTableLockManager&) = delete;
    TQDBDatabaseTableLockManager& operator=(const TQDBDatabaseTableLockManager&) = delete;

    int32_t SlotCount() const { return static_cast<int32_t>(m_lists.size()); }
    // The retry rule of releases: tries of the whole-file lock and the pause
    // between them (4500 and 20 ms unless set).
    void SetLockRetry(int tries, int pauseMs);

    // Common errors of the operations below (not raised for an exclusively
    // opened database): 20200 "Cannot set table lock. Try to repair database
    // or to increase number of allowed connections" for a session outside
    // 0..N-1 (or beyond the locks file's N); "Nil pointer occured" for a
    // locks file that is not open (10483 LockTable, 10489 UnlockTable, 10490
    // LockRecord, 10491 UnlockRecord).

    // Up to tries rounds, pausing delay/2 plus a random 0..delay/2-1 ms between
    // them; false when every round found a conflicting lock or T's whole-file
    // lock taken. ignoreEdit: a TransactionEdit request disregards other
    // sessions' Edit locks. Error 20203 "Cannot set table lock" when the
    // type's byte cannot be locked under the whole-file lock.
    bool LockTable(int32_t session, TQDBTableLocksFile& table, TQDBLockType type, bool ignoreEdit,
                   int delayMs, int tries);
    // Counts the lock down and releases it at 0 (force: at once). False when s
    // does not hold the type (force: error 20202 "Cannot remove table lock.
    // Lock not found") or when T's whole-file lock could not be had within the
    // retry rule (the lock is then still held). Error 20204 "Cannot unlock
    // table" when the byte or the whole-file lock cannot be unlocked.
    bool UnlockTable(int32_t session, TQDBTableLocksFile& table, TQDBLockType type, bool force = false);
    // Up to tries rounds, delay ms apart. False at once when s already holds a
    // record lock on T; false after the rounds while another session holds
    // the record. Error 20205 "Cannot lock record".
    bool LockRecord(int32_t session, TQDBTableLocksFile& table, const TQDBRecordID& record, int delayMs,
                    int tries);
    // False when s holds no record lock on T or holds it on another record.
    // Error 20206 "Cannot unlock record".
    bool UnlockRecord(int32_t session, TQDBTableLocksFile& table, const TQDBRecordID& record);
    // Before a multi-user commit: takes Write on every table on which s holds
    // TransactionEdit and nothing covering Write (commit rule: tries and
    // delay of SetCommitLockRetry). When one cannot be had, the Write locks
    // taken here are released again and the answer is false; error 20234
    // "Some table locks still exist" when one stays.
    bool LockModifiedTables(int32_t session);
    // After a commit or rollback: takes Edit (commit rule) on every table
    // where s holds a record lock, unless it holds Edit there, then releases
    // every TransactionEdit and Write lock of s. False when one of these failed.
    bool ReleaseTransactionLocks(int32_t session);
    // The commit rule: 900 tries 100 ms apart unless set.
    void SetCommitLockRetry(int tries, int delayMs);

    // The entry of s on T of the type, if held.
    std::optional<TQDBTableLockEntry> FindLock(int32_t session, int32_t table, TQDBLockType type) const;
    // All entries of s (a copy).
    std::vector<TQDBTableLockEntry> LocksOf(int32_t session) const;
    bool HasLocks(int32_t session) const;
    bool HasAnyLocks() const;
    // Error 20201 "Some table locks still exist" when s (any session) holds locks.
    void CheckNoLocks(int32_t session) const;
    void CheckNoLocks() const;

private:
    using Guard = std::unique_lock<std::mutex>;

    TQDBTableLockList& List(int32_t session);
    const TQDBTableLockList& List(int32_t session) const;
    void Pause(Guard& guard, int ms);
    int RandomBelow(int n);
    // Takes T's whole-file lock by the retry rule, pausing unlocked.
    bool TakeFileLock(Guard& guard, TQDBTableLocksFile& file);
    // True when another session holds a type that excludes the request.
    bool Conflicts(TQDBTableLocksFile& file, int32_t session, TQDBLockType type, bool ignoreEdit);
    // True when another session holds a record lock on the record.
    bool RecordLockedByOthers(TQDBTableLocksFile& file, int32_t session, const TQDBRecordID& record);
    // Whether an unwritten entry of the type stays guarded without the
    // released type.
    bool StaysGuarded(const TQDBTableLockList& list, int32_t table, const TQDBTableLockEntry& entry,
                      TQDBLockType released) const;
    // Locks the bytes of the entries only the released type guarded; false
    // (with those written here undone) when one could not be written.
    bool WriteOutCovered(TQDBTableLocksFile& file, int32_t session, TQDBLockType released);
    // Releases a written entry (steps of rule 5); false when the whole-file
    // lock could not be had (the entry then stays).
    bool ReleaseWritten(Guard& guard, TQDBTableLocksFile& file, int32_t session, TQDBLockType type,
                        int nativeError, const char* message);
    void CountCacheLock(int32_t session, int32_t table, TQDBLockType type, int delta);

    bool LockTableLocked(Guard& guard, int32_t session, TQDBTableLocksFile& table, TQDBLockType type,
                         bool ignoreEdit, int delayMs, int tries);
    bool UnlockTableLocked(Guard& guard, int32_t session, TQDBTableLocksFile& table, TQDBLockType type,
                           bool force);

    TQDBDiskPageManager& m_pm;
    std::vector<TQDBTableLockList> m_lists;
    mutable std::mutex m_mutex;
    std::minstd_rand m_random;
    int m_retryTries = 4500;
    int m_retryPauseMs = 20;
    int m_commitTries = 900;
    int m_commitDelayMs = 100;
};

}  // namespace qdb

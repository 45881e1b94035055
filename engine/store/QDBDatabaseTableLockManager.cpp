// The lock manager: the grant and release sequences over the lock lists and
// the tables' locks files. Every public operation takes the manager's mutex;
// the *Locked helpers run under it and hand it to Pause, which lets it go
// while sleeping. After a pause nothing found before it is trusted: entries
// are looked up again by (table, type).
#include "store/QDBDatabaseTableLockManager.h"

#include "store/QDBDiskPageManager.h"
#include "store/QDBExcept.h"
#include "store/QDBTableLocksFile.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace qdb {

namespace {

// This is the message of every error 20200, raised when a session number falls outside the lock
// lists or outside a table's locks file.
constexpr char kSlotMessage[] =
    "Cannot set table lock. Try to repair database or to increase number of allowed connections";

// The type's code must be a known lock type code; otherwise error 20203 is raised.
void CheckLockType(TQDBLockType type) {
    if (!IsLockTypeCode(LockTypeCode(type))) RaiseError(20203, "Cannot set table lock");
}

// A locks file that is not open raises the caller's own code: 10483 lock table, 10489 unlock
// table, 10490 lock record, 10491 unlock record.
void CheckFileOpen(const TQDBTableLocksFile& file, int nativeError) {
    if (!file.IsOpen()) RaiseError(nativeError, "Nil pointer occured");
}

}  // namespace

// There is one lock list per connection slot, and a negative slot count gives none. The generator,
// seeded once from random_device, only supplies the jitter of LockTableLocked's pauses.
TQDBDatabaseTableLockManager::TQDBDatabaseTableLockManager(TQDBDiskPageManager& pageManager, int32_t slots)
    : m_pm(pageManager), m_lists(static_cast<size_t>(std::max(0, slots))), m_random(std::random_device{}()) {}

// At least one try, and no negative pause. These drive TakeFileLock, the file lock taken to
// release a written lock.
void TQDBDatabaseTableLockManager::SetLockRetry(int tries, int pauseMs) {
    Guard guard(m_mutex);
    m_retryTries = std::max(1, tries);
    m_retryPauseMs = std::max(0, pauseMs);
}

// This is the single range check for session numbers (error 20200). The bare List(session)
// statements elsewhere are kept for that check alone.
TQDBTableLockList& TQDBDatabaseTableLockManager::List(int32_t session) {
    if (session < 0 || session >= SlotCount()) RaiseError(20200, kSlotMessage);
    return m_lists[static_cast<size_t>(session)];
}

const TQDBTableLockList& TQDBDatabaseTableLockManager::List(int32_t session) const {
    return const_cast<TQDBDatabaseTableLockManager*>(this)->List(session);
}

// The mutex is released while sleeping so other threads can lock and unlock meanwhile. When this
// returns, any entry pointer or list position taken before it may be stale.
void TQDBDatabaseTableLockManager::Pause(Guard& guard, int ms) {
    guard.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, ms)));
    guard.lock();
}

// This gives 0 to n−1, or 0 when n is zero or negative. The modulo makes low values slightly more
// likely when n does not divide the generator's range.
int TQDBDatabaseTableLockManager::RandomBelow(int n) {
    if (n <= 0) return 0;
    return static_cast<int>(m_random() % static_cast<unsigned>(n));
}

// This makes up to m_retryTries attempts with a pause before every attempt but the first. For
// example, 3 tries with a 50 ms pause wait at most 100 ms.
bool TQDBDatabaseTableLockManager::TakeFileLock(Guard& guard, TQDBTableLocksFile& file) {
    for (int i = 0; i < m_retryTries; ++i) {
        if (i > 0) Pause(guard, m_retryPauseMs);
        if (file.LockFile()) return true;
    }
    return false;
}

// The cache is told once per unit of delta. For example, delta −3 on a Read lock calls EndReadLock
// three times. Lock types other than Read and Write leave the cache alone.
void TQDBDatabaseTableLockManager::CountCacheLock(int32_t session, int32_t table, TQDBLockType type,
                                                  int delta) {
    TQDBDiskTablePagesCacheManager& cache = m_pm.TablePagesCache();
    for (int i = 0; i < std::abs(delta); ++i) {
        if (type == TQDBLockType::Read) {
            if (delta > 0)
                cache.BeginReadLock(session, table);
            else
                cache.EndReadLock(session, table);
        } else if (type == TQDBLockType::Write) {
            if (delta > 0)
                cache.BeginWriteLock(session, table);
            else
                cache.EndWriteLock(session, table);
        }
    }
}

// Only held codes below ExclusiveOpen are checked. With ignoreEdit, a TransactionEdit request
// passes even while other sessions hold Edit.
bool TQDBDatabaseTableLockManager::Conflicts(TQDBTableLocksFile& file, int32_t session, TQDBLockType type,
                                             bool ignoreEdit) {
    // ExclusiveOpen has no bytes: while another session holds it, that
    // session keeps the whole-file lock and no round gets this far.
    for (int code = 0; code < LockTypeCode(TQDBLockType::ExclusiveOpen); ++code) {
        auto held = static_cast<TQDBLockType>(code);
        if (LocksCompatible(held, type)) continue;
        if (type == TQDBLockType::TransactionEdit && ignoreEdit && held == TQDBLockType::Edit) continue;
        if (file.IsLockedByOthers(held, session)) return true;
    }
    return false;
}

// The ids are indexed by session number. A matching id counts only while that session's Record
// byte is still locked, so an id left behind by a released lock blocks nobody.
bool TQDBDatabaseTableLockManager::RecordLockedByOthers(TQDBTableLocksFile& file, int32_t session,
                                                        const TQDBRecordID& record) {
    std::vector<TQDBRecordID> ids = file.ReadRecordIDs();
    for (int32_t other = 0; other < static_cast<int32_t>(ids.size()); ++other) {
        if (other == session || !(ids[static_cast<size_t>(other)] == record)) continue;
        if (file.IsTypeByteLocked(TQDBLockType::Record, other)) return true;
    }
    return false;
}

// For a table type this defers to the list's coverage by written locks other than the one being
// released.
bool TQDBDatabaseTableLockManager::StaysGuarded(const TQDBTableLockList& list, int32_t table,
                                                const TQDBTableLockEntry& entry,
                                                TQDBLockType released) const {
    if (entry.Type != TQDBLockType::Record) return list.IsCoveredByWritten(table, entry.Type, released);
    // Every table type "covers" a record lock by the table (a record lock only
    // conflicts with other record locks), so record locks have their own
    // rule: they go without a byte only under the exclusive lock or a strict
    // TransactionEdit.
    for (const auto& e : list.Entries()) {
        if (e.Table != table || e.Type == released) continue;
        if (e.Type == TQDBLockType::ExclusiveOpen) return true;
        if (e.Type == TQDBLockType::TransactionEdit && !e.IgnoreEdit) return true;
    }
    return false;
}

// Before a written lock goes, each lock of the same table that leaned on it gets its own byte. If
// any step fails, the bytes taken here are unlocked and their entries marked covered and unwritten
// again, so the list still matches the file.
bool TQDBDatabaseTableLockManager::WriteOutCovered(TQDBTableLocksFile& file, int32_t session,
                                                   TQDBLockType released) {
    TQDBTableLockList& list = List(session);
    const int32_t table = file.StartPage();
    std::vector<TQDBLockType> done;
    auto undo = [&] {
        for (TQDBLockType t : done) {
            file.UnlockTypeByte(t, session);
            if (TQDBTableLockEntry* e = list.Find(table, t)) {
                e->Written = false;
                e->Covered = true;
            }
        }
    };
    // Entries written here may in turn guard later ones, so each is judged
    // against the list as it stands at that moment.
    const size_t count = list.Entries().size();
    for (size_t i = 0; i < count; ++i) {
        TQDBTableLockEntry entry = list.Entries()[i];
        if (entry.Table != table || entry.Type == released || entry.Written) continue;
        if (StaysGuarded(list, table, entry, released)) continue;
        try {
            if (entry.Type == TQDBLockType::Record) {
                // A record id that another session has locked cannot be written out, so the
                // release fails. The record's id is written before its byte is locked.
                if (RecordLockedByOthers(file, session, entry.Record)) {
                    undo();
                    return false;
                }
                file.WriteRecordID(session, entry.Record);
            }
            if (!file.LockTypeByte(entry.Type, session)) {
                undo();
                return false;
            }
        } catch (...) {
            undo();
            throw;
        }
        // Found again by (table, type) rather than by index, and only once the byte is held.
        TQDBTableLockEntry* e = list.Find(table, entry.Type);
        e->Written = true;
        e->Covered = false;
        done.push_back(entry.Type);
    }
    return true;
}

// This runs while holding the whole-file lock, so other sessions never see the covered locks and
// the released one half moved. Releasing ExclusiveOpen, or releasing under this session's own
// written exclusive lock, already has the whole-file lock.
bool TQDBDatabaseTableLockManager::ReleaseWritten(Guard& guard, TQDBTableLocksFile& file, int32_t session,
                                                  TQDBLockType type, int nativeError, const char* message) {
    const int32_t table = file.StartPage();
    const bool isExclusive = type == TQDBLockType::ExclusiveOpen;
    // Under this session's own exclusive lock the whole-file lock is held already.
    const TQDBTableLockEntry* exclusive = List(session).Find(table, TQDBLockType::ExclusiveOpen);
    bool holdingFileLock = false;
    if (!isExclusive && !(exclusive && exclusive->Written)) {
        // If the file lock cannot be taken, this returns false and the entry is left as it was.
        if (!TakeFileLock(guard, file)) return false;
        holdingFileLock = true;
    }
    auto releaseFileLock = [&] {
        if (holdingFileLock) {
            holdingFileLock = false;
            if (!file.UnlockFile()) RaiseError(nativeError, message);
        }
    };
    try {
        TQDBTableLockList& list = List(session);
        const TQDBTableLockEntry* entry = list.Find(table, type);
        if (!entry || !entry->Written) {
            // Released meanwhile by another thread of this session.
            releaseFileLock();
            // A missing entry is reported as released (true). An entry that exists but was never
            // written returns false.
            return entry == nullptr;
        }
        if (!WriteOutCovered(file, session, type)) {
            releaseFileLock();
            return false;
        }
        // For ExclusiveOpen, dropping the whole-file lock is the release itself, since it has no
        // byte.
        bool unlocked = isExclusive ? file.UnlockFile() : file.UnlockTypeByte(type, session);
        if (!unlocked) RaiseError(nativeError, message);
        // The entry leaves the list only after its byte is unlocked.
        list.Remove(table, type);
        releaseFileLock();
    } catch (...) {
        // The file lock is dropped without checking the result, so the original exception is the
        // one that propagates.
        if (holdingFileLock) file.UnlockFile();
        throw;
    }
    return true;
}

// With an exclusive page manager, every lock is granted at once. Each round takes the whole-file
// lock, checks conflicts, sets the type's byte and lets the file lock go, so only one session
// tests and sets at a time.
bool TQDBDatabaseTableLockManager::LockTableLocked(Guard& guard, int32_t session, TQDBTableLocksFile& file,
                                                   TQDBLockType type, bool ignoreEdit, int delayMs,
                                                   int tries) {
    if (m_pm.IsExclusive()) return true;
    CheckLockType(type);
    CheckFileOpen(file, 10483);
    const int32_t table = file.StartPage();
    List(session);
    // The session must also fit the table's locks file, whose slot count can differ from the
    // manager's.
    if (session >= file.SlotCount()) RaiseError(20200, kSlotMessage);

    if (TQDBTableLockEntry* held = List(session).Find(table, type)) {
        // A held lock of the same type is counted again, except Edit, which cannot be taken twice
        // and returns false.
        if (type == TQDBLockType::Edit) return false;
        ++held->Count;
        CountCacheLock(session, table, type, 1);
        return true;
    }
    if (List(session).IsCovered(table, type)) {
        // The fields are type, table, count 1, Written false, Covered true, ignoreEdit and no
        // record. A covered lock takes no byte.
        List(session).Add(TQDBTableLockEntry{type, table, 1, false, true, ignoreEdit, {}});
        CountCacheLock(session, table, type, 1);
        return true;
    }
    const int half = std::max(0, delayMs) / 2;
    for (int round = 0; round < tries; ++round) {
        // Later rounds wait a random time from half of delayMs up to just below delayMs. For
        // example, delayMs 100 gives a wait of 50 to 99 ms.
        if (round > 0) Pause(guard, half + RandomBelow(half));
        // A whole-file lock that cannot be taken still uses up the round.
        if (!file.LockFile()) continue;
        bool granted = false;
        try {
            if (!Conflicts(file, session, type, ignoreEdit)) {
                if (type != TQDBLockType::ExclusiveOpen && !file.LockTypeByte(type, session)) {
                    RaiseError(20203, "Cannot set table lock");
                }
                granted = true;
            }
        } catch (...) {
            file.UnlockFile();
            throw;
        }
        // The exclusive lock is the whole-file lock, kept.
        if (!(granted && type == TQDBLockType::ExclusiveOpen) && !file.UnlockFile()) {
            if (granted) file.UnlockTypeByte(type, session);
            RaiseError(20204, "Cannot unlock table");
        }
        if (granted) {
            List(session).Add(TQDBTableLockEntry{type, table, 1, true, false, ignoreEdit, {}});
            CountCacheLock(session, table, type, 1);
            return true;
        }
    }
    return false;
}

// A forced release or a count of 1 removes the entry with all its counts. Otherwise the count only
// drops by one. Without force, a missing entry returns false; with force it raises 20202.
bool TQDBDatabaseTableLockManager::UnlockTableLocked(Guard& guard, int32_t session, TQDBTableLocksFile& file,
                                                     TQDBLockType type, bool force) {
    if (m_pm.IsExclusive()) return true;
    CheckLockType(type);
    CheckFileOpen(file, 10489);
    const int32_t table = file.StartPage();
    TQDBTableLockEntry* entry = List(session).Find(table, type);
    if (!entry) {
        if (force) RaiseError(20202, "Cannot remove table lock. Lock not found");
        return false;
    }
    const int32_t count = entry->Count;
    if (!force && count > 1) {
        --entry->Count;
        CountCacheLock(session, table, type, -1);
        return true;
    }
    if (!entry->Written) {
        List(session).Remove(table, type);
    } else if (!ReleaseWritten(guard, file, session, type, 20204, "Cannot unlock table")) {
        return false;
    }
    // The cache is told once for each count the entry had. For example, a Read entry forced off at
    // count 3 calls EndReadLock three times.
    CountCacheLock(session, table, type, -count);
    return true;
}

bool TQDBDatabaseTableLockManager::LockTable(int32_t session, TQDBTableLocksFile& table, TQDBLockType type,
                                             bool ignoreEdit, int delayMs, int tries) {
    bool granted;
    {
        Guard guard(m_mutex);
        granted = LockTableLocked(guard, session, table, type, ignoreEdit, delayMs, tries);
    }
    // The table may have been in the middle of another process's commit
    // when that process died; what it left is rolled back before the table
    // is read.
    if (granted) m_pm.RecoverInterruptedCommit();
    return granted;
}

bool TQDBDatabaseTableLockManager::UnlockTable(int32_t session, TQDBTableLocksFile& table, TQDBLockType type,
                                               bool force) {
    Guard guard(m_mutex);
    return UnlockTableLocked(guard, session, table, type, force);
}

// A session holds at most one record lock per table, so a second request returns false even for
// the same record. Rounds wait the full delayMs, with no jitter.
bool TQDBDatabaseTableLockManager::LockRecord(int32_t session, TQDBTableLocksFile& file,
                                              const TQDBRecordID& record, int delayMs, int tries) {
    Guard guard(m_mutex);
    if (m_pm.IsExclusive()) return true;
    CheckFileOpen(file, 10490);
    const int32_t table = file.StartPage();
    List(session);
    if (session >= file.SlotCount()) RaiseError(20200, kSlotMessage);
    if (List(session).Holds(table, TQDBLockType::Record)) return false;

    TQDBTableLockEntry entry{TQDBLockType::Record, table, 1, false, true, false, record};
    if (StaysGuarded(List(session), table, entry, TQDBLockType::Record)) {
        List(session).Add(entry);
        return true;
    }
    for (int round = 0; round < tries; ++round) {
        if (round > 0) Pause(guard, delayMs);
        if (!file.LockFile()) continue;
        bool granted = false;
        try {
            if (!RecordLockedByOthers(file, session, record)) {
                if (!file.LockTypeByte(TQDBLockType::Record, session))
                    RaiseError(20205, "Cannot lock record");
                try {
                    // The id is written only once the byte is held. If writing fails, the byte is
                    // unlocked before the error passes on.
                    file.WriteRecordID(session, record);
                } catch (...) {
                    file.UnlockTypeByte(TQDBLockType::Record, session);
                    throw;
                }
                granted = true;
            }
        } catch (...) {
            file.UnlockFile();
            throw;
        }
        if (!file.UnlockFile()) {
            if (granted) file.UnlockTypeByte(TQDBLockType::Record, session);
            RaiseError(20205, "Cannot lock record");
        }
        if (granted) {
            entry.Written = true;
            entry.Covered = false;
            List(session).Add(entry);
            return true;
        }
    }
    return false;
}

bool TQDBDatabaseTableLockManager::UnlockRecord(int32_t session, TQDBTableLocksFile& file,
                                                const TQDBRecordID& record) {
    Guard guard(m_mutex);
    if (m_pm.IsExclusive()) return true;
    CheckFileOpen(file, 10491);
    const int32_t table = file.StartPage();
    const TQDBTableLockEntry* entry = List(session).Find(table, TQDBLockType::Record);
    // This returns false when the session holds no record lock on this table, or holds it on
    // another record.
    if (!entry || !(entry->Record == record)) return false;
    if (!entry->Written) {
        List(session).Remove(table, TQDBLockType::Record);
        return true;
    }
    return ReleaseWritten(guard, file, session, TQDBLockType::Record, 20206, "Cannot unlock record");
}

// Used by the commit's locking and release passes, as the tries and delay of each LockTableLocked
// call.
void TQDBDatabaseTableLockManager::SetCommitLockRetry(int tries, int delayMs) {
    Guard guard(m_mutex);
    m_commitTries = std::max(1, tries);
    m_commitDelayMs = std::max(0, delayMs);
}

// Every table the session edited in the transaction gets a Write lock, unless the list already
// covers Write there. If any table is refused, every lock taken in this pass is forced off.
bool TQDBDatabaseTableLockManager::LockModifiedTables(int32_t session) {
    Guard guard(m_mutex);
    if (m_pm.IsExclusive()) return true;
    std::vector<int32_t> taken;
    for (int32_t table : List(session).TablesWith(TQDBLockType::TransactionEdit)) {
        if (List(session).IsCovered(table, TQDBLockType::Write)) continue;
        // A locks file for the table is opened by its start page for just this call.
        TQDBTableLocksFile file(m_pm);
        file.Open(table);
        if (LockTableLocked(guard, session, file, TQDBLockType::Write, false, m_commitDelayMs,
                            m_commitTries)) {
            taken.push_back(table);
            continue;
        }
        // Give back what this pass took; the commit will not happen.
        for (int32_t t : taken) {
            TQDBTableLocksFile other(m_pm);
            other.Open(t);
            UnlockTableLocked(guard, session, other, TQDBLockType::Write, true);
        }
        // A forced unlock that returned false leaves its Write entry in the list, which is raised
        // as 20234.
        for (int32_t t : taken) {
            if (List(session).Holds(t, TQDBLockType::Write))
                RaiseError(20234, "Some table locks still exist");
        }
        return false;
    }
    return true;
}

bool TQDBDatabaseTableLockManager::ReleaseTransactionLocks(int32_t session) {
    Guard guard(m_mutex);
    if (m_pm.IsExclusive()) return true;
    bool ok = true;
    // Records still locked stay reserved for editing.
    for (int32_t table : List(session).TablesWith(TQDBLockType::Record)) {
        if (List(session).Holds(table, TQDBLockType::Edit)) continue;
        TQDBTableLocksFile file(m_pm);
        file.Open(table);
        // The call comes before "&& ok", so every table is tried even after a failure; ok only
        // records that one failed.
        ok = LockTableLocked(guard, session, file, TQDBLockType::Edit, false, m_commitDelayMs,
                             m_commitTries) &&
             ok;
    }
    // Every TransactionEdit lock is forced off first, then every Write lock.
    for (TQDBLockType type : {TQDBLockType::TransactionEdit, TQDBLockType::Write}) {
        for (int32_t table : List(session).TablesWith(type)) {
            TQDBTableLocksFile file(m_pm);
            file.Open(table);
            ok = UnlockTableLocked(guard, session, file, type, true) && ok;
        }
    }
    return ok;
}

// This returns a copy made under the mutex, so it stays usable while the list changes afterwards.
std::optional<TQDBTableLockEntry> TQDBDatabaseTableLockManager::FindLock(int32_t session, int32_t table,
                                                                         TQDBLockType type) const {
    Guard guard(m_mutex);
    const TQDBTableLockEntry* e = List(session).Find(table, type);
    if (!e) return std::nullopt;
    return *e;
}

std::vector<TQDBTableLockEntry> TQDBDatabaseTableLockManager::LocksOf(int32_t session) const {
    Guard guard(m_mutex);
    return List(session).Entries();
}

bool TQDBDatabaseTableLockManager::HasLocks(int32_t session) const {
    Guard guard(m_mutex);
    return !List(session).IsEmpty();
}

bool TQDBDatabaseTableLockManager::HasAnyLocks() const {
    Guard guard(m_mutex);
    return std::any_of(m_lists.begin(), m_lists.end(),
                       [](const TQDBTableLockList& l) { return !l.IsEmpty(); });
}

void TQDBDatabaseTableLockManager::CheckNoLocks(int32_t session) const {
    Guard guard(m_mutex);
    // 20201 for a session that still holds locks; 20200 for a number outside the lists.
    List(session).CheckEmpty(20201);
}

void TQDBDatabaseTableLockManager::CheckNoLocks() const {
    Guard guard(m_mutex);
    // Every slot's list is checked, and the first one that is not empty raises 20201.
    for (const auto& list : m_lists) list.CheckEmpty(20201);
}

}  // namespace qdb

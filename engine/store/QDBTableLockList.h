// Table lock types, their compatibility and coverage, and TQDBTableLockList,
// the in-memory list of the table and record locks one session slot holds.
// Store layer; calls only the error helpers.
//
// Compatibility: a type requested by one session may coexist with a type
// another session holds when the table below says 1. It is symmetric.
//
//   held \ requested   0 1 2 3 4 5 6
//   0 SharedOpen       1 1 1 1 1 1 0
//   1 Read             1 1 1 1 0 1 0
//   2 Edit             1 1 1 0 1 1 0
//   3 TransactionEdit  1 1 0 0 0 1 0
//   4 Write            1 0 1 0 0 1 0
//   5 Record           1 1 1 1 1 1 0
//   6 ExclusiveOpen    0 0 0 0 0 0 0
//
// Coverage is derived from that table, never listed separately: a held type a
// covers a requested type b when every type that may coexist with a may also
// coexist with b. A session that holds a needs no new file lock for b, since
// no other session can hold anything that b would exclude.
#pragma once

#include "store/QDBRecordID.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qdb {

enum class TQDBLockType : uint8_t {
    SharedOpen = 0,       // the table is open in shared mode
    Read = 1,             // a cursor reads the table
    Edit = 2,             // a record is edited outside a transaction
    TransactionEdit = 3,  // a record is edited or posted inside a transaction
    Write = 4,            // a record is posted outside a transaction; modified tables at commit
    Record = 5,           // a record lock (its file byte is the session's record-lock byte)
    ExclusiveOpen = 6,    // the table is open in exclusive mode
};

constexpr int kLockTypeCount = 7;

inline constexpr int LockTypeCode(TQDBLockType t) {
    return static_cast<int>(t);
}

// True when the code names a lock type (0..6).
inline constexpr bool IsLockTypeCode(int code) {
    return code >= 0 && code < kLockTypeCount;
}

// Whether a request of type requested may be granted while another session
// holds type held.
bool LocksCompatible(TQDBLockType held, TQDBLockType requested);
// Whether holding type held makes a request of type requested need no file lock.
bool LockCovers(TQDBLockType held, TQDBLockType requested);

// One held lock of a session. Table is the table's identity for the lock
// manager: the start page of its table locks file.
struct TQDBTableLockEntry {
    TQDBLockType Type = TQDBLockType::SharedOpen;
    int32_t Table = -1;
    int32_t Count = 1;        // nested takes
    bool Written = false;     // the lock's file byte is locked (type 6: the table's whole-file lock)
    bool Covered = false;     // granted because a stronger held lock covered it
    bool IgnoreEdit = false;  // type 3 taken with the ignore-edit flag
    TQDBRecordID Record;      // type 5: the locked record
};

// The locks of one session slot. At most one entry per (table, type). Entries
// are returned by value or looked up again after every change, so callers
// never keep pointers into the list across changes.
class TQDBTableLockList {
public:
    TQDBTableLockEntry* Find(int32_t table, TQDBLockType type);
    const TQDBTableLockEntry* Find(int32_t table, TQDBLockType type) const;
    bool Holds(int32_t table, TQDBLockType type) const { return Find(table, type) != nullptr; }
    // True when an entry on the table, other than one of type except, covers type.
    bool IsCovered(int32_t table, TQDBLockType type, std::optional<TQDBLockType> except = std::nullopt) const;
    // True when a written entry on the table, other than one of type except, covers type.
    bool IsCoveredByWritten(int32_t table, TQDBLockType type, std::optional<TQDBLockType> except) const;

    // Precondition: no entry of (entry.Table, entry.Type) exists.
    void Add(const TQDBTableLockEntry& entry);
    // False when there was no such entry.
    bool Remove(int32_t table, TQDBLockType type);

    const std::vector<TQDBTableLockEntry>& Entries() const { return m_entries; }
    // Entries of one table, in the order they were taken.
    std::vector<TQDBTableLockEntry> EntriesOf(int32_t table) const;
    // The distinct tables on which the list holds an entry of the type.
    std::vector<int32_t> TablesWith(TQDBLockType type) const;
    bool IsEmpty() const { return m_entries.empty(); }
    // Raises "Some table locks still exist" with the code when the list is not empty.
    void CheckEmpty(int nativeError) const;

private:
    std::vector<TQDBTableLockEntry> m_entries;
};

}  // namespace qdb

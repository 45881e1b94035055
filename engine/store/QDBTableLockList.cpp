// The compatibility table of the lock types, coverage computed from it, and
// the per-session lock list (a small vector searched linearly: a session
// holds a handful of locks at a time).
#include "store/QDBTableLockList.h"

#include "store/QDBExcept.h"

#include <algorithm>
#include <array>

namespace qdb {

namespace {

using Row = std::array<bool, kLockTypeCount>;

// kCompatible[held][requested]; see the header for the table.
constexpr std::array<Row, kLockTypeCount> kCompatible = {{
    {true, true, true, true, true, true, false},
    {true, true, true, true, false, true, false},
    {true, true, true, false, true, true, false},
    {true, true, false, false, false, true, false},
    {true, false, true, false, false, true, false},
    {true, true, true, true, true, true, false},
    {false, false, false, false, false, false, false},
}};

// a covers b when row a has a 1 only where row b has one.
constexpr bool ComputeCovers(int a, int b) {
    // Example: Write (row 4: 1 0 1 0 0 1 0) covers Read (row 1: 1 1 1 1 0 1 0), because Write's
    // ones at columns 0, 2 and 5 are also ones in Read's row. Read does not cover Write, because
    // Read has a 1 at column 1 where Write has a 0.
    for (int i = 0; i < kLockTypeCount; ++i) {
        if (kCompatible[a][i] && !kCompatible[b][i]) return false;
    }
    return true;
}

constexpr std::array<Row, kLockTypeCount> MakeCoverage() {
    // Built at compile time from kCompatible, so coverage cannot drift from it. Every type covers
    // itself, and ExclusiveOpen, whose row is all zeros, covers every type.
    std::array<Row, kLockTypeCount> covers{};
    for (int a = 0; a < kLockTypeCount; ++a) {
        for (int b = 0; b < kLockTypeCount; ++b) covers[a][b] = ComputeCovers(a, b);
    }
    return covers;
}

constexpr std::array<Row, kLockTypeCount> kCovers = MakeCoverage();

// These checks fail the build if an edit of kCompatible changes these coverage results.
static_assert(kCovers[6][0] && kCovers[6][5] && kCovers[4][1],
              "the exclusive lock covers all; write covers read");
static_assert(!kCovers[1][4], "a read lock does not cover a write lock");

}  // namespace

bool LocksCompatible(TQDBLockType held, TQDBLockType requested) {
    // held picks the row and requested the column; the enum codes index the table directly.
    return kCompatible[LockTypeCode(held)][LockTypeCode(requested)];
}

bool LockCovers(TQDBLockType held, TQDBLockType requested) {
    return kCovers[LockTypeCode(held)][LockTypeCode(requested)];
}

TQDBTableLockEntry* TQDBTableLockList::Find(int32_t table, TQDBLockType type) {
    for (auto& e : m_entries) {
        if (e.Table == table && e.Type == type) return &e;
    }
    return nullptr;
}

const TQDBTableLockEntry* TQDBTableLockList::Find(int32_t table, TQDBLockType type) const {
    // Reuses the non-const search; that Find only reads the list.
    return const_cast<TQDBTableLockList*>(this)->Find(table, type);
}

bool TQDBTableLockList::IsCovered(int32_t table, TQDBLockType type,
                                  std::optional<TQDBLockType> except) const {
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const TQDBTableLockEntry& e) {
        // An empty except compares unequal to every type, so every entry counts. Because each type
        // covers itself, passing the requested type as except keeps the session's own entry of
        // that type from counting.
        return e.Table == table && e.Type != except && LockCovers(e.Type, type);
    });
}

bool TQDBTableLockList::IsCoveredByWritten(int32_t table, TQDBLockType type,
                                           std::optional<TQDBLockType> except) const {
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const TQDBTableLockEntry& e) {
        // Unlike IsCovered, only entries whose file byte is locked count.
        return e.Table == table && e.Written && e.Type != except && LockCovers(e.Type, type);
    });
}

void TQDBTableLockList::Add(const TQDBTableLockEntry& entry) {
    // No duplicate check is made here, and a push may reallocate, leaving pointers from Find
    // stale.
    m_entries.push_back(entry);
}

bool TQDBTableLockList::Remove(int32_t table, TQDBLockType type) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const TQDBTableLockEntry& e) { return e.Table == table && e.Type == type; });
    if (it == m_entries.end()) return false;
    // Erasing shifts the later entries. Only the first match is removed, which is enough while
    // each (table, type) has one entry.
    m_entries.erase(it);
    return true;
}

std::vector<TQDBTableLockEntry> TQDBTableLockList::EntriesOf(int32_t table) const {
    std::vector<TQDBTableLockEntry> out;
    for (const auto& e : m_entries) {
        if (e.Table == table) out.push_back(e);
    }
    return out;
}

std::vector<int32_t> TQDBTableLockList::TablesWith(TQDBLockType type) const {
    std::vector<int32_t> out;
    for (const auto& e : m_entries) {
        // The linear check lists each table once, in the order of its first matching entry.
        if (e.Type == type && std::find(out.begin(), out.end(), e.Table) == out.end()) out.push_back(e.Table);
    }
    return out;
}

void TQDBTableLockList::CheckEmpty(int nativeError) const {
    // The caller passes the code, so each call site reports its own error.
    if (!m_entries.empty()) RaiseError(nativeError, "Some table locks still exist");
}

}  // namespace qdb

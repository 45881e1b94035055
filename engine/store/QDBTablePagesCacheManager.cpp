// Lock counts and stamps per (session, table).
#include "store/QDBTablePagesCacheManager.h"

#include <algorithm>

namespace qdb {

// Info creates the session and table entries on first use, so every mutating call below registers
// the pair. An entry stays in the map after its locks are released.
TQDBDTPCTableInfo& TQDBDiskTablePagesCacheManager::Info(int32_t session, int32_t table) {
    return m_sessions[session].Tables[table];
}

// Runs after each lock release. Once both counts reach zero the stamp is dropped, so it is trusted
// only while some lock stays held, and the next lock must learn it again through SetStamp.
void TQDBDiskTablePagesCacheManager::ForgetWhenUnlocked(TQDBDTPCTableInfo& info) {
    if (info.ReadLocks == 0 && info.WriteLocks == 0) {
        info.StampKnown = false;
        info.Stamp = -1;
    }
}

void TQDBDiskTablePagesCacheManager::BeginReadLock(int32_t session, int32_t table) {
    ++Info(session, table).ReadLocks;
}

void TQDBDiskTablePagesCacheManager::EndReadLock(int32_t session, int32_t table) {
    TQDBDTPCTableInfo& info = Info(session, table);
    // An End without a matching Begin leaves the count at zero rather than driving it negative.
    if (info.ReadLocks > 0) --info.ReadLocks;
    ForgetWhenUnlocked(info);
}

void TQDBDiskTablePagesCacheManager::BeginWriteLock(int32_t session, int32_t table) {
    ++Info(session, table).WriteLocks;
}

void TQDBDiskTablePagesCacheManager::EndWriteLock(int32_t session, int32_t table) {
    TQDBDTPCTableInfo& info = Info(session, table);
    if (info.WriteLocks > 0) --info.WriteLocks;
    ForgetWhenUnlocked(info);
}

// Uses find rather than Info, so asking about an unseen pair creates no entries.
bool TQDBDiskTablePagesCacheManager::IsStampKnown(int32_t session, int32_t table) const {
    auto s = m_sessions.find(session);
    if (s == m_sessions.end()) return false;
    auto t = s->second.Tables.find(table);
    return t != s->second.Tables.end() && t->second.StampKnown;
}

void TQDBDiskTablePagesCacheManager::SetStamp(int32_t session, int32_t table, int32_t stamp) {
    TQDBDTPCTableInfo& info = Info(session, table);
    // The first stamp stays while any lock is held: SetStamp 5 then SetStamp 7 keeps 5 until both
    // counts reach zero.
    if (info.StampKnown) return;
    info.StampKnown = true;
    info.Stamp = stamp;
}

void TQDBDiskTablePagesCacheManager::PushCurrentTable(int32_t session, int32_t table) {
    m_sessions[session].CurrentTables.push_back(table);
}

void TQDBDiskTablePagesCacheManager::RemoveCurrentTable(int32_t session, int32_t table) {
    auto s = m_sessions.find(session);
    if (s == m_sessions.end()) return;
    auto& stack = s->second.CurrentTables;
    // Searches from the top, so the most recent push is the one removed: stack [3, 7, 3] minus 3
    // gives [3, 7]. std::next(it).base() is the forward iterator to that same element.
    auto it = std::find(stack.rbegin(), stack.rend(), table);
    if (it != stack.rend()) stack.erase(std::next(it).base());
}

bool TQDBDiskTablePagesCacheManager::CurrentStamp(int32_t session, int32_t& stamp) const {
    auto s = m_sessions.find(session);
    if (s == m_sessions.end() || s->second.CurrentTables.empty()) return false;
    auto t = s->second.Tables.find(s->second.CurrentTables.back());
    if (t == s->second.Tables.end()) return false;
    const TQDBDTPCTableInfo& info = t->second;
    // Either lock kind is enough, but the stamp must also be known.
    if (info.ReadLocks + info.WriteLocks <= 0 || !info.StampKnown) return false;
    stamp = info.Stamp;
    return true;
}

}  // namespace qdb

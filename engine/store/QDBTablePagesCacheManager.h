// TQDBDiskTablePagesCacheManager: the multi-user bookkeeping that lets a
// session trust cached pages of a table while it holds a lock on that table
// and knows the table's change counter (its stamp). Per session: a stack of
// current tables (innermost last) and, per table, read- and write-lock counts
// and the stamp. Store layer; no file access.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace qdb {

struct TQDBDTPCTableInfo {
    int ReadLocks = 0;
    int WriteLocks = 0;
    bool StampKnown = false;
    int32_t Stamp = -1;
};

struct TQDBDTPCSessionInfo {
    std::vector<int32_t> CurrentTables;
    std::unordered_map<int32_t, TQDBDTPCTableInfo> Tables;
};

class TQDBDiskTablePagesCacheManager {
public:
    void BeginReadLock(int32_t session, int32_t table);
    void EndReadLock(int32_t session, int32_t table);
    void BeginWriteLock(int32_t session, int32_t table);
    void EndWriteLock(int32_t session, int32_t table);
    bool IsStampKnown(int32_t session, int32_t table) const;
    // Stores the stamp only when none is known yet.
    void SetStamp(int32_t session, int32_t table, int32_t stamp);
    void PushCurrentTable(int32_t session, int32_t table);
    void RemoveCurrentTable(int32_t session, int32_t table);
    // For the session's innermost current table: true, with its stamp, when
    // the session holds a lock on it and knows its stamp.
    bool CurrentStamp(int32_t session, int32_t& stamp) const;

private:
    TQDBDTPCTableInfo& Info(int32_t session, int32_t table);
    void ForgetWhenUnlocked(TQDBDTPCTableInfo& info);
    std::unordered_map<int32_t, TQDBDTPCSessionInfo> m_sessions;
};

}  // namespace qdb

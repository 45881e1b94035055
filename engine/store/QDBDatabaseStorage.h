// TQDBDatabaseStorage: a whole database file as the store layer sees it — the
// disk page manager, the system directory, the table list, the active
// sessions file and the table lock manager — with the sequences that create,
// open and close it and that attach and detach sessions. The disk database
// object of the table layer owns one. Store layer.
//
// Sessions: every session of the process attaches with its multi-user
// setting, which must be the one the database was opened with. Multi-user:
// the session takes a connection slot in the active sessions file and its
// number is that slot. Single-user: the first session of the process claims
// the whole database (every slot); when another process has a session
// connected the claim fails and the database is read-only for this process
// (IsReadOnly); the claim is released when the last session detaches.
// Single-user sessions get distinct numbers from 0 up.
#pragma once

#include "store/QDBActiveSessionsFile.h"
#include "store/QDBCipher.h"
#include "store/QDBDatabaseTableLockManager.h"
#include "store/QDBDiskPageManager.h"
#include "store/QDBInternalFile.h"
#include "store/QDBSystemDirectory.h"

#include <memory>
#include <set>
#include <string>

namespace qdb {

struct TQDBDatabaseSettings {
    uint16_t PageSize = kDefaultPageSize;
    uint16_t PagesPerExtent = kDefaultPagesPerExtent;
    int32_t MaxConnections = 500;
};

struct TQDBOpenOptions {
    bool MultiUser = false;
    bool Exclusive = false;
    bool ReadOnly = false;
    // Read the table list while opening (a check tool opens without it, to
    // report a damaged list instead of failing).
    bool LoadTableList = true;
    // Every commit is flushed to disk, automatic ones included, so that a
    // record once saved survives a power cut (SetFlushedCommits changes it
    // later).
    bool FlushedCommits = false;
    // Commits go through the rollback journal beside the file. Off only for
    // files that are thrown away when anything fails.
    bool Journal = true;
    // The calls the file and its journal are read and written with; nullptr
    // for the system's. The object must outlive the open database.
    TQDBFileIO* IO = nullptr;
};

class TQDBDatabaseStorage {
public:
    TQDBDatabaseStorage();
    ~TQDBDatabaseStorage();
    TQDBDatabaseStorage(const TQDBDatabaseStorage&) = delete;
    TQDBDatabaseStorage& operator=(const TQDBDatabaseStorage&) = delete;

    // Creates a new, empty database and leaves it open (single-user, no
    // session attached): the file's fixed areas, the system directory on
    // page 2, the active sessions file with one byte per connection and the
    // table list, committed under the system session; the lock manager gets
    // one empty list per connection. On failure nothing stays open.
    void Create(const std::string& fileName, const TQDBPassword& password,
                const TQDBDatabaseSettings& settings = {});
    // Opens an existing database with no session attached; the lock manager
    // gets one empty list per connection slot. password.CryptoAlgorithm comes
    // back as the stored one. On failure nothing stays open.
    TQDBOpenResult Open(const std::string& fileName, TQDBPassword& password,
                        const TQDBOpenOptions& options = {});
    // Detaches whatever sessions are still attached and closes everything.
    // Errors (raised before anything is closed, so the caller can finish its
    // work and close again; destroying the object always closes): 20097 a
    // session still has uncommitted pages, 20201 "Some table locks still
    // exist" when a session still holds table or record locks.
    void Close();
    bool IsOpen() const { return m_pageManager && m_pageManager->IsOpen(); }

    // Attaches a session and returns its number (see the file comment).
    // Errors: 20235 "Cannot open database in multi-user and signle-user mode
    // at the same time" when multiUser differs from the open mode; 20094 when
    // no connection slot is free (multi-user).
    int32_t AttachSession(bool multiUser);
    // Detaches a session: its slot is given back (multi-user), and the
    // single-user claim is released with the last session. Errors: 20095
    // "Cannot disconnect session" for a session not attached, 20201 "Some
    // table locks still exist" while it holds locks (it stays attached).
    void DetachSession(int32_t session);
    int32_t AttachedSessionCount() const { return static_cast<int32_t>(m_attached.size()); }
    // The mode the database was opened with (Create: single-user).
    bool OpenedMultiUser() const { return m_openMultiUser; }
    // The file is read-only, or the single-user claim failed.
    bool IsReadOnly() const;
    // This process holds the single-user claim (every connection slot).
    bool HoldsSingleUserClaim() const { return m_singleUserClaimed; }

    // The session's commit as the database sees it: in multi-user mode the
    // tables it modified are locked for writing first (error 20233 "Cannot
    // commit changes. Locks of modified tables failed", nothing written), then
    // the pages are written (flushed when asked) and the transaction's table
    // locks released. When the page commit fails the locks stay until
    // RollbackSession.
    void CommitSession(int32_t session, bool flush = false);
    // Drops the session's page changes and releases its transaction locks.
    void RollbackSession(int32_t session);
    // Whether every commit is flushed to disk (see TQDBOpenOptions).
    void SetFlushedCommits(bool on);
    bool FlushedCommits() const;

    TQDBDiskPageManager& PageManager() { return *m_pageManager; }
    TQDBSystemDirectory& Directory() { return *m_directory; }
    TQDBTableListFile& TableList() { return *m_tableList; }
    TQDBActiveSessionsFile& SessionsFile() { return *m_sessions; }
    TQDBDatabaseTableLockManager& LockManager() { return *m_lockManager; }

private:
    void Reset();
    // Gives back every slot or the single-user claim; errors are ignored (the
    // file's closing drops the locks anyway).
    void ReleaseAllSessions() noexcept;

    std::unique_ptr<TQDBDiskPageManager> m_pageManager;
    std::unique_ptr<TQDBSystemDirectory> m_directory;
    std::unique_ptr<TQDBTableListFile> m_tableList;
    std::unique_ptr<TQDBActiveSessionsFile> m_sessions;
    std::unique_ptr<TQDBDatabaseTableLockManager> m_lockManager;
    bool m_openMultiUser = false;
    bool m_singleUserClaimed = false;
    bool m_singleUserRefused = false;
    std::set<int32_t> m_attached;
};

}  // namespace qdb

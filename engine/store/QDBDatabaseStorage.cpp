// Create, open and close sequences of a whole database, and the attaching of
// sessions to it.
#include "store/QDBDatabaseStorage.h"

#include "store/QDBExcept.h"

namespace qdb {

TQDBDatabaseStorage::TQDBDatabaseStorage() = default;

// Sessions are released before Reset, because ReleaseAllSessions needs the sessions file and the
// page manager, and Reset destroys both.
TQDBDatabaseStorage::~TQDBDatabaseStorage() {
    ReleaseAllSessions();
    Reset();
}

// Teardown runs from the lock manager, which was built over the page manager, through the files
// built over it, to the page manager last. Its close errors are swallowed so that Reset can run
// from the destructor and from the catch blocks without replacing the exception in flight.
void TQDBDatabaseStorage::Reset() {
    m_lockManager.reset();
    m_sessions.reset();
    m_tableList.reset();
    m_directory.reset();
    if (m_pageManager) {
        try {
            m_pageManager->CloseDatabaseFile();
        } catch (...) {
        }
    }
    m_pageManager.reset();
    m_openMultiUser = false;
    m_singleUserClaimed = false;
    m_singleUserRefused = false;
    m_attached.clear();
}

// Whatever was open is closed first, so an invalid MaxConnections also leaves nothing open: the
// check comes after Reset.
void TQDBDatabaseStorage::Create(const std::string& fileName, const TQDBPassword& password,
                                 const TQDBDatabaseSettings& settings) {
    ReleaseAllSessions();
    Reset();
    if (settings.MaxConnections <= 0) {
        RaiseError(20237, "Invalid number of connections = %d", settings.MaxConnections);
    }
    try {
        m_pageManager = std::make_unique<TQDBDiskPageManager>();
        m_pageManager->CreateDatabaseFile(fileName, password, settings.PagesPerExtent, settings.PageSize);
        m_directory = std::make_unique<TQDBSystemDirectory>(*m_pageManager);
        // The directory is created before the other files so their start pages can be recorded as
        // entries. It is saved before the commit so the directory page is part of what the system
        // session commits.
        m_directory->Create();
        m_sessions = std::make_unique<TQDBActiveSessionsFile>(*m_pageManager);
        m_sessions->Create(settings.MaxConnections);
        m_directory->AddEntry(TQDBDirectoryEntryKind::ActiveSessions, m_sessions->StartPage());
        m_tableList = std::make_unique<TQDBTableListFile>(*m_pageManager);
        int32_t tableListStart = m_tableList->Create();
        m_directory->AddEntry(TQDBDirectoryEntryKind::TableList, tableListStart);
        m_directory->Save();
        m_pageManager->Commit(kSystemSession);
        // The lock manager is sized from the slot count read back from the sessions file, built
        // after the commit succeeded.
        m_lockManager =
            std::make_unique<TQDBDatabaseTableLockManager>(*m_pageManager, m_sessions->SlotCount());
    } catch (...) {
        // The system session's uncommitted pages are dropped before Reset. Rollback errors are
        // ignored so the original exception is the one rethrown.
        if (m_pageManager) {
            try {
                m_pageManager->Rollback(kSystemSession);
            } catch (...) {
            }
        }
        Reset();
        throw;
    }
}

TQDBOpenResult TQDBDatabaseStorage::Open(const std::string& fileName, TQDBPassword& password,
                                         const TQDBOpenOptions& options) {
    ReleaseAllSessions();
    Reset();
    TQDBOpenResult result;
    try {
        m_pageManager = std::make_unique<TQDBDiskPageManager>();
        // The I/O calls, the journal and the flush setting go to the page manager before its file
        // is opened, as the file's I/O may only be set while it is closed.
        if (options.IO) m_pageManager->SetFileIO(*options.IO);
        m_pageManager->SetJournalEnabled(options.Journal);
        m_pageManager->SetFlushedCommits(options.FlushedCommits);
        result = m_pageManager->OpenDatabaseFile(fileName, password, options.MultiUser, options.Exclusive,
                                                 options.ReadOnly);
        m_directory = std::make_unique<TQDBSystemDirectory>(*m_pageManager);
        m_directory->Load();
        int32_t sessionsStart = m_directory->Find(TQDBDirectoryEntryKind::ActiveSessions);
        int32_t tableListStart = m_directory->Find(TQDBDirectoryEntryKind::TableList);
        // Find gives a negative page when an entry is missing. Both entries are needed to open the
        // database.
        if (sessionsStart < 0 || tableListStart < 0) RaiseError(20237, "Invalid database format");
        m_sessions = std::make_unique<TQDBActiveSessionsFile>(*m_pageManager);
        m_sessions->Open(sessionsStart);
        m_tableList = std::make_unique<TQDBTableListFile>(*m_pageManager);
        m_tableList->Open(tableListStart);
        // With LoadTableList off, the list is opened at its start page but its contents are not
        // read.
        if (options.LoadTableList) m_tableList->Load();
        m_lockManager =
            std::make_unique<TQDBDatabaseTableLockManager>(*m_pageManager, m_sessions->SlotCount());
        // The open mode is recorded only once everything succeeded. After Create it stays false,
        // which means single-user.
        m_openMultiUser = options.MultiUser;
    } catch (...) {
        Reset();
        throw;
    }
    return result;
}

void TQDBDatabaseStorage::Close() {
    // FreeAllPages (20097) and CheckNoLocks (20201) can raise before any session is released or
    // anything is closed, so a failed Close leaves the database open.
    if (m_pageManager) m_pageManager->FreeAllPages();
    if (m_lockManager) m_lockManager->CheckNoLocks();
    ReleaseAllSessions();
    Reset();
}

bool TQDBDatabaseStorage::IsReadOnly() const {
    return m_singleUserRefused || (m_pageManager && m_pageManager->IsReadOnly());
}

int32_t TQDBDatabaseStorage::AttachSession(bool multiUser) {
    if (!IsOpen()) RaiseError(10459, "Error - database file is not opened.");
    // Every session of the process must match the mode given to Open.
    if (multiUser != m_openMultiUser) {
        RaiseError(20235, "Cannot open database in multi-user and signle-user mode at the same time");
    }
    int32_t session;
    if (m_pageManager->IsMultiUser()) {
        session = m_sessions->ConnectSession();
    } else {
        // Only the first attached session of the process tries the claim. Later ones share the
        // claim or its refusal.
        if (m_attached.empty()) {
            m_singleUserClaimed = m_sessions->ClaimSingleUser();
            m_singleUserRefused = !m_singleUserClaimed;
        }
        session = 0;
        while (m_attached.count(session)) ++session;
    }
    m_attached.insert(session);
    return session;
}

void TQDBDatabaseStorage::DetachSession(int32_t session) {
    if (!m_attached.count(session)) RaiseError(20095, "Cannot disconnect session");
    // Single-user numbers can reach or pass the lock manager's slot count. For example, with 500
    // slots, session 500 has no lock list and is not checked, because List would raise 20200. The
    // check runs before anything is released, so on 20201 the session stays attached.
    if (session < m_lockManager->SlotCount()) m_lockManager->CheckNoLocks(session);
    if (m_pageManager->IsMultiUser()) m_sessions->DisconnectSession(session);
    m_attached.erase(session);
    // The refusal is cleared with the last session so that the next first attach tries the claim
    // again.
    if (m_attached.empty() && m_singleUserClaimed) {
        m_singleUserClaimed = false;
        m_sessions->ReleaseSingleUser();
    }
    if (m_attached.empty()) m_singleUserRefused = false;
}

void TQDBDatabaseStorage::ReleaseAllSessions() noexcept {
    if (!m_sessions || !m_pageManager) return;
    try {
        if (m_pageManager->IsMultiUser()) {
            // Multi-user: each attached session's slot is given back. Single-user: only the claim
            // is released, and only if it was won.
            for (int32_t session : m_attached) m_sessions->DisconnectSession(session);
        } else if (m_singleUserClaimed) {
            m_sessions->ReleaseSingleUser();
        }
    } catch (...) {
    }
    m_attached.clear();
    m_singleUserClaimed = false;
}

void TQDBDatabaseStorage::CommitSession(int32_t session, bool flush) {
    const bool locking = m_pageManager->IsMultiUser();
    // The tables are locked before any page is written, so a refused lock leaves the commit undone
    // and the pages still pending.
    if (locking && !m_lockManager->LockModifiedTables(session)) {
        RaiseError(20233, "Cannot commit changes. Locks of modified tables failed");
    }
    // If this raises, the transaction locks are not released; RollbackSession releases them.
    m_pageManager->CommitAndFlush(session, flush);
    // The pages are written: a lock that could not be released now stays in
    // the session's list, and the next commit or rollback tries again.
    if (locking) m_lockManager->ReleaseTransactionLocks(session);
}

void TQDBDatabaseStorage::SetFlushedCommits(bool on) {
    if (!m_pageManager) RaiseError(10459, "Error - database file is not opened.");
    m_pageManager->SetFlushedCommits(on);
}

bool TQDBDatabaseStorage::FlushedCommits() const {
    return m_pageManager && m_pageManager->FlushedCommits();
}

void TQDBDatabaseStorage::RollbackSession(int32_t session) {
    // Pages are dropped first, then the locks that protected them are released.
    m_pageManager->Rollback(session);
    if (m_pageManager->IsMultiUser()) m_lockManager->ReleaseTransactionLocks(session);
}

}  // namespace qdb

// Create, open and close sequences of a whole database.
#include "store/QDBDatabaseStorage.h"

#include "store/QDBExcept.h"

namespace qdb {

TQDBDatabaseStorage::TQDBDatabaseStorage() = default;

TQDBDatabaseStorage::~TQDBDatabaseStorage() { Reset(); }

void TQDBDatabaseStorage::Reset() {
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
}

void TQDBDatabaseStorage::Create(const std::string& fileName, const TQDBPassword& password,
                                 const TQDBDatabaseSettings& settings) {
    Reset();
    if (settings.MaxConnections <= 0) {
        RaiseError(20237, "Invalid number of connections = %d", settings.MaxConnections);
    }
    try {
        m_pageManager = std::make_unique<TQDBDiskPageManager>();
        m_pageManager->CreateDatabaseFile(fileName, password, settings.PagesPerExtent, settings.PageSize);
        m_directory = std::make_unique<TQDBSystemDirectory>(*m_pageManager);
        m_directory->Create();
        m_sessions = std::make_unique<TQDBInternalDBDirectAccessFile>(
            *m_pageManager, PageTypeCode(TQDBPageType::ActiveSessionList));
        m_sessions->Create(settings.MaxConnections);
        m_directory->AddEntry(TQDBDirectoryEntryKind::ActiveSessions, m_sessions->StartPage());
        m_tableList = std::make_unique<TQDBTableListFile>(*m_pageManager);
        int32_t tableListStart = m_tableList->Create();
        m_directory->AddEntry(TQDBDirectoryEntryKind::TableList, tableListStart);
        m_directory->Save();
        m_pageManager->Commit(kSystemSession);
    } catch (...) {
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
    Reset();
    TQDBOpenResult result;
    try {
        m_pageManager = std::make_unique<TQDBDiskPageManager>();
        result = m_pageManager->OpenDatabaseFile(fileName, password, options.MultiUser, options.Exclusive,
                                                 options.ReadOnly);
        m_directory = std::make_unique<TQDBSystemDirectory>(*m_pageManager);
        m_directory->Load();
        int32_t sessionsStart = m_directory->Find(TQDBDirectoryEntryKind::ActiveSessions);
        int32_t tableListStart = m_directory->Find(TQDBDirectoryEntryKind::TableList);
        if (sessionsStart < 0 || tableListStart < 0) RaiseError(20237, "Invalid database format");
        m_sessions = std::make_unique<TQDBInternalDBDirectAccessFile>(
            *m_pageManager, PageTypeCode(TQDBPageType::ActiveSessionList));
        m_sessions->Open(sessionsStart);
        m_tableList = std::make_unique<TQDBTableListFile>(*m_pageManager);
        m_tableList->Open(tableListStart);
        if (options.LoadTableList) m_tableList->Load();
    } catch (...) {
        Reset();
        throw;
    }
    return result;
}

void TQDBDatabaseStorage::Close() {
    if (m_pageManager) m_pageManager->FreeAllPages();
    Reset();
}

}  // namespace qdb

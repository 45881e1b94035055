// TQDBDatabaseStorage: a whole database file as the store layer sees it — the
// disk page manager, the system directory, the table list and the active
// sessions file — with the sequences that create, open and close it. The
// disk database object of the table layer owns one. Store layer.
#pragma once

#include "store/QDBCipher.h"
#include "store/QDBDiskPageManager.h"
#include "store/QDBInternalFile.h"
#include "store/QDBSystemDirectory.h"

#include <memory>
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
};

class TQDBDatabaseStorage {
public:
    TQDBDatabaseStorage();
    ~TQDBDatabaseStorage();
    TQDBDatabaseStorage(const TQDBDatabaseStorage&) = delete;
    TQDBDatabaseStorage& operator=(const TQDBDatabaseStorage&) = delete;

    // Creates a new, empty database and leaves it open: the file's fixed
    // areas, the system directory on page 2, the active sessions file with one
    // byte per connection and the table list, committed under the system
    // session. On failure nothing stays open.
    void Create(const std::string& fileName, const TQDBPassword& password,
                const TQDBDatabaseSettings& settings = {});
    // Opens an existing database; password.CryptoAlgorithm comes back as the
    // stored one. On failure nothing stays open.
    TQDBOpenResult Open(const std::string& fileName, TQDBPassword& password, const TQDBOpenOptions& options = {});
    void Close();
    bool IsOpen() const { return m_pageManager && m_pageManager->IsOpen(); }

    TQDBDiskPageManager& PageManager() { return *m_pageManager; }
    TQDBSystemDirectory& Directory() { return *m_directory; }
    TQDBTableListFile& TableList() { return *m_tableList; }
    TQDBInternalDBDirectAccessFile& SessionsFile() { return *m_sessions; }

private:
    void Reset();

    std::unique_ptr<TQDBDiskPageManager> m_pageManager;
    std::unique_ptr<TQDBSystemDirectory> m_directory;
    std::unique_ptr<TQDBTableListFile> m_tableList;
    std::unique_ptr<TQDBInternalDBDirectAccessFile> m_sessions;
};

}  // namespace qdb

// TQDBSystemDirectory and TQDBTableListFile: the two transacted internal
// files through which a database finds everything else. The system directory
// always starts on page 2 and lists (kind, start page) entries: kind 1 the
// table list, kind 2 the active sessions file. The table list holds one
// 272-byte entry per table in creation order: the name, the table's object ID
// and the start pages of its metadata, header and locks files. Store layer.
#pragma once

#include "store/QDBInternalFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qdb {

class TQDBPageManager;

constexpr int32_t kSystemDirectoryPage = 2;

enum class TQDBDirectoryEntryKind : uint8_t { TableList = 1, ActiveSessions = 2 };

struct TQDBDirectoryEntry {
    uint8_t Kind = 0;
    int32_t StartPage = kNoPage;
};

class TQDBSystemDirectory {
public:
    explicit TQDBSystemDirectory(TQDBPageManager& pageManager);

    // Creates the directory file under the system session; it must land on
    // page 2 (error 30392).
    void Create();
    // Opens page 2 and reads every entry.
    void Load();
    void Save();
    void AddEntry(TQDBDirectoryEntryKind kind, int32_t startPage);
    // The start page of the first entry of that kind; -1 when there is none.
    int32_t Find(TQDBDirectoryEntryKind kind) const;
    const std::vector<TQDBDirectoryEntry>& Entries() const { return m_entries; }

private:
    TQDBInternalDBTransactedAccessFile m_file;
    std::vector<TQDBDirectoryEntry> m_entries;
};

constexpr int kTableListEntrySize = 272;
constexpr size_t kMaxTableNameLength = 255;

struct TQDBTableListEntry {
    std::string Name;
    int32_t TableID = -1;
    int32_t MetadataStart = kNoPage;
    int32_t HeaderStart = kNoPage;
    int32_t LocksStart = kNoPage;
};

class TQDBTableListFile {
public:
    explicit TQDBTableListFile(TQDBPageManager& pageManager);

    // Creates the file under the system session and returns its start page.
    int32_t Create();
    // Error 30393 when already open.
    void Open(int32_t startPage);
    bool IsOpen() const { return m_file.IsOpen(); }
    int32_t StartPage() const { return m_file.StartPage(); }

    std::vector<TQDBTableListEntry> Load();
    // Error 30395 when a table of that name (ignoring case) exists.
    void Add(int32_t tableID, const std::string& name, int32_t metadataStart, int32_t headerStart, int32_t locksStart);
    // Error 30396 when absent.
    TQDBTableListEntry Find(const std::string& name);
    bool Exists(const std::string& name);
    // Error 30397 when absent.
    void Rename(const std::string& oldName, const std::string& newName);
    // Error 30405 when absent.
    void Remove(const std::string& name);
    std::vector<std::string> ListNames();

private:
    void Save(const std::vector<TQDBTableListEntry>& entries);
    TQDBInternalDBTransactedAccessFile m_file;
};

// Table names compare in upper case; names longer than 255 bytes are cut
// (at a character boundary).
std::string UpperName(const std::string& name);
std::string CutTableName(const std::string& name);

}  // namespace qdb

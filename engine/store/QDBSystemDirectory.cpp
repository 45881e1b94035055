// Byte images of the system directory and the table list.
#include "store/QDBSystemDirectory.h"

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "store/QDBPageManager.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>

namespace qdb {

namespace {
// Each directory entry is one kind byte followed by a little-endian int32 start page, so entry i
// occupies bytes 5*i to 5*i+4.
constexpr int kDirectoryEntrySize = 5;
}

// Upper-cases through ICU's Unicode case mapping rather than byte by byte, so non-ASCII letters
// also compare without regard to case; the result may differ in byte length from the input.
std::string UpperName(const std::string& name) {
    std::string upper;
    icu::UnicodeString::fromUTF8(name).toUpper().toUTF8String(upper);
    return upper;
}

std::string CutTableName(const std::string& name) {
    // A name of 255 bytes or fewer, the empty name included, comes back unchanged. Example: a
    // 256-byte name whose last character is a two-byte sequence at bytes 254 and 255 has a
    // continuation byte at index 255, so cut drops to 254 and the result is 254 bytes.
    if (name.size() <= kMaxTableNameLength) return name;
    size_t cut = kMaxTableNameLength;
    // Never split a UTF-8 sequence: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

TQDBSystemDirectory::TQDBSystemDirectory(TQDBPageManager& pageManager)
    : m_file(pageManager, PageTypeCode(TQDBPageType::FileSystemDirectory)) {}

void TQDBSystemDirectory::Create() {
    m_file.Create(kSystemSession);
    // Load opens the directory at the fixed page 2 without looking it up, so a directory created
    // anywhere else could never be read back.
    if (m_file.StartPage() != kSystemDirectoryPage) {
        RaiseError(30392, "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.", m_file.StartPage(),
                   kSystemDirectoryPage);
    }
    // Nothing is persisted here; entries added afterwards reach the file only through Save.
    m_entries.clear();
}

void TQDBSystemDirectory::Load() {
    m_file.Open(kSystemDirectoryPage);
    std::vector<uint8_t> bytes = m_file.ReadAll(kSystemSession);
    m_entries.clear();
    // The loop condition drops a trailing fragment shorter than five bytes, and an empty file
    // gives no entries.
    for (size_t at = 0; at + kDirectoryEntrySize <= bytes.size(); at += kDirectoryEntrySize) {
        m_entries.push_back(TQDBDirectoryEntry{bytes[at], LoadLE<int32_t>(&bytes[at + 1])});
    }
}

void TQDBSystemDirectory::Save() {
    // The whole file is rewritten from m_entries, so the on-disk order is the order the entries
    // were added.
    std::vector<uint8_t> bytes(m_entries.size() * kDirectoryEntrySize);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        bytes[i * kDirectoryEntrySize] = m_entries[i].Kind;
        StoreLE<int32_t>(&bytes[i * kDirectoryEntrySize + 1], m_entries[i].StartPage);
    }
    m_file.WriteFile(kSystemSession, bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TQDBSystemDirectory::AddEntry(TQDBDirectoryEntryKind kind, int32_t startPage) {
    m_entries.push_back(TQDBDirectoryEntry{static_cast<uint8_t>(kind), startPage});
}

int32_t TQDBSystemDirectory::Find(TQDBDirectoryEntryKind kind) const {
    // Returns the first entry of the kind; AddEntry does not reject duplicates, so a later entry
    // of the same kind is never found.
    for (const auto& e : m_entries) {
        if (e.Kind == static_cast<uint8_t>(kind)) return e.StartPage;
    }
    return kNoPage;
}

TQDBTableListFile::TQDBTableListFile(TQDBPageManager& pageManager)
    : m_file(pageManager, PageTypeCode(TQDBPageType::TableList)) {}

int32_t TQDBTableListFile::Create() {
    m_file.Create(kSystemSession);
    return m_file.StartPage();
}

void TQDBTableListFile::Open(int32_t startPage) {
    if (m_file.IsOpen()) RaiseError(30393, "Table list file already opened.");
    m_file.Open(startPage);
}

std::vector<TQDBTableListEntry> TQDBTableListFile::Load() {
    std::vector<uint8_t> bytes = m_file.ReadAll(kSystemSession);
    std::vector<TQDBTableListEntry> entries;
    entries.reserve(bytes.size() / kTableListEntrySize);
    // Only whole 272-byte entries are read; a shorter tail is ignored.
    for (size_t at = 0; at + kTableListEntrySize <= bytes.size(); at += kTableListEntrySize) {
        const uint8_t* e = &bytes[at];
        TQDBTableListEntry entry;
        // Byte 0 holds the name length (0..255) and bytes 1..255 the name; bytes past the length
        // are ignored.
        entry.Name.assign(reinterpret_cast<const char*>(e + 1), e[0]);
        // The four int32 fields follow little-endian at offsets 256, 260, 264 and 268, ending at
        // 272 = kTableListEntrySize.
        entry.TableID = LoadLE<int32_t>(e + 256);
        entry.MetadataStart = LoadLE<int32_t>(e + 260);
        entry.HeaderStart = LoadLE<int32_t>(e + 264);
        entry.LocksStart = LoadLE<int32_t>(e + 268);
        entries.push_back(std::move(entry));
    }
    return entries;
}

void TQDBTableListFile::Save(const std::vector<TQDBTableListEntry>& entries) {
    // Zero-filled, so the unused name bytes of each entry are written as zeros.
    std::vector<uint8_t> bytes(entries.size() * kTableListEntrySize, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = &bytes[i * kTableListEntrySize];
        // Cutting again keeps the length within one byte and keeps memcpy below offset 256.
        std::string name = CutTableName(entries[i].Name);
        e[0] = static_cast<uint8_t>(name.size());
        std::memcpy(e + 1, name.data(), name.size());
        StoreLE<int32_t>(e + 256, entries[i].TableID);
        StoreLE<int32_t>(e + 260, entries[i].MetadataStart);
        StoreLE<int32_t>(e + 264, entries[i].HeaderStart);
        StoreLE<int32_t>(e + 268, entries[i].LocksStart);
    }
    m_file.WriteFile(kSystemSession, bytes.data(), static_cast<int32_t>(bytes.size()));
}

namespace {
std::vector<TQDBTableListEntry>::iterator FindByName(std::vector<TQDBTableListEntry>& entries,
                                                     const std::string& name) {
    // The query is cut before upper-casing, the same way stored names were cut when saved. A
    // 300-byte name therefore finds the entry saved from its first 255 bytes, and names that
    // differ only after byte 255 count as one table.
    std::string key = UpperName(CutTableName(name));
    return std::find_if(entries.begin(), entries.end(),
                        [&](const TQDBTableListEntry& e) { return UpperName(e.Name) == key; });
}
}  // namespace

void TQDBTableListFile::Add(int32_t tableID, const std::string& name, int32_t metadataStart, int32_t headerStart,
                            int32_t locksStart) {
    // Each operation reloads the whole file and, when it changes something, writes the whole list
    // back through Save; nothing is cached between calls.
    std::vector<TQDBTableListEntry> entries = Load();
    if (FindByName(entries, name) != entries.end()) {
        RaiseError(30395, "Cannot create table. Table '%s' already exists", name);
    }
    // The stored name keeps its original case; only comparisons upper-case it.
    entries.push_back(TQDBTableListEntry{CutTableName(name), tableID, metadataStart, headerStart, locksStart});
    Save(entries);
}

TQDBTableListEntry TQDBTableListFile::Find(const std::string& name) {
    std::vector<TQDBTableListEntry> entries = Load();
    auto it = FindByName(entries, name);
    if (it == entries.end()) RaiseError(30396, "Table '%s' not exists.", name);
    // Returns a copy of the entry; the loaded list is discarded.
    return *it;
}

bool TQDBTableListFile::Exists(const std::string& name) {
    std::vector<TQDBTableListEntry> entries = Load();
    return FindByName(entries, name) != entries.end();
}

void TQDBTableListFile::Rename(const std::string& oldName, const std::string& newName) {
    std::vector<TQDBTableListEntry> entries = Load();
    auto it = FindByName(entries, oldName);
    if (it == entries.end()) RaiseError(30397, "Table '%s' not exists.", oldName);
    // Only the name changes; the entry keeps its position and its start pages.
    it->Name = CutTableName(newName);
    Save(entries);
}

void TQDBTableListFile::Remove(const std::string& name) {
    std::vector<TQDBTableListEntry> entries = Load();
    auto it = FindByName(entries, name);
    if (it == entries.end()) RaiseError(30405, "Table '%s' not exists.", name);
    // Erasing keeps the order of the remaining entries, so the list stays in creation order.
    entries.erase(it);
    Save(entries);
}

std::vector<std::string> TQDBTableListFile::ListNames() {
    std::vector<std::string> names;
    // Load returns a temporary, so each name is moved out rather than copied.
    for (auto& e : Load()) names.push_back(std::move(e.Name));
    return names;
}

}  // namespace qdb

// Engine sessions and the process-wide list of open database objects.
#include "query/QDBLocalSession.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>

#include "query/QDBCursorErrors.h"
#include "store/QDBExcept.h"
#include "store/QDBSystemDirectory.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBWorkTableData.h"

namespace qdb {

namespace {

// Keys are built by DatabaseKey, so two sessions on one file share an entry. The list's own mutex
// must be held around Find and Remove, which take no lock themselves.
struct DatabaseList {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::shared_ptr<TQDBDatabaseData>>> entries;

    // This is a linear, exact comparison. Case folding and path canonicalization already happened
    // when the key was built, so "FILE:/a/b.qdb" matches only that exact string.
    std::shared_ptr<TQDBDatabaseData> Find(const std::string& key) {
        for (auto& [k, db] : entries) {
            if (k == key) return db;
        }
        return nullptr;
    }
    void Remove(const TQDBDatabaseData* db) {
        // Entries are removed by object identity, not by key, so every entry holding that pointer
        // is erased.
        entries.erase(std::remove_if(entries.begin(), entries.end(), [db](auto& e) { return e.second.get() == db; }),
                      entries.end());
    }
};

DatabaseList& Databases() {
    // This is a function-local static, so it is built on first use, and that construction is
    // thread-safe under C++11.
    static DatabaseList list;
    return list;
}

// UpperName is applied to both sides, so "memory" and "MEMORY" compare equal.
bool EqualNoCase(const std::string& a, const std::string& b) { return UpperName(a) == UpperName(b); }

// The work databases outlive every session; they are never in the list.
std::shared_ptr<TQDBMemoryDatabaseData>& MemoryDatabaseObject() {
    // The static shared_ptr holds a reference for the whole process, so the object lives whether
    // or not any session is connected.
    static auto db = std::make_shared<TQDBMemoryDatabaseData>();
    return db;
}

std::shared_ptr<TQDBTemporaryDatabaseData>& TemporaryDatabaseObject() {
    static auto db = std::make_shared<TQDBTemporaryDatabaseData>();
    return db;
}

// The work database a reserved key names, or null for a file.
std::shared_ptr<TQDBDatabaseData> WorkDatabase(const std::string& key) {
    // The key compared here is already upper-cased by DatabaseKey. A session named "memory" gets
    // the key "MEMORY" and lands here.
    if (key == kMemoryDatabaseName) return MemoryDatabaseObject();
    if (key == kTempDatabaseName) return TemporaryDatabaseObject();
    return nullptr;
}

}  // namespace

// Entries are keyed by objectID. A second call for the same ID overwrites both the name and the
// value instead of appending a duplicate.
void TQDBBaseSession::SetSequenceValue(int32_t objectID, const std::string& objectName, int64_t value) {
    for (auto& s : m_sequences) {
        if (s.ObjectID == objectID) {
            s.ObjectName = objectName;
            s.LastValue = value;
            return;
        }
    }
    m_sequences.push_back(TQDBSessionNamedObjectSequenceValue{objectID, objectName, value});
}

const TQDBSessionNamedObjectSequenceValue* TQDBBaseSession::FindSequenceValueByName(const std::string& name) const {
    for (const auto& s : m_sequences) {
        // The first entry whose name matches, ignoring case, wins.
        if (EqualNoCase(s.ObjectName, name)) return &s;
    }
    return nullptr;
}

const TQDBSessionNamedObjectSequenceValue* TQDBBaseSession::FindSequenceValueByID(int32_t objectID) const {
    for (const auto& s : m_sequences) {
        if (s.ObjectID == objectID) return &s;
    }
    return nullptr;
}

TQDBLocalSession::~TQDBLocalSession() {
    try {
        // Exceptions are swallowed because a destructor must not throw. If the disconnect fails
        // partway, the session may stay registered with the database.
        SetConnected(false);
    } catch (...) {
    }
}

std::string TQDBLocalSession::DatabaseKey() const {
    if (EqualNoCase(DatabaseName, kMemoryDatabaseName) || EqualNoCase(DatabaseName, kTempDatabaseName)) {
        // Reserved names return upper-cased and without a prefix. File keys always start with
        // "FILE:", so a file literally called MEMORY never collides with the work database.
        return UpperName(DatabaseName);
    }
    // File names compare as the file system does (case-sensitive here); two
    // spellings of one file (relative, absolute, through links) are one key.
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(DatabaseFileName, ec);
    // If canonicalization fails, the raw file name is used. Two spellings of that file then give
    // two different keys.
    return "FILE:" + (ec ? DatabaseFileName : canonical.string());
}

TQDBMemoryDatabaseData& TQDBLocalSession::MemoryDatabase() { return *MemoryDatabaseObject(); }

TQDBTemporaryDatabaseData& TQDBLocalSession::TemporaryDatabase() { return *TemporaryDatabaseObject(); }

size_t TQDBLocalSession::OpenDatabaseCount() {
    DatabaseList& list = Databases();
    std::lock_guard<std::mutex> guard(list.mutex);
    return list.entries.size();
}

void TQDBLocalSession::SetConnected(bool connected) {
    // Setting the current state again does nothing, so connecting twice never registers twice.
    if (connected == IsConnected()) return;
    DatabaseList& list = Databases();
    // The list lock is held through the whole connect or disconnect. Two sessions opening the same
    // file at once therefore cannot both miss in Find and create two objects.
    std::lock_guard<std::mutex> guard(list.mutex);
    if (connected) {
        const std::string key = DatabaseKey();
        if (std::shared_ptr<TQDBDatabaseData> work = WorkDatabase(key)) {
            std::lock_guard<std::recursive_mutex> dbGuard(work->Mutex());
            // Work databases register with false passed to RegisterSession, whatever
            // OpenOptions.MultiUser says, and are never added to the list.
            m_sessionNumber = work->RegisterSession(false);
            m_database = std::move(work);
            m_inTransaction = false;
            return;
        }
        std::shared_ptr<TQDBDatabaseData> db = list.Find(key);
        bool created = false;
        if (!db) {
            TQDBPassword password = Password;
            db = std::make_shared<TQDBDiskDatabaseData>(DatabaseFileName, password, OpenOptions);
            // The disk object is built from a copy of Password. Only the copy's CryptoAlgorithm is
            // written back to the session afterwards.
            Password.CryptoAlgorithm = password.CryptoAlgorithm;
            list.entries.emplace_back(key, db);
            created = true;
        }
        try {
            std::lock_guard<std::recursive_mutex> dbGuard(db->Mutex());
            m_sessionNumber = db->RegisterSession(OpenOptions.MultiUser);
        } catch (...) {
            // Only an object this call created is dropped from the list when registration fails.
            // An object already shared with other sessions stays.
            if (created) list.Remove(db.get());
            throw;
        }
        m_database = std::move(db);
        m_inTransaction = false;
        return;
    }
    // This local copy keeps the object alive after m_database is reset, so SessionCount and Remove
    // below can still use it.
    std::shared_ptr<TQDBDatabaseData> db = m_database;
    {
        // A session that cannot leave (it still holds locks) stays connected.
        std::lock_guard<std::recursive_mutex> dbGuard(db->Mutex());
        // An open transaction is rolled back before the session unregisters.
        if (m_inTransaction) db->Rollback(m_sessionNumber);
        db->UnregisterSession(m_sessionNumber);
    }
    m_database.reset();
    m_sessionNumber = -1;
    m_inTransaction = false;
    // The object leaves the list only when its last session is gone. Work databases are skipped
    // because they were never listed.
    if (db->SessionCount() == 0 && !WorkDatabase(DatabaseKey())) list.Remove(db.get());
}

std::shared_ptr<TQDBDatabaseData> TQDBLocalSession::Acquire() {
    if (m_database) return m_database;
    // Lookup order is: the connected object, then a work database, then a listed object. Only
    // after all three miss is a disk object opened; it is neither registered nor listed, and is
    // released when the caller drops it.
    if (auto work = WorkDatabase(DatabaseKey())) return work;
    DatabaseList& list = Databases();
    std::lock_guard<std::mutex> guard(list.mutex);
    if (auto db = list.Find(DatabaseKey())) return db;
    TQDBPassword password = Password;
    auto db = std::make_shared<TQDBDiskDatabaseData>(DatabaseFileName, password, OpenOptions);
    Password.CryptoAlgorithm = password.CryptoAlgorithm;
    return db;
}

bool TQDBLocalSession::GetSkipPageOwnerCheck() { return Acquire()->SkipPageOwnerCheck(); }

void TQDBLocalSession::SetSkipPageOwnerCheck(bool skip) { Acquire()->SetSkipPageOwnerCheck(skip); }

void TQDBLocalSession::CreateDatabase() {
    DatabaseList& list = Databases();
    std::lock_guard<std::mutex> guard(list.mutex);
    // The list lock is held through the file creation, so no session can connect to the file
    // between the check and the create.
    if (WorkDatabase(DatabaseKey()) || list.Find(DatabaseKey())) {
        RaiseError(20092, "Cannot create database. Database is already open");
    }
    TQDBDiskDatabaseData::CreateDatabase(DatabaseFileName, Password, Settings);
}

bool TQDBLocalSession::TableExists(const std::string& tableName) {
    std::shared_ptr<TQDBDatabaseData> db = Acquire();
    std::lock_guard<std::recursive_mutex> guard(db->Mutex());
    return db->TableExists(tableName);
}

// Only the flag is set. Commit and Rollback raise 20229 unless it is set and the session is
// connected.
void TQDBLocalSession::StartTransaction() { m_inTransaction = true; }

void TQDBLocalSession::Commit(bool flush) {
    if (!m_inTransaction || !m_database) {
        RaiseError(20229, "Database is not in transaction. Cannot perform operation");
    }
    std::lock_guard<std::recursive_mutex> guard(m_database->Mutex());
    m_database->Commit(m_sessionNumber, flush);
    m_inTransaction = false;
}

void TQDBLocalSession::Rollback() {
    if (!m_inTransaction || !m_database) {
        RaiseError(20229, "Database is not in transaction. Cannot perform operation");
    }
    std::lock_guard<std::recursive_mutex> guard(m_database->Mutex());
    m_database->Rollback(m_sessionNumber);
    m_inTransaction = false;
}

}  // namespace qdb

// TQDBDatabaseData: the shared object of one open database inside the
// process. Every session of the process that works on the database attaches
// to it; it holds the table objects (one per table, shared by all cursors on
// that table), the sessions, and the database's recursive lock, which every
// table, page and BLOB operation holds. TQDBDiskDatabaseData is the form for a
// database file. Tables layer; calls the store layer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "store/QDBCipher.h"
#include "store/QDBDatabaseStorage.h"

namespace qdb {

class TQDBTableData;
class TQDBFieldDefs;
class TQDBIndexDefs;
class TQDBConstraintDefs;

constexpr int32_t kEngineSystemSession = -2;

class TQDBDatabaseData {
public:
    TQDBDatabaseData() = default;
    virtual ~TQDBDatabaseData();
    TQDBDatabaseData(const TQDBDatabaseData&) = delete;
    TQDBDatabaseData& operator=(const TQDBDatabaseData&) = delete;

    // The database's critical section; a thread may enter it again.
    std::recursive_mutex& Mutex() { return m_mutex; }

    // Attaches a session and gives its number. Error 20235 when the session's
    // multi-user setting differs from the database's.
    virtual int32_t RegisterSession(bool multiUser) = 0;
    virtual void UnregisterSession(int32_t session) = 0;
    virtual int32_t SessionCount() const = 0;

    virtual bool TableExists(const std::string& name) = 0;
    // The table object of that name (upper-case comparison), created on first
    // use. It stays until the database object goes.
    TQDBTableData& TableObject(const std::string& name);
    // The existing table object, or nullptr.
    TQDBTableData* FindTableObject(const std::string& name) const;

    // Creates a table (committed under the system session).
    virtual void CreateTable(const std::string& name, const TQDBFieldDefs& fields, const TQDBIndexDefs& indexes,
                             const TQDBConstraintDefs& constraints) = 0;

    // Commits the session's page changes (flushing the file when asked) or
    // drops them; a rollback also tells every table object.
    virtual void Commit(int32_t session, bool flush) = 0;
    virtual void Rollback(int32_t session);

    virtual bool IsReadOnly() const = 0;
    virtual bool IsMultiUser() const = 0;
    virtual bool IsExclusive() const = 0;
    // The database-wide switch that lets table storage accept record pages
    // without the ownership test.
    virtual bool SkipPageOwnerCheck() const = 0;
    virtual void SetSkipPageOwnerCheck(bool skip) = 0;

    // Renames a table object's entry after the table was renamed.
    void RekeyTableObject(const std::string& oldName, const std::string& newName);
    void ForgetTableObject(const std::string& name);

protected:
    virtual std::unique_ptr<TQDBTableData> NewTableObject(const std::string& name) = 0;
    template <typename Fn>
    void ForEachTableObject(Fn&& fn) {
        for (auto& [key, table] : m_tables) fn(*table);
    }

private:
    std::recursive_mutex m_mutex;
    std::map<std::string, std::unique_ptr<TQDBTableData>> m_tables;
};

// A database file.
class TQDBDiskDatabaseData : public TQDBDatabaseData {
public:
    // Creates a new database file (errors as TQDBDatabaseStorage::Create).
    static void CreateDatabase(const std::string& fileName, const TQDBPassword& password,
                               const TQDBDatabaseSettings& settings = {});
    // Opens the file; password.CryptoAlgorithm comes back as the stored one.
    TQDBDiskDatabaseData(const std::string& fileName, TQDBPassword& password, const TQDBOpenOptions& options = {});
    ~TQDBDiskDatabaseData() override;

    const std::string& FileName() const { return m_fileName; }
    const TQDBOpenResult& OpenResult() const { return m_openResult; }
    TQDBDatabaseStorage& Storage() { return m_storage; }

    int32_t RegisterSession(bool multiUser) override;
    void UnregisterSession(int32_t session) override;
    int32_t SessionCount() const override;

    bool TableExists(const std::string& name) override;
    void CreateTable(const std::string& name, const TQDBFieldDefs& fields, const TQDBIndexDefs& indexes,
                     const TQDBConstraintDefs& constraints) override;

    void Commit(int32_t session, bool flush) override;
    void Rollback(int32_t session) override;

    bool IsReadOnly() const override;
    bool IsMultiUser() const override;
    bool IsExclusive() const override;
    bool SkipPageOwnerCheck() const override;
    void SetSkipPageOwnerCheck(bool skip) override;

    // The lock byte that serialises table creation, deletion, renaming and
    // opening between processes: tried by the retry rule, then 20207 "Database
    // tables are locked"; a failed release raises 20208 "Cannot unlock
    // database tables".
    void LockTableStructure();
    void UnlockTableStructure();
    // Locks and unlocks the table structure for a scope.
    class StructureLock {
    public:
        explicit StructureLock(TQDBDiskDatabaseData& db) : m_db(db) { m_db.LockTableStructure(); }
        ~StructureLock();
        StructureLock(const StructureLock&) = delete;
        StructureLock& operator=(const StructureLock&) = delete;

    private:
        TQDBDiskDatabaseData& m_db;
    };

    int32_t NextObjectID();

protected:
    std::unique_ptr<TQDBTableData> NewTableObject(const std::string& name) override;

private:
    std::string m_fileName;
    TQDBDatabaseStorage m_storage;
    TQDBOpenResult m_openResult;
    bool m_exclusive = false;
    int m_structureLockCount = 0;
};

}  // namespace qdb

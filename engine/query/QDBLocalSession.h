// The engine session: the engine-side half of a database connection. It finds
// or creates the process's shared database object for its database file,
// registers with it to get its session number, keeps the session's sequence
// values and carries the transaction flag every cursor of the session
// consults. The database component of the dataset layer owns one while it is
// connected. Query layer; calls the tables and store layers.
//
// The process-wide list of database objects has a lock of its own, taken for
// every connect, disconnect and create. A database object lives while at
// least one session is registered with it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/QDBCipher.h"
#include "store/QDBDatabaseStorage.h"

namespace qdb {

class TQDBDatabaseData;
class TQDBMemoryDatabaseData;
class TQDBTemporaryDatabaseData;

// The last value a session took from a sequence (an auto-increment field).
struct TQDBSessionNamedObjectSequenceValue {
    int32_t ObjectID = -1;
    std::string ObjectName;
    int64_t LastValue = 0;
};

// Reserved database names: the in-memory and the temporary database.
constexpr char kMemoryDatabaseName[] = "MEMORY";
constexpr char kTempDatabaseName[] = "TEMP";

class TQDBBaseSession {
public:
    virtual ~TQDBBaseSession() = default;

    virtual bool IsConnected() const = 0;
    virtual void SetConnected(bool connected) = 0;
    virtual bool GetSkipPageOwnerCheck() = 0;
    virtual void SetSkipPageOwnerCheck(bool skip) = 0;
    virtual void CreateDatabase() = 0;
    virtual bool TableExists(const std::string& tableName) = 0;

    // Storing a value for an object that already has one replaces it.
    void SetSequenceValue(int32_t objectID, const std::string& objectName, int64_t value);
    // Case-insensitive by name.
    const TQDBSessionNamedObjectSequenceValue* FindSequenceValueByName(const std::string& name) const;
    const TQDBSessionNamedObjectSequenceValue* FindSequenceValueByID(int32_t objectID) const;

    virtual void StartTransaction() = 0;
    virtual void Commit(bool flush) = 0;
    virtual void Rollback() = 0;

private:
    std::vector<TQDBSessionNamedObjectSequenceValue> m_sequences;
};

class TQDBLocalSession : public TQDBBaseSession {
public:
    TQDBLocalSession() = default;
    ~TQDBLocalSession() override;
    TQDBLocalSession(const TQDBLocalSession&) = delete;
    TQDBLocalSession& operator=(const TQDBLocalSession&) = delete;

    // Settings, read at connection and creation.
    std::string DatabaseName;
    std::string DatabaseFileName;
    TQDBPassword Password;
    TQDBDatabaseSettings Settings;
    TQDBOpenOptions OpenOptions;

    int32_t SessionNumber() const { return m_sessionNumber; }
    bool InTransaction() const { return m_inTransaction; }
    // The shared database object while connected.
    TQDBDatabaseData* Database() const { return m_database.get(); }

    bool IsConnected() const override { return m_database != nullptr; }
    // Connects: finds the database object of the file (the same file under
    // any spelling of its path) or opens the file, registers, copies the
    // stored algorithm back.
    // Disconnecting the last session closes the database.
    void SetConnected(bool connected) override;
    bool GetSkipPageOwnerCheck() override;
    void SetSkipPageOwnerCheck(bool skip) override;
    // Creates the database file. Error 20092 "Cannot create database. Database
    // is already open" when a session of the process has it open.
    void CreateDatabase() override;
    bool TableExists(const std::string& tableName) override;

    void StartTransaction() override;
    // Errors: 20229 "Database is not in transaction. Cannot perform
    // operation" outside a transaction.
    void Commit(bool flush) override;
    void Rollback() override;

    // Number of database objects open in the process (for diagnostics).
    static size_t OpenDatabaseCount();
    // The process's in-memory and temporary databases: made on first use and
    // kept for the life of the process, whether or not a session is
    // connected to them (their tables live as long as they do). A session
    // whose database name is "MEMORY" or "TEMP" connects to them.
    static TQDBMemoryDatabaseData& MemoryDatabase();
    static TQDBTemporaryDatabaseData& TemporaryDatabase();

private:
    std::string DatabaseKey() const;
    // Connects for the duration of a call when not connected.
    std::shared_ptr<TQDBDatabaseData> Acquire();

    std::shared_ptr<TQDBDatabaseData> m_database;
    int32_t m_sessionNumber = -1;
    bool m_inTransaction = false;
};

}  // namespace qdb

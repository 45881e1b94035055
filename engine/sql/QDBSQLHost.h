// IQDBSQLHost: what a statement takes from the component that runs it (the
// query component, the SQL shell, the conformance runner): the engine
// session of its database, the database name, the in-memory,
// temporary-file and live-result settings, and the database's
// transactions. TQDBSQLSessionHost is the plain form over one engine
// session. SQL layer; calls the query layer (engine session).
#pragma once

#include <memory>
#include <string>

#include "query/QDBLocalSession.h"

namespace qdb {

class IQDBSQLHost {
public:
    virtual ~IQDBSQLHost() = default;

    // The engine session of the statement's database; connected.
    virtual TQDBLocalSession& Session() = 0;
    virtual std::string DatabaseName() const = 0;
    // Tables are in the in-memory database unless a statement names another.
    virtual bool InMemory() const = 0;
    // Work tables stay in memory.
    virtual bool DisableTempFiles() const = 0;
    // The caller asks for an updatable result.
    virtual bool RequestLive() const = 0;

    // Transactions of the database. StartTransaction raises "Database
    // already in transaction" when one is open; Commit and Rollback raise
    // 20229 without one.
    virtual bool InTransaction() = 0;
    virtual void StartTransaction() = 0;
    virtual void Commit(bool flush) = 0;
    virtual void Rollback() = 0;

    // A connected engine session on another database file (a table written
    // file . table), with the statement's password.
    virtual std::unique_ptr<TQDBLocalSession> OpenExternal(const std::string& fileName,
                                                           const std::string& password);
};

// The host of one engine session, with settings of its own.
class TQDBSQLSessionHost : public IQDBSQLHost {
public:
    explicit TQDBSQLSessionHost(TQDBLocalSession& session) : m_session(session) {}

    bool InMemorySetting = false;
    bool DisableTempFilesSetting = false;
    bool RequestLiveSetting = false;

    TQDBLocalSession& Session() override { return m_session; }
    std::string DatabaseName() const override { return m_session.DatabaseName; }
    bool InMemory() const override { return InMemorySetting; }
    bool DisableTempFiles() const override { return DisableTempFilesSetting; }
    bool RequestLive() const override { return RequestLiveSetting; }
    bool InTransaction() override { return m_session.InTransaction(); }
    void StartTransaction() override;
    void Commit(bool flush) override { m_session.Commit(flush); }
    void Rollback() override { m_session.Rollback(); }

private:
    TQDBLocalSession& m_session;
};

}  // namespace qdb

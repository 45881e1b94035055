// The session components: TQDBSession groups named database components,
// TQDBSessionList is the process's list of sessions with the default session
// "Default", and TQDBComponentOwner stands for the form or data module that
// owns components (AutoSessionName and the database lookup use it). Dataset
// layer; calls the query layer (engine sessions) below TQDBDatabase.
//
// Threads: the session list and its automatic-number set are guarded by one
// process-wide recursive critical section, which is also the session lock:
// every database open, create and name check runs inside it, so two threads
// never set up engine sessions at once. Components themselves are used from
// the thread that owns them.
//
// Ownership: a session does not own the database components bound to it,
// except the temporary ones it creates on demand (OpenDatabase), which it
// frees when their last user lets go (KeepConnection false) or when the
// session closes. The default session lives as long as the process.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qdb {

class TQDBDatabase;
class TQDBSession;
class TQDBDataSet;

// A form or data module: what owns a group of components.
class TQDBComponentOwner {
public:
    explicit TQDBComponentOwner(std::string name = {}) : Name(std::move(name)) {}
    ~TQDBComponentOwner();
    TQDBComponentOwner(const TQDBComponentOwner&) = delete;
    TQDBComponentOwner& operator=(const TQDBComponentOwner&) = delete;

    std::string Name;
    const std::vector<TQDBSession*>& Sessions() const { return m_sessions; }
    const std::vector<TQDBDatabase*>& Databases() const { return m_databases; }
    const std::vector<TQDBDataSet*>& DataSets() const { return m_datasets; }

private:
    friend class TQDBSession;
    friend class TQDBDatabase;
    friend class TQDBDataSet;
    std::vector<TQDBSession*> m_sessions;
    std::vector<TQDBDatabase*> m_databases;
    std::vector<TQDBDataSet*> m_datasets;
};

class TQDBSession {
public:
    using TNotifyEvent = std::function<void(TQDBSession&)>;
    // Called when a database of the session opened (true) or is closing.
    using TDatabaseNotifyEvent = std::function<void(TQDBSession&, TQDBDatabase&, bool opened)>;

    // A session with an empty name (set it before activating). With an owner
    // that holds a session with AutoSessionName on: "Cannot add a session to
    // the form or data-module while session '%s' has AutoSessionName
    // enabled". name is the component's own name, used by AutoSessionName.
    explicit TQDBSession(TQDBComponentOwner* owner = nullptr, std::string name = {});
    // Becomes inactive (closing its databases) and leaves the session list.
    ~TQDBSession();
    TQDBSession(const TQDBSession&) = delete;
    TQDBSession& operator=(const TQDBSession&) = delete;

    TQDBComponentOwner* Owner() const { return m_owner; }
    const std::string& Name() const { return m_componentName; }

    const std::string& SessionName() const { return m_sessionName; }
    // Refused while active ("Cannot perform this operation on an active
    // session") and while AutoSessionName is on; a name another session uses
    // (case ignored) raises "Duplicate session name '%s'".
    void SetSessionName(const std::string& name);
    bool Active() const { return m_active; }
    // True: fires OnStartup, needs a name ("Session name missing"), activates
    // the default session first. False: closes every database of the session
    // (temporary ones are freed, others disconnected).
    void SetActive(bool active);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool AutoSessionName() const { return m_autoSessionName; }
    // On: refused when the owner holds another session; the name becomes
    // "<component name>_<first free automatic number + 1>" and the session
    // name of every database and dataset of the owner follows it.
    void SetAutoSessionName(bool on);
    // Copied to the databases the session creates on demand.
    bool KeepConnections = true;
    TNotifyEvent OnStartup;
    TDatabaseNotifyEvent OnDatabaseNotify;

    // ---- databases ------------------------------------------------------------------

    int32_t DatabaseCount() const { return static_cast<int32_t>(m_databases.size()); }
    TQDBDatabase& Databases(int32_t i) const { return *m_databases.at(static_cast<size_t>(i)); }
    // The database component of that DatabaseName (case ignored), or null;
    // one owned by preferredOwner wins.
    TQDBDatabase* FindDatabase(const std::string& databaseName,
                               TQDBComponentOwner* preferredOwner = nullptr) const;
    // For datasets: the database component of that name, or a new temporary
    // one (owned by the session, SilentMode on, KeepConnection from
    // KeepConnections); connected, its use count raised by one. A failed
    // connect frees the temporary component and passes the error on.
    TQDBDatabase& OpenDatabase(const std::string& databaseName, TQDBComponentOwner* preferredOwner = nullptr);
    // Lowers the use count; at zero with KeepConnection off the database is
    // disconnected, or freed when it is temporary.
    void CloseDatabase(TQDBDatabase& database);
    void GetDatabaseNames(std::vector<std::string>& names) const;
    // The tables of a database of the session (connecting it for the call).
    void GetTableNames(const std::string& databaseName, std::vector<std::string>& names);

    // ---- the session lock -----------------------------------------------------------

    // Nested per session; the outermost Lock takes the process-wide critical
    // section.
    void Lock();
    void Unlock();
    class Guard {
    public:
        explicit Guard(TQDBSession& s) : m_s(s) { m_s.Lock(); }
        ~Guard() { m_s.Unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        TQDBSession& m_s;
    };

    // ---- used by the database components -------------------------------------------

    void AddDatabase(TQDBDatabase& database);
    void RemoveDatabase(TQDBDatabase& database);
    // Frees a temporary database component of the session at once.
    void FreeTemporary(TQDBDatabase& database);
    void DatabaseOpened(TQDBDatabase& database);
    void DatabaseClosing(TQDBDatabase& database);
    // A unique DatabaseName built from base ("TempDatabase1", ...).
    std::string UniqueDatabaseName(const std::string& base) const;

private:
    void ApplyAutoName();

    TQDBComponentOwner* m_owner;
    std::string m_componentName;
    std::string m_sessionName;
    bool m_active = false;
    bool m_autoSessionName = false;
    int32_t m_autoNumber = 0;
    int m_lockDepth = 0;
    std::vector<TQDBDatabase*> m_databases;
    // Temporary database components made by OpenDatabase.
    std::vector<std::unique_ptr<TQDBDatabase>> m_temporary;
    bool m_destroying = false;
};

// The process's sessions.
class TQDBSessionList {
public:
    static TQDBSessionList& Instance();

    int32_t Count() const;
    TQDBSession& operator[](int32_t i) const;
    // Empty name: the default session; otherwise case-insensitive; null when
    // none.
    TQDBSession* FindSession(const std::string& name) const;
    // As FindSession, raising "Invalid session name '%s'" (20002).
    TQDBSession& SessionByName(const std::string& name) const;
    void GetSessionNames(std::vector<std::string>& names) const;
    // The default session, named "Default".
    TQDBSession& DefaultSession();
    // The process-wide critical section of the list and the session lock.
    std::recursive_mutex& Mutex() const { return m_mutex; }

private:
    friend class TQDBSession;
    TQDBSessionList() = default;
    void Add(TQDBSession& s);
    void Remove(TQDBSession& s);
    int32_t TakeAutoNumber();
    void ReleaseAutoNumber(int32_t n);

    mutable std::recursive_mutex m_mutex;
    std::vector<TQDBSession*> m_sessions;
    std::vector<bool> m_autoNumbers;
    std::unique_ptr<TQDBSession> m_default;
};

TQDBSessionList& Sessions();
// The default session "Default".
TQDBSession& DefaultSession();

}  // namespace qdb

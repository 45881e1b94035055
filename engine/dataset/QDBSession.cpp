// The session list, the session components and their owners.
#include "dataset/QDBSession.h"

#include <algorithm>

#include "dataset/QDBDataSet.h"
#include "dataset/QDBDataSetErrors.h"
#include "dataset/QDBDatabase.h"
#include "tables/QDBMetaObjectDef.h"

namespace qdb {

namespace {

// The name given to the default session when it is made on first request.
constexpr char kDefaultSessionName[] = "Default";

}  // namespace

TQDBComponentOwner::~TQDBComponentOwner() = default;

// ---- the session list --------------------------------------------------------------------

TQDBSessionList& TQDBSessionList::Instance() {
    // A function-local static, made on first call, with its start-up guarded by the language.
    static TQDBSessionList list;
    return list;
}

TQDBSessionList& Sessions() {
    return TQDBSessionList::Instance();
}

TQDBSession& DefaultSession() {
    return Sessions().DefaultSession();
}

TQDBSession& TQDBSessionList::DefaultSession() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // The constructor registers the new session in this list, locking m_mutex again, which the
    // recursive mutex allows.
    if (!m_default) {
        m_default = std::make_unique<TQDBSession>();
        m_default->SetSessionName(kDefaultSessionName);
    }
    return *m_default;
}

int32_t TQDBSessionList::Count() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return static_cast<int32_t>(m_sessions.size());
}

TQDBSession& TQDBSessionList::operator[](int32_t i) const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // at throws on a bad index; the reference is used after the lock is released.
    return *m_sessions.at(static_cast<size_t>(i));
}

TQDBSession* TQDBSessionList::FindSession(const std::string& name) const {
    // An empty name means the default session, made here if needed.
    if (name.empty()) return &const_cast<TQDBSessionList*>(this)->DefaultSession();
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    for (TQDBSession* s : m_sessions) {
        if (SameName(s->SessionName(), name)) return s;
    }
    return nullptr;
}

TQDBSession& TQDBSessionList::SessionByName(const std::string& name) const {
    TQDBSession* s = FindSession(name);
    if (!s) RaiseError(kErrInvalidSessionName, "Invalid session name '%s'", name);
    return *s;
}

void TQDBSessionList::GetSessionNames(std::vector<std::string>& names) const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    names.clear();
    for (TQDBSession* s : m_sessions) names.push_back(s->SessionName());
}

void TQDBSessionList::Add(TQDBSession& s) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_sessions.push_back(&s);
}

void TQDBSessionList::Remove(TQDBSession& s) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    std::erase(m_sessions, &s);
}

// Takes the lowest free number: with slots taken, free, taken it returns 1; with none free it adds
// a slot and returns its index.
int32_t TQDBSessionList::TakeAutoNumber() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    for (size_t i = 0; i < m_autoNumbers.size(); ++i) {
        if (!m_autoNumbers[i]) {
            m_autoNumbers[i] = true;
            return static_cast<int32_t>(i);
        }
    }
    m_autoNumbers.push_back(true);
    return static_cast<int32_t>(m_autoNumbers.size() - 1);
}

void TQDBSessionList::ReleaseAutoNumber(int32_t n) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Numbers outside the slots are ignored.
    if (n >= 0 && static_cast<size_t>(n) < m_autoNumbers.size())
        m_autoNumbers[static_cast<size_t>(n)] = false;
}

// ---- sessions --------------------------------------------------------------------------------

TQDBSession::TQDBSession(TQDBComponentOwner* owner, std::string name)
    : m_owner(owner), m_componentName(std::move(name)) {
    // A new session is refused when any session of its owner is auto-named; the check runs before
    // registering, so a refusal leaves nothing to undo.
    if (m_owner) {
        for (TQDBSession* other : m_owner->m_sessions) {
            if (other->m_autoSessionName) {
                RaiseDatabaseError(FormatMessage(kTextAutoSessionAdd, other->m_sessionName));
            }
        }
        m_owner->m_sessions.push_back(this);
    }
    // Every session registers in the global list, the default session included.
    Sessions().Add(*this);
}

TQDBSession::~TQDBSession() {
    m_destroying = true;
    try {
        // Errors are swallowed, since a destructor must not throw.
        SetActive(false);
    } catch (...) {
    }
    // Components still bound outlive their session only by mistake; they
    // forget it here.
    for (TQDBDatabase* db : std::vector<TQDBDatabase*>(m_databases)) {
        try {
            db->Close();
        } catch (...) {
        }
    }
    m_temporary.clear();
    // The auto number goes back to the list so a later session can reuse it.
    if (m_autoSessionName) Sessions().ReleaseAutoNumber(m_autoNumber);
    if (m_owner) std::erase(m_owner->m_sessions, this);
    Sessions().Remove(*this);
}

void TQDBSession::SetSessionName(const std::string& name) {
    if (m_autoSessionName) RaiseDatabaseError(kTextAutoSessionNameOn);
    if (m_active) RaiseDatabaseError(kTextSessionActive);
    // The global mutex is held so the duplicate check and the assignment happen together.
    std::lock_guard<std::recursive_mutex> guard(Sessions().Mutex());
    if (!name.empty()) {
        // An empty name is not checked, since FindSession would answer it with the default
        // session.
        TQDBSession* other = Sessions().FindSession(name);
        if (other && other != this) RaiseDatabaseError(FormatMessage(kTextDuplicateSessionName, name));
    }
    m_sessionName = name;
}

void TQDBSession::SetActive(bool active) {
    if (active == m_active) return;
    if (active) {
        // OnStartup runs before the name check, so a handler can still give the session its name.
        if (OnStartup) OnStartup(*this);
        if (m_sessionName.empty()) RaiseDatabaseError(kTextSessionNameMissing);
        TQDBSession& def = DefaultSession();
        // Activating any other session activates the default session first; the default session
        // skips this.
        if (&def != this) def.SetActive(true);
        m_active = true;
        return;
    }
    // Closing: temporary databases go, the others disconnect.
    for (TQDBDatabase* db : std::vector<TQDBDatabase*>(m_databases)) {
        if (db->Temporary()) continue;
        db->Close();
    }
    // m_temporary is empty while the moved-out databases are destroyed, so a destructor that
    // reaches back into the session finds nothing to erase.
    std::vector<std::unique_ptr<TQDBDatabase>> temporary = std::move(m_temporary);
    m_temporary.clear();
    temporary.clear();
    m_active = false;
}

void TQDBSession::SetAutoSessionName(bool on) {
    if (on == m_autoSessionName) return;
    if (m_active) RaiseDatabaseError(kTextSessionActive);
    if (on) {
        // Auto naming is allowed only for the sole session of its owner.
        if (m_owner && m_owner->m_sessions.size() > 1) RaiseDatabaseError(kTextAutoSessionManySessions);
        m_autoNumber = Sessions().TakeAutoNumber();
        m_autoSessionName = true;
        ApplyAutoName();
    } else {
        Sessions().ReleaseAutoNumber(m_autoNumber);
        m_autoSessionName = false;
    }
}

void TQDBSession::ApplyAutoName() {
    // Number 0 of a component named "S1" gives "S1_1"; an empty component name gives "Session_1".
    const std::string name = (m_componentName.empty() ? std::string("Session") : m_componentName) + "_" +
                             std::to_string(m_autoNumber + 1);
    m_sessionName = name;
    if (!m_owner) return;
    // The owner's databases and datasets take the new name so they stay bound to this session.
    for (TQDBDatabase* db : m_owner->m_databases) db->SetSessionName(name);
    for (TQDBDataSet* ds : m_owner->m_datasets) ds->SetSessionName(name);
}

// ---- the session lock --------------------------------------------------------------------------

void TQDBSession::Lock() {
    Sessions().Mutex().lock();
    // The depth counts this session's locks, so Unlock without a matching Lock does nothing.
    ++m_lockDepth;
}

void TQDBSession::Unlock() {
    if (m_lockDepth == 0) return;
    --m_lockDepth;
    Sessions().Mutex().unlock();
}

// ---- databases --------------------------------------------------------------------------------

void TQDBSession::AddDatabase(TQDBDatabase& database) {
    // A database is listed once, however often it is added.
    if (std::find(m_databases.begin(), m_databases.end(), &database) == m_databases.end())
        m_databases.push_back(&database);
}

void TQDBSession::RemoveDatabase(TQDBDatabase& database) {
    std::erase(m_databases, &database);
}

void TQDBSession::DatabaseOpened(TQDBDatabase& database) {
    if (OnDatabaseNotify) OnDatabaseNotify(*this, database, true);
}

void TQDBSession::DatabaseClosing(TQDBDatabase& database) {
    if (OnDatabaseNotify) OnDatabaseNotify(*this, database, false);
}

TQDBDatabase* TQDBSession::FindDatabase(const std::string& databaseName,
                                        TQDBComponentOwner* preferredOwner) const {
    TQDBDatabase* found = nullptr;
    for (TQDBDatabase* db : m_databases) {
        if (!SameName(db->DatabaseName(), databaseName)) continue;
        // A database of the preferred owner wins; otherwise the first match in list order is
        // returned.
        if (preferredOwner && db->Owner() == preferredOwner) return db;
        if (!found) found = db;
    }
    return found;
}

std::string TQDBSession::UniqueDatabaseName(const std::string& base) const {
    // Tries "TempDatabase1", "TempDatabase2" and so on until a name is unused.
    for (int n = 1;; ++n) {
        std::string name = base + std::to_string(n);
        if (!FindDatabase(name)) return name;
    }
}

TQDBDatabase& TQDBSession::OpenDatabase(const std::string& databaseName, TQDBComponentOwner* preferredOwner) {
    Guard lock(*this);
    SetActive(true);
    TQDBDatabase* db = FindDatabase(databaseName, preferredOwner);
    // With no database of that name a temporary one is made; it belongs to the session and goes
    // when the session closes or its use ends.
    if (!db) {
        auto temp = std::make_unique<TQDBDatabase>();
        temp->SetTemporary(true);
        temp->SetSessionName(m_sessionName);
        temp->SetDatabaseName(databaseName);
        // A dataset may name the database by its file.
        temp->SetDatabaseFileName(databaseName);
        temp->KeepConnection = KeepConnections;
        temp->SilentMode = true;
        TQDBDatabase& ref = *temp;
        // Stored before Open so the session owns it; a failed open erases it again and rethrows.
        m_temporary.push_back(std::move(temp));
        try {
            ref.Open();
        } catch (...) {
            std::erase_if(m_temporary,
                          [&](const std::unique_ptr<TQDBDatabase>& d) { return d.get() == &ref; });
            throw;
        }
        // Each successful open adds a use that CloseDatabase must release.
        ref.AddUse();
        return ref;
    }
    db->Open();
    db->AddUse();
    return *db;
}

void TQDBSession::CloseDatabase(TQDBDatabase& database) {
    Guard lock(*this);
    database.ReleaseUse();
    // The database stays open while it is still used, is kept connected, or is already closing.
    if (database.UseCount() > 0 || database.KeepConnection || database.Closing()) return;
    if (database.Temporary()) {
        FreeTemporary(database);
        return;
    }
    database.Close();
}

void TQDBSession::FreeTemporary(TQDBDatabase& database) {
    if (!database.Temporary() || database.Destroying()) return;
    database.Close();
    std::erase_if(m_temporary, [&](const std::unique_ptr<TQDBDatabase>& d) { return d.get() == &database; });
}

void TQDBSession::GetDatabaseNames(std::vector<std::string>& names) const {
    names.clear();
    for (TQDBDatabase* db : m_databases) names.push_back(db->DatabaseName());
}

void TQDBSession::GetTableNames(const std::string& databaseName, std::vector<std::string>& names) {
    TQDBDatabase& db = OpenDatabase(databaseName);
    // On an error the use is released before rethrowing, so the use count stays balanced.
    try {
        db.GetTableNames(names);
    } catch (...) {
        CloseDatabase(db);
        throw;
    }
    CloseDatabase(db);
}

}  // namespace qdb

// The database component: settings, the open and close sequences, creation
// and deletion, the table list and transactions. Compaction, repair and the
// password and settings changes are in QDBDatabaseCopy.cpp.
#include "dataset/QDBDatabase.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "dataset/QDBDataSet.h"
#include "dataset/QDBDataSetErrors.h"
#include "dataset/QDBSession.h"
#include "query/QDBEngineDialogs.h"
#include "query/QDBLocalSession.h"
#include "store/QDBPageFormat.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBMetaObjectDef.h"

namespace qdb {

namespace {

class TDefaultMessageProvider : public IQDBMessageProvider {
public:
    bool Confirm(const std::string&) override { return false; }
    void Warning(const std::string& text) override { std::cerr << text << '\n'; }
    void Information(const std::string& text) override { std::cerr << text << '\n'; }
};

IQDBMessageProvider*& InstalledProvider() {
    static IQDBMessageProvider* provider = nullptr;
    return provider;
}

TQDBDiskDatabaseData* DiskData(TQDBLocalSession* session) {
    return session ? dynamic_cast<TQDBDiskDatabaseData*>(session->Database()) : nullptr;
}

}  // namespace

void SetMessageProvider(IQDBMessageProvider* provider) {
    InstalledProvider() = provider;
}

IQDBMessageProvider& MessageProvider() {
    static TDefaultMessageProvider fallback;
    IQDBMessageProvider* p = InstalledProvider();
    return p ? *p : fallback;
}

TQDBDatabase::TQDBDatabase(TQDBComponentOwner* owner) : m_owner(owner) {
    if (m_owner) m_owner->m_databases.push_back(this);
}

TQDBDatabase::~TQDBDatabase() {
    m_destroying = true;
    try {
        Close();
    } catch (...) {
    }
    if (m_session) m_session->RemoveDatabase(*this);
    if (m_owner) std::erase(m_owner->m_databases, this);
}

std::string TQDBDatabase::CurrentVersion() {
    return "5.01 ";
}

bool TQDBDatabase::Connected() const {
    return m_engineSession != nullptr || m_sharedSession != nullptr;
}

TQDBLocalSession* TQDBDatabase::EngineSession() const {
    return m_sharedSession ? m_sharedSession : m_engineSession.get();
}

void TQDBDatabase::CheckDatabaseName() const {
    if (!m_temporary && m_databaseName.empty()) RaiseDatabaseError(kTextDatabaseNameMissing);
}

void TQDBDatabase::CheckDisconnected() const {
    if (Connected()) RaiseDatabaseError(kTextDatabaseOpen);
}

TQDBSession& TQDBDatabase::BindSession(bool activate) {
    if (!m_session) {
        m_session = &Sessions().SessionByName(m_sessionName);
        m_session->AddDatabase(*this);
    }
    if (activate) m_session->SetActive(true);
    return *m_session;
}

TQDBSession& TQDBDatabase::Session() {
    return BindSession();
}

void TQDBDatabase::SetDatabaseFileName(const std::string& fileName) {
    if (fileName == m_fileName) return;
    Close();
    m_fileName = fileName;
}

void TQDBDatabase::SetDatabaseName(const std::string& name) {
    if (name == m_databaseName) return;
    CheckDisconnected();
    TQDBSession& session = BindSession(false);
    TQDBSession::Guard lock(session);
    if (!name.empty()) {
        for (int32_t i = 0; i < session.DatabaseCount(); ++i) {
            TQDBDatabase& other = session.Databases(i);
            if (&other == this || !SameName(other.m_databaseName, name)) continue;
            if (other.HandleShared && HandleShared) continue;
            if (other.m_temporary && other.m_useCount == 0) {
                // An unused component made on demand gives way.
                session.FreeTemporary(other);
                break;
            }
            RaiseDatabaseError(kTextDatabaseOpen);
        }
    }
    m_databaseName = name;
}

void TQDBDatabase::SetSessionName(const std::string& name) {
    if (name == m_sessionName && m_session) return;
    CheckDisconnected();
    TQDBSession& next = Sessions().SessionByName(name);
    if (m_session) m_session->RemoveDatabase(*this);
    m_sessionName = name;
    m_session = &next;
    m_session->AddDatabase(*this);
}

TQDBDatabaseCreateSettings TQDBDatabase::CreateSettings() const {
    return TQDBDatabaseCreateSettings{CryptoAlgorithm, PageSize, PagesPerExtent, MaxConnections};
}

std::unique_ptr<TQDBLocalSession> TQDBDatabase::MakeEngineSession() const {
    auto s = std::make_unique<TQDBLocalSession>();
    s->DatabaseName = m_databaseName;
    s->DatabaseFileName = m_fileName;
    s->Password = TQDBPassword{Password, CryptoAlgorithm};
    s->Settings.PageSize = PageSize;
    s->Settings.PagesPerExtent = PagesPerExtent;
    s->Settings.MaxConnections = MaxConnections;
    s->OpenOptions.MultiUser = MultiUser;
    s->OpenOptions.Exclusive = Exclusive;
    s->OpenOptions.ReadOnly = ReadOnly;
    s->OpenOptions.FlushedCommits = FlushedCommits;
    return s;
}

void TQDBDatabase::ReleaseUse() {
    if (m_useCount > 0) --m_useCount;
}

void TQDBDatabase::AddDataSet(TQDBDataSet& dataset) {
    if (std::find(m_datasets.begin(), m_datasets.end(), &dataset) == m_datasets.end())
        m_datasets.push_back(&dataset);
}

void TQDBDatabase::RemoveDataSet(TQDBDataSet& dataset) {
    std::erase(m_datasets, &dataset);
}

// ---- open and close --------------------------------------------------------------------

void TQDBDatabase::SetConnected(bool connected) {
    if (connected == Connected()) return;
    if (connected) {
        OpenSequence();
    } else {
        CloseSequence();
    }
}

bool TQDBDatabase::AskPasswordRetry() {
    if (OnPassword) {
        bool retry = false;
        OnPassword(*this, retry);
        return retry;
    }
    if (SilentMode) return false;
    std::string typed;
    if (!DialogProvider().AskPassword(m_databaseName, typed)) return false;
    Password = typed;
    return true;
}

bool TQDBDatabase::HandleRepairNeeded() {
    TQDBDiskDatabaseData* disk = DiskData(m_engineSession.get());
    if (!disk || !disk->OpenResult().RepairNeeded || SilentMode) return false;
    const bool oldFormat = disk->Storage().PageManager().Header().Version < kOldFormatVersion;
    bool repair = false;
    if (!oldFormat) {
        if (OnNeedRepair) {
            OnNeedRepair(*this, repair);
        } else if (!m_noDialog) {
            repair = MessageProvider().Confirm(kTextNeedRepairQuestion);
        }
    } else if (!m_noDialog) {
        MessageProvider().Information(kTextOldFormatNotice);
        repair = true;
    }
    if (!repair) return false;
    m_engineSession->SetConnected(false);
    m_engineSession.reset();
    m_noDialog = true;
    try {
        const std::string errors = RepairDatabase();
        m_noDialog = false;
        if (!errors.empty()) MessageProvider().Warning(errors);
    } catch (const std::exception&) {
        m_noDialog = false;
        RaiseError(kErrCannotConvertDatabase, kTextCannotConvert);
    }
    return true;
}

void TQDBDatabase::OpenSequence() {
    CheckDatabaseName();
    TQDBSession& session = BindSession();
    TQDBSession::Guard lock(session);
    if (!m_temporary) {
        std::error_code ec;
        if (!std::filesystem::exists(m_fileName, ec)) {
            RaiseDatabaseError(FormatMessage(kTextDatabaseFileMissing, m_fileName));
        }
    }
    if (HandleShared) {
        for (int32_t i = 0; i < session.DatabaseCount(); ++i) {
            TQDBDatabase& other = session.Databases(i);
            if (&other == this || !other.m_engineSession || !SameName(other.m_databaseName, m_databaseName))
                continue;
            m_sharedSession = other.m_engineSession.get();
            session.DatabaseOpened(*this);
            return;
        }
    }
    for (;;) {
        m_engineSession = MakeEngineSession();
        try {
            m_engineSession->SetConnected(true);
            // A file another component of the process has open is shared
            // without a new password check; the password must still match.
            TQDBDiskDatabaseData* disk = DiskData(m_engineSession.get());
            if (disk && disk->Storage().PageManager().Password().Password != Password) {
                RaiseError(kErrWrongPassword, "Cannot open database because incorrect password");
            }
        } catch (const EQDBException& e) {
            m_engineSession.reset();
            if (e.NativeError() == kErrWrongPassword && AskPasswordRetry()) continue;
            throw;
        }
        try {
            if (HandleRepairNeeded()) continue;
        } catch (...) {
            if (m_engineSession) m_engineSession->SetConnected(false);
            m_engineSession.reset();
            throw;
        }
        break;
    }
    if (TQDBDiskDatabaseData* disk = DiskData(m_engineSession.get())) {
        TQDBDatabaseStorage& storage = disk->Storage();
        ReadOnly = disk->IsReadOnly();
        CryptoAlgorithm = m_engineSession->Password.CryptoAlgorithm;
        PageSize = storage.PageManager().Header().PageSize;
        PagesPerExtent = storage.PageManager().Header().PagesPerExtent;
        MaxConnections = storage.SessionsFile().SlotCount();
    }
    session.DatabaseOpened(*this);
}

void TQDBDatabase::CloseSequence() {
    if (m_closing) return;
    m_closing = true;
    try {
        if (m_session) m_session->DatabaseClosing(*this);
        // Queries first (each close may change the list), then the other
        // datasets from the last bound to the first.
        for (bool again = true; again;) {
            again = false;
            for (TQDBDataSet* ds : m_datasets) {
                if (ds->IsQuery() && ds->Active()) {
                    ds->Close();
                    again = true;
                    break;
                }
            }
        }
        while (true) {
            auto it = std::find_if(m_datasets.rbegin(), m_datasets.rend(),
                                   [](TQDBDataSet* d) { return d->Active(); });
            if (it == m_datasets.rend()) break;
            (*it)->Close();
        }
        if (m_engineSession && m_session) {
            // Components sharing this engine session go with it.
            for (int32_t i = 0; i < m_session->DatabaseCount(); ++i) {
                TQDBDatabase& other = m_session->Databases(i);
                if (&other != this && other.m_sharedSession == m_engineSession.get()) other.Close();
            }
        }
        if (m_sharedSession) {
            m_sharedSession = nullptr;
        } else if (m_engineSession) {
            m_engineSession->SetConnected(false);
            m_engineSession.reset();
        }
    } catch (...) {
        m_closing = false;
        throw;
    }
    m_useCount = 0;
    m_closing = false;
}

// ---- creation, deletion, tables -----------------------------------------------------------

void TQDBDatabase::CreateDatabase() {
    CheckDatabaseName();
    CheckDisconnected();
    TQDBSession& session = BindSession();
    TQDBSession::Guard lock(session);
    std::unique_ptr<TQDBLocalSession> engine = MakeEngineSession();
    if (!engine) RaiseDatabaseError(kTextCannotCreateDatabase);
    engine->CreateDatabase();
}

void TQDBDatabase::DeleteDatabase() {
    CheckDatabaseName();
    CheckDisconnected();
    std::error_code ec;
    if (!std::filesystem::remove(m_fileName, ec) || ec) {
        RaiseDatabaseError(FormatMessage("Cannot delete database file '%s': %s", m_fileName,
                                         ec ? ec.message() : std::string("no such file")));
    }
}

void TQDBDatabase::ReleaseEndSpace() {
    CheckDatabaseName();
    CheckDisconnected();
    const bool exclusive = Exclusive;
    Exclusive = true;
    try {
        Open();
        if (TQDBDiskDatabaseData* disk = DiskData(EngineSession())) {
            std::lock_guard<std::recursive_mutex> guard(disk->Mutex());
            disk->Storage().PageManager().TrimFile();
        }
        Close();
    } catch (...) {
        Exclusive = exclusive;
        try {
            Close();
        } catch (...) {
        }
        throw;
    }
    Exclusive = exclusive;
}

void TQDBDatabase::GetTableNames(std::vector<std::string>& names) {
    names.clear();
    const bool wasConnected = Connected();
    try {
        if (!wasConnected) Open();
        if (TQDBDiskDatabaseData* disk = DiskData(EngineSession())) {
            std::lock_guard<std::recursive_mutex> guard(disk->Mutex());
            names = disk->Storage().TableList().ListNames();
        }
    } catch (const std::exception&) {
        names.clear();
    }
    if (!wasConnected) {
        try {
            Close();
        } catch (const std::exception&) {
        }
    }
}

bool TQDBDatabase::TableExists(const std::string& tableName) {
    if (!Connected()) Open();
    return EngineSession()->TableExists(tableName);
}

// ---- transactions -----------------------------------------------------------------------------

void TQDBDatabase::StartTransaction() {
    if (!Connected()) RaiseDatabaseError(kTextDatabaseClosed);
    if (EngineSession()->InTransaction()) RaiseDatabaseError(kTextAlreadyInTransaction);
    EngineSession()->StartTransaction();
}

void TQDBDatabase::Commit(bool forceFlush) {
    if (!Connected()) RaiseDatabaseError(kTextDatabaseClosed);
    EngineSession()->Commit(forceFlush);
}

void TQDBDatabase::Rollback() {
    if (!Connected()) RaiseDatabaseError(kTextDatabaseClosed);
    EngineSession()->Rollback();
}

bool TQDBDatabase::InTransaction() const {
    return Connected() && EngineSession()->InTransaction();
}

}  // namespace qdb

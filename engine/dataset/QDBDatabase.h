// TQDBDatabase: the database component — one database file opened through an
// engine session, found by its DatabaseName by the datasets of its session.
// It runs the open sequence (the repair question, the password retry), the
// close sequence (every bound dataset closes), and the database-wide
// operations: create, delete, compact into a new file, repair in place,
// change the password or the creation settings, release end space, the table
// list, table existence and transactions. Dataset layer; calls the query
// layer (engine session, cursors, engine dialogs) and through it the tables
// and store layers.
//
// Files that replace others (compaction onto an existing file, repair, a
// password or settings change) are written as a private temporary file in
// the target's folder, flushed, and renamed over the target only after they
// are complete: a failure or a crash halfway leaves the target as it was and,
// for a failure, no temporary file behind.
//
// Errors: EQDBException with the engine's native code; messages without a
// code of their own are EQDBDatabaseError (QDBDataSetErrors.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qdb {

class TQDBSession;
class TQDBComponentOwner;
class TQDBDataSet;
class TQDBLocalSession;

// The application's message boxes for the questions and notices of the open
// sequence (the repair question, the old-format notice, a repair's warning).
// Without a provider the answer is no and notices go to standard error.
class IQDBMessageProvider {
public:
    virtual ~IQDBMessageProvider() = default;
    // A Yes / No confirmation; true for Yes.
    virtual bool Confirm(const std::string& text) = 0;
    virtual void Warning(const std::string& text) = 0;
    virtual void Information(const std::string& text) = 0;
};
// Installs the provider (nullptr restores the default); it must outlive its
// installation.
void SetMessageProvider(IQDBMessageProvider* provider);
IQDBMessageProvider& MessageProvider();

// The creation settings of a database file.
struct TQDBDatabaseCreateSettings {
    uint8_t CryptoAlgorithm = 0;
    uint16_t PageSize = 4096;
    uint16_t PagesPerExtent = 8;
    int32_t MaxConnections = 500;
};

class TQDBDatabase {
public:
    using TNotifyEvent = std::function<void(TQDBDatabase&)>;
    using TContinueEvent = std::function<void(TQDBDatabase&, bool& continueFlag)>;
    using TProgressEvent = std::function<void(TQDBDatabase&, int percentDone, bool& continueFlag)>;

    explicit TQDBDatabase(TQDBComponentOwner* owner = nullptr);
    // Disconnects and leaves its session.
    ~TQDBDatabase();
    TQDBDatabase(const TQDBDatabase&) = delete;
    TQDBDatabase& operator=(const TQDBDatabase&) = delete;

    TQDBComponentOwner* Owner() const { return m_owner; }

    // ---- published settings -------------------------------------------------------------

    bool Connected() const;
    // True runs the open sequence, false the close sequence.
    void SetConnected(bool connected);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }
    // "5.01 ", with a trailing blank.
    static std::string CurrentVersion();
    const std::string& DatabaseFileName() const { return m_fileName; }
    // A different name disconnects first.
    void SetDatabaseFileName(const std::string& fileName);
    const std::string& DatabaseName() const { return m_databaseName; }
    // Only while disconnected; a name another database component of the
    // session uses is refused ("Cannot perform this operation on an open
    // database") unless that one is a temporary, unused component (it is
    // freed) or both share handles.
    void SetDatabaseName(const std::string& name);
    const std::string& SessionName() const { return m_sessionName; }
    // Only while disconnected; rebinds to the named session.
    void SetSessionName(const std::string& name);

    std::string Password;
    bool Exclusive = false;
    bool MultiUser = false;
    // Every commit, automatic ones included, is flushed to disk before it
    // returns, so that a saved record survives a power cut.
    bool FlushedCommits = false;
    // Read back from the file on open.
    int32_t MaxConnections = 500;
    // Read back from the engine on open.
    bool ReadOnly = false;
    bool KeepConnection = true;
    bool HandleShared = false;
    // Never show the engine's dialogs (password prompt, repair question,
    // wait window).
    bool SilentMode = false;
    bool DisableTempFiles = false;
    // Used when a database is created; read back from the file on open.
    uint8_t CryptoAlgorithm = 0;
    uint16_t PageSize = 4096;
    uint16_t PagesPerExtent = 8;

    // ---- events ------------------------------------------------------------------------

    // The open failed on a wrong password: set continueFlag (false on entry)
    // to retry, after changing Password.
    TContinueEvent OnPassword;
    // The file needs repair: set doRepair.
    TContinueEvent OnNeedRepair;
    TNotifyEvent BeforeRepair, AfterRepair;
    TProgressEvent OnRepairProgress;
    TNotifyEvent BeforeCompact, AfterCompact;
    TProgressEvent OnCompactProgress;
    TNotifyEvent BeforeChangePassword, AfterChangePassword;
    TProgressEvent OnChangePasswordProgress;
    TNotifyEvent BeforeChangeDatabaseSettings, AfterChangeDatabaseSettings;
    TProgressEvent OnChangeDatabaseSettingsProgress;

    // ---- operations ----------------------------------------------------------------------

    // Creates the file DatabaseFileName from the settings (not connected).
    void CreateDatabase();
    // Deletes the file DatabaseFileName (not connected).
    void DeleteDatabase();
    // Copies the database into a new, compact file (not connected). The
    // target is written beside its final place and renamed over it after the
    // copy is complete. Failure: "Operation CompactDatabase failed: <text>"
    // (30456); the target and the folder are left as they were.
    void CompactDatabase(const std::string& targetFileName);
    // Repairs in place (not connected): every table is repaired on opening
    // and copied into a fresh file that replaces the database. Returns the
    // error texts the copy collected (empty: none); a copy that could not
    // run raises "Operation RepairDatabase failed: <text>".
    std::string RepairDatabase();
    // Writes the database again under a new password (not connected); the
    // old file stays readable under the old password until the new one is
    // complete. Password becomes the new one.
    void ChangePassword(const std::string& newPassword);
    // Writes the database again with new creation settings (not connected),
    // the same way.
    void ChangeDatabaseSettings(const TQDBDatabaseCreateSettings& settings);
    // Cuts unused pages off the end of the file (not connected).
    void ReleaseEndSpace();
    // Every table name; connects for the call when needed; errors give an
    // empty list.
    void GetTableNames(std::vector<std::string>& names);
    // Connects when needed (and stays connected).
    bool TableExists(const std::string& tableName);

    // Connected, not yet in a transaction ("Database already in
    // transaction").
    void StartTransaction();
    void Commit(bool forceFlush = false);
    void Rollback();
    bool InTransaction() const;

    // ---- for datasets and sessions -----------------------------------------------------

    // The engine session while connected, else null.
    TQDBLocalSession* EngineSession() const;
    TQDBSession& Session();
    bool Temporary() const { return m_temporary; }
    int32_t UseCount() const { return m_useCount; }
    void AddUse() { ++m_useCount; }
    // Never below zero.
    void ReleaseUse();
    const std::vector<TQDBDataSet*>& DataSets() const { return m_datasets; }
    void AddDataSet(TQDBDataSet& dataset);
    void RemoveDataSet(TQDBDataSet& dataset);
    // Marks a component made on demand by its session.
    void SetTemporary(bool temporary) { m_temporary = temporary; }
    bool Destroying() const { return m_destroying; }
    // The close sequence is running.
    bool Closing() const { return m_closing; }
    // The creation settings this component uses.
    TQDBDatabaseCreateSettings CreateSettings() const;

private:
    friend class TQDBDatabaseCopy;

    void CheckDatabaseName() const;
    void CheckDisconnected() const;
    TQDBSession& BindSession(bool activate = true);
    void OpenSequence();
    void CloseSequence();
    std::unique_ptr<TQDBLocalSession> MakeEngineSession() const;
    // Step 5 of opening: asks whether to repair and repairs. True when the
    // engine session must be made again.
    bool HandleRepairNeeded();
    bool AskPasswordRetry();

    TQDBComponentOwner* m_owner;
    std::string m_fileName;
    std::string m_databaseName;
    std::string m_sessionName;
    TQDBSession* m_session = nullptr;
    std::unique_ptr<TQDBLocalSession> m_engineSession;
    // The engine session of another component (HandleShared).
    TQDBLocalSession* m_sharedSession = nullptr;
    bool m_temporary = false;
    bool m_noDialog = false;
    bool m_destroying = false;
    bool m_closing = false;
    int32_t m_useCount = 0;
    std::vector<TQDBDataSet*> m_datasets;
};

}  // namespace qdb

// Copying a whole database into a new file, table by table: compaction,
// repair in place, and the password and settings changes, which all write the
// database anew. The new file is written under a private temporary name in
// the target's folder, flushed, and renamed over the target only when it is
// complete; on failure it is removed and the target is untouched.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "dataset/QDBDataSetErrors.h"
#include "dataset/QDBDatabase.h"
#include "dataset/QDBSession.h"
#include "dataset/QDBTable.h"
#include "query/QDBEngineDialogs.h"
#include "query/QDBLocalCursor.h"
#include "query/QDBLocalSession.h"
#include "tables/QDBDatabaseData.h"

namespace qdb {

namespace {

namespace fs = std::filesystem;

// Error code of a file that cannot be created (as the file layer uses).
constexpr int kErrCannotCreateFile = 30361;

// A unique, empty file beside target, reserving the name for the copy.
std::string ReserveTempFile(const std::string& target) {
    // A target with no folder part, such as "data.qdb", gives "." so the temporary file lands in
    // the working folder; the copy is always put in the same folder as the target, which the later
    // rename relies on.
    const fs::path path(target);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // mkstemp overwrites the six X characters in place, so pattern ends up holding the real name;
    // for target "/d/a.qdb" the file becomes something like "/d/a.qdb.tmp.k3Zq9P".
    std::string pattern = (folder / (path.filename().string() + ".tmp.XXXXXX")).string();
    // mkstemp creates the file exclusively and fails rather than reuse an existing name, so two
    // copies of one target never share a temporary file.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        const int err = errno;
        // The message names the target rather than the temporary pattern.
        RaiseError(kErrCannotCreateFile, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s", target,
                   err, SystemErrorText(err));
    }
    ::close(fd);
    // The empty file stays on disk to hold the name; the caller must remove it on every path that
    // does not rename it over the target.
    return pattern;
}

// Flushes a file's data, or a folder's entry list, to disk; directory adds O_DIRECTORY and uses
// fsync, while a file uses fdatasync, which writes the data without every metadata change.
void SyncPath(const std::string& path, bool directory) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
    if (fd < 0) {
        const int err = errno;
        RaiseError(kErrCannotCreateFile, "Cannot flush file: '%s' Error code: %d. ErrorMessage: %s", path,
                   err, SystemErrorText(err));
    }
    const int rc = directory ? ::fsync(fd) : ::fdatasync(fd);
    // errno is read before close, which may change it.
    const int err = errno;
    ::close(fd);
    // Some file systems refuse fsync on a folder with EINVAL or EBADF; only for folders are those
    // two ignored, so the copy still succeeds there.
    if (rc != 0 && !(directory && (err == EINVAL || err == EBADF))) {
        RaiseError(kErrCannotCreateFile, "Cannot flush file: '%s' Error code: %d. ErrorMessage: %s", path,
                   err, SystemErrorText(err));
    }
}

// The error_code overload never throws, so a failing cleanup inside a catch block cannot replace
// the error being handled.
void RemoveQuietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

// Declared ahead because Info() returns a reference to it before its members are defined.
struct TQDBCopyModeInfo;

// One run of the database copy for one of the four operations.
class TQDBDatabaseCopy {
public:
    // The order of these values indexes the table in Info(); a new mode needs its row at the same
    // position.
    enum class Mode { Compact, Repair, ChangePassword, ChangeSettings };

    // The database is held by reference; this object must not outlive it.
    TQDBDatabaseCopy(TQDBDatabase& db, Mode mode) : m_db(db), m_mode(mode) {}

    // Copies the database into target with the password and settings given;
    // true on success (errors then holds a repair's collected texts), false
    // with errors holding why the copy stopped. Exceptions pass on.
    bool Run(const std::string& target, const std::string& password,
             const TQDBDatabaseCreateSettings* settings, std::string& errors);

    // The name put into the "Operation %s failed" message.
    const char* OperationName() const;

private:
    const TQDBCopyModeInfo& Info() const;
    // Before, Progress and After fire the database's events for this mode, or, when an event is
    // unassigned, drive a wait window instead.
    void Before();
    void Progress(int percent, bool& continueFlag);
    void After();
    bool CopyTables(TQDBDatabase& target, std::string& errors);

    TQDBDatabase& m_db;
    Mode m_mode;
    // Set only by Before, and only when the Before event is unassigned and the database was not
    // silent; Progress and After use it only when it exists.
    std::unique_ptr<TQDBWaitController> m_wait;
};

// The events, wait-window text and name of each operation.
struct TQDBCopyModeInfo {
    // Pointers to members pick which of the database's event fields a mode reads, so the three
    // event methods need no switch.
    TQDBDatabase::TNotifyEvent TQDBDatabase::*Before;
    TQDBDatabase::TProgressEvent TQDBDatabase::*Progress;
    TQDBDatabase::TNotifyEvent TQDBDatabase::*After;
    const char* WaitText;
    const char* Name;
};

const TQDBCopyModeInfo& TQDBDatabaseCopy::Info() const {
    static const TQDBCopyModeInfo kInfo[] = {
        {&TQDBDatabase::BeforeCompact, &TQDBDatabase::OnCompactProgress, &TQDBDatabase::AfterCompact,
         kTextCompacting, "CompactDatabase"},
        {&TQDBDatabase::BeforeRepair, &TQDBDatabase::OnRepairProgress, &TQDBDatabase::AfterRepair,
         kTextRepairing, "RepairDatabase"},
        {&TQDBDatabase::BeforeChangePassword, &TQDBDatabase::OnChangePasswordProgress,
         &TQDBDatabase::AfterChangePassword, kTextChangingPassword, "ChangePassword"},
        {&TQDBDatabase::BeforeChangeDatabaseSettings, &TQDBDatabase::OnChangeDatabaseSettingsProgress,
         &TQDBDatabase::AfterChangeDatabaseSettings, kTextChangingSettings, "ChangeDatabaseSettings"},
    };
    // The enum value is the row: Mode::Repair (1) picks the second row, the repair events and
    // "RepairDatabase".
    return kInfo[static_cast<int>(m_mode)];
}

const char* TQDBDatabaseCopy::OperationName() const {
    return Info().Name;
}

void TQDBDatabaseCopy::Before() {
    const TQDBDatabase::TNotifyEvent& event = m_db.*(Info().Before);
    // An assigned Before handler replaces the wait window entirely; Progress and After then reach
    // only their own events, if assigned.
    if (event) {
        event(m_db);
    } else if (!m_db.SilentMode) {
        m_wait = std::make_unique<TQDBWaitController>();
        m_wait->Start(Info().WaitText);
    }
}

void TQDBDatabaseCopy::Progress(int percent, bool& continueFlag) {
    const TQDBDatabase::TProgressEvent& event = m_db.*(Info().Progress);
    if (event) {
        event(m_db, percent, continueFlag);
    } else if (m_wait) {
        m_wait->Progress(percent);
        // An abort in the wait window clears continueFlag, which the running table copy sees as a
        // request to stop.
        if (m_wait->Aborted()) continueFlag = false;
    }
}

void TQDBDatabaseCopy::After() {
    const TQDBDatabase::TNotifyEvent& event = m_db.*(Info().After);
    if (event) {
        event(m_db);
    } else if (m_wait) {
        m_wait->Finish();
        m_wait.reset();
    }
}

bool TQDBDatabaseCopy::CopyTables(TQDBDatabase& target, std::string& errors) {
    std::vector<std::string> names;
    {
        // Table names come only from disk database data; with any other kind names stays empty,
        // nothing is copied and the run reports 100% and success.
        auto* disk = dynamic_cast<TQDBDiskDatabaseData*>(m_db.EngineSession()->Database());
        if (disk) {
            // The storage's own mutex is held while its table list is read.
            std::lock_guard<std::recursive_mutex> guard(disk->Mutex());
            names = disk->Storage().TableList().ListNames();
        }
    }
    const bool repair = m_mode == Mode::Repair;
    const size_t n = names.size();
    for (size_t i = 0; i < n; ++i) {
        TQDBTable table;
        table.SetSessionName(m_db.SessionName());
        table.SetDatabaseName(m_db.DatabaseName());
        table.SetTableName(names[i]);
        if (repair) {
            // The table repairs itself while a cursor with the repair switch
            // opens it. The rebuilt record page index takes every record page
            // the owner test lets through, so the test is on meanwhile: with
            // it off the table would take the other tables' pages as well.
            TQDBLocalSession& engine = *m_db.EngineSession();
            // false turns the owner test on: the repaired table's page index then takes only its
            // own record pages.
            engine.SetSkipPageOwnerCheck(false);
            TQDBLocalCursor cursor;
            cursor.Session = &engine;
            cursor.TableName = names[i];
            cursor.Repair = true;
            try {
                // Opening with the repair switch does the repair; the cursor is closed at once
                // since only that side effect is wanted.
                cursor.OpenTable();
                cursor.CloseTable();
            } catch (const EQDBException& e) {
                // A table that cannot be repaired adds its message to errors and is still copied
                // below.
                errors += e.Message() + "\r\n";
            }
            // Restores the setting Run made for the copy, so the copy reads pages without the
            // owner test.
            engine.SetSkipPageOwnerCheck(true);
        }
        TQDBCopyTableOptions options;
        // Each table gets an equal band of the overall percentage: with n = 4 and i = 1 the band
        // is 25 to 50. n is at least 1 inside the loop, so there is no division by zero.
        options.ProgressLow = static_cast<int>(i * 100 / n);
        options.ProgressHigh = static_cast<int>((i + 1) * 100 / n);
        options.CopyIndexes = true;
        // Only a repair asks the copy to go past bad records.
        options.IgnoreErrors = repair;
        options.TargetDatabaseName = target.DatabaseName();
        // Forwards each table's progress to Progress, so the mode's event or wait window sees it;
        // the lambda captures this, which lives through the loop.
        table.OnCopyProgress = [this](TQDBTable&, int percent, bool& cont) { Progress(percent, cont); };
        bool cont = true;
        std::string copyErrors;
        bool done = false;
        try {
            // Copies the table into the table of the same name in the database named by
            // TargetDatabaseName.
            done = table.CopyTableTo(names[i], copyErrors, cont, options);
        } catch (const EQDBException& e) {
            // Outside a repair a failing table stops the run, and the exception reaches Run, which
            // cleans up.
            if (!repair) throw;
            copyErrors += e.Message() + "\r\n";
            // In a repair an exception still counts as done unless the user asked to stop through
            // cont.
            done = cont;
        }
        if (!done) {
            // errors is replaced, not appended to, so texts gathered from earlier tables are
            // dropped and the caller sees why this table stopped.
            errors = copyErrors.empty() ? std::string(kTextUnknownError) : copyErrors;
            return false;
        }
        if (repair) errors += copyErrors;
    }
    bool cont = true;
    // A final 100% is reported; the stop request it may return is ignored, as the copy is
    // complete.
    Progress(100, cont);
    return true;
}

bool TQDBDatabaseCopy::Run(const std::string& target, const std::string& password,
                           const TQDBDatabaseCreateSettings* settings, std::string& errors) {
    // These checks run before Before, so a refusal raises without firing an event or opening a
    // wait window.
    m_db.CheckDatabaseName();
    TQDBSession& session = m_db.BindSession();
    m_db.CheckDisconnected();
    Before();
    // The caller's flags are saved here and restored on both the success and the exception path.
    const bool exclusive = m_db.Exclusive, silent = m_db.SilentMode;
    std::string temp;
    bool ok = false;
    try {
        // If reserving raises, temp is still empty and the cleanup below removes nothing.
        temp = ReserveTempFile(target);
        m_db.Exclusive = true;
        m_db.SilentMode = true;
        // The source is reopened exclusive and silent for the copy.
        m_db.Open();
        // The source session reads pages without the owner test during the copy; CopyTables turns
        // the test on only around each repair.
        m_db.EngineSession()->SetSkipPageOwnerCheck(true);
        {
            // The inner scope ends the copy database's lifetime before the source closes and
            // before the file is renamed.
            TQDBDatabase copy;
            copy.SetSessionName(m_db.SessionName());
            // Names such as "TempDatabase1", taking the first number no database in the session
            // uses.
            copy.SetDatabaseName(session.UniqueDatabaseName("TempDatabase"));
            copy.SetDatabaseFileName(temp);
            copy.Password = password;
            // Only ChangeDatabaseSettings passes settings; compact, repair and password change
            // keep the source's settings.
            const TQDBDatabaseCreateSettings use = settings ? *settings : m_db.CreateSettings();
            copy.CryptoAlgorithm = use.CryptoAlgorithm;
            copy.PageSize = use.PageSize;
            copy.PagesPerExtent = use.PagesPerExtent;
            copy.MaxConnections = use.MaxConnections;
            copy.Exclusive = true;
            copy.SilentMode = true;
            copy.CreateDatabase();
            copy.Open();
            ok = CopyTables(copy, errors);
            copy.Close();
            // Free end space is released only from a complete copy, after it is closed.
            if (ok) copy.ReleaseEndSpace();
        }
        // The source is closed before the rename, which for repair, password and settings changes
        // replaces the source's own file.
        m_db.Close();
        if (ok) {
            // The data is flushed before the rename, so after a crash the target name does not
            // point at a file whose data was never written.
            SyncPath(temp, false);
            fs::rename(temp, target);
            // Cleared so neither exit path removes the file, which is now the target.
            temp.clear();
            const fs::path folder = fs::path(target).has_parent_path() ? fs::path(target).parent_path() : ".";
            // Flushing the folder makes the rename itself survive a crash.
            SyncPath(folder.string(), true);
        }
    } catch (...) {
        // A close failure here is swallowed so the original exception is the one rethrown.
        try {
            m_db.Close();
        } catch (...) {
        }
        if (!temp.empty()) RemoveQuietly(temp);
        m_db.Exclusive = exclusive;
        m_db.SilentMode = silent;
        After();
        throw;
    }
    // temp is still set when the copy failed: the partial copy is removed and the target is left
    // as it was.
    if (!temp.empty()) RemoveQuietly(temp);
    m_db.Exclusive = exclusive;
    m_db.SilentMode = silent;
    After();
    return ok;
}

// ---- the database component's operations ------------------------------------------------

void TQDBDatabase::CompactDatabase(const std::string& targetFileName) {
    std::string errors;
    TQDBDatabaseCopy copy(*this, TQDBDatabaseCopy::Mode::Compact);
    // Compact writes into the target given, with the current password and settings.
    if (!copy.Run(targetFileName, Password, nullptr, errors)) {
        RaiseError(kErrOperationFailed, "Operation %s failed: %s", copy.OperationName(), errors);
    }
}

std::string TQDBDatabase::RepairDatabase() {
    std::string errors;
    TQDBDatabaseCopy copy(*this, TQDBDatabaseCopy::Mode::Repair);
    // Repair rewrites the database's own file and returns the collected texts even when it
    // succeeds.
    if (!copy.Run(m_fileName, Password, nullptr, errors)) {
        // A failed repair with no texts reports the unknown-error text instead of an empty reason.
        RaiseError(kErrOperationFailed, "Operation %s failed: %s", copy.OperationName(),
                   errors.empty() ? std::string(kTextUnknownError) : errors);
    }
    return errors;
}

void TQDBDatabase::ChangePassword(const std::string& newPassword) {
    std::string errors;
    TQDBDatabaseCopy copy(*this, TQDBDatabaseCopy::Mode::ChangePassword);
    if (!copy.Run(m_fileName, newPassword, nullptr, errors)) {
        RaiseError(kErrOperationFailed, "Operation %s failed: %s", copy.OperationName(), errors);
    }
    // The component takes the new password only after the file was rewritten with it; a failure
    // raises first and leaves the old one.
    Password = newPassword;
}

void TQDBDatabase::ChangeDatabaseSettings(const TQDBDatabaseCreateSettings& settings) {
    std::string errors;
    TQDBDatabaseCopy copy(*this, TQDBDatabaseCopy::Mode::ChangeSettings);
    if (!copy.Run(m_fileName, Password, &settings, errors)) {
        RaiseError(kErrOperationFailed, "Operation %s failed: %s", copy.OperationName(), errors);
    }
    // As with the password, the settings are copied into the component only after a successful
    // rewrite.
    CryptoAlgorithm = settings.CryptoAlgorithm;
    PageSize = settings.PageSize;
    PagesPerExtent = settings.PagesPerExtent;
    MaxConnections = settings.MaxConnections;
}

}  // namespace qdb

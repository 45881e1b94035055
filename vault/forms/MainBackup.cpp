// Backup, restore and the automatic backup at exit. Each closes the vault,
// copies a whole database file through the database component's compaction
// (which writes beside the target and renames over it only when the copy is
// complete) with the progress dialog fed by the copy's progress, and opens
// the vault again, except at exit.
//
// Restore never lets a bad file near the vault: the backup is compacted into
// a private file beside the vault, that copy must open under the vault's
// password and hold the vault's permanent tables, and only then is it
// renamed over the vault file. Any failure leaves the vault as it was, opens
// it again and says why. A failed backup opens the vault again too.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "app/VaultPaths.h"
#include "dataset/QDBSession.h"
#include "forms/Main.h"
#include "shared/ProgressDialog.h"
#include "shared/VaultFileDialogs.h"
#include "shared/VaultMessages.h"

namespace {

constexpr char kBackupFinished[] = "Ferrobox Backup is Finished.";
constexpr char kRestoreQuestion[] = "Are you sure you want to restore backup data?";
constexpr char kRestoreWarning[] = "This will overwrite current data.";
constexpr char kDefaultBackupName[] = "FerroDataBackup.fxv";
constexpr char kAutoBackupName[] = "AutoBackup.fxv";
constexpr const char* kPermanentTables[] = {"Lock", "Root", "DataTypes"};

const TFileFilter kVaultFilter{QStringLiteral("Ferrobox Database"), QStringLiteral("fxv")};

QString restoreFailure(const QString& reason) {
    return QStringLiteral("Unable to restore the backup data.\r\n\r\n") + reason +
           QStringLiteral("\r\n\r\nYour current data has not been changed.");
}

// Sets the flag for the length of a copy.
class TBusyScope {
public:
    explicit TBusyScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~TBusyScope() { m_flag = false; }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    bool& m_flag;
};

// A unique, empty, private file beside `target`, reserving the name.
QString reserveBeside(const QString& target, const char* purpose) {
    QByteArray pattern = QFile::encodeName(target) + '.' + purpose + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return {};
    ::close(fd);
    return QFile::decodeName(pattern);
}

// Flushes a folder's entries, so that a rename in it survives a crash.
void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Opens the copy under the vault's password and each permanent table; the
// reason when that fails.
bool holdsVault(const QString& file, const std::string& password, QString& reason) {
    qdb::TQDBDatabase check;
    check.SetDatabaseName(qdb::DefaultSession().UniqueDatabaseName("RestoreCheck"));
    check.SetDatabaseFileName(file.toStdString());
    check.Password = password;
    check.Exclusive = true;
    check.SilentMode = true;
    try {
        check.Open();
        for (const char* name : kPermanentTables) {
            qdb::TQDBTable table;
            table.SetDatabaseName(check.DatabaseName());
            table.SetTableName(name);
            table.Open();
            table.Close();
        }
        check.Close();
        return true;
    } catch (const std::exception& e) {
        reason = QStringLiteral("The chosen file does not hold Ferrobox data (") +
                 QString::fromUtf8(e.what()) + QStringLiteral(").");
    }
    try {
        check.Close();
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace

void TMainForm::ConnectBackupCommands() {
    connect(Entry("BackupData1"), &QAction::triggered, this, &TMainForm::BackupData1Click);
    connect(Entry("RestoreData1"), &QAction::triggered, this, &TMainForm::RestoreData1Click);
    MasterDataBase->OnCompactProgress = [this](qdb::TQDBDatabase&, int percent, bool&) {
        MasterDataBaseCompactProgress(percent);
    };
}

TProgressDialog* TMainForm::ProgressDialog() {
    if (!m_progress) m_progress = new TProgressDialog(this);
    return m_progress;
}

void TMainForm::MasterDataBaseCompactProgress(int percent) {
    ProgressDialog()->SetValue(percent);
}

QString TMainForm::BackupFolder() const {
    TVaultPaths::EnsureBackupDir(AppDir);
    return TVaultPaths::BackupDir(AppDir);
}

// After the vault was closed and opened again, the records level gets its
// category's table back.
bool TMainForm::ReopenVault() {
    if (!ConnectVault(true)) return false;
    if (Level() == 2 && !CurrentCategory.isEmpty()) return OpenCategoryTable();
    return true;
}

void TMainForm::BackupData1Click() {
    const QString target = TVaultFileDialogs::SaveFile(this, QStringLiteral("Save file"), BackupFolder(),
                                                       QLatin1String(kDefaultBackupName), kVaultFilter);
    if (target.isEmpty()) return;
    QString failure;
    {
        TBusyScope busy(m_vaultBusy);
        ConnectVault(false);
        ProgressDialog()->Start(QStringLiteral("Ferrobox - Backup.."));
        try {
            MasterDataBase->CompactDatabase(QDir::toNativeSeparators(target).toStdString());
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        ProgressDialog()->hide();
    }
    if (!ReopenVault()) return;
    if (!failure.isEmpty()) {
        TVaultMessages::Error(this, QStringLiteral("Unable to back up your data to\r\n") + target +
                                        QStringLiteral("\r\n\r\n") + failure);
        return;
    }
    TVaultMessages::Information(this, QLatin1String(kBackupFinished));
}

void TMainForm::RestoreData1Click() {
    const QString source =
        TVaultFileDialogs::OpenFile(this, QStringLiteral("Open file"), BackupFolder(), kVaultFilter);
    if (source.isEmpty()) return;
    if (!TVaultMessages::Confirm(this, QLatin1String(kRestoreQuestion))) return;
    if (!TVaultMessages::Warn(this, QLatin1String(kRestoreWarning))) return;
    QString reason;
    bool restored = false;
    {
        TBusyScope busy(m_vaultBusy);
        ProgressDialog()->Start(QStringLiteral("Ferrobox - Restore.."));
        ConnectVault(false);
        restored = ReplaceVaultWith(source, reason);
        ProgressDialog()->hide();
    }
    if (!ReopenVault()) return;
    if (!restored) {
        TVaultMessages::Error(this, restoreFailure(reason));
        return;
    }
    RelockVault();
}

// Compacts `source` into a private file beside the vault, checks it and
// renames it over the vault file. The vault must be closed.
bool TMainForm::ReplaceVaultWith(const QString& source, QString& reason) {
    const QString copy = reserveBeside(VaultFileName, "restore");
    if (copy.isEmpty()) {
        reason = QStringLiteral("No room for the restored copy beside ") + VaultFileName + QLatin1Char('.');
        return false;
    }
    bool ok = false;
    try {
        MasterDataBase->SetDatabaseFileName(source.toStdString());
        MasterDataBase->CompactDatabase(copy.toStdString());
        ok = holdsVault(copy, MasterDataBase->Password, reason);
    } catch (const std::exception& e) {
        reason =
            QStringLiteral("The chosen file is not a Ferrobox backup of this vault, or it is damaged (") +
            QString::fromUtf8(e.what()) + QStringLiteral(").");
    }
    MasterDataBase->SetDatabaseFileName(VaultFileName.toStdString());
    if (ok &&
        std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(VaultFileName).constData()) != 0) {
        reason = QStringLiteral("The vault file could not be replaced.");
        ok = false;
    }
    if (!ok) {
        QFile::remove(copy);
        return false;
    }
    syncFolder(QFileInfo(VaultFileName).absolutePath());
    return true;
}

// The last shutdown step: the vault is closed for good and copied into
// Data/Backup/AutoBackup.fxv. A vault that was never opened in this run has
// nothing new to keep.
void TMainForm::AutomaticBackup() {
    if (!MasterDataBase || !MasterDataBase->Connected()) return;
    TBusyScope busy(m_vaultBusy);
    ConnectVault(false);
    const QString target = BackupFolder() + QLatin1Char('/') + QLatin1String(kAutoBackupName);
    ProgressDialog()->Start(QStringLiteral("Ferrobox - Automatic Backup.."));
    try {
        MasterDataBase->CompactDatabase(target.toStdString());
        ++m_automaticBackups;
    } catch (const std::exception& e) {
        ProgressDialog()->hide();
        TVaultMessages::Error(this, QStringLiteral("Unable to make the automatic backup\r\n") + target +
                                        QStringLiteral("\r\n\r\n") + QString::fromUtf8(e.what()));
    }
    ProgressDialog()->hide();
}

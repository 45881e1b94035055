// Backup, restore and the automatic backup at exit, on real vault files: the
// copies open under the vault's password and hold the same records, a
// restore is followed by the login of the restored data, and a restore from
// a file that is no backup of this vault changes nothing.
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QSettings>
#include <QTest>

#include "DialogDrivers.h"
#include "VaultFixture.h"
#include "VaultTestHelpers.h"
#include "VaultTestMain.h"
#include "forms/Main.h"
#include "forms/PassLogin.h"
#include "shared/CombinationHash.h"
#include "shared/ProgressDialog.h"
#include "shared/VaultListModel.h"

namespace {

// A file that cannot be opened gives an empty array.
QByteArray fileBytes(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY2 returns from this function when the action is missing, so a null action is never
// triggered.
void trigger(TMainForm& form, const char* name) {
    QAction* a = form.findChild<QAction*>(QLatin1String(name));
    QVERIFY2(a, name);
    a->trigger();
}

// A vault with two folders, records in two categories and a combination.
void fill(VaultFolder& vault, const char* combination) {
    // The Backup folder is where the file dialogs below start and where the restore sources go.
    QDir().mkpath(vault.home() + QStringLiteral("Data/Backup"));
    // The lock is the hash of the combination typed on the pad at login.
    vault.setLock(TCombinationHash::Make(QLatin1String(combination), 1000).toStdString());
    const int personal = vault.addFolder("Personal");
    const int work = vault.addFolder("Work");
    vault.addRecord("Bank Accounts", personal, "Current account");
    vault.addRecord("Web Logins", work, "Intranet");
    vault.addRecord("Web Logins", personal, "Library");
}

// Clears all settings, then stores the form version and a single checkbox state, so no other
// option is left from before.
void setOption(const char* name, bool checked) {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ferrobox"),
                       QStringLiteral("Ferrobox"));
    settings.clear();
    settings.setValue(QStringLiteral("FormVersion"), 1);
    settings.setValue(QLatin1String(name) + QStringLiteral(".Checked"), checked);
}

}  // namespace

class BackupRestoreTest : public QObject {
    Q_OBJECT

private slots:
    // Each test starts with automatic backup off unless it sets the option itself.
    void init() { setOption("AutomaticBackupData1", false); }
    void cleanup() {
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ferrobox"),
                  QStringLiteral("Ferrobox"))
            .clear();
        // Closing the default session lets the next test open its vault anew.
        qdb::DefaultSession().Close();
    }

    void backupToNewFileAndOverAnExistingOne() {
        VaultFolder vault;
        fill(vault, "13572468");
        const QStringList contents = vaultContents(vault.vaultFile(), VaultFolder::kPassword);
        QCOMPARE(contents.size(), 5);
        TMainForm form(vault.home());
        QVERIFY(form.ConnectVault(true));
        const QString backupDir = vault.home() + QStringLiteral("Data/Backup");
        const QString fresh = backupDir + QStringLiteral("/FerroDataBackup.fxv");
        QStringList seen;
        // Two passes: first to a new file, then over a file of the same name.
        for (const bool existing : {false, true}) {
            MessageRecorder messages;
            // Queued before the trigger, so that the save dialog's overwrite question is answered
            // Yes.
            if (existing) answerQuestionYes();  // the dialog's own overwrite question
            // The callback records the dialog's title, start folder and proposed file name.
            answerFileDialog(fresh, [&seen](QFileDialog* dialog) {
                seen << dialog->windowTitle() << dialog->directory().absolutePath()
                     << dialog->selectedFiles().value(0).section(QLatin1Char('/'), -1);
            });
            trigger(form, "BackupData1");
            QCOMPARE(messages.messages.size(), 1);
            QCOMPARE(messages.messages[0].first, TMessageKind::Information);
            QCOMPARE(messages.messages[0].second, QStringLiteral("Ferrobox Backup is Finished."));
            // The vault is connected and its root table open again after the copy.
            QVERIFY(form.MasterDataBase->Connected());
            QVERIFY(form.RootTable->Active());
            QCOMPARE(form.ProgressDialog()->Value(), 100);
            QVERIFY(!form.ProgressDialog()->isVisible());
            QCOMPARE(vaultContents(fresh.toStdString(), VaultFolder::kPassword), contents);
            // After the first pass, the backup is replaced by a file that is no vault, so the
            // second pass must overwrite it.
            if (!existing) {
                // Over a file of that name, which the copy replaces.
                QFile::remove(fresh);
                QFile old(fresh);
                QVERIFY(old.open(QIODevice::WriteOnly));
                old.write("an older file of the same name");
            }
        }
        // Only the first pass's three entries are compared.
        QCOMPARE(seen.mid(0, 3),
                 (QStringList{QStringLiteral("Save file"), QFileInfo(backupDir).absoluteFilePath(),
                              QStringLiteral("FerroDataBackup.fxv")}));
        // The vault itself still works after the copies.
        QCOMPARE(vaultContents(vault.vaultFile(), VaultFolder::kPassword), contents);
    }

    void backupIntoAFolderThatCannotBeWrittenReopensTheVault() {
        VaultFolder vault;
        fill(vault, "13572468");
        // A plain file, so a path below it can never be a folder and the backup must fail.
        QFile blocker(vault.home() + QStringLiteral("not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TMainForm form(vault.home());
        QVERIFY(form.ConnectVault(true));
        const QByteArray before = fileBytes(QString::fromStdString(vault.vaultFile()));
        MessageRecorder messages;
        answerFileDialog(blocker.fileName() + QStringLiteral("/backup.fxv"));
        trigger(form, "BackupData1");
        QCOMPARE(messages.messages.size(), 1);
        QCOMPARE(messages.messages[0].first, TMessageKind::Error);
        QVERIFY2(messages.messages[0].second.startsWith(QStringLiteral("Unable to back up your data to\n")),
                 qPrintable(messages.messages[0].second));
        // The failure is reported, yet the form is not halted and the vault is open again and
        // unchanged.
        QVERIFY(!form.Halted);
        QVERIFY(form.MasterDataBase->Connected());
        QVERIFY(form.RootTable->Active());
        QVERIFY(!form.ProgressDialog()->isVisible());
        QCOMPARE(fileBytes(QString::fromStdString(vault.vaultFile())), before);
    }

    void restoreIsFollowedByTheLoginOfTheRestoredData() {
        VaultFolder vault;
        fill(vault, "13572468");
        VaultFolder other;  // same database password, other data
        // Another combination, so the login after the restore tells the two vaults apart.
        other.setLock(TCombinationHash::Make(QStringLiteral("86420975"), 1000).toStdString());
        const int restored = other.addFolder("Restored");
        other.addRecord("Contacts", restored, "Someone");
        const QString backup = vault.home() + QStringLiteral("Data/Backup/Other.FXV");
        // The upper-case ".FXV" checks that the open dialog's filter ignores letter case.
        QVERIFY(QFile::copy(QString::fromStdString(other.vaultFile()), backup));

        TMainForm form(vault.home());
        // The combination is queued for the pad; StartTimerTimer runs the login that uses it.
        enterOnPad({QStringLiteral("13572468")});
        form.StartTimerTimer();
        QVERIFY(form.isVisible());
        // With no argument the recorder answers Yes.
        MessageRecorder messages;  // Yes to both questions
        QStringList listed;
        answerFileDialog(backup, [&listed](QFileDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Open file"));
            auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
            // QTRY_COMPARE waits, since the dialog fills its list after it is shown.
            QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 1);
            listed << view->model()->index(0, 0, view->rootIndex()).data().toString();
        });
        // The old combination no longer opens; the restored one does.
        enterOnPad({QStringLiteral("13572468"), QStringLiteral("86420975")});
        trigger(form, "RestoreData1");
        QCOMPARE(listed, QStringList{QStringLiteral("Other.FXV")});  // "*.fxv" in any letter case
        QCOMPARE(messages.messages.size(), 2);
        QCOMPARE(messages.messages[0].first, TMessageKind::Confirmation);
        QCOMPARE(messages.messages[0].second,
                 QStringLiteral("Are you sure you want to restore backup data?"));
        QCOMPARE(messages.messages[1].first, TMessageKind::Warning);
        QCOMPARE(messages.messages[1].second, QStringLiteral("This will overwrite current data."));
        QVERIFY(!form.Halted);
        QVERIFY(form.isVisible());
        // Back at level 0 with only the restored vault's folder.
        QCOMPARE(form.Level(), 0);
        QCOMPARE(form.MainModel()->rowCount(), 1);
        QCOMPARE(form.MainModel()->Value(0, 0), QStringLiteral("Restored"));
        QCOMPARE(vaultContents(vault.vaultFile(), VaultFolder::kPassword),
                 vaultContents(other.vaultFile(), VaultFolder::kPassword));
        // Nothing is left beside the vault.
        QCOMPARE(QDir(vault.home() + QStringLiteral("Data")).entryList(QDir::Files),
                 (QStringList{QStringLiteral("FerroData.conf"), QStringLiteral("FerroData.fxv")}));
    }

    // Three kinds of source, each of which must leave the vault unchanged.
    void restoreFromAFileThatIsNoBackupOfThisVault_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a database") << "text";
        QTest::newRow("vault under another password") << "password";
        QTest::newRow("database without the vault's tables") << "foreign";
    }
    void restoreFromAFileThatIsNoBackupOfThisVault() {
        QFETCH(QString, kind);
        VaultFolder vault;
        fill(vault, "13572468");
        const QString source = vault.home() + QStringLiteral("Data/Backup/source.fxv");
        if (kind == QLatin1String("text")) {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Thirty thousand bytes of text, which cannot open as a database.
            f.write(QByteArray(30000, 'x'));
        } else if (kind == QLatin1String("password")) {
            ferrodata::BuildFerroData(source.toStdString(), "another password");
        } else {
            // An empty database with the vault's password but none of its tables.
            qdb::TQDBDatabase db;
            db.SetDatabaseName("Foreign");
            db.SetDatabaseFileName(source.toStdString());
            db.Password = VaultFolder::kPassword;
            db.SilentMode = true;
            db.CreateDatabase();
        }
        TMainForm form(vault.home());
        enterOnPad({QStringLiteral("13572468")});
        form.StartTimerTimer();
        QVERIFY(form.isVisible());
        const QString file = QString::fromStdString(vault.vaultFile());
        const QByteArray before = fileBytes(file);
        MessageRecorder messages;
        answerFileDialog(source);
        trigger(form, "RestoreData1");
        // Two questions answered Yes and, third, the error.
        QCOMPARE(messages.messages.size(), 3);
        QCOMPARE(messages.messages[2].first, TMessageKind::Error);
        const QString& text = messages.messages[2].second;
        QVERIFY2(text.startsWith(QStringLiteral("Unable to restore the backup data.\n\n")), qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("\n\nYour current data has not been changed.")),
                 qPrintable(text));
        QVERIFY(!form.Halted);
        QVERIFY(form.isVisible());  // no new login: nothing changed
        QVERIFY(form.RootTable->Active());
        // The vault file is byte for byte the same.
        QCOMPARE(fileBytes(file), before);
        QCOMPARE(QDir(vault.home() + QStringLiteral("Data")).entryList(QDir::Files).size(), 2);
    }

    void restoreNeedsTwoYes() {
        VaultFolder vault;
        fill(vault, "13572468");
        TMainForm form(vault.home());
        QVERIFY(form.ConnectVault(true));
        const QByteArray before = fileBytes(QString::fromStdString(vault.vaultFile()));
        // false makes the recorder answer No.
        MessageRecorder no(false);
        answerFileDialog(QString::fromStdString(vault.vaultFile()));
        trigger(form, "RestoreData1");
        // After the first No, the warning question is never asked.
        QCOMPARE(no.messages.size(), 1);  // stopped at the first question
        QVERIFY(form.MasterDataBase->Connected());
        QCOMPARE(fileBytes(QString::fromStdString(vault.vaultFile())), before);
    }

    void automaticBackupAtExitFollowsItsOption() {
        // The same exit, once with the option off and once with it on.
        for (const bool on : {false, true}) {
            VaultFolder vault;
            fill(vault, "13572468");
            const QString autoBackup = vault.home() + QStringLiteral("Data/Backup/AutoBackup.fxv");
            {
                QFile old(autoBackup);
                QVERIFY(old.open(QIODevice::WriteOnly));
                old.write("the backup of an earlier run");
            }
            setOption("AutomaticBackupData1", on);
            TMainForm form(vault.home());
            enterOnPad({QStringLiteral("13572468")});
            form.StartTimerTimer();
            QVERIFY(form.isVisible());
            trigger(form, "Exit1");
            // The form counts the automatic backups it made: one with the option on, none with it
            // off.
            QCOMPARE(form.AutomaticBackups(), on ? 1 : 0);
            if (on) {
                QCOMPARE(vaultContents(autoBackup.toStdString(), VaultFolder::kPassword),
                         vaultContents(vault.vaultFile(), VaultFolder::kPassword));
            } else {
                QCOMPARE(fileBytes(autoBackup), QByteArray("the backup of an earlier run"));
            }
        }
    }
};

// Adds the class to the vault test runner under this name.
static VaultTestRegistration<BackupRestoreTest> registration("BackupRestoreTest");
#include "BackupRestoreTest.moc"

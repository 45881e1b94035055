// The program's start against a real vault file: the first run, the login
// pad's three tries, changing the combination, a restart, the tray start,
// and the vault that cannot be opened. Windows are driven as a user would.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include "DialogDrivers.h"
#include "VaultFixture.h"
#include "VaultTestHelpers.h"
#include "VaultTestMain.h"
#include "forms/Main.h"
#include "forms/NewPass.h"
#include "forms/PassLogin.h"
#include "forms/SliderTip.h"
#include "shared/CombinationHash.h"
#include "shared/VaultListModel.h"

namespace {

// The exact text of the one message that each row of vaultThatCannotBeOpened expects, whatever
// spoiled the vault.
constexpr char kOpenFailure[] =
    "Unable to run Ferrobox!, please make sure..\n\nYou did not install this program on a read only "
    "drive.\nAlso, you have enough free space on your hardrive.";

}  // namespace

class VaultLoginTest : public QObject {
    Q_OBJECT

private slots:
    // Closes the default session after every test, so no database a form opened stays bound to a
    // folder that is about to be removed.
    void cleanup() { qdb::DefaultSession().Close(); }

    void firstRunMakesFolderPersonalAndStoresAHash() {
        VaultFolder vault;
        {
            // The form lives in its own block so that its database is closed before the fixture
            // reads the vault back.
            TMainForm form(vault.home());
            bool nameShown = false;
            // Handlers and pad entries are set up before StartTimerTimer, because it opens the
            // setup dialog and the pad modally and returns only after them. On a fresh vault the
            // setup dialog comes first.
            onModal<TNewPassForm>([&nameShown](TNewPassForm* setup) {
                nameShown = setup->findChild<QLineEdit*>(QStringLiteral("CFullName"))->isVisible();
                setUp(setup, QStringLiteral("20240917"));
            });
            enterOnPad({QStringLiteral("20240917")});
            form.StartTimerTimer();
            QVERIFY(nameShown);
            QVERIFY(!form.Halted);
            QVERIFY(form.isVisible());
            QCOMPARE(form.MainModel()->rowCount(), 1);
            QCOMPARE(form.MainModel()->Value(0, 0), QStringLiteral("Personal"));
            QCOMPARE(form.TrayEntryText(), QStringLiteral("&Hide"));
        }
        const QString stored = QString::fromStdString(vault.lockValue());
        // The lock must hold a hash, never the digits themselves.
        QVERIFY(TCombinationHash::IsHashed(stored));
        QVERIFY(!stored.contains(QStringLiteral("20240917")));
        QCOMPARE(vault.folders(), QStringList{QStringLiteral("Personal")});

        // After a restart the digits still open the vault, with the pad alone.
        TMainForm again(vault.home());
        enterOnPad({QStringLiteral("20240917")});
        again.StartTimerTimer();
        QVERIFY(again.isVisible());
        QVERIFY(!again.Halted);
    }

    void firstRunKeepsTheNameGivenAndAsksNoNameWhenFoldersExist() {
        VaultFolder named;
        {
            TMainForm form(named.home());
            onModal<TNewPassForm>(
                [](TNewPassForm* s) { setUp(s, QStringLiteral("11112222"), "Ada Lovelace"); });
            enterOnPad({QStringLiteral("11112222")});
            form.StartTimerTimer();
        }
        QCOMPARE(named.folders(), QStringList{QStringLiteral("Ada Lovelace")});

        // In a vault that already has a folder, the setup dialog must hide the name field and the
        // first run adds no folder.
        VaultFolder withFolders;
        withFolders.addFolder("Work");
        TMainForm form(withFolders.home());
        bool nameShown = true;
        onModal<TNewPassForm>([&nameShown](TNewPassForm* setup) {
            nameShown = setup->findChild<QLineEdit*>(QStringLiteral("CFullName"))->isVisible();
            setUp(setup, QStringLiteral("11112222"), QString());
        });
        enterOnPad({QStringLiteral("11112222")});
        form.StartTimerTimer();
        QVERIFY(!nameShown);
        QVERIFY(form.isVisible());
        // The form is still in scope, so its vault is closed by hand before the fixture opens the
        // file itself.
        form.FormDestroy();
        form.MasterDataBase->Close();
        QCOMPARE(withFolders.folders(), QStringList{QStringLiteral("Work")});
    }

    void twoWrongThenRightOpens_threeWrongHaltWithoutBackup() {
        VaultFolder vault;
        // The lock holds a hashed combination, as the program stores it.
        vault.setLock(TCombinationHash::Make(QStringLiteral("13572468"), 1000).toStdString());
        {
            TMainForm form(vault.home());
            // Two wrong entries and then the right one: the third try still opens the vault.
            enterOnPad({QStringLiteral("00000000"), QStringLiteral("11111111"), QStringLiteral("13572468")});
            form.StartTimerTimer();
            QVERIFY(form.isVisible());
            QVERIFY(!form.Halted);
        }
        TMainForm form(vault.home());
        QSignalSpy ended(&form, &TMainForm::ProgramEnded);
        // After three wrong entries the program halts hidden, emits ProgramEnded once with 1 and
        // makes no automatic backup.
        enterOnPad({QStringLiteral("00000000"), QStringLiteral("11111111"), QStringLiteral("22222222")});
        form.StartTimerTimer();
        QVERIFY(form.Halted);
        QVERIFY(!form.isVisible());
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.at(0).at(0).toInt(), 1);
        QCOMPARE(form.AutomaticBackups(), 0);
    }

    void changeOfCombinationThenExitKeepsTheOldOne() {
        VaultFolder vault;
        vault.addFolder("Personal");
        vault.setLock(TCombinationHash::Make(QStringLiteral("13572468"), 1000).toStdString());
        const std::string before = vault.lockValue();
        {
            TMainForm form(vault.home());
            enterOnPad({QStringLiteral("13572468")});
            form.StartTimerTimer();
            QVERIFY(form.isVisible());
            // Changing the combination asks for the current one on the pad first; Exit on the
            // setup dialog then halts the program.
            enterOnPad({QStringLiteral("13572468")});
            onModal<TNewPassForm>([](TNewPassForm* setup) { clickButton(setup, QStringLiteral("ExitBtn")); });
            form.CreateNewPassword1Click();
            QVERIFY(form.Halted);
        }
        // The abandoned change left the stored lock exactly as it was.
        QCOMPARE(vault.lockValue(), before);

        // And a change carried through: the pad then asks for the new digits.
        TMainForm form(vault.home());
        enterOnPad({QStringLiteral("13572468")});
        form.StartTimerTimer();
        enterOnPad({QStringLiteral("13572468")});
        onModal<TNewPassForm>([](TNewPassForm* setup) {
            setUp(setup, QStringLiteral("86420975"));
            // These are queued while the setup dialog is up, after its fields are filled, for the
            // pad entries the change still needs.
            enterOnPad({QStringLiteral("13572468"), QStringLiteral("86420975")});
        });
        form.CreateNewPassword1Click();
        QVERIFY(!form.Halted);
        QVERIFY(form.isVisible());
        QVERIFY(TCombinationHash::Matches(QStringLiteral("86420975"), form.ExpectedCombination));
    }

    void plainCombinationOfAnOlderVaultIsHashedAtTheNextEntry() {
        VaultFolder vault;
        // The lock holds plain digits, as an older vault held them; the first good entry replaces
        // them with a hash.
        vault.setLock("24681357");
        {
            TMainForm form(vault.home());
            enterOnPad({QStringLiteral("24681357")});
            form.StartTimerTimer();
            QVERIFY(form.isVisible());
        }
        const QString stored = QString::fromStdString(vault.lockValue());
        QVERIFY(TCombinationHash::IsHashed(stored));
        QVERIFY(TCombinationHash::Matches(QStringLiteral("24681357"), stored));
    }

    void vaultThatCannotBeOpened_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("missing vault file") << "missing";
        QTest::newRow("damaged vault file") << "damaged";
        QTest::newRow("foreign file") << "foreign";
        QTest::newRow("wrong password setting") << "password";
        QTest::newRow("no configuration") << "config";
    }
    // Every row leaves a vault the program cannot open. Each must give one plain message, halt,
    // end once, make no backup and leave the file's bytes untouched.
    void vaultThatCannotBeOpened() {
        QFETCH(QString, damage);
        VaultFolder vault;
        const QString file = QString::fromStdString(vault.vaultFile());
        if (damage == QLatin1String("missing")) QFile::remove(file);
        if (damage == QLatin1String("damaged")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(0);
            // Overwrites the first 512 bytes in place, leaving the rest of the file as built.
            f.write(QByteArray(512, '\x5a'));
        }
        if (damage == QLatin1String("foreign")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("this is not a vault\n");
        }
        if (damage == QLatin1String("password"))
            TVaultConfig::Write(TVaultPaths::ConfigFileName(vault.home()),
                                QStringLiteral("not the password"));
        if (damage == QLatin1String("config")) QFile::remove(TVaultPaths::ConfigFileName(vault.home()));
        // A missing file reads as an empty array both here and after the run, so the check also
        // holds when the file must not be created.
        const QByteArray before = [&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();

        // Made before the form, so the failure message is recorded instead of shown.
        MessageRecorder messages;
        TMainForm form(vault.home());
        QSignalSpy ended(&form, &TMainForm::ProgramEnded);
        form.StartTimerTimer();
        QCOMPARE(messages.messages.size(), 1);
        QCOMPARE(messages.messages[0].first, TMessageKind::Plain);
        QCOMPARE(messages.messages[0].second, QLatin1String(kOpenFailure));
        QVERIFY(form.Halted);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(form.AutomaticBackups(), 0);
        QFile after(file);
        QCOMPARE(after.open(QIODevice::ReadOnly) ? after.readAll() : QByteArray(),
                 before);  // nothing written
    }

    void miniStartStaysInTheTrayWithTheCount() {
        VaultFolder vault;
        vault.setLock(TCombinationHash::Make(QStringLiteral("13572468"), 1000).toStdString());
        // Three records over two folders and two categories: the tray slider counts all of them,
        // while the folder list stays empty until a login.
        const int personal = vault.addFolder("Personal");
        const int work = vault.addFolder("Work");
        vault.addRecord("Bank Accounts", personal, "Current account");
        vault.addRecord("Web Logins", work, "Intranet");
        vault.addRecord("Web Logins", personal, "Library");
        TMainForm form(vault.home());
        form.StartInTray = true;
        form.StartTimerTimer();
        // In the tray, or, where there is none, minimised and still locked.
        QVERIFY(!form.isVisible() || form.isMinimized());
        QCOMPARE(form.MainModel()->rowCount(), 0);
        QVERIFY(form.Slider());
        QVERIFY(form.Slider()->isVisible());
        QCOMPARE(form.Slider()->CountText(), QStringLiteral("You have 3 items"));
        QCOMPARE(form.TrayEntryText(), QStringLiteral("&Restore"));

        // A second copy now asks for the combination before the window shows.
        enterOnPad({QStringLiteral("13572468")});
        // The pad entry is queued before this call because the login it starts is modal.
        form.GetMainMsg(QStringLiteral("ShowMain"));
        QVERIFY(form.isVisible());
        QVERIFY(!form.isMinimized());
        QCOMPARE(form.MainModel()->rowCount(), 2);  // the folders, listed after the login
        QCOMPARE(form.TrayEntryText(), QStringLiteral("&Hide"));

        // Back to the tray and returned from there: the login again.
        form.TrayIcon1DblClick();
        QCOMPARE(form.TrayEntryText(), QStringLiteral("&Restore"));
        enterOnPad({QStringLiteral("13572468")});
        form.TrayIcon1DblClick();
        QVERIFY(form.isVisible() && !form.isMinimized());

        // Without a tray the window waits minimised; bringing it back from
        // the task bar asks for the combination before the folders return.
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            form.TrayIcon1DblClick();
            QVERIFY(form.isMinimized());
            QCOMPARE(form.MainModel()->rowCount(), 0);
            enterOnPad({QStringLiteral("13572468")});
            form.showNormal();
            QTRY_COMPARE(form.MainModel()->rowCount(), 2);
            QVERIFY(form.isVisible() && !form.isMinimized());
        }
    }

    void padTakenAwayToTheTrayIsNeitherRefusedNorProved() {
        VaultFolder vault;
        vault.setLock(TCombinationHash::Make(QStringLiteral("13572468"), 1000).toStdString());
        TMainForm form(vault.home());
        // While the login pad is showing, a tray double click takes it away; the form is then
        // neither halted nor opened, and no pad stays open.
        onModal<TPassForm>([&form](TPassForm*) { form.TrayIcon1DblClick(); });
        form.StartTimerTimer();
        QVERIFY(!form.Halted);
        QVERIFY(!form.isVisible());
        QVERIFY(!form.OpenPad());
        QCOMPARE(form.TrayEntryText(), QStringLiteral("&Restore"));
        // The next restore starts a fresh login.
        enterOnPad({QStringLiteral("13572468")});
        form.TrayIcon1DblClick();
        QVERIFY(form.isVisible());
    }

    void categoryFilterCountsAndFolderDeletion() {
        VaultFolder vault;
        vault.setLock(TCombinationHash::Make(QStringLiteral("13572468"), 1000).toStdString());
        int ids[12] = {};
        for (int i = 0; i < 12; ++i) ids[i] = vault.addFolder("Folder " + std::to_string(i + 1));
        // Auto-increment ids on a fresh Root table run from 1 to 12, so folders 1 and 12 differ
        // only past their first digit.
        QCOMPARE(ids[11], 12);
        vault.addRecord("Web Logins", 1, "One");
        vault.addRecord("Web Logins", 12, "Twelve");
        vault.addRecord("Web Logins", 12, "Twelve again");
        vault.addRecord("Contacts", 1, "Someone");
        vault.addRecord("Contacts", 2, "Someone else");
        TMainForm form(vault.home());
        QVERIFY(form.ConnectVault(true));
        form.CurrentCategory = QStringLiteral("Web Logins");
        form.CurrentRootID = 1;
        QVERIFY(form.OpenCategoryTable());
        QCOMPARE(form.ItemsTable->RecordCount(), 1);  // folder 12 does not start with "1" here
        form.CurrentRootID = 12;
        QVERIFY(form.OpenCategoryTable());
        QCOMPARE(form.ItemsTable->RecordCount(), 2);
        // Five records in all: three web logins and two contacts, counted across every category
        // table.
        QCOMPARE(form.CountAllRecords(), 5);
        form.DeleteFolderRecords(1);
        // Deleting folder 1's records removes One and Someone from both categories, leaving three;
        // folder 12's pair stays.
        QCOMPARE(form.CountAllRecords(), 3);
        form.CurrentRootID = 12;
        QVERIFY(form.OpenCategoryTable());
        QCOMPARE(form.ItemsTable->RecordCount(), 2);
    }
};

// Registered during static initialisation, before main runs the registry.
static VaultTestRegistration<VaultLoginTest> registration("VaultLoginTest");
#include "VaultLoginTest.moc"

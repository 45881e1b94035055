// The options and the auto-lock: the delay entries, the idle lock (driven by
// a short idle time set through the window's own settings) with the login on
// the way back, the lock on a desktop that says the session went away, an
// open pad taken away by the lock, the settings file with garbage values,
// the start-at-login entry and the skin kept for the next start.
#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTest>

#include "DialogDrivers.h"
#include "VaultFixture.h"
#include "VaultTestHelpers.h"
#include "VaultTestMain.h"
#include "app/StartEntry.h"
#include "forms/Main.h"
#include "shared/CombinationHash.h"
#include "shared/IdleTimer.h"
#include "shared/VaultListModel.h"
#include "shared/VaultSkins.h"

namespace {

// The combination whose hash locks the test vault; it is also what enterOnPad types on the pad.
constexpr char kSafe[] = "13572468";

// The same INI file the window reads. Each call returns a new QSettings object. The braced blocks
// in the tests end it before the form is built, which writes the values out first.
QSettings options() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ferrobox"),
                     QStringLiteral("Ferrobox"));
}

QAction* entry(TMainForm& form, const char* name) {
    QAction* a = form.findChild<QAction*>(QLatin1String(name));
    if (!a) qFatal("no entry %s", name);
    return a;
}

// Both parts are needed: the window is hidden or minimised, and the tray entry offers "&Restore".
// Hiding alone does not prove that the lock ran.
bool locked(TMainForm& form) {
    return (!form.isVisible() || form.isMinimized()) && form.TrayEntryText() == QLatin1String("&Restore");
}

// Brings the window back as the user would: from the tray, or where there is
// none, from the task bar.
void bringBack(TMainForm& form) {
    // Whether a tray exists depends on the desktop. Without a tray, showNormal stands in for the
    // task-bar click.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        form.TrayIcon1DblClick();
    } else {
        form.showNormal();
    }
}

struct LockedVault {
    VaultFolder vault;
    // Locks the vault with the combination's hash and adds one folder, so an unlocked window lists
    // exactly one row.
    LockedVault() {
        vault.setLock(TCombinationHash::Make(QLatin1String(kSafe), 1000).toStdString());
        vault.addFolder("Personal");
    }
};

// The picture the folders list paints for its first folder.
QIcon folderIcon(TMainForm& form) {
    // Row 0, column 0 of the folders model, as the icon the view would paint.
    return form.MainModel()->index(0, 0).data(Qt::DecorationRole).value<QIcon>();
}

}  // namespace

class OptionsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { options().clear(); }
    // Also closes the default database session, so the next test opens its own vault fresh.
    void cleanup() {
        options().clear();
        TVaultSkins::Apply(TSkin::Ampix);
        qdb::DefaultSession().Close();
    }

    void delayEntryTurnsAutoLockOnAndSwitchingOffKeepsTheDelay() {
        {
            QSettings s = options();
            // A numeric FormVersion makes the window restore the stored options. At 383–386 a
            // non-numeric version restores nothing.
            s.setValue(QStringLiteral("FormVersion"), 1);
            s.setValue(QStringLiteral("AutoLockProgram1.Checked"), false);
        }
        TMainForm form(VaultTestRoot() + QLatin1Char('/'));
        // Auto-lock is stored as off, so the idle timer starts out inactive.
        QVERIFY(!form.AwayTimer()->IsActive());
        // Picking a delay turns auto-lock on and sets 15 × 60000 = 900000 ms. The checked delay
        // moves from After5Min1 to After15Min1.
        entry(form, "After15Min1")->trigger();
        QVERIFY(entry(form, "AutoLockProgram1")->isChecked());
        QVERIFY(entry(form, "After15Min1")->isChecked());
        QVERIFY(!entry(form, "After5Min1")->isChecked());
        QVERIFY(form.AwayTimer()->IsActive());
        QCOMPARE(form.AwayTimer()->SleepInterval(), 15 * 60000);
        // Turning auto-lock off stops the timer but keeps the delay, as the stored values below
        // show.
        entry(form, "AutoLockProgram1")->trigger();
        QVERIFY(!form.AwayTimer()->IsActive());
        // Writes the options, which are read back below.
        form.FormDestroy();
        QSettings s = options();
        QCOMPARE(s.value(QStringLiteral("AwayTimer1.SleepInterval")).toInt(), 15 * 60000);
        QCOMPARE(s.value(QStringLiteral("After15Min1.Checked")).toBool(), true);
        QCOMPARE(s.value(QStringLiteral("AutoLockProgram1.Checked")).toBool(), false);
        QCOMPARE(s.value(QStringLiteral("FormVersion")).toInt(), 1);
    }

    void idleTimeLocksAndTheReturnAsksForTheCombination() {
        LockedVault v;
        {
            QSettings s = options();
            s.setValue(QStringLiteral("FormVersion"), 1);
            s.setValue(QStringLiteral("AutoLockProgram1.Checked"), false);
            // A 300 ms idle time lets the lock happen within QTRY's wait instead of after minutes.
            s.setValue(QStringLiteral("AwayTimer1.SleepInterval"), 300);
        }
        TMainForm form(v.vault.home());
        // Queues the combination for the pad that the start-up login opens.
        enterOnPad({QLatin1String(kSafe)});
        // Runs the start-up step, which logs in through the pad and lists the folders.
        form.StartTimerTimer();
        QVERIFY(form.isVisible());
        QCOMPARE(form.MainModel()->rowCount(), 1);
        // With no input, the window locks after 300 ms and the folder list is emptied.
        entry(form, "AutoLockProgram1")->trigger();  // on, with the stored 300 ms
        QTRY_VERIFY(locked(form));
        QCOMPARE(form.MainModel()->rowCount(), 0);
        // The lock does not halt the program.
        QVERIFY(!form.Halted);

        // The way back passes through the pad; the folders come back after it.
        entry(form, "AutoLockProgram1")->trigger();  // off while the window is used
        enterOnPad({QLatin1String(kSafe)});
        bringBack(form);
        QTRY_COMPARE(form.MainModel()->rowCount(), 1);
        QVERIFY(form.isVisible() && !form.isMinimized());

        // A pad left open until the idle time passes is taken away: neither
        // a refused login (the program goes on) nor a proved one.
        form.TrayIcon1DblClick();  // to the tray
        QVERIFY(locked(form));
        bool padSeen = false;
        // Runs once the pad opens. Turning auto-lock on there starts the 300 ms timer while the
        // pad is still waiting.
        onModal<TPassForm>([&form, &padSeen](TPassForm*) {
            padSeen = true;
            entry(form, "AutoLockProgram1")->trigger();  // on: 300 ms from now
        });
        bringBack(form);
        QTRY_VERIFY(padSeen);
        // The lock closes the pad without an answer. The window stays locked and empty, and the
        // program goes on.
        QTRY_VERIFY(!form.OpenPad());
        QVERIFY(!form.Halted);
        QVERIFY(locked(form));
        QCOMPARE(form.MainModel()->rowCount(), 0);
    }

    void userMinimiseAndADesktopLockLockAtOnce() {
        LockedVault v;
        TMainForm form(v.vault.home());
        enterOnPad({QLatin1String(kSafe)});
        form.StartTimerTimer();
        QVERIFY(form.isVisible());
        // 300000 ms = 5 × 60000, the first-run delay.
        QCOMPARE(form.AwayTimer()->SleepInterval(), 300000);  // first run: 5 minutes

        // Minimising locks at once, without waiting for the idle timer.
        form.showMinimized();
        QTRY_VERIFY(locked(form));
        QCOMPARE(form.MainModel()->rowCount(), 0);
        enterOnPad({QLatin1String(kSafe)});
        bringBack(form);
        QTRY_COMPARE(form.MainModel()->rowCount(), 1);

        // Only a suspended application state locks. Losing focus to another program does not.
        emit qApp->applicationStateChanged(Qt::ApplicationInactive);  // another program: no lock
        QVERIFY(!locked(form));
        emit qApp->applicationStateChanged(Qt::ApplicationSuspended);
        QVERIFY(locked(form));
        enterOnPad({QLatin1String(kSafe)});
        bringBack(form);
        QTRY_COMPARE(form.MainModel()->rowCount(), 1);

        // The screen saver starting counts as a desktop lock.
        form.AwayTimer()->ScreenSaverActiveChanged(true);
        QVERIFY(locked(form));
    }

    void garbageInTheSettingsFileFallsBackToTheDefaults() {
        {
            QSettings s = options();
            s.setValue(QStringLiteral("FormVersion"), 1);
            // "banana", 7 and "yes" are not readable booleans, while "true" and "false" are. A
            // FormVersion of 1 makes the window read them all.
            s.setValue(QStringLiteral("StartsWithWindows1.Checked"), QStringLiteral("banana"));
            s.setValue(QStringLiteral("AutomaticBackupData1.Checked"), QStringLiteral("false"));
            s.setValue(QStringLiteral("AutoLockProgram1.Checked"), 7);
            s.setValue(QStringLiteral("Ampix1.Checked"), QStringLiteral("false"));
            s.setValue(QStringLiteral("Vista1.Checked"), QStringLiteral("false"));
            s.setValue(QStringLiteral("Icons1.Checked"), QStringLiteral("yes"));
            s.setValue(QStringLiteral("Report1.Checked"), QStringLiteral("false"));
            s.setValue(QStringLiteral("After5Min1.Checked"), QStringLiteral("false"));
            s.setValue(QStringLiteral("After10Min1.Checked"), QStringLiteral("true"));
            s.setValue(QStringLiteral("After15Min1.Checked"), QStringLiteral("false"));
            s.setValue(QStringLiteral("After30Min1.Checked"), QStringLiteral("false"));
            // A negative interval is rejected. The delay then comes from the checked radio,
            // After10Min1, so it is 10 × 60000 = 600000 ms.
            s.setValue(QStringLiteral("AwayTimer1.SleepInterval"), QStringLiteral("-5"));
        }
        {
            TMainForm form(VaultTestRoot() + QLatin1Char('/'));
            QVERIFY(entry(form, "StartsWithWindows1")->isChecked());     // garbage: default
            QVERIFY(!entry(form, "AutomaticBackupData1")->isChecked());  // readable: kept
            QVERIFY(entry(form, "AutoLockProgram1")->isChecked());       // garbage: default
            QVERIFY(entry(form, "Ampix1")->isChecked());                 // no skin checked: default
            QCOMPARE(TVaultSkins::Current(), TSkin::Ampix);
            QVERIFY(entry(form, "Report1")->isChecked());             // garbage: default
            QVERIFY(entry(form, "After10Min1")->isChecked());         // one radio checked: kept
            QCOMPARE(form.AwayTimer()->SleepInterval(), 10 * 60000);  // garbage: the delay's
            QVERIFY(form.AwayTimer()->IsActive());
        }
        // "new" is not a number, so nothing is restored and the first-run defaults apply (backup
        // on, five minutes).
        options().setValue(QStringLiteral("FormVersion"), QStringLiteral("new"));
        TMainForm unversioned(VaultTestRoot() + QLatin1Char('/'));
        QVERIFY(entry(unversioned, "AutomaticBackupData1")->isChecked());  // nothing restored
        QVERIFY(entry(unversioned, "After5Min1")->isChecked());
    }

    void startAtLoginEntryIsWrittenWithTheQuotedPathAndRemoved() {
        const QString file = TStartEntry::FileName(QStringLiteral("Ferrobox"));
        // Removed first, so the file's presence afterwards shows this destroy wrote it.
        QFile::remove(file);
        {
            TMainForm form(VaultTestRoot() + QLatin1Char('/'));
            // Start-at-login is on by default, so the destroy writes the entry.
            form.FormDestroy();
        }
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(written.readAll()).split(QLatin1Char('\n'));
        const QString program = QCoreApplication::applicationFilePath();
        // A path holding a quote would make the quoted Exec line below ambiguous.
        QVERIFY(!program.contains(QLatin1Char('"')));
        // The program path is quoted and followed by the -mini argument.
        QVERIFY(lines.contains(QStringLiteral("Exec=\"") + program + QStringLiteral("\" -mini")));
        {
            TMainForm form(VaultTestRoot() + QLatin1Char('/'));
            // Turning start-at-login off makes this destroy remove the entry.
            entry(form, "StartsWithWindows1")->trigger();
            form.FormDestroy();
        }
        QVERIFY(!QFileInfo::exists(file));
    }

    void skinAndItsPicturesComeBackAtTheNextStart() {
        LockedVault v;
        {
            TMainForm form(v.vault.home());
            // Opens the vault without the pad and fills the folders model, so that folderIcon has
            // a row to read.
            QVERIFY(form.ConnectVault(true));
            form.ListFolders();
            entry(form, "Vista1")->trigger();
            // The icon is rendered at 48×48 and compared with the Vista skin's folder picture.
            const QImage shown = folderIcon(form).pixmap(48, 48).toImage();
            QCOMPARE(shown, TVaultSkins::Pictures(TSkin::Vista)[TVaultSkins::kFolderPicture].toImage());
            form.FormDestroy();
        }
        // The skin is reset here, so the second form has to restore Vista from the stored options.
        TVaultSkins::Apply(TSkin::Ampix);
        TMainForm again(v.vault.home());
        QVERIFY(entry(again, "Vista1")->isChecked());
        QCOMPARE(TVaultSkins::Current(), TSkin::Vista);
        QVERIFY(again.ConnectVault(true));
        again.ListFolders();
        QCOMPARE(folderIcon(again).pixmap(48, 48).toImage(),
                 TVaultSkins::Pictures(TSkin::Vista)[TVaultSkins::kFolderPicture].toImage());
    }
};

// Registers the class under its name with the test runner at static-initialisation time.
static VaultTestRegistration<OptionsTest> registration("OptionsTest");
#include "OptionsTest.moc"

// The main window without vault data: what each level enables, the view
// style switch, the answer to a second copy, and the shutdown steps with
// the stored options.
#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTreeView>

#include "VaultTestHelpers.h"
#include "VaultTestMain.h"
#include "app/StartEntry.h"
#include "forms/Main.h"
#include "forms/SliderTip.h"
#include "shared/VaultSkins.h"

// Qt Test runs each private slot below as one test case, calling init() before it and cleanup()
// after it. Every test builds its own TMainForm over the test vault root, so no window state
// carries over between tests.
class MainWindowTest : public QObject {
    Q_OBJECT

    static QAction* entry(TMainForm& form, const char* name) {
        // Looks the action up by its object name. qFatal stops the whole run when the name is
        // missing, so a renamed action fails loudly instead of returning null to the QCOMPAREs.
        QAction* a = form.findChild<QAction*>(QLatin1String(name));
        if (!a) qFatal("no entry %s", name);
        return a;
    }
    // Reads a label's caption by its object name.
    static QString text(TMainForm& form, const char* label) {
        return form.findChild<QLabel*>(QLatin1String(label))->text();
    }
    // Empties the user-scope INI options for "Ferrobox", so each test starts from the first-run
    // defaults that the checks at 152–153 expect.
    static void forgetOptions() {
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ferrobox"),
                  QStringLiteral("Ferrobox"))
            .clear();
    }

private slots:
    void init() { forgetOptions(); }
    // The skin is applied globally, and shutdownStepsAndStoredOptions leaves Vista in place, so
    // each test is put back on Ampix.
    void cleanup() { TVaultSkins::Apply(TSkin::Ampix); }

    void eachLevelEnablesItsCommands() {
        TMainForm form(VaultTestRoot() + QLatin1Char('/'));
        QCOMPARE(form.windowTitle(), QStringLiteral("Ferrobox - 256Bit Encryption Data Protection."));
        auto* book = form.findChild<QStackedWidget*>(QStringLiteral("Book"));
        struct Case {
            int level;
            bool back, addRemove, recordTools, folderEntries;
            const char* page;
            QString caption;
        };
        // Set before the loop so that the captions can name the folder and the category. The "(3)"
        // at level 2 comes from the second argument passed to ShowLevel.
        form.CurrentFolderName = QStringLiteral("Personal");
        form.CurrentCategory = QStringLiteral("Bank Accounts");
        // Level 0 comes last because it clears the folder name and root ID, which the checks after
        // the loop (78–79) rely on.
        const Case cases[] = {
            {1, true, false, false, false, "Main", QStringLiteral("Ferrobox - Personal")},
            {2, true, true, true, false, "Items", QStringLiteral("Ferrobox - Personal > Bank Accounts (3)")},
            {0, false, true, false, true, "Main", QStringLiteral("Ferrobox - Main")},
        };
        for (const Case& c : cases) {
            // As the category's columns leave it: a "Website" field enables it.
            entry(form, "ToolWebsiteBtn")->setEnabled(true);
            form.ShowLevel(c.level, 3);
            // Logs the level so that a failing QCOMPARE can be matched to its case.
            qInfo("level %d", c.level);
            QCOMPARE(form.Level(), c.level);
            QCOMPARE(book->currentWidget()->objectName(), QLatin1String(c.page));
            QCOMPARE(entry(form, "ToolBackBtn")->isEnabled(), c.back);
            QCOMPARE(entry(form, "ToolAddBtn")->isEnabled(), c.addRemove);
            QCOMPARE(entry(form, "ToolRemoveBtn")->isEnabled(), c.addRemove);
            for (const char* tool : {"ToolViewBtn", "ToolPrintBtn", "ToolCopyBtn"})
                QCOMPARE(entry(form, tool)->isEnabled(), c.recordTools);
            for (const char* folder : {"SetFolderPassword1", "RemoveFolderPassword1", "RenameFolder1"})
                QCOMPARE(entry(form, folder)->isEnabled(), c.folderEntries);
            QCOMPARE(text(form, "MainLabel"), c.caption);
            // "Open Website" keeps its state at the records level and is off elsewhere.
            QCOMPARE(entry(form, "ToolWebsiteBtn")->isEnabled(), c.level == 2);
        }
        // Going back to level 0 resets the current folder name and root ID.
        QCOMPARE(form.CurrentFolderName, QString());
        QCOMPARE(form.CurrentRootID, 0);
        QCOMPARE(
            text(form, "TipLabel"),
            QStringLiteral(
                " Double click on the folder you want to enter or click on ADD to create a new folder."));
    }

    void everyViewCommandSwitchesToTheOtherView() {
        TMainForm form(VaultTestRoot() + QLatin1Char('/'));
        // The form must be shown, because isVisible() is false for a window that was never shown.
        form.show();
        form.ShowLevel(2);
        auto* report = form.findChild<QTreeView*>(QStringLiteral("ItemsList"));
        QVERIFY(report->isVisible());
        bool reportShown = true;
        // Each command flips the view, whichever view is current. Starting from the report (true),
        // the visibility goes false, true, false, true, and the Report1/Icons1 checks follow it.
        for (const char* command : {"ToolViewBtn", "Icons1", "Report1", "ChangeViewStyle1"}) {
            entry(form, command)->trigger();
            reportShown = !reportShown;
            QCOMPARE(report->isVisible(), reportShown);
            QCOMPARE(entry(form, "Report1")->isChecked(), reportShown);
            QCOMPARE(entry(form, "Icons1")->isChecked(), !reportShown);
        }
    }

    void secondCopyBringsForwardOrRestores() {
        TMainForm form(VaultTestRoot() + QLatin1Char('/'));
        QSignalSpy restore(&form, &TMainForm::RestoreRequested);
        // With "&Hide" as the tray text, the window counts as shown, so "ShowMain" only brings it
        // forward and emits no RestoreRequested.
        form.SetTrayEntryText(QStringLiteral("&Hide"));
        form.GetMainMsg(QStringLiteral("ShowMain"));
        QCOMPARE(restore.count(), 0);
        form.SetTrayEntryText(QStringLiteral("&Restore"));
        // A message other than "ShowMain" does nothing, even while the window is in the tray.
        form.GetMainMsg(QStringLiteral("Other"));
        QCOMPARE(restore.count(), 0);
        // No vault is open here, so the restore's login cannot read "Lock".
        MessageRecorder messages;
        // Emits RestoreRequested once. The login that follows fails, shows one message, and sets
        // Halted.
        form.GetMainMsg(QStringLiteral("ShowMain"));
        QCOMPARE(restore.count(), 1);
        QCOMPARE(messages.messages.size(), 1);
        QVERIFY(form.Halted);
    }

    void exitEndsTheProgramThroughTheShutdownSteps() {
        // Both exit commands are checked, each on a fresh form, and must end the program through
        // the same shutdown steps.
        for (const char* exit : {"Exit1", "TrayExit"}) {
            TMainForm form(VaultTestRoot() + QLatin1Char('/'));
            QSignalSpy ended(&form, &TMainForm::ProgramEnded);
            form.show();
            entry(form, exit)->trigger();
            QCOMPARE(ended.count(), 1);
            // The first signal argument is the exit code, 0 here.
            QCOMPARE(ended.at(0).at(0).toInt(), 0);
            // StartsWithWindows1 is on by default, so shutting down writes the start entry.
            QVERIFY(QFileInfo::exists(TStartEntry::FileName(QStringLiteral("Ferrobox"))));
        }
    }

    void sliderShowsTheCountAndSlidesAway() {
        TFormSlider slider;
        slider.SetCount(7);
        QCOMPARE(slider.CountText(), QStringLiteral("You have 7 items"));
        QCOMPARE(slider.size(), QSize(215, 163));
        // With a 10 ms interval the slider hides on its own. QTRY_VERIFY polls until then.
        slider.SetHideInterval(10);
        slider.show();
        QTRY_VERIFY(!slider.isVisible());  // by itself

        QSignalSpy restore(&slider, &TFormSlider::RestoreRequested);
        // A one-minute interval makes sure the hiding that follows comes from the click, not from
        // the timer.
        slider.SetHideInterval(60000);
        slider.show();
        // The point (100,100) lies inside the 215×163 slider.
        QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(100, 100));
        QTRY_VERIFY(!slider.isVisible());
        QCOMPARE(restore.count(), 1);
    }

    void shutdownStepsAndStoredOptions() {
        const QString autostart = TStartEntry::FileName(QStringLiteral("Ferrobox"));
        {
            TMainForm form(VaultTestRoot() + QLatin1Char('/'));
            QVERIFY(entry(form, "StartsWithWindows1")->isChecked());  // first-run defaults
            QVERIFY(entry(form, "AutomaticBackupData1")->isChecked());
            // Marks the program as halted before shutdown. The second FormDestroy call must change
            // nothing.
            form.Halted = true;
            form.FormDestroy();
            form.FormDestroy();                     // once only
            QCOMPARE(form.AutomaticBackups(), 0);   // no backup after a halt
            QVERIFY(QFileInfo::exists(autostart));  // written even after a halt
        }
        {
            TMainForm form(VaultTestRoot() + QLatin1Char('/'));
            // Switches to the Vista skin and the icon view, and turns start-at-login off. The
            // destroy then stores these options and removes the entry.
            entry(form, "Vista1")->trigger();
            entry(form, "Icons1")->trigger();
            entry(form, "StartsWithWindows1")->trigger();
            form.FormDestroy();
            QVERIFY(!QFileInfo::exists(autostart));
        }
        // The skin is reset here, so the restored form has to apply Vista from the stored options
        // itself.
        TVaultSkins::Apply(TSkin::Ampix);
        TMainForm restored(VaultTestRoot() + QLatin1Char('/'));
        QCOMPARE(TVaultSkins::Current(), TSkin::Vista);
        QVERIFY(entry(restored, "Vista1")->isChecked());
        QVERIFY(entry(restored, "Icons1")->isChecked());
        QVERIFY(!entry(restored, "Report1")->isChecked());
        QVERIFY(!entry(restored, "StartsWithWindows1")->isChecked());
    }
};

// Registers the class under its name with the test runner at static-initialisation time.
static VaultTestRegistration<MainWindowTest> registration("MainWindowTest");
#include "MainWindowTest.moc"

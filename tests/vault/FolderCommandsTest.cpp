// Folders at the folder level on a real vault: a protected folder asks for
// its combination before it is entered, renamed or deleted; duplicate names
// are refused with their messages; deleting a folder takes its records out
// of every category and leaves every other folder's; folder combinations are
// set, changed, kept when a change is cancelled, removed, and stored hashed.
#include <QAction>
#include <QLabel>
#include <QListView>
#include <QTest>

#include "DialogDrivers.h"
#include "VaultFixture.h"
#include "VaultTestHelpers.h"
#include "VaultTestMain.h"
#include "forms/Main.h"
#include "forms/NewPass.h"
#include "forms/PassLogin.h"
#include "shared/CombinationHash.h"
#include "shared/VaultListModel.h"

namespace {

// kSafe is the vault's own combination. It logs in, and unlocks the program after three wrong
// folder entries.
constexpr char kSafe[] = "13572468";

struct FolderVault {
    VaultFolder vault;
    // The vault's lock is stored hashed with a count of 1000.
    FolderVault() { vault.setLock(TCombinationHash::Make(QLatin1String(kSafe), 1000).toStdString()); }

    // The stored combination (hashed or plain) and hint are written straight into the folder's
    // Root row, not through the window. The QVERIFY fails if no folder has that name.
    void protect(const std::string& folder, const std::string& stored, const std::string& hint = "") {
        vault.withVault([&](const std::string& db) {
            auto root = vault.table(db, "Root");
            QVERIFY(root->Locate("RootName", {qdb::TQDBHostVariant(folder)}));
            root->Edit();
            root->FieldByName("RootPassWord").SetAsString(stored);
            root->FieldByName("RootHint").SetAsString(hint);
            root->Post();
        });
    }
    // An empty result stands both for a folder with no combination and for a missing folder.
    std::string stored(const std::string& folder) {
        std::string value;
        vault.withVault([&](const std::string& db) {
            auto root = vault.table(db, "Root");
            if (root->Locate("RootName", {qdb::TQDBHostVariant(folder)}))
                value = root->FieldByName("RootPassWord").AsString();
        });
        return value;
    }
};

// A window logged in at the folder level.
void logIn(TMainForm& form) {
    // The pad's answer is queued first, because StartTimerTimer brings up the login pad. The
    // window must be visible once the answer is in.
    enterOnPad({QLatin1String(kSafe)});
    form.StartTimerTimer();
    QVERIFY(form.isVisible());
}

// The name must appear exactly once. The row is then chosen by its position in MainModel.
void select(TMainForm& form, const QString& folder) {
    auto* list = form.findChild<QListView*>(QStringLiteral("MainList"));
    QStringList names;
    for (int i = 0; i < form.MainModel()->rowCount(); ++i) names << form.MainModel()->Value(i, 0);
    QVERIFY2(names.count(folder) == 1, qPrintable(folder));
    // indexOf returns qsizetype, while index takes an int.
    list->setCurrentIndex(form.MainModel()->index(static_cast<int>(names.indexOf(folder)), 0));
}

// This version does not check that the action is enabled.
void trigger(TMainForm& form, const char* name) {
    QAction* a = form.findChild<QAction*>(QLatin1String(name));
    QVERIFY2(a, name);
    a->trigger();
}

QStringList shownFolders(TMainForm& form) {
    QStringList names;
    for (int i = 0; i < form.MainModel()->rowCount(); ++i) names << form.MainModel()->Value(i, 0);
    return names;
}

// What the window looked like while the folder pad was up.
struct PadSeen {
    QString prompt;
    // mainVisible starts true, so a pad that never opened fails any check for a hidden window.
    bool mainVisible = true;
    QString trayEntry;
};

// Enters `entries` on the next pad (the folder pad) and notes what it saw.
void enterOnFolderPad(TMainForm& form, const QStringList& entries, PadSeen* seen) {
    // The state is read before any digits are entered. A blink interval of 5 keeps the pauses
    // between entries short. The loop stops once the pad closes, for example after an accepted
    // entry.
    onModal<TPassForm>([&form, entries, seen](TPassForm* pad) {
        seen->prompt = pad->findChild<QLabel*>(QStringLiteral("PromptLabel"))->text();
        seen->mainVisible = form.isVisible() && !form.isMinimized();
        seen->trayEntry = form.TrayEntryText();
        pad->SetBlinkInterval(5);
        for (const QString& digits : entries) {
            QTRY_VERIFY(!pad->Blinking());
            if (!pad->isVisible()) return;
            clickKeys(pad, digits);
        }
    });
}

}  // namespace

class FolderCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { qdb::DefaultSession().Close(); }

    void protectedFolderAsksItsCombinationBeforeEnteringRenamingOrDeleting() {
        FolderVault f;
        f.vault.addFolder("Personal");
        f.vault.addFolder("Work");
        f.protect("Personal", TCombinationHash::Make(QStringLiteral("11223344"), 1000).toStdString());
        TMainForm form(f.vault.home());
        logIn(form);
        QCOMPARE(shownFolders(form), (QStringList{QStringLiteral("Personal"), QStringLiteral("Work")}));

        // Entering: what the folder list's double click asks before the categories.
        PadSeen seen;
        enterOnFolderPad(form, {QStringLiteral("11223344")}, &seen);
        // Locate moves RootTable onto "Personal". AskFolderCombination asks for the folder on that
        // current row.
        QVERIFY(form.RootTable->Locate("RootName", {qdb::TQDBHostVariant(std::string("Personal"))}));
        QVERIFY(form.AskFolderCombination());
        QCOMPARE(seen.prompt, QStringLiteral("Please Enter Your\nFolder Combination"));
        // While the folder pad was up, the window was hidden and the tray entry read "&Cancel".
        // Afterwards both are back.
        QVERIFY(!seen.mainVisible);
        QCOMPARE(seen.trayEntry, QStringLiteral("&Cancel"));
        QVERIFY(form.isVisible());
        QCOMPARE(form.TrayEntryText(), QStringLiteral("&Hide"));

        // Renaming: the pad first, then the name.
        MessageRecorder messages;
        QStringList asked;
        seen = {};
        enterOnFolderPad(form, {QStringLiteral("11223344")}, &seen);
        // The answers are queued in the order the rename opens them: the pad, then the name input.
        answerInput(QStringLiteral("Private"), &asked);
        select(form, QStringLiteral("Personal"));
        trigger(form, "RenameFolder1");
        QCOMPARE(seen.prompt, QStringLiteral("Please Enter Your\nFolder Combination"));
        // asked holds the caption, the prompt and the starting text. The empty starting text means
        // the old name is not offered.
        QCOMPARE(asked, (QStringList{QStringLiteral("Ferrobox"), QStringLiteral("Please Enter Folder Name"),
                                     QString()}));
        QCOMPARE(shownFolders(form), (QStringList{QStringLiteral("Private"), QStringLiteral("Work")}));
        QVERIFY(messages.messages.isEmpty());

        // Deleting with three wrong entries: nothing deleted, the program
        // locked away with its window gone until the safe combination.
        seen = {};
        enterOnFolderPad(form,
                         {QStringLiteral("00000000"), QStringLiteral("11111111"), QStringLiteral("22222222")},
                         &seen);
        select(form, QStringLiteral("Private"));
        trigger(form, "ToolRemoveBtn");
        // Only the two delete questions appear; the wrong entries raise no box of their own.
        QCOMPARE(messages.messages.size(), 2);  // the two questions
        QVERIFY(!seen.mainVisible);
        QVERIFY(!form.isVisible() || form.isMinimized());
        QCOMPARE(form.TrayEntryText(), QStringLiteral("&Restore"));
        // The program is locked, not halted: the tray offers "&Restore", and the folders are
        // unchanged.
        QVERIFY(!form.Halted);
        QCOMPARE(f.vault.folders(), (QStringList{QStringLiteral("Private"), QStringLiteral("Work")}));
        enterOnPad({QLatin1String(kSafe)});
        // The tray's double click opens the login pad, which takes kSafe and brings the window
        // back.
        form.TrayIcon1DblClick();
        QVERIFY(form.isVisible() && !form.isMinimized());
        QCOMPARE(shownFolders(form), (QStringList{QStringLiteral("Private"), QStringLiteral("Work")}));

        // And with the right entry the folder goes.
        enterOnFolderPad(form, {QStringLiteral("11223344")}, &seen);
        select(form, QStringLiteral("Private"));
        trigger(form, "ToolRemoveBtn");
        QCOMPARE(shownFolders(form), QStringList{QStringLiteral("Work")});
    }

    void duplicateNamesAreRefusedWithTheirMessages() {
        FolderVault f;
        f.vault.addFolder("Personal");
        f.vault.addFolder("Work");
        TMainForm form(f.vault.home());
        logIn(form);
        MessageRecorder messages;
        // Adding an existing name and renaming onto one give different error texts, asserted
        // below.
        answerInput(QStringLiteral("Work"));
        trigger(form, "ToolAddBtn");
        answerInput(QStringLiteral("Work"));
        select(form, QStringLiteral("Personal"));
        trigger(form, "RenameFolder2");
        QCOMPARE(messages.messages.size(), 2);
        QCOMPARE(messages.messages[0].first, TMessageKind::Error);
        QCOMPARE(messages.messages[0].second,
                 QStringLiteral("Folder name already exists, please choose another name."));
        QCOMPARE(messages.messages[1].first, TMessageKind::Error);
        QCOMPARE(messages.messages[1].second, QStringLiteral("You can not repeat folder name."));
        QCOMPARE(f.vault.folders(), (QStringList{QStringLiteral("Personal"), QStringLiteral("Work")}));

        // Its own name is no duplicate; a blank or cancelled name does nothing.
        answerInput(QStringLiteral("Personal"));
        select(form, QStringLiteral("Personal"));
        trigger(form, "RenameFolder1");
        // A name of only blanks is treated as no name.
        answerInput(QStringLiteral("   "));
        trigger(form, "ToolAddBtn");
        answerInput(QString());
        trigger(form, "ToolAddBtn");
        answerInput(QStringLiteral("Family"));
        trigger(form, "ToolAddBtn");
        // A name longer than the field is cut at a whole character.
        answerInput(QString(79, QLatin1Char('x')) + QStringLiteral("\u00e9\u00e9"));
        // Two UTF-8 bytes each, the two é do not fit whole, so the stored name stops after the 79
        // x's instead of in the middle of a character.
        trigger(form, "ToolAddBtn");
        // Still two messages: the own name, the blank, the cancel, "Family" and the long name
        // raised none.
        QCOMPARE(messages.messages.size(), 2);
        // The folders are in storage order, so Family and the cut name come last.
        QCOMPARE(f.vault.folders(), (QStringList{QStringLiteral("Personal"), QStringLiteral("Work"),
                                                 QStringLiteral("Family"), QString(79, QLatin1Char('x'))}));
        QCOMPARE(shownFolders(form), f.vault.folders());
    }

    void deletingAFolderRemovesItsRecordsFromEveryCategoryAndNoOtherFolders() {
        FolderVault f;
        // The loop also checks that folder ids count up from 1 in the order of adding.
        for (int i = 1; i <= 12; ++i) QCOMPARE(f.vault.addFolder("Folder " + std::to_string(i)), i);
        for (const char* category : {"Bank Accounts", "Web Logins", "Secure Notes"}) {
            f.vault.addRecord(category, 1, std::string("one in ") + category);
            // Folder 12 gets records too, and its number starts with the same digit as folder 1's.
            // Contacts holds only folder 2's record.
            f.vault.addRecord(category, 12, std::string("twelve in ") + category);
        }
        f.vault.addRecord("Contacts", 2, "two");
        TMainForm form(f.vault.home());
        logIn(form);
        MessageRecorder messages;  // Yes to both questions
        select(form, QStringLiteral("Folder 1"));
        trigger(form, "ToolRemoveBtn");
        QCOMPARE(messages.messages.size(), 2);
        QCOMPARE(messages.messages[0].first, TMessageKind::Confirmation);
        QCOMPARE(
            messages.messages[0].second,
            QStringLiteral("Selected folder will be deleted.\nYou will lose all data inside this folder. "
                           "Are You Sure?"));
        QCOMPARE(messages.messages[1].first, TMessageKind::Warning);
        QCOMPARE(messages.messages[1].second,
                 QStringLiteral("Last Chance, are you sure you want to delete this folder?\nBy doing so will "
                                "cause you to lose all data in this folder."));
        // Of the 12 folders, 11 remain.
        QCOMPARE(shownFolders(form).size(), 11);
        QVERIFY(!shownFolders(form).contains(QStringLiteral("Folder 1")));
        QStringList records;  // "<category>|<folder>|<name>" without the record numbers
        // The vault file is read directly. The DataID in parts[2] is dropped, since the comparison
        // is on category, folder and name.
        for (const QString& line : vaultContents(f.vault.vaultFile(), VaultFolder::kPassword)) {
            const QStringList parts = line.split(QLatin1Char('|'));
            if (parts[0] != QLatin1String("folder"))
                records << QStringList{parts[0], parts[1], parts[3]}.join('|');
        }
        records.sort();
        // Folder 1's three records are gone. Folder 12's three and folder 2's Contacts record
        // remain.
        QCOMPARE(records, (QStringList{QStringLiteral("Bank Accounts|12|twelve in Bank Accounts"),
                                       QStringLiteral("Contacts|2|two"),
                                       QStringLiteral("Secure Notes|12|twelve in Secure Notes"),
                                       QStringLiteral("Web Logins|12|twelve in Web Logins")}));
    }

    void combinationSetChangedKeptOnCancelAndRemoved() {
        FolderVault f;
        f.vault.addFolder("Personal");
        TMainForm form(f.vault.home());
        logIn(form);
        // Set: the set-up window with the folder text.
        QString label;
        // The set-up window's handler is registered before the trigger opens it. It keeps the
        // window's text, then types 44443333 twice.
        onModal<TNewPassForm>([&label](TNewPassForm* setup) {
            label = setup->findChild<QLabel*>(QStringLiteral("RichLabel"))->text();
            setUp(setup, QStringLiteral("44443333"));
        });
        select(form, QStringLiteral("Personal"));
        trigger(form, "SetFolderPassword1");
        QVERIFY2(label.contains(QStringLiteral("To make this folder private")), qPrintable(label));
        const QString first = QString::fromStdString(f.stored("Personal"));
        // A new combination is stored hashed, never as digits.
        QVERIFY(TCombinationHash::IsHashed(first));
        QVERIFY(TCombinationHash::Matches(QStringLiteral("44443333"), first));

        // Change, cancelled in the set-up window: the old combination stays.
        PadSeen seen;
        enterOnFolderPad(form, {QStringLiteral("44443333")}, &seen);
        // ExitBtn closes the set-up window without a new combination.
        onModal<TNewPassForm>([](TNewPassForm* setup) { clickButton(setup, QStringLiteral("ExitBtn")); });
        select(form, QStringLiteral("Personal"));
        trigger(form, "SetFolderPassword2");
        // The stored value is compared exactly, so a cancel must not even store the same digits
        // hashed again.
        QCOMPARE(QString::fromStdString(f.stored("Personal")), first);

        // Change carried through.
        enterOnFolderPad(form, {QStringLiteral("44443333")}, &seen);
        onModal<TNewPassForm>([](TNewPassForm* setup) { setUp(setup, QStringLiteral("55556666")); });
        select(form, QStringLiteral("Personal"));
        trigger(form, "SetFolderPassword1");
        QVERIFY(TCombinationHash::Matches(QStringLiteral("55556666"),
                                          QString::fromStdString(f.stored("Personal"))));

        // Remove: the combination is asked once, then gone.
        enterOnFolderPad(form, {QStringLiteral("55556666")}, &seen);
        select(form, QStringLiteral("Personal"));
        trigger(form, "RemoveFolderPassword2");
        // Removal leaves the field empty, and the window stays shown.
        QCOMPARE(f.stored("Personal"), std::string());
        QVERIFY(form.isVisible());
    }

    void plainFolderCombinationIsAcceptedOnceAndHashed() {
        FolderVault f;
        f.vault.addFolder("Old");
        // The folder is given the eight digits as they stand, in the plain form that IsPlain
        // accepts.
        f.protect("Old", "24681357", "the old one");
        TMainForm form(f.vault.home());
        logIn(form);
        PadSeen seen;
        enterOnFolderPad(form, {QStringLiteral("24681357")}, &seen);
        QVERIFY(form.RootTable->Locate("RootName", {qdb::TQDBHostVariant(std::string("Old"))}));
        QVERIFY(form.AskFolderCombination());
        // One correct entry replaced the plain digits with a hashed value that still proves them.
        const QString stored = QString::fromStdString(f.stored("Old"));
        QVERIFY(TCombinationHash::IsHashed(stored));
        QVERIFY(TCombinationHash::Matches(QStringLiteral("24681357"), stored));
    }

    // Each row pairs a command's object name with the message it shows when no folder is selected.
    void commandsWithoutASelectedFolderSaySo_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::newRow("rename") << "RenameFolder1"
                                << "There is no selected folder to rename.";
        QTest::newRow("remove") << "ToolRemoveBtn"
                                << "There is no selected folder to be removed.";
        QTest::newRow("set") << "SetFolderPassword1"
                             << "There is no selected folder.";
        QTest::newRow("remove combination") << "RemoveFolderPassword2"
                                            << "There is no selected folder.";
    }
    void commandsWithoutASelectedFolderSaySo() {
        QFETCH(QString, command);
        QFETCH(QString, message);
        FolderVault f;
        f.vault.addFolder("Personal");
        TMainForm form(f.vault.home());
        logIn(form);
        MessageRecorder messages;
        // trigger takes a const char*, so the name is converted to Latin-1.
        trigger(form, command.toLatin1().constData());
        QCOMPARE(messages.messages.size(), 1);
        // Each command gives exactly one Information box with its row's text.
        QCOMPARE(messages.messages[0].first, TMessageKind::Information);
        QCOMPARE(messages.messages[0].second, message);
    }
};

static VaultTestRegistration<FolderCommandsTest> registration("FolderCommandsTest");
#include "FolderCommandsTest.moc"

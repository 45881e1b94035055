// The record viewer over a real vault, driven from the main window: the
// rows built from the category's fields (narrow masked boxes with the
// keyboard button for secrets), adding with a rejected post shown again,
// viewing and closing without a write, editing, the on-screen keyboard
// typing into the field it was opened for with its Shift kept, and the
// viewer covering the main window.
#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "MainWindowDriver.h"
#include "VaultTestHelpers.h"
#include "VaultTestMain.h"
#include "dataset/QDBSession.h"
#include "forms/AntiHackK.h"
#include "forms/ViewData.h"

namespace {

// Looks up a main-window action by its object name; callers trigger the result at once, so the
// name must match an action the form holds.
QAction* action(TMainForm& form, const char* name) {
    return form.findChild<QAction*>(QLatin1String(name));
}

// Every stored record of the open category, as "name|value of field".
QStringList stored(TMainForm& form, const char* field) {
    // Walks the items table from First to Eof, so it leaves the table's cursor moved. Field index
    // 1 is the record's name, so a Web Logins record with Site Name "Mail" and no User Name gives
    // "Mail|".
    QStringList out;
    qdb::TQDBTable& t = *form.ItemsTable;
    for (t.First(); !t.Eof(); t.Next())
        out << QString::fromStdString(t.Fields()[1].AsString() + "|" + t.FieldByName(field).AsString());
    return out;
}

void type(TViewDataForm* viewer, int row, const QString& text) {
    // Focuses the row's box and selects its text so the key clicks replace the old value instead
    // of appending. QTest::keyClicks goes through the widget's key handling, so a length limit
    // applies here as it does for a user.
    QLineEdit* box = viewer->FieldEdit(row);
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, text);
}

}  // namespace

// init gives each test slot a fresh vault with the folders "Personal" and "Work". m_folder keeps
// the id of "Personal", so tests can add records there and compare it with a stored RootID.
class RecordEditorTest : public QObject {
    Q_OBJECT

    VaultFolder* m_vault = nullptr;
    // Held here so cleanup can release the window before the vault it reads from is deleted.
    std::unique_ptr<TMainForm> m_form;
    int m_folder = 0;

    // The main window on the records of a category in folder "Personal".
    void openCategory(const char* category) {
        // Level 2 is one category's records list, reached by entering the folder and then the
        // category.
        m_form = openMainWindow(*m_vault);
        QVERIFY(m_form);
        enter(*m_form, QStringLiteral("Personal"));
        enter(*m_form, QLatin1String(category));
        QCOMPARE(m_form->Level(), 2);
    }

private slots:
    void init() {
        m_vault = new VaultFolder;
        m_folder = m_vault->addFolder("Personal");
        m_vault->addFolder("Work");
    }
    // The order matters: first the window, then the vault, then the default session is closed so
    // no connection carries into the next test.
    void cleanup() {
        m_form.reset();
        delete m_vault;
        qdb::DefaultSession().Close();
    }

    void addingRejectsBlankAndDuplicateNames() {
        addValues(*m_vault, "Web Logins", m_folder, {{"Site Name", "Mail"}});
        openCategory("Web Logins");
        // Records the messages shown while it lives, as pairs of kind and text.
        MessageRecorder messages;
        const QString rejected = QStringLiteral(
            "Field (Site Name) is a duplicated or blank.\nPlease choose a different name or cancel changes.");
        QStringList keptUser;
        int typedLength = 0;
        // Each opening of the viewer runs the next lambda. A refused Apply shows the viewer again,
        // so the four steps cover a blank name, a duplicate name, a too-long value and a final
        // Close. Done() is checked after the trigger.
        ModalSteps<TViewDataForm> steps({
            [](TViewDataForm* v) {
                // Row 2 is User Name; Site Name at row 0 stays blank, which causes the first
                // refusal.
                type(v, 2, QStringLiteral("ada"));  // no name
                clickButton(v, QStringLiteral("ApplyBtn"));
            },
            [&](TViewDataForm* v) {
                // The viewer shown again still holds the typed user name, so a refusal does not
                // lose the user's entry.
                keptUser << v->FieldEdit(2)->text();
                type(v, 0, QStringLiteral("Mail"));  // a name this folder has
                clickButton(v, QStringLiteral("ApplyBtn"));
            },
            [&](TViewDataForm* v) {
                keptUser << v->FieldEdit(2)->text();
                // A field holds 255 bytes: typing stops there; the keyboard
                // can go past it, and the post is refused before the table
                // would cut the text.
                type(v, 0, QStringLiteral("Long"));
                // Row 4 (E-mail) gets 300 typed characters and the box stops at 255, recorded as
                // typedLength. The new unique name "Long" lets this post pass the blank and
                // duplicate checks, so the length check is reached.
                type(v, 4, QString(300, QLatin1Char('x')));
                typedLength = static_cast<int>(v->FieldEdit(4)->text().size());
                // setText skips the key handling. 200 characters are under the 255 limit, but at
                // two UTF-8 bytes each they make 400 bytes. That is why User Name is the field
                // named in the third message.
                v->FieldEdit(2)->setText(QString(200, QChar(0x0410)));
                clickButton(v, QStringLiteral("ApplyBtn"));
            },
            [&](TViewDataForm* v) {
                // Only the first two characters are kept for the comparison; the box still holds
                // all 200.
                keptUser << v->FieldEdit(2)->text().left(2);
                clickButton(v, QStringLiteral("CloseBtn"));
            },
        });
        // The steps run inside this trigger while the viewer is modal, and the checks below read
        // what they captured.
        action(*m_form, "ToolAddBtn")->trigger();
        QVERIFY(steps.Done());
        QCOMPARE(messages.messages.size(), 3);
        // The blank name and the duplicate name both produce the same Error text.
        for (int i = 0; i < 2; ++i) QCOMPARE(messages.messages[i], qMakePair(TMessageKind::Error, rejected));
        QCOMPARE(messages.messages[2].second,
                 QStringLiteral("Field (User Name) is too long.\nPlease shorten it or cancel changes."));
        QCOMPARE(typedLength, 255);
        QCOMPARE(keptUser, (QStringList{"ada", "ada", QString(2, QChar(0x0410))}));
        // None of the four openings posted anything, so only the record added before the window
        // opened is stored.
        QCOMPARE(stored(*m_form, "User Name"), QStringList{"Mail|"});

        // A good name is stored in the open folder and listed.
        ModalSteps<TViewDataForm> add({[](TViewDataForm* v) {
            type(v, 0, QStringLiteral("Shop"));
            v->NotesMemo()->setPlainText(QStringLiteral("two\nlines"));
            clickButton(v, QStringLiteral("ApplyBtn"));
        }});
        // AddNewData1 is the menu route to an empty viewer, alongside the ToolAddBtn used above.
        action(*m_form, "AddNewData1")->trigger();
        QVERIFY(add.Done());
        // The memo's line break is stored unchanged, and records stay in table order.
        QCOMPARE(stored(*m_form, "Notes"), (QStringList{"Mail|", "Shop|two\nlines"}));
        QCOMPARE(caption(*m_form), QStringLiteral("Ferrobox - Personal > Web Logins (2)"));
        // Locate moves the table cursor to the new record, so RootID is read from that record.
        QVERIFY(m_form->ItemsTable->Locate("Site Name", {std::string("Shop")}));
        QCOMPARE(m_form->ItemsTable->FieldByName("RootID").AsInteger(), m_folder);
    }

    void viewingWritesOnlyAppliedChanges() {
        addValues(*m_vault, "Web Logins", m_folder, {{"Site Name", "Mail"}, {"User Name", "ada"}});
        openCategory("Web Logins");
        int posts = 0;
        // The table's AfterPost is replaced by a counter, so posts counts every write made to the
        // items table.
        m_form->ItemsTable->AfterPost = [&posts](qdb::TQDBBaseDataSet&) { ++posts; };
        bool applyAtFirst = true, applyAfterTyping = false, focusFirst = false;
        QString title, shown;
        QRect placed;
        onModal<TViewDataForm>([&](TViewDataForm* v) {
            // Apply starts disabled on an unchanged record, and the first edit enables it.
            applyAtFirst = v->ApplyButton()->isEnabled();
            title = v->windowTitle();
            placed = v->geometry();
            shown = v->FieldEdit(0)->text() + "|" + v->FieldEdit(2)->text();
            focusFirst = v->focusWidget() == v->FieldEdit(0);
            type(v, 2, QStringLiteral("lovelace"));
            applyAfterTyping = v->ApplyButton()->isEnabled();
            clickButton(v, QStringLiteral("CloseBtn"));
        });
        // A double click on row 0 opens that record in the viewer.
        doubleClickRow(itemsList(*m_form), 0);
        QCOMPARE(shown, QStringLiteral("Mail|ada"));
        QVERIFY(focusFirst);
        QVERIFY(!applyAtFirst);
        QVERIFY(applyAfterTyping);
        QCOMPARE(title, caption(*m_form));
        QCOMPARE(placed, m_form->geometry());  // it covers the main window
        // Closing after typing discards the edit: no post is made and the stored value is
        // unchanged.
        QCOMPARE(posts, 0);
        QCOMPARE(stored(*m_form, "User Name"), QStringList{"Mail|ada"});

        onModal<TViewDataForm>([](TViewDataForm* v) {
            type(v, 2, QStringLiteral("lovelace"));
            clickButton(v, QStringLiteral("ApplyBtn"));
        });
        // Selects row 0 so EditorViewData1, the menu route besides the double click, opens that
        // record.
        clickRow(itemsList(*m_form), 0);
        action(*m_form, "EditorViewData1")->trigger();
        QCOMPARE(posts, 1);
        QCOMPARE(stored(*m_form, "User Name"), QStringList{"Mail|lovelace"});
        // The list is refilled after the post, so column 2 (User Name) shows the new value.
        QCOMPARE(m_form->ItemsModel()->Value(0, 2), QStringLiteral("lovelace"));
    }

    void rowsFollowTheCategoryFields() {
        openCategory("Secure Notes");
        int lines = -1;
        bool memo = false;
        onModal<TViewDataForm>([&](TViewDataForm* v) {
            // Secure Notes has the fields Title and Notes. Notes becomes the memo, which leaves
            // exactly one line edit, for Title.
            lines = static_cast<int>(v->findChildren<QLineEdit*>().size());
            memo = v->NotesMemo() != nullptr;
            clickButton(v, QStringLiteral("CloseBtn"));
        });
        action(*m_form, "ToolAddBtn")->trigger();
        QCOMPARE(lines, 1);
        QVERIFY(memo);
    }

    void secretFieldsAndTheKeyboard() {
        openCategory("Bank Accounts");  // "Password " at row 5, "PIN " at row 6
        QRect passwordBox, nameBox, button;
        QPoint keyboardAt, buttonCorner;
        QString keyCaption;
        bool noButtonOnName = false;
        bool masked = false, shownByEye = false, secondOpeningTypesUpper = false;
        // Two openings of the on-screen keyboard: the first from the Password button, the second
        // from the PIN button.
        ModalSteps<TAntiHackKForm> keys({
            [&](TAntiHackKForm* k) {
                keyboardAt = k->pos();
                // Shift is clicked once and stays on for both letters, so "AB" is appended after
                // "typed".
                for (const char* key : {"KeyShiftL", "Keya", "Keyb"}) clickButton(k, QLatin1String(key));
                // Esc closes the keyboard but keeps what it typed; the stored Password is
                // "typedAB".
                clickButton(k, QStringLiteral("KeyEsc"));
            },
            [&](TAntiHackKForm* k) {
                clickButton(k, QStringLiteral("Keyc"));  // Shift from the last opening still holds
                secondOpeningTypesUpper = k->Target()->text() == QStringLiteral("C");
                clickButton(k, QStringLiteral("KeyEnter"));
            },
        });
        ModalSteps<TViewDataForm> viewer({[&](TViewDataForm* v) {
            // A name is needed, or Apply would be refused.
            type(v, 0, QStringLiteral("Savings"));
            QLineEdit* password = v->FieldEdit(5);
            passwordBox = password->geometry();
            nameBox = v->FieldEdit(0)->geometry();
            masked = password->echoMode() == QLineEdit::Password;
            // Secret rows carry a button named AntiHackBtn plus the row number; row 0 gets none.
            auto* key = v->findChild<QPushButton*>(QStringLiteral("AntiHackBtn5"));
            button = key->geometry();
            keyCaption = key->text();
            noButtonOnName = !v->findChild<QPushButton*>(QStringLiteral("AntiHackBtn0"));
            // The eye action for row 5 switches the box to normal echo, showing the secret.
            v->findChild<QAction*>(QStringLiteral("ShowSecret5"))->trigger();
            shownByEye = password->echoMode() == QLineEdit::Normal;
            QTest::keyClicks(password, QStringLiteral("typed"));
            // mapTo gives the button's corner inside the viewer, and adding the viewer's top-left
            // puts it in the coordinates the keyboard's pos() is compared in. Adding the width
            // gives the point one past the right edge.
            const QPoint topLeft = key->mapTo(v, QPoint(0, 0)) + v->geometry().topLeft();
            buttonCorner = QPoint(topLeft.x() + key->width(), topLeft.y() + key->height());
            // Opens the keyboard for row 5, which runs the first keyboard step.
            QTest::mouseClick(key, Qt::LeftButton);
            // Then opens it for row 6 (PIN), which runs the second step.
            QTest::mouseClick(v->findChild<QPushButton*>(QStringLiteral("AntiHackBtn6")), Qt::LeftButton);
            clickButton(v, QStringLiteral("ApplyBtn"));
        }});
        action(*m_form, "ToolAddBtn")->trigger();
        QVERIFY(viewer.Done());
        QVERIFY(keys.Done());
        // Rows start at y 5 and sit 25 pixels apart, so row 5 is at 130. A secret box is half the
        // 290 width (145), and its button sits at x 320 (170 + 145 + 5), 3 pixels higher, with a
        // width of 140.
        QCOMPARE(nameBox, QRect(170, 5, 290, nameBox.height()));
        QCOMPARE(passwordBox, QRect(170, 5 * 25 + 5, 145, passwordBox.height()));
        QCOMPARE(button.topLeft(), QPoint(320, 5 * 25 + 2));
        QCOMPARE(button.width(), 140);
        QCOMPARE(keyCaption, QStringLiteral("(Anti-Hacker Keyboard)"));
        QVERIFY(noButtonOnName);
        QVERIFY(masked);
        QVERIFY(shownByEye);
        QVERIFY(secondOpeningTypesUpper);
        // The keyboard's right edge under the button's, 30 pixels below it.
        QCOMPARE(keyboardAt, QPoint(buttonCorner.x() - 399, buttonCorner.y() + 30));
        // Typed and clicked text both reach the fields named with the space.
        QCOMPARE(stored(*m_form, "Password "), QStringList{"Savings|typedAB"});
        QCOMPARE(stored(*m_form, "PIN "), QStringList{"Savings|C"});
        // The list masks them, the value is kept.
        QCOMPARE(m_form->ItemsModel()->Value(0, 5), QStringLiteral("typedAB"));
        QCOMPARE(m_form->ItemsModel()->data(m_form->ItemsModel()->index(0, 5), Qt::DisplayRole).toString(),
                 QString::fromUtf16(TVaultListModel::kMask));
    }

    void valuesAreShownAsText() {
        // Markup and an entity check that the value is shown as text and not rendered.
        const std::string markup = "<b>bold</b> &amp; <img src=x>";
        const std::string longNotes(20000, 'n');
        addValues(*m_vault, "Web Logins", m_folder,
                  {{"Site Name", markup}, {"User Name", "\xD0\x90\xD0\xB4\xD0\xB0"}, {"Notes", longNotes}});
        openCategory("Web Logins");
        const TVaultListModel* items = m_form->ItemsModel();
        QCOMPARE(items->data(items->index(0, 0), Qt::DisplayRole).toString(), QString::fromStdString(markup));
        // All 20000 characters of Notes (column 5) are kept, while the display text is cut to
        // kDisplayLength + 1 characters.
        QCOMPARE(items->Value(0, 5).size(), 20000);
        QCOMPARE(items->data(items->index(0, 5), Qt::DisplayRole).toString().size(),
                 TVaultListModel::kDisplayLength + 1);
        QString name, notes;
        bool plainLabel = false;
        onModal<TViewDataForm>([&](TViewDataForm* v) {
            name = v->FieldEdit(0)->text();
            notes = v->NotesMemo()->toPlainText();
            // A plain-text label shows a field name literally rather than as markup.
            plainLabel = v->findChild<QLabel*>(QStringLiteral("FieldLabel0"))->textFormat() == Qt::PlainText;
            clickButton(v, QStringLiteral("CloseBtn"));
        });
        doubleClickRow(itemsList(*m_form), 0);
        QVERIFY(plainLabel);
        QCOMPARE(name, QString::fromStdString(markup));
        QCOMPARE(notes.size(), 20000);
        QCOMPARE(items->Value(0, 2), QString::fromUtf8("\xD0\x90\xD0\xB4\xD0\xB0"));
    }
};

// Registers the class under this name with the shared test main.
static VaultTestRegistration<RecordEditorTest> registration("RecordEditorTest");
#include "RecordEditorTest.moc"

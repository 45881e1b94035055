// The main window's lists over a real vault: the three levels and "Back",
// the records list built from a category's fields (the secret column masked,
// "DataID" hidden, "Open Website" only with a "Website" field), sorting by
// column, deleting checked records, the clipboard with its secret hint and
// delay, opening web addresses, the search box, and a damaged category.
#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QStackedWidget>
#include <QTest>

#include "MainWindowDriver.h"
#include "VaultTestHelpers.h"
#include "VaultTestMain.h"
#include "dataset/QDBSession.h"
#include "forms/ViewData.h"
#include "shared/SecretClipboard.h"
#include "shared/WebAddress.h"

namespace {

// Catches the addresses handed to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // Routes each listed scheme to the slot open, so QDesktopServices::openUrl calls for these
    // schemes are appended to opened instead of reaching the system.
    UrlCatcher() {
        for (const char* scheme : {"http", "https", "ftp", "file", "javascript", "mailto"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    // Removes the same handlers, so no later openUrl call reaches a destroyed catcher.
    ~UrlCatcher() override {
        for (const char* scheme : {"http", "https", "ftp", "file", "javascript", "mailto"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

QAction* action(TMainForm& form, const char* name) {
    return form.findChild<QAction*>(QLatin1String(name));
}

// Reads raw values through Value, so a secret column gives its stored text rather than the mask.
QStringList column(const TVaultListModel* model, int c) {
    QStringList values;
    for (int r = 0; r < model->rowCount(); ++r) values << model->Value(r, c);
    return values;
}

}  // namespace

class RecordsListTest : public QObject {
    Q_OBJECT

private slots:
    // Each test builds its own VaultFolder; closing the default session here ends the connection
    // before the next test starts.
    void cleanup() { qdb::DefaultSession().Close(); }

    void threeLevelsBackAndTheRecordsColumns() {
        VaultFolder vault;
        const int personal = vault.addFolder("Personal");
        const int work = vault.addFolder("Work");
        addValues(vault, "Web Logins", personal,
                  {{"Site Name", "Mail"}, {"User Name", "ada"}, {"Password ", "s3cret"}});
        addValues(vault, "Web Logins", personal, {{"Site Name", "Shop"}});
        addValues(vault, "Web Logins", work, {{"Site Name", "Intranet"}});
        auto form = openMainWindow(vault);
        auto* book = form->findChild<QStackedWidget*>(QStringLiteral("Book"));
        QCOMPARE(caption(*form), QStringLiteral("Ferrobox - Main"));
        // Level 0 lists the folders, in the order they were added.
        QCOMPARE(column(form->MainModel(), 0), (QStringList{"Personal", "Work"}));

        enter(*form, QStringLiteral("Personal"));
        QCOMPARE(form->Level(), 1);
        QCOMPARE(caption(*form), QStringLiteral("Ferrobox - Personal"));
        // Level 1 lists the 12 categories, including those with no records in this folder (Secure
        // Notes shows "(0)" below).
        QCOMPARE(form->MainModel()->rowCount(), 12);
        QCOMPARE(form->CurrentRootID, personal);

        enter(*form, QStringLiteral("Web Logins"));
        QCOMPARE(form->Level(), 2);
        QCOMPARE(book->currentWidget()->objectName(), QStringLiteral("Items"));
        QCOMPARE(caption(*form), QStringLiteral("Ferrobox - Personal > Web Logins (2)"));
        // This model pointer is used again after later navigation, so the form refills the same
        // model for each category.
        TVaultListModel* items = form->ItemsModel();
        QCOMPARE(items->Columns(), (QStringList{"Site Name", "Website", "User Name", "Password ", "E-mail",
                                                "Notes", "DataID"}));
        // DataID, the last of the 7 columns, is kept in the model but hidden in the view.
        QVERIFY(itemsList(*form)->isColumnHidden(6));
        QCOMPARE(itemsList(*form)->columnWidth(0), 150);
        QCOMPARE(column(items, 0), (QStringList{"Mail", "Shop"}));
        // The secret shows masked; the value stays for the clipboard and editor.
        const int mail = rowOf(items, QStringLiteral("Mail"));
        QCOMPARE(items->data(items->index(mail, 3), Qt::DisplayRole).toString(),
                 QString::fromUtf16(TVaultListModel::kMask));
        QCOMPARE(items->Value(mail, 3), QStringLiteral("s3cret"));
        // An empty secret displays as empty text, not as the mask.
        QCOMPARE(items->data(items->index(rowOf(items, "Shop"), 3), Qt::DisplayRole).toString(), QString());
        QVERIFY(action(*form, "ToolWebsiteBtn")->isEnabled());
        QVERIFY(action(*form, "OpenSelectedDataWebsite1")->isEnabled());
        // The clipboard menu: fields 1 .. n-2, tagged from -1.
        QStringList entries;
        for (QAction* a : form->findChild<QMenu*>(QStringLiteral("ClipboardMenu"))->actions())
            entries << a->text() + QLatin1Char('/') + a->data().toString();
        // Each tag is the column index minus one: Site Name at column 0 gets -1, and Password at
        // column 3 gets 2. That is why "Clipboard2" copies the password in the clipboard test.
        QCOMPARE(entries, (QStringList{"Site Name/-1", "Website/0", "User Name/1", "Password /2", "E-mail/3",
                                       "Notes/4"}));

        action(*form, "ToolBackBtn")->trigger();
        QCOMPARE(form->Level(), 1);
        QCOMPARE(book->currentWidget()->objectName(), QStringLiteral("Main"));
        // The website actions are off away from a records list.
        QVERIFY(!action(*form, "ToolWebsiteBtn")->isEnabled());
        // No records of this folder: an empty list, "(0)"; no "Website" field:
        // "Open Website" stays off.
        enter(*form, QStringLiteral("Secure Notes"));
        QCOMPARE(caption(*form), QStringLiteral("Ferrobox - Personal > Secure Notes (0)"));
        // The same items model, refilled, now holds no rows, because no Secure Notes record exists
        // in "Personal".
        QCOMPARE(items->rowCount(), 0);
        QCOMPARE(items->Columns(), (QStringList{"Title", "Notes", "DataID"}));
        QVERIFY(!action(*form, "ToolWebsiteBtn")->isEnabled());
        QVERIFY(!action(*form, "OpenSelectedDataWebsite1")->isEnabled());

        action(*form, "ToolBackBtn")->trigger();
        action(*form, "ToolBackBtn")->trigger();
        QCOMPARE(form->Level(), 0);
        QCOMPARE(caption(*form), QStringLiteral("Ferrobox - Main"));
        enter(*form, QStringLiteral("Work"));
        enter(*form, QStringLiteral("Web Logins"));
        // Only the record added to "Work" is listed; the two from "Personal" are filtered out by
        // folder.
        QCOMPARE(column(items, 0), QStringList{"Intranet"});
        QCOMPARE(caption(*form), QStringLiteral("Ferrobox - Work > Web Logins (1)"));
    }

    void sortingByColumnClicks() {
        VaultFolder vault;
        const int folder = vault.addFolder("Personal");
        addValues(vault, "Web Logins", folder, {{"Site Name", "beta"}, {"User Name", "10"}});
        addValues(vault, "Web Logins", folder, {{"Site Name", "Alpha"}, {"User Name", "9"}});
        addValues(vault, "Web Logins", folder, {{"Site Name", "gamma"}, {"User Name", "2"}});
        auto form = openMainWindow(vault);
        enter(*form, QStringLiteral("Personal"));
        enter(*form, QStringLiteral("Web Logins"));
        const TVaultListModel* items = form->ItemsModel();
        struct Step {
            int column;
            QStringList names;
        };
        // The User Name values are beta "10", Alpha "9" and gamma "2". After the descending click
        // on column 0, clicking column 2 sorts descending as text: "9" > "2" > "10" gives Alpha,
        // gamma, beta. The next click reverses that order.
        const Step steps[] = {
            {0, {"Alpha", "beta", "gamma"}},  // case does not count
            {0, {"gamma", "beta", "Alpha"}},  // the same column again reverses
            {2, {"Alpha", "gamma", "beta"}},  // another column keeps descending: "9" > "2" > "10" as text
            {2, {"beta", "gamma", "Alpha"}},
        };
        for (const Step& s : steps) {
            clickHeader(itemsList(*form), s.column);
            QCOMPARE(column(items, 0), s.names);
        }
        // The selection follows its record through a sort.
        clickRow(itemsList(*form), rowOf(items, "gamma"));
        // After the last step, which was ascending, clicking column 0 sorts ascending, and the
        // current index still points at gamma.
        clickHeader(itemsList(*form), 0);
        const QModelIndex current = itemsList(*form)->currentIndex();
        QCOMPARE(items->Value(current.row(), 0), QStringLiteral("gamma"));

        // Refilled after a change the order stays; a category opened afresh
        // starts unsorted, so its first click sorts rather than reverses.
        form->ListRecords();
        QCOMPARE(column(items, 0), (QStringList{"Alpha", "beta", "gamma"}));
        action(*form, "ToolBackBtn")->trigger();
        enter(*form, QStringLiteral("Web Logins"));
        // Reopening shows the records in the order they were added, with no sort.
        QCOMPARE(column(items, 0), (QStringList{"beta", "Alpha", "gamma"}));
        clickHeader(itemsList(*form), 0);
        QCOMPARE(column(items, 0), (QStringList{"Alpha", "beta", "gamma"}));
    }

    void deletingCheckedRecords() {
        VaultFolder vault;
        const int folder = vault.addFolder("Personal");
        for (const char* name : {"a", "b", "c", "d"}) addValues(vault, "Contacts", folder, {{"Name", name}});
        auto form = openMainWindow(vault);
        enter(*form, QStringLiteral("Personal"));
        enter(*form, QStringLiteral("Contacts"));
        TVaultListModel* items = form->ItemsModel();
        {
            MessageRecorder messages;
            // With nothing checked, removing shows the message and deletes nothing.
            action(*form, "ToolRemoveBtn")->trigger();
            QCOMPARE(messages.messages.size(), 1);
            QCOMPARE(messages.messages[0].second, QStringLiteral("There is no selected data."));
        }
        // Checks b and c through the model's check-state role, the same role the row checkboxes
        // use.
        for (const char* name : {"b", "c"})
            items->setData(items->index(rowOf(items, name), 0), Qt::Checked, Qt::CheckStateRole);
        {
            // MessageRecorder(false) answers the confirmation with no, so both the list and the
            // table keep all 4 records.
            MessageRecorder no(false);
            action(*form, "RemoveSelectedData1")->trigger();
            QCOMPARE(no.messages[0],
                     qMakePair(TMessageKind::Confirmation,
                               QStringLiteral("Are you sure you want to delete all selected data?")));
            QCOMPARE(items->rowCount(), 4);
            QCOMPARE(form->ItemsTable->RecordCount(), 4);
        }
        // The default recorder answers yes, so the checked records are deleted.
        MessageRecorder yes;
        action(*form, "ToolRemoveBtn")->trigger();
        QCOMPARE(column(items, 0), (QStringList{"a", "d"}));
        QCOMPARE(caption(*form), QStringLiteral("Ferrobox - Personal > Contacts (2)"));
        QStringList stored;
        // Reads back from the table to show the records are gone from storage, not only from the
        // list.
        for (form->ItemsTable->First(); !form->ItemsTable->Eof(); form->ItemsTable->Next())
            stored << QString::fromStdString(form->ItemsTable->FieldByName("Name").AsString());
        QCOMPARE(stored, (QStringList{"a", "d"}));

        action(*form, "SelectAll1")->trigger();
        QCOMPARE(items->CheckedCount(), 2);
        action(*form, "UnselectAll1")->trigger();
        QCOMPARE(items->CheckedCount(), 0);
    }

    void clipboardCopiesValuesAndClearsSecrets() {
        VaultFolder vault;
        const int folder = vault.addFolder("Personal");
        addValues(vault, "Web Logins", folder, {{"Site Name", "Mail"}, {"Password ", "pa55"}});
        auto form = openMainWindow(vault);
        enter(*form, QStringLiteral("Personal"));
        enter(*form, QStringLiteral("Web Logins"));
        auto* menu = form->findChild<QMenu*>(QStringLiteral("ClipboardMenu"));
        // The menu's actions are named "Clipboard" plus their tag, for example "Clipboard2" for
        // Password.
        const auto copy = [menu](const char* entry) {
            menu->findChild<QAction*>(QLatin1String(entry))->trigger();
        };
        QClipboard* clipboard = QGuiApplication::clipboard();
        {
            MessageRecorder messages;
            // No row is selected yet, so the copy only shows a message.
            copy("Clipboard-1");
            QCOMPARE(messages.messages.size(), 1);  // nothing selected
        }
        clickRow(itemsList(*form), 0);
        clipboard->setText(QStringLiteral("before"));
        // Copying an empty value replaces "before" with nothing. Website is not a secret, so no
        // hint format is added.
        copy("Clipboard0");  // "Website", empty
        QCOMPARE(clipboard->text(), QString());
        QVERIFY(!clipboard->mimeData()->hasFormat(TSecretClipboard::kHintFormat));
        copy("Clipboard-1");
        QCOMPARE(clipboard->text(), QStringLiteral("Mail"));

        // A secret: marked, and gone after the delay.
        form->Clipboard()->SetClearDelay(30);
        copy("Clipboard2");
        QCOMPARE(clipboard->text(), QStringLiteral("pa55"));
        // Only a secret copy gets the hint format, with the bytes "secret".
        QCOMPARE(clipboard->mimeData()->data(TSecretClipboard::kHintFormat), QByteArray("secret"));
        QVERIFY(form->Clipboard()->Pending());
        // QTRY_VERIFY keeps processing events until the clear timer has fired.
        QTRY_VERIFY(!form->Clipboard()->Pending());
        QCOMPARE(clipboard->text(), QString());

        // Something copied meanwhile stays.
        copy("Clipboard2");
        // The clipboard changes before the timer fires. The timer then ends, but leaves the other
        // program's text in place.
        clipboard->setText(QStringLiteral("copied elsewhere"));
        QTRY_VERIFY(!form->Clipboard()->Pending());
        QCOMPARE(clipboard->text(), QStringLiteral("copied elsewhere"));

        // The end of the program takes a waiting secret away.
        form->Clipboard()->SetClearDelay(60000);
        copy("Clipboard2");
        form->FormDestroy();
        QCOMPARE(clipboard->text(), QString());
    }

    // An empty expected string means TWebAddress refuses the value.
    void webAddresses_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("opened");
        QTest::newRow("bare host") << "bank.example"
                                   << "http://bank.example";
        QTest::newRow("host and port") << "bank.example:8443/login"
                                       << "http://bank.example:8443/login";
        QTest::newRow("https") << "https://bank.example/a?b=c"
                               << "https://bank.example/a?b=c";
        QTest::newRow("ftp") << "FTP://files.example"
                             << "ftp://files.example";
        // file, javascript and mailto values, and a scheme with no host, all give an empty URL.
        QTest::newRow("file") << "file:///etc/passwd"
                              << "";
        QTest::newRow("file without slashes") << "file:/etc/passwd"
                                              << "";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "";
        QTest::newRow("mail") << "mailto:ada@example.org"
                              << "";
        QTest::newRow("no host") << "http://"
                                 << "";
    }

    void webAddresses() {
        QFETCH(QString, value);
        QFETCH(QString, opened);
        QCOMPARE(TWebAddress::FromValue(value).toString(), opened);
    }

    void openWebsiteOpensOnlyWebAddresses() {
        VaultFolder vault;
        const int folder = vault.addFolder("Personal");
        const char* values[] = {"bank.example", "file:///etc/passwd", "javascript:alert(1)", ""};
        // Adds Site 0 to Site 3, each with the matching Website value from values.
        for (int i = 0; i < 4; ++i)
            addValues(vault, "Web Logins", folder,
                      {{"Site Name", "Site " + std::to_string(i)}, {"Website", values[i]}});
        auto form = openMainWindow(vault);
        enter(*form, QStringLiteral("Personal"));
        enter(*form, QStringLiteral("Web Logins"));
        // The catcher is installed before any Open Website action, so no address reaches the
        // desktop.
        UrlCatcher urls;
        MessageRecorder messages;
        action(*form, "ToolWebsiteBtn")->trigger();
        // takeFirst removes the message, so the checks below start from an empty list.
        QCOMPARE(messages.messages.takeFirst().second, QStringLiteral("There is no selected data."));

        const auto open = [&](const char* site) {
            clickRow(itemsList(*form), rowOf(form->ItemsModel(), QLatin1String(site)));
            action(*form, "OpenSelectedDataWebsite1")->trigger();
        };
        open("Site 0");
        QCOMPARE(urls.opened, QList<QUrl>{QUrl(QStringLiteral("http://bank.example"))});
        QVERIFY(messages.messages.isEmpty());
        // Each refused address shows one Information message and opens nothing.
        for (const char* refused : {"Site 1", "Site 2"}) {
            open(refused);
            QCOMPARE(messages.messages.size(), 1);
            QCOMPARE(messages.messages.takeFirst().first, TMessageKind::Information);
        }
        // An empty Website neither opens anything nor shows a message.
        open("Site 3");  // empty: nothing at all
        QVERIFY(messages.messages.isEmpty());
        QCOMPARE(urls.opened.size(), 1);
    }

    void searchBoxFiltersAndSearchesTheFolder() {
        VaultFolder vault;
        const int folder = vault.addFolder("Personal");
        const int other = vault.addFolder("Other");
        addValues(vault, "Web Logins", folder,
                  {{"Site Name", "Bank"}, {"User Name", "alice"}, {"Password ", "x"}});
        addValues(vault, "Web Logins", folder,
                  {{"Site Name", "Mail"}, {"User Name", "bob"}, {"Password ", "alice"}});
        addValues(vault, "Contacts", folder, {{"Name", "Alice Smith"}, {"Notes", "met at the bank"}});
        addValues(vault, "Contacts", other, {{"Name", "Alice Jones"}});
        auto form = openMainWindow(vault);
        auto* box = form->findChild<QLineEdit*>(QStringLiteral("SearchBox"));
        enter(*form, QStringLiteral("Personal"));
        enter(*form, QStringLiteral("Web Logins"));
        // As the user types: any shown field but a secret, any case.
        QTest::keyClicks(box, QStringLiteral("ALI"));
        QCOMPARE(column(form->ItemsModel(), 0), QStringList{"Bank"});
        box->clear();
        QCOMPARE(form->ItemsModel()->rowCount(), 2);

        // Enter on the categories level: every category of this folder.
        action(*form, "ToolBackBtn")->trigger();
        // Going back empties the search box.
        QCOMPARE(box->text(), QString());
        QTest::keyClicks(box, QStringLiteral("bank"));
        // Return on the categories level searches every category of the open folder instead of
        // filtering one list.
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(form->Level(), int(TMainForm::kFoundLevel));
        TVaultListModel* found = form->ItemsModel();
        // There are two matches: Web Logins "Bank" by Site Name, and Contacts "Alice Smith" by
        // Notes ("met at the bank"). "Alice Jones" belongs to the other folder and is not
        // searched. The columns are category, record name and matching field.
        QCOMPARE(found->rowCount(), 2);
        QCOMPARE(found->Value(0, 0) + "/" + found->Value(0, 1) + "/" + found->Value(0, 2),
                 QStringLiteral("Web Logins/Bank/Site Name"));
        QCOMPARE(found->Value(1, 0) + "/" + found->Value(1, 1) + "/" + found->Value(1, 2),
                 QStringLiteral("Contacts/Alice Smith/Notes"));
        QCOMPARE(caption(*form), QStringLiteral("Ferrobox - Personal > Search \"bank\" (2)"));
        // Adding and removing are off while a search result is shown.
        QVERIFY(!action(*form, "ToolAddBtn")->isEnabled());
        QVERIFY(!action(*form, "ToolRemoveBtn")->isEnabled());

        // A double click opens the record in its category.
        QString shown;
        onModal<TViewDataForm>([&shown](TViewDataForm* viewer) {
            shown = viewer->FieldEdit(0)->text();
            clickButton(viewer, QStringLiteral("CloseBtn"));
        });
        doubleClickRow(itemsList(*form), 1);
        QCOMPARE(shown, QStringLiteral("Alice Smith"));
        // Opening the found record moves the window to level 2 of that record's category.
        QCOMPARE(form->Level(), 2);
        QCOMPARE(caption(*form), QStringLiteral("Ferrobox - Personal > Contacts (1)"));
    }

    void damagedCategoryHalts() {
        VaultFolder vault;
        vault.addFolder("Personal");
        // Appends a DataTypes row in which only TypeName is set.
        vault.withVault([&](const std::string& db) {
            auto types = vault.table(db, "DataTypes");
            types->Append();
            types->FieldByName("TypeName").SetAsString("Lost Category");
            types->Post();
        });
        auto form = openMainWindow(vault);
        MessageRecorder messages;
        enter(*form, QStringLiteral("Personal"));
        enter(*form, QStringLiteral("Lost Category"));
        // Entering that category sets Halted and shows exactly one Plain message.
        QVERIFY(form->Halted);
        QCOMPARE(messages.messages.size(), 1);
        QCOMPARE(messages.messages[0].first, TMessageKind::Plain);
        QCOMPARE(
            messages.messages[0].second,
            QStringLiteral("Error: Program is corrupted..\n\nPlease restore backup database, Or\nReinstall "
                           "the program."));
    }
};

// Registers the class under this name with the shared test main.
static VaultTestRegistration<RecordsListTest> registration("RecordsListTest");
#include "RecordsListTest.moc"

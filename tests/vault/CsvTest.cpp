// CSV files of a category: the RFC 4180 reader and writer on their own
// (quoting both ways, line breaks, broken quoting with its line), and the
// main window's "Export Category to CSV.." and "Import CSV into Category.."
// over a real vault — a round trip into an empty category, secret fields
// only after the warning, skipped duplicates, and files that must change
// nothing.
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "DialogDrivers.h"
#include "MainWindowDriver.h"
#include "VaultTestHelpers.h"
#include "VaultTestMain.h"
#include "dataset/QDBSession.h"
#include "shared/Csv.h"

namespace {

// If the action is missing or disabled, the QVERIFY2 records a failure and returns before the
// trigger, so a command the current level switches off is never fired.
void trigger(TMainForm& form, const char* name) {
    QAction* a = form.findChild<QAction*>(QLatin1String(name));
    QVERIFY2(a, name);
    QVERIFY2(a->isEnabled(), name);
    a->trigger();
}

// Every shown record of the records list, without its "DataID".
QList<QStringList> shownRecords(const TVaultListModel* model) {
    // Every column except the last goes into the row. Sorting the rows lets two lists compare
    // equal even when the model shows them in another order, as it may after an import.
    QList<QStringList> rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c + 1 < model->columnCount(); ++c) row << model->Value(r, c);
        rows << row;
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The folder's category opened on the records level.
void openCategory(TMainForm& form, const QString& folder, const QString& category) {
    while (form.Level() > 0) form.ToolBackBtnClick();
    // The loop first goes back to level 0, so entering the folder and then the category always
    // starts from the folder list. QTRY_COMPARE waits until the records level is reached.
    enter(form, folder);
    enter(form, category);
    QTRY_COMPARE(form.Level(), 2);
    QCOMPARE(form.CurrentCategory, category);
}

QByteArray readAll(const QString& file) {
    QFile in(file);
    // A file that cannot be opened gives an empty array, so the failure shows up in the caller's
    // comparison, not in this helper.
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

void writeFile(const QString& file, const QByteArray& bytes) {
    QFile out(file);
    // Truncate matters because badFilesAreRefusedAndChangeNothing rewrites the same file with
    // shorter texts. Without it, the tail of a longer earlier case would remain.
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(bytes);
}

// Imports `file` into the open category and returns what the message boxes said.
QList<QPair<TMessageKind, QString>> importFile(TMainForm& form, const QString& file) {
    // The recorder exists before the trigger so it catches every box the import raises. The file
    // dialog's answer is queued before the action opens the dialog.
    MessageRecorder messages;
    answerFileDialog(file);
    trigger(form, "ImportCsv1");
    return messages.messages;
}

}  // namespace

class CsvTest : public QObject {
    Q_OBJECT

private slots:
    // Closing the default session after each test means the next test's vault is opened afresh.
    void cleanup() { qdb::DefaultSession().Close(); }

    void writerQuotesOnlyWhatNeedsItAndTheReaderGivesItBack() {
        // Quoted here are the value with a comma, the value with quotes (doubled inside), and
        // "Password " because of its trailing blank. "plain" and the empty value stay bare, and
        // the line ends in CRLF.
        QCOMPARE(TCsv::Line({"plain", "a,b", "say \"hi\"", "", "Password "}),
                 QStringLiteral("plain,\"a,b\",\"say \"\"hi\"\"\",,\"Password \"\r\n"));
        const QStringList values = {"",           "two\r\nlines", "lf\nonly",  " leading", "\"",
                                    "\"\"quoted", "a,\"b\",c",    "Ünïcødé €", "x"};
        QString text = TCsv::Line(values) + TCsv::Line({"second", "record"});
        QList<TCsv::Record> records;
        QString error;
        QVERIFY2(TCsv::Parse(text, records, error), qPrintable(error));
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0].fields, values);
        QCOMPARE(records[1].fields, (QStringList{"second", "record"}));
        QCOMPARE(records[1].line, 4);  // the first record spans three lines
    }

    void readerTakesLineBreaksOfAnyKindAndRefusesBrokenQuoting() {
        struct Case {
            const char* text;
            QList<QStringList> records;  // expected when it parses
            const char* error;           // expected start of the error otherwise
        };
        const Case cases[] = {
            {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}, nullptr},
            {"\xEF\xBB\xBF"
             "a,b\r\n",
             {{"a", "b"}},
             nullptr},
            {"a,\r\n\r\n,b\r\n", {{"a", ""}, {""}, {"", "b"}}, nullptr},
            {"\"x\"\"\",\"\"", {{"x\"", ""}}, nullptr},
            {"", {}, nullptr},
            {"a,b\r\nc\"d,e", {}, "Line 2: a quote inside a field"},
            {"\"abc\"x,1", {}, "Line 1: text follows a closing quote"},
            {"a\r\nb\r\n\"open\r\nstill open", {}, "Line 3: a quoted field is not closed"},
            {"\"two\nlines\",ok\n\"bad\" ,x", {}, "Line 3: text follows a closing quote"},
        };
        for (const Case& c : cases) {
            QList<TCsv::Record> records;
            QString error;
            const bool parsed = TCsv::Parse(QString::fromUtf8(c.text), records, error);
            // Parse must succeed exactly when the case expects no error.
            QVERIFY2(parsed == (c.error == nullptr), c.text);
            if (c.error) {
                QVERIFY2(error.startsWith(QLatin1String(c.error)), qPrintable(error));
                // A refused text leaves no partly filled records behind.
                QVERIFY(records.isEmpty());
                continue;
            }
            QList<QStringList> fields;
            for (const TCsv::Record& r : records) fields << r.fields;
            QCOMPARE(fields, c.records);
        }
    }

    void exportThenImportIntoAnEmptyCategoryGivesTheSameRecords() {
        VaultFolder vault;
        const int personal = vault.addFolder("Personal");
        vault.addFolder("Work");
        // The first record packs commas, quotes, a line break, and the two secret fields "Password
        // " and "PIN " into one record.
        addValues(vault, "Bank Accounts", personal,
                  {{"Account Name", "Everyday, current"},
                   {"Bank Name", "The \"Northgate\" Bank"},
                   {"Password ", "p,a\"ss"},
                   {"PIN ", "0042"},
                   {"Website", "northgate.example"},
                   {"Notes", "First line\nsecond line, with a comma"}});
        // The blanks around " 20-44 " must survive the round trip, so the writer must quote them
        // and the reader keep them.
        addValues(vault, "Bank Accounts", personal, {{"Account Name", "Savings"}, {"Sort Code", " 20-44 "}});
        addValues(vault, "Bank Accounts", personal, {{"Account Name", "Ünïcødé €"}});
        auto form = openMainWindow(vault);
        openCategory(*form, QStringLiteral("Personal"), QStringLiteral("Bank Accounts"));
        const QList<QStringList> original = shownRecords(form->ItemsModel());
        QCOMPARE(original.size(), 3);

        const QString file = vault.home() + QStringLiteral("bank.csv");
        {
            // The recorder answers Yes to the secret-field warning.
            MessageRecorder messages(true);  // Yes: the secret fields go in too
            answerFileDialog(file);
            trigger(*form, "ExportCategory1");
            // Two boxes appear: the warning first, then the count of exported records.
            QCOMPARE(messages.messages.size(), 2);
            QCOMPARE(messages.messages[0].first, TMessageKind::Warning);
            // The warning names the secret fields without their trailing blanks, although the
            // fields are "Password " and "PIN ".
            QVERIFY(messages.messages[0].second.contains(QStringLiteral("Password, PIN")));
            QVERIFY(messages.messages[0].second.contains(QStringLiteral("in the clear")));
            QCOMPARE(messages.messages[1].first, TMessageKind::Information);
            QVERIFY(messages.messages[1].second.startsWith(QStringLiteral("3 records of Bank Accounts")));
        }
        // The mask covers read and write for group and others. ANDed with the file's permissions
        // it must leave nothing.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther;
        QCOMPARE(QFileInfo(file).permissions() & others, QFileDevice::Permissions());  // the owner's only
        // The header names every field of the category in its own order, including Account Number
        // and Online Login, which no record fills. Names ending in a blank are quoted.
        QVERIFY(readAll(file).startsWith(
            "Account Name,Bank Name,Account Number,Sort Code,Online Login,\"Password \",\"PIN \",Website,"
            "Notes\r\n"));

        openCategory(*form, QStringLiteral("Work"), QStringLiteral("Bank Accounts"));
        // Work's Bank Accounts must start empty, so the result checks the import alone.
        QCOMPARE(form->ItemsModel()->rowCount(), 0);
        const auto said = importFile(*form, file);
        QCOMPARE(said.size(), 1);
        QCOMPARE(said[0].first, TMessageKind::Information);
        QCOMPARE(said[0].second, QStringLiteral("3 records were imported into Bank Accounts."));
        QCOMPARE(shownRecords(form->ItemsModel()), original);  // the list was refilled
        // The caption's count changes with the import, from none to "(3)".
        QVERIFY(caption(*form).endsWith(QStringLiteral("(3)")));

        // The records belong to "Work" in the vault itself; "Personal" keeps its own.
        form.reset();
        // The window is gone and the session closed before the vault file is read directly.
        qdb::DefaultSession().Close();
        int inWork = 0, inPersonal = 0;
        vault.withVault([&](const std::string& db) {
            auto t = vault.table(db, "Bank Accounts");
            // Records are counted by RootID. Personal keeps its 3, and the 3 imported under Work
            // are counted apart from them.
            for (t->First(); !t->Eof(); t->Next())
                (t->FieldByName("RootID").AsInteger() == personal ? inPersonal : inWork)++;
        });
        QCOMPARE(inPersonal, 3);
        QCOMPARE(inWork, 3);
    }

    void secretFieldsStayOutWhenTheWarningIsAnsweredNo() {
        VaultFolder vault;
        const int personal = vault.addFolder("Personal");
        addValues(vault, "Web Logins", personal, {{"Site Name", "Mail"}, {"Password ", "hunter2"}});
        auto form = openMainWindow(vault);
        openCategory(*form, QStringLiteral("Personal"), QStringLiteral("Web Logins"));
        const QString file = vault.home() + QStringLiteral("logins.csv");
        // The recorder answers No to the secret-field warning.
        MessageRecorder messages(false);
        answerFileDialog(file);
        trigger(*form, "ExportCategory1");
        const QByteArray text = readAll(file);
        // With No, "Password " leaves both the header and the record. The header keeps five names,
        // and "Mail" is followed by four empty fields.
        QCOMPARE(text, QByteArray("Site Name,Website,User Name,E-mail,Notes\r\nMail,,,,\r\n"));
        QVERIFY(!text.contains("hunter2"));
    }

    void duplicateAndNamelessRecordsAreSkippedAndListed() {
        VaultFolder vault;
        const int personal = vault.addFolder("Personal");
        addValues(vault, "Web Logins", personal, {{"Site Name", "Mail"}});
        auto form = openMainWindow(vault);
        openCategory(*form, QStringLiteral("Personal"), QStringLiteral("Web Logins"));
        const QString file = vault.home() + QStringLiteral("in.csv");
        // A header in another order, a secret field named without its blank.
        writeFile(file,
                  "User Name,Site Name,Password\r\n"
                  "ada,Mail,x\r\n"  // already in the folder
                  "bob,Shop,y\r\n"
                  "\r\n"            // a blank line is no record
                  "eve,Shop,z\r\n"  // already on line 3
                  "nobody,,w\r\n"   // no name
                  "carl,Bank,v\r\n");
        const auto said = importFile(*form, file);
        QCOMPARE(said.size(), 1);
        QCOMPARE(said[0].second, QStringLiteral("2 records were imported into Web Logins.\n\n"
                                                "Skipped (no name, or a name already in the folder):\n"
                                                "Line 2: Mail\nLine 5: Shop\nLine 6: no name"));
        const TVaultListModel* model = form->ItemsModel();
        // The 3 rows are Mail, already there, plus Shop and Bank.
        QCOMPARE(model->rowCount(), 3);
        const int shop = rowOf(model, QStringLiteral("Shop"));
        QVERIFY(shop >= 0);
        QCOMPARE(model->Value(shop, 2), QStringLiteral("bob"));  // "User Name"
        // The header's "Password", written without its blank, filled the category's "Password "
        // field, and the columns were matched by name, not by position.
        QCOMPARE(model->Value(shop, 3), QStringLiteral("y"));    // "Password "
    }

    void badFilesAreRefusedAndChangeNothing() {
        VaultFolder vault;
        const int personal = vault.addFolder("Personal");
        addValues(vault, "Web Logins", personal, {{"Site Name", "Mail"}});
        auto form = openMainWindow(vault);
        openCategory(*form, QStringLiteral("Personal"), QStringLiteral("Web Logins"));
        const QList<QStringList> before = shownRecords(form->ItemsModel());
        // 256 bytes is one more than the 255 the error names for "User Name".
        const QByteArray tooLong = "Site Name,User Name\r\nShop," + QByteArray(256, 'u') + "\r\n";
        // The cases are: an unknown column, "RootID" named as a column, no "Site Name", a column
        // named twice, a short row, an unclosed quote, a stray quote, an overlong value, an empty
        // file, and bytes that are not UTF-8. Each pairs a file with part of its error text.
        const struct {
            QByteArray text;
            const char* said;
        } cases[] = {
            {"Site Name,Colour\r\nShop,red\r\n", "names columns this category does not have: \"Colour\""},
            {"Site Name,RootID\r\nShop,1\r\n", "does not have: \"RootID\""},
            {"User Name\r\nada\r\n", "no column \"Site Name\""},
            {"Site Name,Site Name\r\nShop,Shop\r\n", "\"Site Name\" is named twice"},
            {"Site Name,User Name\r\nShop,ada\r\nBank\r\n", "Line 3 has 1 fields; the first line names 2"},
            {"Site Name,User Name\r\nShop,\"ada\r\n", "Line 2: a quoted field is not closed"},
            {"Site Name,User Name\r\nShop,a\"da\r\n", "Line 2: a quote inside a field"},
            {tooLong, "Line 2: the value of \"User Name\" is longer than its field holds (255 bytes)"},
            {"", "The file is empty"},
            {"Site Name\r\n\xff\xfe\r\n", "The file is not UTF-8 text"},
        };
        const QString file = vault.home() + QStringLiteral("bad.csv");
        for (const auto& c : cases) {
            // The same file is rewritten for each case. writeFile truncates it, so no earlier
            // case's bytes remain.
            writeFile(file, c.text);
            const auto said = importFile(*form, file);
            QCOMPARE(said.size(), 1);
            QCOMPARE(said[0].first, TMessageKind::Error);
            QVERIFY2(said[0].second.contains(QLatin1String(c.said)), qPrintable(said[0].second));
            // After every refusal the list must equal what it showed before the first case.
            QCOMPARE(shownRecords(form->ItemsModel()), before);
        }
    }

    // The table refuses the third record (a rule the check before the import
    // does not know): the two stored before it go again, so the file is
    // imported not at all.
    void aRecordTheTableRefusesUndoesTheWholeImport() {
        VaultFolder vault;
        const int personal = vault.addFolder("Personal");
        addValues(vault, "Web Logins", personal, {{"Site Name", "Mail"}, {"User Name", "ada"}});
        vault.withVault([&](const std::string& db) {
            auto t = vault.table(db, "Web Logins");
            t->AddIndex("ByUser", "RootID;User Name", qdb::ixUnique);
        });
        auto form = openMainWindow(vault);
        openCategory(*form, QStringLiteral("Personal"), QStringLiteral("Web Logins"));
        const QString file = vault.home() + QStringLiteral("in.csv");
        writeFile(file, "Site Name,User Name\r\nShop,bob\r\nBank,carl\r\nLibrary,ada\r\nPost,dan\r\n");
        const auto said = importFile(*form, file);
        QCOMPARE(said.size(), 1);
        QCOMPARE(said[0].first, TMessageKind::Error);
        QVERIFY2(said[0].second.contains(QStringLiteral("Line 4 could not be stored")),
                 qPrintable(said[0].second));
        QVERIFY(said[0].second.endsWith(QStringLiteral("Nothing was imported.")));
        // Shop and Bank were taken back out, so only Mail is listed.
        QCOMPARE(form->ItemsModel()->rowCount(), 1);
        form.reset();
        qdb::DefaultSession().Close();
        QStringList names;
        vault.withVault([&](const std::string& db) {
            auto t = vault.table(db, "Web Logins");
            // Field 1 is read as the record's name, the same way vaultContents reads it.
            for (t->First(); !t->Eof(); t->Next()) names << QString::fromStdString(t->Fields()[1].AsString());
        });
        // Reading the vault file itself shows the removal holds in storage, not only in the list.
        QCOMPARE(names, QStringList{QStringLiteral("Mail")});
    }

    void exportAndImportBelongToTheRecordsLevel() {
        VaultFolder vault;
        vault.addFolder("Personal");
        auto form = openMainWindow(vault);
        // findChild's result is used without a check, so a missing action would crash rather than
        // fail.
        const auto enabled = [&form](const char* name) {
            return form->findChild<QAction*>(QLatin1String(name))->isEnabled();
        };
        // Both commands are off at the folder level.
        QVERIFY(!enabled("ExportCategory1") && !enabled("ImportCsv1"));
        enter(*form, QStringLiteral("Personal"));
        // Both commands are still off at the category level.
        QVERIFY(!enabled("ExportCategory1") && !enabled("ImportCsv1"));
        enter(*form, QStringLiteral("Web Logins"));
        // Only once level 2 (the records) is reached are both enabled.
        QTRY_COMPARE(form->Level(), 2);
        QVERIFY(enabled("ExportCategory1") && enabled("ImportCsv1"));
    }
};

static VaultTestRegistration<CsvTest> registration("CsvTest");
#include "CsvTest.moc"

// "Print" in the main window over a real vault: the print query over the
// open category in the open folder — every record, the checked ones, or
// those the search box shows — the report in the preview, saved as PDF and
// read back with the poppler tools; a category whose name holds a quote;
// values long enough to run over several pages; an empty list; a query that
// cannot be opened.
#include <QAction>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "MainWindowDriver.h"
#include "PdfReader.h"
#include "VaultTestHelpers.h"
#include "VaultTestMain.h"
#include "dataset/QDBSession.h"
#include "forms/PrintF.h"

namespace {

// What one press of "Print" did.
struct PrintRun {
    bool shown = false;      // the preview showed
    QString caption;         // its window caption
    QString statement;       // the print query's text while it showed
    bool queryOpen = false;  // the print query was open while it showed
    qreal groupHeight = 0;   // the group band's height, design pixels
    QStringList labels;      // the group band's labels
    bool saved = false;      // "Save as PDF" wrote the file
};

// Presses "Print". When the preview shows, its pages are saved to `pdfFile`
// as "Save as PDF" does, and the preview is closed.
PrintRun print(TMainForm& form, const QString& pdfFile) {
    PrintRun run;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* preview = qobject_cast<TPrintForm*>(QApplication::activeModalWidget());
        if (!preview || !preview->isVisible() || run.shown) return;
        run.shown = true;
        run.caption = preview->windowTitle();
        run.statement = QString::fromStdString(form.PrintQuery->SQLText());
        run.queryOpen = form.PrintQuery->Active();
        run.groupHeight = preview->Report.groupBand.height;
        run.labels = preview->FieldLabels();
        run.saved = preview->SaveAsPdf(pdfFile);
        preview->reject();
    });
    watch.start();
    form.findChild<QAction*>(QStringLiteral("ToolPrintBtn"))->trigger();
    return run;
}

// The main window on the records of a category in a folder.
std::unique_ptr<TMainForm> openCategory(const VaultFolder& vault, const QString& folder,
                                        const QString& category) {
    auto form = openMainWindow(vault);
    enter(*form, folder);
    enter(*form, category);
    return form;
}

// The print query holds nothing once printing is over.
void checkQueryCleared(TMainForm& form) {
    QVERIFY(!form.PrintQuery->Active());
    QVERIFY(form.PrintQuery->SQLText().empty());
}

void check(TVaultListModel* items, const QString& name) {
    const int row = rowOf(items, name);
    QVERIFY2(row >= 0, qPrintable(name));
    items->setData(items->index(row, 0), Qt::Checked, Qt::CheckStateRole);
}

// Each page shows the system data once and exactly one of the records,
// page p the record names[p].
void checkOneRecordPerPage(const QString& file, const QStringList& names, const QStringList& absent = {}) {
    const QStringList pages = pdf::pageTexts(file);
    QCOMPARE(pages.size(), names.size());
    for (int p = 0; p < pages.size(); ++p) {
        QCOMPARE(pdf::count(pages[p], QStringLiteral("Page Number: ")), 1);
        QVERIFY2(pages[p].contains(QStringLiteral("Page Number: %1").arg(p + 1)), qPrintable(pages[p]));
        QCOMPARE(pdf::count(pages[p], QStringLiteral("Number Of Data: %1").arg(names.size())), 1);
        for (int r = 0; r < names.size(); ++r)
            QVERIFY2(pages[p].contains(names[r]) == (r == p),
                     qPrintable(names[r] + QStringLiteral(" / ") + pages[p]));
        for (const QString& other : absent) QVERIFY2(!pages[p].contains(other), qPrintable(other));
        QCOMPARE(pages[p].contains(QStringLiteral("Printed Date: ")), p == pages.size() - 1);
    }
}

}  // namespace

class PrintTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { qdb::DefaultSession().Close(); }

    // Nothing checked: every record of the category in the open folder, one
    // per page, none of another folder. Two checked: exactly those two, in
    // the query's order whatever the list's. A search text and nothing
    // checked: the records shown.
    void allRecordsTheCheckedOnesOrThoseShown() {
        VaultFolder vault;
        const int personal = vault.addFolder("Personal");
        const int work = vault.addFolder("Work");
        const QStringList names{"Everyday Current", "Holiday Savings", "Joint Account"};
        for (const QString& name : names)
            addValues(vault, "Bank Accounts", personal,
                      {{"Account Name", name.toStdString()}, {"Bank Name", "Northgate Bank"}});
        addValues(vault, "Bank Accounts", work, {{"Account Name", "Office Account"}});
        auto form = openCategory(vault, QStringLiteral("Personal"), QStringLiteral("Bank Accounts"));
        TVaultListModel* items = form->ItemsModel();
        QTemporaryDir dir;

        const QString all = dir.filePath(QStringLiteral("all.pdf"));
        PrintRun run = print(*form, all);
        QVERIFY(run.shown && run.saved && run.queryOpen);
        QCOMPARE(run.caption, QStringLiteral("Ferrobox - Print Preview.."));
        QCOMPARE(run.statement,
                 QStringLiteral("SELECT * FROM 'Bank Accounts' Where RootID = %1").arg(personal));
        // Nine own fields: nine label lines, 8 x 27 + 27 pixels.
        QCOMPARE(run.labels.size(), 9);
        QCOMPARE(run.labels.first(), QStringLiteral("Account Name:"));
        QCOMPARE(run.labels.last(), QStringLiteral("Notes:"));
        QCOMPARE(run.groupHeight, 243.0);
        checkQueryCleared(*form);
        checkOneRecordPerPage(all, names, {QStringLiteral("Office Account")});
        for (const QString& page : pdf::pageTexts(all)) {
            QCOMPARE(pdf::count(page, QStringLiteral("Bank Accounts")), 1);
            for (const QString& label : run.labels) QCOMPARE(pdf::count(page, label), 1);
        }

        // Checked in the list's order (sorted descending), printed in the
        // query's (the order they were added).
        clickHeader(itemsList(*form), 0);
        clickHeader(itemsList(*form), 0);
        QCOMPARE(items->Value(0, 0), QStringLiteral("Joint Account"));
        check(items, QStringLiteral("Joint Account"));
        check(items, QStringLiteral("Everyday Current"));
        const int idColumn = items->columnCount() - 1;
        const QString joint = items->Value(rowOf(items, "Joint Account"), idColumn);
        const QString everyday = items->Value(rowOf(items, "Everyday Current"), idColumn);
        const QString two = dir.filePath(QStringLiteral("two.pdf"));
        run = print(*form, two);
        QVERIFY(run.shown && run.saved);
        QCOMPARE(run.statement, QStringLiteral("SELECT * FROM 'Bank Accounts' Where RootID = %1 AND "
                                               "( DataID = %2 OR DataID = %3 )")
                                    .arg(personal)
                                    .arg(joint, everyday));
        checkQueryCleared(*form);
        checkOneRecordPerPage(two, {names[0], names[2]}, {names[1]});

        // A search text, nothing checked: the two records shown.
        form->UnselectAll1Click();
        form->findChild<QLineEdit*>(QStringLiteral("SearchBox"))->setText(QStringLiteral("ay"));
        QCOMPARE(items->rowCount(), 2);
        const QString shown = dir.filePath(QStringLiteral("shown.pdf"));
        run = print(*form, shown);
        QVERIFY(run.shown && run.saved);
        checkOneRecordPerPage(shown, {names[0], names[1]}, {names[2]});
    }

    // A category with its name, two fields and notes, whose name holds a
    // quote: four label and value lines a record, a group band 108 pixels
    // high, the name printed as it is in the title band and the page header.
    void aQuotedNameAndFourLines() {
        const ferrodata::TCategory cards{"Bob's Cards", 1, {"Card Name", "Issuer", "PIN ", "Notes"}};
        VaultFolder vault({cards});
        const int folder = vault.addFolder("Personal");
        addValues(vault, cards.Name, folder,
                  {{"Card Name", "Travel Card"}, {"Issuer", "Harbour"}, {"PIN ", "4821"}, {"Notes", "blue"}});
        addValues(vault, cards.Name, folder, {{"Card Name", "Shop Card"}, {"Issuer", "Corner Shop"}});
        auto form = openCategory(vault, QStringLiteral("Personal"), QStringLiteral("Bob's Cards"));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("cards.pdf"));
        const PrintRun run = print(*form, file);
        QVERIFY(run.shown && run.saved);
        QCOMPARE(run.statement, QStringLiteral("SELECT * FROM 'Bob''s Cards' Where RootID = %1").arg(folder));
        QCOMPARE(run.labels, (QStringList{"Card Name:", "Issuer:", "PIN :", "Notes:"}));
        QCOMPARE(run.groupHeight, 108.0);
        checkQueryCleared(*form);
        checkOneRecordPerPage(file, {QStringLiteral("Travel Card"), QStringLiteral("Shop Card")});
        const QStringList pages = pdf::pageTexts(file);
        for (const QString& page : pages) {
            QCOMPARE(pdf::count(page, QStringLiteral("Bob's Cards")), 1);
            for (const QString& label : run.labels) QCOMPARE(pdf::count(page, label), 1);
        }
        // The value sits below its label's line, the secret in clear.
        QVERIFY(pages[0].contains(QStringLiteral("4821")));
        QVERIFY(pages[0].contains(QStringLiteral("blue")));
    }

    // Notes long enough for several pages, with line breaks: they wrap
    // inside their line, the record goes on after the page header of each
    // new page, nothing is drawn over the margins, and the next record
    // starts on a page of its own.
    void longNotesRunOverPages() {
        VaultFolder vault;
        const int folder = vault.addFolder("Personal");
        QStringList words;
        for (int i = 1; i <= 1200; ++i) words << QStringLiteral("n%1").arg(i, 4, 10, QLatin1Char('0'));
        QString notes;
        for (int i = 0; i < words.size(); ++i)
            notes += words[i] + ((i + 1) % 40 == 0 ? QStringLiteral("\r\n") : QStringLiteral(" "));
        addValues(vault, "Secure Notes", folder, {{"Title", "Long Story"}, {"Notes", notes.toStdString()}});
        addValues(vault, "Secure Notes", folder, {{"Title", "Short Story"}, {"Notes", "the end"}});
        auto form = openCategory(vault, QStringLiteral("Personal"), QStringLiteral("Secure Notes"));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("long.pdf"));
        const PrintRun run = print(*form, file);
        QVERIFY(run.shown && run.saved);
        QCOMPARE(run.groupHeight, 54.0);

        const QStringList pages = pdf::pageTexts(file);
        QVERIFY2(pages.size() >= 3, qPrintable(QString::number(pages.size())));
        for (int p = 0; p < pages.size(); ++p) {
            QCOMPARE(pdf::count(pages[p], QStringLiteral("Page Number: ")), 1);
            QVERIFY(pages[p].contains(QStringLiteral("Page Number: %1").arg(p + 1)));
            QCOMPARE(pdf::count(pages[p], QStringLiteral("Number Of Data: 2")), 1);
            QCOMPARE(pages[p].contains(QStringLiteral("Short Story")), p == pages.size() - 1);
            QCOMPARE(pages[p].contains(QStringLiteral("Long Story")), p == 0);
        }
        const QList<pdf::Word> printed = pdf::words(file);
        QCOMPARE(pdf::wordsInMargins(printed), QStringList());
        QCOMPARE(pdf::wordsMatching(printed, QStringLiteral("n\\d{4}")), words);
    }

    // An empty list (or one the search box empties): the message and
    // nothing else. A query that cannot be opened: its error, no preview,
    // the query closed and cleared.
    void emptyListAndAQueryThatFails() {
        VaultFolder vault;
        const int folder = vault.addFolder("Personal");
        addValues(vault, "Contacts", folder, {{"Name", "Ada"}});
        auto form = openCategory(vault, QStringLiteral("Personal"), QStringLiteral("Secure Notes"));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("none.pdf"));
        {
            MessageRecorder messages;
            QVERIFY(!print(*form, file).shown);
            QCOMPARE(messages.messages,
                     (QList<QPair<TMessageKind, QString>>{
                         {TMessageKind::Information, QStringLiteral("There is no data to print.")}}));
            checkQueryCleared(*form);
        }
        form->findChild<QAction*>(QStringLiteral("ToolBackBtn"))->trigger();
        enter(*form, QStringLiteral("Contacts"));
        form->findChild<QLineEdit*>(QStringLiteral("SearchBox"))->setText(QStringLiteral("nobody"));
        {
            MessageRecorder messages;
            QVERIFY(!print(*form, file).shown);
            QCOMPARE(messages.messages.size(), 1);
            QCOMPARE(messages.messages[0].second, QStringLiteral("There is no data to print."));
        }
        form->findChild<QLineEdit*>(QStringLiteral("SearchBox"))->clear();

        // The category's table is gone from under the list.
        form->CurrentCategory = QStringLiteral("No Such Category");
        {
            MessageRecorder messages;
            QVERIFY(!print(*form, file).shown);
            QCOMPARE(messages.messages.size(), 1);
            QCOMPARE(messages.messages[0].first, TMessageKind::Error);
            QVERIFY2(messages.messages[0].second.contains(QStringLiteral("No Such Category")),
                     qPrintable(messages.messages[0].second));
            checkQueryCleared(*form);
        }
        QVERIFY(!QFile::exists(file));
    }
};

static VaultTestRegistration<PrintTest> registration("PrintTest");
#include "PrintTest.moc"

// The category report: the report window's template laid out with rows of
// records, written to PDF offscreen and read back with the poppler tools —
// one page per record, the title band on the first page and the page header
// on the others, the label and value lines of each field, long values
// wrapped inside their line and broken across pages within the margins, the
// preview and its "Save as PDF".
#include <QComboBox>
#include <QFileDialog>
#include <QGraphicsView>
#include <QPageLayout>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <memory>

#include "PdfReader.h"
#include "VaultFixture.h"
#include "VaultTestHelpers.h"
#include "VaultTestMain.h"
#include "forms/PrintF.h"
#include "report/ReportFonts.h"
#include "report/ReportLayout.h"
#include "shared/VaultSkins.h"

namespace {

// A category with its name, two fields and notes, as the records list shows
// its columns ("DataID" last, hidden).
const QStringList kColumns{QStringLiteral("Account Name"), QStringLiteral("Bank Name"),
                           QStringLiteral("Password "), QStringLiteral("Notes"), QStringLiteral("DataID")};

// The rows of a query over the category's table: "RootID" first.
TReportData rows(const QList<QStringList>& records) {
    TReportData data;
    data.fields = QStringList{QStringLiteral("RootID")} + kColumns;
    int id = 10;
    for (const QStringList& record : records)
        data.rows.append(QStringList{QStringLiteral("2")} + record + QStringList{QString::number(++id)});
    return data;
}

// The report window as printing fills it.
std::unique_ptr<TPrintForm> printForm(const QString& category, const QList<QStringList>& records) {
    auto form = std::make_unique<TPrintForm>();
    form->SetCategory(category, TVaultSkins::Picture(0).toImage());
    for (int i = 0; i <= kColumns.size() - 2; ++i) form->AddField(i, kColumns[i]);
    form->SetRows(rows(records));
    return form;
}

QList<QStringList> threeRecords() {
    return {{QStringLiteral("Alpha Savings"), QStringLiteral("First Bank"), QStringLiteral("s3cret-a"),
             QStringLiteral("opened 2019")},
            {QStringLiteral("Beta Current"), QStringLiteral("Second Bank"), QStringLiteral("s3cret-b"),
             QString()},
            {QStringLiteral("Gamma Deposit"), QStringLiteral("Third Bank"), QStringLiteral("s3cret-c"),
             QStringLiteral("closing soon")}};
}

// Every item of every page lies inside the margins.
void checkInsideMargins(const TReportDocument& document) {
    const QRectF content = document.ContentRect().adjusted(-1e-3, -1e-3, 1e-3, 1e-3);
    for (int p = 0; p < document.pages.size(); ++p) {
        for (const TReportItem& item : document.pages[p].items) {
            QRectF box;
            if (const auto* line = std::get_if<TReportLine>(&item)) {
                const qreal w = line->width / 2;
                box = QRectF(line->line.p1(), line->line.p2()).normalized().adjusted(-w, -w, w, w);
                if (line->line.dx() == 0) box.adjust(0, w, 0, -w);  // flat caps
                if (line->line.dy() == 0) box.adjust(w, 0, -w, 0);
            } else {
                std::visit(
                    [&box](const auto& i) {
                        if constexpr (!std::is_same_v<std::decay_t<decltype(i)>, TReportLine>) box = i.box;
                    },
                    item);
            }
            QVERIFY2(content.contains(box), qPrintable(QStringLiteral("page %1: item at %2,%3 size %4 x %5")
                                                           .arg(p + 1)
                                                           .arg(box.x())
                                                           .arg(box.y())
                                                           .arg(box.width())
                                                           .arg(box.height())));
        }
    }
}

}  // namespace

class ReportTest : public QObject {
    Q_OBJECT

private slots:
    // One page per record; the first page shows the title band, the others
    // the page header; the summary follows the last record. An empty report
    // is still printed: the title and the summary.
    void titleOnTheFirstPageHeaderOnTheOthers_data() {
        QTest::addColumn<int>("records");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
    }
    void titleOnTheFirstPageHeaderOnTheOthers() {
        QFETCH(int, records);
        auto form = printForm(QStringLiteral("Bank Accounts"), threeRecords().mid(0, records));
        // Tell the two bands apart by their category labels.
        form->Report.titleBand.Find(QLatin1String(TPrintForm::kTitleName))->text =
            QStringLiteral("TITLE BAND");
        form->Report.pageHeader.Find(QLatin1String(TPrintForm::kHeaderName))->text =
            QStringLiteral("PAGE HEADER");
        const TReportDocument& document = form->Document();
        QCOMPARE(document.pages.size(), qMax(records, 1));
        for (int p = 0; p < document.pages.size(); ++p) {
            const QString text = document.pages[p].Text();
            QCOMPARE(pdf::count(text, QStringLiteral("Page Number: ")), 1);
            QVERIFY(text.contains(QStringLiteral("Page Number: %1\n").arg(p + 1)));
            QCOMPARE(pdf::count(text, QStringLiteral("Number Of Data: %1\n").arg(records)), 1);
            QCOMPARE(text.contains(QStringLiteral("TITLE BAND")), p == 0);
            QCOMPARE(text.contains(QStringLiteral("PAGE HEADER")), p > 0);
            QCOMPARE(text.contains(QStringLiteral("Printed Date: ")), p == document.pages.size() - 1);
            if (records > 0) QVERIFY(text.contains(threeRecords()[p][0]));
        }
        checkInsideMargins(document);
    }

    // The PDF as the user gets it: Letter pages, one per record in the
    // rows' order, four label and value lines each, the system data once
    // per page, the fonts asked for or their metric-compatible stand-ins.
    void pdfHoldsOneRecordPerPage() {
        auto form = printForm(QStringLiteral("Bank Accounts"), threeRecords());
        QCOMPARE(form->Report.groupBand.height, 108.0);
        QCOMPARE(form->FieldLabels(),
                 QStringList({QStringLiteral("Account Name:"), QStringLiteral("Bank Name:"),
                              QStringLiteral("Password :"), QStringLiteral("Notes:")}));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("report.pdf"));
        QVERIFY(form->SaveAsPdf(file));

        QCOMPARE(pdf::pageCount(file), 3);
        QCOMPARE(pdf::info(file, QStringLiteral("Title")), QStringLiteral("Ferrobox - Print Data"));
        QVERIFY(pdf::info(file, QStringLiteral("Page size")).startsWith(QLatin1String("612 x 792 pts")));
        const QStringList pages = pdf::pageTexts(file);
        QCOMPARE(pages.size(), 3);
        for (int p = 0; p < 3; ++p) {
            const QString& page = pages[p];
            QCOMPARE(pdf::count(page, QStringLiteral("Page Number: ")), 1);
            QVERIFY2(page.contains(QStringLiteral("Page Number: %1").arg(p + 1)), qPrintable(page));
            QCOMPARE(pdf::count(page, QStringLiteral("Number Of Data: 3")), 1);
            QCOMPARE(pdf::count(page, QStringLiteral("Bank Accounts")), 1);
            for (const QString& label : form->FieldLabels()) QCOMPARE(pdf::count(page, label), 1);
            for (int r = 0; r < 3; ++r) {
                QCOMPARE(page.contains(threeRecords()[r][0]), r == p);
                QCOMPARE(page.contains(threeRecords()[r][2]), r == p);
            }
            QCOMPARE(page.contains(QStringLiteral("Printed Date: ")), p == 2);
        }
        const QString fonts = pdf::fonts(file).join(QLatin1Char(' '));
        QVERIFY2(fonts.contains(QRegularExpression(QStringLiteral("Arial|LiberationSans"))),
                 qPrintable(fonts));
        QVERIFY2(fonts.contains(QRegularExpression(QStringLiteral("TimesNewRoman|LiberationSerif"))),
                 qPrintable(fonts));
    }

    // A very long value, one with line breaks and a word longer than its
    // line: each wraps inside its line's width, the record goes on over as
    // many pages as it needs, each after the page header, and nothing is
    // drawn over the margins.
    void longValuesWrapAndBreakCleanly() {
        QStringList words;
        for (int i = 1; i <= 900; ++i) words << QStringLiteral("w%1").arg(i, 4, 10, QLatin1Char('0'));
        const QString notes =
            words.join(QLatin1Char(' ')) + QLatin1Char(' ') + QString(2500, QLatin1Char('x'));
        auto form = printForm(
            QStringLiteral("Bank Accounts"),
            {{QStringLiteral("Long One"), QStringLiteral("first line\nsecond line\r\nthird line"),
              QStringLiteral("pw"), notes},
             {QStringLiteral("Short One"), QStringLiteral("Bank"), QStringLiteral("pw2"), QString()}});
        checkInsideMargins(form->Document());

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("long.pdf"));
        QVERIFY(form->SaveAsPdf(file));
        const int pages = pdf::pageCount(file);
        QVERIFY2(pages >= 3, qPrintable(QString::number(pages)));
        const QStringList texts = pdf::pageTexts(file);
        QCOMPARE(texts.size(), pages);
        for (int p = 0; p < pages; ++p) {
            QCOMPARE(pdf::count(texts[p], QStringLiteral("Page Number: %1").arg(p + 1)), 1);
            QCOMPARE(texts[p].contains(QStringLiteral("Short One")), p == pages - 1);
        }

        const QList<pdf::Word> printed = pdf::words(file);
        QCOMPARE(pdf::wordsInMargins(printed), QStringList());
        QCOMPARE(pdf::wordsMatching(printed, QStringLiteral("w\\d{4}")), words);
        QMap<QString, pdf::Word> byText;
        for (const pdf::Word& word : printed) byText.insert(word.text, word);
        // The line breaks start new lines at the value's left edge.
        const pdf::Word first = byText.value(QStringLiteral("first"));
        const pdf::Word second = byText.value(QStringLiteral("second"));
        const pdf::Word third = byText.value(QStringLiteral("third"));
        QVERIFY(second.box.top() > first.box.bottom() - 1);
        QVERIFY(third.box.top() > second.box.bottom() - 1);
        QVERIFY(qAbs(first.box.left() - second.box.left()) < 0.5);
        QVERIFY(qAbs(first.box.left() - third.box.left()) < 0.5);
    }

    // The report window: its caption, the pages in the preview, "Save as
    // PDF" writing the same pages to the file the user picks, and a file
    // that cannot be written reported, not taken for done.
    void previewSavesThePagesAsPdf() {
        auto form = printForm(QStringLiteral("Bank Accounts"), threeRecords().mid(0, 2));
        QCOMPARE(form->windowTitle(), QStringLiteral("Ferrobox - Print Preview.."));
        // The paper the preview's pages were last drawn on.
        QRectF paper;
        bool fullPage = false;
        connect(form.get(), &QPrintPreviewDialog::paintRequested, this, [&](QPrinter* printer) {
            paper = printer->pageLayout().fullRect(QPageLayout::Millimeter);
            fullPage = printer->fullPage();
        });
        form->show();
        auto* preview = form->findChild<QPrintPreviewWidget*>();
        QVERIFY(preview);
        QTRY_COMPARE(preview->pageCount(), 2);
        QTRY_VERIFY(qAbs(paper.width() - 215.9) < 0.1 && qAbs(paper.height() - 279.4) < 0.1);
        QVERIFY(fullPage);
        // At 100 %, and as wide as the page is, where the screen allows.
        auto* zoom = form->findChild<QComboBox*>();
        QTRY_COMPARE(zoom->currentText(), QStringLiteral("100%"));
        auto* view = form->findChild<QGraphicsView*>();
        form->FitPageWidth(4000);
        QTRY_COMPARE(view->horizontalScrollBar()->maximum(), 0);
        QVERIFY(form->width() < 4000);
        auto* tools = form->findChild<QToolBar*>();
        QVERIFY(tools && tools->actions().contains(form->SaveAsPdfAction()));

        QTemporaryDir dir;
        const QString chosen = dir.filePath(QStringLiteral("chosen.pdf"));
        onModal<QFileDialog>([chosen](QFileDialog* dialog) {
            dialog->selectFile(chosen);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        form->SaveAsPdfAction()->trigger();
        QCOMPARE(pdf::pageCount(chosen), 2);
        // The records are in the clear: nobody but the owner may read them.
        const QFile::Permissions others =
            QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        QCOMPARE(QFile::permissions(chosen) & others, QFile::Permissions());
        QVERIFY(pdf::pageTexts(chosen)[1].contains(QStringLiteral("Beta Current")));

        MessageRecorder messages;
        const QString nowhere = dir.filePath(QStringLiteral("missing/folder/report.pdf"));
        QVERIFY(!form->SaveAsPdf(nowhere));
        QCOMPARE(messages.messages.size(), 1);
        QCOMPARE(messages.messages[0].first, TMessageKind::Error);
        QVERIFY(messages.messages[0].second.contains(nowhere));
        QVERIFY(!QFile::exists(nowhere));
        form->close();
    }

    // The print query's statement, all records or the checked ones; a
    // quote in the category's name is doubled inside the quoted table name.
    void printStatement_data() {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<QString>("statement");
        QTest::newRow("all") << "Bank" << QList<qint64>{} << "SELECT * FROM 'Bank' Where RootID = 2";
        QTest::newRow("checked") << "Bank" << QList<qint64>{5, 7}
                                 << "SELECT * FROM 'Bank' Where RootID = 2 AND ( DataID = 5 OR DataID = 7 )";
        QTest::newRow("quote") << "Bob's Cards" << QList<qint64>{12}
                               << "SELECT * FROM 'Bob''s Cards' Where RootID = 2 AND ( DataID = 12 )";
    }
    void printStatement() {
        QFETCH(QString, category);
        QFETCH(QList<qint64>, ids);
        QFETCH(QString, statement);
        QCOMPARE(TPrintForm::PrintStatement(category, 2, ids), statement);
    }

    // Value expressions name a field of the rows, spaces included.
    void expressionsNameFields() {
        const TReportData data = rows(threeRecords());
        const QString set = QString::fromLatin1(TPrintForm::kDataSetName);
        QCOMPARE(EvaluateReportExpression(QStringLiteral("([PrintQuery.Password ])"), set, data, 1),
                 QStringLiteral("s3cret-b"));
        QCOMPARE(EvaluateReportExpression(QStringLiteral("[Account Name]"), set, data, 2),
                 QStringLiteral("Gamma Deposit"));
        QCOMPARE(EvaluateReportExpression(QStringLiteral("DataID"), set, data, 0), QStringLiteral("11"));
        for (const char* bad : {"([PrintQuery.Password])", "([Other.Notes])", "Notes + 1"}) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                     EvaluateReportExpression(QLatin1String(bad), set, data, 0));
        }
    }
};

static VaultTestRegistration<ReportTest> registration("ReportTest");
#include "ReportTest.moc"

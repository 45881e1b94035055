// The report window (TPrintForm): the print preview of the records of one
// category, captioned "Ferrobox - Print Preview..". It holds the report
// template the records are printed with — Letter portrait with 10 mm
// margins; a framed title band on the first page and the same items in a
// framed page header on the others (page number, number of records, the
// category's picture and name); one group band per record, each on a new
// page, to which the main window adds a label and a value line per field;
// a summary band with the print date and the logo — and the rows to print.
// From the preview the user prints, or saves the same pages as a PDF file
// ("Save as PDF" in the preview's toolbar). Vault layer; calls the report
// model, the dataset layer and the shared pieces.
#pragma once

#include <QDate>
#include <QPrintPreviewDialog>
#include <QString>
#include <optional>

#include "report/ReportDocument.h"
#include "report/ReportTemplate.h"

namespace qdb {
class TQDBBaseDataSet;
}

class QAction;

class TPrintForm : public QPrintPreviewDialog {
    Q_OBJECT

public:
    static constexpr char kCaption[] = "Ferrobox - Print Preview..";
    static constexpr char kReportTitle[] = "Ferrobox - Print Data";
    static constexpr char kDataSetName[] = "PrintQuery";
    // Names of the template's elements that carry the category.
    static constexpr char kTitleName[] = "TitleCategoryName";
    static constexpr char kHeaderName[] = "HeaderCategoryName";
    static constexpr char kTitlePicture[] = "TitleCategoryPicture";
    static constexpr char kHeaderPicture[] = "HeaderCategoryPicture";

    explicit TPrintForm(QWidget* parent = nullptr);
    ~TPrintForm() override;

    // The print query's statement for the records of `category` in folder
    // `rootID`: those with the given "DataID"s in their order, or all of
    // them when none is given. The table name is quoted in single quotes,
    // a quote inside it doubled, so that any category name reads as itself.
    static QString PrintStatement(const QString& category, int rootID, const QList<qint64>& dataIDs);

    // The template (fixed parts made by the constructor).
    TReportTemplate Report;

    // Puts the category's name into both name labels and its picture into
    // both pictures.
    void SetCategory(const QString& name, const QImage& picture);
    // Adds the label and value line of the field shown in records-list
    // column `index` to the group band: the bold label `caption` + ":" at
    // top index x 25 + 5, left 10, and the value "([PrintQuery.caption])" at
    // the same top, left 125; the band becomes index x 27 + 27 pixels high.
    void AddField(int index, const QString& caption);
    // The group band's labels, in their order.
    QStringList FieldLabels() const;

    // Takes every record of the data set from its first, each field as text,
    // as the report's rows. The data set's errors pass on.
    void ReadRows(qdb::TQDBBaseDataSet& dataSet);
    void SetRows(TReportData rows);
    const TReportData& Rows() const { return m_rows; }

    // The laid-out pages, made on first use with today's date; errors of
    // the layout pass on.
    const TReportDocument& Document();
    // Lays the report out, then shows the preview modally.
    int Preview();
    // Writes the pages to a PDF file; false after an error message when the
    // file cannot be written.
    bool SaveAsPdf(const QString& fileName);
    QAction* SaveAsPdfAction() const { return m_saveAsPdf; }
    // Widens the shown window, up to `maxWidth` pixels, so that the page
    // shows in its whole width at the zoom chosen. Showing the window does
    // this within the screen's width.
    void FitPageWidth(int maxWidth);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildTemplate();
    void BuildToolbar();
    void PaintRequested(QPrinter* printer);
    void SaveAsPdfClick();

    TReportData m_rows;
    std::optional<TReportDocument> m_document;
    QAction* m_saveAsPdf = nullptr;
};

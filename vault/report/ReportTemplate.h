// A report template: the page set-up and the bands a report is laid out from
// — a title band printed once on the first page, a page header on the pages
// after it, a group band printed once per group of rows (optionally each on a
// new page) and a summary band after the last row. Bands hold elements
// placed in design pixels (1/96 inch, the unit the template is drawn in):
// fixed labels, system data (page number, record count, print date),
// expressions over the current row and pictures. Every band draws a line
// along its bottom edge; a band may also have a frame. Vault layer; calls Qt
// only.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>

// Millimetres per design pixel.
constexpr qreal kReportMmPerPixel = 25.4 / 96.0;

enum class TReportSystemData { PageNumber, RecordCount, Date };

struct TReportElement {
    enum class Kind { Label, SystemData, Expression, Picture };

    Kind kind = Kind::Label;
    QString name;
    // Design pixels, relative to the band. A text element with no width
    // reaches to the band's right edge.
    QRectF rect;
    // The label's text, the prefix of system data, or the expression.
    QString text;
    TReportSystemData data = TReportSystemData::PageNumber;
    QFont font;
    QColor color = Qt::black;
    // Texts wider than the element break into lines and the band stretches;
    // otherwise a text is cut to one line with an ellipsis.
    bool wordWrap = false;
    QImage picture;
};

struct TReportBand {
    QString name;
    bool enabled = false;
    qreal height = 0;      // design pixels, before stretching
    qreal frameWidth = 0;  // design pixels; 0 draws no frame
    Qt::PenStyle bottomLine = Qt::SolidLine;
    QColor color;               // the band's background; invalid paints none
    bool forceNewPage = false;  // group band: each group starts a new page
    QString groupExpression;    // group band: a new group where its value changes
    QList<TReportElement> elements;

    TReportElement& Add(TReportElement element) {
        elements.append(std::move(element));
        return elements.last();
    }
    TReportElement* Find(const QString& elementName);
};

struct TReportTemplate {
    QString title;        // the printed document's name
    QString description;  // kept with the report, never printed
    QString dataSetName;  // the name expressions use for the rows: [Name.Field]
    QSizeF paper;         // mm, portrait
    QMarginsF margins;    // mm
    qreal bandWidth = 0;  // design pixels
    bool printIfEmpty = true;
    bool pageHeaderOnFirstPage = false;

    TReportBand titleBand;
    TReportBand pageHeader;
    TReportBand groupBand;
    TReportBand summary;
};

// The rows a report prints: field names and one text per field and row.
struct TReportData {
    QStringList fields;
    QList<QStringList> rows;

    // The field's position: the exact name first, else one that differs only
    // in letter case; -1 when there is none.
    int FieldIndex(const QString& field) const;
};

// The value of an expression for one row. The forms understood are a field
// reference "Field", "[Field]" or "[DataSet.Field]" (the data set named as
// the report's), optionally in parentheses; a field name inside brackets is
// taken whole, spaces included. Anything else, such as a field the rows do
// not have, raises std::invalid_argument naming the expression.
QString EvaluateReportExpression(const QString& expression, const QString& dataSetName,
                                 const TReportData& data, int row);

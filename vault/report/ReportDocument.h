// The laid-out report: pages of positioned texts, lines, fills and pictures,
// every position in millimetres from the paper's top-left corner. A document
// is what the layout produces from a report template and its rows, and what
// the painter draws on a printer, a PDF file or the preview; it knows nothing
// of bands or data. Vault layer; calls Qt only.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <variant>

// One line of text, never wrapped again when painted: the layout has broken
// the text into lines that fit their boxes.
struct TReportText {
    QRectF box;  // mm
    QString text;
    QFont font;  // family, point size and weight; the size is in points
    QColor color = Qt::black;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
};

struct TReportLine {
    QLineF line;      // mm
    qreal width = 0;  // mm
    Qt::PenStyle style = Qt::SolidLine;
    QColor color = Qt::black;
};

// An area painted in one colour under what follows it.
struct TReportFill {
    QRectF box;  // mm
    QColor color = Qt::white;
};

struct TReportPicture {
    QRectF box;  // mm; the image is scaled into it
    QImage image;
};

using TReportItem = std::variant<TReportFill, TReportPicture, TReportText, TReportLine>;

// Items are painted in their order.
struct TReportPage {
    QList<TReportItem> items;
    // The items of one kind, in their order.
    template <typename T>
    QList<T> Items() const {
        QList<T> found;
        for (const TReportItem& item : items) {
            if (const T* t = std::get_if<T>(&item)) found.append(*t);
        }
        return found;
    }
    // The page's texts joined by line feeds, in their order.
    QString Text() const;
};

struct TReportDocument {
    QString title;      // the printed document's name
    QSizeF paper;       // mm, portrait: width x height
    QMarginsF margins;  // mm
    QList<TReportPage> pages;

    // The area inside the margins.
    QRectF ContentRect() const {
        return QRectF(margins.left(), margins.top(), paper.width() - margins.left() - margins.right(),
                      paper.height() - margins.top() - margins.bottom());
    }
};

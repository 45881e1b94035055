/*
 * Paints a laid-out document onto a paged device. SetUp gives the device the document's paper and
 * margins; Print opens a painter, scales millimetres by the device's logical resolution and paints
 * the chosen pages, each page's items in their order. WritePdf runs the same path through a PDF
 * writer at 1200 dpi into a file that is committed only when every step succeeds.
 */
#include "report/ReportPainter.h"

#include <QPageLayout>
#include <QPageRanges>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QSaveFile>

namespace {

constexpr qreal kMmPerInch = 25.4;
constexpr int kPdfResolution = 1200;

// Example: at 1200 dpi, about 47.24 dots per mm, a 10 mm box edge becomes about 472.4 dots.
QRectF scaled(const QRectF& box, qreal dotsPerMm) {
    return QRectF(box.x() * dotsPerMm, box.y() * dotsPerMm, box.width() * dotsPerMm,
                  box.height() * dotsPerMm);
}

// The pages the user chose for a printer; none means all.
QPageRanges chosenPages(QPagedPaintDevice& device) {
    // A PDF writer is not a printer, so it always gets all pages.
    auto* printer = dynamic_cast<QPrinter*>(&device);
    if (printer && printer->printRange() == QPrinter::PageRange) return printer->pageRanges();
    return {};
}

}  // namespace

void TReportPainter::PaintPage(QPainter& painter, const TReportPage& page, qreal dotsPerMm) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const TReportItem& item : page.items) {
        if (const auto* fill = std::get_if<TReportFill>(&item)) {
            painter.fillRect(scaled(fill->box, dotsPerMm), fill->color);
        } else if (const auto* picture = std::get_if<TReportPicture>(&item)) {
            painter.drawImage(scaled(picture->box, dotsPerMm), picture->image);
        } else if (const auto* text = std::get_if<TReportText>(&item)) {
            painter.setFont(text->font);
            painter.setPen(text->color);
            // The layout has already broken the lines; TextDontClip keeps glyphs that overhang
            // their box from being cut.
            painter.drawText(scaled(text->box, dotsPerMm),
                             static_cast<int>(text->align) | Qt::TextSingleLine | Qt::TextDontClip,
                             text->text);
        } else if (const auto* line = std::get_if<TReportLine>(&item)) {
            // Flat caps end a line at its points exactly, so frame sides do not overshoot by half
            // their width.
            painter.setPen(QPen(line->color, line->width * dotsPerMm, line->style, Qt::FlatCap));
            painter.drawLine(QLineF(line->line.p1() * dotsPerMm, line->line.p2() * dotsPerMm));
        }
    }
    painter.restore();
}

void TReportPainter::SetUp(QPagedPaintDevice& device, const TReportDocument& document) {
    QPageLayout layout(QPageSize(document.paper, QPageSize::Millimeter), QPageLayout::Portrait,
                       document.margins, QPageLayout::Millimeter);
    // Full-page mode puts the origin at the paper's top-left corner, where the document's
    // positions start.
    layout.setMode(QPageLayout::FullPageMode);
    device.setPageLayout(layout);
}

void TReportPainter::SetUp(QPrinter& printer, const TReportDocument& document) {
    printer.setFullPage(true);
    SetUp(static_cast<QPagedPaintDevice&>(printer), document);
    printer.setCopyCount(1);
    printer.setDocName(document.title);
    printer.setCreator(QStringLiteral("Ferrobox"));
}

bool TReportPainter::Print(const TReportDocument& document, QPagedPaintDevice& device) {
    QPainter painter;
    if (!painter.begin(&device)) return false;
    // The vertical resolution scales both axes.
    const qreal dotsPerMm = device.logicalDpiY() / kMmPerInch;
    const QPageRanges pages = chosenPages(device);
    bool first = true;
    for (int i = 0; i < document.pages.size(); ++i) {
        // Page ranges count from 1, hence i + 1.
        if (!pages.isEmpty() && !pages.contains(i + 1)) continue;
        // begin already opened the first page, so a new page is started only between painted
        // pages.
        if (!first && !device.newPage()) return false;
        first = false;
        PaintPage(painter, document.pages[i], dotsPerMm);
    }
    return painter.end();
}

bool TReportPainter::WritePdf(const TReportDocument& document, const QString& fileName) {
    // QSaveFile writes elsewhere and replaces the target only on commit; a cancelled write leaves
    // any earlier file as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // The pages hold records in the clear: the file is for its owner alone.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return false;
    }
    {
        // The writer's scope ends before commit, so the file is committed after the writer is
        // gone.
        QPdfWriter writer(&file);
        writer.setResolution(kPdfResolution);
        writer.setTitle(document.title);
        writer.setCreator(QStringLiteral("Ferrobox"));
        SetUp(writer, document);
        if (!Print(document, writer)) {
            file.cancelWriting();
            return false;
        }
    }
    return file.commit();
}

// Paints a laid-out report: one page onto any painter, the whole document
// onto a paged device (the preview's printer, a real printer or a PDF
// writer) with the paper, margins and document name of the report.
// Positions in millimetres become device pixels at the device's resolution
// and fonts keep their point sizes, so every device shows the same pages.
// Vault layer; calls Qt only.
#pragma once

#include <QString>

#include "report/ReportDocument.h"

class QPagedPaintDevice;
class QPainter;
class QPrinter;

class TReportPainter {
public:
    // Paints a page with the painter's origin at the paper's top-left corner
    // and `dotsPerMm` device pixels to the millimetre.
    static void PaintPage(QPainter& painter, const TReportPage& page, qreal dotsPerMm);
    // The document's paper (portrait) and margins, painted from the paper's
    // corner.
    static void SetUp(QPagedPaintDevice& device, const TReportDocument& document);
    // SetUp, one copy, named by the document's title.
    static void SetUp(QPrinter& printer, const TReportDocument& document);
    // Paints every page, or for a printer those of the page range chosen for
    // it; false when the device cannot be painted on.
    static bool Print(const TReportDocument& document, QPagedPaintDevice& device);
    // Writes the document to a PDF file with the same pages as printed,
    // readable and writable by its owner alone. The file is written under a
    // temporary name and renamed over `fileName` only when complete; false
    // when it cannot be written (an existing file is then left as it was).
    static bool WritePdf(const TReportDocument& document, const QString& fileName);
};

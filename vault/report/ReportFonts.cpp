/*
 * Picks report fonts and measures texts in millimetres. Every measurement uses QFontMetricsF or
 * QTextLayout against one shared 1×1 image whose dot density is set to the reference resolution,
 * then converts dots to millimetres. Wrap first normalises control characters and line breaks,
 * then lets QTextLayout break each paragraph at the given width; Elide flattens the text onto one
 * line and cuts it with an ellipsis. Font resolves its family through Family before setting size
 * and weight.
 */
#include "report/ReportFonts.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QTextLayout>
#include <QTextOption>

namespace {

constexpr int kReferenceDpi = 1200;
constexpr qreal kMmPerInch = 25.4;

// The device texts are measured on.
const QImage& referenceDevice() {
    // Built once, on the first call; the image is never painted on, only its dot density counts.
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32);
        // 1200 / 25.4 × 1000 = 47244.09, rounded to 47244 dots per metre.
        const int dotsPerMeter = qRound(kReferenceDpi / kMmPerInch * 1000.0);
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        return image;
    }();
    return device;
}

qreal toMm(qreal dots) {
    // Example: 600 dots × 25.4 / 1200 = 12.7 mm.
    return dots * kMmPerInch / kReferenceDpi;
}

qreal toDots(qreal mm) {
    return mm * kReferenceDpi / kMmPerInch;
}

// Tabs as spaces, other control characters but line breaks dropped.
QString printable(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Example: "a\tb" plus a bell character becomes "a    b"; \n and \r are kept for the callers
    // to handle.
    for (QChar c : text) {
        if (c == QLatin1Char('\t'))
            out += QLatin1String("    ");
        else if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c.category() != QChar::Other_Control)
            out += c;
    }
    return out;
}

}  // namespace

QString TReportFonts::Family(const QString& family) {
    const QStringList installed = QFontDatabase::families();
    // The match ignores case, and the asked spelling is returned.
    if (installed.contains(family, Qt::CaseInsensitive)) return family;
    QString standIn;
    if (family.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0)
        standIn = QStringLiteral("Liberation Sans");
    else if (family.compare(QLatin1String("Times New Roman"), Qt::CaseInsensitive) == 0)
        standIn = QStringLiteral("Liberation Serif");
    if (!standIn.isEmpty() && installed.contains(standIn, Qt::CaseInsensitive)) return standIn;
    return family;
}

QFont TReportFonts::Font(const QString& family, qreal points, bool bold) {
    QFont font(Family(family));
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setKerning(false);  // the same advances on every device
    return font;
}

qreal TReportFonts::LineHeight(const QFont& font) {
    const QFontMetricsF metrics(font, &referenceDevice());
    return toMm(metrics.height());
}

qreal TReportFonts::Width(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font, &referenceDevice());
    return toMm(metrics.horizontalAdvance(text));
}

QStringList TReportFonts::Wrap(const QString& text, const QFont& font, qreal width) {
    QString flat = printable(text);
    // Two-character breaks are replaced before lone \r, so that "\r\n" makes one break and not an
    // empty line.
    flat.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    flat.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QStringList lines;
    for (const QString& paragraph : flat.split(QLatin1Char('\n'))) {
        // An empty paragraph keeps its own empty line: "a\n\nb" gives three lines.
        if (paragraph.isEmpty()) {
            lines << QString();
            continue;
        }
        // QTextLayout takes a non-const device; the image is only read for its metrics.
        QTextLayout layout(paragraph, font, const_cast<QImage*>(&referenceDevice()));
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // WrapAtWordBoundaryOrAnywhere breaks inside a word when no word boundary fits the
            // width.
            line.setLineWidth(toDots(width));
            QString part = paragraph.mid(line.textStart(), line.textLength());
            while (!part.isEmpty() && part.back().isSpace()) part.chop(1);
            // Trailing spaces left at a break are dropped, so a line that held only spaces becomes
            // empty.
            lines << part;
        }
        layout.endLayout();
    }
    return lines;
}

QString TReportFonts::Elide(const QString& text, const QFont& font, qreal width) {
    QString flat = printable(text);
    for (QChar& c : flat) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char(' ');
    }
    const QFontMetricsF metrics(font, &referenceDevice());
    return metrics.elidedText(flat, Qt::ElideRight, toDots(width));
}

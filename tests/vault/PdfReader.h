// Reads a PDF file back with the poppler tools: its page count and
// properties (pdfinfo), the text of each page (pdftotext, pages split at
// form feeds), every word with its box in points (pdftotext -bbox) and the
// fonts it uses (pdffonts).
#pragma once

#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace pdf {

struct Word {
    int page = 0;  // 1-based
    QRectF box;    // points, from the top-left corner
    QString text;
};

// Standard output of a poppler tool; empty (and a warning) when it fails.
inline QString run(const QString& tool, const QStringList& arguments) {
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) {
        qWarning("%s is not installed (poppler-utils)", qPrintable(tool));
        return {};
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(tool), process.readAllStandardError().constData());
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// pdfinfo's value for a key such as "Pages", "Title" or "Page size".
inline QString info(const QString& file, const QString& key) {
    const QRegularExpression line(QStringLiteral("^%1:\\s*(.*)$").arg(QRegularExpression::escape(key)),
                                  QRegularExpression::MultilineOption);
    return line.match(run(QStringLiteral("pdfinfo"), {file})).captured(1).trimmed();
}

inline int pageCount(const QString& file) {
    return info(file, QStringLiteral("Pages")).toInt();
}

// The text of every page, in reading order.
inline QStringList pageTexts(const QString& file) {
    QStringList pages =
        run(QStringLiteral("pdftotext"), {file, QStringLiteral("-")}).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
    return pages;
}

inline QList<Word> words(const QString& file) {
    const QString html =
        run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), file, QStringLiteral("-")});
    static const QRegularExpression item(
        QStringLiteral("<page |<word xMin=\"([-\\d.]+)\" yMin=\"([-\\d.]+)\" xMax=\"([-\\d.]+)\" "
                       "yMax=\"([-\\d.]+)\">([^<]*)</word>"));
    QList<Word> found;
    int page = 0;
    for (auto it = item.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(0).startsWith(QLatin1String("<page"))) {
            ++page;
            continue;
        }
        const QPointF topLeft(m.captured(1).toDouble(), m.captured(2).toDouble());
        const QPointF bottomRight(m.captured(3).toDouble(), m.captured(4).toDouble());
        found.append({page, QRectF(topLeft, bottomRight), m.captured(5)});
    }
    return found;
}

// The names of the fonts the file uses.
inline QStringList fonts(const QString& file) {
    QStringList names;
    const QStringList lines = run(QStringLiteral("pdffonts"), {file}).split(QLatin1Char('\n'));
    for (int i = 2; i < lines.size(); ++i) {
        const QString name = lines[i].section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        if (!name.isEmpty()) names << name;
    }
    return names;
}

// The words that reach into the 10 mm margins of a Letter page (612 x 792
// points, the margins 28.35 points), each as "page N: word at x,y".
inline QStringList wordsInMargins(const QList<Word>& words) {
    const QRectF inside(28.3, 28.3, 612 - 2 * 28.3, 792 - 2 * 28.3);
    QStringList outside;
    for (const Word& word : words) {
        if (!inside.contains(word.box))
            outside << QStringLiteral("page %1: %2 at %3,%4")
                           .arg(word.page)
                           .arg(word.text)
                           .arg(word.box.x())
                           .arg(word.box.y());
    }
    return outside;
}

// The texts of the words that match `pattern` whole, in their order.
inline QStringList wordsMatching(const QList<Word>& words, const QString& pattern) {
    const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern));
    QStringList found;
    for (const Word& word : words) {
        if (whole.match(word.text).hasMatch()) found << word.text;
    }
    return found;
}

// How often `text` occurs in `page`.
inline int count(const QString& page, const QString& text) {
    return static_cast<int>(page.count(text));
}

}  // namespace pdf

// The reader is one pass over the characters with two states, inside or
// outside a quoted field; line numbers count the line breaks read, those
// inside quoted fields too, so that a message points at the file's own line.
#include "shared/Csv.h"

namespace {

constexpr QChar kQuote = QLatin1Char('"');
constexpr QChar kComma = QLatin1Char(',');
constexpr QChar kCR = QLatin1Char('\r');
constexpr QChar kLF = QLatin1Char('\n');

bool needsQuotes(const QString& value) {
    if (value.isEmpty()) return false;
    return value.contains(kComma) || value.contains(kQuote) || value.contains(kCR) || value.contains(kLF) ||
           value.front().isSpace() || value.back().isSpace();
}

}  // namespace

QString TCsv::Field(const QString& value) {
    if (!needsQuotes(value)) return value;
    QString quoted = value;
    quoted.replace(kQuote, QStringLiteral("\"\""));
    return kQuote + quoted + kQuote;
}

QString TCsv::Line(const QStringList& fields) {
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0) line += kComma;
        line += Field(fields[i]);
    }
    return line + QStringLiteral("\r\n");
}

bool TCsv::Parse(const QString& text, QList<Record>& records, QString& error) {
    records.clear();
    qsizetype i = text.startsWith(QChar(0xFEFF)) ? 1 : 0;
    const qsizetype end = text.size();
    if (i == end) return true;
    int line = 1;
    Record record{{}, line};
    QString field;
    const auto fail = [&](const char* what) {
        error = QStringLiteral("Line %1: %2").arg(line).arg(QLatin1String(what));
        records.clear();
        return false;
    };
    // A line break at i (CR LF, LF or CR): its length, 0 when none.
    const auto lineBreak = [&](qsizetype at) -> int {
        if (text[at] == kLF) return 1;
        if (text[at] != kCR) return 0;
        return at + 1 < end && text[at + 1] == kLF ? 2 : 1;
    };
    while (true) {
        // At the start of a field.
        if (i < end && text[i] == kQuote) {
            const int opened = line;
            ++i;
            while (true) {
                if (i == end) {
                    line = opened;
                    return fail("a quoted field is not closed.");
                }
                if (text[i] == kQuote) {
                    if (i + 1 < end && text[i + 1] == kQuote) {
                        field += kQuote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (text[i] == kLF || (text[i] == kCR && lineBreak(i) == 1)) ++line;
                field += text[i++];
            }
            if (i < end && text[i] != kComma && lineBreak(i) == 0)
                return fail("text follows a closing quote; a quote inside a field is written twice.");
        } else {
            while (i < end && text[i] != kComma && lineBreak(i) == 0) {
                if (text[i] == kQuote) return fail("a quote inside a field that does not start with one.");
                field += text[i++];
            }
        }
        record.fields.append(field);
        field.clear();
        if (i < end && text[i] == kComma) {
            ++i;
            continue;
        }
        records.append(record);
        if (i == end) return true;
        i += lineBreak(i);
        ++line;
        if (i == end) return true;  // the last record's line break
        record = Record{{}, line};
    }
}

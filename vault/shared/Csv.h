// Comma-separated values as the vault exchanges them with spreadsheets: the
// quoting rules of RFC 4180 both ways. A field is quoted when it holds a
// comma, a double quote, a line break or a leading or trailing blank, a quote
// inside it is doubled, and every record ends in CR LF. The reader also
// takes records ending in a bare LF and a file without the last line break.
// Text is UTF-8 (a byte-order mark is skipped). Vault layer; calls Qt's
// strings only.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class TCsv {
public:
    struct Record {
        QStringList fields;
        int line = 0;  // the line of the file the record starts on, from 1
    };

    // One record as a line of the file, its line break included.
    static QString Line(const QStringList& fields);
    // The field as written: quoted only when it needs to be.
    static QString Field(const QString& value);

    // Splits the text into records. False on broken quoting — a quote inside
    // a field that does not start with one, text after a closing quote, a
    // quoted field never closed — with `error` naming the line. An empty
    // line is a record of one empty field.
    static bool Parse(const QString& text, QList<Record>& records, QString& error);
};

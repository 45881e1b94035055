// The records of one category in one folder as a CSV file: the header names
// the category's own fields (the record's name first, the notes last; never
// "RootID" or "DataID"), one line per record below it. Export writes a
// table's records; import checks a whole file against the category before
// anything is stored and hands back the records to add. Vault layer; calls
// the dataset layer (table components) and the CSV reader and writer.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace qdb {
class TQDBTable;
}

class TCategoryCsv {
public:
    // The category's own fields: 1 .. n-2 of its field names.
    static QStringList OwnFields(const QStringList& fieldNames) {
        return fieldNames.mid(1, fieldNames.size() - 2);
    }
    // Those whose names end in a space.
    static QStringList SecretFields(const QStringList& fieldNames);

    // The CSV text of every record of `items` from its first, in its order:
    // the own fields, without the secret ones unless `withSecrets`.
    static QString Export(qdb::TQDBTable& items, const QStringList& fieldNames, bool withSecrets,
                          int* written = nullptr);

    struct Skipped {
        int line;
        QString name;  // empty: the record has no name
    };
    struct Import {
        QStringList fields;         // the header's fields, as the table names them
        QList<QStringList> values;  // per record to add, one value per field
        QList<int> lines;           // the line each record starts on
        QList<Skipped> skipped;     // blank names and names already taken
    };

    // Checks the file's text for the category whose field names (in stored
    // order) and text sizes in bytes (0: no limit, one per name) are given,
    // with the names the folder already holds. False, with `error` saying
    // why, when the quoting is broken, the header names a column the
    // category does not have, names one twice or lacks the record's name, a
    // line's field count differs from the header's, or a value is too long
    // for its field; then nothing may be imported. A blank line is no
    // record. A record without a name, or with one already in the folder or
    // on an earlier line, is skipped and listed.
    static bool Prepare(const QString& text, const QStringList& fieldNames, const QList<int>& sizes,
                        const QSet<QString>& namesInFolder, Import& import, QString& error);
};

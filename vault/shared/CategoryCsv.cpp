// A header column names a field exactly, or, when a spreadsheet has dropped
// a secret field's trailing space, by the name without its blanks as long as
// only one field has that name.
#include "shared/CategoryCsv.h"

#include "dataset/QDBTable.h"
#include "shared/Csv.h"
#include "shared/VaultListModel.h"

namespace {

// The field a header column names; empty when none or more than one.
QString fieldFor(const QString& column, const QStringList& own) {
    // An exact match wins even when other fields trim to the same name.
    if (own.contains(column)) return column;
    QString match;
    for (const QString& field : own) {
        // Both names are compared with blanks trimmed, so "PIN" finds the field "PIN "; a second
        // field trimming to the same name makes the column ambiguous and empty is returned.
        if (field.trimmed() != column.trimmed()) continue;
        if (!match.isEmpty()) return {};
        match = field;
    }
    return match;
}

bool blankLine(const TCsv::Record& record) {
    // An empty line parses as one empty field; a line of commas alone has several fields and
    // counts as a record.
    return record.fields.size() == 1 && record.fields[0].isEmpty();
}

QString quotedList(const QStringList& names) {
    QStringList quoted;
    for (const QString& n : names) quoted << QLatin1Char('"') + n + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

}  // namespace

QStringList TCategoryCsv::SecretFields(const QStringList& fieldNames) {
    QStringList secret;
    for (const QString& field : OwnFields(fieldNames)) {
        if (TVaultListModel::IsSecretCaption(field)) secret << field;
    }
    return secret;
}

QString TCategoryCsv::Export(qdb::TQDBTable& items, const QStringList& fieldNames, bool withSecrets,
                             int* written) {
    QStringList columns;
    for (const QString& field : OwnFields(fieldNames)) {
        if (withSecrets || !TVaultListModel::IsSecretCaption(field)) columns << field;
    }
    std::vector<qdb::TQDBField*> fields;
    // Each field object is looked up once, before the loop over the records reads it.
    for (const QString& c : columns) fields.push_back(&items.FieldByName(c.toStdString()));
    QString text = TCsv::Line(columns);
    int count = 0;
    // The loop moves the table's cursor from its first record to its end, leaving it at Eof.
    for (items.First(); !items.Eof(); items.Next()) {
        QStringList values;
        for (qdb::TQDBField* f : fields) values << QString::fromStdString(f->AsString());
        text += TCsv::Line(values);
        ++count;
    }
    // `written` is optional; with null the count is not reported.
    if (written) *written = count;
    return text;
}

bool TCategoryCsv::Prepare(const QString& text, const QStringList& fieldNames, const QList<int>& sizes,
                           const QSet<QString>& namesInFolder, Import& import, QString& error) {
    import = Import{};
    QList<TCsv::Record> records;
    if (!TCsv::Parse(text, records, error)) return false;
    while (!records.isEmpty() && blankLine(records.front())) records.removeFirst();
    if (records.isEmpty()) {
        error = QStringLiteral("The file is empty: its first line must name the columns.");
        return false;
    }

    const QStringList own = OwnFields(fieldNames);
    QStringList unknown;
    for (const QString& column : records.front().fields) {
        const QString field = fieldFor(column, own);
        if (field.isEmpty()) {
            unknown << column;
        } else if (import.fields.contains(field)) {
            error = QStringLiteral("The column \"%1\" is named twice in the first line.").arg(field);
            return false;
        } else {
            import.fields << field;
        }
    }
    // Unknown columns are all gathered first, so one error names every one of them together with
    // the category's columns.
    if (!unknown.isEmpty()) {
        error = QStringLiteral(
                    "The first line names columns this category does not have: %1.\r\n"
                    "Its columns are: %2.")
                    .arg(quotedList(unknown), quotedList(own));
        return false;
    }
    // own.front() is the record's name field; its column in the file is read on every line below.
    const qsizetype nameColumn = import.fields.indexOf(own.front());
    if (nameColumn < 0) {
        error =
            QStringLiteral("The first line has no column \"%1\", which every record needs.").arg(own.front());
        return false;
    }
    QList<int> limits;
    // Each column's byte limit is taken from `sizes` at the field's stored position; a missing
    // entry gives 0, meaning no limit.
    for (const QString& field : import.fields) limits << sizes.value(fieldNames.indexOf(field));

    // taken starts with the folder's names and grows with every accepted record, so a name
    // repeated later in the file is skipped like one already stored.
    QSet<QString> taken = namesInFolder;
    for (qsizetype r = 1; r < records.size(); ++r) {
        const TCsv::Record& record = records[r];
        if (blankLine(record)) continue;
        if (record.fields.size() != import.fields.size()) {
            error = QStringLiteral("Line %1 has %2 fields; the first line names %3 columns.")
                        .arg(record.line)
                        .arg(record.fields.size())
                        .arg(import.fields.size());
            return false;
        }
        for (qsizetype c = 0; c < record.fields.size(); ++c) {
            // Lengths count UTF-8 bytes: "é" counts 2 towards the limit.
            if (limits[c] > 0 && record.fields[c].toUtf8().size() > limits[c]) {
                error =
                    QStringLiteral("Line %1: the value of \"%2\" is longer than its field holds (%3 bytes).")
                        .arg(record.line)
                        .arg(import.fields[c])
                        .arg(limits[c]);
                return false;
            }
        }
        const QString name = record.fields[nameColumn];
        // A record without a name is listed with an empty name; the check against taken uses the
        // untrimmed name, so " Joe" and "Joe" count as different names.
        if (name.trimmed().isEmpty() || taken.contains(name)) {
            import.skipped.append({record.line, name.trimmed().isEmpty() ? QString() : name});
            continue;
        }
        taken.insert(name);
        import.values.append(record.fields);
        import.lines.append(record.line);
    }
    return true;
}

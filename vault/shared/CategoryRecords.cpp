// A category table is opened exactly as the vault always opens one: closed,
// filter and table name cleared, re-pointed, opened, then filtered on the
// folder. The search reads each record's values once, through field objects
// taken once per category.
#include "shared/CategoryRecords.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "dataset/QDBTable.h"

// The filter is set only after Open, and the folder number is written as quoted text: rootID 7
// gives the filter "RootID = '7'".
void TCategoryRecords::Open(qdb::TQDBTable& items, const QString& category, int rootID) {
    items.Close();
    items.SetFilter("");
    items.SetFiltered(false);
    items.SetTableName("");
    items.SetTableName(category.toStdString());
    items.Open();
    items.SetFilter(std::string(kFolderField) + " = '" + std::to_string(rootID) + "'");
    items.SetFiltered(true);
}

QStringList TCategoryRecords::FieldNames(qdb::TQDBTable& items) {
    std::vector<std::string> names;
    items.GetFieldNames(names);
    // Fewer than four names leaves no room for a name and a notes field between "RootID" and
    // "DataID". For example, RootID, Name, Notes, DataID passes, while RootID, Name, DataID gives
    // an empty list.
    if (names.size() < 4 || names.front() != kFolderField || names.back() != kRecordField) return {};
    QStringList out;
    for (const std::string& n : names) out.append(QString::fromStdString(n));
    return out;
}

QStringList TCategoryRecords::FoundColumns() {
    return {QStringLiteral("Category"), QStringLiteral("Name"), QStringLiteral("Found In"),
            QString::fromLatin1(kRecordField)};
}

QList<TVaultListModel::Row> TCategoryRecords::Search(qdb::TQDBTable& dataTypes, qdb::TQDBTable& items,
                                                     int rootID, const QString& text) {
    QList<TVaultListModel::Row> found;
    // An empty text returns before either table is touched, so `items` stays on whatever table it
    // had.
    if (text.isEmpty()) return found;
    // Each category re-points `items`, so after a search `items` is left open on the last
    // category's table.
    for (dataTypes.First(); !dataTypes.Eof(); dataTypes.Next()) {
        const QString category = QString::fromStdString(dataTypes.FieldByName("TypeName").AsString());
        const int picture = dataTypes.FieldByName("ImageIndexID").AsInteger();
        Open(items, category, rootID);
        const QStringList names = FieldNames(items);
        // The exception leaves Search, and the rows gathered from earlier categories are lost with
        // the local list.
        if (names.isEmpty()) throw std::runtime_error("the category table has lost its shape");
        // Fields 1 .. n-2 that are not secret are searched.
        std::vector<std::pair<QString, qdb::TQDBField*>> searched;
        // For RootID, Name, User, Notes, DataID, i runs over Name, User and Notes, and only those
        // that are not secret are kept.
        for (qsizetype i = 1; i + 1 < names.size(); ++i) {
            if (!TVaultListModel::IsSecretCaption(names[i]))
                searched.emplace_back(names[i], &items.FieldByName(names[i].toStdString()));
        }
        // These field objects are taken once, before the record loop. Each read inside the loop
        // gives the value of the record the table stands on.
        qdb::TQDBField& name = items.FieldByName(names[1].toStdString());
        qdb::TQDBField& id = items.FieldByName(kRecordField);
        // A secret name is shown masked. It is never matched, because it is left out of
        // `searched`.
        const bool secretName = TVaultListModel::IsSecretCaption(names[1]);
        for (items.First(); !items.Eof(); items.Next()) {
            for (const auto& [caption, field] : searched) {
                // When every middle field is secret, `searched` is empty and the category adds no
                // rows.
                if (!QString::fromStdString(field->AsString()).contains(text, Qt::CaseInsensitive)) continue;
                TVaultListModel::Row row;
                row.cells = {category,
                             secretName ? QString::fromUtf16(TVaultListModel::kMask)
                                        : QString::fromStdString(name.AsString()),
                             caption, QString::fromStdString(id.AsString())};
                row.picture = picture;
                found.append(std::move(row));
                // Stopping at the first match gives one row per record, naming the earliest
                // matching field in stored order.
                break;
            }
        }
    }
    return found;
}

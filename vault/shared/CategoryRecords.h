// The records of one category in one folder, as the main window's lists
// read them: opening the category's table on its folder filter, its field
// names in stored order with their roles by position, the records list's
// columns, and the search of every category of a folder for a text. Vault
// layer; calls the dataset layer (table components) and Qt's strings.
//
// Roles by position in a category table of n fields: 0 "RootID" (the
// folder), 1 the record's name, 2 .. n-3 further values, n-2 the notes, n-1
// "DataID" (the record). The records list shows fields 1 .. n-1, "DataID" as
// a hidden last column.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "shared/VaultListModel.h"

namespace qdb {
class TQDBTable;
}

class TCategoryRecords {
public:
    static constexpr char kFolderField[] = "RootID";
    static constexpr char kRecordField[] = "DataID";

    // Points `items` at the category's table and opens it with the filter
    // "RootID = '<rootID>'" switched on. Errors of the table pass on.
    static void Open(qdb::TQDBTable& items, const QString& category, int rootID);
    // The field names of the open table in stored order (trailing spaces
    // kept). Empty when the table does not have the shape of a category:
    // "RootID" first, "DataID" last, a name and a notes field between.
    static QStringList FieldNames(qdb::TQDBTable& items);
    // The records list's columns for those names: fields 1 .. n-1.
    static QStringList Columns(const QStringList& fieldNames) { return fieldNames.mid(1); }

    // The search results' columns: the category, the record's name, the
    // field the text was found in, and the hidden "DataID".
    static QStringList FoundColumns();
    static constexpr int kFoundShownColumns = 3;
    // Every record of the folder, in every category of `dataTypes`, with a
    // non-secret value (name, further values or notes) that contains `text`
    // (case-insensitive): one row per record, naming the first field that
    // matched; the row's picture is the category's. `items` is re-pointed
    // category by category. Errors of the tables pass on.
    static QList<TVaultListModel::Row> Search(qdb::TQDBTable& dataTypes, qdb::TQDBTable& items, int rootID,
                                              const QString& text);
};

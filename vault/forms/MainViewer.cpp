// The record viewer as the main window runs it: built from the records
// list's columns, filled from the selected record, and written back to the
// category table — an insert for a new record, the record found by its
// "DataID" for one that exists — until the post is taken or the user closes
// the viewer. A rejected post changes nothing and shows the viewer again with
// what the user entered. So does a value longer than its text field, which
// the table would cut short (the keyboard can type past a box's limit).
#include <QLabel>

#include "forms/AntiHackK.h"
#include "forms/Main.h"
#include "forms/ViewData.h"
#include "shared/CategoryRecords.h"
#include "shared/VaultListModel.h"
#include "shared/VaultMessages.h"

namespace {

enum class TWriteResult { Posted, Rejected, Gone };

constexpr char kRejectedPost[] =
    "Field (%1) is a duplicated or blank.\r\nPlease choose a different name or cancel changes.";
constexpr char kRecordGone[] = "This data is no longer in the vault.";
constexpr char kTooLong[] = "Field (%1) is too long.\r\nPlease shorten it or cancel changes.";

// The first value longer than its field's size in bytes (0: no limit); -1 when all fit.
int tooLong(const QStringList& values, const QList<int>& limits) {
    for (int i = 0; i < values.size() && i < limits.size(); ++i) {
        if (limits[i] > 0 && values[i].toUtf8().size() > limits[i]) return i;
    }
    return -1;
}

// Sets the fields named by the captions to the texts and posts; an insert
// also gets its folder. Whatever the table refuses is cancelled.
TWriteResult writeRecord(qdb::TQDBTable& items, const QStringList& captions, const QStringList& values,
                         const QString& dataID, int rootID) {
    try {
        if (dataID.isEmpty()) {
            items.Append();
            items.FieldByName(TCategoryRecords::kFolderField).SetAsInteger(rootID);
        } else {
            if (!items.Locate(TCategoryRecords::kRecordField, {dataID.toInt()})) return TWriteResult::Gone;
            items.Edit();
        }
        for (int i = 0; i < captions.size(); ++i)
            items.FieldByName(captions[i].toStdString()).SetAsString(values.value(i).toStdString());
        items.Post();
        return TWriteResult::Posted;
    } catch (const std::exception&) {
        try {
            items.Cancel();
        } catch (const std::exception&) {
        }
        return TWriteResult::Rejected;
    }
}

}  // namespace

void TMainForm::OpenRecordViewer(int index) {
    const QStringList columns = m_itemsModel->Columns();
    const int notes = static_cast<int>(columns.size()) - 2;
    if (notes < 1) return;
    const int lines = std::min(notes, TViewDataForm::kMaxFieldEdits);
    QStringList captions = columns.mid(0, lines);
    captions.append(columns[notes]);

    TViewDataForm viewer(this, Keyboard());
    viewer.setWindowTitle(m_mainLabel->text());
    QList<int> maxLengths;
    for (int i = 0; i < lines; ++i) {
        const qdb::TQDBField* field = ItemsTable->FindField(captions[i].toStdString());
        maxLengths.append(field && !field->IsBlob() ? field->Size() : 0);
    }
    viewer.Build(captions, maxLengths);
    QString dataID;
    if (index >= 0) {
        QStringList values;
        for (int i = 0; i < lines; ++i) values.append(m_itemsModel->Value(index, i));
        values.append(m_itemsModel->Value(index, notes));
        viewer.Fill(values);
        dataID = m_itemsModel->Value(index, static_cast<int>(columns.size()) - 1);
    }
    while (viewer.exec() == QDialog::Accepted) {
        const QStringList values = viewer.Values();
        if (const int field = tooLong(values, maxLengths); field >= 0) {
            TVaultMessages::Error(this, QString::fromLatin1(kTooLong).arg(captions[field]));
            continue;
        }
        switch (writeRecord(*ItemsTable, captions, values, dataID, CurrentRootID)) {
            case TWriteResult::Posted:
                ListRecords();
                return;
            case TWriteResult::Gone:
                TVaultMessages::Error(this, QString::fromLatin1(kRecordGone));
                ListRecords();
                return;
            case TWriteResult::Rejected:
                TVaultMessages::Error(this, QString::fromLatin1(kRejectedPost).arg(columns[0]));
                break;
        }
    }
}

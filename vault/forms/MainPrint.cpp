// The main window's printing: the "Print" button at the records level runs
// the print query over the open category in the open folder — the checked
// records, or all of them when none is checked — fills the report window
// with the category and one label and value line per column of the records
// list, and shows the print preview. The query is closed and its text
// cleared afterwards, whatever happened. Like "Select All" and "Remove",
// printing takes the records the search box shows: with a search text and
// nothing checked, the records shown are printed, not the whole category.
// Vault layer; calls the SQL layer's query component and the report window.
#include <QAction>

#include "forms/Main.h"
#include "forms/PrintF.h"
#include "shared/VaultListModel.h"
#include "shared/VaultMessages.h"
#include "shared/VaultSkins.h"
#include "sql/QDBQuery.h"

namespace {

constexpr char kNothingToPrint[] = "There is no data to print.";

// The "DataID"s of the records to print, in list order: the checked ones
// among those shown; when none is checked, every one shown if the search box
// hides some; otherwise none, which prints the whole category.
QList<qint64> recordsToPrint(const TVaultListModel& items) {
    const int idColumn = items.columnCount() - 1;
    QList<qint64> checked;
    QList<qint64> shown;
    for (int row = 0; row < items.rowCount(); ++row) {
        const qint64 id = items.Value(row, idColumn).toLongLong();
        shown << id;
        if (items.IsChecked(row)) checked << id;
    }
    if (!checked.isEmpty()) return checked;
    return items.rowCount() < items.AllRowCount() ? shown : QList<qint64>{};
}

}  // namespace

void TMainForm::ConnectPrinting() {
    PrintQuery = std::make_unique<qdb::TQDBQuery>();
    PrintQuery->SetDatabaseName("FerroData");
    connect(m_print, &QAction::triggered, this, &TMainForm::ToolPrintClick);
}

void TMainForm::ToolPrintClick() {
    if (Level() != 2) return;
    if (m_itemsModel->rowCount() == 0) {
        TVaultMessages::Information(this, QString::fromLatin1(kNothingToPrint));
        return;
    }
    TPrintForm form(this);
    form.SetCategory(CurrentCategory, TVaultSkins::Picture(CurrentImageIndex).toImage());

    PrintQuery->ClearSQL();
    const QList<qint64> records = recordsToPrint(*m_itemsModel);
    bool ready = false;
    try {
        PrintQuery->AddSQL(TPrintForm::PrintStatement(CurrentCategory, CurrentRootID, records).toStdString());
        PrintQuery->Open();
        const QStringList& columns = m_itemsModel->Columns();
        for (int i = 0; i <= columns.size() - 2; ++i) form.AddField(i, columns[i]);
        form.ReadRows(*PrintQuery);
        form.Document();
        ready = true;
    } catch (const std::exception& e) {
        TVaultMessages::Error(this, QString::fromUtf8(e.what()));
    }
    if (ready) form.Preview();
    PrintQuery->Close();
    PrintQuery->ClearSQL();
}

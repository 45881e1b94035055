// The main window's printing: the "Print" button at the records level runs
// the print query over the open category in the open folder — the checked
// records, or all of them when none is checked — fills the report window
// with the category and one label and value line per column of the records
// list, and shows the print preview. The query is closed and its text
// cleared afterwards, whatever happened.
#include <QAction>

#include "forms/Main.h"
#include "forms/PrintF.h"
#include "shared/VaultListModel.h"
#include "shared/VaultMessages.h"
#include "shared/VaultSkins.h"
#include "sql/QDBQuery.h"

namespace {

constexpr char kNothingToPrint[] = "There is no data to print.";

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
    QList<qint64> checked;
    const int idColumn = m_itemsModel->columnCount() - 1;
    for (int row = 0; row < m_itemsModel->rowCount(); ++row) {
        if (m_itemsModel->IsChecked(row)) checked << m_itemsModel->Value(row, idColumn).toLongLong();
    }
    bool ready = false;
    try {
        PrintQuery->AddSQL(TPrintForm::PrintStatement(CurrentCategory, CurrentRootID, checked).toStdString());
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

// The search box on the second toolbar row. On the records level it filters
// the open category's list as the user types (any shown field that is not a
// secret, without regard to case). On the folder and categories levels,
// Enter searches every category of the folder (the selected one on the
// folder level, entered as a double click enters it) and lists what it
// found on the records page, each record with its category; a double click
// opens the record in its category.
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QToolBar>
#include <QTreeView>

#include "forms/Main.h"
#include "shared/CategoryRecords.h"
#include "shared/VaultListModel.h"
#include "shared/VaultMessages.h"

namespace {

constexpr char kNoFolder[] = "Select the folder to search in, then press Enter again.";
constexpr int kFoundWidths[] = {150, 170, 130};

}  // namespace

void TMainForm::BuildSearchBar() {
    addToolBarBreak();
    QToolBar* bar = addToolBar(QStringLiteral("Search"));
    bar->setObjectName(QStringLiteral("SearchBar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setContextMenuPolicy(Qt::PreventContextMenu);
    auto* label = new QLabel(QStringLiteral(" Search: "), bar);
    label->setObjectName(QStringLiteral("SearchLabel"));
    bar->addWidget(label);
    m_searchBox = new QLineEdit(bar);
    m_searchBox->setObjectName(QStringLiteral("SearchBox"));
    m_searchBox->setClearButtonEnabled(true);
    bar->addWidget(m_searchBox);
    connect(m_searchBox, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (Level() == 2) m_itemsModel->SetFilterText(text);
    });
    connect(m_searchBox, &QLineEdit::returnPressed, this, [this] {
        if (Level() != 2) SearchFolder(m_searchBox->text());
    });
}

void TMainForm::SearchFolder(const QString& text) {
    if (text.trimmed().isEmpty()) return;
    if (Level() == 0) {
        const int row = SelectedRow(m_mainList);
        if (row < 0) {
            TVaultMessages::Information(this, QString::fromLatin1(kNoFolder));
            return;
        }
        const QString keep = text;  // entering the folder empties the box
        EnterFolder(row);
        if (Level() != 1) return;
        m_searchBox->setText(keep);
    }
    QList<TVaultListModel::Row> found;
    try {
        found = TCategoryRecords::Search(*DataTypes, *ItemsTable, CurrentRootID, text);
    } catch (const std::exception&) {
        ItemsDamaged();
        return;
    }
    CurrentCategory.clear();
    m_clipboardMenu->clear();
    const QStringList columns = TCategoryRecords::FoundColumns();
    m_itemsModel->SetFilterText(QString());
    m_itemsModel->SetCheckable(false);
    m_itemsModel->SetColumns(columns, TCategoryRecords::kFoundShownColumns);
    m_itemsModel->SetRows(std::move(found));
    for (int c = 0; c < TCategoryRecords::kFoundShownColumns; ++c) {
        m_itemsReport->setColumnWidth(c, kFoundWidths[c]);
        m_itemsReport->setColumnHidden(c, false);
    }
    m_itemsReport->setColumnHidden(TCategoryRecords::kFoundShownColumns, true);
    m_itemsReport->header()->setSortIndicatorShown(false);
    ShowLevel(kFoundLevel, m_itemsModel->rowCount());
}

// The record's category opens as a double click on it would, with the
// record selected, then the record itself in the viewer.
void TMainForm::OpenFoundRecord(int row) {
    const QString dataID = m_itemsModel->Value(row, TCategoryRecords::kFoundShownColumns);
    CurrentCategory = m_itemsModel->Value(row, 0);
    CurrentImageIndex = m_itemsModel->Picture(row);
    if (!BuildCategoryColumns()) return;
    ListRecords();
    if (Level() != 2) return;
    const int idColumn = m_itemsModel->columnCount() - 1;
    for (int r = 0; r < m_itemsModel->rowCount(); ++r) {
        if (m_itemsModel->Value(r, idColumn) != dataID) continue;
        const QModelIndex item = m_itemsModel->index(r, 0);
        ItemsView()->selectionModel()->setCurrentIndex(
            item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ItemsView()->scrollTo(item);
        OpenRecordViewer(r);
        return;
    }
}

// The main window's three levels as the user walks them: the folders, the
// categories of the open folder, the records of one category in that folder
// — the double clicks and "Back", "ADD" and "Remove" by level, the records
// list's columns and clipboard menu built from the category's field names,
// sorting by a column, checking and deleting records. Every list is a view
// over a TVaultListModel.
#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QStackedWidget>
#include <QToolBar>
#include <QTreeView>

#include "forms/AntiHackK.h"
#include "forms/Main.h"
#include "shared/BlockTransition.h"
#include "shared/CategoryRecords.h"
#include "shared/SecretClipboard.h"
#include "shared/VaultListModel.h"
#include "shared/VaultMessages.h"

namespace {

// Asked before any checked record is deleted; answering no leaves the table and the list as they
// were.
constexpr char kDeleteQuestion[] = "Are you sure you want to delete all selected data?";
// Width in pixels given to every column of a category's records list, the hidden "DataID" column
// included; the found list uses its own widths.
constexpr int kColumnWidth = 150;

}  // namespace

void TMainForm::ConnectListCommands() {
    m_clipboard = new TSecretClipboard(this);
    // The two views then share one selection and current item, so switching views keeps the
    // selected record and SelectedRow reads either alike; Qt accepts a shared selection model only
    // when both views show the same model.
    m_itemsIcons->setSelectionModel(m_itemsReport->selectionModel());
    // No sort indicator until SortRecords has sorted a column; a newly built list hides it again.
    m_itemsReport->header()->setSortIndicatorShown(false);
    // Columns keep the fixed widths given to them instead of the last one taking up the remaining
    // space.
    m_itemsReport->header()->setStretchLastSection(false);
    BuildSearchBar();

    connect(m_back, &QAction::triggered, this, &TMainForm::ToolBackBtnClick);
    connect(m_add, &QAction::triggered, this, &TMainForm::ToolAddBtnClick);
    connect(m_remove, &QAction::triggered, this, &TMainForm::ToolRemoveBtnClick);
    connect(m_website, &QAction::triggered, this, &TMainForm::ToolWebsiteClick);
    connect(m_mainList, &QAbstractItemView::doubleClicked, this, &TMainForm::MainListDblClick);
    // The "Enter1" entry takes the same path as a double click, so it too acts only on a selected
    // row.
    connect(Entry("Enter1"), &QAction::triggered, this, &TMainForm::MainListDblClick);
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(m_itemsReport), static_cast<QAbstractItemView*>(m_itemsIcons)})
        connect(view, &QAbstractItemView::doubleClicked, this, &TMainForm::ItemsListDblClick);
    connect(m_itemsReport->header(), &QHeaderView::sectionClicked, this, &TMainForm::ItemsListColumnClick);
    connect(Entry("SelectAll1"), &QAction::triggered, this, &TMainForm::SelectAll1Click);
    connect(Entry("UnselectAll1"), &QAction::triggered, this, &TMainForm::UnselectAll1Click);
    connect(Entry("AddNewData1"), &QAction::triggered, this, &TMainForm::ToolAddBtnClick);
    connect(Entry("RemoveSelectedData1"), &QAction::triggered, this, &TMainForm::ToolRemoveBtnClick);
    // Viewing goes through ItemsListDblClick, so it opens the selected record on the records level
    // and the found record's category on the found list.
    connect(Entry("EditorViewData1"), &QAction::triggered, this, &TMainForm::ItemsListDblClick);
    QAction* website = Entry("OpenSelectedDataWebsite1");
    connect(website, &QAction::triggered, this, &TMainForm::ToolWebsiteClick);
    // The popup entry follows the toolbar button, which BuildCategoryColumns enables only for
    // categories with a "Website" column; the next line copies the state now, since enabledChanged
    // fires only on later changes.
    connect(m_website, &QAction::enabledChanged, website, &QAction::setEnabled);
    website->setEnabled(m_website->isEnabled());
}

QAbstractItemView* TMainForm::ItemsView() const {
    return m_reportView ? static_cast<QAbstractItemView*>(m_itemsReport) : m_itemsIcons;
}

// The row of the current item when it is selected; -1 otherwise.
int TMainForm::SelectedRow(const QAbstractItemView* view) const {
    const QModelIndex current = view->currentIndex();
    // A current index that is no longer selected counts as no row, so the commands that use this
    // do nothing.
    if (!current.isValid() || !view->selectionModel()->isSelected(current)) return -1;
    return current.row();
}

TAntiHackKForm* TMainForm::Keyboard() {
    // A keyboard form already made as a direct child is reused before a new one is created; either
    // way it is cached here with this window as its parent.
    if (!m_keyboard) m_keyboard = findChild<TAntiHackKForm*>(QString(), Qt::FindDirectChildrenOnly);
    if (!m_keyboard) m_keyboard = new TAntiHackKForm(this);
    return m_keyboard;
}

// The level's page (the records page through the block transition), its
// popup entries and its search box.
void TMainForm::ShowListLevel(int level) {
    const bool records = level == 2;
    // Checking, adding and removing records are enabled only on the records level; viewing is
    // enabled from level 2 up.
    for (const char* name : {"SelectAll1", "UnselectAll1", "AddNewData1", "RemoveSelectedData1"})
        Entry(name)->setEnabled(records);
    Entry("EditorViewData1")->setEnabled(level >= 2);
    if (level < 2) {
        // Levels 0 and 1 share page 0 and drop any search text; the box then only waits for Enter.
        m_searchBox->clear();
        m_searchBox->setPlaceholderText(
            level == 0 ? QStringLiteral("Select a folder, type, Enter: search the folder")
                       : QStringLiteral("Type, Enter: search every category here"));
        m_book->setCurrentIndex(0);
        return;
    }
    m_searchBox->setPlaceholderText(records ? QStringLiteral("Type to filter the records")
                                            : QStringLiteral("Type, Enter: search every category here"));
    // The page as it is now, for the transition to start from; it stays a null pixmap while the
    // window is not visible. When the records page is already up, the list is hidden for the
    // snapshot, so the transition starts from the page without the old records.
    QPixmap before;
    if (m_book->isVisible()) {
        QWidget* list = ItemsView();
        const bool again = m_book->currentIndex() == 1;
        if (again) list->hide();
        before = m_book->grab();
        if (again) list->show();
    }
    m_book->setCurrentIndex(1);
    TBlockTransition::Run(m_book, before);
}

void TMainForm::ListCategories() {
    ShowLevel(1);
    m_mainModel->Clear();
    try {
        // Column 0 gets the category's "TypeName" and column 1 its "ImageIndexID", which
        // OpenCategory reads back; the picture is that image index.
        m_mainModel->Fill(
            *DataTypes, {QStringLiteral("TypeName"), QStringLiteral("ImageIndexID")},
            [](qdb::TQDBTable& types) { return types.FieldByName("ImageIndexID").AsInteger(); });
    } catch (const std::exception& e) {
        TVaultMessages::Error(this, QString::fromUtf8(e.what()));
    }
}

// A folder with a combination opens only after the combination is proved.
void TMainForm::EnterFolder(int row) {
    // Column 0 is "RootName" and column 1 "RootID", as AddFolderItems fills them.
    CurrentFolderName = m_mainModel->Value(row, 0);
    CurrentRootID = m_mainModel->Value(row, 1).toInt();
    bool open = false;
    try {
        // The folder is looked up again by its name, so its combination is read from the table,
        // not from the list.
        if (!RootTable->Locate("RootName", {CurrentFolderName.toStdString()})) {
            ListFolders();  // the list no longer matches the vault
            return;
        }
        // An empty "RootPassWord" means the folder has no combination and opens at once.
        open = RootTable->FieldByName("RootPassWord").AsString().empty();
    } catch (const std::exception& e) {
        TVaultMessages::Error(this, QString::fromUtf8(e.what()));
        return;
    }
    if (open || AskFolderCombination()) ListCategories();
}

void TMainForm::MainListDblClick() {
    const int row = SelectedRow(m_mainList);
    if (row < 0) return;
    if (Level() == 0) {
        EnterFolder(row);
    } else if (Level() == 1) {
        OpenCategory();
    }
}

void TMainForm::OpenCategory() {
    const int row = SelectedRow(m_mainList);
    if (row < 0) return;
    CurrentCategory = m_mainModel->Value(row, 0);
    CurrentImageIndex = m_mainModel->Value(row, 1).toInt();
    if (BuildCategoryColumns()) ListRecords();
}

bool TMainForm::BuildCategoryColumns() {
    // Columns and the clipboard menu are emptied first, so a failure below leaves nothing of the
    // previous category.
    m_itemsModel->SetColumns({});
    m_clipboardMenu->clear();
    SortColumn = -1;  // another category's list starts in its stored order
    // A table that cannot be opened halts the program through ItemsDamaged, and false stops
    // OpenCategory before listing.
    if (!OpenCategoryTable()) return false;
    QStringList fields;
    try {
        fields = TCategoryRecords::FieldNames(*ItemsTable);
    } catch (const std::exception&) {
    }
    // A read error and a table without fields are both treated as damage.
    if (fields.isEmpty()) return ItemsDamaged();

    const QStringList columns = TCategoryRecords::Columns(fields);
    m_itemsModel->SetCheckable(true);
    // The last column, "DataID", is not counted among the shown ones and is hidden below;
    // DeleteCheckedRecords and OpenFoundRecord read it.
    m_itemsModel->SetColumns(columns, static_cast<int>(columns.size()) - 1);
    m_website->setEnabled(columns.contains(QStringLiteral("Website")));
    for (int c = 0; c < columns.size(); ++c) {
        m_itemsReport->setColumnWidth(c, kColumnWidth);
        m_itemsReport->setColumnHidden(c, c == columns.size() - 1);  // "DataID"
    }
    m_itemsReport->header()->setSortIndicatorShown(false);
    // Fields 1 .. n-2: the name (tag -1), the further values, the notes.
    for (int i = 1; i + 1 < fields.size(); ++i) {
        QAction* entry = m_clipboardMenu->addAction(fields[i]);
        entry->setObjectName(QStringLiteral("Clipboard%1").arg(i - 2));
        entry->setData(i - 2);
        connect(entry, &QAction::triggered, this, [this, tag = i - 2] { ClipboardMenuClick(tag); });
    }
    return true;
}

void TMainForm::ListRecords() {
    qint64 count = 0;
    try {
        // The filter is already on; setting it again also starts at the first record.
        ItemsTable->SetFiltered(true);
        m_itemsModel->Fill(*ItemsTable, TCategoryRecords::Columns(TCategoryRecords::FieldNames(*ItemsTable)),
                           [this](qdb::TQDBTable&) { return CurrentImageIndex; });
        // The table's own count, taken before the search text filters the list, is the one
        // ShowLevel gets.
        count = ItemsTable->RecordCount();
    } catch (const std::exception&) {
        ItemsDamaged();
        return;
    }
    // A search text typed earlier still applies to the refilled list.
    m_itemsModel->SetFilterText(m_searchBox->text());
    // Refilled after a change, the list keeps the order the user chose.
    if (SortColumn >= 0 && SortColumn < m_itemsModel->columnCount()) SortRecords(SortColumn);
    ShowLevel(2, static_cast<int>(count));
}

void TMainForm::ToolBackBtnClick() {
    const int level = Level();
    if (level == 1) {
        ListFolders();
    } else if (level >= 2) {
        ListCategories();
    }
}

void TMainForm::ToolAddBtnClick() {
    if (Level() == 0) {
        AddFolder();
    } else if (Level() == 2) {
        OpenRecordViewer(-1);
    }
}

void TMainForm::ToolRemoveBtnClick() {
    if (Level() == 0) {
        DeleteFolder();
    } else if (Level() == 2) {
        DeleteCheckedRecords();
    }
}

void TMainForm::ItemsListDblClick() {
    const int row = SelectedRow(ItemsView());
    if (row < 0) return;
    if (Level() == 2) {
        OpenRecordViewer(row);
    } else if (Level() == kFoundLevel) {
        OpenFoundRecord(row);
    }
}

// A record is found by its "DataID" and deleted only when it was found:
// an item whose record is gone leaves the list without touching another.
void TMainForm::DeleteCheckedRecords() {
    if (m_itemsModel->CheckedCount() == 0) {
        TVaultMessages::Information(this, QString::fromLatin1(kNoSelection));
        return;
    }
    if (!TVaultMessages::Confirm(this, QString::fromLatin1(kDeleteQuestion))) return;
    const int idColumn = m_itemsModel->columnCount() - 1;
    try {
        int row = 0;
        // row is not advanced after a removal, because the next item moves up into it. With rows 0
        // to 3 and rows 1 and 2 checked: row 1 is deleted, the old row 2 becomes row 1 and is
        // deleted, then the old row 3 is skipped.
        while (row < m_itemsModel->rowCount()) {
            if (!m_itemsModel->IsChecked(row)) {
                ++row;
                continue;
            }
            const int id = m_itemsModel->Value(row, idColumn).toInt();
            if (ItemsTable->Locate(TCategoryRecords::kRecordField, {id})) ItemsTable->Delete();
            m_itemsModel->RemoveRow(row);
        }
    } catch (const std::exception& e) {
        // An error stops the loop: items removed so far stay removed, the rest stay listed.
        TVaultMessages::Error(this, QString::fromUtf8(e.what()));
    }
    // The count comes from the table, so it also counts records the search box hides.
    ShowLevel(2, static_cast<int>(ItemsTable->RecordCount()));
}

int TMainForm::CompareListItems(const QStringList& a, const QStringList& b, int column) const {
    // value gives an empty text for a column a row lacks; descending order negates the comparison.
    const int result = TVaultListModel::CompareTexts(a.value(column), b.value(column));
    return SortAscending ? result : -result;
}

// The same column again reverses the order; another keeps the direction.
void TMainForm::ItemsListColumnClick(int column) {
    if (Level() != 2) return;
    if (column == SortColumn) {
        SortAscending = !SortAscending;
    } else {
        // With SortColumn at -1 after a category opened, a first click on column 1 sorts it in
        // whatever direction SortAscending last had; a second click on column 1 reverses it.
        SortColumn = column;
    }
    SortRecords(column);
}

void TMainForm::SortRecords(int column) {
    m_itemsModel->Sort([this, column](const QStringList& a, const QStringList& b) {
        return CompareListItems(a, b, column) < 0;
    });
    m_itemsReport->header()->setSortIndicatorShown(true);
    m_itemsReport->header()->setSortIndicator(column,
                                              SortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TMainForm::SelectAll1Click() {
    m_itemsModel->SetAllChecked(true);
}

void TMainForm::UnselectAll1Click() {
    m_itemsModel->SetAllChecked(false);
}

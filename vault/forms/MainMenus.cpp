// The main window's menus, toolbar, list pages, popup menus and tray menu.
#include <QAction>
#include <QActionGroup>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "forms/Main.h"
#include "shared/VaultListModel.h"
#include "shared/VaultSkins.h"

namespace {

// A read-only, auto-arranged view of 48 x 48 pictures with their captions.
QListView* LargeIconView(QWidget* parent, TVaultListModel* model, const QString& name) {
    auto* view = new QListView(parent);
    view->setObjectName(name);
    view->setModel(model);
    view->setViewMode(QListView::IconMode);
    view->setIconSize(QSize(48, 48));
    view->setGridSize(QSize(104, 84));
    view->setResizeMode(QListView::Adjust);
    view->setMovement(QListView::Static);
    view->setWordWrap(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    return view;
}

}  // namespace

QAction* TMainForm::AddAction(QMenu* menu, const QString& text, const QString& name) {
    QAction* action = menu->addAction(text);
    action->setObjectName(name);
    return action;
}

void TMainForm::BuildMenus() {
    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    AddAction(file, QStringLiteral("&Backup Data.."), QStringLiteral("BackupData1"));
    AddAction(file, QStringLiteral("&Restore Data.."), QStringLiteral("RestoreData1"));
    file->addSeparator();
    QAction* exit = AddAction(file, QStringLiteral("E&xit"), QStringLiteral("Exit1"));
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu* manage = bar->addMenu(QStringLiteral("&Manage"));
    AddAction(manage, QStringLiteral("&Change My Safe Combination.."), QStringLiteral("CreateNewPassword1"));
    manage->addSeparator();
    m_foldersMenu = manage->addMenu(QStringLiteral("Folders"));
    AddAction(m_foldersMenu, QStringLiteral("Set or Change Folder Password.."),
              QStringLiteral("SetFolderPassword1"))
        ->setData(1);
    AddAction(m_foldersMenu, QStringLiteral("Remove Folder Password.."),
              QStringLiteral("RemoveFolderPassword1"))
        ->setData(0);
    AddAction(m_foldersMenu, QStringLiteral("Rename Folder.."), QStringLiteral("RenameFolder1"));
    manage->addSeparator();
    AddAction(manage, QStringLiteral("Export Category to CSV.."), QStringLiteral("ExportCategory1"));
    AddAction(manage, QStringLiteral("Import CSV into Category.."), QStringLiteral("ImportCsv1"));

    QMenu* options = bar->addMenu(QStringLiteral("&Options"));
    QMenu* skins = options->addMenu(QStringLiteral("&Skins"));
    auto* skinGroup = new QActionGroup(this);
    QAction* ampix = AddAction(skins, QStringLiteral("Ampix"), QStringLiteral("Ampix1"));
    QAction* vista = AddAction(skins, QStringLiteral("Vista"), QStringLiteral("Vista1"));
    for (QAction* a : {ampix, vista}) {
        a->setCheckable(true);
        skinGroup->addAction(a);
    }
    ampix->setChecked(true);
    connect(ampix, &QAction::triggered, this, [this] { ApplySkin(0); });
    connect(vista, &QAction::triggered, this, [this] { ApplySkin(1); });
    options->addSeparator();
    QMenu* optionItems = options->addMenu(QStringLiteral("Op&tions"));
    for (const auto& [text, name] : {std::pair{"Starts With Windows", "StartsWithWindows1"},
                                     std::pair{"Automatic Backup Data", "AutomaticBackupData1"}}) {
        QAction* a = AddAction(optionItems, QLatin1String(text), QLatin1String(name));
        a->setCheckable(true);
        a->setChecked(true);
    }
    QMenu* autoLock = optionItems->addMenu(QStringLiteral("Auto Lock Program"));
    autoLock->setObjectName(QStringLiteral("AutoLockProgramMenu"));
    QAction* autoLockSwitch =
        AddAction(autoLock, QStringLiteral("Auto Lock Program"), QStringLiteral("AutoLockProgram1"));
    autoLockSwitch->setCheckable(true);
    autoLockSwitch->setChecked(true);
    autoLock->addSeparator();
    auto* delays = new QActionGroup(this);
    for (int minutes : {5, 10, 15, 30}) {
        QAction* a = AddAction(autoLock, QStringLiteral("After %1 Min").arg(minutes),
                               QStringLiteral("After%1Min1").arg(minutes));
        a->setCheckable(true);
        a->setData(minutes);
        a->setChecked(minutes == 5);
        delays->addAction(a);
    }

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    AddAction(help, QStringLiteral("&Support.."), QStringLiteral("Support1"));
    AddAction(help, QStringLiteral("&Tip of the day.."), QStringLiteral("Tipoftheday1"));
    help->addSeparator();
    AddAction(help, QStringLiteral("Send &Category Suggestions.."),
              QStringLiteral("SendCategorySuggestions1"));
    help->addSeparator();
    AddAction(help, QStringLiteral("&About.."), QStringLiteral("About1"));
    QAction* testimonials = bar->addAction(QStringLiteral("Send Testimionals"));
    testimonials->setObjectName(QStringLiteral("SendTestimionals1"));
}

void TMainForm::BuildToolbar() {
    QToolBar* tools = addToolBar(QStringLiteral("Tools"));
    tools->setObjectName(QStringLiteral("ToolBar"));
    tools->setMovable(false);
    tools->setFloatable(false);
    tools->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tools->setIconSize(QSize(24, 24));
    tools->setContextMenuPolicy(Qt::PreventContextMenu);
    const auto tool = [this, tools](const QString& text, const QString& icon, const QString& name) {
        QAction* a = tools->addAction(TVaultSkins::ToolIcon(icon), text);
        a->setObjectName(name);
        a->setProperty("icon", icon);
        return a;
    };
    m_back = tool(QStringLiteral("Back"), QStringLiteral("back"), QStringLiteral("ToolBackBtn"));
    m_add = tool(QStringLiteral("ADD"), QStringLiteral("add"), QStringLiteral("ToolAddBtn"));
    m_remove = tool(QStringLiteral("Remove"), QStringLiteral("remove"), QStringLiteral("ToolRemoveBtn"));

    m_viewStyle =
        tool(QStringLiteral("View Style"), QStringLiteral("viewstyle"), QStringLiteral("ToolViewBtn"));
    auto* viewMenu = new QMenu(this);
    m_icons = AddAction(viewMenu, QStringLiteral("Icons"), QStringLiteral("Icons1"));
    m_report = AddAction(viewMenu, QStringLiteral("Report"), QStringLiteral("Report1"));
    m_icons->setCheckable(true);
    m_report->setCheckable(true);
    m_report->setChecked(true);
    m_viewStyle->setMenu(viewMenu);
    for (QAction* a : {m_viewStyle, m_icons, m_report})
        connect(a, &QAction::triggered, this, &TMainForm::Report1Click);
    if (auto* button = qobject_cast<QToolButton*>(tools->widgetForAction(m_viewStyle)))
        button->setPopupMode(QToolButton::MenuButtonPopup);

    m_print = tool(QStringLiteral("Print"), QStringLiteral("print"), QStringLiteral("ToolPrintBtn"));
    m_copy = tool(QStringLiteral("Copy to Clipboard"), QStringLiteral("copy"), QStringLiteral("ToolCopyBtn"));
    m_clipboardMenu = new QMenu(this);
    m_clipboardMenu->setObjectName(QStringLiteral("ClipboardMenu"));
    m_copy->setMenu(m_clipboardMenu);
    if (auto* button = qobject_cast<QToolButton*>(tools->widgetForAction(m_copy)))
        button->setPopupMode(QToolButton::InstantPopup);
    m_website =
        tool(QStringLiteral("Open Website"), QStringLiteral("website"), QStringLiteral("ToolWebsiteBtn"));
    m_website->setEnabled(false);
}

void TMainForm::BuildPages() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_mainLabel = new QLabel(central);
    m_mainLabel->setObjectName(QStringLiteral("MainLabel"));
    m_mainLabel->setTextFormat(Qt::PlainText);  // folder names are the user's text
    layout->addWidget(m_mainLabel);

    m_book = new QStackedWidget(central);
    m_book->setObjectName(QStringLiteral("Book"));
    m_mainModel = new TVaultListModel(this);
    m_mainModel->SetColumns({QStringLiteral("Name"), QStringLiteral("ID")}, 1);
    m_mainList = LargeIconView(m_book, m_mainModel, QStringLiteral("MainList"));
    auto* mainPage = new QWidget(m_book);
    mainPage->setObjectName(QStringLiteral("Main"));
    auto* mainLayout = new QVBoxLayout(mainPage);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->addWidget(m_mainList);
    m_book->addWidget(mainPage);

    m_itemsModel = new TVaultListModel(this);
    m_itemsModel->SetCheckable(true);
    m_itemsReport = new QTreeView(m_book);
    m_itemsReport->setObjectName(QStringLiteral("ItemsList"));
    m_itemsReport->setModel(m_itemsModel);
    m_itemsReport->setRootIsDecorated(false);
    m_itemsReport->setUniformRowHeights(true);
    m_itemsReport->setAlternatingRowColors(true);
    m_itemsReport->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_itemsReport->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_itemsReport->setMouseTracking(true);
    m_itemsReport->setIconSize(QSize(20, 20));
    m_itemsReport->header()->setSectionsClickable(true);
    m_itemsReport->setContextMenuPolicy(Qt::CustomContextMenu);
    m_itemsIcons = LargeIconView(m_book, m_itemsModel, QStringLiteral("ItemsIcons"));
    m_itemsIcons->hide();
    auto* itemsPage = new QWidget(m_book);
    itemsPage->setObjectName(QStringLiteral("Items"));
    auto* itemsLayout = new QVBoxLayout(itemsPage);
    itemsLayout->setContentsMargins(0, 0, 0, 0);
    itemsLayout->addWidget(m_itemsReport);
    itemsLayout->addWidget(m_itemsIcons);
    m_book->addWidget(itemsPage);
    layout->addWidget(m_book, 1);

    m_tipLabel = new QLabel(central);
    m_tipLabel->setObjectName(QStringLiteral("TipLabel"));
    m_tipLabel->setAlignment(Qt::AlignCenter);
    m_tipLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_tipLabel);
    setCentralWidget(central);
}

void TMainForm::BuildPopups() {
    m_folderPopup = new QMenu(this);
    m_folderPopup->setObjectName(QStringLiteral("FolderPopup"));
    AddAction(m_folderPopup, QStringLiteral("Enter.."), QStringLiteral("Enter1"));
    m_folderPopup->addSeparator();
    AddAction(m_folderPopup, QStringLiteral("Set or Change Folder Password"),
              QStringLiteral("SetFolderPassword2"))
        ->setData(1);
    AddAction(m_folderPopup, QStringLiteral("Remove Folder Password"),
              QStringLiteral("RemoveFolderPassword2"))
        ->setData(0);
    AddAction(m_folderPopup, QStringLiteral("Rename Folder"), QStringLiteral("RenameFolder2"));
    connect(m_mainList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (Level() == 0) m_folderPopup->popup(m_mainList->viewport()->mapToGlobal(at));
    });

    m_itemsPopup = new QMenu(this);
    m_itemsPopup->setObjectName(QStringLiteral("ItemsPopup"));
    AddAction(m_itemsPopup, QStringLiteral("Select All"), QStringLiteral("SelectAll1"));
    AddAction(m_itemsPopup, QStringLiteral("Unselect All"), QStringLiteral("UnselectAll1"));
    m_itemsPopup->addSeparator();
    AddAction(m_itemsPopup, QStringLiteral("Add New Data"), QStringLiteral("AddNewData1"));
    AddAction(m_itemsPopup, QStringLiteral("Remove Selected Data"), QStringLiteral("RemoveSelectedData1"));
    AddAction(m_itemsPopup, QStringLiteral("Edit or View Data"), QStringLiteral("EditorViewData1"));
    m_itemsPopup->addSeparator();
    connect(AddAction(m_itemsPopup, QStringLiteral("Change View Style"), QStringLiteral("ChangeViewStyle1")),
            &QAction::triggered, this, &TMainForm::Report1Click);
    m_itemsPopup->addSeparator();
    AddAction(m_itemsPopup, QStringLiteral("Open Selected Data Website"),
              QStringLiteral("OpenSelectedDataWebsite1"));
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(m_itemsReport), static_cast<QAbstractItemView*>(m_itemsIcons)}) {
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint& at) { m_itemsPopup->popup(view->viewport()->mapToGlobal(at)); });
    }
}

void TMainForm::BuildTray() {
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("TrayMenu"));
    m_trayMenu->addAction(QStringLiteral("Ferrobox"))->setEnabled(false);
    m_trayMenu->addSeparator();
    m_trayEntry = AddAction(m_trayMenu, QStringLiteral("&Restore"), QStringLiteral("TrayShowHide"));
    connect(m_trayEntry, &QAction::triggered, this, &TMainForm::RestoreRequested);
    connect(AddAction(m_trayMenu, QStringLiteral("&Exit"), QStringLiteral("TrayExit")), &QAction::triggered,
            this, &QWidget::close);
    m_tray = new QSystemTrayIcon(TVaultSkins::AppIcon(), this);
    m_tray->setToolTip(QStringLiteral("Ferrobox"));
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) {
            emit RestoreRequested();
        } else if (reason == QSystemTrayIcon::Trigger && isVisible()) {
            raise();
            activateWindow();
        }
    });
    if (QSystemTrayIcon::isSystemTrayAvailable()) m_tray->show();
}

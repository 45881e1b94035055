// The main window's making, its levels and the parts of its run that need no
// vault data: the single-instance message, the tray entry and the skins.
#include "forms/Main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>

#include "app/VaultPaths.h"
#include "forms/PassLogin.h"
#include "shared/FormPlacement.h"
#include "shared/SecretText.h"
#include "shared/VaultSkins.h"

namespace {

// The tip bar's texts: ShowLevel shows the first at level 0, the second at level 1, the third at
// level 2 and the last at any other level, such as the search results.
constexpr char kTipFolders[] =
    " Double click on the folder you want to enter or click on ADD to create a new folder.";
constexpr char kTipCategories[] = "Double click on a Category to View, Add or Edit your information.";
constexpr char kTipRecords[] =
    "Double click on Data to View or Edit. You can also right click on data for more options.";
constexpr char kTipFound[] = "Double click on a found record to open it in its category.";

}  // namespace

// The build steps make the actions, labels and lists that ShowLevel(0) and the later connects use,
// so they come first. The Connect*Commands calls come after MakeVaultComponents, since
// ConnectBackupCommands dereferences MasterDataBase.
TMainForm::TMainForm(const QString& appDir, QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowIcon(TVaultSkins::AppIcon());
    AppDir = appDir;
    VaultFileName = TVaultPaths::VaultFileName(appDir);
    TSecretText::SetActive(true);

    BuildMenus();
    BuildToolbar();
    BuildPages();
    BuildPopups();
    ConnectListCommands();
    BuildTray();
    // The size is set before CentreOnDesktop, so the centring uses this size.
    resize(494, 468);
    CentreOnDesktop(this);
    RestoreOptions();
    // The window starts at the folders level, which clears CurrentFolderName and sets
    // CurrentRootID to 0.
    ShowLevel(0);
    MakeVaultComponents();
    // The timer is single-shot and is not started here. StartTimerTimer runs once, 500 ms after
    // Start() is called.
    m_startTimer = new QTimer(this);
    m_startTimer->setSingleShot(true);
    m_startTimer->setInterval(500);
    connect(m_startTimer, &QTimer::timeout, this, &TMainForm::StartTimerTimer);
    // A "ShowMain" from a second copy ends here too, so the tray and a second copy share one
    // restore path.
    connect(this, &TMainForm::RestoreRequested, this, &TMainForm::TrayIcon1DblClick);
    // The action is looked up among the window's children by its object name.
    connect(findChild<QAction*>(QStringLiteral("CreateNewPassword1")), &QAction::triggered, this,
            &TMainForm::CreateNewPassword1Click);
    ConnectBackupCommands();
    ConnectFolderCommands();
    ConnectOptionCommands();
    ConnectHelpCommands();
    ConnectCsvCommands();
}

void TMainForm::Start() {
    // QTimer::start restarts a running timer, so a second call begins the 500 ms wait again.
    m_startTimer->start();
}

TPassForm* TMainForm::OpenPad() const {
    return m_openPad;
}

// closeEvent calls FormDestroy as well; its run-once rule keeps the shutdown steps from running
// twice.
TMainForm::~TMainForm() {
    FormDestroy();
}

// Closing the main window ends the program through the shutdown steps.
void TMainForm::closeEvent(QCloseEvent* event) {
    // The ignored close leaves the window open and runs no shutdown step, so the user has to close
    // again after the copy.
    if (m_vaultBusy) {  // the vault file is being copied
        event->ignore();
        return;
    }
    FormDestroy();
    QMainWindow::closeEvent(event);
    // The exit code is 1 after a halt and 0 after a normal exit.
    emit ProgramEnded(Halted ? 1 : 0);
}

int TMainForm::Level() const {
    // The level lives in the Back action's data, which only ShowLevel sets. Before the first
    // ShowLevel the data is empty, and toInt gives 0.
    return m_back->data().toInt();
}

void TMainForm::ShowLevel(int level, int recordCount) {
    m_back->setData(level);
    // Level 2 is the records list; levels 2 and 3 (found records) both use the items page.
    const bool records = level == 2;
    const bool itemsPage = level >= 2;
    m_back->setEnabled(level != 0);
    // Add and Remove work only on folders (0) and records (2), not on categories or search
    // results.
    m_add->setEnabled(level == 0 || records);
    m_remove->setEnabled(level == 0 || records);
    m_viewStyle->setEnabled(itemsPage);
    for (QAction* a : {m_print, m_copy}) a->setEnabled(records);
    // At level 2 the Website button keeps whatever state it already has.
    if (!records) m_website->setEnabled(false);
    for (const char* name : {"ExportCategory1", "ImportCsv1"}) Entry(name)->setEnabled(level == 2);
    m_foldersMenu->setEnabled(level == 0);
    // The Folders menu is disabled both as a whole and entry by entry.
    for (QAction* a : m_foldersMenu->actions()) a->setEnabled(level == 0);
    switch (level) {
        case 0:
            CurrentFolderName.clear();
            CurrentRootID = 0;
            m_mainLabel->setText(QStringLiteral("Ferrobox - Main"));
            m_tipLabel->setText(QString::fromLatin1(kTipFolders));
            break;
        case 1:
            m_mainLabel->setText(QStringLiteral("Ferrobox - ") + CurrentFolderName);
            m_tipLabel->setText(QString::fromLatin1(kTipCategories));
            break;
        case 2:
            // For folder "Home", category "Mail" and a recordCount of 12, the caption is "Ferrobox
            // - Home > Mail (12)".
            m_mainLabel->setText(QStringLiteral("Ferrobox - %1 > %2 (%3)")
                                     .arg(CurrentFolderName, CurrentCategory)
                                     .arg(recordCount));
            m_tipLabel->setText(QString::fromLatin1(kTipRecords));
            break;
        // Level 3 and any other value not handled above show the search text from the search box.
        default:
            m_mainLabel->setText(QStringLiteral("Ferrobox - %1 > Search \"%2\" (%3)")
                                     .arg(CurrentFolderName, m_searchBox->text())
                                     .arg(recordCount));
            m_tipLabel->setText(QString::fromLatin1(kTipFound));
            break;
    }
    // The visible page is switched only after the buttons and captions are set.
    ShowListLevel(level);
}

// Every one of the view commands switches to the other view; the check marks
// of "Report" and "Icons" follow.
void TMainForm::Report1Click() {
    // Both views stay in place, and only their visibility is swapped, so the records are not
    // listed again.
    m_reportView = !m_reportView;
    m_report->setChecked(m_reportView);
    m_icons->setChecked(!m_reportView);
    m_itemsReport->setVisible(m_reportView);
    m_itemsIcons->setVisible(!m_reportView);
}

void TMainForm::ApplySkin(int skin) {
    // Skin 1 chooses Vista; every other value chooses Ampix.
    TVaultSkins::Apply(skin == 1 ? TSkin::Vista : TSkin::Ampix);
    const QList<QAction*> tools = findChild<QToolBar*>(QStringLiteral("ToolBar"))->actions();
    // Each toolbar action with an "icon" property gets that icon from the new skin. An action
    // without the property keeps its icon.
    for (QAction* a : tools) {
        const QString icon = a->property("icon").toString();
        if (!icon.isEmpty()) a->setIcon(TVaultSkins::ToolIcon(icon));
    }
    RefreshPictures();
}

QString TMainForm::TrayEntryText() const {
    return m_trayEntry->text();
}

void TMainForm::SetTrayEntryText(const QString& text) {
    m_trayEntry->setText(text);
}

void TMainForm::GetMainMsg(const QString& message) {
    // Any message other than "ShowMain" is ignored.
    if (message != QLatin1String("ShowMain")) return;
    // A login under way is brought forward, not thrown away.
    if (m_openPad) {
        m_openPad->raise();
        m_openPad->activateWindow();
        return;
    }
    // Any tray entry text other than "&Restore" means the window is not in the tray. It is then
    // un-minimised and brought forward without a login.
    if (TrayEntryText() != QLatin1String("&Restore")) {
        if (isMinimized()) showNormal();
        raise();
        activateWindow();
        return;
    }
    // From the tray, the restore asks for the combination, just as the tray action does.
    emit RestoreRequested();
}

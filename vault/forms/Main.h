// The main window (TMainForm): the menu bar, the toolbar, the caption bar and
// tip bar, and the two list pages — "Main" for the folders and categories,
// "Items" for the records of one category in a report or large-icon view
// over one model — with the level switching (`ShowLevel`) that enables the
// commands of each level. It owns the program's run: the shared window state
// (`AppDir`, `VaultFileName`, `Halted`, the current folder and category, the
// combination being asked for), the 500 ms deferred start, the answer to a
// second copy ("ShowMain"), the tray icon and the shutdown steps. Vault
// layer; calls the shared pieces and the other windows.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <memory>

#include "dataset/QDBDatabase.h"
#include "dataset/QDBTable.h"

class QAbstractItemView;
class QAction;
class QActionGroup;
class QLabel;
class QListView;
class QMenu;
class QStackedWidget;
class QLineEdit;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class QTreeView;
class TAntiHackKForm;
class TFormSlider;
class TNewPassForm;
class TPassForm;
class TProgressDialog;
class TIdleTimer;
class TFormTip;
class QSettings;
class TSecretClipboard;
class TVaultListModel;

class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    static constexpr char kCaption[] = "Ferrobox - 256Bit Encryption Data Protection.";
    static constexpr char kNoSelection[] = "There is no selected data.";

    // `appDir` is the data folder with its trailing "/".
    explicit TMainForm(const QString& appDir, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Shared window state.
    QString AppDir;
    QString VaultFileName;
    bool Halted = false;
    int SortColumn = -1;
    bool SortAscending = true;
    QString CurrentFolderName;
    int CurrentRootID = 0;
    QString CurrentCategory;
    int CurrentImageIndex = 0;
    QString ExpectedCombination;
    QString CombinationHint;
    // The program was started with "-mini": it stays in the tray.
    bool StartInTray = false;

    // The vault's database and the tables the window keeps (owned for the
    // whole run).
    std::unique_ptr<qdb::TQDBDatabase> MasterDataBase;
    std::unique_ptr<qdb::TQDBTable> LockTable;
    std::unique_ptr<qdb::TQDBTable> RootTable;
    std::unique_ptr<qdb::TQDBTable> DataTypes;
    std::unique_ptr<qdb::TQDBTable> ItemsTable;

    // Opens (true) or closes the vault and its three permanent tables. An
    // open that fails shows the open-failure message and halts; false then.
    bool ConnectVault(bool open);
    // Points ItemsTable at CurrentCategory, filtered on CurrentRootID; false
    // after the damaged-data message and the halt.
    bool OpenCategoryTable();
    // The records of every category in every folder.
    qint64 CountAllRecords();
    // Deletes the records of one folder from every category table.
    void DeleteFolderRecords(int rootID);
    // The folders level: one item per "Root" record in its natural order.
    void ListFolders();

    // First run (set-up, then the pad) or login (the pad); true when the
    // safe combination was proved.
    bool AskSafeCombination();
    // Hides the window, asks for the safe combination, then lists the
    // folders and shows the window; a refused login halts.
    bool RelockVault();
    // "&Change My Safe Combination..".
    void CreateNewPassword1Click();
    // The deferred start, 500 ms after the event loop starts.
    void StartTimerTimer();
    // Starts the deferred start's timer (500 ms unless changed).
    void Start();
    void SetStartInterval(int ms);
    // The tray's show/hide action: hide, drop an open pad, or ask for the
    // combination and show.
    void TrayIcon1DblClick();
    // Sets Halted, runs the shutdown steps and ends the program.
    void Halt();
    // The pad being shown, if any.
    TPassForm* OpenPad() const;
    TFormSlider* Slider() const { return m_slider; }
    // 0 folders, 1 categories, 2 records: sets buttons, menus, captions and
    // the visible page. `recordCount` is the open category's filtered count
    // shown in the level-2 caption.
    void ShowLevel(int level, int recordCount = 0);
    int Level() const;

    // The single-instance message: "ShowMain" brings the window forward, or
    // when it is in the tray restores it.
    void GetMainMsg(const QString& message);

    // The tray menu's show/hide entry: "&Hide", "&Restore" or "&Cancel".
    QString TrayEntryText() const;
    void SetTrayEntryText(const QString& text);

    // The shutdown steps: the start-at-login entry, the stored options, and
    // unless the program was halted, the automatic backup. Runs once.
    void FormDestroy();
    // How many automatic backups this run has made (at most one, at exit).
    int AutomaticBackups() const { return m_automaticBackups; }

    TVaultListModel* MainModel() const { return m_mainModel; }
    TVaultListModel* ItemsModel() const { return m_itemsModel; }

    // ---- The lists and the records (MainRecords.cpp, MainClipboard.cpp,
    // MainViewer.cpp, MainSearch.cpp) ----------------------------------------
    // Level 3 is the search results on the records page.
    static constexpr int kFoundLevel = 3;
    // The categories level: one item per "DataTypes" record.
    void ListCategories();
    // Opens the category selected on the categories level.
    void OpenCategory();
    // The records list's columns and the clipboard menu for CurrentCategory;
    // false after the damaged-data message and the halt.
    bool BuildCategoryColumns();
    // Fills the records list from the open category in the open folder and
    // shows the records level.
    void ListRecords();
    // Asks, then deletes the checked records from the table and the list.
    void DeleteCheckedRecords();
    // The records list's order: the locale's case-insensitive comparison
    // of the texts in `column`, reversed when SortAscending is false.
    int CompareListItems(const QStringList& a, const QStringList& b, int column) const;
    // Handlers of the lists and their commands.
    void MainListDblClick();
    void ToolBackBtnClick();
    void ToolAddBtnClick();
    void ToolRemoveBtnClick();
    void ItemsListDblClick();
    void ItemsListColumnClick(int column);
    void SelectAll1Click();
    void UnselectAll1Click();
    // tag -1 copies the record's name, tag t the value of column t + 1.
    void ClipboardMenuClick(int tag);
    void ToolWebsiteClick();
    // Views, changes (row) or adds (-1) a record in the viewer.
    void OpenRecordViewer(int index);
    // Searches every category of the open folder and lists what it found.
    void SearchFolder(const QString& text);
    // The keyboard the viewer's buttons open: the one made at start (a child
    // of this window), else one made now.
    TAntiHackKForm* Keyboard();
    TSecretClipboard* Clipboard() const { return m_clipboard; }
    // The shown records list (report or large icons).
    QAbstractItemView* ItemsView() const;

    // ---- folders (MainFolders.cpp) ----------------------------------------------------
    // On the current "Root" record: a protected folder asks for its
    // combination on the pad (the main window hidden meanwhile; refused or
    // taken away, the program stays locked in the tray), an unprotected one
    // gets a new combination from the set-up window. True when proved or set.
    bool AskFolderCombination();
    // "ADD" at the folder level.
    void AddFolder();
    // "Remove" at the folder level: the folder and its records in every
    // category, after two questions and its combination.
    void DeleteFolder();
    void RenameFolder1Click();
    // Tag 1 sets or changes the selected folder's combination, tag 0 removes it.
    void SetFolderPassword1Click(int tag);

    // ---- options, auto-lock and tray (MainIdle.cpp) -------------------------------
    // The idle-time timer of the auto-lock (made with the window).
    TIdleTimer* AwayTimer();
    // The idle time was reached: the program locks itself (as a minimise).
    void AwayTimer1Sleep();
    // The program goes to the tray, locked: both lists emptied, an open pad
    // taken away (neither refused nor proved), the window hidden, or
    // minimised where the desktop has no tray.
    void acAppEvents1Minimize();

    // ---- tips, about and web pages (MainWeb.cpp) ----------------------------------
    // "&Tip of the day..": the tip window, modal.
    void Tipoftheday1Click();
    // "&About..": the about window, modal.
    void About1Click();
    // Puts the next tip of the "Mainsort" cycle into the tip window.
    void ShowNextTip();
    TFormTip* TipForm();
    void Support1Click();
    void SendCategorySuggestions1Click();
    void SendTestimionals1Click();

    // ---- CSV files of a category (MainCsv.cpp) -------------------------------------
    // "Export Category to CSV..": the open category's records of the open
    // folder into a file; secret fields only after a warning.
    void ExportCategory1Click();
    // "Import CSV into Category..": records from a file added to the open
    // category in the open folder, all of them or none.
    void ImportCsv1Click();

    // ---- backup and restore (MainBackup.cpp) ---------------------------------------
    // "&Backup Data..": the vault copied into a file the user names; the
    // vault is open again afterwards, also when the copy failed.
    void BackupData1Click();
    // "&Restore Data..": the vault replaced by a copy of a backup file, then
    // the login with the restored data's combination. A file that is not a
    // backup of this vault leaves the vault untouched.
    void RestoreData1Click();
    // The copy's progress, shown in the progress dialog.
    void MasterDataBaseCompactProgress(int percent);
    TProgressDialog* ProgressDialog();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

signals:
    // The tray restore action was asked for (from the tray or a second copy).
    void RestoreRequested();
    // The program must end now with this exit code (after a halt or an exit).
    void ProgramEnded(int exitCode);

private:
    void BuildMenus();
    void BuildToolbar();
    void BuildPages();
    void BuildPopups();
    void BuildTray();
    QAction* AddAction(QMenu* menu, const QString& text, const QString& name);
    void Report1Click();
    void ApplySkin(int skin);
    void RestoreOptions();
    void SaveOptions() const;
    void AutomaticBackup();
    void ConnectBackupCommands();
    void ConnectOptionCommands();
    void ConnectHelpCommands();
    void ConnectCsvCommands();
    // Opens the page in the browser, or says it could not.
    void OpenWebPage(const QString& address);
    void RestoreStoredOptions(const QSettings& settings);
    int CheckedDelay() const;
    void AutoLockProgram1Click();
    void After5Min1Click(QAction* entry);
    void RefreshPictures();
    void ConnectFolderCommands();
    int SelectedFolderRow() const;
    bool LocateFolder(int row);
    bool ProveFolderCombination();
    bool SetFolderCombination();
    void UpgradePlainFolderCombination(int rootID);
    QString AskFolderName();
    void FolderNameRefused(const QString& name, const char* takenMessage, const std::exception& e);
    QString BackupFolder() const;
    bool ReopenVault();
    bool ReplaceVaultWith(const QString& source, QString& reason);
    void MakeVaultComponents();
    bool StoreSafeCombination(const TNewPassForm& setup);
    bool FolderListEmpty();
    void AddFolderItems();
    void SendToTray();
    void UpgradePlainCombination();
    QAction* Entry(const char* name) const;
    bool Checked(const char* name) const;

    QLabel* m_mainLabel = nullptr;
    QLabel* m_tipLabel = nullptr;
    QStackedWidget* m_book = nullptr;
    QListView* m_mainList = nullptr;
    QTreeView* m_itemsReport = nullptr;
    QListView* m_itemsIcons = nullptr;
    TVaultListModel* m_mainModel = nullptr;
    TVaultListModel* m_itemsModel = nullptr;
    QToolButton* m_backBtn = nullptr;
    QAction* m_back = nullptr;
    QAction* m_add = nullptr;
    QAction* m_remove = nullptr;
    QAction* m_viewStyle = nullptr;
    QAction* m_print = nullptr;
    QAction* m_copy = nullptr;
    QAction* m_website = nullptr;
    QAction* m_icons = nullptr;
    QAction* m_report = nullptr;
    QMenu* m_clipboardMenu = nullptr;
    QMenu* m_foldersMenu = nullptr;
    QMenu* m_folderPopup = nullptr;
    QMenu* m_itemsPopup = nullptr;
    // The lists' own parts (MainRecords.cpp).
    void ConnectListCommands();
    void BuildSearchBar();
    void ShowListLevel(int level);
    void SortRecords(int column);
    void EnterFolder(int row);
    void OpenFoundRecord(int row);
    int SelectedRow(const QAbstractItemView* view) const;
    bool ItemsDamaged();
    QLineEdit* m_searchBox = nullptr;
    TSecretClipboard* m_clipboard = nullptr;
    QPointer<TAntiHackKForm> m_keyboard;
    QAction* m_trayEntry = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_trayMenu = nullptr;
    QPointer<TPassForm> m_openPad;
    bool m_padDiscarded = false;
    // The safe combination has not been proved since the window last went
    // to the tray: showing it must pass through the login.
    bool m_locked = true;
    QTimer* m_startTimer = nullptr;
    TFormSlider* m_slider = nullptr;
    bool m_reportView = true;
    bool m_destroyed = false;
    int m_automaticBackups = 0;
    int m_sleepInterval = 300000;  // idle time before the auto-lock, ms
    TProgressDialog* m_progress = nullptr;
    TIdleTimer* m_awayTimer = nullptr;
    TFormTip* m_tipForm = nullptr;
    // A copy of the vault file runs: the vault is closed meanwhile.
    bool m_vaultBusy = false;
};

// Renders every window of the program offscreen into PNG files, so that what
// a user sees can be looked at without a desktop: `make screenshots` writes
// them into build/screenshots. Each window is shown at its own size in the
// state named by its file, in the "Ampix" skin and, for the main windows of
// the vault, in "Vista" too.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "FerroDataBuilder.h"
#include "app/VaultConfig.h"
#include "app/VaultPaths.h"
#include "dataset/QDBTable.h"
#include "forms/About.h"
#include "forms/AntiHackK.h"
#include "forms/Main.h"
#include "forms/NewPass.h"
#include "forms/PassLogin.h"
#include "forms/QDBPassDialog.h"
#include "forms/SliderTip.h"
#include "forms/Tipofday.h"
#include "forms/WaitForm.h"
#include "shared/BlockTransition.h"
#include "shared/CombinationHash.h"
#include "shared/ProgressDialog.h"
#include "shared/VaultListModel.h"
#include "shared/VaultSkins.h"
#include "shared/VaultSounds.h"

namespace {

// The output folder, set once in main before any window is saved; every picture goes directly
// inside it.
QString g_dir;
// Counts pictures that could not be written and menu paths that were not found; main turns any
// count above zero into exit status 1.
int g_failures = 0;

void save(QWidget* window, const QString& name) {
    // Showing the window and processing pending events first lets it lay itself out and paint
    // before grab() captures it; a failed save is reported and counted but the run goes on.
    window->show();
    QApplication::processEvents();
    const QString file = g_dir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!window->grab().save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(file));
}

void click(QWidget* window, const QString& name) {
    // A button not found by that object name is skipped, so the picture simply lacks that press.
    if (auto* b = window->findChild<QPushButton*>(name)) b->click();
}

void setupWindows(const QString& suffix) {
    // Each state is shown on a fresh form, so the keys typed for one picture do not carry into the
    // next.
    TNewPassForm first;
    first.ShowFullName(true);
    save(&first, QStringLiteral("setup-first-run") + suffix);

    TNewPassForm typing;
    typing.show();
    // The first combination field gets the focus, and the events are processed, before the pad
    // keys are clicked.
    QLineEdit* one = typing.findChild<QLineEdit*>(QStringLiteral("PassOne"));
    one->setFocus();
    QApplication::processEvents();
    for (const char* key : {"PadKey1", "PadKey9", "PadKey8", "PadKey4"}) click(&typing, QLatin1String(key));
    // The warning label is shown by hand for the picture, whatever the typed keys would bring up.
    typing.findChild<QWidget*>(QStringLiteral("WarningLabel"))->show();
    save(&typing, QStringLiteral("setup-typing") + suffix);

    TNewPassForm folder;
    folder.SetRichText(QString::fromLatin1(TNewPassForm::kFolderText));
    save(&folder, QStringLiteral("setup-folder") + suffix);
}

void padWindows(const QString& suffix) {
    // One stored combination, made from "12345678", serves every pad form below; mainWindow makes
    // the same one for its locked folder.
    const QString stored = TCombinationHash::Make(QStringLiteral("12345678"), 1000);
    TPassForm empty(stored, QString());
    save(&empty, QStringLiteral("pad-empty") + suffix);

    TPassForm typing(stored, QString());
    typing.show();
    for (const char* key : {"PadKey2", "PadKey7", "PadKey1"}) click(&typing, QLatin1String(key));
    save(&typing, QStringLiteral("pad-typing") + suffix);

    TPassForm error(stored, QString());
    error.SetBlinkInterval(60000);  // hold the first "Error  1"
    error.show();
    // Eight nines are as many digits as "12345678" but do not match it, which brings up the error
    // the long blink interval holds.
    for (int i = 0; i < 8; ++i) click(&error, QStringLiteral("PadKey9"));
    save(&error, QStringLiteral("pad-error") + suffix);

    TPassForm folderPad(stored, QString());
    folderPad.SetPrompt(QString::fromLatin1(TPassForm::kFolderText));
    save(&folderPad, QStringLiteral("pad-folder") + suffix);
}

// Waits while the window's own timers and animations run.
void settleFor(int ms) {
    QEventLoop loop;
    // The single-shot timer quits the local loop after `ms`; until then the timers and animations
    // of the shown windows run inside it.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The main window with a chain of its menus open, such as "&Options" >
// "Op&tions" > "Auto Lock Program": each open menu is a window of its own,
// painted over the main window at its place.
void menuShot(TMainForm& main, const QStringList& path, const QString& name) {
    // The menus that opened, in path order; comparing their count with the path's length shows
    // whether every step was found.
    QList<QMenu*> open;
    QMenu* menu = nullptr;
    // The top-level menu whose action text, ampersand included, equals the first path entry is
    // popped up below its place in the menu bar.
    for (QAction* a : main.menuBar()->actions()) {
        if (a->text() != path.front()) continue;
        menu = a->menu();
        menu->popup(main.menuBar()->mapToGlobal(main.menuBar()->actionGeometry(a).bottomLeft()));
        QApplication::processEvents();
    }
    // Walks down the path with i equal to the number of menus opened so far; it ends when the path
    // is used up or when no submenu carries the next text, which leaves menu null.
    for (qsizetype i = 1; menu; ++i) {
        open << menu;
        if (i == path.size()) break;
        QMenu* next = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->text() != path[i] || !a->menu()) continue;
            // The action is made active in the parent menu, as under the pointer, before its
            // submenu pops up at the action's top-right corner.
            menu->setActiveAction(a);
            next = a->menu();
            next->popup(menu->mapToGlobal(menu->actionGeometry(a).topRight()));
            QApplication::processEvents();
        }
        menu = next;
    }
    // A missing step is counted as a failure, yet the menus that did open are still captured.
    if (open.size() != path.size()) {
        std::fprintf(stderr, "no menu %s\n", qPrintable(path.join(QStringLiteral(" > "))));
        ++g_failures;
    }

    // origin is the global position of the window frame's corner: the client area's global corner
    // minus the client's offset inside the frame.
    const QPoint origin = main.mapToGlobal(QPoint(0, 0)) - (main.geometry().topLeft() - main.pos());
    // The canvas starts at the frame's size and is joined with each open menu's rectangle in the
    // same frame coordinates; any part not covered by a picture keeps the dark fill.
    QRect canvas(QPoint(0, 0), main.frameGeometry().size().expandedTo(main.size()));
    for (QMenu* m : open) canvas |= m->geometry().translated(-origin);
    QPixmap shot(canvas.size());
    shot.fill(QColor(40, 44, 52));
    QPainter painter(&shot);
    painter.drawPixmap(QPoint(0, 0), main.grab());
    // Menus are drawn in opening order, so each submenu lies over its parent at its place relative
    // to the frame corner.
    for (QMenu* m : open) painter.drawPixmap(m->pos() - origin, m->grab());
    painter.end();
    const QString file = g_dir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!shot.save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        ++g_failures;
    } else {
        std::printf("%s\n", qPrintable(file));
    }
    // The menus are hidden innermost first, so no parent is hidden while its submenu is still
    // open.
    for (auto m = open.rbegin(); m != open.rend(); ++m) (*m)->hide();
}

// Lets a running block transition finish and go.
void settle(QWidget* window) {
    QElapsedTimer clock;
    clock.start();
    // Polls until no TBlockTransition child remains, giving up after 3 seconds so a transition
    // that lingers cannot hold up the run.
    while (window->findChild<TBlockTransition*>() && clock.elapsed() < 3000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // The finished cover removes itself with deleteLater; delivering the deferred deletions
        // here is what makes it leave the window's children, so findChild stops finding it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void addRecord(qdb::TQDBTable& table, int rootID,
               const std::vector<std::pair<const char*, const char*>>& values) {
    // Append starts a new record, the folder id and the given texts are set, and Post stores it.
    table.Append();
    table.FieldByName("RootID").SetAsInteger(rootID);
    // Field names are used exactly as given, trailing spaces included.
    for (const auto& [field, value] : values) table.FieldByName(field).SetAsString(value);
    table.Post();
}

// A few records a user might keep, in the folder "Personal" (RootID 1).
void addSampleRecords() {
    qdb::TQDBTable bank;
    bank.SetDatabaseName("FerroData");
    bank.SetTableName("Bank Accounts");
    bank.Open();
    // "Password " and "PIN " end in a space, the mark of a secret field elsewhere in the vault, so
    // the pictures show how secrets appear.
    addRecord(bank, 1,
              {{"Account Name", "Everyday Current"},
               {"Bank Name", "Northgate Bank"},
               {"Account Number", "41007723"},
               {"Sort Code", "20-44-91"},
               {"Online Login", "ada.l"},
               {"Password ", "Tivo-Rasu-81"},
               {"PIN ", "4821"},
               {"Website", "northgate.example"},
               {"Notes", "Salary arrives on the 25th."}});
    addRecord(bank, 1,
              {{"Account Name", "Holiday Savings"},
               {"Bank Name", "Harbour Building Society"},
               {"Account Number", "00918234"},
               {"Sort Code", "07-11-23"},
               {"Online Login", "lovelace"},
               {"Password ", "kaximore"},
               {"Website", "https://harbour.example/login"}});
    addRecord(bank, 1,
              {{"Account Name", "Joint Account"},
               {"Bank Name", "Northgate Bank"},
               {"Account Number", "41009915"},
               {"Sort Code", "20-44-91"},
               {"PIN ", "0007"}});
    bank.Close();
}

void selectRow(QAbstractItemView* view, int row) {
    // Makes the row current in column 0; the double-click handlers below act on the current row.
    view->setCurrentIndex(view->model()->index(row, 0));
}

void trigger(QWidget* window, const char* action) {
    // An action missing under that object name is skipped.
    if (auto* a = window->findChild<QAction*>(QLatin1String(action))) a->trigger();
}

// The main window as it shows after the login, on its three levels, over a
// vault built like the delivered one with the folders and records a user made;
// then the record editor and the search results.
void mainWindow(const QString& suffix) {
    // The whole vault lives in a temporary home that is removed when this function returns, so no
    // real vault is touched.
    QTemporaryDir dir;
    const QString home = dir.path() + QLatin1Char('/');
    QDir().mkpath(home + QStringLiteral("Data"));
    const char* password = "screenshot vault";
    // A fresh vault file is built with the password, and the configuration is written with the
    // same password, so ConnectVault can open it.
    ferrodata::BuildFerroData(TVaultPaths::VaultFileName(home).toStdString(), password);
    TVaultConfig::Write(TVaultPaths::ConfigFileName(home), QString::fromLatin1(password));
    TMainForm main(home);
    // Without a connection none of this function's pictures can be made; they are then skipped
    // without being counted as failures.
    if (!main.ConnectVault(true)) return;
    for (const char* folder : {"Personal", "Work", "Family"}) {
        main.RootTable->Append();
        main.RootTable->FieldByName("RootName").SetAsString(folder);
        // One folder with a combination of its own, shown with the locked picture.
        if (std::string(folder) == "Family")
            main.RootTable->FieldByName("RootPassWord")
                .SetAsString(TCombinationHash::Make(QStringLiteral("12345678"), 1000).toStdString());
        main.RootTable->Post();
    }
    addSampleRecords();
    main.ListFolders();
    save(&main, QStringLiteral("main-window") + suffix);
    // Menu pictures are taken only in the first skin (empty suffix), so each exists once.
    if (suffix.isEmpty())
        menuShot(
            main,
            {QStringLiteral("&Options"), QStringLiteral("Op&tions"), QStringLiteral("Auto Lock Program")},
            QStringLiteral("options-menu"));

    auto* list = main.findChild<QAbstractItemView*>(QStringLiteral("MainList"));
    // Opening row 0 of the folder list shows the first folder's categories.
    selectRow(list, 0);
    main.MainListDblClick();
    save(&main, QStringLiteral("main-categories") + suffix);

    selectRow(list, 0);  // "Bank Accounts"
    main.MainListDblClick();
    settle(&main);
    auto* records = main.findChild<QAbstractItemView*>(QStringLiteral("ItemsList"));
    selectRow(records, 0);
    // Row 2 of the records is marked checked before the picture of the report view.
    main.ItemsModel()->SetChecked(2, true);
    save(&main, QStringLiteral("main-records-report") + suffix);
    if (suffix.isEmpty()) menuShot(main, {QStringLiteral("&Manage")}, QStringLiteral("manage-menu-records"));
    // Icons1 is triggered for the icons picture and Report1 right after it.
    trigger(&main, "Icons1");
    save(&main, QStringLiteral("main-records-icons") + suffix);
    trigger(&main, "Report1");

    // The zero timer is queued before OpenRecordViewer, so it fires once that call has opened the
    // editor: the lambda saves the active modal widget and rejects it, which returns control here.
    // With no modal widget it does nothing.
    QTimer::singleShot(0, [suffix] {
        QWidget* editor = QApplication::activeModalWidget();
        if (!editor) return;
        save(editor, QStringLiteral("record-editor") + suffix);
        static_cast<QDialog*>(editor)->reject();
    });
    main.OpenRecordViewer(0);

    // Back to the list; the search text is put in the box for the picture and the search is run
    // directly.
    trigger(&main, "ToolBackBtn");
    main.findChild<QLineEdit*>(QStringLiteral("SearchBox"))->setText(QStringLiteral("northgate"));
    main.SearchFolder(QStringLiteral("northgate"));
    settle(&main);
    save(&main, QStringLiteral("main-search") + suffix);
    main.FormDestroy();
}

void slider() {
    TFormSlider note;
    note.SetCount(42);
    note.show();
    // Waits for the rise animation plus 100 ms, so the note is captured at its final place.
    settleFor(TFormSlider::kRiseDuration + 100);
    save(&note, QStringLiteral("slider"));
    // A synthetic Enter event gives the close label its hover look without a pointer.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(note.findChild<QWidget*>(QStringLiteral("CloseLabel")), &enter);
    save(&note, QStringLiteral("slider-close-hover"));
}

// The tip window once its group has rolled in, and the about window.
void helpWindows(const QString& suffix) {
    TFormTip tip;
    // Each request for the next tip shows the tip at index 4 of ferrodata::Tips(), so the pictured
    // text is the same on every run.
    QObject::connect(&tip, &TFormTip::NextTipRequested, &tip,
                     [&tip] { tip.SetTip(QString::fromStdString(ferrodata::Tips().at(4))); });
    tip.show();
    tip.activateWindow();
    // Waits for the roll-in plus 200 ms before the picture.
    settleFor(TFormTip::kRollDuration + 200);
    save(&tip, QStringLiteral("tip-of-the-day") + suffix);

    TAboutForm about;
    save(&about, QStringLiteral("about") + suffix);
}

void progressDialog() {
    TProgressDialog progress;
    progress.Start(QStringLiteral("Ferrobox - Backup.."));
    progress.SetValue(45);
    save(&progress, QStringLiteral("progress-backup"));
    progress.hide();
}

void keyboard(const QString& suffix) {
    TAntiHackKForm keys;
    save(&keys, QStringLiteral("anti-hacker-keyboard") + suffix);
}

void engineDialogs() {
    TQDBPassDialog password;
    password.Prepare(QStringLiteral("FerroData"));
    save(&password, QStringLiteral("engine-password"));

    TfrmWait wait;
    wait.Show("Compacting database FerroData into AutoBackup.fxv", 35);
    save(&wait, QStringLiteral("engine-wait"));
    wait.Hide();
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform is chosen only when none is set, so a caller can still name another.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The windows save options and a start-at-login entry when they go: keep
    // those away from the user's own settings.
    QTemporaryDir settings;
    // Set before the QApplication exists, so the settings the windows write on closing land in the
    // temporary folder, which is removed on exit.
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QApplication app(argc, argv);
    // Sounds are muted for the whole run, since the pad clicks and dialogs would otherwise play
    // them.
    TVaultSounds::Instance().SetAudible(false);
    // The output folder is the first argument, else "screenshots" under the working directory.
    g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(g_dir);

    // Each skin is applied before its windows are made, and Vista pictures get the "-vista"
    // suffix; the engine dialogs, slider and progress dialog are shot in Ampix only.
    for (TSkin skin : {TSkin::Ampix, TSkin::Vista}) {
        TVaultSkins::Apply(skin);
        const QString suffix = skin == TSkin::Ampix ? QString() : QStringLiteral("-vista");
        setupWindows(suffix);
        padWindows(suffix);
        mainWindow(suffix);
        keyboard(suffix);
        helpWindows(suffix);
        if (skin == TSkin::Ampix) {
            engineDialogs();
            slider();
            progressDialog();
        }
    }
    return g_failures == 0 ? 0 : 1;
}

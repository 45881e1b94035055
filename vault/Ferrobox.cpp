// Ferrobox's program entry: one copy per user — a second copy tells the
// running one to show itself and ends without a window — then the data
// folder, the engine's dialogs and the main window. Vault layer.
#include <QApplication>
#include <exception>

#include "app/CommandLine.h"
#include "app/SingleInstance.h"
#include "app/VaultPaths.h"
#include "forms/AntiHackK.h"
#include "forms/EngineDialogs.h"
#include "forms/Main.h"
#include "shared/VaultMessages.h"
#include "shared/VaultSkins.h"

namespace {

// The application's general error display: an error that reaches the event
// loop is shown, and the program goes on.
class TFerroboxApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            TVaultMessages::Error(nullptr, QString::fromUtf8(e.what()));
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    TFerroboxApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ferrobox"));
    QApplication::setOrganizationName(QStringLiteral("Ferrobox"));
    QApplication::setApplicationDisplayName(QStringLiteral("Ferrobox"));
    QApplication::setQuitOnLastWindowClosed(false);

    if (TSingleInstance::NotifyRunning()) return 0;
    TSingleInstance instance;
    instance.Listen();

    const TCommandLine line = TCommandLine::Parse(QApplication::arguments());
    const QString programDir = QApplication::applicationDirPath();
    const TVaultHome home = TVaultPaths::Resolve(line.home, programDir);
    // Only the per-user default folder is filled; a missing vault anywhere
    // else is the open failure the main window reports.
    if (home.isDefault) TVaultPaths::FillDefaultHome(home.dir, TVaultPaths::ShareDir(programDir));
    TVaultPaths::EnsureBackupDir(home.dir);

    TVaultSkins::Apply(TSkin::Ampix);
    TEngineDialogs dialogs;
    TMainForm main(home.dir);
    main.StartInTray = line.mini;
    TAntiHackKForm keyboard(&main);  // made once, reused by the record editor
    QObject::connect(&instance, &TSingleInstance::ShowMainRequested, &main,
                     [&main] { main.GetMainMsg(QStringLiteral("ShowMain")); });
    QObject::connect(&main, &TMainForm::ProgramEnded, &app, [](int code) { QCoreApplication::exit(code); });
    main.Start();
    return app.exec();
}

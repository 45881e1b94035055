/*
 * Runs the registered QTest classes inside a private temporary root. XDG config, data and runtime
 * folders are made there with owner-only permissions and exported, FERROBOX_HOME is cleared, and
 * the offscreen platform is used unless one is already set. Registrations land in a function-local
 * map, so static registration objects in other files can add to it before main, and the map's
 * order sets the run order.
 */
#include "VaultTestMain.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "shared/VaultSkins.h"

namespace {

std::map<std::string, TestFactory>& registry() {
    static std::map<std::string, TestFactory> tests;
    return tests;
}

QString g_root;

}  // namespace

void RegisterVaultTest(const char* name, TestFactory factory) {
    registry()[name] = std::move(factory);
}

QString VaultTestRoot() {
    return g_root;
}

int main(int argc, char** argv) {
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/vault-tests-XXXXXX"));
    g_root = root.path();
    for (const char* folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = g_root + QLatin1Char('/') + QLatin1String(folder);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setenv(folder, path.toLocal8Bit().constData(), 1);
    }
    unsetenv("FERROBOX_HOME");
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TVaultSkins::Apply(TSkin::Ampix);

    std::string only = argc > 1 ? argv[1] : "";
    QStringList args{QString::fromLocal8Bit(argv[0])};
    // argv[1] names the class, so QTest gets the program name and the arguments after it; an
    // unknown name exits with 2 before any test runs.
    for (int i = 2; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    if (!only.empty() && !registry().count(only)) {
        std::fprintf(stderr, "no test class named %s\n", only.c_str());
        return 2;
    }
    int failures = 0;
    for (const auto& [name, factory] : registry()) {
        if (!only.empty() && name != only) continue;
        std::unique_ptr<QObject> test(factory());
        failures += QTest::qExec(test.get(), args);
    }
    return failures == 0 ? 0 : 1;
}

// Where the vault's files live, its configuration file and the start-at-login
// entry.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "VaultTestMain.h"
#include "app/CommandLine.h"
#include "app/StartEntry.h"
#include "app/VaultConfig.h"
#include "app/VaultPaths.h"

namespace {

void writeText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

QByteArray readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class VaultFilesTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { qunsetenv("FERROBOX_HOME"); }

    void dataFolderIsChosenInOrder() {
        QTemporaryDir program, given, fromEnv;
        const QString programDir = program.path();
        // Nothing given and no Data beside the program: the per-user default.
        TVaultHome home = TVaultPaths::Resolve(QString(), programDir);
        QVERIFY(home.isDefault);
        QCOMPARE(home.dir, VaultTestRoot() + QStringLiteral("/XDG_DATA_HOME/Ferrobox/"));
        // A Data folder beside the program: the program's folder.
        QDir(programDir).mkdir(QStringLiteral("Data"));
        home = TVaultPaths::Resolve(QString(), programDir);
        QCOMPARE(home.dir, programDir + QLatin1Char('/'));
        QVERIFY(!home.isDefault);
        // FERROBOX_HOME wins over the program's folder, --home over both.
        qputenv("FERROBOX_HOME", fromEnv.path().toLocal8Bit());
        QCOMPARE(TVaultPaths::Resolve(QString(), programDir).dir, fromEnv.path() + QLatin1Char('/'));
        QCOMPARE(TVaultPaths::Resolve(given.path(), programDir).dir, given.path() + QLatin1Char('/'));
        QCOMPARE(TVaultPaths::VaultFileName(given.path() + QLatin1Char('/')),
                 given.path() + QStringLiteral("/Data/FerroData.fxv"));
    }

    void defaultFolderIsFilledOnceAndPrivately() {
        QTemporaryDir share, home;
        writeText(share.path() + QStringLiteral("/Data/FerroData.fxv"), "delivered vault");
        writeText(share.path() + QStringLiteral("/Data/FerroData.conf"), "[Vault]\n");
        const QString dir = home.path() + QStringLiteral("/Ferrobox/");
        QVERIFY(TVaultPaths::FillDefaultHome(dir, share.path()));
        QCOMPARE(readText(TVaultPaths::VaultFileName(dir)), QByteArray("delivered vault"));
        QCOMPARE(
            QFileInfo(TVaultPaths::VaultFileName(dir)).permissions() & (QFile::ReadOther | QFile::ReadGroup),
            QFile::Permissions());
        QCOMPARE(QFileInfo(dir).permissions() & (QFile::ExeOther | QFile::ExeGroup), QFile::Permissions());

        // The user's vault is never replaced by the delivered one.
        writeText(TVaultPaths::VaultFileName(dir), "the user's records");
        QVERIFY(TVaultPaths::FillDefaultHome(dir, share.path()));
        QCOMPARE(readText(TVaultPaths::VaultFileName(dir)), QByteArray("the user's records"));

        QVERIFY(TVaultPaths::EnsureBackupDir(dir));
        QVERIFY(QFileInfo(TVaultPaths::BackupDir(dir)).isDir());

        QTemporaryDir empty;
        QVERIFY(!TVaultPaths::FillDefaultHome(empty.path() + QStringLiteral("/F/"), empty.path() + "/none"));
    }

    void configurationHoldsTheDatabasePassword() {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/FerroData.conf");
        TVaultConfig config;
        QVERIFY(!config.Load(file));  // missing
        QVERIFY(TVaultConfig::Write(file, QStringLiteral("pass word;with=odd\"chars")));
        QVERIFY(config.Load(file));
        QCOMPARE(config.DatabasePassword(), QStringLiteral("pass word;with=odd\"chars"));
        QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
        writeText(file, "[Vault]\nOther=1\n");
        QVERIFY(!config.Load(file));  // no password in it
        QVERIFY(config.DatabasePassword().isEmpty());
    }

    void commandLine() {
        struct Case {
            QStringList arguments;
            bool mini;
            QString home;
        };
        const Case cases[] = {
            {{"ferrobox"}, false, {}},
            {{"ferrobox", "-mini"}, true, {}},
            {{"ferrobox", "-MiNi"}, true, {}},
            {{"ferrobox", "-MINI", "--home", "/v"}, true, "/v"},
            {{"ferrobox", "--home=/w", "-mini"}, false, "/w"},  // "-mini" counts only first
            {{"ferrobox", "-minimal"}, false, {}},
            {{"ferrobox", "--home"}, false, {}},
        };
        for (const Case& c : cases) {
            const TCommandLine line = TCommandLine::Parse(c.arguments);
            QVERIFY2(line.mini == c.mini && line.home == c.home, qPrintable(c.arguments.join(' ')));
        }
    }

    void startEntryIsWrittenAndRemoved() {
        const QString file = TStartEntry::FileName(QStringLiteral("Ferrobox"));
        QCOMPARE(file, VaultTestRoot() + QStringLiteral("/XDG_CONFIG_HOME/autostart/Ferrobox.desktop"));
        QVERIFY(!TStartEntry::WriteRunValue(QStringLiteral("Ferrobox"), false, QString()));  // missing
        QVERIFY(TStartEntry::WriteRunValue(QStringLiteral("Ferrobox"), true,
                                           QStringLiteral("/opt/my apps/ferrobox")));
        QVERIFY(readText(file).contains("\nExec=\"/opt/my apps/ferrobox\" -mini\n"));
        QVERIFY(TStartEntry::WriteRunValue(QStringLiteral("Ferrobox"), false, QString()));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!TStartEntry::WriteRunValue(QString(), true, QStringLiteral("/x")));
        QCOMPARE(TStartEntry::ExecLine(QStringLiteral("/a\"b$c")),
                 QStringLiteral("\"/a\\\\\"b\\\\$c\" -mini"));
    }
};

static VaultTestRegistration<VaultFilesTest> registration("VaultFilesTest");
#include "VaultFilesTest.moc"

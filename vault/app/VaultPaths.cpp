#include "app/VaultPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

QString withSlash(const QString& dir) {
    QString d = QDir::cleanPath(QDir(dir).absolutePath());
    if (!d.endsWith(QLatin1Char('/'))) d += QLatin1Char('/');
    return d;
}

constexpr QFile::Permissions kPrivateDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
constexpr QFile::Permissions kPrivateFile =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;

bool makePrivateDir(const QString& path) {
    if (QFileInfo(path).isDir()) return true;
    if (!QDir().mkpath(path)) return false;
    QFile::setPermissions(path, kPrivateDir);
    return true;
}

// Copies through a temporary name and renames, so that an interrupted copy
// never leaves a half vault behind.
bool copyPrivate(const QString& from, const QString& to) {
    if (QFileInfo::exists(to)) return true;
    if (!QFileInfo::exists(from)) return false;
    const QString partial = to + QStringLiteral(".part");
    QFile::remove(partial);
    if (!QFile::copy(from, partial)) return false;
    QFile::setPermissions(partial, kPrivateFile);
    if (!QFile::rename(partial, to)) {
        QFile::remove(partial);
        return false;
    }
    return true;
}

}  // namespace

TVaultHome TVaultPaths::Resolve(const QString& homeArgument, const QString& programDir) {
    if (!homeArgument.isEmpty()) return {withSlash(homeArgument), false};
    const QString fromEnvironment =
        QProcessEnvironment::systemEnvironment().value(QStringLiteral("FERROBOX_HOME"));
    if (!fromEnvironment.isEmpty()) return {withSlash(fromEnvironment), false};
    if (QFileInfo(QDir(programDir).filePath(QStringLiteral("Data"))).isDir())
        return {withSlash(programDir), false};
    return {withSlash(DefaultHome()), true};
}

QString TVaultPaths::DefaultHome() {
    QString base = QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_DATA_HOME"));
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Ferrobox");
}

QString TVaultPaths::ShareDir(const QString& programDir) {
    const QString beside = QDir::cleanPath(programDir + QStringLiteral("/../share/ferrobox"));
    if (QFileInfo(beside + QStringLiteral("/Data")).isDir()) return beside;
    return QStringLiteral(FERROBOX_SHARE_DIR);
}

bool TVaultPaths::FillDefaultHome(const QString& home, const QString& shareDir) {
    if (!makePrivateDir(home) || !makePrivateDir(home + QStringLiteral("Data"))) return false;
    const QString share = withSlash(shareDir);
    const bool vault = copyPrivate(VaultFileName(share), VaultFileName(home));
    const bool config = copyPrivate(ConfigFileName(share), ConfigFileName(home));
    return vault && config;
}

bool TVaultPaths::EnsureBackupDir(const QString& home) {
    return makePrivateDir(BackupDir(home));
}

#include "app/StartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSaveFile>

QString TStartEntry::FileName(const QString& name) {
    QString base = QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_CONFIG_HOME"));
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart/") + name + QStringLiteral(".desktop");
}

// Inside double quotes an Exec value escapes ", `, $ and \ with a backslash,
// and the backslash itself is doubled again as a desktop-file string.
QString TStartEntry::ExecLine(const QString& programPath) {
    QString quoted;
    for (QChar c : programPath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QStringLiteral("\\\\");
        quoted += c;
    }
    return QStringLiteral("\"") + quoted + QStringLiteral("\" -mini");
}

bool TStartEntry::WriteRunValue(const QString& name, bool write, const QString& programPath) {
    if (name.isEmpty()) return false;
    const QString file = FileName(name);
    if (!write) {
        if (!QFileInfo::exists(file)) return false;
        return QFile::remove(file);
    }
    if (!QDir().mkpath(QFileInfo(file).path())) return false;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    const QString text = QStringLiteral(
                             "[Desktop Entry]\nType=Application\nName=%1\nComment=Start %1 in the tray\n"
                             "Exec=%2\nIcon=ferrobox\nTerminal=false\nX-GNOME-Autostart-enabled=true\n")
                             .arg(name, ExecLine(programPath));
    out.write(text.toUtf8());
    return out.commit();
}

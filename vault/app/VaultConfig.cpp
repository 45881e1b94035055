#include "app/VaultConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

constexpr char kKey[] = "Vault/DatabasePassword";

}  // namespace

bool TVaultConfig::Load(const QString& fileName) {
    m_password.clear();
    if (!QFileInfo(fileName).isReadable()) return false;
    QSettings settings(fileName, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) return false;
    m_password = settings.value(QLatin1String(kKey)).toString();
    return !m_password.isEmpty();
}

bool TVaultConfig::Write(const QString& fileName, const QString& databasePassword) {
    QFile::remove(fileName);
    {
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    QSettings settings(fileName, QSettings::IniFormat);
    settings.setValue(QLatin1String(kKey), databasePassword);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

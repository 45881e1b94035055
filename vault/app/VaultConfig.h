// The vault's configuration file, Data/FerroData.conf beside the vault
// database: an INI file whose [Vault] section holds DatabasePassword, the
// password the vault database is encrypted under. Written by the data
// builder with the delivered database and read before the first open; the
// value never goes to a log or a window. Vault layer; calls Qt only.
#pragma once

#include <QString>

class TVaultConfig {
public:
    // Reads the file; false when it is missing or unreadable or has no
    // password (the vault cannot be opened then).
    bool Load(const QString& fileName);
    const QString& DatabasePassword() const { return m_password; }
    // Writes a configuration file readable by its owner only.
    static bool Write(const QString& fileName, const QString& databasePassword);

private:
    QString m_password;
};

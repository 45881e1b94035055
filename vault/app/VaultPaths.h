// Where the vault's files live. The data folder (the program's `AppDir`)
// holds Data/FerroData.fxv, its configuration Data/FerroData.conf and the
// backups in Data/Backup. It is, in this order: the folder given with
// `--home DIR`; the folder in FERROBOX_HOME; the program's own folder when a
// Data folder sits beside the program (the build tree, a portable copy);
// else $XDG_DATA_HOME/Ferrobox (~/.local/share/Ferrobox by default). Only
// that default folder is ever filled, from the installed share folder, and
// only with what it lacks; any other folder is used as it is. Vault layer;
// calls Qt only.
#pragma once

#include <QString>

struct TVaultHome {
    QString dir;             // with a trailing "/"
    bool isDefault = false;  // the per-user default folder
};

class TVaultPaths {
public:
    static TVaultHome Resolve(const QString& homeArgument, const QString& programDir);
    static QString DefaultHome();
    // The installed share folder holding the delivered Data folder: beside
    // the program's bin folder when there is one, else the install prefix's.
    static QString ShareDir(const QString& programDir);

    static QString VaultFileName(const QString& home) { return home + QStringLiteral("Data/FerroData.fxv"); }
    static QString ConfigFileName(const QString& home) {
        return home + QStringLiteral("Data/FerroData.conf");
    }
    static QString BackupDir(const QString& home) { return home + QStringLiteral("Data/Backup"); }

    // Copies the delivered vault and its configuration into the default
    // folder when they are missing there (private to the user: folders 0700,
    // files 0600). Never replaces a file. False when a copy failed.
    static bool FillDefaultHome(const QString& home, const QString& shareDir);
    // Creates Data/Backup when missing; false when it cannot be made.
    static bool EnsureBackupDir(const QString& home);
};

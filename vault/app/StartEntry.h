// The start-at-login entry: an XDG autostart file
// $XDG_CONFIG_HOME/autostart/<name>.desktop whose Exec line runs the program
// (its quoted path) with " -mini", written or removed at every exit
// according to the "Starts With Windows" option. Vault layer; calls Qt only.
#pragma once

#include <QString>

class TStartEntry {
public:
    static QString FileName(const QString& name);
    // write: writes the entry running `programPath -mini` (true on success);
    // otherwise removes it (true when it existed and is gone, false when it
    // was missing or could not be removed). An empty name gives false.
    static bool WriteRunValue(const QString& name, bool write, const QString& programPath);
    // The Exec value: the quoted program path and " -mini".
    static QString ExecLine(const QString& programPath);
};

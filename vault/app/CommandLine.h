// The program's command line: "-mini" as the first argument, in any letter
// case, starts in the tray; `--home DIR` (or `--home=DIR`) names the data
// folder. Anything else is ignored. Vault layer; calls Qt only.
#pragma once

#include <QString>
#include <QStringList>

struct TCommandLine {
    bool mini = false;
    QString home;

    // `arguments` as QCoreApplication gives them, the program first.
    static TCommandLine Parse(const QStringList& arguments);
};

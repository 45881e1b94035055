#include "app/CommandLine.h"

TCommandLine TCommandLine::Parse(const QStringList& arguments) {
    TCommandLine line;
    if (arguments.size() > 1) line.mini = arguments[1].toUpper() == QLatin1String("-MINI");
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--home") && i + 1 < arguments.size()) {
            line.home = arguments[++i];
        } else if (a.startsWith(QLatin1String("--home="))) {
            line.home = a.mid(7);
        }
    }
    return line;
}

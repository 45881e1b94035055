// Everything outside the markup is escaped, so a text can never inject HTML.
#include "shared/RichText.h"

QString RichTextToHtml(const QString& markup) {
    QString html;
    bool bold = false;
    for (qsizetype i = 0; i < markup.size(); ++i) {
        // `mid` returns a shorter string near the end, so no index runs past it. Adding 2 plus the
        // loop's increment skips all three characters. A repeated "[B]" opens no second tag.
        if (markup.mid(i, 3) == QLatin1String("[B]")) {
            if (!bold) html += QLatin1String("<b>");
            bold = true;
            i += 2;
        } else if (markup.mid(i, 2) == QLatin1String("[]")) {
            if (bold) html += QLatin1String("</b>");
            bold = false;
            i += 1;
        } else if (markup.mid(i, 2) == QLatin1String("\r\n")) {
            html += QLatin1String("<br>");
            i += 1;
        } else if (markup[i] == QLatin1Char('\n')) {
            // A lone '\r' goes on to the escaping branch as itself.
            html += QLatin1String("<br>");
        } else {
            html += QString(markup[i]).toHtmlEscaped();
        }
    }
    // An unclosed bold is closed at the end: "[B]x" gives "<b>x</b>".
    if (bold) html += QLatin1String("</b>");
    return html;
}

/*
 * Collects a page's text items in paint order and joins them with line feeds.
 */
#include "report/ReportDocument.h"

QString TReportPage::Text() const {
    QStringList lines;
    for (const TReportText& text : Items<TReportText>()) lines << text.text;
    return lines.join(QLatin1Char('\n'));
}

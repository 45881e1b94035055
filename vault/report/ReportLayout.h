// Lays a report template out with its rows into a document of pages. Order:
// the title band on the first page; for every group of rows the group band
// (on a new page when the band asks for one, except for the first group,
// which follows the title); the summary band after the last group. Every
// page after the first starts with the page header. Texts that wrap stretch
// their band and push the elements below them down; a band that does not fit
// in what is left of a page goes to the next one, and a group band taller
// than a page is split between its lines, so nothing is drawn outside the
// margins. Vault layer; calls Qt only.
#pragma once

#include <QDate>

#include "report/ReportDocument.h"
#include "report/ReportTemplate.h"

class TReportLayout {
public:
    // Errors of the expressions (std::invalid_argument) pass on.
    static TReportDocument Run(const TReportTemplate& report, const TReportData& data,
                               const QDate& printDate);
};

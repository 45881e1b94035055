/*
 * Looks up band elements and data fields by name and evaluates a report expression for one row:
 * the expression is reduced to a field name, FieldIndex finds its column, and the row's text is
 * read from it.
 */
#include "report/ReportTemplate.h"

#include <stdexcept>

TReportElement* TReportBand::Find(const QString& elementName) {
    for (TReportElement& element : elements) {
        if (element.name == elementName) return &element;
    }
    return nullptr;
}

int TReportData::FieldIndex(const QString& field) const {
    const int exact = fields.indexOf(field);
    if (exact >= 0) return exact;
    for (int i = 0; i < fields.size(); ++i) {
        if (fields[i].compare(field, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

QString EvaluateReportExpression(const QString& expression, const QString& dataSetName,
                                 const TReportData& data, int row) {
    const auto invalid = [&expression](const char* why) {
        return std::invalid_argument(
            QStringLiteral("Report expression %1: %2").arg(expression, QLatin1String(why)).toStdString());
    };
    QString body = expression.trimmed();
    // Each pass peels one outer pair of parentheses, so "(([Price]))" becomes "[Price]".
    while (body.startsWith(QLatin1Char('(')) && body.endsWith(QLatin1Char(')')))
        body = body.mid(1, body.size() - 2).trimmed();
    const bool bracketed = body.startsWith(QLatin1Char('[')) && body.endsWith(QLatin1Char(']'));
    QString field = bracketed ? body.mid(1, body.size() - 2) : body;
    const QString prefix = dataSetName + QLatin1Char('.');
    // The data set prefix is dropped ignoring case: with dataSetName "Items", "[items.Price]"
    // leaves "Price".
    if (!dataSetName.isEmpty() && field.startsWith(prefix, Qt::CaseInsensitive))
        field = field.mid(prefix.size());
    const int column = data.FieldIndex(field);
    if (column < 0) throw invalid("no such field");
    if (row < 0 || row >= data.rows.size()) throw invalid("no current row");
    // QStringList::value gives an empty text when the row has fewer values than the column index.
    return data.rows[row].value(column);
}

// Sub-SELECT operands: run under the evaluating statement's scope, rows
// copied into memory.
#include "sql/QDBSQLSubquery.h"

#include <algorithm>

#include "query/QDBLocalCursor.h"
#include "sql/QDBSQLErrors.h"
#include "sql/QDBSQLQuery.h"
#include "sql/QDBSQLTable.h"
#include "store/QDBExcept.h"

namespace qdb {

// Adds itself to the parse context's Parsed list. If the expression parser backtracks and destroys
// this operand, the destructor removes it from that list. Adopt ends the registration.
TQDBSQLSubquery::TQDBSQLSubquery(std::unique_ptr<TQDBSQLCursorCommand> query, std::vector<TQDBToken> tokens,
                                 TQDBSQLParseContext& context)
    : m_query(std::move(query)),
      m_tokens(std::move(tokens)),
      m_databaseName(context.DatabaseName),
      m_context(&context) {
    context.Parsed.push_back(this);
}

// Only an operand not yet adopted still has m_context set. After Adopt the destructor leaves the
// list alone.
TQDBSQLSubquery::~TQDBSQLSubquery() {
    if (m_context) std::erase(m_context->Parsed, this);
}

void TQDBSQLSubquery::Bind(IQDBSQLHost& host, const TQDBSQLPlanScope* outer) {
    m_host = &host;
    m_outer = outer;
}

// A run takes ownership of m_query and consumes it. Every later call parses the stored tokens
// again, under a fresh context that keeps the original database name. Sub-SELECTs created by that
// parse are adopted at once, because the new query owns them.
void TQDBSQLSubquery::Execute() {
    if (!m_host) RaiseError(kErrSqlNoResult, "Sub-query is not bound to a statement");
    if (!m_query) {
        TQDBLexer lexer("");
        for (const TQDBToken& token : m_tokens) lexer.AppendToken(token);
        TQDBSQLParseContext context;
        context.DatabaseName = m_databaseName;
        m_query = ParseQuery(lexer, context);
        for (TQDBSQLSubquery* sub : context.Parsed) sub->Adopt();
        context.Parsed.clear();
    }
    // The parsed query is used up by its run.
    std::unique_ptr<TQDBSQLCursorCommand> query = std::move(m_query);
    // Runs under m_outer, so names the inner FROM does not define resolve against the outer row.
    query->Run(*m_host, m_outer, false);
    // Once a run read the outer row, every evaluation runs it again.
    m_correlated = m_correlated || query->UsedOuterScope();
    m_rows.clear();
    m_types.clear();
    m_sizes.clear();
    TQDBSQLTable* table = query->ResultTable();
    // Without a result table the rows stay empty and m_shaped stays unset. A later EnsureShape
    // then runs the query again.
    if (!table) return;
    const TQDBSQLColumns& columns = table->Columns();
    for (const TQDBSQLColumn& c : columns) {
        m_types.push_back(c.Type);
        m_sizes.push_back(c.Size);
    }
    m_shaped = true;
    table->Rewind();
    const int32_t count = static_cast<int32_t>(columns.size());
    while (table->Next()) {
        std::vector<TQDBVariant> row;
        row.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) row.push_back(table->Value(i));
        m_rows.push_back(std::move(row));
    }
}

void TQDBSQLSubquery::EnsureShape() {
    if (!m_shaped) Execute();
}

int32_t TQDBSQLSubquery::FieldCount() const {
    const_cast<TQDBSQLSubquery*>(this)->EnsureShape();
    return static_cast<int32_t>(m_types.size());
}

TQDBVariant TQDBSQLSubquery::RowValue(int64_t row, int32_t field) const {
    // Out-of-range positions give a null variant instead of raising. The field bound uses
    // m_rows[0], which is only reached once the row check has shown that rows exist.
    if (row < 0 || row >= RowCount() || field < 0 || field >= static_cast<int32_t>(m_rows[0].size())) {
        return TQDBVariant();
    }
    return m_rows[static_cast<size_t>(row)][static_cast<size_t>(field)];
}

TQDBDeclaredType TQDBSQLSubquery::FieldType(int32_t field) const {
    const_cast<TQDBSQLSubquery*>(this)->EnsureShape();
    if (field < 0 || field >= static_cast<int32_t>(m_types.size())) {
        // Any field index outside the known columns raises this error, even when the result has
        // several columns.
        RaiseError(kErrSqlSubqueryFields,
                   "Subquery must have only one result field, but subquery's FieldCount=%d",
                   static_cast<int64_t>(m_types.size()));
    }
    return m_types[static_cast<size_t>(field)];
}

int32_t TQDBSQLSubquery::FieldSize(int32_t field) const {
    const_cast<TQDBSQLSubquery*>(this)->EnsureShape();
    // An unknown field reports size 0, not an error.
    if (field < 0 || field >= static_cast<int32_t>(m_sizes.size())) return 0;
    return m_sizes[static_cast<size_t>(field)];
}

}  // namespace qdb

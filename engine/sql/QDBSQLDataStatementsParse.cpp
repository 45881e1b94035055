// Parsing of INSERT, UPDATE, DELETE and the transaction statements.
#include "query/QDBExpression.h"
#include "sql/QDBSQLDataStatements.h"
#include "sql/QDBSQLErrors.h"
#include "sql/QDBSQLSubquery.h"
#include "store/QDBExcept.h"

namespace qdb {

namespace {

// Collects the sub-SELECTs parsed while it lives into a statement's list.
class TQDBSubqueryCollector {
public:
    // Moves the context's already parsed sub-SELECTs aside and empties the list, so the destructor
    // hands over only those parsed while this collector lives. The clear is needed because a
    // moved-from vector is valid but not guaranteed empty.
    TQDBSubqueryCollector(TQDBSQLParseContext& context, std::vector<TQDBSQLSubquery*>& into)
        : m_context(context), m_into(into), m_saved(std::move(context.Parsed)) {
        context.Parsed.clear();
    }
    // Runs on every exit from the enclosing scope, including when a parse error throws, so the
    // saved list is always put back. Sub-SELECTs parsed in between are adopted and appended to the
    // statement's list in parse order.
    ~TQDBSubqueryCollector() {
        for (TQDBSQLSubquery* sub : m_context.Parsed) {
            sub->Adopt();
            m_into.push_back(sub);
        }
        // Puts back the list as it was before construction, so Prepare or an outer collector still
        // sees what was parsed earlier.
        m_context.Parsed = std::move(m_saved);
    }
    // Copies are deleted because each collector must hand over its sub-SELECTs and restore the
    // saved list exactly once.
    TQDBSubqueryCollector(const TQDBSubqueryCollector&) = delete;
    TQDBSubqueryCollector& operator=(const TQDBSubqueryCollector&) = delete;

private:
    TQDBSQLParseContext& m_context;
    std::vector<TQDBSQLSubquery*>& m_into;
    std::vector<TQDBSQLSubquery*> m_saved;
};

// Builds an empty expression whose Subqueries points at the parse context, so sub-SELECTs inside
// it are registered there. It also carries the script's database name.
std::unique_ptr<TQDBExpression> NewExpression(TQDBSQLParseContext& context) {
    auto expression = std::make_unique<TQDBExpression>();
    expression->Subqueries = &context;
    expression->DatabaseName = context.DatabaseName;
    return expression;
}

}  // namespace

// ---- INSERT --------------------------------------------------------------------------------------

TQDBSQLInsert::TQDBSQLInsert(TQDBLexer& lexer, TQDBSQLParseContext& context) : TQDBSQLCommand(lexer) {
    // Reads INSERT INTO [MEMORY] [database .] table [PASSWORD "..."] [(columns)], then either
    // VALUES rows or a query, starting on the INSERT token.
    Next();  // INSERT
    if (AtEnd()) UnexpectedEnd(kErrSqlInsertEnd);
    if (!Kw(TQDBKeyword::Into)) TokenExpected(kErrSqlInsertInto, "INTO");
    Next();
    if (Kw(TQDBKeyword::Memory)) {
        Target.InMemory = true;
        Next();
    }
    if (AtEnd()) UnexpectedEnd(kErrSqlInsertEnd);
    Target.TableName = ReadName(kErrSqlInsertTable, "Table name expected");
    // With a dot, the name read first was the database, e.g. db.t gives DatabaseName db and
    // TableName t.
    if (Is(TQDBTokenKind::Dot)) {
        Next();
        Target.DatabaseName = std::move(Target.TableName);
        Target.TableName = ReadName(kErrSqlInsertSecondName, "Table name expected");
    }
    if (Kw(TQDBKeyword::Password)) {
        Next();
        if (!Is(TQDBTokenKind::String)) {
            Found(kErrSqlInsertPassword, "Quoted password expected (for PASSWORD \"passwordData\")");
        }
        Target.Password = Cur().text;
        Next();
    }
    // Offsets from kErrSqlInsertEnd tell apart where the text ran out: +4 after the target, +6
    // inside the column list, +8 after it.
    if (AtEnd()) UnexpectedEnd(kErrSqlInsertEnd + 4);
    // A column list: "(" followed by a name that does not start a query.
    if (Is(TQDBTokenKind::OpenParen)) {
        // Remembers where the "(" was read, so it can be given back when it opens a query rather
        // than a column list.
        const int32_t start = Lexer().ReadPosition();
        Next();
        // SELECT or a second "(" means forms such as INSERT INTO t (SELECT ...). Rewinding leaves
        // the "(" for ParseQuery as part of the query.
        if (Kw(TQDBKeyword::Select) || Is(TQDBTokenKind::OpenParen)) {
            Lexer().SetReadPosition(start);
        } else {
            // The comma test at the top skips the separator that ended the previous pass. For (a,
            // b): a is pushed, a comma is seen, the comma is skipped, b is pushed, and the loop
            // stops at ")".
            do {
                if (Is(TQDBTokenKind::Comma)) Next();
                if (AtEnd()) UnexpectedEnd(kErrSqlInsertEnd + 6);
                Columns.push_back(ReadName(kErrSqlInsertColumn, "Field name expected"));
            } while (Is(TQDBTokenKind::Comma));
            if (!Is(TQDBTokenKind::CloseParen)) Found(kErrSqlInsertListEnd, "')' or ',' symbol expected");
            Next();
        }
    }
    if (AtEnd()) UnexpectedEnd(kErrSqlInsertEnd + 8);
    // VALUES returns early; ParseValues sets up its own collector.
    if (Kw(TQDBKeyword::Values)) {
        Next();
        ParseValues(context);
        return;
    }
    // [(] query [)]: parentheses around the query are the query's own.
    TQDBSubqueryCollector collect(context, Subqueries);
    // The collector declared above lives until the constructor returns, so sub-SELECTs registered
    // while the query is parsed go to Subqueries.
    Query = ParseQuery(Lexer(), context);
}

void TQDBSQLInsert::ParseValues(TQDBSQLParseContext& context) {
    // One collector spans all rows, so sub-SELECTs used as values in any row land in Subqueries.
    // Rows are parenthesised lists separated by commas.
    TQDBSubqueryCollector collect(context, Subqueries);
    do {
        if (Is(TQDBTokenKind::Comma)) Next();
        if (!Is(TQDBTokenKind::OpenParen)) Found(kErrSqlInsertValuesParen, "'(' symbol expected");
        Next();
        std::vector<std::unique_ptr<TQDBExpression>> row;
        do {
            if (Is(TQDBTokenKind::Comma)) Next();
            if (AtEnd()) UnexpectedEnd(kErrSqlInsertValuesEnd);
            // Rejects an empty value before ParseOperand sees it: (1,,2) fails on the second
            // comma, and () or (1,) fail on ")".
            if (Is(TQDBTokenKind::Comma) || Is(TQDBTokenKind::CloseParen)) {
                RaiseError(kErrSqlInsertValue, "Error parsing parameter '%s' at line %d, column %d",
                           Cur().text, Cur().line, Cur().column);
            }
            auto value = NewExpression(context);
            value->ParseOperand(Lexer());
            row.push_back(std::move(value));
        } while (Is(TQDBTokenKind::Comma));
        if (!Is(TQDBTokenKind::CloseParen)) Found(kErrSqlInsertListEnd, "')' or ',' symbol expected");
        // Only the first row is compared with the column list, and only when a list was given. For
        // example, (a, b) VALUES (1, 2, 3) fails with 2 <> 3.
        if (Rows.empty() && !Columns.empty() && Columns.size() != row.size()) {
            RaiseError(
                kErrSqlInsertCounts,
                "Number of field names doesn't equal to the number of field values: %d <> %d. Found at "
                "line %d, column %d",
                static_cast<int64_t>(Columns.size()), static_cast<int64_t>(row.size()), Cur().line,
                Cur().column);
        }
        // ")" is consumed only after the count check, so that error's line and column point at the
        // ")".
        Next();
        Rows.push_back(std::move(row));
    } while (Is(TQDBTokenKind::Comma));
}

TQDBSQLInsert::~TQDBSQLInsert() = default;

// ---- UPDATE --------------------------------------------------------------------------------------

TQDBSQLUpdate::TQDBSQLUpdate(TQDBLexer& lexer, TQDBSQLParseContext& context) : TQDBSQLCommand(lexer) {
    // Reads UPDATE [MEMORY] table [alias] [PASSWORD "..."] SET, then either (columns) =
    // (sub-SELECT) or column = value pairs, then [WHERE].
    Next();  // UPDATE
    if (AtEnd()) UnexpectedEnd(kErrSqlUpdateBlank);
    if (Kw(TQDBKeyword::Memory)) {
        Target.InMemory = true;
        Next();
    }
    Target.TableName = ReadName(kErrSqlUpdateTable, "Table name expected");
    // A plain name right after the table becomes its alias.
    if (AtPlainName(false)) {
        Target.Alias = NameText();
        Next();
    }
    if (Kw(TQDBKeyword::Password)) {
        Next();
        if (!Is(TQDBTokenKind::String)) {
            Found(kErrSqlUpdatePassword, "Quoted password expected (for PASSWORD \"passwordData\")");
        }
        Target.Password = Cur().text;
        Next();
    }
    if (!Kw(TQDBKeyword::Set)) TokenExpected(kErrSqlUpdateSet, "SET");
    Next();
    if (AtEnd()) UnexpectedEnd(kErrSqlUpdateEnd);
    // From here to the end of the constructor, sub-SELECTs registered in the context in values or
    // WHERE go to Subqueries.
    TQDBSubqueryCollector collect(context, Subqueries);
    // Reads a column that may be qualified; for t.c the qualifier is dropped and only c is stored.
    auto column = [&] {
        std::string name = ReadName(kErrSqlUpdateTable + 1, "Field name expected");
        if (Is(TQDBTokenKind::Dot)) {
            // qualifier . column: the qualifier names the table.
            Next();
            name = ReadName(kErrSqlUpdateTable + 1, "Field name expected");
        }
        return name;
    };
    // Row form: every listed column takes its value from one sub-SELECT, and Values stays empty.
    if (Is(TQDBTokenKind::OpenParen)) {
        Next();
        do {
            if (Is(TQDBTokenKind::Comma)) Next();
            Columns.push_back(column());
        } while (Is(TQDBTokenKind::Comma));
        if (!Is(TQDBTokenKind::CloseParen)) TokenExpected(kErrSqlUpdateCloseParen, ")");
        Next();
        if (!Sym("=")) TokenExpected(kErrSqlUpdateListEquals, "=");
        Next();
        if (!Is(TQDBTokenKind::OpenParen)) TokenExpected(kErrSqlUpdateCloseParen, "(");
        Next();
        RowQuery = context.ParseSubquery(Lexer());
        // Keeps a typed pointer next to the owning RowQuery; it is valid only as long as RowQuery
        // holds the object.
        RowQueryForm = static_cast<TQDBSQLSubquery*>(RowQuery.get());
        if (!Is(TQDBTokenKind::CloseParen)) TokenExpected(kErrSqlUpdateCloseParen, ")");
        Next();
    } else {
        // List form: each pass adds one entry to Columns and one to Values, so both lists stay the
        // same length and pair up by index.
        do {
            if (Is(TQDBTokenKind::Comma)) Next();
            if (AtEnd()) UnexpectedEnd(kErrSqlUpdateEnd);
            Columns.push_back(column());
            if (!Sym("=")) TokenExpected(kErrSqlUpdateEquals, "=");
            Next();
            auto value = NewExpression(context);
            value->ParseOperand(Lexer());
            Values.push_back(std::move(value));
        } while (Is(TQDBTokenKind::Comma));
    }
    if (Kw(TQDBKeyword::Where)) {
        Next();
        Where = NewExpression(context);
        Where->ParseCondition(Lexer());
    }
    // Any token left after the assignments and WHERE is reported as a missing comma.
    if (!AtEnd()) TokenExpected(kErrSqlUpdateComma, ",");
}

TQDBSQLUpdate::~TQDBSQLUpdate() = default;

// ---- DELETE --------------------------------------------------------------------------------------

TQDBSQLDelete::TQDBSQLDelete(TQDBLexer& lexer, TQDBSQLParseContext& context) : TQDBSQLCommand(lexer) {
    // Reads DELETE FROM [MEMORY] [database .] table [AS] [alias] [PASSWORD "..."] [WHERE].
    Next();  // DELETE
    if (AtEnd()) UnexpectedEnd(kErrSqlDeleteEnd);
    if (!Kw(TQDBKeyword::From)) TokenExpected(kErrSqlFromExpected, "FROM");
    Next();
    if (AtEnd()) UnexpectedEnd(kErrSqlDeleteEnd);
    if (Kw(TQDBKeyword::Memory)) {
        Target.InMemory = true;
        Next();
    }
    Target.TableName = ReadName(kErrSqlTableName, "Table name expected");
    if (Is(TQDBTokenKind::Dot)) {
        Next();
        Target.DatabaseName = std::move(Target.TableName);
        Target.TableName = ReadName(kErrSqlTableName, "Table name expected");
    }
    // AS is only skipped, so DELETE FROM t AS x and DELETE FROM t x both set alias x.
    if (Kw(TQDBKeyword::As)) Next();
    if (AtPlainName(false)) {
        Target.Alias = NameText();
        Next();
    }
    if (Kw(TQDBKeyword::Password)) {
        Next();
        if (!Is(TQDBTokenKind::String)) {
            Found(kErrSqlPasswordQuoted, "Quoted password expected (for PASSWORD \"passwordData\")");
        }
        Target.Password = Cur().text;
        Next();
    }
    if (Kw(TQDBKeyword::Where)) {
        // The collector is scoped to this block because WHERE is the only clause here that is
        // parsed as an expression.
        TQDBSubqueryCollector collect(context, Subqueries);
        Next();
        Where = NewExpression(context);
        Where->ParseCondition(Lexer());
    }
    if (!AtEnd()) {
        RaiseError(kErrSqlEndExpected, "End of SQL command expected, but '%s' found at line %d, column %d",
                   Cur().text, Cur().line, Cur().column);
    }
}

TQDBSQLDelete::~TQDBSQLDelete() = default;

// ---- transactions ------------------------------------------------------------------------------------

TQDBSQLStartTransaction::TQDBSQLStartTransaction(TQDBLexer& lexer) : TQDBSQLCommand(lexer) {
    // START and then TRANSACTION are checked in that order, both under the same error code.
    Expect(TQDBKeyword::Start, kErrSqlTransactionWord);
    Expect(TQDBKeyword::Transaction, kErrSqlTransactionWord);
}

TQDBSQLCommit::TQDBSQLCommit(TQDBLexer& lexer) : TQDBSQLCommand(lexer) {
    Expect(TQDBKeyword::Commit, kErrSqlTransactionWord);
    // FLUSH anywhere after COMMIT flushes the file; WORK and the like pass.
    while (!AtEnd()) {
        if (Kw(TQDBKeyword::Flush)) Flush = true;
        Next();
    }
}

TQDBSQLRollback::TQDBSQLRollback(TQDBLexer& lexer) : TQDBSQLCommand(lexer) {
    // Only ROLLBACK is checked here; Prepare's end-of-statement check reports any token after it.
    Expect(TQDBKeyword::Rollback, kErrSqlTransactionWord);
}

}  // namespace qdb

// The statement processor: dispatch by the first tokens, parse everything,
// then run in order.
#include "sql/QDBSQLProcessor.h"

#include "query/QDBLexer.h"
#include "query/QDBLocalCursor.h"
#include "sql/QDBSQLDDL.h"
#include "sql/QDBSQLDataStatements.h"
#include "sql/QDBSQLErrors.h"
#include "sql/QDBSQLHost.h"
#include "sql/QDBSQLQuery.h"
#include "sql/QDBSQLSubquery.h"
#include "store/QDBExcept.h"

namespace qdb {

namespace {

// Reads ahead tokens forward from the current one, takes the token found there and restores the
// read position. Calling it with ahead 0 gives the current token.
const TQDBToken& PeekToken(TQDBLexer& lexer, int32_t ahead) {
    const int32_t start = lexer.ReadPosition();
    for (int32_t i = 0; i < ahead; ++i) lexer.NextToken();
    const TQDBToken& token = lexer.CurrentToken();
    lexer.SetReadPosition(start);
    return token;
}

// Passes the token's text, line and column in that order, so every format given must take %s, %d,
// %d.
[[noreturn]] void RaiseAt(int code, const char* format, const TQDBToken& t) {
    RaiseError(code, format, t.text, t.line, t.column);
}

}  // namespace

TQDBSQLProcessor::TQDBSQLProcessor() = default;

TQDBSQLProcessor::~TQDBSQLProcessor() = default;

// Dropping the commands and the prepared flag makes the next Execute parse the new text.
void TQDBSQLProcessor::SetScript(std::string text) {
    m_script = std::move(text);
    m_commands.clear();
    m_prepared = false;
    m_rows = 0;
}

std::unique_ptr<TQDBSQLCommand> TQDBSQLProcessor::ParseStatement(TQDBLexer& lexer,
                                                                 TQDBSQLParseContext& context) {
    // Dispatch is by the first token, and also by the second one for CREATE, DROP and ALTER. Every
    // statement constructor starts on the first token.
    const TQDBToken& first = lexer.CurrentToken();
    const TQDBToken& second = PeekToken(lexer, 1);
    // Never returns. With no second token (kind None) the end code is raised; otherwise the
    // wrong-object code is raised, e.g. CREATE VIEW gives 30147.
    auto objectType = [&](int wrongCode, int endCode) {
        if (second.kind == TQDBTokenKind::None) {
            RaiseError(endCode, "Unexpected end of SQL command found at line %d, column %d", second.line,
                       second.column);
        }
        RaiseAt(wrongCode, "Object type keyword expected, but '%s' found at line %d, column %d", second);
    };
    // A leading "(" starts a parenthesised query. Any token left after the query is reported here.
    if (first.IsKeyword(TQDBKeyword::Select) || first.kind == TQDBTokenKind::OpenParen) {
        std::unique_ptr<TQDBSQLCursorCommand> query = ParseQuery(lexer, context);
        const TQDBToken& rest = lexer.CurrentToken();
        if (rest.kind != TQDBTokenKind::None) {
            RaiseAt(kErrSqlEndExpected, "End of SQL command expected, but '%s' found at line %d, column %d",
                    rest);
        }
        return query;
    }
    if (first.IsKeyword(TQDBKeyword::Insert)) return std::make_unique<TQDBSQLInsert>(lexer, context);
    if (first.IsKeyword(TQDBKeyword::Update)) return std::make_unique<TQDBSQLUpdate>(lexer, context);
    if (first.IsKeyword(TQDBKeyword::Delete)) return std::make_unique<TQDBSQLDelete>(lexer, context);
    if (first.IsKeyword(TQDBKeyword::Create)) {
        if (second.IsKeyword(TQDBKeyword::Table)) return std::make_unique<TQDBDDLCreateTable>(lexer);
        if (second.IsKeyword(TQDBKeyword::Unique) || second.IsKeyword(TQDBKeyword::Index)) {
            return std::make_unique<TQDBDDLCreateIndex>(lexer);
        }
        objectType(kErrSqlCreateObjectType, kErrSqlCreateEnd);
    }
    if (first.IsKeyword(TQDBKeyword::Drop)) {
        if (second.IsKeyword(TQDBKeyword::Table)) return std::make_unique<TQDBDDLDropTable>(lexer);
        if (second.IsKeyword(TQDBKeyword::Index)) return std::make_unique<TQDBDDLDropIndex>(lexer);
        objectType(kErrSqlDropObjectType, kErrSqlDropEnd);
    }
    if (first.IsKeyword(TQDBKeyword::Alter)) {
        if (second.IsKeyword(TQDBKeyword::Table)) return std::make_unique<TQDBDDLAlterTable>(lexer);
        objectType(kErrSqlAlterObjectType, kErrSqlAlterEnd);
    }
    if (first.IsKeyword(TQDBKeyword::Rename)) return std::make_unique<TQDBDDLRenameTable>(lexer);
    if (first.IsKeyword(TQDBKeyword::Truncate)) return std::make_unique<TQDBDDLTruncateTable>(lexer);
    if (first.IsKeyword(TQDBKeyword::Start)) return std::make_unique<TQDBSQLStartTransaction>(lexer);
    if (first.IsKeyword(TQDBKeyword::Commit)) return std::make_unique<TQDBSQLCommit>(lexer);
    if (first.IsKeyword(TQDBKeyword::Rollback)) return std::make_unique<TQDBSQLRollback>(lexer);
    // A keyword that starts no statement and any other token get different codes under the same
    // message.
    RaiseAt(first.kind == TQDBTokenKind::Keyword ? kErrSqlKeywordExpected : kErrSqlTokenExpected,
            "SQL token expected, but '%s' found at line %d, column %d", first);
}

// Parsed commands collect in a local vector and reach m_commands only after every statement has
// parsed. A syntax error anywhere therefore leaves no commands and Prepared false.
void TQDBSQLProcessor::Prepare(const std::string& databaseName) {
    m_commands.clear();
    m_prepared = false;
    m_rows = 0;
    TQDBLexer lexer(m_script, &Params);
    if (lexer.StatementCount() == 0) RaiseError(kErrSqlBlankScript, "Blank SQL command");
    // One context serves the whole script, so sub-SELECTs that no statement's collector claims
    // pile up in Parsed until the loop ends.
    TQDBSQLParseContext context;
    context.DatabaseName = databaseName;
    std::vector<std::unique_ptr<TQDBSQLCommand>> commands;
    // Runs at least once, which the blank check above allows; NextStatement moves to the next
    // statement while one is left.
    do {
        std::unique_ptr<TQDBSQLCommand> command = ParseStatement(lexer, context);
        const TQDBToken& rest = lexer.CurrentToken();
        if (rest.kind != TQDBTokenKind::None) {
            RaiseAt(kErrSqlEndExpected, "End of SQL command expected, but '%s' found at line %d, column %d",
                    rest);
        }
        commands.push_back(std::move(command));
    } while (lexer.NextStatement());
    // Every sub-SELECT belongs to a statement by now.
    for (TQDBSQLSubquery* sub : context.Parsed) sub->Adopt();
    context.Parsed.clear();
    m_commands = std::move(commands);
    m_prepared = true;
}

void TQDBSQLProcessor::Execute(IQDBSQLHost& host) {
    // Prepares with the host's database name when needed. The flag is cleared at the end, so each
    // Execute after a completed run parses the script again.
    if (!m_prepared) Prepare(host.DatabaseName());
    m_rows = 0;
    for (size_t i = 0; i < m_commands.size(); ++i) {
        // If a command throws, m_rows keeps the sum so far, all commands stay and m_prepared stays
        // true.
        m_commands[i]->Execute(host);
        // For example, an INSERT of 3 rows followed by an UPDATE of 2 gives RowsAffected 5.
        m_rows += m_commands[i]->RowsAffected();
    }
    // Only the last command stays, with its result.
    if (m_commands.size() > 1) {
        // Keeps the last command alive because TakeResult's cursor reads work tables that it owns.
        std::unique_ptr<TQDBSQLCommand> last = std::move(m_commands.back());
        m_commands.clear();
        m_commands.push_back(std::move(last));
    }
    m_prepared = false;
}

// False when there are no commands, as after SetScript or a failed Prepare.
bool TQDBSQLProcessor::ReturnsRows() const {
    return !m_commands.empty() && m_commands.back()->ReturnsRows();
}

// Null when there are no commands; otherwise the last command decides, including returning null
// itself.
std::unique_ptr<TQDBLocalCursor> TQDBSQLProcessor::TakeResult() {
    if (m_commands.empty()) return nullptr;
    return m_commands.back()->TakeResult();
}

bool TQDBSQLProcessor::ResultIsLive() const {
    return !m_commands.empty() && m_commands.back()->ResultIsLive();
}

}  // namespace qdb

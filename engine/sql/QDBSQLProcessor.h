// TQDBSQLProcessor: runs an SQL script. It has the lexer split the script
// into statements (with the parameters' values), parses every statement
// into a command first (a syntax error anywhere stops the script before
// anything runs), then runs the commands in order, adding up the rows they
// affect; an error stops the script and leaves the effects of the commands
// before it. The last command stays, with its result. SQL layer; calls the
// query layer (lexer, parameters) and below.
//
// Statements by their first tokens: SELECT or "(" a query; INSERT; UPDATE;
// DELETE; CREATE TABLE; CREATE UNIQUE / CREATE INDEX; DROP TABLE; DROP
// INDEX; ALTER TABLE; RENAME [TABLE]; TRUNCATE; START; COMMIT; ROLLBACK.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/QDBSQLParams.h"
#include "sql/QDBSQLCommand.h"

namespace qdb {

class IQDBSQLHost;
class TQDBLocalCursor;

class TQDBSQLProcessor {
public:
    TQDBSQLProcessor();
    ~TQDBSQLProcessor();
    TQDBSQLProcessor(const TQDBSQLProcessor&) = delete;
    TQDBSQLProcessor& operator=(const TQDBSQLProcessor&) = delete;

    // The parameters the script's :name and ? tokens take.
    TQDBSQLParams Params;

    // A new script; the commands of the last one go.
    void SetScript(std::string text);
    const std::string& Script() const { return m_script; }

    // Parses the whole script into commands. Errors: "Blank SQL command"
    // (30145) for a script without statements; the lexer's and every
    // statement parser's messages, with line and column.
    void Prepare(const std::string& databaseName = {});
    bool Prepared() const { return m_prepared; }
    // Runs the prepared commands (preparing first when needed). The rows
    // affected of the script are their sum.
    void Execute(IQDBSQLHost& host);
    int64_t RowsAffected() const { return m_rows; }
    // Whether the last statement returns rows.
    bool ReturnsRows() const;
    // The result cursor of the last statement after Execute (null when it
    // returns none), before its first row; owned by the caller, reading
    // work tables that live as long as this processor's last command.
    std::unique_ptr<TQDBLocalCursor> TakeResult();
    bool ResultIsLive() const;
    // The commands of the prepared script (the last one only after Execute).
    size_t CommandCount() const { return m_commands.size(); }
    TQDBSQLCommand* Command(size_t i) const { return m_commands[i].get(); }

private:
    std::unique_ptr<TQDBSQLCommand> ParseStatement(TQDBLexer& lexer, class TQDBSQLParseContext& context);

    std::string m_script;
    std::vector<std::unique_ptr<TQDBSQLCommand>> m_commands;
    bool m_prepared = false;
    int64_t m_rows = 0;
};

}  // namespace qdb

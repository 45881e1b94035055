// The statements that change records: INSERT (VALUES rows or a query),
// UPDATE and DELETE, and the table target they share. SQL layer; calls the
// query layer (cursor, expressions) and below.
//
//   INSERT INTO [MEMORY] name [. name] [PASSWORD 'password'] [( column {, column} )]
//          ( VALUES ( value {, value} ) {, ( value {, value} )} | [(] query [)] )
//   UPDATE [MEMORY] name [alias] [PASSWORD 'password']
//          SET ( column = value {, column = value} | ( column {, column} ) = ( query ) )
//          [WHERE condition]
//   DELETE FROM [MEMORY] name [alias] [PASSWORD 'password'] [WHERE condition]
//
// Outside a transaction each statement works in a batch of the target's
// cursor, so a failure leaves the table as it was before the statement;
// inside one the caller's transaction decides.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sql/QDBSQLCommand.h"
#include "sql/QDBSQLQuery.h"

namespace qdb {

class TQDBExpression;

// The table a statement writes: another database file (empty: the host's),
// the table, the MEMORY word, the PASSWORD clause.
struct TQDBSQLTableTarget {
    std::string DatabaseName;
    std::string TableName;
    std::string Alias;
    std::string Password;
    bool InMemory = false;
};

class TQDBSQLInsert : public TQDBSQLCommand {
public:
    TQDBSQLInsert(TQDBLexer& lexer, TQDBSQLParseContext& context);
    ~TQDBSQLInsert() override;
    void Execute(IQDBSQLHost& host) override;

    TQDBSQLTableTarget Target;
    std::vector<std::string> Columns;
    // VALUES rows, or the query.
    std::vector<std::vector<std::unique_ptr<TQDBExpression>>> Rows;
    std::unique_ptr<TQDBSQLCursorCommand> Query;
    std::vector<TQDBSQLSubquery*> Subqueries;

private:
    void ParseValues(TQDBSQLParseContext& context);
};

class TQDBSQLUpdate : public TQDBSQLCommand {
public:
    TQDBSQLUpdate(TQDBLexer& lexer, TQDBSQLParseContext& context);
    ~TQDBSQLUpdate() override;
    void Execute(IQDBSQLHost& host) override;

    TQDBSQLTableTarget Target;
    std::vector<std::string> Columns;
    // One value per column, or the query of the list form (run for every
    // changed record, reading it as the outer row).
    std::vector<std::unique_ptr<TQDBExpression>> Values;
    std::unique_ptr<IQDBSubquery> RowQuery;
    TQDBSQLSubquery* RowQueryForm = nullptr;
    std::unique_ptr<TQDBExpression> Where;
    std::vector<TQDBSQLSubquery*> Subqueries;
};

class TQDBSQLDelete : public TQDBSQLCommand {
public:
    TQDBSQLDelete(TQDBLexer& lexer, TQDBSQLParseContext& context);
    ~TQDBSQLDelete() override;
    void Execute(IQDBSQLHost& host) override;

    TQDBSQLTableTarget Target;
    std::unique_ptr<TQDBExpression> Where;
    std::vector<TQDBSQLSubquery*> Subqueries;
};

// START TRANSACTION, COMMIT [FLUSH] and ROLLBACK.
class TQDBSQLStartTransaction : public TQDBSQLCommand {
public:
    explicit TQDBSQLStartTransaction(TQDBLexer& lexer);
    void Execute(IQDBSQLHost& host) override;
};

class TQDBSQLCommit : public TQDBSQLCommand {
public:
    explicit TQDBSQLCommit(TQDBLexer& lexer);
    void Execute(IQDBSQLHost& host) override;
    bool Flush = false;
};

class TQDBSQLRollback : public TQDBSQLCommand {
public:
    explicit TQDBSQLRollback(TQDBLexer& lexer);
    void Execute(IQDBSQLHost& host) override;
};

}  // namespace qdb

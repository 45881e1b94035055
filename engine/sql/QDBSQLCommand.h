// TQDBSQLCommand: one parsed SQL statement. The processor makes one per
// statement of a script; the constructor of each command class parses the
// statement's tokens (the lexer is read only while the constructor runs),
// Execute runs it against the host's database and counts the rows it
// inserted, changed or deleted. Commands that return rows hand over their
// result cursor. This header also holds the token reading and the message
// helpers every statement parser shares. SQL layer; calls the query layer
// (lexer, expressions, cursor) and below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "query/QDBLexer.h"
#include "query/QDBLocalCursor.h"

namespace qdb {

class IQDBSQLHost;

// How deep statements may nest (sub-SELECTs, parenthesised queries and FROM
// items): a deeper text is refused with "SQL statement is nested too deeply
// at line %d, column %d" (31001) before its parser runs out of stack.
inline constexpr int kMaxStatementNesting = 64;

class TQDBSQLCommand {
public:
    explicit TQDBSQLCommand(TQDBLexer& lexer) : m_lexer(&lexer) {}
    virtual ~TQDBSQLCommand() = default;
    TQDBSQLCommand(const TQDBSQLCommand&) = delete;
    TQDBSQLCommand& operator=(const TQDBSQLCommand&) = delete;

    // Runs the statement once. Errors are EQDBException with the codes of
    // the statement.
    virtual void Execute(IQDBSQLHost& host) = 0;
    // Rows inserted, changed or deleted by the last run.
    int64_t RowsAffected() const { return m_rows; }
    // A query: it has a result after Execute.
    virtual bool ReturnsRows() const { return false; }
    // The result cursor of the last run, positioned before its first row
    // (null for statements without a result). The caller owns it; what it
    // reads (work tables) lives as long as the command.
    virtual std::unique_ptr<TQDBLocalCursor> TakeResult() { return nullptr; }
    // Whether the result of the last run is the base table itself (edits
    // reach the table).
    virtual bool ResultIsLive() const { return false; }

protected:
    // ---- tokens (only while the constructor runs) ----
    TQDBLexer& Lexer() const { return *m_lexer; }
    const TQDBToken& Cur() const { return m_lexer->CurrentToken(); }
    void Next() { m_lexer->NextToken(); }
    bool AtEnd() const { return Cur().kind == TQDBTokenKind::None; }
    bool Kw(TQDBKeyword k) const { return Cur().IsKeyword(k); }
    bool Sym(std::string_view s) const { return Cur().IsSymbol(s); }
    bool Is(TQDBTokenKind kind) const { return Cur().kind == kind; }
    // A name: a word (not an operator symbol), a quoted string, a bracketed
    // name, a keyword or a parameter whose value is the name.
    bool AtName() const;
    // A name that may stand for a table or column without quoting: a word or
    // bracketed name (keywords only where withKeywords).
    bool AtPlainName(bool withKeywords) const;
    // The text of the name at the current token.
    std::string NameText() const;
    // Reads a name or raises "<what>, but '%s' found at line %d, column %d".
    std::string ReadName(int code, std::string_view what);

    // "<text>, but '%s' found at line %d, column %d" at the current token.
    [[noreturn]] void Found(int code, std::string_view text) const;
    // "Token '%s' expected, but '%s' found at line %d, column %d".
    [[noreturn]] void TokenExpected(int code, std::string_view expected) const;
    // "Unexpected token '%s' found at line %d, column %d".
    [[noreturn]] void UnexpectedToken(int code) const;
    // "Unexpected end of SQL command found at line %d, column %d".
    [[noreturn]] void UnexpectedEnd(int code) const;
    // The keyword, else TokenExpected with its name.
    void Expect(TQDBKeyword keyword, int code);
    // The symbol, else "<what>, but ..." (Found).
    void ExpectOpen(int code, std::string_view what = "'(' symbol expected");
    void ExpectClose(int code, std::string_view what = "')' symbol expected");

    int64_t m_rows = 0;

private:
    TQDBLexer* m_lexer;
};

}  // namespace qdb

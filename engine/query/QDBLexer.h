// The SQL lexer: turns a script (SQL statements separated by ";") or a
// dataset filter text into token arrays, one per statement, all at once, so
// that every tokenising error is raised before any statement is parsed. The
// statement parser and the expression parser then read the tokens through a
// read position they may move back to backtrack. Part of the query layer;
// calls the tables layer (engine values) and the store layer (exception).
//
// Text is UTF-8. Lines and columns are 1-based: a line feed starts a new line,
// a carriage return does not count, every other character (a UTF-8 sequence
// counts once) moves one column on.
//
// Tokens:
//   word      identifiers and operator symbols: + - * / = < > <= >= <> ||
//             and any other character that stands alone; `back-quoted`
//             names are words too, but never keywords (backQuoted is set)
//   string    '...' or "..." (the text is the content, quotes removed)
//   name      [bracketed name]
//   integer   a number of digits only
//   float     a number with "." or an exponent (1.5, .5, 1E+3)
//   keyword   a word found in the keyword table (QDBKeywords.h)
//   parameter :name, :"name", :'name', :[name] or ?; the token owns a copy of
//             the parameter's value
//   ( ) , .   one token each
// Inside quotes the closing character written twice stands for itself;
// inside a back-quoted name a backslash makes the next character literal.
// "--" comments run to the end of the line, "/*" comments to "*/" or to the
// end of the text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query/QDBKeywords.h"
#include "query/QDBSQLParams.h"
#include "tables/QDBVariant.h"

namespace qdb {

// Native error codes raised by the lexer.
inline constexpr int kErrLexMissingCloseParen = 30059;     // "Missing symbol ')' at line %d, column %d"
inline constexpr int kErrLexUnexpectedCloseParen = 30060;  // "Unexpected symbol ')' found at ..."
inline constexpr int kErrLexUnterminatedString = 30061;    // "Unterminated string at line %d, column %d"
inline constexpr int kErrLexInvalidNumericSymbol = 30062;  // "Invalid numeric symbol '%s' at ..."
inline constexpr int kErrLexParamNotFound = 30358;         // "Value for parameter '%s' not found"
inline constexpr int kErrLexParamUnknownType = 20271;      // "Parameter \"%s\" is of an unknown data type"
inline constexpr int kErrLexInvalidTokenPosition = 30590;  // "Invalid token position %d"

enum class TQDBTokenKind : uint8_t {
    None = 0,  // only the end-of-statement token has it
    Word = 1,
    String = 2,
    BracketedName = 3,
    Integer = 4,
    Float = 5,
    Keyword = 6,
    Parameter = 7,
    OpenParen = 8,
    CloseParen = 9,
    Comma = 10,
    Dot = 11,
};

struct TQDBToken {
    TQDBTokenKind kind = TQDBTokenKind::None;
    TQDBKeyword keyword = TQDBKeyword::None;  // set for kind Keyword only
    bool backQuoted = false;                  // a word written as `name`
    // As written for words, keywords and numbers; the content for strings and
    // names; the name for parameters ("Param" + n for the n-th "?").
    std::string text;
    std::optional<TQDBVariant> value;  // parameters only
    int32_t line = 0;
    int32_t column = 0;

    // True for an operator or other symbol spelled symbol (never for a
    // back-quoted name with the same text).
    bool IsSymbol(std::string_view symbol) const {
        return kind == TQDBTokenKind::Word && !backQuoted && text == symbol;
    }
    bool IsKeyword(TQDBKeyword k) const { return kind == TQDBTokenKind::Keyword && keyword == k; }
};

class TQDBLexer {
public:
    // Tokenises the whole text. params may be null (a filter has none); the
    // lexer copies what it needs and keeps no reference to params.
    // Raises, at the first fault from the left:
    //   30062 a number holding a character other than digits, ".", "E", "e"
    //         and a sign right after the exponent letter (position of that
    //         character);
    //   30358 a named parameter not in the list, or a "?" beyond its end;
    //   20271 a parameter whose value has no data type;
    //   30061 a quote, bracket or back quote left open (its position);
    //   30059 / 30060 at a ";" or the end of the text, when the statement
    //         opened more "(" than it closed (position of the last "(") or
    //         closed more (position of the last ")").
    // Positioned at the first statement, read position 0.
    explicit TQDBLexer(std::string_view text, const TQDBSQLParams* params = nullptr);

    TQDBLexer(const TQDBLexer&) = delete;
    TQDBLexer& operator=(const TQDBLexer&) = delete;

    const std::string& Text() const { return m_text; }

    // Statements hold at least one token; empty stretches between ";" make
    // none, so a blank or comment-only text has 0 statements.
    int32_t StatementCount() const { return static_cast<int32_t>(m_statements.size()); }
    // Index of the current statement; -1 when there is none.
    int32_t StatementIndex() const { return m_current; }
    // Moves to the next statement, at its own read position. Returns false,
    // staying where it is, when the current statement is the last.
    bool NextStatement();

    // The token at the read position of the current statement. Past the last
    // token (or with no statement) it is the end token: kind None, empty
    // text, at the position of the ";" or the end of the text that closed
    // the statement. The reference is valid until the lexer changes.
    const TQDBToken& CurrentToken() const;
    // Moves the read position one token on (not past the end token). Returns
    // false when it stands on the end token afterwards.
    bool NextToken();
    // The read position: the index of the current token in its statement,
    // equal to the token count on the end token.
    int32_t ReadPosition() const;
    // Moves back (or on) to a position taken from ReadPosition(). Raises
    // "Invalid token position %d" (30590) outside 0..token count.
    void SetReadPosition(int32_t position);
    // The tokens of the current statement (empty with no statement).
    std::span<const TQDBToken> Tokens() const;

    // Appends a token to the current statement, starting one first when there
    // is none. The end token moves to the appended token's position.
    void AppendToken(TQDBToken token);
    // Appends an empty statement and makes it current, read position 0. Used
    // to build synthetic statements; a caller that builds one in a lexer it
    // is still reading should build it in a lexer of its own (made over ""),
    // or the new statement is met again by NextStatement.
    void StartNewStatement();

private:
    friend class TQDBTokenizer;

    struct Statement {
        std::vector<TQDBToken> tokens;
        TQDBToken end;
        int32_t readPosition = 0;
    };

    Statement* CurrentStatement();
    const Statement* CurrentStatement() const;

    std::string m_text;
    std::vector<Statement> m_statements;
    int32_t m_current = -1;
    TQDBToken m_endOfText;  // the end token when there is no statement
};

}  // namespace qdb

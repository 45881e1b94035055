// TQDBExprParser: the recursive-descent parser that turns the lexer's
// tokens into expression trees, for dataset filters and for the search
// conditions and computed values of SQL statements. Query layer; calls the
// lexer, the node classes, the tables layer (types, dates) and the store
// layer (exception).
//
// Grammar (alternatives in the order tried; the parser moves the lexer's
// read position back whenever an alternative fails):
//   condition  := term { OR term }
//   term       := factor { AND factor }
//   factor     := NOT factor | test
//   test       := primary [ IS [NOT] (TRUE | FALSE | UNKNOWN) ]
//   primary    := "(" condition ")" | predicate
//   predicate  := TRUE | FALSE | Boolean parameter
//               | value comp (ALL | ANY | SOME) "(" sub-SELECT ")"
//               | value comp value
//               | value [NOT] LIKE value [ESCAPE character]
//               | value IS [NOT] NULL
//               | value [NOT] BETWEEN value AND value
//               | value [NOT] IN "(" (sub-SELECT | value {"," value}) ")"
//               | EXISTS "(" sub-SELECT ")"
//   value      := product { ("+" | "-" | "||") product }
//   product    := signed { ("*" | "/") signed }
//   signed     := ["+" | "-"] primary value
//   primary value := literal | parameter | field reference | function
//               | aggregate | CASE | COALESCE | CAST | "(" sub-SELECT ")"
//               | "(" value ")"
// A value chain joined only by "+" and "-" whose operands include no string
// constant and no string or date function is a sum; any other chain is a
// concatenation, which admits "||" and "+" only: the value ends before the
// first "-" of a concatenation (so "'5' - 3" is the value '5' followed by a
// token nothing can read). Fields compared with string, date or time constants, or
// with NULL, compare NULLs as values; "field = ''" and "field <> ''" become
// IS NULL and IS NOT NULL.
//
// Limits: parentheses, NOT, CASE and function arguments may nest at most
// kMaxNesting levels and a tree may be at most kMaxHeight levels high; past
// either the parser raises "Expression is nested too deeply at line %d,
// column %d" (30851) instead of exhausting the stack.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "query/QDBExprNodes.h"
#include "query/QDBLexer.h"

namespace qdb {

struct TQDBExprParseOptions {
    // Comparisons and LIKE ignore letter case.
    bool CaseInsensitive = false;
    // A string constant ending in "*" compares by prefix (filters).
    bool PartialCompare = false;
    // Field-constant comparisons with text, date, time or NULL constants
    // compare NULLs as values.
    bool NullsAreValues = true;
    // Parses sub-SELECT operands; none in filters, where a sub-SELECT raises
    // "Sub-query is not allowed here at line %d, column %d" (30854).
    IQDBSubqueryParser* Subqueries = nullptr;
};

class TQDBExprParser {
public:
    static constexpr int kMaxNesting = 100;
    static constexpr int32_t kMaxHeight = 400;

    // The lexer must outlive the parser; it is read from its read position.
    TQDBExprParser(TQDBLexer& lexer, const TQDBExprParseOptions& options);
    TQDBExprParser(const TQDBExprParser&) = delete;
    TQDBExprParser& operator=(const TQDBExprParser&) = delete;

    // A condition (or a value) starting at the read position; null, with the
    // read position unchanged, when none starts there. Syntax errors that no
    // other reading could repair raise.
    TQDBExprNodePtr Condition();
    TQDBExprNodePtr Value();

    // When nothing could be read: "Unexpected end of SQL command found at
    // line %d, column %d" (30063) when the reading got as far as the end of
    // the statement (the text stops where more was needed), else
    // "Boolean expression expected, but '%s' found at line %d, column %d"
    // (30066) at the current token.
    [[noreturn]] void NothingRead();

    // "Token '%s' expected, but '%s' found at line %d, column %d" for the
    // current token.
    [[noreturn]] void TokenExpected(int code, std::string_view expected) const;
    // "Unexpected token '%s' found at line %d, column %d" (30064) for the
    // current token; "Unexpected end of SQL command found at line %d, column
    // %d" (30063) at the end of the statement.
    [[noreturn]] void UnexpectedToken() const;

private:
    // Counts one level of nesting for as long as it lives; raises past
    // kMaxNesting.
    class Nesting {
    public:
        explicit Nesting(TQDBExprParser& parser);
        ~Nesting() { --m_parser.m_nesting; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        TQDBExprParser& m_parser;
    };

    // Tokens.
    const TQDBToken& Cur() const { return m_lexer.CurrentToken(); }
    void Next() {
        m_lexer.NextToken();
        m_furthest = std::max(m_furthest, Pos());
    }
    int32_t Pos() const { return m_lexer.ReadPosition(); }
    void Restore(int32_t position) { m_lexer.SetReadPosition(position); }
    bool AtEnd() const { return Cur().kind == TQDBTokenKind::None; }
    bool Kw(TQDBKeyword k) const { return Cur().IsKeyword(k); }
    bool Sym(std::string_view s) const { return Cur().IsSymbol(s); }
    bool Is(TQDBTokenKind kind) const { return Cur().kind == kind; }
    // The comparison operator the current token spells, or None.
    TQDBExprOp ComparisonAhead() const;
    // "(" (any number of them) followed by SELECT.
    bool SubSelectAhead() const;
    [[noreturn]] void ArgumentExpected(int code, std::string_view function) const;
    // "<text>, but '%s' found at line %d, column %d" with the current token.
    [[noreturn]] void FoundError(int code, std::string_view text) const;
    [[noreturn]] void FoundError(int code, std::string_view text, std::string_view argument) const;
    [[noreturn]] void TooDeep() const;

    // Sets the node's height from its children; raises past kMaxHeight.
    TQDBExprNodePtr Finish(TQDBExprNodePtr node) const;

    // Conditions (QDBExprParser.cpp).
    TQDBExprNodePtr Chain(TQDBKeyword keyword, TQDBExprOp op, int missingCode);
    TQDBExprNodePtr Term();
    TQDBExprNodePtr Factor();
    TQDBExprNodePtr Test();
    TQDBExprNodePtr Primary();
    TQDBExprNodePtr Predicate();
    TQDBExprNodePtr PredicateAfter(TQDBExprNodePtr left, int32_t start);
    TQDBExprNodePtr InPredicate(TQDBExprNodePtr left, bool negate, int32_t start);
    TQDBExprNodePtr MakeComparison(TQDBExprOp op, TQDBExprNodePtr left, TQDBExprNodePtr right) const;
    // Reads "(" ... sub-SELECT ... ")" from the current "(".
    std::unique_ptr<IQDBSubquery> SubSelect();

    // Values (QDBExprParserValues.cpp).
    TQDBExprNodePtr Product();
    TQDBExprNodePtr Signed();
    TQDBExprNodePtr PrimaryValue();
    TQDBExprNodePtr Literal();
    TQDBExprNodePtr DateLiteral();
    TQDBExprNodePtr FieldReference();
    // A value whose reading cannot be numeric: a string constant, a string
    // or date function, a concatenation.
    static bool IsStringish(const TQDBExprNode& node);

    // Functions (QDBExprParserFunctions.cpp).
    TQDBExprNodePtr Function();
    TQDBExprNodePtr MathFunction(TQDBExprOp op, const std::string& name);
    TQDBExprNodePtr PowerFunction();
    TQDBExprNodePtr PosFunction();
    TQDBExprNodePtr ExtractFunction();
    TQDBExprNodePtr LengthFunction();
    TQDBExprNodePtr LastAutoIncFunction();
    TQDBExprNodePtr CaseMappingFunction(TQDBExprOp op, const std::string& name);
    TQDBExprNodePtr SubstringFunction();
    TQDBExprNodePtr ToStringFunction();
    TQDBExprNodePtr ToDateFunction();
    TQDBExprNodePtr CastFunction();
    TQDBExprNodePtr CoalesceFunction();
    TQDBExprNodePtr CaseExpression();
    TQDBExprNodePtr MimeToBinFunction();
    TQDBExprNodePtr Aggregate(TQDBExprOp op, const std::string& name);
    void ExpectOpen(int code);
    void ExpectClose(int code);
    TQDBExprNodePtr RequiredValue(int code, std::string_view function);
    // A string literal format of TOSTRING / TODATE.
    std::string FormatLiteral(int code);

    TQDBLexer& m_lexer;
    TQDBExprParseOptions m_options;
    int m_nesting = 0;
    // The furthest read position any alternative reached.
    int32_t m_furthest = 0;
};

}  // namespace qdb

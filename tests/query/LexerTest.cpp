// The SQL lexer: token kinds and texts, positions, the statement split,
// parameters, reading and backtracking, synthetic statements, and every
// tokenising error with its position.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "query/QDBLexer.h"
#include "store/QDBExcept.h"

using namespace qdb;

namespace {

using K = TQDBTokenKind;

// One token as a short text: W(x) word, Q(x) back-quoted word, S(x) string,
// B(x) bracketed name, I(x) integer, F(x) float, K(x) keyword, P(x)
// parameter, and ( ) , . for themselves.
std::string Describe(const TQDBToken& t) {
    // Each kind maps to its own prefix, so one string compares both kind and text. A Word token
    // with backQuoted set prints as Q rather than W, which is how the tests tell `name` from a
    // bare word.
    switch (t.kind) {
        case K::Word:
            return (t.backQuoted ? "Q(" : "W(") + t.text + ")";
        case K::String:
            return "S(" + t.text + ")";
        case K::BracketedName:
            return "B(" + t.text + ")";
        case K::Integer:
            return "I(" + t.text + ")";
        case K::Float:
            return "F(" + t.text + ")";
        case K::Keyword:
            return "K(" + t.text + ")";
        case K::Parameter:
            return "P(" + t.text + ")";
        case K::OpenParen:
            return "(";
        case K::CloseParen:
            return ")";
        case K::Comma:
            return ",";
        case K::Dot:
            return ".";
        case K::None:
            return "<none>";
    }
    // Reached only when the kind holds a value outside the listed enumerators. Returning a marker
    // keeps such a kind visible in a failed comparison.
    return "<bad kind>";
}

// Changes ASCII lowercase only, which is enough for keyword texts. The bytes of a UTF-8 character
// fall outside 'a'..'z' and pass through unchanged.
std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// The current statement's tokens, described and joined by blanks. Also checks
// that keyword tokens carry the index of their word and others carry none.
std::string DescribeStatement(const TQDBLexer& lexer) {
    std::string out;
    // Reads only the current statement's tokens, so callers move on with NextStatement before
    // calling this again.
    for (const TQDBToken& t : lexer.Tokens()) {
        if (t.kind == K::Keyword) {
            // A keyword token must carry the enum whose name equals its text in upper case, e.g.
            // text "date" with the keyword named "DATE". Comparing through Upper lets lowercase
            // and mixed-case spellings pass.
            EXPECT_EQ(KeywordName(t.keyword), Upper(t.text));
        } else {
            EXPECT_EQ(t.keyword, TQDBKeyword::None) << t.text;
        }
        if (!out.empty()) out += ' ';
        out += Describe(t);
    }
    return out;
}

TQDBVariant IntegerValue(int32_t v) {
    TQDBVariant value;
    value.SetInteger(v);
    return value;
}

TQDBVariant StringValue(const char* v) {
    TQDBVariant value;
    value.SetAnsiString(v);
    return value;
}

TEST(Lexer, TokenKindsAndTexts) {
    struct Case {
        const char* text;
        const char* tokens;
    };
    const Case cases[] = {
        {"SELECT a, t.b FROM [Tip Of Day]", "K(SELECT) W(a) , W(t) . W(b) K(FROM) B(Tip Of Day)"},
        {"x<=1 AND y<>2 OR z>=3||w|v",
         "W(x) W(<=) I(1) K(AND) W(y) W(<>) I(2) K(OR) W(z) W(>=) I(3) W(||) W(w) W(|) W(v)"},
        {"a=b+c-d*e/f", "W(a) W(=) W(b) W(+) W(c) W(-) W(d) W(*) W(e) W(/) W(f)"},
        {"=< > =", "W(=) W(<) W(>) W(=)"},
        {"(a,(b))", "( W(a) , ( W(b) ) )"},
        {"'It''s' \"say \"\"hi\"\"\" '' 'a\nb'", "S(It's) S(say \"hi\") S() S(a\nb)"},
        {"[a]]b] [x[y] []", "B(a]b) B(x[y) B()"},
        {"`select` `a\\`b` `c``d` `e\\\\f` `[x]`", "Q(select) Q(a`b) Q(c`d) Q(e\\f) Q([x])"},
        {"x'a'[b]`c`:[p]", "W(x) S(a) B(b) Q(c) P(p)"},
        {"42 1.5E+3 .5 2e-3+1 1E5 7. 3-4",
         "I(42) F(1.5E+3) F(.5) F(2e-3) W(+) I(1) F(1E5) F(7.) I(3) W(-) I(4)"},
        {"a.b .c t.5", "W(a) . W(b) . W(c) W(t) F(.5)"},
        {"SELECT/*x;y*/a -- tail;\n, b --", "K(SELECT) W(a) , W(b)"},
        {"a--b\nc/**/d/*", "W(a) W(c) W(d)"},
        {"ABSOLUTE, absolute, DATE, date, Select",
         "W(ABSOLUTE) , W(absolute) , K(DATE) , K(date) , K(Select)"},
        {"END-EXEC", "K(END) W(-) K(EXEC)"},
        {"a%b #x na\xC3\xAFve", "W(a%b) W(#x) W(na\xC3\xAFve)"},
    };
    // The ":[p]" case needs an entry named "p", or construction raises the parameter-not-found
    // error. The value itself is never inspected here.
    TQDBSQLParams params;
    params.Add("p", IntegerValue(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Tokenising happens in the constructor, so any lexing error surfaces here as an exception
        // rather than on a later read.
        TQDBLexer lexer(c.text, &params);
        ASSERT_EQ(lexer.StatementCount(), 1);
        EXPECT_EQ(DescribeStatement(lexer), c.tokens);
    }
}

TEST(Lexer, LinesAndColumns) {
    // A carriage return takes no column, a line feed starts column 1 of the
    // next line (also inside strings and comments), a UTF-8 character counts once.
    const char* text = "SELECT a,\r\n  'x\ny' \xC3\xA9\r b\n\t/*\n*/ c";
    TQDBLexer lexer(text);
    struct Expected {
        const char* token;
        int32_t line;
        int32_t column;
    };
    const Expected expected[] = {{"K(SELECT)", 1, 1},   {"W(a)", 1, 8}, {",", 1, 9},   {"S(x\ny)", 2, 3},
                                 {"W(\xC3\xA9)", 3, 4}, {"W(b)", 3, 6}, {"W(c)", 5, 4}};
    // Tokens() covers only the current statement; the text has no semicolon, so this is every
    // token.
    const auto tokens = lexer.Tokens();
    ASSERT_EQ(tokens.size(), std::size(expected));
    for (size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE(expected[i].token);
        EXPECT_EQ(Describe(tokens[i]), expected[i].token);
        EXPECT_EQ(tokens[i].line, expected[i].line);
        EXPECT_EQ(tokens[i].column, expected[i].column);
    }
}

TEST(Lexer, StatementsSplitOnSemicolonsOutsideQuotes) {
    struct Case {
        const char* text;
        std::vector<std::string> statements;
    };
    // "SELECT 1;;" shows that empty statements between semicolons are dropped, not counted. A ";"
    // inside quotes, brackets, a line comment or a block comment does not split. An unclosed block
    // comment swallows the rest of the text without an error, leaving zero statements.
    const Case cases[] = {
        {"SELECT 'a;b' FROM [c;d];; ;SELECT 2;", {"K(SELECT) S(a;b) K(FROM) B(c;d)", "K(SELECT) I(2)"}},
        {"SELECT 1;;", {"K(SELECT) I(1)"}},
        {"a -- ;\n; b /* ; */", {"W(a)", "W(b)"}},
        {"", {}},
        {" ; ;\r\n", {}},
        {"-- only a comment", {}},
        {"/* open comment ; SELECT 1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TQDBLexer lexer(c.text);
        ASSERT_EQ(lexer.StatementCount(), static_cast<int32_t>(c.statements.size()));
        // With no statements there is no current statement: the index is -1, the current token is
        // the end token of kind None, and neither reading call can advance.
        if (c.statements.empty()) {
            EXPECT_EQ(lexer.StatementIndex(), -1);
            EXPECT_EQ(lexer.CurrentToken().kind, K::None);
            EXPECT_FALSE(lexer.NextToken());
            EXPECT_FALSE(lexer.NextStatement());
            continue;
        }
        for (size_t i = 0; i < c.statements.size(); ++i) {
            EXPECT_EQ(lexer.StatementIndex(), static_cast<int32_t>(i));
            EXPECT_EQ(DescribeStatement(lexer), c.statements[i]);
            // NextStatement returns true only while another statement follows. On the last one it
            // returns false and leaves the index where it was, as the check after the loop
            // confirms.
            EXPECT_EQ(lexer.NextStatement(), i + 1 < c.statements.size());
        }
        EXPECT_EQ(lexer.StatementIndex(), static_cast<int32_t>(c.statements.size()) - 1);
    }
}

// One failing input: the text to lex, the expected native error code, and the message text before
// its code suffix.
struct ErrorCase {
    const char* text;
    int code;
    const char* message;  // without the native-error suffix
};

// params may be nullptr, meaning a lexer with no parameter list at all. Construction alone must
// throw, since the lexer tokenises the whole text there.
void ExpectLexError(const ErrorCase& c, const TQDBSQLParams* params) {
    SCOPED_TRACE(c.text);
    try {
        TQDBLexer lexer(c.text, params);
        ADD_FAILURE() << "no error raised";
    } catch (const EQDBException& e) {
        EXPECT_EQ(e.NativeError(), c.code);
        EXPECT_EQ(e.Message(), std::string(c.message) + " - Native error: " + std::to_string(c.code));
    }
}

TEST(Lexer, TokenisingErrorsCarryTheirPosition) {
    // Positions point at the start of the offending construct. That is the opening quote, bracket
    // or ":" of an unterminated string, or the first bad character after a number. In "x =
    // 1.5E+3y" the y is column 11. A UTF-8 character is reported whole, and "_" is not accepted
    // inside a number.
    const ErrorCase cases[] = {
        {"SELECT (1", 30059, "Missing symbol ')' at line 1, column 8"},
        {"SELECT ((a)\n", 30059, "Missing symbol ')' at line 1, column 9"},
        // Each statement must balance on its own.
        {"SELECT (1; SELECT 2)", 30059, "Missing symbol ')' at line 1, column 8"},
        {"SELECT 1)", 30060, "Unexpected symbol ')' found at line 1, column 9"},
        {"SELECT (1))) ; x", 30060, "Unexpected symbol ')' found at line 1, column 12"},
        {"SELECT 'abc", 30061, "Unterminated string at line 1, column 8"},
        // The open string is reported, not the "(" whose ")" it swallowed.
        {"SELECT ('abc)", 30061, "Unterminated string at line 1, column 9"},
        {"SELECT\n  [abc;", 30061, "Unterminated string at line 2, column 3"},
        {"x \"a\"\"", 30061, "Unterminated string at line 1, column 3"},
        {"`ab\\`", 30061, "Unterminated string at line 1, column 1"},
        {"`ab\\", 30061, "Unterminated string at line 1, column 1"},
        {"a = :'x", 30061, "Unterminated string at line 1, column 5"},
        {"12abc", 30062, "Invalid numeric symbol 'a' at line 1, column 3"},
        {"x = 1.5E+3y", 30062, "Invalid numeric symbol 'y' at line 1, column 11"},
        {"SELECT\n 3\xC3\xA9", 30062, "Invalid numeric symbol '\xC3\xA9' at line 2, column 3"},
        {"1_000", 30062, "Invalid numeric symbol '_' at line 1, column 2"},
        // The first fault from the left wins.
        {"SELECT 12abc; SELECT (", 30062, "Invalid numeric symbol 'a' at line 1, column 10"},
        {"SELECT (; 12abc", 30059, "Missing symbol ')' at line 1, column 8"},
    };
    for (const ErrorCase& c : cases) ExpectLexError(c, nullptr);
}

TEST(Lexer, ParameterErrors) {
    TQDBSQLParams params;
    params.Add("a", IntegerValue(1));
    params.Add("b", IntegerValue(2));
    // "x = :" gives an empty name. Question marks are named Param1, Param2, ... in order of
    // appearance, so the third "?" fails because only two entries exist.
    const ErrorCase cases[] = {
        {"SELECT :nope", 30358, "Value for parameter 'nope' not found"},
        {"x = :", 30358, "Value for parameter '' not found"},
        {"x = ? + :b + ? + ?", 30358, "Value for parameter 'Param3' not found"},
    };
    for (const ErrorCase& c : cases) ExpectLexError(c, &params);

    // Add with only a name creates an entry without a data type, now third in the list. The third
    // "?" finds it but fails on the type. ":Untyped" finds "untyped" because names match without
    // regard to case.
    params.Add("untyped");
    const ErrorCase untyped[] = {
        {"x = :Untyped", 20271, "Parameter \"Untyped\" is of an unknown data type"},
        {"x = ? + ? + ?", 20271, "Parameter \"Param3\" is of an unknown data type"},
    };
    for (const ErrorCase& c : untyped) ExpectLexError(c, &params);

    // A filter has no parameters at all.
    ExpectLexError({"Name = :a", 30358, "Value for parameter 'a' not found"}, nullptr);
    ExpectLexError({"Name = ?", 30358, "Value for parameter 'Param1' not found"}, nullptr);
}

TEST(Lexer, ParametersResolveByNameOrPosition) {
    TQDBSQLParams params;
    params.Add("ID", IntegerValue(7));
    params.Add("My Name", StringValue("Ann"));
    // A Logical variant with no value set is typed but NULL. Unlike the untyped entry in
    // ParameterErrors it is accepted, and the token carries the NULL.
    TQDBVariant nullFlag(TQDBStorageType::Logical);
    params.Add("flag", nullFlag);

    // ":id", ":ID", ':"my name"', ":'MY NAME'" and ":[My Name]" all resolve by case-insensitive
    // name. Each token's text keeps the query's spelling, not the list's.
    TQDBLexer lexer(
        "WHERE id = :id OR Id = :ID OR x = :\"my name\" AND y = :'MY NAME' AND z = :[My Name]"
        " AND f = :FLAG AND p = ? AND q = :id AND r = ?",
        &params);
    struct Expected {
        const char* text;
        TQDBStorageType type;
        std::string value;  // "" for NULL
    };
    const Expected expected[] = {
        {"id", TQDBStorageType::Integer, "7"},
        {"ID", TQDBStorageType::Integer, "7"},
        {"my name", TQDBStorageType::String, "Ann"},
        {"MY NAME", TQDBStorageType::String, "Ann"},
        {"My Name", TQDBStorageType::String, "Ann"},
        {"FLAG", TQDBStorageType::Logical, ""},
        // "?" takes the entries in order; named parameters do not count.
        {"Param1", TQDBStorageType::Integer, "7"},
        {"id", TQDBStorageType::Integer, "7"},
        {"Param2", TQDBStorageType::String, "Ann"},
    };
    // Only parameter tokens carry values. They are collected in text order so they line up with
    // expected.
    std::vector<const TQDBToken*> found;
    for (const TQDBToken& t : lexer.Tokens()) {
        if (t.kind == K::Parameter) found.push_back(&t);
    }
    ASSERT_EQ(found.size(), std::size(expected));
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        const TQDBToken& t = *found[i];
        EXPECT_EQ(t.text, expected[i].text);
        ASSERT_TRUE(t.value.has_value());
        EXPECT_EQ(t.value->Type(), expected[i].type);
        if (expected[i].value.empty()) {
            EXPECT_TRUE(t.value->IsNull());
        } else {
            EXPECT_EQ(t.value->AsAnsiString(), expected[i].value);
        }
    }
    // ":id" begins at column 12 of "WHERE id = :id": WHERE takes 1..5, id 7..8, "=" 10 and ":" 12.
    EXPECT_EQ(found[0]->line, 1);
    EXPECT_EQ(found[0]->column, 12);
    EXPECT_EQ(found[2]->column, 35);  // a quoted name starts at its ":"

    // The tokens own their values: the list may change or go away afterwards.
    params[0].value.SetInteger(99);
    params.Clear();
    EXPECT_EQ(found[0]->value->AsInteger(), 7);
    for (const TQDBToken& t : lexer.Tokens()) {
        if (t.kind != K::Parameter) {
            EXPECT_FALSE(t.value.has_value()) << t.text;
        }
    }
}

TEST(Lexer, ReadingAndBacktracking) {
    TQDBLexer lexer("SELECT a FROM t;\nDELETE FROM u");
    ASSERT_EQ(lexer.StatementCount(), 2);
    // A fresh lexer is already on the first token of the first statement, at read position 0.
    EXPECT_TRUE(lexer.CurrentToken().IsKeyword(TQDBKeyword::Select));
    EXPECT_EQ(lexer.ReadPosition(), 0);

    ASSERT_TRUE(lexer.NextToken());
    const int32_t mark = lexer.ReadPosition();
    EXPECT_EQ(mark, 1);
    EXPECT_EQ(lexer.CurrentToken().text, "a");
    ASSERT_TRUE(lexer.NextToken());
    ASSERT_TRUE(lexer.NextToken());
    EXPECT_EQ(lexer.CurrentToken().text, "t");

    // Past the last token stands the end token, at the ";" that closed the statement.
    EXPECT_FALSE(lexer.NextToken());
    EXPECT_FALSE(lexer.NextToken());
    // Position 4 is one past the four tokens SELECT a FROM t, and repeated NextToken calls stay
    // there. Column 16 is the ";" of "SELECT a FROM t;".
    EXPECT_EQ(lexer.ReadPosition(), 4);
    const TQDBToken& end = lexer.CurrentToken();
    EXPECT_EQ(end.kind, K::None);
    EXPECT_EQ(end.text, "");
    EXPECT_EQ(end.line, 1);
    EXPECT_EQ(end.column, 16);

    lexer.SetReadPosition(mark);
    EXPECT_EQ(lexer.CurrentToken().text, "a");
    lexer.SetReadPosition(4);
    EXPECT_EQ(lexer.CurrentToken().kind, K::None);
    // -1 and 5 lie outside 0..4, where 4 is the end token's position. A refused position leaves
    // the read position unchanged.
    for (int32_t bad : {-1, 5}) {
        SCOPED_TRACE(bad);
        try {
            lexer.SetReadPosition(bad);
            ADD_FAILURE() << "no error raised";
        } catch (const EQDBException& e) {
            EXPECT_EQ(e.NativeError(), kErrLexInvalidTokenPosition);
        }
        EXPECT_EQ(lexer.ReadPosition(), 4);
    }

    // Moving to the next statement resets the read position to 0.
    ASSERT_TRUE(lexer.NextStatement());
    EXPECT_EQ(lexer.ReadPosition(), 0);
    EXPECT_TRUE(lexer.CurrentToken().IsKeyword(TQDBKeyword::Delete));
    // The second statement has no closing ";", so its end token sits one past "u": u is column 13
    // of "DELETE FROM u" and the end is 14.
    lexer.SetReadPosition(3);
    EXPECT_EQ(lexer.CurrentToken().kind, K::None);
    EXPECT_EQ(lexer.CurrentToken().line, 2);  // the end of the text
    EXPECT_EQ(lexer.CurrentToken().column, 14);
    // Already on the last statement, so the call fails and the index stays 1.
    EXPECT_FALSE(lexer.NextStatement());
    EXPECT_EQ(lexer.StatementIndex(), 1);
}

TEST(Lexer, SymbolsAreNotBackQuotedNames) {
    // A back-quoted "=" is a Word with text "=", but IsSymbol rejects it. A back-quoted SELECT is
    // not a keyword either. Only the bare forms count, so a quoted name can reuse any symbol or
    // keyword text.
    TQDBLexer lexer("= `=` `SELECT` SELECT");
    const auto t = lexer.Tokens();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_TRUE(t[0].IsSymbol("="));
    EXPECT_FALSE(t[1].IsSymbol("="));
    EXPECT_EQ(t[1].text, "=");
    EXPECT_FALSE(t[2].IsKeyword(TQDBKeyword::Select));
    EXPECT_TRUE(t[3].IsKeyword(TQDBKeyword::Select));
}

TEST(Lexer, BuildsSyntheticStatements) {
    // The way an UPDATE finds its rows: SELECT * FROM <table> followed by the
    // statement's own tokens from WHERE on, in a lexer of its own.
    TQDBLexer update("UPDATE t SET a = 1 WHERE b = 2");
    // An empty text gives zero statements; the first AppendToken opens statement 1.
    TQDBLexer select("");
    EXPECT_EQ(select.StatementCount(), 0);
    auto keyword = [](TQDBKeyword k) {
        TQDBToken token;
        token.kind = K::Keyword;
        token.keyword = k;
        token.text = std::string(KeywordName(k));
        return token;
    };
    select.AppendToken(keyword(TQDBKeyword::Select));
    EXPECT_EQ(select.StatementCount(), 1);
    TQDBToken star;
    star.kind = K::Word;
    star.text = "*";
    select.AppendToken(star);
    select.AppendToken(keyword(TQDBKeyword::From));
    // Token 1 of the UPDATE is the table name "t", copied with its original position.
    select.AppendToken(update.Tokens()[1]);
    while (!update.CurrentToken().IsKeyword(TQDBKeyword::Where)) ASSERT_TRUE(update.NextToken());
    do {
        select.AppendToken(update.CurrentToken());
    } while (update.NextToken());

    EXPECT_EQ(DescribeStatement(select), "K(SELECT) W(*) K(FROM) W(t) K(WHERE) W(b) W(=) I(2)");
    EXPECT_TRUE(select.CurrentToken().IsKeyword(TQDBKeyword::Select));
    // Eight tokens were appended, so position 8 is the end token. Its column 30 is where "2"
    // stands in "UPDATE t SET a = 1 WHERE b = 2".
    select.SetReadPosition(8);
    EXPECT_EQ(select.CurrentToken().kind, K::None);
    EXPECT_EQ(select.CurrentToken().column, 30);  // at the last token appended

    // Adds an empty statement and makes it current, so Tokens() is empty and the current token is
    // the end token.
    select.StartNewStatement();
    EXPECT_EQ(select.StatementCount(), 2);
    EXPECT_EQ(select.StatementIndex(), 1);
    EXPECT_TRUE(select.Tokens().empty());
    EXPECT_EQ(select.CurrentToken().kind, K::None);
}

TEST(Lexer, DeepNestingAndLongLinesNeedNoRecursion) {
    const size_t depth = 200000;
    // 200000 "(" then "1" then 200000 ")" give 400001 tokens on one line, so the last ")" is at
    // column 400001. Processing one call per nesting level would go this deep.
    const std::string balanced = std::string(depth, '(') + "1" + std::string(depth, ')');
    TQDBLexer lexer(balanced);
    ASSERT_EQ(lexer.StatementCount(), 1);
    EXPECT_EQ(lexer.Tokens().size(), 2 * depth + 1);
    EXPECT_EQ(lexer.Tokens().back().column, static_cast<int32_t>(2 * depth + 1));

    const std::string open(depth, '(');
    // With only open parentheses, the reported column is 200000, the position of the last "(".
    const std::string message = "Missing symbol ')' at line 1, column " + std::to_string(depth);
    // Both c_str pointers stay valid for the call, since open and message live until the end of
    // the test.
    ExpectLexError({open.c_str(), 30059, message.c_str()}, nullptr);
}

// Random scripts over the characters that matter to the lexer: each either
// fails with one of the lexer's own errors or gives statements that hold
// tokens of a valid kind, in text order, each before its statement's end.
TEST(Lexer, RandomScriptsKeepTheTokenInvariants) {
    const char* pieces[] = {"'",  "\"",       "[",      "]",  "`",  "\\", ":",  "?",   ";",       "(",
                            ")",  "-",        "/",      "*",  ".",  ",",  "<",  ">",   "=",       "|",
                            "+",  "e",        "E",      "0",  "7",  "a",  "Z",  " ",   "\n",      "\r",
                            "\t", "\xC3\xA9", "SELECT", "--", "/*", "*/", ":a", "1.5", "ABSOLUTE"};
    // The six codes seen in the two error tests above; any other code means the lexer failed in a
    // way those tests do not name.
    const int lexerCodes[] = {30059, 30060, 30061, 30062, 30358, 20271};
    TQDBSQLParams params;
    params.Add("a", IntegerValue(1));
    params.Add("b", IntegerValue(2));
    // A fixed seed makes every run lex the same 20000 scripts, so a failure repeats with its text
    // shown by SCOPED_TRACE.
    std::mt19937 random(20240611);
    int succeeded = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // 0 to 23 pieces per script, so the empty script is among them.
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) text += pieces[random() % std::size(pieces)];
        SCOPED_TRACE(text);
        try {
            TQDBLexer lexer(text, &params);
            ++succeeded;
            // lastLine and lastColumn carry over between statements, so positions must keep rising
            // into the next statement, not only within one.
            int32_t lastLine = 0;
            int32_t lastColumn = 0;
            for (int32_t s = 0; s < lexer.StatementCount(); ++s) {
                if (s > 0) {
                    ASSERT_TRUE(lexer.NextStatement());
                }
                // A counted statement must never be empty, matching the dropped ";;" of
                // StatementsSplitOnSemicolonsOutsideQuotes.
                ASSERT_FALSE(lexer.Tokens().empty());
                for (const TQDBToken& t : lexer.Tokens()) {
                    ASSERT_GE(static_cast<int>(t.kind), 1);
                    ASSERT_LE(static_cast<int>(t.kind), 11);
                    ASSERT_TRUE(t.line > lastLine || (t.line == lastLine && t.column > lastColumn));
                    lastLine = t.line;
                    lastColumn = t.column;
                }
                // A read position equal to the token count selects the end token. It must lie
                // strictly after the last real token.
                lexer.SetReadPosition(static_cast<int32_t>(lexer.Tokens().size()));
                const TQDBToken& end = lexer.CurrentToken();
                ASSERT_TRUE(end.line > lastLine || (end.line == lastLine && end.column > lastColumn));
            }
        } catch (const EQDBException& e) {
            EXPECT_NE(std::find(std::begin(lexerCodes), std::end(lexerCodes), e.NativeError()),
                      std::end(lexerCodes))
                << e.Message();
        }
    }
    // The alphabet must not make nearly every script fail.
    EXPECT_GT(succeeded, 2000);
}

}  // namespace

// Expressions without a table: the operators, functions and their type and
// NULL rules evaluated over constants; the errors of the parser and of
// evaluation; nesting limits; sub-SELECT operands through a stand-in for
// the SQL engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "query/QDBExprErrors.h"
#include "query/QDBExpression.h"
#include "query/QDBLexer.h"
#include "store/StoreFixtures.h"
#include "tables/QDBTableErrors.h"

using namespace qdb;
using namespace qdbtest;

namespace {

// Renders NULL and logical values as words and everything else through AsAnsiString, so cases can
// be compared as plain strings.
std::string Show(const TQDBVariant& v) {
    if (v.IsNull()) return "NULL";
    if (v.Type() == TQDBStorageType::Logical) return v.AsLogical() ? "TRUE" : "FALSE";
    return v.AsAnsiString();
}

// Rows of one integer field, as a sub-SELECT would give them.
class FakeSubquery : public IQDBSubquery {
public:
    // Keeps the rows and a pointer to a counter owned by FakeSubqueries; Execute only increments
    // it, so tests can count runs, and the counter must outlive this object.
    explicit FakeSubquery(std::vector<int32_t> rows, int* executions)
        : m_rows(std::move(rows)), m_runs(executions) {}
    void Execute() override { ++*m_runs; }
    // Being uncorrelated lets the evaluator run it once and reuse its rows, as the test further
    // down checks.
    bool Correlated() const override { return false; }
    int32_t FieldCount() const override { return 1; }
    int64_t RowCount() const override { return static_cast<int64_t>(m_rows.size()); }
    // The field argument is ignored because there is one field; row must be below RowCount.
    TQDBVariant RowValue(int64_t row, int32_t) const override {
        TQDBVariant v(TQDBStorageType::Integer);
        v.SetInteger(m_rows[static_cast<size_t>(row)]);
        return v;
    }
    TQDBDeclaredType FieldType(int32_t) const override { return TQDBDeclaredType::Integer; }
    int32_t FieldSize(int32_t) const override { return 0; }

private:
    std::vector<int32_t> m_rows;
    int* m_runs;
};

// Reads "SELECT <n> <n> ..." up to the closing parenthesis; the numbers are
// the rows.
class FakeSubqueries : public IQDBSubqueryParser {
public:
    // Expects the current token to be SELECT, then collects the integer tokens behind it and stops
    // at the first other token, leaving the lexer on the closing parenthesis for the expression
    // parser. "SELECT 1 2" gives the rows {1, 2}; "SELECT" alone gives none.
    std::unique_ptr<IQDBSubquery> ParseSubquery(TQDBLexer& lexer) override {
        EXPECT_TRUE(lexer.CurrentToken().IsKeyword(TQDBKeyword::Select));
        std::vector<int32_t> rows;
        while (lexer.NextToken() && lexer.CurrentToken().kind == TQDBTokenKind::Integer) {
            rows.push_back(std::stoi(lexer.CurrentToken().text));
        }
        return std::make_unique<FakeSubquery>(std::move(rows), &executions);
    }
    // Shared by every subquery this parser creates; tests reset it before they count.
    int executions = 0;
};

// Evaluates a text as a value, or as a condition when it is more than a
// value; the whole text must be read.
std::string Eval(const std::string& text, IQDBSubqueryParser* subqueries = nullptr) {
    // Tries the text as a value first. If ParseValue throws one of the two token errors, or stops
    // before the end, the lexer is rewound to 0 and the text is parsed as a condition; "1 = 1"
    // stops at "=" and takes that path. Any other error propagates, which the error tests rely on.
    TQDBLexer lexer(text);
    TQDBExpression e;
    e.Subqueries = subqueries;
    bool value = false;
    try {
        e.ParseValue(lexer);
        value = lexer.CurrentToken().kind == TQDBTokenKind::None;
    } catch (const EQDBException& error) {
        if (error.NativeError() != kErrExprUnexpectedToken &&
            error.NativeError() != kErrExprCloseParenExpected)
            throw;
    }
    if (!value) {
        lexer.SetReadPosition(0);
        e.ParseCondition(lexer);
    }
    // Either way, the whole text must be consumed, and a failure reports the token where parsing
    // stopped.
    EXPECT_EQ(lexer.CurrentToken().kind, TQDBTokenKind::None)
        << text << ": stopped at " << lexer.CurrentToken().text;
    return Show(e.Evaluate());
}

struct Case {
    const char* text;
    const char* expected;
};

// Turns an exception into a failure with its message, so one bad case does not stop the remaining
// ones.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        try {
            EXPECT_EQ(Eval(k.text), k.expected);
        } catch (const EQDBException& e) {
            ADD_FAILURE() << e.Message();
        }
    }
}

// Integer division truncates (7 / 2 is 3) while 7.0 / 2 gives 3.5; "+" on strings concatenates;
// "||" ignores a NULL operand while "+" with NULL gives NULL. In the leap year 2024, DATE
// '2024-02-28' + 2 passes 29 February and gives 2024-03-01.
TEST(ExpressionEval, ArithmeticAndConcatenation) {
    RunCases({
        {"1 + 2 * 3", "7"},
        {"(1 + 2) * 3", "9"},
        {"10 - 2 - 3", "5"},
        {"7 / 2", "3"},
        {"7.0 / 2", "3.5"},
        {"-5 + 2", "-3"},
        {"- (2 + 3)", "-5"},
        {"2147483646 + 1", "2147483647"},
        {"2147483647 + 1", "2147483648"},  // the literal is LARGEINT already
        {"'ab' || 'cd'", "abcd"},
        {"'ab' + 'cd'", "abcd"},
        {"1 || 2", "12"},
        {"1 + 2 || 'x'", "12x"},
        {"'a' || NULL", "a"},
        {"NULL + 1", "NULL"},
        {"TOSTRING(DATE '2024-02-28' + 2, 'YYYY-MM-DD')", "2024-03-01"},
    });
}

// Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
TEST(ExpressionEval, NumericFunctions) {
    RunCases({
        {"ABS(-3)", "3"},
        {"ABS(2.5)", "2.5"},
        {"ROUND(2.5)", "2"},
        {"ROUND(3.5)", "4"},
        {"ROUND(-2.5)", "-2"},
        {"CEIL(1.2)", "2"},
        {"FLOOR(-1.2)", "-2"},
        {"SIGN(-7)", "-1"},
        {"SIGN(0)", "0"},
        {"SQR(4)", "16"},
        {"POWER(2, 10)", "1024"},
        {"SQRT(16)", "4"},
        {"EXP(0)", "1"},
        {"LOG(1)", "0"},
        {"RAND(1)", "0"},
        {"ABS(NULL)", "NULL"},
    });
}

// LENGTH counts characters ('héllo' is 5) and gives 0 for NULL. SUBSTRING counts characters,
// treats start 0 like 1, and gives NULL for a start past the end.
TEST(ExpressionEval, StringFunctions) {
    RunCases({
        {"UPPER('abc')", "ABC"},
        {"LOWER('ÄB')", "äb"},
        {"UPPER(NULL)", "NULL"},
        {"LENGTH(NULL)", "0"},
        {"LENGTH('héllo')", "5"},
        {"TRIM('  a b  ')", "a b"},
        {"LTRIM('  a ')", "a "},
        {"RTRIM('  a ')", "  a"},
        {"SUBSTRING('abcdef' FROM 3)", "cdef"},
        {"SUBSTRING('abcdef', 3, 2)", "cd"},
        {"SUBSTRING('abcdef', 0, 2)", "ab"},
        {"SUBSTRING('abcdef' FROM 5 FOR 10)", "ef"},
        {"SUBSTRING('abcdef', 9)", "NULL"},
        {"SUBSTRING('äöü', 2, 1)", "ö"},
        {"POS('cd', 'abcdef')", "3"},
        {"POSITION('ö' IN 'äöü')", "2"},
        {"POS('x', 'abc')", "0"},
        {"MIMETOBIN('SGVs\nbG8=')", "Hello"},
    });
}

// The simple CASE matches 'X' with 'x' and NULL with NULL, although NULL = NULL is FALSE in the
// comparison tests.
TEST(ExpressionEval, CastCaseAndCoalesce) {
    RunCases({
        {"CAST(12 AS VARCHAR)", "12"},
        {"CAST('abcdef' AS CHAR(3))", "abc"},
        {"CAST('42' AS INTEGER) + 1", "43"},
        {"CAST(NULL AS VARCHAR)", "NULL"},
        {"COALESCE(NULL, 'b', 'c')", "b"},
        {"COALESCE(NULL, NULL)", "NULL"},
        {"CASE 2 WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END", "two"},
        {"CASE 7 WHEN 1 THEN 'one' ELSE 'many' END", "many"},
        {"CASE WHEN 1 > 2 THEN 'a' END", "NULL"},
        {"CASE WHEN 1 < 2 THEN 'a' ELSE 'b' END", "a"},
        {"CASE 'X' WHEN 'x' THEN 1 ELSE 0 END", "1"},
        {"CASE NULL WHEN NULL THEN 'null' END", "null"},
    });
    // Sizes of string results.
    struct SizeCase {
        // Concatenation adds the sizes: 'ab' || 'cde' is 2 + 3 = 5, and 'ab' || 12 is 2 + 11 = 13,
        // with 11 the size of an integer as text. CASE and COALESCE take the largest branch: 11
        // for 12345 and 26 for 2.5.
        const char* text;
        int32_t size;
    } sizes[] = {{"CAST(12 AS VARCHAR)", 11},
                 {"CAST('abcdef' AS CHAR(3))", 3},
                 {"CAST(1.5 AS VARCHAR)", 26},
                 {"'ab' || 'cde'", 5},
                 {"TOSTRING(DATE '2024-01-01', 'YYYY-MM-DD')", 10},
                 // Operands and branches that are not text count as their text.
                 {"'ab' || 12", 13},
                 {"1 + 2 || 'x'", 23},
                 {"CASE 1 WHEN 1 THEN 'a' ELSE 12345 END", 11},
                 {"COALESCE(NULL, 'ab', 2.5)", 26}};
    for (const SizeCase& k : sizes) {
        SCOPED_TRACE(k.text);
        TQDBLexer lexer(k.text);
        TQDBExpression e;
        e.ParseValue(lexer);
        EXPECT_EQ(e.ResultSize(), k.size);
    }
}

// TODATE gives NULL for an impossible date such as 31 February rather than an error; a quarter
// fills in its first month, so Q3 gives July.
TEST(ExpressionEval, DatesAndFormats) {
    RunCases({
        {"TOSTRING(DATE '2024-03-05', 'DD.MM.YYYY')", "05.03.2024"},
        {"TOSTRING(TIMESTAMP '2024-03-05 13:04:09', 'HH24:NN:SS AMPM H hh')", "13:04:09 PM 1 01"},
        {"TOSTRING(TIMESTAMP '2024-03-05 00:00:00', 'HH12')", "00"},
        {"TOSTRING(DATE '2024-08-01', 'Q RM DY DW YY')", "3 VIII 214 5 24"},
        {"TOSTRING(DATE '2024-08-01', '\"Q\"Q M/D')", "Q3 8/1"},
        {"TOSTRING(TODATE('05/03/2024 14:30', 'DD/MM/YYYY HH24:NN'), 'YYYY-MM-DD HH24:NN')",
         "2024-03-05 14:30"},
        {"TOSTRING(TODATE('5/3/24', 'D/M/YY'), 'YYYY-MM-DD')", "2024-03-05"},
        {"TOSTRING(TODATE('5/3/95', 'D/M/YY'), 'YYYY-MM-DD')", "1995-03-05"},
        {"TOSTRING(TODATE('2 PM', 'H AMPM'), 'HH24')", "14"},
        {"TOSTRING(TODATE('3/2024/01', 'Q/YYYY/DD'), 'YYYY-MM-DD')", "2024-07-01"},
        {"TOSTRING(TODATE('10:20 2024', 'HH24:NN YYYY'), 'YYYY-MM-DD HH24:NN')", "1899-12-30 10:20"},
        // A time's date part is day 0 of the date-time scale.
        {"TOSTRING(TIME '10:20:30', 'YYYY-MM-DD HH24:NN:SS')", "1899-12-30 10:20:30"},
        {"TOSTRING(CURRENT_TIME, 'YYYY')", "1899"},
        {"TODATE('31/02/2024', 'DD/MM/YYYY')", "NULL"},
        {"EXTRACT(YEAR FROM DATE '2024-03-05')", "2024"},
        {"EXTRACT(DAY FROM TIMESTAMP '2024-03-05 10:20:30')", "5"},
        {"EXTRACT(MINUTE FROM TIME '10:20:30')", "20"},
        {"EXTRACT(YEAR FROM NULL)", "NULL"},
        {"DATE '2024-03-05' < DATE '2024-03-06'", "TRUE"},
        {"CURRENT_DATE <= NOW", "TRUE"},
    });
    // The result type follows the format's parts: day parts alone give Date, minute parts alone
    // give Time, and both together give DateTime.
    auto typeOf = [](const char* text) {
        TQDBLexer lexer(text);
        TQDBExpression e;
        e.ParseValue(lexer);
        return e.ResultType();
    };
    EXPECT_EQ(typeOf("TODATE('1', 'DD')"), TQDBDeclaredType::Date);
    EXPECT_EQ(typeOf("TODATE('1', 'NN')"), TQDBDeclaredType::Time);
    EXPECT_EQ(typeOf("TODATE('1', 'DD NN')"), TQDBDeclaredType::DateTime);
    EXPECT_EQ(typeOf("EXTRACT(DAY FROM DATE '2024-01-01')"), TQDBDeclaredType::Word);
}

// "=" with NULL gives FALSE, but IN with a NULL left side gives NULL. IN matches 'abc' with 'ABC'
// while "=" does not; '2' > '10' compares as text. OR stops at a true left side, so 1 / 0 never
// runs.
TEST(ExpressionEval, ComparisonsAndThreeValuedLogic) {
    RunCases({
        {"NOT (NULL = 1)", "TRUE"},
        {"NULL = NULL", "FALSE"},
        {"'abc' IN ('ABC')", "TRUE"},
        {"'abc' = 'ABC'", "FALSE"},
        {"2 > 10", "FALSE"},
        {"'2' > '10'", "TRUE"},
        {"5 = '5'", "TRUE"},
        {"5 = '05'", "FALSE"},
        {"NULL IN (1, 2)", "NULL"},
        {"3 NOT IN (1, 2)", "TRUE"},
        {"1 IN (NULL, 1)", "TRUE"},
        {"2 BETWEEN 1 AND 3", "TRUE"},
        {"'b' BETWEEN 'A' AND 'C'", "TRUE"},
        {"NULL BETWEEN 1 AND 3", "NULL"},
        {"5 NOT BETWEEN 1 AND 3", "TRUE"},
        {"NULL IN (1) AND 1 = 1", "NULL"},
        {"NULL IN (1) AND 1 = 2", "FALSE"},
        {"NULL IN (1) OR 1 = 1", "TRUE"},
        {"NULL IN (1) OR 1 = 2", "NULL"},
        {"NOT (NULL IN (1))", "NULL"},
        {"1 < 2 OR 1 / 0 = 1", "TRUE"},
        {"(1 = 1) IS TRUE", "TRUE"},
        {"(1 = 2) IS NOT TRUE", "TRUE"},
        {"(1 = 2) IS FALSE", "TRUE"},
        {"(NULL IN (1)) IS UNKNOWN", "TRUE"},
        {"(1 IN (1)) IS NOT UNKNOWN", "TRUE"},
        {"NULL IS NULL", "TRUE"},
        {"1 IS NOT NULL", "TRUE"},
        {"TRUE", "TRUE"},
        {"NOT FALSE AND TRUE", "TRUE"},
        {"TRUE = FALSE", "FALSE"},
        {"NOT NOT 1 = 1", "TRUE"},
    });
}

// LIKE is case-sensitive, an empty pattern gives NULL, and "_" takes a whole character ('ä'). The
// long case fails only at the final "b", after many "%" runs, and must still give FALSE.
TEST(ExpressionEval, Like) {
    RunCases({
        {"'abc' LIKE 'a%'", "TRUE"},
        {"'a' LIKE 'a%'", "TRUE"},
        {"'abc' LIKE '%'", "TRUE"},
        {"'x' LIKE '_'", "TRUE"},
        {"'abc' LIKE '_'", "FALSE"},
        {"'abc' LIKE ''", "NULL"},
        {"NULL LIKE 'a'", "NULL"},
        {"'ABC' LIKE 'a%'", "FALSE"},
        {"'aXbXc' LIKE '%b%c'", "TRUE"},
        {"'abcb' LIKE '%b'", "TRUE"},
        {"'abc' LIKE '%b'", "FALSE"},
        {"'ab' LIKE 'ab%%'", "TRUE"},
        {"'a%c' LIKE 'a\\%c' ESCAPE '\\'", "TRUE"},
        {"'abc' LIKE 'a\\%c' ESCAPE '\\'", "FALSE"},
        {"'a_c' LIKE 'a!_c' ESCAPE '!'", "TRUE"},
        {"'äbc' LIKE '_bc'", "TRUE"},
        {"'abc' NOT LIKE 'b%'", "TRUE"},
        {"'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' LIKE '%a%a%a%a%a%a%a%a%a%a%a%a%b'", "FALSE"},
    });
}

// Sub-SELECT operands, read by a stand-in for the SQL engine.
TEST(ExpressionEval, SubSelectOperands) {
    // Over no rows, ALL and ANY both give FALSE and a scalar sub-SELECT gives NULL; an extra pair
    // of parentheses around a sub-SELECT is accepted.
    FakeSubqueries subqueries;
    struct SubCase {
        const char* text;
        const char* expected;
    } cases[] = {
        {"1 > ALL (SELECT)", "FALSE"},
        {"1 = ANY (SELECT)", "FALSE"},
        {"3 > ALL (SELECT 1 2)", "TRUE"},
        {"2 > ALL (SELECT 1 2)", "FALSE"},
        {"2 = SOME (SELECT 1 2)", "TRUE"},
        {"2 IN (SELECT 1 2)", "TRUE"},
        {"3 NOT IN ((SELECT 1 2))", "TRUE"},
        {"EXISTS (SELECT 7)", "TRUE"},
        {"EXISTS (SELECT)", "FALSE"},
        {"(SELECT 4) + 1", "5"},
        {"(SELECT) + 1", "NULL"},
    };
    for (const SubCase& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(Eval(k.text, &subqueries), k.expected);
    }
    // Without a subquery parser, a sub-SELECT is refused at column 7, where SELECT begins after
    // the six characters of "2 IN (".
    ExpectQDBError([&] { Eval("EXISTS ((SELECT 1)", &subqueries); }, kErrLexMissingCloseParen);
    ExpectQDBError([&] { Eval("2 IN (SELECT 1)"); }, kErrExprSubqueryNotAllowed,
                   "Sub-query is not allowed here at line 1, column 7");

    // An uncorrelated sub-SELECT runs once however often it is evaluated.
    TQDBLexer lexer("2 IN (SELECT 1 2)");
    TQDBExpression e;
    e.Subqueries = &subqueries;
    e.ParseCondition(lexer);
    // Clears the runs counted by the cases above, so only the three evaluations below are counted.
    subqueries.executions = 0;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(e.EvaluateAsBoolean());
    EXPECT_EQ(subqueries.executions, 1);

    // Where a row is required, a scalar sub-SELECT must give exactly one.
    auto required = [&](const char* text) {
        TQDBLexer value(text);
        TQDBExpression r;
        r.Subqueries = &subqueries;
        r.ParseValue(value);
        r.RequireRow();
        return Show(r.Evaluate());
    };
    EXPECT_EQ(required("(SELECT 4) + 1"), "5");
    ExpectQDBError([&] { required("(SELECT) + 1"); }, kErrSubqueryNoRows,
                   "Subquery must have one row, but it contains 0 rows");
    ExpectQDBError([&] { required("(SELECT 1 2) + 1"); }, kErrSubqueryManyRows,
                   "Subquery must have only one row");
}

// Columns are 1-based and point at the offending token: in "POWER(2 3)" the "3" is at column 9,
// and "1 = 1 AND" reports column 10, one past its nine characters, where the empty token is found.
TEST(ExpressionEval, ErrorsOfParsingAndEvaluation) {
    struct ErrorCase {
        const char* text;
        int code;
        const char* message;
    } cases[] = {
        {"1 / 0", kErrDivision, "Division by zero"},
        {"'a' * 2", kErrNotNumericOperator, "Not numeric argument in numeric operator '*'"},
        {"ABS('x')", kErrNotNumericOperator, "Not numeric argument"},
        {"1 LIKE 2", kErrExprNotStringArgument, "Not string argument in function 'LIKE'"},
        {"ROUND(1E20)", kErrExprIntegerOverflow, "Integer overflow"},
        {"UPPER(1)", kErrFnStringArgument,
         "String argument expected for function 'UPPER', but '1' found at line 1, column 7"},
        {"POWER(2 3)", kErrFnPowerComma, "comma (\",\") expected but not found at line 1, column 9"},
        {"POWER(2, )", kErrFnPowerSecond, "Argument expected for function 'POWER' at line 1, column 10"},
        {"ABS 2", kErrFnMathOpen, "Token '(' expected, but '2' found at line 1, column 5"},
        {"LENGTH('a' 'b')", kErrFnLengthClose, "Token ')' expected, but 'b' found"},
        {"SUBSTRING('abc' 2)", kErrFnSubstringFrom, "Token ',' or 'from' expected, but '2' found"},
        {"SUBSTRING('abc', 2 3)", kErrFnSubstringClose, "Token ')' or ',' or 'FOR' expected"},
        {"CAST(1 AS FOO)", kErrFnCastType, "Cannot convert an expression to specified type: 'FOO'"},
        {"CAST(1 AS BLOB)", kErrFnCastType, "'BLOB'"},
        {"COALESCE()", kErrFnCoalesceEmpty, "COALESCE arguments are missed at line 1, column 10"},
        {"CASE 1 WHEN 1 'a' END", kErrFnCaseThenToken, "Token 'THEN' expected, but 'a' found"},
        {"CASE 1 WHEN 1 THEN 'a'", kErrFnCaseEndToken, "Token 'END' expected"},
        {"CASE WHEN THEN 1 END", kErrFnCaseSearchCondition, "Search Condition for CASE function expected"},
        {"CASE 1 ELSE 2 END", kErrFnCaseWhenToken, "Token 'WHEN' expected"},
        {"DATE 5", kErrExprDateLiteralKind,
         "Date string expected \"YYYY-MM-DD\", but found \"5\" at line 1, column 6"},
        {"DATE '2024-13-01'", kErrExprDateLiteralForm, "Token 'YYYY-MM-DD' expected, but '2024-13-01' found"},
        {"TIME '25:00:00'", kErrExprTimeLiteralForm, "Token 'HH:MM:SS' expected"},
        {"TIMESTAMP 1", kErrExprTimestampLiteralKind, "Time string expected \"HH:MM:SS\""},
        {"EXTRACT(WEEK FROM DATE '2024-01-01')", kErrFnExtractPart,
         "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND"},
        {"EXTRACT(DAY DATE '2024-01-01')", kErrFnExtractFrom, "Token 'FROM' expected"},
        {"TOSTRING(DATE '2024-01-01', 5)", kErrFnToStringFormat,
         "Const DateFormat string expected, but '5' found"},
        {"TODATE('1' 'DD')", kErrFnToDateComma, "Token ',' expected"},
        {"TODATE('13 XM', 'HH AMPM')", kErrFnAmPmWord, "AM/PM word expected, but 'XM' found"},
        {"'a' LIKE 'b' ESCAPE 'xy'", kErrExprEscapeLength,
         "Invalid escape character length (should be a single character) at line 1, column 21"},
        {"COUNT(* 1)", kErrFnCountAllClose, "Token ')' expected"},
        {"MIMETOBIN(1)", kErrFnMimeArgument,
         "String argument expected for function 'MimeToBin()', but '1' found"},
        {"(1 2)", kErrExprCloseParenExpected, "Token ')' expected, but '2' found at line 1, column 4"},
        {"1 = 1 IS MAYBE", kErrExprTruthWordExpected,
         "Token 'TRUE, FALSE or UNKNOWN' expected, but 'MAYBE' found"},
        {"1 = 1 AND", kErrExprFactorAfterAnd,
         "Boolean expression expected, but '' found at line 1, column 10"},
        {"1 = 1 OR 2", kErrExprFactorAfterOr,
         "Boolean expression expected, but '2' found at line 1, column 10"},
    };
    for (const ErrorCase& k : cases) {
        SCOPED_TRACE(k.text);
        ExpectQDBError([&] { Eval(k.text); }, k.code, k.message);
    }
    // The empty rest of a statement, at each entry point.
    TQDBLexer empty("SELECT");
    // Moves past SELECT to the end of the text, so each entry point meets the end of the command
    // at column 7; after only failed parses, e has nothing to evaluate, bind or name.
    empty.NextToken();
    TQDBExpression e;
    ExpectQDBError([&] { e.ParseCondition(empty); }, kErrExprConditionEnd,
                   "Unexpected end of SQL command found at line 1, column 7");
    ExpectQDBError([&] { e.ParseValue(empty); }, kErrExprValueEnd);
    ExpectQDBError([&] { e.ParseOperand(empty); }, kErrExprSubSelectEnd);
    ExpectQDBError([&] { e.Evaluate(); }, kErrExprValueIsNull, "Value is Null");
    ExpectQDBError([&] { e.BindToCursor(nullptr); }, kErrExprNoCursor, "Value is Null");
    std::string name;
    std::string qualifier;
    ExpectQDBError([&] { e.GetFieldName(name, qualifier); }, kErrExprNodeNotField);
}

// MIMETOBIN keeps every decoded byte, a zero byte too, as a BLOB value.
TEST(ExpressionEval, MimeToBinKeepsEveryByte) {
    TQDBLexer lexer("MIMETOBIN('AAEC/w==')");
    TQDBExpression e;
    e.ParseValue(lexer);
    const TQDBVariant& v = e.Evaluate();
    // The result is compared as raw bytes through DataSize and Data, so the zero byte counts
    // toward the four.
    ASSERT_EQ(v.DataSize(), 4);
    EXPECT_EQ(std::vector<uint8_t>(v.Data(), v.Data() + 4), (std::vector<uint8_t>{0x00, 0x01, 0x02, 0xFF}));
    EXPECT_EQ(e.ResultType(), TQDBDeclaredType::Blob);
    EXPECT_EQ(e.ResultSize(), 4);
    // Joining a BLOB with text gives text.
    EXPECT_EQ(Eval("MIMETOBIN('SGVs\nbG8=') || '!'"), "Hello!");
}

// ROWNUM counts the evaluations of its node.
TEST(ExpressionEval, RowNumCountsFromOne) {
    TQDBLexer lexer("ROWNUM * 10");
    TQDBExpression e;
    e.ParseValue(lexer);
    // Each evaluation advances the count, giving 10, 20 and 30; Reset on the ROWNUM node, the
    // multiplication's child 0, starts it again at 1.
    for (const char* expected : {"10", "20", "30"}) EXPECT_EQ(Show(e.Evaluate()), expected);
    e.Root()->Child(0).Reset();
    EXPECT_EQ(Show(e.Evaluate()), "10");
}

// An evaluation error leaves the tree ready for the next evaluation.
TEST(ExpressionEval, AFailedEvaluationLeavesTheTreeUsable) {
    TQDBSQLParams params;
    TQDBVariant divisor(TQDBStorageType::Integer);
    divisor.SetInteger(0);
    params.Add("d", divisor);
    // With :d bound to 0, the first evaluation hits division by zero.
    TQDBLexer lexer("10 / :d + 1", &params);
    TQDBExpression e;
    e.ParseValue(lexer);
    ExpectQDBError([&] { e.Evaluate(); }, kErrDivision);
    // The parameter's constant sits inside the tree; give it a usable value.
    TQDBExprNode& quotient = e.Root()->Child(0);
    auto& constant = static_cast<TQDBExprNodeConst&>(quotient.Child(1));
    TQDBVariant two(TQDBStorageType::Integer);
    two.SetInteger(2);
    constant.SetValue(two);
    EXPECT_EQ(Show(e.Evaluate()), "6");
}

// Nesting is refused with an error before it can exhaust the stack; long
// flat chains are fine.
TEST(ExpressionEval, DeepNestingIsRefusedCleanly) {
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // Forty levels of parentheses pass, and flat chains of 20000 ORs or additions pass too: 1 plus
    // 20000 ones gives 20001.
    EXPECT_EQ(Eval(repeat("(", 40) + "1 = 1" + repeat(")", 40)), "TRUE");
    EXPECT_EQ(Eval(repeat("(", 40) + "1" + repeat(")", 40) + " + 1"), "2");
    EXPECT_EQ(Eval("1 = 1" + repeat(" OR 1 = 2", 20000)), "TRUE");
    EXPECT_EQ(Eval("1" + repeat(" + 1", 20000)), "20001");
    // 300 multiplications pass while 5000 are refused below, whereas 20000 additions pass, so a
    // chain of "*" counts toward the nesting depth.
    EXPECT_EQ(Eval("1" + repeat(" * 1", 300)), "1");
    const std::string deep[] = {
        repeat("(", 5000) + "1 = 1" + repeat(")", 5000),
        repeat("(", 5000) + "1" + repeat(")", 5000) + " = 1",
        repeat("NOT ", 5000) + "1 = 1",
        "1" + repeat(" * 1", 5000),
        repeat("ABS(", 5000) + "1" + repeat(")", 5000),
        repeat("CASE WHEN 1 = 1 THEN ", 5000) + "1" + repeat(" END", 5000),
    };
    // Each of these 5000-deep forms must be refused with the depth error.
    for (const std::string& text : deep) {
        SCOPED_TRACE(text.substr(0, 30));
        ExpectQDBError([&] { Eval(text); }, kErrExprTooDeep, "Expression is nested too deeply at line 1");
    }
}

}  // namespace

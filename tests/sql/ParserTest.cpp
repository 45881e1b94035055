// The statement processor: dispatch, the messages of the statement grammar
// with their positions, parse-before-run, scripts that fail half way, and
// nesting limits.
#include "sql/QDBSQLDDL.h"
#include "sql/QDBSQLErrors.h"
#include "sql/SqlFixture.h"

namespace {

using namespace qdb;
using namespace qdbtest;

class ParserTest : public SqlFixture {
protected:
    // Every test starts with table t (a INTEGER, b VARCHAR(10)), so statements naming t parse and
    // run.
    void SetUp() override {
        SqlFixture::SetUp();
        run("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
    }
};

TEST_F(ParserTest, EveryMalformedStatementGetsItsMessageAndPosition) {
    struct Case {
        const char* sql;
        int code;
        const char* text;
    };
    // Messages are matched as substrings, so a case may pin only part of one. Example positions:
    // "VIEW" is column 8 of "CREATE VIEW v", and "FOO" is column 19 of "CREATE TABLE u (a FOO)".
    const Case cases[] = {
        {"", kErrSqlBlankScript, "Blank SQL command"},
        {"-- a comment only\n/* and a block */", kErrSqlBlankScript, "Blank SQL command"},
        {"CREATE VIEW v", kErrSqlCreateObjectType,
         "Object type keyword expected, but 'VIEW' found at line 1, column 8"},
        {"DROP", kErrSqlDropEnd, "Unexpected end of SQL command found at line 1"},
        {"FETCH x", kErrSqlKeywordExpected, "SQL token expected, but 'FETCH' found at line 1, column 1"},
        {"hello", kErrSqlTokenExpected, "SQL token expected, but 'hello' found"},
        {"SELECT a t", kErrSqlFromExpected, "Token 'FROM' expected, but '' found"},
        {"SELECT TOP x a FROM t", kErrSqlTopInteger, "Integer expected, but 'x' found at line 1, column 12"},
        {"SELECT a FROM t ORDER a", kErrSqlOrderBy,
         "Token 'BY' expected, but 'a' found at line 1, column 23"},
        {"SELECT a FROM t WHERE a = 1 b", kErrSqlEndExpected, "End of SQL command expected, but 'b' found"},
        {"SELECT a FROM t UNION SELECT a INTO x FROM t", kErrSqlUnionInto,
         "UNION subselect cannot contain INTO"},
        {"SELECT a FROM t GROUP BY a + 1", kErrSqlGroupField + 2,
         "Field name expected, but expression 'a...'"},
        {"INSERT INTO t (a, b) VALUES (1)", kErrSqlInsertCounts,
         "Number of field names doesn't equal to the number of field values: 2 <> 1"},
        {"INSERT t VALUES (1)", kErrSqlInsertInto, "Token 'INTO' expected, but 't' found"},
        {"INSERT INTO t VALUES 1", kErrSqlInsertValuesParen, "'(' symbol expected, but '1' found"},
        {"UPDATE t a = 1", kErrSqlUpdateSet, "Token 'SET' expected, but '=' found"},
        {"DELETE t", kErrSqlFromExpected, "Token 'FROM' expected, but 't' found"},
        {"CREATE TABLE u (a FOO)", kErrSqlUnknownType, "Unknown field type 'FOO' at line 1, column 19"},
        {"CREATE TABLE u (a VARCHAR)", kErrSqlSizeParen, "'(' symbol expected, but ')' found"},
        {"CREATE TABLE u (a AUTOINC(DOUBLE))", kErrSqlAutoincType,
         "Unsupported Autoinc DataType (DOUBLE) found"},
        {"CREATE TABLE u (a INTEGER NOT 5)", kErrSqlNotNull, "'NULL' expected (for NOT NULL), but '5' found"},
        {"CREATE TABLE u (a INTEGER DEFAULT 1 DEFAULT 2)", kErrSqlDefaultTwice,
         "default value for column 'a' declared twice"},
        {"CREATE INDEX i t (a)", kErrSqlIndexOn, "'ON' keyword expected, but 't' found"},
        {"ALTER TABLE t CHANGE a", kErrSqlAlterWord,
         "ADD, DROP or MODIFY keyword expected, but 'CHANGE' found"},
        {"RENAME TABLE t AS u", kErrSqlRenameTo, "Token 'TO' expected, but 'AS' found"},
        {"START WORK", kErrSqlTransactionWord, "Token 'TRANSACTION' expected, but 'WORK' found"},
        {"SELECT *\n  FROM t\n WHERE a = = 1", 0, "found at line 3, column 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string message;
        const int code = error(c.sql, &message);
        ASSERT_NE(code, 0);
        // A code of 0 means only the message text is checked.
        if (c.code) {
            EXPECT_EQ(code, c.code) << message;
        }
        // find rather than equality, because the full message may carry more, such as a position
        // or the native-error suffix.
        EXPECT_NE(message.find(c.text), std::string::npos) << message;
    }
}

TEST_F(ParserTest, ASyntaxErrorAnywhereStopsTheScriptBeforeAnythingRuns) {
    // The third statement misspells SELECT. The whole script is parsed before any statement runs,
    // so neither insert takes place and the table stays empty.
    EXPECT_NE(error("INSERT INTO t VALUES (1, 'x'); INSERT INTO t VALUES (2, 'y'); SELEC a FROM t"), 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM t"), std::vector<std::string>{"0"});
}

TEST_F(ParserTest, AFailingStatementStopsTheScriptAndKeepsWhatRanBefore) {
    std::string message;
    // The second statement parses but fails when run against a missing table. The first insert
    // stays, and the third never runs.
    EXPECT_NE(
        error("INSERT INTO t VALUES (1, 'x'); INSERT INTO missing VALUES (1); INSERT INTO t VALUES (3, 'z')",
              &message),
        0);
    EXPECT_NE(message.find("missing"), std::string::npos) << message;
    EXPECT_EQ(rows("SELECT a FROM t"), std::vector<std::string>{"1"});
    // The rows of a script add up; the result is the last statement's.
    EXPECT_EQ(run("INSERT INTO t VALUES (5, 'a'); INSERT INTO t VALUES (6, 'b'), (7, 'c'); SELECT a FROM t"),
              3);
    EXPECT_EQ(m_processor->CommandCount(), 1u);
    EXPECT_TRUE(m_processor->ReturnsRows());
}

TEST_F(ParserTest, HostileNestingIsRefusedWithAMessage) {
    // 81 nested IN subqueries in the WHERE clause must be refused with kErrSqlNestingTooDeep
    // rather than processed.
    std::string deep = "SELECT a FROM t WHERE a IN ";
    for (int i = 0; i < 80; ++i) deep += "(SELECT a FROM t WHERE a IN ";
    deep += "(1)";
    for (int i = 0; i < 80; ++i) deep += ")";
    std::string message;
    EXPECT_EQ(error(deep, &message), kErrSqlNestingTooDeep) << message;

    // 200 parentheses around a table name in FROM hit the same limit.
    std::string from = "SELECT * FROM ";
    for (int i = 0; i < 200; ++i) from += "(";
    from += "t";
    for (int i = 0; i < 200; ++i) from += ")";
    EXPECT_EQ(error(from, &message), kErrSqlNestingTooDeep) << message;
    // Below the limit the same shapes run.
    EXPECT_EQ(rows("SELECT a FROM t WHERE a IN (SELECT a FROM t WHERE a IN (SELECT a FROM t))"),
              std::vector<std::string>{});
}

TEST_F(ParserTest, NamesMayBeQuotedBracketedOrParameters) {
    run("CREATE TABLE [Tip Of Day] (Tip VARCHAR(40))");
    // The table whose name has blanks is reached by its single-quoted and bracketed spellings
    // alike.
    run("INSERT INTO 'Tip Of Day' VALUES ('Lock the vault')");
    EXPECT_EQ(rows("SELECT * FROM 'Tip Of Day'"), std::vector<std::string>{"Lock the vault"});
    EXPECT_EQ(rows("SELECT * FROM [Tip Of Day]"), std::vector<std::string>{"Lock the vault"});
    // Double quotes make a string, not a name.
    EXPECT_EQ(rows("SELECT Tip FROM \"Tip Of Day\" WHERE Tip = \"Lock the vault\""),
              std::vector<std::string>{"Lock the vault"});
    // A fresh processor with its own parameter list; the string "Tip Of Day" supplies the table
    // name for ":table".
    m_processor = std::make_unique<TQDBSQLProcessor>();
    TQDBVariant name(TQDBStorageType::String);
    name.SetAnsiString("Tip Of Day");
    m_processor->Params.Add("table", name);
    m_processor->SetScript("SELECT COUNT(*) FROM :table");
    // Runs against the fixture's host; the test checks only that a result set comes back.
    m_processor->Execute(*m_host);
    EXPECT_TRUE(m_processor->ReturnsRows());
}

TEST_F(ParserTest, ColumnDefinitionsCarryEveryClause) {
    TQDBLexer lexer(
        "CREATE TABLE IF NOT EXISTS MEMORY u (id AUTOINC(INTEGER, INCREMENT 2, STARTVALUE 10, MAXVALUE 99, "
        "CYCLED), name CHAR(20) NOT NULL DEFAULT 'x', n INTEGER MINVALUE 1 MAXVALUE 9, m MEMO BLOBBLOCKSIZE "
        "512 "
        "BLOBCOMPRESSIONMODE 6 BLOBCOMPRESSIONALGORITHM zlib, PRIMARY KEY (id), UNIQUE INDEX (name DESC "
        "NOCASE))");
    // The DDL object parses straight from the lexer, without the processor, so its fields can be
    // inspected. The AUTOINC options fill Increment, InitialValue, MaxValue and Cycled, and NOT
    // NULL sets Required.
    TQDBDDLCreateTable create(lexer);
    EXPECT_TRUE(create.IfNotExists);
    EXPECT_TRUE(create.Target.InMemory);
    ASSERT_EQ(create.Fields.size(), 4u);
    const TSQLFieldDef& id = create.Fields[0];
    EXPECT_EQ(id.DeclaredType, TQDBDeclaredType::AutoInc);
    EXPECT_EQ(id.Increment, 2);
    EXPECT_EQ(id.InitialValue, 10);
    EXPECT_EQ(id.MaxValue, 99);
    EXPECT_EQ(id.Cycled, true);
    EXPECT_EQ(create.Fields[1].Size, 20);
    EXPECT_EQ(create.Fields[1].Required, true);
    EXPECT_EQ(create.Fields[1].DefaultValue->AsAnsiString(), "x");
    EXPECT_EQ(create.Fields[2].MinimumValue->AsLargeInt(), 1);
    EXPECT_EQ(create.Fields[3].BlobBlockSize, 512);
    EXPECT_EQ(create.Fields[3].BlobCompressionMode, 6);
    EXPECT_EQ(create.Fields[3].BlobCompressionAlgorithm, 1);
    // PRIMARY KEY and UNIQUE INDEX become two index definitions in that order. DESC and NOCASE
    // mark the second index's first column.
    ASSERT_EQ(create.Indexes.size(), 2u);
    EXPECT_TRUE(create.Indexes[0].Primary);
    EXPECT_TRUE(create.Indexes[1].Unique);
    EXPECT_TRUE(create.Indexes[1].Columns[0].Descending);
    EXPECT_TRUE(create.Indexes[1].Columns[0].CaseInsensitive);
}

}  // namespace

// INSERT, UPDATE, DELETE, the table and index statements and the
// transaction statements.
#include "sql/QDBSQLErrors.h"
#include "sql/SqlFixture.h"
#include "tables/QDBIndexDef.h"

namespace {

using namespace qdb;
using namespace qdbtest;

using Rows = std::vector<std::string>;

// There is no setup of its own: each test makes its tables, and SqlFixture's TearDown checks the
// file.
class StatementTest : public SqlFixture {};

TEST_F(StatementTest, DataStatementsCountTheRowsTheyChange) {
    run("CREATE TABLE t (a INTEGER, b INTEGER, n INTEGER)");
    EXPECT_EQ(run("INSERT INTO t (a, b) VALUES (1, 2), (3, 4)"), 2);
    EXPECT_EQ(rows("SELECT a, b, n FROM t"), (Rows{"1|2|NULL", "3|4|NULL"}));
    // A column list puts the values by name.
    EXPECT_EQ(run("INSERT INTO t (n, a) VALUES (9, 5)"), 1);
    EXPECT_EQ(run("UPDATE t SET n = 0 WHERE n IS NULL"), 2);
    // The new value reads the record being changed, every value the record as it was.
    EXPECT_EQ(run("UPDATE t SET n = n + 1, a = n"), 3);
    EXPECT_EQ(rows("SELECT a, n FROM t"), (Rows{"0|1", "0|1", "9|10"}));
    // INSERT ... SELECT reads a copy: the table doubles once.
    EXPECT_EQ(run("INSERT INTO t SELECT * FROM t"), 3);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM t"), Rows{"6"});
    // a = 9 matches that row and its copy, which leaves 4.
    EXPECT_EQ(run("DELETE FROM t WHERE a = 9"), 2);
    EXPECT_EQ(run("DELETE FROM t"), 4);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM t"), Rows{"0"});
}

TEST_F(StatementTest, UpdateTakesAListOfColumnsFromAQueryPerRecord) {
    run("CREATE TABLE folders (id INTEGER, name VARCHAR(20), items INTEGER)");
    run("CREATE TABLE records (folder INTEGER, title VARCHAR(20))");
    run("INSERT INTO folders VALUES (1, 'home', 0), (2, 'work', 0)");
    run("INSERT INTO records VALUES (1, 'a'), (1, 'b'), (2, 'c')");
    // Folder 1 has records a and b, giving 2 and 'b'. Folder 2 has c, giving 1 and 'c'. folders.id
    // is read from the record being updated.
    EXPECT_EQ(
        run("UPDATE folders SET (items, name) = (SELECT COUNT(*), MAX(title) FROM records WHERE folder = "
            "folders.id)"),
        2);
    EXPECT_EQ(rows("SELECT id, name, items FROM folders"), (Rows{"1|b|2", "2|c|1"}));
}

TEST_F(StatementTest, CreateTableMakesIndexesAndConstraintsFromItsClauses) {
    // The PRIMARY KEY and UNIQUE clauses become indexes named C_PK$id and C_Unique$code. AUTOINC
    // numbers the rows 1 and 2, and DEFAULT fills grade with 3.
    run("CREATE TABLE t (id AUTOINC(INTEGER, INCREMENT 1), name CHAR(20) NOT NULL, code VARCHAR(5) UNIQUE, "
        "grade INTEGER MINVALUE 1 MAXVALUE 5 DEFAULT 3, PRIMARY KEY (id))");
    TQDBLocalCursor cursor;
    cursor.Session = &m_session;
    cursor.TableName = "t";
    cursor.OpenTable();
    EXPECT_NE(cursor.IndexDefs.FindIndex("C_PK$id"), nullptr);
    EXPECT_NE(cursor.IndexDefs.FindIndex("C_Unique$code"), nullptr);
    cursor.CloseTable();
    run("INSERT INTO t (name, code) VALUES ('a', 'x1'), ('b', 'x2')");
    EXPECT_EQ(rows("SELECT id, name, grade FROM t"), (Rows{"1|a|3", "2|b|3"}));
    EXPECT_NE(error("INSERT INTO t (name, code) VALUES ('c', 'x1')"), 0);  // unique code
    EXPECT_NE(error("INSERT INTO t (code) VALUES ('x3')"), 0);             // NOT NULL name
    EXPECT_NE(error("INSERT INTO t (name, grade) VALUES ('d', 7)"), 0);    // MAXVALUE
    EXPECT_EQ(error("CREATE TABLE t (a INTEGER)"), kErrSqlTableExists);
    // IF NOT EXISTS ends without error and leaves the table and its 2 rows as they were.
    EXPECT_EQ(error("CREATE TABLE IF NOT EXISTS t (a INTEGER)"), 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM t"), Rows{"2"});
    // An index statement on the table, and its removal.
    run("CREATE UNIQUE INDEX ByName ON t (name DESC NOCASE)");
    EXPECT_NE(error("INSERT INTO t (name, code) VALUES ('A', 'x9')"), 0);  // case-insensitive unique
    run("DROP INDEX t.ByName");
    EXPECT_EQ(run("INSERT INTO t (name, code) VALUES ('A', 'x9')"), 1);
}

TEST_F(StatementTest, TableStatementsReportTheirFailures) {
    // Dropping a missing table raises no error even without IF EXISTS, while TRUNCATE and ALTER
    // do.
    EXPECT_EQ(error("DROP TABLE nothing"), 0);
    EXPECT_EQ(error("DROP TABLE IF EXISTS nothing"), 0);
    EXPECT_EQ(error("TRUNCATE TABLE nothing"), kErrSqlTruncate);
    EXPECT_EQ(error("ALTER TABLE nothing ADD (a INTEGER)"), kErrSqlAlterTable);
    run("CREATE TABLE t (a INTEGER, b INTEGER)");
    run("INSERT INTO t VALUES (1, 2)");
    // IF NOT EXISTS skips the existing column b.
    EXPECT_EQ(error("ALTER TABLE t ADD (IF NOT EXISTS b INTEGER)"), 0);
    std::string message;
    EXPECT_EQ(error("ALTER TABLE t ADD (b INTEGER)", &message), kErrSqlAlterTable);
    EXPECT_NE(message.find("Field by name 'b' already exists"), std::string::npos) << message;
    EXPECT_EQ(error("ALTER TABLE t MODIFY (c INTEGER)", &message), kErrSqlAlterTable);
    EXPECT_NE(message.find("Field 'c' not found"), std::string::npos) << message;
    // A failed restructure leaves the table as it was.
    EXPECT_EQ(rows("SELECT a, b FROM t"), Rows{"1|2"});
    // The existing integer 2 becomes the string '2'.
    run("ALTER TABLE t MODIFY (b VARCHAR(4))");
    EXPECT_EQ(rows("SELECT b FROM t WHERE b = '2'"), Rows{"2"});
}

TEST_F(StatementTest, TransactionsAreTheCallersAndDefinitionsWaitForThem) {
    run("CREATE TABLE t (a INTEGER)");
    // COMMIT and ROLLBACK without an open transaction both fail with 20229.
    EXPECT_EQ(error("COMMIT"), 20229);
    EXPECT_EQ(error("ROLLBACK"), 20229);
    run("START TRANSACTION");
    EXPECT_EQ(error("START TRANSACTION"), kErrSqlInTransaction);
    run("INSERT INTO t VALUES (1), (2)");
    EXPECT_EQ(error("DROP TABLE t"), kErrSqlInTransactionDDL);
    // Inside a transaction a failing statement leaves the caller to decide.
    EXPECT_NE(error("INSERT INTO t VALUES (3); INSERT INTO missing VALUES (4)"), 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM t"), Rows{"3"});
    run("ROLLBACK");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM t"), Rows{"0"});
    // One script opens, inserts and commits, and afterwards the session is out of the transaction.
    run("START TRANSACTION; INSERT INTO t VALUES (7); COMMIT FLUSH");
    EXPECT_FALSE(m_session.InTransaction());
    EXPECT_EQ(rows("SELECT a FROM t"), Rows{"7"});
}

TEST_F(StatementTest, MemoryTablesTakeTheSameStatements) {
    // The primary key refuses a second row with key 2. TableExists is false because memory tables
    // are not stored in the file.
    run("CREATE TABLE MEMORY scratch (k INTEGER, v VARCHAR(10), PRIMARY KEY (k))");
    run("INSERT INTO MEMORY scratch VALUES (2, 'two'), (1, 'one')");
    run("UPDATE MEMORY scratch SET v = 'uno' WHERE k = 1");
    EXPECT_EQ(rows("SELECT k, v FROM MEMORY scratch ORDER BY k"), (Rows{"1|uno", "2|two"}));
    EXPECT_NE(error("INSERT INTO MEMORY scratch VALUES (2, 'again')"), 0);
    EXPECT_FALSE(m_session.TableExists("scratch"));  // nothing in the file
    // SELECT INTO makes a new memory table. After both are dropped, reading scratch fails.
    run("SELECT k, v INTO MEMORY copy FROM MEMORY scratch WHERE k = 2");
    EXPECT_EQ(rows("SELECT v FROM MEMORY copy"), Rows{"two"});
    run("DROP TABLE MEMORY scratch; DROP TABLE MEMORY copy");
    EXPECT_NE(error("SELECT * FROM MEMORY scratch"), 0);
}

}  // namespace

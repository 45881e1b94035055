// The query component: SQL text and parameters, prepare, open, run,
// rows affected, live results and the master link.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "dataset/QDBDataSetErrors.h"
#include "dataset/QDBDatabase.h"
#include "dataset/QDBSession.h"
#include "dataset/QDBTable.h"
#include "sql/QDBQuery.h"
#include "store/StoreFixtures.h"

namespace {

using namespace qdb;
using namespace qdbtest;

using Lines = std::vector<std::string>;

// Each test starts from a new database file named Vault, which holds Root with ids 1 and 2 and
// Accounts with two rows under RootID 1 and one under RootID 2.
class QueryComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<TQDBDatabase>();
        db->SetDatabaseName("Vault");
        db->SetDatabaseFileName(dir.file("vault.qdb"));
        db->CreateDatabase();
        // The script is given as separate lines. Each line after the first starts with a
        // semicolon, which separates the four statements.
        run({"CREATE TABLE Root (RootID INTEGER, RootName VARCHAR(20))",
             "; CREATE TABLE Accounts (RootID INTEGER, Title VARCHAR(20), Login VARCHAR(20))",
             "; INSERT INTO Root VALUES (1, 'Personal'), (2, 'Work')",
             "; INSERT INTO Accounts VALUES (1, 'Bank', 'me'), (1, 'Mail', 'me@x'), (2, 'VPN', 'u7')"});
    }
    // The fixture's query is destroyed before the database it names, and the default session is
    // closed last.
    void TearDown() override {
        query.reset();
        db.reset();
        DefaultSession().Close();
    }

    // Runs a statement that returns no rows through a short-lived query of its own.
    void run(const Lines& sql) {
        TQDBQuery q;
        q.SetDatabaseName("Vault");
        q.SetSQL(sql);
        q.RunStatement();
    }
    // The query is kept in the fixture so that it outlives the call and TearDown destroys it. A
    // second call replaces the first query and destroys it.
    TQDBQuery& open(const Lines& sql) {
        query = std::make_unique<TQDBQuery>();
        query->SetDatabaseName("Vault");
        query->SetSQL(sql);
        query->Open();
        return *query;
    }
    // Walks the rows from First until Eof and joins each row's fields with "|". For example, the
    // row Bank, me becomes "Bank|me".
    static Lines read(TQDBQuery& q) {
        Lines out;
        for (q.First(); !q.Eof(); q.Next()) {
            std::string line;
            for (int32_t i = 0; i < q.FieldCount(); ++i) line += (i ? "|" : "") + q.Fields()[i].AsString();
            out.push_back(line);
        }
        return out;
    }

    TempDir dir;
    std::unique_ptr<TQDBDatabase> db;
    std::unique_ptr<TQDBQuery> query;
};

TEST_F(QueryComponentTest, ThePrintSequenceShowsTheRowsOfEachStatement) {
    TQDBQuery& q = open({"SELECT Title, Login FROM Accounts WHERE RootID = 1 ORDER BY Title"});
    EXPECT_TRUE(q.ReadOnly());
    EXPECT_EQ(read(q), (Lines{"Bank|me", "Mail|me@x"}));
    // A query that was opened, rather than run as a statement, reports -1 rows affected.
    EXPECT_EQ(q.RowsAffected(), -1);
    q.Close();
    q.ClearSQL();
    q.AddSQL("SELECT Title FROM Accounts WHERE RootID = 2");
    q.Open();
    EXPECT_EQ(read(q), Lines{"VPN"});
    // A change of the text closes the query.
    q.SetSQL({"SELECT RootName FROM Root"});
    EXPECT_FALSE(q.Active());
    EXPECT_FALSE(q.Prepared());
}

// Two Accounts rows have RootID 1, so the UPDATE counts 2. An empty text fails in RunStatement
// with 20034. A text of only ";" fails in Prepare with 30142, although the message is the same.
TEST_F(QueryComponentTest, RunStatementCountsRowsAndRefusesWhatItCannotRun) {
    TQDBQuery q;
    q.SetDatabaseName("Vault");
    q.SetSQL({"UPDATE Accounts SET Login = 'x' WHERE RootID = 1"});
    q.RunStatement();
    EXPECT_EQ(q.RowsAffected(), 2);
    q.SetSQL({});
    ExpectQDBError([&] { q.RunStatement(); }, 20034, "No SQL statement available");
    q.SetSQL({";"});
    ExpectQDBError([&] { q.Prepare(); }, 30142, "No SQL statement available");
    // The local name shadows the fixture method, which is why the method is reached through this.
    TQDBQuery& open = this->open({"SELECT * FROM Root"});
    ExpectQDBError([&] { open.Prepare(); }, 30141, "Cannot perform this operation on an open dataset");
    // The processor's errors pass on unchanged, and the query is unprepared.
    q.SetSQL({"SELECT * FROM Nowhere"});
    // The unknown table makes Open throw, and the query is left unprepared afterwards.
    EXPECT_THROW(q.Open(), EQDBException);
    EXPECT_FALSE(q.Prepared());
}

TEST_F(QueryComponentTest, ParametersComeFromTheTextAndKeepTheirValues) {
    // A colon inside single or double quotes or after "--" starts no parameter. The "?" is given
    // the positional name Param1.
    EXPECT_EQ(ParseParamNames("SELECT * FROM t WHERE a = ':' AND b = :p AND c = \":q\" AND d = ? -- :r"),
              (Lines{"p", "Param1"}));
    TQDBQuery q;
    q.SetDatabaseName("Vault");
    // The ':x' is a quoted string, so :root is the only parameter.
    q.SetSQL({"SELECT Title FROM Accounts WHERE RootID = :root AND Login <> ':x' ORDER BY Title"});
    ASSERT_EQ(q.Params.Count(), 1);
    // The name is matched regardless of case: "ROOT" finds :root.
    q.ParamByName("ROOT").SetAsInteger(1);
    q.Open();
    EXPECT_EQ(read(q), (Lines{"Bank", "Mail"}));
    q.Close();
    // The value stays through a change of the text that keeps the name.
    q.SetSQL({"SELECT COUNT(*) FROM Accounts WHERE RootID = :root"});
    EXPECT_EQ(std::get<int32_t>(q.ParamByName("root").Value), 1);
    q.Open();
    EXPECT_EQ(read(q), Lines{"2"});
    q.Close();
    // Asking for a name the text does not contain throws.
    EXPECT_THROW(q.ParamByName("missing"), EQDBDatabaseError);
}

// The :RootID parameter takes its value from the master's RootID field. The first Root row is 1,
// which gives Bank and Mail; after Next it is 2, which gives VPN.
TEST_F(QueryComponentTest, AMasterSuppliesTheParametersItsFieldsName) {
    TQDBTable root;
    root.SetDatabaseName("Vault");
    root.SetTableName("Root");
    root.Open();
    TQDBQuery& q = open({"SELECT Title FROM Accounts WHERE RootID = :RootID ORDER BY Title"});
    // The data source is set while the query is closed.
    q.Close();
    q.SetDataSource(&root);
    q.Open();
    EXPECT_EQ(read(q), (Lines{"Bank", "Mail"}));
    root.Next();  // the master moves: the query follows
    EXPECT_EQ(read(q), Lines{"VPN"});
    // A query cannot be its own data source.
    EXPECT_THROW(q.SetDataSource(&q), EQDBDatabaseError);
    q.Close();
    // The link is cleared before the master closes.
    q.SetDataSource(nullptr);
    root.Close();
}

TEST_F(QueryComponentTest, ALiveResultEditsTheTable) {
    query = std::make_unique<TQDBQuery>();
    query->SetDatabaseName("Vault");
    // RequestLive is set before Open, so the result is not read-only and Post writes to Accounts.
    // A second query then checks the change.
    query->RequestLive = true;
    query->SetSQL({"SELECT Title, Login FROM Accounts WHERE RootID = 2"});
    query->Open();
    EXPECT_FALSE(query->ReadOnly());
    query->Edit();
    query->FieldByName("Login").SetAsString("admin");
    query->Post();
    query->Close();
    // This replaces the fixture's live query, which is already closed.
    TQDBQuery& check = open({"SELECT Login FROM Accounts WHERE Title = 'VPN'"});
    EXPECT_EQ(read(check), Lines{"admin"});
}

}  // namespace

// SELECT: joins, grouping and aggregates, sub-SELECTs, set operations,
// TOP, live and copied results, and what a result cannot hold.
#include "sql/QDBSQLErrors.h"
#include "sql/SqlFixture.h"
#include "store/QDBMemory.h"

namespace {

using namespace qdb;
using namespace qdbtest;

using Rows = std::vector<std::string>;

// Folder 3 has no records, and record 'lost' points at folder 9, which does not exist. This gives
// outer joins an unmatched row on each side.
class SelectTest : public SqlFixture {
protected:
    void SetUp() override {
        SqlFixture::SetUp();
        run("CREATE TABLE folders (id INTEGER, name VARCHAR(20), PRIMARY KEY (id));"
            "CREATE TABLE records (id INTEGER, folder INTEGER, title VARCHAR(20), weight INTEGER);"
            "INSERT INTO folders VALUES (1, 'home'), (2, 'work'), (3, 'empty');"
            "INSERT INTO records VALUES (10, 1, 'bank', 5), (11, 1, 'mail', 3), (12, 2, 'vpn', 8), (13, 9, "
            "'lost', 1)");
    }
};

// Each case is printed by rows(), which shows a missing side as NULL. SCOPED_TRACE names the
// statement that fails.
TEST_F(SelectTest, JoinsPairRowsByTheirKindAndKeepThePreservedSide) {
    struct Case {
        const char* sql;
        Rows expected;
    };
    // RIGHT JOIN keeps 'lost' with a NULL name. Under ORDER BY 2, 1 the FULL JOIN puts the NULL
    // title first. The cross join gives 3 × 4 = 12 rows.
    const Case cases[] = {
        {"SELECT f.name, r.title FROM folders f, records r WHERE f.id = r.folder ORDER BY 2",
         {"home|bank", "home|mail", "work|vpn"}},
        {"SELECT f.name, r.title FROM folders f INNER JOIN records r ON f.id = r.folder AND r.weight > 4 "
         "ORDER BY 2",
         {"home|bank", "work|vpn"}},
        {"SELECT f.name, r.title FROM folders f LEFT JOIN records r ON f.id = r.folder ORDER BY 1, 2",
         {"empty|NULL", "home|bank", "home|mail", "work|vpn"}},
        {"SELECT f.name, r.title FROM folders f RIGHT OUTER JOIN records r ON r.folder = f.id ORDER BY 2",
         {"home|bank", "NULL|lost", "home|mail", "work|vpn"}},
        {"SELECT f.name, r.title FROM folders f FULL JOIN records r ON f.id = r.folder ORDER BY 2, 1",
         {"empty|NULL", "home|bank", "NULL|lost", "home|mail", "work|vpn"}},
        // A WHERE condition on the NULL side of an outer join is tested after the join.
        {"SELECT f.name FROM folders f LEFT JOIN records r ON f.id = r.folder WHERE r.title IS NULL",
         {"empty"}},
        {"SELECT COUNT(*) FROM folders CROSS JOIN records", {"12"}},
        {"SELECT r.title FROM records r JOIN folders f ON f.id = r.folder WHERE f.name LIKE 'h%' ORDER BY 1",
         {"bank", "mail"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(rows(c.sql), c.expected);
    }
    // folders and owners share only the column id, so USING (id) and NATURAL JOIN both pair on it.
    // Only id 2 matches.
    run("CREATE TABLE owners (id INTEGER, owner VARCHAR(10)); INSERT INTO owners VALUES (2, 'ann')");
    EXPECT_EQ(rows("SELECT name, owner FROM folders JOIN owners USING (id)"), Rows{"work|ann"});
    EXPECT_EQ(rows("SELECT name, owner FROM folders NATURAL JOIN owners"), Rows{"work|ann"});
    // Both tables have an id column, so an unqualified id is ambiguous.
    EXPECT_EQ(error("SELECT id FROM folders, records"), kErrSqlAmbiguousField);
}

// Folder 1 holds bank (5) and mail (3): a count of 2, a sum of 8 and a MAX title of 'mail'.
// Folders 2 and 9 have one record each.
TEST_F(SelectTest, GroupingAggregatesAndHaving) {
    EXPECT_EQ(rows("SELECT folder, COUNT(*), SUM(weight), MAX(title) FROM records GROUP BY folder"),
              (Rows{"1|2|8|mail", "2|1|8|vpn", "9|1|1|lost"}));
    EXPECT_EQ(rows("SELECT folder, COUNT(*) AS n FROM records GROUP BY folder HAVING COUNT(*) > 1"),
              Rows{"1|2"});
    // The minimum weights are 3 for folder 1, 8 for folder 2 and 1 for folder 9. Folder 2 drops
    // out, and DESC gives 9, then 1.
    EXPECT_EQ(rows("SELECT folder FROM records GROUP BY folder HAVING MIN(weight) < 4 ORDER BY 1 DESC"),
              (Rows{"9", "1"}));
    // An aggregate over no rows still gives its row.
    EXPECT_EQ(rows("SELECT COUNT(*), SUM(weight), MAX(title) FROM records WHERE weight > 100"),
              Rows{"0|NULL|NULL"});
    // With GROUP BY, no matching rows means no groups, so no row comes back.
    EXPECT_EQ(rows("SELECT folder, COUNT(*) FROM records WHERE weight > 100 GROUP BY folder"), Rows{});
    // The distinct folders are 1, 2 and 9.
    EXPECT_EQ(rows("SELECT COUNT(DISTINCT folder) FROM records"), Rows{"3"});
    // Conditions may name select-list aliases.
    EXPECT_EQ(rows("SELECT folder AS f, COUNT(*) AS n FROM records GROUP BY folder HAVING n > 1 AND f < 5"),
              Rows{"1|2"});
    EXPECT_EQ(rows("SELECT title AS t FROM records WHERE t = 'vpn'"), Rows{"vpn"});
    std::string message;
    // title is neither grouped nor aggregated. The expression case on the next line fails with its
    // own code.
    EXPECT_EQ(error("SELECT folder, title FROM records GROUP BY folder", &message), kErrSqlNotInGroupBy);
    EXPECT_NE(message.find("Field is not included in GROUP BY list"), std::string::npos) << message;
    EXPECT_EQ(error("SELECT weight + COUNT(*) FROM records GROUP BY folder"), kErrSqlExprNotInGroupBy);
}

TEST_F(SelectTest, SubSelectsReadTheOuterRowWhenTheirFromDoesNotDefineAName) {
    // Folder empty has no records, so its count is 0.
    EXPECT_EQ(rows("SELECT name, (SELECT COUNT(*) FROM records r WHERE r.folder = folders.id) FROM folders"),
              (Rows{"home|2", "work|1", "empty|0"}));
    // The weights 5, 3, 8 and 1 average 17/4, so only bank (5) and vpn (8) are above it.
    EXPECT_EQ(rows("SELECT title FROM records WHERE weight > (SELECT AVG(weight) FROM records) ORDER BY 1"),
              (Rows{"bank", "vpn"}));
    EXPECT_EQ(
        rows(
            "SELECT name FROM folders f WHERE EXISTS (SELECT 1 FROM records WHERE folder = f.id) ORDER BY 1"),
        (Rows{"home", "work"}));
    // The record folders are 1, 1, 2 and 9, so only folder 3 is missing from them.
    EXPECT_EQ(rows("SELECT name FROM folders WHERE id NOT IN (SELECT folder FROM records)"), Rows{"empty"});
    EXPECT_EQ(rows("SELECT title FROM records WHERE weight >= ALL (SELECT weight FROM records)"),
              Rows{"vpn"});
    // A sub-SELECT in FROM, and one two levels deep that reads the outermost row.
    EXPECT_EQ(rows("SELECT x.t FROM (SELECT title AS t, weight FROM records WHERE weight < 5) x ORDER BY 1"),
              (Rows{"lost", "mail"}));
    // Home's maximum weight is 5, which only bank has, so its count is 1. Work likewise has only
    // vpn. Empty's MAX is NULL, so its count is 0 and empty is left out.
    EXPECT_EQ(
        rows("SELECT f.name FROM folders f WHERE 1 = (SELECT COUNT(*) FROM records r WHERE r.folder = f.id "
             "AND r.weight = (SELECT MAX(weight) FROM records q WHERE q.folder = f.id))"),
        (Rows{"home", "work"}));
}

TEST_F(SelectTest, SetOperationsAndTop) {
    // UNION merges {1,1,2,9} with {1,2,3} without duplicates. UNION ALL keeps all 4 + 3 = 7 rows.
    EXPECT_EQ(rows("SELECT folder FROM records UNION SELECT id FROM folders ORDER BY 1"),
              (Rows{"1", "2", "3", "9"}));
    EXPECT_EQ(rows("SELECT folder FROM records UNION ALL SELECT id FROM folders").size(), 7u);
    // INTERSECT and EXCEPT give each row once.
    EXPECT_EQ(rows("SELECT folder FROM records INTERSECT SELECT id FROM folders ORDER BY 1"),
              (Rows{"1", "2"}));
    EXPECT_EQ(rows("SELECT id FROM folders EXCEPT SELECT folder FROM records"), Rows{"3"});
    EXPECT_EQ(rows("SELECT id FROM folders MINUS SELECT folder FROM records"), Rows{"3"});
    // Only the title column of each side takes part, with name renamed to title, which gives 7
    // distinct titles.
    EXPECT_EQ(
        rows("SELECT title, weight FROM records UNION CORRESPONDING BY (title) SELECT name AS title, id "
             "FROM folders ORDER BY 1"),
        (Rows{"bank", "empty", "home", "lost", "mail", "vpn", "work"}));
    // Ordered by weight the rows are vpn 8, bank 5, mail 3, lost 1. With both numbers 2, the
    // result is the second and third of these rows.
    EXPECT_EQ(rows("SELECT TOP 2, 2 title, weight FROM records ORDER BY weight DESC"),
              (Rows{"bank|5", "mail|3"}));
    EXPECT_EQ(rows("SELECT DISTINCT folder FROM records ORDER BY 1 DESC"), (Rows{"9", "2", "1"}));
    // The two sides have different column counts.
    EXPECT_EQ(error("SELECT id FROM folders UNION SELECT id, name FROM folders"), kErrSqlUnionListLength);
}

TEST_F(SelectTest, ALiveResultIsTheTableAndACopyIsNot) {
    // Plain columns of one table with the live request give a cursor on the table itself.
    // TakeResult hands the cursor over, and the caller supplies its record buffer.
    m_host->RequestLiveSetting = true;
    run("SELECT id, title FROM records WHERE folder = 1 ORDER BY title DESC");
    EXPECT_TRUE(m_processor->ResultIsLive());
    std::unique_ptr<TQDBLocalCursor> live = m_processor->TakeResult();
    TQDBMemBlock buffer(live->BufferSize), old(live->BufferSize);
    live->CurrentBuffer = buffer.data();
    live->First();
    // Under DESC the first title is mail, whose id is 11.
    ASSERT_EQ(live->GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grOK);
    EXPECT_EQ(live->GetFieldValue(1, false).AsAnsiString(), "mail");
    // The record image is copied before the edit so that OldBuffer holds the pre-edit values when
    // PostRecord runs.
    std::memcpy(old.data(), buffer.data(), static_cast<size_t>(live->BufferSize));
    ASSERT_EQ(live->EditRecord(), 0);
    TQDBVariant title(TQDBStorageType::String);
    title.SetAnsiString("post");
    live->SetFieldValue(1, false, title);
    live->OldBuffer = old.data();
    ASSERT_EQ(live->PostRecord(false), 0);
    // The cursor is released, and the request is switched off, before the check reads a copy.
    live.reset();
    m_host->RequestLiveSetting = false;
    EXPECT_EQ(rows("SELECT title FROM records WHERE id = 11"), Rows{"post"});
    // Without the request, or with a computed column, the result is a copy.
    m_host->RequestLiveSetting = true;
    // The computed column weight * 2 makes a copy even though the live request is on.
    run("SELECT id, weight * 2 FROM records");
    EXPECT_FALSE(m_processor->ResultIsLive());
    m_host->RequestLiveSetting = false;
    run("SELECT id FROM records");
    EXPECT_FALSE(m_processor->ResultIsLive());
}

// A three-way cross join of 200 rows produces 8,000,000 rows of two VARCHAR(200) columns each, far
// beyond the 4,000,000 bytes of headroom.
TEST_F(SelectTest, AResultTooLargeForTheTemporaryStoreFailsWithItsMessage) {
    run("CREATE TABLE big (a VARCHAR(200), b VARCHAR(200))");
    std::string insert = "INSERT INTO big VALUES ";
    for (int i = 0; i < 200; ++i) insert += std::string(i ? ", " : "") + "('" + std::to_string(i) + "', 'x')";
    run(insert);
    // Keeping work tables in memory makes the memory limit apply to them.
    m_host->DisableTempFilesSetting = true;  // work tables stay in memory
    TQDBMemoryManager& memory = TQDBMemoryManager::Instance();
    const int64_t old = memory.Limit();
    memory.SetLimit(memory.BytesInUse() + 4'000'000);
    std::string message;
    const int code = error("SELECT x.a, y.b, z.a FROM big x, big y, big z", &message);
    // The limit is restored immediately, before any check, so later statements and tests run under
    // the old value.
    memory.SetLimit(old);
    EXPECT_NE(code, 0);
    EXPECT_NE(message.find("Memory limit exceeded"), std::string::npos) << message;
    // The database is as it was, and the next statement runs.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM big"), Rows{"200"});
}

}  // namespace

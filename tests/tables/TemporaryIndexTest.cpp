// Temporary indexes of disk tables: kept in a temporary page store, up to
// date with this process's changes and built again after another process's.
#include <optional>

#include "store/QDBDiskPageManager.h"
#include "tables/QDBIndexDef.h"
#include "tables/TableFixtures.h"

namespace {

using namespace qdb;
using namespace qdbtest;

class TemporaryIndexTest : public TableFixture {
protected:
    // A temporary index over Folder, descending, owned by the session.
    static int32_t AddFolderIndex(TQDBTableData& t, IQDBTableClient& client) {
        // The definition is added to a scratch copy of the table's index list, so the table's own
        // metadata changes only through AddIndex.
        TQDBIndexDefs scratch;
        scratch.Assign(t.Metadata().Indexes);
        TQDBIndexDef& def =
            scratch.AddTemporaryIndex({"Folder"}, {"DESC"}, {""}, client.ClientSession(), t.ChangeCounter());
        t.AddIndex(def, client, false);
        // The ID is looked up by the generated name after AddIndex, because that name is all the
        // scratch definition gives the caller.
        return t.Metadata().Indexes.FindIndex(def.Name())->ObjectID();
    }
};

TEST_F(TemporaryIndexTest, BuildingAndUpkeepWriteNothingToTheFile) {
    createVault();
    TQDBSessionClient c(m_session);
    TQDBTableData& t = table();
    t.Open(c);
    TQDBRecordID id;
    for (auto [name, folder] : {std::pair{"a", "1"}, {"b", "3"}, {"c", "2"}}) {
        std::vector<uint8_t> r = record(t, {std::nullopt, name, folder});
        t.FillAutoincFields(c, r.data());
        ASSERT_TRUE(t.InsertRecord(c, r.data(), id));
    }
    // The file header's last used page is read before the index exists. If it is unchanged
    // afterwards, neither building nor upkeep added a page to the file.
    const int32_t pagesBefore = m_db->Storage().PageManager().Header().LastUsedPage;
    const int32_t index = AddFolderIndex(t, c);
    EXPECT_EQ(m_db->Storage().PageManager().Header().LastUsedPage, pagesBefore);
    // Descending by Folder, the folders 3, 2 and 1 give records b, c and a, with IDs 2, 3 and 1.
    EXPECT_EQ(rows(t, c, index), (std::vector<std::string>{"2|b|3", "3|c|2", "1|a|1"}));
    std::vector<uint8_t> r = record(t, {std::nullopt, "d", "9"});
    t.FillAutoincFields(c, r.data());
    ASSERT_TRUE(t.InsertRecord(c, r.data(), id));
    // The new record with folder 9 comes first, so the insert kept the temporary index up to date.
    EXPECT_EQ(rows(t, c, index).front(), "4|d|9");
    t.DropIndex(index, c);
    EXPECT_EQ(t.Metadata().Indexes.IndexOfID(index), -1);
    t.Close(c);
}

TEST_F(TemporaryIndexTest, AnotherProcessChangeMakesTheIndexBuildAgain) {
    createVault();
    // The fixture's database is closed so that two multi-user objects can open the same file, each
    // standing for a process.
    m_db->UnregisterSession(m_session);
    m_db.reset();
    TQDBOpenOptions shared;
    shared.MultiUser = true;
    TQDBPassword pw = Password("pw");
    TQDBDiskDatabaseData mine(path(), pw, shared);
    TQDBDiskDatabaseData theirs(path(), pw, shared);
    TQDBSessionClient me(mine.RegisterSession(true));
    TQDBSessionClient them(theirs.RegisterSession(true));
    TQDBTableData& t = mine.TableObject("Records");
    TQDBTableData& other = theirs.TableObject("Records");
    t.Open(me);
    other.Open(them);
    TQDBRecordID id;
    for (auto [name, folder] : {std::pair{"a", "1"}, {"b", "2"}}) {
        std::vector<uint8_t> r = record(t, {std::nullopt, name, folder});
        t.FillAutoincFields(me, r.data());
        ASSERT_TRUE(t.InsertRecord(me, r.data(), id));
    }
    const int32_t index = AddFolderIndex(t, me);
    EXPECT_EQ(rows(t, me, index, 2), (std::vector<std::string>{"2|b", "1|a"}));
    // The other process writes as a cursor does: table header reloaded first.
    static_cast<TQDBDiskTableData&>(other).ReloadHeader(them.ClientSession());
    // ID 7 is given directly, with no FillAutoincFields.
    std::vector<uint8_t> r = record(other, {"7", "z", "5"});
    ASSERT_TRUE(other.InsertRecord(them, r.data(), id));
    // The record written through the other object, folder 5, now leads the index, so the index
    // reflects the other process's insert.
    EXPECT_EQ(rows(t, me, index, 2), (std::vector<std::string>{"7|z", "2|b", "1|a"}));
    t.Close(me);
    other.Close(them);
    mine.UnregisterSession(me.ClientSession());
    theirs.UnregisterSession(them.ClientSession());
    // Reopens the fixture's database so that TearDown has a database to check.
    open();
}

}  // namespace

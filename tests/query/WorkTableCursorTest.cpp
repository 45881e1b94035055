// Cursors on the in-memory and temporary databases, and the temporary
// indexes of disk tables, which live outside the database file.
#include <cstring>

#include "query/CursorFixture.h"
#include "tables/QDBWorkTableData.h"

namespace {

using namespace qdb;
using namespace qdbtest;

class WorkTableCursorTest : public CursorFixture {
protected:
    // The session is kept in m_sessions so it lives as long as the cursors made on it. Its
    // DatabaseName, such as "MEMORY" or "TEMP", selects the shared database it reaches.
    TQDBLocalSession* reserved(const std::string& name) {
        auto s = std::make_unique<TQDBLocalSession>();
        s->DatabaseName = name;
        s->SetConnected(true);
        m_sessions.push_back(std::move(s));
        return m_sessions.back().get();
    }
    // Name STRING(50) with a unique index, Folder INTEGER.
    static void defineCards(TQDBLocalCursor& c) {
        TQDBFieldDefs fields;
        fields.AddField("ID", TQDBDeclaredType::Integer);
        fields.AddField("Name", TQDBDeclaredType::String, 50);
        fields.AddField("Folder", TQDBDeclaredType::Integer);
        TQDBIndexDefs indexes;
        TQDBIndexDef& byName = indexes.AddIndex();
        byName.SetName("ByName");
        byName.Unique = true;
        byName.Columns.push_back({"Name"});
        // The cursor must already have Session and TableName set, since CreateTable takes only the
        // definitions.
        c.CreateTable(fields, indexes, TQDBConstraintDefs());
    }
    // The buffer is kept in m_buffers for as long as the cursor in m_cursors writes through
    // CurrentBuffer into it. The session passed in must outlive both.
    TQDBLocalCursor& open(TQDBLocalSession* s, const std::string& table, bool inMemory = false) {
        auto c = std::make_unique<TQDBLocalCursor>();
        c->Session = s;
        c->TableName = table;
        c->InMemory = inMemory;
        c->OpenTable();
        m_buffers.push_back(std::make_unique<CursorBuffer>(*c));
        c->CurrentBuffer = m_buffers.back()->data();
        m_cursors.push_back(std::move(c));
        return *m_cursors.back();
    }
};

TEST_F(WorkTableCursorTest, MemoryTablesAreOneTableForEverySessionThatNamesThem) {
    TQDBLocalSession* memory = reserved("MEMORY");
    TQDBLocalCursor creator;
    creator.Session = memory;
    creator.TableName = "Scratch1";
    defineCards(creator);
    TQDBLocalCursor& c = open(memory, "Scratch1");
    for (auto [name, folder] : {std::pair{"pear", 2}, {"apple", 1}}) ASSERT_EQ(add(c, name, folder), 0);
    // add returns 0 on success; the second "pear" gets kCursorPostException because ByName is
    // unique.
    EXPECT_EQ(add(c, "pear", 3), kCursorPostException);  // the unique index

    // A cursor of the file's session reaches the same table as in-memory.
    TQDBLocalCursor& viaDisk = open(m_session, "Scratch1", true);
    viaDisk.SetIndexName("ByName");
    EXPECT_EQ(walk(viaDisk), (std::vector<std::string>{"apple", "pear"}));
    go(viaDisk, "pear");
    // A copy of the record as it was before editing goes to PostRecord through OldBuffer,
    // alongside the edited CurrentBuffer.
    CursorBuffer old(viaDisk);
    std::memcpy(old.data(), viaDisk.CurrentBuffer, static_cast<size_t>(viaDisk.BufferSize));
    ASSERT_EQ(viaDisk.EditRecord(), 0);
    viaDisk.SetFieldValue(kName, false, text("fig"));
    viaDisk.OldBuffer = old.data();
    ASSERT_EQ(viaDisk.PostRecord(false), 0);
    go(viaDisk, "apple");
    ASSERT_EQ(viaDisk.DeleteRecord(), 0);
    // Cursor c, opened on the MEMORY session, sees both the rename and the delete made through the
    // file session's in-memory cursor.
    EXPECT_EQ(walk(c), (std::vector<std::string>{"fig"}));
    EXPECT_FALSE(m_session->Database()->TableExists("Scratch1"));  // nothing in the file

    // Drops every opened cursor before the table is deleted through creator.
    m_cursors.clear();
    creator.DeleteTable();
    EXPECT_FALSE(TQDBLocalSession::MemoryDatabase().TableExists("Scratch1"));
}

TEST_F(WorkTableCursorTest, TemporaryTablesTakeRecordsButRefuseChangingThem) {
    TQDBLocalSession* temp = reserved("TEMP");
    TQDBLocalCursor creator;
    creator.Session = temp;
    creator.TableName = "TEMPORARY_TABLE_7";
    defineCards(creator);
    TQDBLocalCursor& c = open(temp, "TEMPORARY_TABLE_7");
    ASSERT_EQ(add(c, "one", 1), 0);
    ASSERT_EQ(add(c, "one", 1), 0);  // constraints are not checked
    EXPECT_EQ(walk(c), (std::vector<std::string>{"one", "one"}));
    // Stepping back with grmPrior must land on a record, giving edit and delete a current record
    // to refuse.
    ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmPrior), TQDBGetResult::grOK);
    EXPECT_EQ(c.EditRecord(), kCursorUpdateInTemporaryMode);
    EXPECT_EQ(c.DeleteRecord(), kCursorDeleteInTemporaryMode);
    m_cursors.clear();
    creator.DeleteTable();
    EXPECT_FALSE(TQDBLocalSession::TemporaryDatabase().TableExists("TEMPORARY_TABLE_7"));
}

TEST_F(WorkTableCursorTest, TemporaryIndexesOfAReadOnlyDatabaseLeaveTheFileAlone) {
    {
        TQDBLocalCursor& c = buffered();
        for (auto [name, folder] : {std::pair{"c", 3}, {"a", 1}, {"b", 2}, {"d", 2}})
            ASSERT_EQ(add(c, name, folder), 0);
    }
    // Cursors, buffers and sessions are dropped in that order before the file's bytes are read.
    m_cursors.clear();
    m_buffers.clear();
    m_sessions.clear();
    const std::vector<uint8_t> before = readFile(m_dir.file("vault.qdb"));
    auto readOnly = std::make_unique<TQDBLocalSession>();
    configure(*readOnly);
    readOnly->OpenOptions.ReadOnly = true;
    readOnly->SetConnected(true);
    // m_session now points at the read-only session, so buffered() opens its cursor there.
    m_session = readOnly.get();
    m_sessions.push_back(std::move(readOnly));

    TQDBLocalCursor& c = buffered();
    std::string name;
    // Folder descending, then Name ascending: folders 3, 2, 2, 1 give c, then b before d, then a.
    // The new index's name is returned through name.
    ASSERT_TRUE(c.AddIndexOnFields({"Folder", "Name"}, {"DESC", "ASC"}, {}, name));
    c.SetIndexName(name);
    EXPECT_EQ(walk(c), (std::vector<std::string>{"c", "b", "d", "a"}));
    // Distinct on Folder collapses the two folder-2 rows, leaving 3.
    c.SetDistinct({"Folder"}, {}, {});
    EXPECT_EQ(walk(c).size(), 3u);
    m_cursors.clear();
    // A byte-for-byte equal file shows the temporary index and the distinct view were kept outside
    // it.
    EXPECT_EQ(readFile(m_dir.file("vault.qdb")), before);
}

}  // namespace

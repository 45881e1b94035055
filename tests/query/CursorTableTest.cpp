// The cursor's life cycle and table maintenance: buffer layout, sessions
// sharing a table, create / delete / empty / rename with their checks, index
// changes, temporary indexes, projection and field access.
#include <cstring>
#include <limits>

#include "query/CursorFixture.h"
#include "query/QDBCursorErrors.h"

using namespace qdb;
using namespace qdbtest;

namespace {

// Adds nothing to CursorFixture; the tests rely on its helpers cursor(), buffered(), add(), walk()
// and field() and on its field numbers kID, kName, kFolder and kNotes.
class CursorTableTest : public CursorFixture {};

// The record data ends exactly where the kNotes slot ends, so kNotes is laid out last; seven bytes
// follow the data, and calculated fields start right behind the whole buffer.
TEST_F(CursorTableTest, BuffersFollowTheTableLayoutWithBookmarkAndFlagBehind) {
    TQDBLocalCursor& c = cursor();
    const TQDBRecordLayout& layout = c.TableFieldDefs.Layout();
    EXPECT_EQ(c.RecordDataSize, layout.MemoryRecordSize());
    EXPECT_EQ(c.RecordDataSize, layout.Slot(kNotes).memoryOffset + layout.Slot(kNotes).memorySize);
    EXPECT_EQ(c.BufferSize, c.RecordDataSize + 7);
    EXPECT_EQ(c.CalcFieldsOffset, c.RecordDataSize + 7);

    CursorBuffer b(c);
    // Filling with 0x5A first makes any byte that InitRecordBuffer leaves untouched show up in the
    // checks below.
    std::memset(b.data(), 0x5A, static_cast<size_t>(c.BufferSize));
    c.InitRecordBuffer(b.data(), true);
    EXPECT_EQ(b.data()[0], 0xFF);  // four fields: one byte of null flags, all set
    // Every byte after the null-flag byte, up to the end of the record data, must be zero, so the
    // field bytes start cleared.
    for (int32_t i = 1; i < c.RecordDataSize; ++i) ASSERT_EQ(b.data()[i], 0) << i;
    // The bookmark is read from the bytes right behind the data, and a fresh buffer holds {-1,
    // 0xFFFF}; the last of the seven bytes, at RecordDataSize + 6, holds the Inserted flag.
    EXPECT_EQ(c.GetBookmark(b.data()), (TQDBRecordID{-1, 0xFFFF}));
    EXPECT_EQ(b.data()[c.RecordDataSize + 6], static_cast<uint8_t>(TQDBBookmarkFlag::Inserted));
}

TEST(CursorBufferSizes, SizesPastA32BitIntegerAreAnOverflow) {
    // One field of n bytes behind one byte of null flags: data size n + 1,
    // buffer size n + 8.
    const int64_t largest = std::numeric_limits<int32_t>::max() - 8;
    struct Case {
        int64_t bytes;
        bool overflows;
    } cases[] = {{0, false}, {largest, false}, {largest + 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // The cast to int32_t loses nothing, because the largest case, 2147483640, is still below
        // INT32_MAX.
        TQDBFieldShape shape{TQDBDeclaredType::Bytes, TQDBStorageType::Bytes, static_cast<int32_t>(c.bytes)};
        TQDBRecordLayout layout(std::span<const TQDBFieldShape>(&shape, 1));
        if (c.overflows) {
            // No sizes come back from the throwing call, so the size checks are skipped.
            ExpectQDBError([&] { RecordBufferSizes(layout); }, kErrCursorIntegerOverflow, "Integer overflow");
            continue;
        }
        TQDBRecordBufferSizes sizes = RecordBufferSizes(layout);
        EXPECT_EQ(sizes.RecordDataSize, c.bytes + 1);
        EXPECT_EQ(sizes.BufferSize, c.bytes + 8);
    }
    // Zero fields need no null-flag byte, so the data size is 0 and only the seven bookmark bytes
    // remain.
    EXPECT_EQ(RecordBufferSizes(TQDBRecordLayout()).BufferSize, 7);  // no fields: only the bookmark
}

// Both sessions must see one database object, so rows added through either cursor appear in both
// walks.
TEST_F(CursorTableTest, TwoSessionsOnOneFileShareTheTable) {
    TQDBLocalSession* other = session();
    EXPECT_EQ(other->Database(), m_session->Database());
    TQDBLocalCursor& a = buffered();
    TQDBLocalCursor& b = buffered(other);
    // Each add is expected to return 0.
    ASSERT_EQ(add(a, "Mail", 1), 0);
    ASSERT_EQ(add(b, "Bank", 2), 0);
    EXPECT_EQ(walk(a), (std::vector<std::string>{"Mail", "Bank"}));
    EXPECT_EQ(walk(b), (std::vector<std::string>{"Mail", "Bank"}));
    // Table lookup ignores case: "records" and "RECORDS" must give the same table object.
    EXPECT_EQ(&m_session->Database()->TableObject("records"), &other->Database()->TableObject("RECORDS"));
}

// A bare cursor that has only a session and a table name, and was never opened, goes straight to
// table maintenance; each operation on an unknown name has its own error code, and OpenTable uses
// different wording.
TEST_F(CursorTableTest, MaintenanceOfAMissingOrTakenTableIsRefused) {
    TQDBLocalCursor c;
    c.Session = m_session;
    c.TableName = "Missing";
    ExpectQDBError([&] { c.DeleteTable(); }, kErrCursorDeleteUnknownTable, "Table 'Missing' not found");
    ExpectQDBError([&] { c.EmptyTable(); }, kErrCursorEmptyUnknownTable, "Table 'Missing' not found");
    ExpectQDBError([&] { c.RenameTable("Other"); }, kErrCursorRenameUnknownTable,
                   "Table 'Missing' not found");
    ExpectQDBError([&] { c.OpenTable(); }, kErrCursorTableNotInList, "Table 'Missing' not exists.");

    TQDBFieldDefs fields;
    fields.AddField("N", TQDBDeclaredType::Integer);
    c.TableName = "Other";
    // Creates "Other" with one integer field N and no indexes or constraints; a second create
    // under the same name must be refused.
    c.CreateTable(fields, TQDBIndexDefs(), TQDBConstraintDefs());
    ExpectQDBError([&] { c.CreateTable(fields, TQDBIndexDefs(), TQDBConstraintDefs()); }, 30395,
                   "Cannot create table. Table 'Other' already exists");
    ExpectQDBError([&] { c.RenameTable("RECORDS"); }, kErrCursorRenameTargetExists,
                   "Table RECORDS already exists");
    // "Other" exists, yet renaming it to itself gives the into-itself error, not the target-exists
    // one.
    ExpectQDBError([&] { c.RenameTable("Other"); }, kErrCursorRenameIntoItself,
                   "Cannot rename table 'Other' into itself");
    // The cursor can still delete its own table afterwards, and the session no longer reports it.
    c.DeleteTable();
    EXPECT_FALSE(m_session->TableExists("Other"));
}

// Renaming to the same name in other case is not refused as a rename into itself; the storage list
// then holds only the new spelling, so the name is replaced, not added.
TEST_F(CursorTableTest, RenamingToAnotherSpellingOfTheSameNameSucceeds) {
    {
        TQDBLocalCursor& c = buffered();
        ASSERT_EQ(add(c, "Mail", 1), 0);
        c.RenameTable("RECORDS");  // closes the cursor first
        EXPECT_FALSE(c.IsOpen);
        EXPECT_EQ(c.TableName, "RECORDS");
        // Reopening shows that the record survived the rename.
        c.OpenTable();
        EXPECT_EQ(c.GetRecordCount(), 1);
    }
    // The cast relies on the fixture's database being a TQDBDiskDatabaseData.
    auto& db = static_cast<TQDBDiskDatabaseData&>(*m_session->Database());
    EXPECT_EQ(db.Storage().TableList().ListNames(), (std::vector<std::string>{"RECORDS"}));
}

// After EmptyTable the count is 0 and the cursor is at BOF; the next insert gets ID 1 again
// instead of 3, so the number sequence was reset too.
TEST_F(CursorTableTest, EmptyingKeepsTheTableAndStartsItsNumbersAgain) {
    TQDBLocalCursor& c = buffered();
    ASSERT_EQ(add(c, "Mail", 1), 0);
    ASSERT_EQ(add(c, "Bank", 1), 0);
    c.EmptyTable();
    EXPECT_EQ(c.GetRecordCount(), 0);
    EXPECT_TRUE(c.AtBOF);
    ASSERT_EQ(add(c, "Shop", 1), 0);
    // From BOF, grmNext lands on the only record.
    ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grOK);
    EXPECT_EQ(field(c, kID), "1");
}

TEST_F(CursorTableTest, IndexChangesAreCheckedAndReloadTheDefinitions) {
    TQDBLocalCursor& c = buffered();
    ASSERT_EQ(add(c, "b", 2), 0);
    ASSERT_EQ(add(c, "a", 1), 0);
    // Before any index change, the only constraint is the unique one on the name.
    ASSERT_EQ(c.ConstraintDefs.Count(), 1);  // the unique name

    TQDBIndexDef byID;
    byID.SetName("ByID");
    byID.Columns.push_back({"ID"});
    byID.Unique = true;
    // Adding a unique index also adds a constraint, which takes the count from 1 to 2.
    c.AddIndex(byID);
    ExpectQDBError([&] { c.AddIndex(byID); }, kErrCursorIndexExists,
                   "Cannot create index 'ByID'. Index already exists");
    EXPECT_NE(c.IndexDefs.FindIndex("ByID"), nullptr);
    EXPECT_EQ(c.ConstraintDefs.Count(), 2);
    // Index names are matched ignoring case; walking ByName gives name order a, b, not the insert
    // order b, a.
    c.SetIndexName("byname");
    EXPECT_EQ(c.IndexID, c.IndexDefs.FindIndex("ByName")->ObjectID());
    EXPECT_EQ(walk(c), (std::vector<std::string>{"a", "b"}));

    ExpectQDBError([&] { c.DeleteIndex("Nope"); }, kErrCursorIndexNotFound,
                   "Cannot delete index 'Nope'. Index not found");
    // Dropping the current index resets IndexID to -1; the count falls from three to two.
    c.DeleteIndex("ByName");
    EXPECT_EQ(c.IndexID, -1);  // the current index went
    EXPECT_EQ(c.IndexDefs.Count(), 2);
    // DeleteAllIndexes removes the constraints as well, which is why a second "a" is accepted
    // below.
    c.DeleteAllIndexes();
    EXPECT_EQ(c.IndexDefs.Count(), 0);
    EXPECT_EQ(c.ConstraintDefs.Count(), 0);
    EXPECT_EQ(add(c, "a", 3), 0);  // no unique name any more
}

TEST_F(CursorTableTest, TemporaryIndexesServeTheirCursorAndGoWithIt) {
    TQDBLocalCursor& c = buffered();
    // The records are c/1, a/3 and b/2, so descending folder order is a, b, c.
    for (auto [name, folder] : {std::pair{"c", 1}, {"a", 3}, {"b", 2}}) ASSERT_EQ(add(c, name, folder), 0);
    std::string name;
    // AddIndexOnFields returns false when an index on those fields already exists and puts its
    // name in name; "folder" matches ByFolder despite the case. With DESC there is no such index,
    // so it creates one, returns true and gives it a name starting with TEMPORARY_INDEX_.
    EXPECT_FALSE(c.AddIndexOnFields({"folder"}, {}, {}, name));
    EXPECT_EQ(name, "ByFolder");
    EXPECT_FALSE(c.IndexExistsOnFields({"Folder"}, {"DESC"}, {""}));
    EXPECT_TRUE(c.AddIndexOnFields({"Folder"}, {"DESC"}, {""}, name));
    EXPECT_EQ(name.rfind("TEMPORARY_INDEX_", 0), 0u) << name;
    EXPECT_TRUE(c.IndexExistsOnFields({"Folder"}, {"DESC"}, {""}));
    c.SetIndexName(name);
    EXPECT_EQ(walk(c), (std::vector<std::string>{"a", "b", "c"}));
    // The new folder 4 must come first in the descending walk.
    ASSERT_EQ(add(c, "d", 4), 0);  // kept up to date by every insert
    EXPECT_EQ(walk(c), (std::vector<std::string>{"d", "a", "b", "c"}));

    TQDBLocalCursor& other = cursor();  // another cursor does not see it
    EXPECT_EQ(other.IndexDefs.FindIndex(name), nullptr);
    EXPECT_FALSE(other.IndexExistsOnFields({"Folder"}, {"DESC"}, {""}));
    // Once c is closed, another cursor still reads two index definitions, and the table metadata
    // has no entry for the temporary name: closing drops only the temporary index.
    c.CloseTable();
    EXPECT_EQ(other.GetIndexDefs().Count(), 2);
    EXPECT_EQ(m_session->Database()->TableObject("Records").Metadata().Indexes.FindIndex(name), nullptr);
}

TEST_F(CursorTableTest, ProjectionShowsChosenFieldsUnderTheirNewNames) {
    TQDBLocalCursor& c = buffered();
    ASSERT_EQ(add(c, "Mail", 7), 0);
    // Each argument check fails before anything changes, so ProjectionSet is still false after all
    // three.
    ExpectQDBError([&] { c.SetProjection({"Name"}, {}); }, kErrProjectionListsLength,
                   "Error - different lists length. L1 = 1, L2 = 0");
    ExpectQDBError([&] { c.SetProjection({}, {}); }, kErrProjectionEmpty,
                   "No fields were specified while setting projection");
    ExpectQDBError(
        [&] {
            c.SetProjection({"Name", "Size"}, {"", ""});
        },
        kErrProjectionUnknownField, "Cannot find field Size");
    EXPECT_FALSE(c.ProjectionSet);

    // Pairs are (source field, new name). An empty new name keeps the source name, and a clash
    // gets a suffix: Folder takes "Name", so the plain Name becomes "Name_1". PhysicalFieldNo maps
    // a visible position to the table's field number.
    c.SetProjection({"Folder", "Name", "Name"}, {"Name", "", "Title"});
    ASSERT_EQ(c.FieldDefs.Count(), 3);
    EXPECT_EQ(c.FieldDefs.Field(0).Name(), "Name");
    EXPECT_EQ(c.FieldDefs.Field(1).Name(), "Name_1");
    EXPECT_EQ(c.FieldDefs.Field(2).Name(), "Title");
    EXPECT_EQ(c.PhysicalFieldNo(0), kFolder);
    EXPECT_EQ(c.PhysicalFieldNo(2), kName);

    c.CloseTable();  // the dataset reopens on the same cursor
    // The projection survives a close and reopen: three visible fields remain.
    c.OpenTable();
    EXPECT_EQ(c.FieldDefs.Count(), 3);
    ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grOK);
    EXPECT_EQ(c.GetFieldValue(0, false).AsInteger(), 7);       // visible "Name" is Folder
    EXPECT_EQ(c.GetFieldValue(kFolder, true).AsInteger(), 7);  // physical number
    EXPECT_EQ(c.GetFieldValue(2, false).AsAnsiString(), "Mail");
    // Visible numbers are checked against the visible count 3, physical ones against the table's
    // 4, so the second argument decides which count bounds the number.
    ExpectQDBError([&] { c.GetFieldValue(3, false); }, kErrInvalidFieldNumber,
                   "Invalid field number - FieldNo = 3, FieldCount = 3");
    ExpectQDBError([&] { c.GetFieldValue(4, true); }, kErrInvalidFieldNumber,
                   "Invalid field number - FieldNo = 4, FieldCount = 4");
    // Index lookups take the visible names.
    EXPECT_TRUE(c.IndexExistsOnFields({"Title"}, {}, {}));
    // Locate takes the visible name, also ignoring case: "title" finds Mail.
    EXPECT_TRUE(c.Locate("title", {text("Mail")}, false, false));
}

TEST_F(CursorTableTest, FieldValuesConvertAndNullsSetTheFlag) {
    TQDBLocalCursor& c = buffered();
    // After initialising with false, the text "42" stored in the integer Folder field reads back
    // as 42 and clears the null flag; an empty TQDBVariant sets the field to NULL.
    c.InitRecordBuffer(c.CurrentBuffer, false);
    c.SetFieldValue(kFolder, false, text("42"));
    EXPECT_EQ(c.GetFieldValue(kFolder, false).AsInteger(), 42);
    EXPECT_FALSE(IsFieldNull(c.CurrentBuffer, kFolder));
    c.SetFieldValue(kFolder, false, TQDBVariant());
    EXPECT_TRUE(c.GetFieldValue(kFolder, false).IsNull());
    c.SetFieldValue(kName, false, text(std::string(60, 'x')));  // cut to the declared size
    // From these numbers, Name's declared size is 50 bytes.
    EXPECT_EQ(c.GetFieldValue(kName, false).AsAnsiString(), std::string(50, 'x'));
    // The cut never splits a character: a two-byte "\xC3\xA4" that would end
    // at byte 51, or a four-byte one at 50, goes whole.
    for (const std::string& tail : {std::string("\xC3\xA4"), std::string("\xF0\x9F\x98\x80")}) {
        c.SetFieldValue(kName, false, text(std::string(49, 'x') + tail));
        EXPECT_EQ(c.GetFieldValue(kName, false).AsAnsiString(), std::string(49, 'x'));
    }
    // 48 + 2 = 50 bytes, so the two-byte character is kept.
    c.SetFieldValue(kName, false, text(std::string(48, 'x') + "\xC3\xA4"));  // fits exactly
    EXPECT_EQ(c.GetFieldValue(kName, false).AsAnsiString(), std::string(48, 'x') + "\xC3\xA4");
}

TEST_F(CursorTableTest, KeyPaddingZeroesNullFieldsAndStringTails) {
    TQDBLocalCursor& c = cursor();
    CursorBuffer a(c), b(c);
    c.InitRecordBuffer(a.data(), false);
    c.InitRecordBuffer(b.data(), false);
    const TQDBFieldSlot& name = c.TableFieldDefs.Layout().Slot(kName);
    const TQDBFieldSlot& folder = c.TableFieldDefs.Layout().Slot(kFolder);
    // The two buffers differ only past the string terminator and in Folder, whose bytes are those
    // of a NULL field; after PadKeyBuffer, both must compare equal over the whole record data.
    std::memcpy(a.data() + name.memoryOffset, "ab\0zz", 5);  // garbage behind the terminator
    std::memcpy(b.data() + name.memoryOffset, "ab\0yy", 5);
    // Passing false marks Name as holding a value, so its bytes up to the terminator take part in
    // the key; Folder stays NULL from the initialisation.
    SetFieldNull(a.data(), kName, false);
    SetFieldNull(b.data(), kName, false);
    a.data()[folder.memoryOffset] = 9;  // bytes of a NULL field
    c.PadKeyBuffer(a.data());
    c.PadKeyBuffer(b.data());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), static_cast<size_t>(c.RecordDataSize)), 0);
    // Padding keeps the string's own bytes: "b" is still at offset 1.
    EXPECT_EQ(a.data()[name.memoryOffset + 1], 'b');
}

// After Folder is renamed to Group, an index on Group exists and ByFolder still walks the record,
// so the rename carried the indexes along.
TEST_F(CursorTableTest, RenamedFieldsKeepTheirIndexes) {
    TQDBLocalCursor& c = buffered();
    ASSERT_EQ(add(c, "Mail", 1), 0);
    c.RenameField("Folder", "Group");
    EXPECT_EQ(c.FieldDefs.Field(kFolder).Name(), "Group");
    EXPECT_TRUE(c.IndexExistsOnFields({"Group"}, {}, {}));
    c.SetIndexName("ByFolder");
    EXPECT_EQ(walk(c), (std::vector<std::string>{"Mail"}));
}

}  // namespace

// Table operations: create, insert, update, delete with index, BLOB, header
// and commit upkeep; auto-increment values; structure changes; and what a
// failure leaves behind.
#include <sys/wait.h>
#include <unistd.h>

#include "tables/QDBBlobManager.h"
#include "tables/QDBRecordPage.h"
#include "tables/TableFixtures.h"

using namespace qdb;
using namespace qdbtest;

namespace {

// Fixture helpers over TableFixture. indexID turns an index name into the object ID that rows()
// takes to walk in that index's order. insert runs the same steps as a client insert, in this
// order: build the record, fill auto-increment fields, check constraints, then store it.
class TableDataTest : public TableFixture {
protected:
    // The index is found by name in the table's metadata, and its object ID is returned.
    int32_t indexID(const std::string& name) { return table().Metadata().Indexes.FindIndex(name)->ObjectID(); }
    // Auto-increment values are filled before CheckConstraints, so the checks see the final ID. A
    // refused InsertRecord is only counted as a test failure, and the ID is still returned.
    TQDBRecordID insert(IQDBTableClient& c, const std::vector<std::optional<std::string>>& values) {
        TQDBTableData& t = table();
        std::vector<uint8_t> r = record(t, values);
        t.FillAutoincFields(c, r.data());
        t.CheckConstraints(c.ClientSession(), r.data(), nullptr);
        TQDBRecordID id;
        EXPECT_TRUE(t.InsertRecord(c, r.data(), id));
        return id;
    }
};

// Three records go in with ID left null, so they get IDs 1, 2 and 3. Storage order is insert
// order, ByName sorts on the name, and ByFolder sorts on the folder value. The order must survive
// a reopen and a read from a separate process.
TEST_F(TableDataTest, RecordsComeBackInStorageAndIndexOrderAfterReopening) {
    createVault();
    TQDBSessionClient c(m_session);
    table().Open(c);
    insert(c, {std::nullopt, "Carol", "2"});
    insert(c, {std::nullopt, "Alice", "1"});
    insert(c, {std::nullopt, "Bob", "2"});
    const std::vector<std::string> physical = {"1|Carol|2", "2|Alice|1", "3|Bob|2"};
    const std::vector<std::string> byName = {"2|Alice|1", "3|Bob|2", "1|Carol|2"};
    EXPECT_EQ(rows(table(), c), physical);
    EXPECT_EQ(rows(table(), c, indexID("ByName")), byName);
    // Carol and Bob share folder 2 and keep their storage order after Alice's folder 1.
    EXPECT_EQ(rows(table(), c, indexID("ByFolder")), (std::vector<std::string>{"2|Alice|1", "1|Carol|2", "3|Bob|2"}));
    table().Close(c);

    reopen();
    TQDBSessionClient c2(m_session);
    table().Open(c2);
    EXPECT_EQ(table().RecordCount(c2), 3);
    EXPECT_EQ(rows(table(), c2, indexID("ByName")), byName);
    table().Close(c2);
    // The parent drops its session and database object before forking. open() at the end of the
    // test rebuilds them for the fixture.
    m_db->UnregisterSession(m_session);
    m_db.reset();

    // A new process opens the file and reads the same records.
    int fds[2];
    // The child writes the names it reads into the pipe, and the parent collects them.
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    // Child: it opens the file by path and password and walks every record with grmNext. Field 1
    // (the name) of each record is appended with a comma. The exit status stays 1 unless every
    // step finishes without an exception.
    if (pid == 0) {
        close(fds[0]);
        int status = 1;
        try {
            TQDBPassword pw = Password("pw");
            TQDBDiskDatabaseData db(path(), pw);
            int32_t s = db.RegisterSession(false);
            TQDBSessionClient cc(s);
            TQDBTableData& t = db.TableObject("records");
            t.Open(cc);
            std::vector<uint8_t> buffer(static_cast<size_t>(t.Layout().MemoryRecordSize()));
            TQDBGetRecordRequest r;
            // First starts the walk at the first record. It is cleared after each record found so
            // that later calls step forward. Index -1 gives storage order.
            r.Mode = TQDBGetRecordMode::grmNext;
            r.First = true;
            r.Buffer = buffer.data();
            std::string all;
            while (t.GetRecord(cc, -1, r) == TQDBGetRecordResult::Found) {
                r.First = false;
                TQDBVariant v;
                ReadFieldValue(t.Layout(), buffer.data(), 1, v, false);
                all += v.AsAnsiString() + ",";
            }
            (void)!write(fds[1], all.data(), all.size());
            t.Close(cc);
            status = 0;
        } catch (...) {
        }
        // _exit ends the child without running the test framework's exit handlers a second time.
        _exit(status);
    }
    // The parent closes its write end so that read returns 0 once the child has exited.
    close(fds[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(got, "Carol,Alice,Bob,");
    open();
}

// A given ID of 10 moves the counter, so the next null ID gets 11, and the value survives a
// reopen. A byte auto-increment with MinValue 7 and MaxValue 255 is then run to its limit, once
// bounded and once cycled.
TEST_F(TableDataTest, AutoIncrementFollowsGivenValuesAndItsLimits) {
    createVault();
    TQDBSessionClient c(m_session);
    table().Open(c);
    insert(c, {std::nullopt, "a", "1"});
    insert(c, {"10", "b", "1"});
    insert(c, {std::nullopt, "c", "1"});
    EXPECT_EQ(rows(table(), c), (std::vector<std::string>{"1|a|1", "10|b|1", "11|c|1"}));
    table().Close(c);
    reopen();  // the last value is kept in the table header
    TQDBSessionClient c2(m_session);
    table().Open(c2);
    insert(c2, {std::nullopt, "d", "1"});
    EXPECT_EQ(rows(table(), c2).back(), "12|d|1");
    table().Close(c2);

    for (bool cycled : {false, true}) {
        SCOPED_TRACE(cycled);
        TQDBFieldDefs fields;
        TQDBFieldDef& b = fields.AddField("B", TQDBDeclaredType::AutoIncByte);
        b.MaxValue = 255;
        b.MinValue = 7;
        b.Cycled = cycled;
        const std::string name = cycled ? "Cycled" : "Bounded";
        m_db->CreateTable(name, fields, TQDBIndexDefs(), TQDBConstraintDefs());
        TQDBTableData& t = table(name);
        TQDBSessionClient cc(m_session);
        t.Open(cc);
        // Values start at 1 even though MinValue is 7. The minimum only appears when a cycled
        // field wraps after 255.
        for (int i = 1; i <= 255; ++i) ASSERT_EQ(t.NextAutoincValue(0), i);
        if (cycled) {
            EXPECT_EQ(t.NextAutoincValue(0), 7);
        } else {
            ExpectQDBError([&] { t.NextAutoincValue(0); }, 30608, "Autoinc max value exceeded for field 'B'");
        }
        // The argument is a field number, and this table has only field 0.
        ExpectQDBError([&] { t.NextAutoincValue(5); }, 30610, "Field #5 not found");
        t.Close(cc);
    }
}

// The unique ByName index refuses a second "Alice". By default the refusal is thrown; with the
// last argument true it is returned as false. After that, a client that fails once the record is
// stored must leave no trace of the insert.
TEST_F(TableDataTest, UniqueIndexAndAFailedInsertLeaveTheTableAsItWas) {
    createVault();
    TQDBSessionClient c(m_session);
    table().Open(c);
    insert(c, {std::nullopt, "Alice", "1"});
    std::vector<uint8_t> dup = record(table(), {std::nullopt, "Alice", "2"});
    EXPECT_THROW(table().CheckConstraints(m_session, dup.data(), nullptr), EQDBException);
    EXPECT_FALSE(table().CheckConstraints(m_session, dup.data(), nullptr, true));

    // A failure after the record went in (here the cursor's bookkeeping)
    // undoes everything: record, keys, BLOB pages and counts.
    struct FailingClient : TQDBSessionClient {
        using TQDBSessionClient::TQDBSessionClient;
        // This runs after the record is stored, so the insert's undo path has to roll back work
        // already done.
        void ClientRecordStored(const TQDBRecordID&, const uint8_t*) override {
            RaiseError(30999, "bookkeeping failed");
        }
    } failing(m_session);
    std::vector<uint8_t> r = record(table(), {std::nullopt, "Zed", "3"});
    {
        // A 6000-byte value is written to BLOB field 3 before the insert, so the failed insert
        // also has BLOB pages to give back.
        auto stream = table().OpenBlobStream(failing, r.data(), 3, true);
        std::string notes(6000, 'n');
        stream->Stream().Write(notes.data(), static_cast<int64_t>(notes.size()));
        table().SaveBlobStream(r.data(), *stream);
    }
    table().FillAutoincFields(failing, r.data());
    TQDBRecordID id;
    EXPECT_FALSE(table().InsertRecord(failing, r.data(), id));
    EXPECT_EQ(table().LastError(), "bookkeeping failed - Native error: 30999");
    EXPECT_EQ(table().RecordCount(c), 1);
    EXPECT_EQ(rows(table(), c), std::vector<std::string>{"1|Alice|1"});
    EXPECT_EQ(rows(table(), c, indexID("ByName")), std::vector<std::string>{"1|Alice|1"});
    // Zed gets ID 2 rather than 3, which shows the failed insert's auto-increment value was
    // released.
    insert(c, {std::nullopt, "Zed", "3"});  // the auto-increment value was given back too
    EXPECT_EQ(rows(table(), c).back(), "2|Zed|3");
    table().Close(c);
}

// An update with identical old and new images leaves both the change counter and the file bytes
// untouched. A renamed record keeps its storage slot but moves within ByName. Deleting it removes
// its key and lowers the count.
TEST_F(TableDataTest, UpdatesMoveIndexEntriesAndAnUnchangedUpdateTouchesNothing) {
    createVault();
    TQDBSessionClient c(m_session);
    table().Open(c);
    TQDBRecordID alice = insert(c, {std::nullopt, "Alice", "1"});
    insert(c, {std::nullopt, "Bob", "2"});
    std::vector<uint8_t> r(static_cast<size_t>(table().Layout().MemoryRecordSize()));
    TQDBGetRecordRequest get;
    get.RecordID = alice;
    get.Buffer = r.data();
    ASSERT_EQ(table().GetRecord(c, -1, get), TQDBGetRecordResult::Found);

    const int32_t counter = table().ChangeCounter();
    const std::vector<uint8_t> fileBefore = readFile(path());
    std::vector<uint8_t> same = r;
    EXPECT_TRUE(table().UpdateRecord(c, r.data(), same.data(), alice));
    EXPECT_EQ(table().ChangeCounter(), counter);
    EXPECT_EQ(readFile(path()), fileBefore);

    std::vector<uint8_t> renamed = record(table(), {"1", "Zoe", "1"});
    ASSERT_TRUE(table().UpdateRecord(c, r.data(), renamed.data(), alice));
    EXPECT_EQ(rows(table(), c, indexID("ByName")), (std::vector<std::string>{"2|Bob|2", "1|Zoe|1"}));
    EXPECT_EQ(rows(table(), c), (std::vector<std::string>{"1|Zoe|1", "2|Bob|2"}));

    ASSERT_TRUE(table().DeleteRecord(c, renamed.data(), alice));
    EXPECT_EQ(rows(table(), c, indexID("ByName")), (std::vector<std::string>{"2|Bob|2"}));
    EXPECT_EQ(table().RecordCount(c), 1);
    table().Close(c);
}

// A 5000-byte string field cannot fit a page. Creation is refused with no table left behind, as it
// is with an empty field list. Creating the same vault a second time fails with 30395.
TEST_F(TableDataTest, ARecordTooLargeForAPageLeavesNoTable) {
    TQDBFieldDefs fields;
    fields.AddField("Big", TQDBDeclaredType::String, 5000);
    ExpectQDBError([&] { m_db->CreateTable("Big", fields, TQDBIndexDefs(), TQDBConstraintDefs()); }, kErrRecordTooLarge,
                   "Cannot create table. Record is too large to fit in current database page. Please increase page "
                   "size of database file or decrease record size");
    EXPECT_FALSE(m_db->TableExists("Big"));
    ExpectQDBError([&] { m_db->CreateTable("None", TQDBFieldDefs(), TQDBIndexDefs(), TQDBConstraintDefs()); }, 30600,
                   "Error creating table - no fields were specified");
    createVault();
    ExpectQDBError([&] { createVault(); }, 30395);
}

// Renaming a field carries it into the index columns and survives a reopen. Field lookup ignores
// case ("title"). EmptyTable restarts auto-increment at 1. Renaming the table is refused while c2
// still has it open and succeeds after Close. TableExists also ignores case.
TEST_F(TableDataTest, RenamedFieldsKeepTheirIndexesAndTablesRenameEmptyAndGo) {
    createVault();
    TQDBSessionClient c(m_session);
    table().Open(c);
    insert(c, {std::nullopt, "Bob", "1"});
    insert(c, {std::nullopt, "Al", "1"});
    table().RenameField("name", "Title");
    ExpectQDBError([&] { table().RenameField("Missing", "X"); }, 30606, "Field 'Missing' not found");
    ExpectQDBError([&] { table().RenameField("Title", "Folder"); }, 30607,
                   "Cannot rename field 'Title'. Field 'Folder' already exists");
    EXPECT_EQ(table().Metadata().Indexes.FindIndex("ByName")->Columns[0].FieldName, "Title");
    table().Close(c);
    reopen();
    TQDBSessionClient c2(m_session);
    table().Open(c2);
    EXPECT_NE(table().Metadata().Fields.FindField("title"), nullptr);
    insert(c2, {std::nullopt, "Cy", "1"});
    // ByName now keys on Title and keeps name order for the new record.
    EXPECT_EQ(rows(table(), c2, indexID("ByName")), (std::vector<std::string>{"2|Al|1", "1|Bob|1", "3|Cy|1"}));

    table().EmptyTable(c2);
    EXPECT_EQ(table().RecordCount(c2), 0);
    EXPECT_EQ(rows(table(), c2), std::vector<std::string>{});
    insert(c2, {std::nullopt, "Dee", "1"});
    EXPECT_EQ(rows(table(), c2), std::vector<std::string>{"1|Dee|1"});  // auto-increment starts again
    ExpectQDBError([&] { table().RenameTable("Other"); }, 30605);
    table().Close(c2);

    table().RenameTable("Cards");
    EXPECT_TRUE(m_db->TableExists("cards"));
    EXPECT_FALSE(m_db->TableExists("Records"));
    TQDBTableData& cards = table("Cards");
    cards.DeleteTable(c2);
    EXPECT_EQ(m_db->Storage().TableList().ListNames(), std::vector<std::string>{});
}

// A unique index over Folder meets two records with folder 1, so AddIndex fails with 30532 and the
// index is not kept. A unique index over the distinct IDs is built and lists both rows.
TEST_F(TableDataTest, AUniqueIndexOverDuplicateKeysIsRefused) {
    createVault();
    TQDBSessionClient c(m_session);
    table().Open(c);
    insert(c, {std::nullopt, "Alice", "1"});
    insert(c, {std::nullopt, "Bob", "1"});
    TQDBIndexDef byFolder;
    byFolder.SetName("UniqueFolder");
    byFolder.Unique = true;
    byFolder.Columns.push_back({"Folder"});
    ExpectQDBError([&] { table().AddIndex(byFolder, c); }, 30532,
                   "Constraint unique 'UniqueFolder' violated. Duplicate found.");
    EXPECT_EQ(table().Metadata().Indexes.FindIndex("UniqueFolder"), nullptr);
    TQDBIndexDef byID;
    byID.SetName("UniqueID");
    byID.Unique = true;
    byID.Columns.push_back({"ID"});
    table().AddIndex(byID, c);
    EXPECT_EQ(rows(table(), c, indexID("UniqueID")), (std::vector<std::string>{"1|Alice|1", "2|Bob|1"}));
    table().Close(c);
}

// An exclusive open is refused while a shared cursor holds the table. Once the exclusive cursor is
// in, a shared one may still join, which gives a count of 2.
TEST_F(TableDataTest, ExclusiveUseNeedsTheOnlyCursor) {
    createVault();
    TQDBSessionClient shared(m_session);
    TQDBSessionClient exclusive(m_session, false, true);
    table().Open(shared);
    ExpectQDBError([&] { table().Open(exclusive); }, 30602,
                   "Cannot access table 'Records' in exclusive mode. Probably the table is open by another cursors");
    table().Close(shared);
    table().Open(exclusive);
    table().Open(shared);  // a later shared cursor joins the exclusive one
    EXPECT_EQ(table().CursorCount(), 2u);
    table().Close(shared);
    table().Close(exclusive);
}

// A 9000-byte BLOB spans several pages and is read back whole after a reopen. Deleting its record
// frees those pages.
TEST_F(TableDataTest, BlobValuesAreStoredReadAndFreedWithTheirRecords) {
    createVault();
    TQDBSessionClient c(m_session);
    TQDBTableData& t = table();
    t.Open(c);
    // A repeating a–z pattern makes a misplaced or missing block show up in the comparison.
    std::string notes(9000, '\0');
    for (size_t i = 0; i < notes.size(); ++i) notes[i] = static_cast<char>('a' + i % 26);
    std::vector<uint8_t> r = record(t, {std::nullopt, "Blob", "1"});
    {
        auto stream = t.OpenBlobStream(c, r.data(), 3, true);
        ASSERT_EQ(stream->Stream().Write(notes.data(), static_cast<int64_t>(notes.size())),
                  static_cast<int64_t>(notes.size()));
        t.SaveBlobStream(r.data(), *stream);
    }
    t.FillAutoincFields(c, r.data());
    TQDBRecordID id;
    ASSERT_TRUE(t.InsertRecord(c, r.data(), id));
    t.Close(c);
    reopen();
    TQDBSessionClient c2(m_session);
    TQDBTableData& t2 = table();
    t2.Open(c2);
    std::vector<uint8_t> back(static_cast<size_t>(t2.Layout().MemoryRecordSize()));
    TQDBGetRecordRequest get;
    get.RecordID = id;
    get.Buffer = back.data();
    ASSERT_EQ(t2.GetRecord(c2, -1, get), TQDBGetRecordResult::Found);
    {
        auto stream = t2.OpenBlobStream(c2, back.data(), 3, false);
        // The buffer is 10 bytes larger than the value, so the read must stop at the stored length
        // and return 9000.
        std::string read(notes.size() + 10, '\0');
        EXPECT_EQ(stream->Stream().Read(read.data(), static_cast<int64_t>(read.size())),
                  static_cast<int64_t>(notes.size()));
        read.resize(notes.size());
        EXPECT_EQ(read, notes);
    }
    t2.ReleaseBlobs(back.data(), true);
    // The last used page is taken before the delete. Freeing the BLOB pages must bring it down.
    const int32_t pagesWithBlob = m_db->Storage().PageManager().Header().LastUsedPage;
    ASSERT_TRUE(t2.DeleteRecord(c2, back.data(), id));
    EXPECT_LT(m_db->Storage().PageManager().Header().LastUsedPage, pagesWithBlob);
    t2.Close(c2);
}

}  // namespace

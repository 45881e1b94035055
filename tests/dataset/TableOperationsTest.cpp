// Table-level operations of the table component: create with checks,
// rename, restructure, field renames, indexes, the table copy and its
// messages, and exclusive use for delete and empty across processes.
#include <sys/wait.h>
#include <unistd.h>

#include "DataSetFixture.h"

namespace qdbtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

class TableOperationsTest : public DataSetFixture {};

TEST_F(TableOperationsTest, RenamingAPrimaryKeyFieldKeepsTheKeyWorking) {
    qdb::TQDBTable t;
    t.SetDatabaseName("Vault");
    t.SetTableName("Codes");
    t.FieldDefs.Add("Code", qdb::TFieldType::ftInteger);
    t.FieldDefs.Add("Text", qdb::TFieldType::ftString, 10);
    t.IndexDefs.Add("PK", "Code", qdb::ixPrimary);
    t.CreateTable();
    t.Open();
    t.AppendRecord({int32_t(1), std::string("one")});
    t.Close();
    t.RenameField("Code", "Key");
    EXPECT_EQ(t.FieldDefs[0].Name, "Key");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        t.Open();
        EXPECT_EQ(t.FieldByName("Key").AsInteger(), 1);
        t.AppendRecord({int32_t(10 + round), std::string("next")});
        // Still a primary key: a duplicate is refused.
        t.Append();
        t.FieldByName("Key").SetAsInteger(1);
        EXPECT_THAT(ErrorOf([&] { t.Post(); }).Message, HasSubstr("Primary Key constraint"));
        t.Cancel();
        t.Close();
        db->Close();  // and after reopening the file
    }
    t.Open();
    EXPECT_EQ(t.RecordCount(), 3);
}

TEST_F(TableOperationsTest, BlobCompressionModeIsCheckedAtCreate) {
    for (int mode : {0, 10}) {
        SCOPED_TRACE(mode);
        qdb::TQDBTable t;
        t.SetDatabaseName("Vault");
        t.SetTableName("Pictures");
        t.FieldDefs.Add("Name", qdb::TFieldType::ftString, 10);
        qdb::TQDBDataFieldDef& photo = t.FieldDefs.Add("Photo", qdb::TFieldType::ftBlob);
        photo.BlobCompressionAlgorithm = 1;
        photo.BlobCompressionMode = static_cast<uint8_t>(mode);
        EXPECT_THAT(
            ErrorOf([&] { t.CreateTable(); }).Message,
            HasSubstr("Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'Photo'. Cannot "
                      "create table 'Pictures'"));
        EXPECT_FALSE(t.Exists());
    }
    // Without compression the mode is not used.
    qdb::TQDBTable t;
    t.SetDatabaseName("Vault");
    t.SetTableName("Pictures");
    t.FieldDefs.Add("Photo", qdb::TFieldType::ftBlob);
    t.CreateTable();
    EXPECT_TRUE(t.Exists());
}

TEST_F(TableOperationsTest, RenameRestructureAndIndexes) {
    sample().Close();
    qdb::TQDBTable t;
    t.SetDatabaseName("Vault");
    t.SetTableName("Accounts");
    t.RenameTable("Logins");
    EXPECT_EQ(t.TableName(), "Logins");
    EXPECT_THAT(ErrorOf([&] { t.RenameTable("Root"); }).Message, HasSubstr("Table Root already exists"));
    // Restructure: a field dropped, one added, one widened, an index more.
    t.UpdateFieldDefs();
    t.UpdateIndexDefs();
    t.FieldDefs = qdb::TQDBDataFieldDefs();
    t.FieldDefs.Add("RootID", qdb::TFieldType::ftInteger);
    t.FieldDefs.Add("Title", qdb::TFieldType::ftString, 80);
    t.FieldDefs.Add("Url", qdb::TFieldType::ftString, 100);
    t.FieldDefs.Add("Notes", qdb::TFieldType::ftMemo);
    t.IndexDefs.Add("ByRootOnly", "RootID");
    int progressCalls = 0;
    t.OnRestructureProgress = [&](qdb::TQDBTable&, int, bool&) { ++progressCalls; };
    t.RestructureTable();
    EXPECT_GT(progressCalls, 0);
    t.Open();
    EXPECT_EQ(t.FieldCount(), 4);
    EXPECT_EQ(t.FieldByName("Title").Size(), 80);
    EXPECT_THAT(Dump(t), ElementsAre("1|Bank|~|pin 1234\nsecond line", "3|Mail|~|~", "12|Shop|~|~",
                                     "3|Forum|~|~", "1|Cloud|~|~"));
    std::vector<std::string> indexes;
    t.GetIndexNames(indexes);
    EXPECT_THAT(indexes, UnorderedElementsAre("ByTitle", "ByRoot", "ByRootOnly"));
    std::vector<std::string> tablesNow;
    db->GetTableNames(tablesNow);
    EXPECT_THAT(tablesNow, UnorderedElementsAre("Logins", "Root"));  // no OLD_ copy left
    // Index order, and index changes on the open table.
    t.SetIndexName("ByTitle");
    EXPECT_THAT(titles(t), ElementsAre("Bank", "Cloud", "Forum", "Mail", "Shop"));
    t.AddIndex("ByUrlDesc", "Title", qdb::ixDescending);
    t.SetIndexName("ByUrlDesc");
    EXPECT_THAT(titles(t), ElementsAre("Shop", "Mail", "Forum", "Cloud", "Bank"));
    t.DeleteIndex("ByUrlDesc");  // the current one: back to storage order
    EXPECT_THAT(titles(t), ElementsAre("Bank", "Mail", "Shop", "Forum", "Cloud"));
    EXPECT_THAT(ErrorOf([&] { t.DeleteIndex("ByUrlDesc"); }).Message, HasSubstr("Index not found"));
    EXPECT_THAT(ErrorOf([&] { t.SetIndexName("Nope"); }).Message, HasSubstr("Index 'Nope' not found"));
    t.SetIndexFieldNames("RootID;Title");
    EXPECT_THAT(titles(t), ElementsAre("Bank", "Cloud", "Forum", "Mail", "Shop"));
    // Fields with no index of their own get a temporary one.
    t.SetIndexFieldNames("Url;Title");
    EXPECT_EQ(titles(t).size(), 5u);
    t.Close();
    t.UpdateIndexDefs();
    EXPECT_EQ(t.IndexDefs.Count(), 3);  // the temporary index went with the cursor
    // Empty and delete.
    t.EmptyTable();
    t.Open();
    EXPECT_EQ(t.RecordCount(), 0);
    t.Close();
    t.DeleteTable();
    EXPECT_FALSE(t.Exists());
}

TEST_F(TableOperationsTest, KeySearchRangesAndMasterDetail) {
    qdb::TQDBTable& t = sample();
    t.SetIndexName("ByRoot");
    ASSERT_TRUE(t.FindKey({int32_t(3), std::string("Mail")}));
    EXPECT_EQ(t.FieldByName("Login").AsString(), "bob");
    EXPECT_FALSE(t.FindKey({int32_t(3), std::string("Nothing")}));
    EXPECT_EQ(t.FieldByName("Login").AsString(), "bob");
    t.FindNearest({int32_t(4)});
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Shop");
    t.SetKey();
    t.FieldByName("RootID").SetAsInteger(1);
    EXPECT_THAT(ErrorOf([&] { t.FieldByName("Login").SetAsString("x"); }).Message,
                HasSubstr("Field Login is not in the current index"));
    t.KeyFieldCount = 1;
    ASSERT_TRUE(t.GotoKey());
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Bank");
    t.SetRange({int32_t(1)}, {int32_t(3)});
    EXPECT_THAT(titles(t), ElementsAre("Bank", "Cloud", "Forum", "Mail"));
    EXPECT_EQ(t.RecordCount(), 4);
    t.CancelRange();
    EXPECT_EQ(t.RecordCount(), 5);
    // A detail table follows its master's current record.
    qdb::TQDBTable& root = open("Root");
    for (const char* name : {"Personal", "Two", "Work"})
        root.AppendRecord({std::monostate{}, std::string(name)});
    qdb::TQDBTable detail;
    detail.SetDatabaseName("Vault");
    detail.SetTableName("Accounts");
    detail.SetIndexName("ByRoot");
    detail.SetMasterSource(&root);
    detail.SetMasterFields("RootID");
    detail.Open();
    root.First();
    EXPECT_THAT(titles(detail), ElementsAre("Bank", "Cloud"));
    root.Next();
    EXPECT_TRUE(detail.IsEmpty());
    root.Next();
    EXPECT_THAT(titles(detail), ElementsAre("Forum", "Mail"));
    EXPECT_THAT(ErrorOf([&] { root.SetMasterSource(&detail); }).Message,
                HasSubstr("Circular datalinks are not allowed"));
    detail.SetMasterSource(nullptr);
    EXPECT_EQ(detail.RecordCount(), 5);
}

TEST_F(TableOperationsTest, CopyTableToAndItsMessages) {
    qdb::TQDBTable& t = sample();
    t.SetRecNo(3);
    std::string errors;
    bool go = true;
    const RaisedError self = ErrorOf([&] { t.CopyTableTo("ACCOUNTS", errors, go); });
    EXPECT_EQ(self.Code, 30447);
    EXPECT_THAT(self.Message, HasSubstr("Cannot copy table 'Vault.Accounts' into it self"));
    ASSERT_TRUE(t.CopyTableTo("Copy", errors, go));
    EXPECT_EQ(errors, "");
    EXPECT_EQ(t.FieldByName("Title").AsString(), "Shop");  // the current record is kept
    const RaisedError exists = ErrorOf([&] { t.CopyTableTo("Copy", errors, go); });
    EXPECT_EQ(exists.Code, 30448);
    EXPECT_THAT(exists.Message, HasSubstr("Table 'Vault.Copy' already exists"));
    // Ignoring errors: the text is collected and the copy does not run.
    qdb::TQDBCopyTableOptions ignore;
    ignore.IgnoreErrors = true;
    EXPECT_FALSE(t.CopyTableTo("Copy", errors, go, ignore));
    EXPECT_THAT(errors, HasSubstr("Table 'Vault.Copy' already exists"));
    // Replacing, into another database file, stopped by the progress handler.
    qdb::TQDBDatabase other;
    other.SetDatabaseName("Other");
    other.SetDatabaseFileName(dir.file("other.qdb"));
    other.Password = "pw2";
    other.CreateDatabase();
    qdb::TQDBCopyTableOptions toFile;
    toFile.TargetDatabaseFile = dir.file("other.qdb");
    toFile.TargetPassword = "pw2";
    errors.clear();
    t.OnCopyProgress = [](qdb::TQDBTable&, int percent, bool& cont) { cont = percent < 40; };
    EXPECT_FALSE(t.CopyTableTo("Accounts", errors, go, toFile));
    EXPECT_EQ(errors, "Terminated by User.");
    t.OnCopyProgress = nullptr;
    go = true;
    toFile.ReplaceExisting = true;
    ASSERT_TRUE(t.CopyTableTo("Accounts", errors, go, toFile));
    qdb::TQDBTable copy;
    copy.SetDatabaseName("Other");
    copy.SetTableName("Accounts");
    copy.Open();
    EXPECT_EQ(Dump(copy), Dump(t));
    copy.Close();
    other.Close();
    EXPECT_EQ(CheckFile(dir.file("other.qdb"), "pw2"), "");
    // A target whose pages are too small for the records: the create fails.
    qdb::TQDBDatabase small;
    small.SetDatabaseName("Small");
    small.SetDatabaseFileName(dir.file("small.qdb"));
    small.PageSize = 512;
    small.CreateDatabase();
    qdb::TQDBTable wide;
    wide.SetDatabaseName("Vault");
    wide.SetTableName("Wide");
    wide.FieldDefs.Add("Text", qdb::TFieldType::ftString, 1000);
    wide.CreateTable();
    qdb::TQDBCopyTableOptions toSmall;
    toSmall.TargetDatabaseName = "Small";
    const RaisedError tooBig = ErrorOf([&] { wide.CopyTableTo("Wide", errors, go, toSmall); });
    EXPECT_EQ(tooBig.Code, 30450);
    EXPECT_THAT(tooBig.Message, HasSubstr("Create table 'Small.Wide' error: '"));
}

// A second process that opens the database (multi-user) and one of its
// tables, and holds them until told to go.
class TableHolder {
public:
    TableHolder(const std::string& file, const std::string& table) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            char ok = 0;
            try {
                qdb::TQDBDatabase d;
                d.SetDatabaseName("Held");
                d.SetDatabaseFileName(file);
                d.Password = "pw";
                d.MultiUser = true;
                qdb::TQDBTable t;
                t.SetDatabaseName("Held");
                t.SetTableName(table);
                t.Open();
                ok = 1;
                (void)!::write(ready[1], &ok, 1);
                char c;
                (void)!::read(release[0], &c, 1);
            } catch (...) {
                (void)!::write(ready[1], &ok, 1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char ok = 0;
        m_holding = ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~TableHolder() { Release(); }
    bool Holding() const { return m_holding; }
    void Release() {
        if (m_release >= 0) ::close(m_release);
        m_release = -1;
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_holding = false;
};

TEST_F(TableOperationsTest, DeleteAndEmptyNeedTheTableToThemselves) {
    sample().Close();
    tables.clear();
    db->Close();
    db->MultiUser = true;
    TableHolder holder(path(), "Accounts");
    ASSERT_TRUE(holder.Holding());
    qdb::TQDBTable t;
    t.SetDatabaseName("Vault");
    t.SetTableName("Accounts");
    EXPECT_THAT(ErrorOf([&] { t.EmptyTable(); }).Message,
                HasSubstr("Probably the table is open by another user"));
    t.Open();
    EXPECT_THAT(ErrorOf([&] { t.EmptyTable(); }).Message,
                HasSubstr("Probably the table is open by another user"));
    EXPECT_EQ(t.RecordCount(), 5);
    t.Close();
    EXPECT_THAT(ErrorOf([&] { t.DeleteTable(); }).Message,
                HasSubstr("Probably the table is open by another user"));
    EXPECT_TRUE(t.Exists());
    holder.Release();
    t.Open();
    t.EmptyTable();
    EXPECT_EQ(t.RecordCount(), 0);
    t.Close();
    t.DeleteTable();
    EXPECT_FALSE(t.Exists());
    db->Close();
    db->MultiUser = false;
}

}  // namespace
}  // namespace qdbtest

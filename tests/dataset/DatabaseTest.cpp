// Sessions and the database component: names, the open sequence with the
// password retry and the repair question, the close sequence, temporary
// databases, the table list and transactions.
#include "DataSetFixture.h"

namespace qdbtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

class DatabaseTest : public DataSetFixture {
protected:
    // An unencrypted database with one table, for datasets that name their
    // database by its file (a component made on demand has no password).
    std::string plainFile() {
        const std::string file = dir.file("plain.qdb");
        qdb::TQDBDatabase plain;
        plain.SetDatabaseName("Plain");
        plain.SetDatabaseFileName(file);
        plain.CreateDatabase();
        qdb::TQDBTable t;
        t.SetDatabaseName("Plain");
        t.SetTableName("Notes");
        t.FieldDefs.Add("Text", qdb::TFieldType::ftString, 20);
        t.CreateTable();
        return file;
    }
};

TEST_F(DatabaseTest, SessionListAndNames) {
    qdb::TQDBSession& def = qdb::DefaultSession();
    EXPECT_EQ(def.SessionName(), "Default");
    EXPECT_EQ(qdb::Sessions().FindSession(""), &def);
    EXPECT_EQ(qdb::Sessions().FindSession("dEFAULT"), &def);
    const RaisedError unknown = ErrorOf([] { qdb::Sessions().SessionByName("Nobody"); });
    EXPECT_EQ(unknown.Code, 20002);
    EXPECT_THAT(unknown.Message, HasSubstr("Invalid session name 'Nobody'"));
    qdb::TQDBSession other;
    EXPECT_THAT(ErrorOf([&] { other.SetActive(true); }).Message, HasSubstr("Session name missing"));
    EXPECT_THAT(ErrorOf([&] { other.SetSessionName("default"); }).Message,
                HasSubstr("Duplicate session name 'default'"));
    other.SetSessionName("Second");
    other.SetActive(true);
    EXPECT_THAT(ErrorOf([&] { other.SetSessionName("Third"); }).Message,
                HasSubstr("Cannot perform this operation on an active session"));
    other.SetActive(false);
    // Automatic names: from the component's name and the first free number.
    qdb::TQDBComponentOwner form("Form1");
    qdb::TQDBSession a(&form, "Session");
    qdb::TQDBDatabase formDb(&form);
    a.SetAutoSessionName(true);
    EXPECT_EQ(a.SessionName(), "Session_1");
    EXPECT_EQ(formDb.SessionName(), "Session_1");  // components of the owner follow
    EXPECT_THAT(ErrorOf([&] { a.SetSessionName("x"); }).Message,
                HasSubstr("Cannot modify SessionName while AutoSessionName is enabled"));
    EXPECT_THAT(ErrorOf([&] { qdb::TQDBSession b(&form, "B"); }).Message,
                HasSubstr("Cannot add a session to the form or data-module while session 'Session_1' has "
                          "AutoSessionName enabled"));
    qdb::TQDBComponentOwner form2("Form2");
    qdb::TQDBSession c(&form2, "Session");
    qdb::TQDBSession d(&form2, "Other");
    EXPECT_THAT(ErrorOf([&] { c.SetAutoSessionName(true); }).Message,
                HasSubstr("Cannot enable AutoSessionName property with more than one session"));
    qdb::TQDBComponentOwner form3("Form3");
    qdb::TQDBSession e(&form3, "Session");
    e.SetAutoSessionName(true);
    EXPECT_EQ(e.SessionName(), "Session_2");
}

TEST_F(DatabaseTest, OpenChecksTheFileAndThePassword) {
    EXPECT_EQ(qdb::TQDBDatabase::CurrentVersion(), "5.01 ");
    qdb::TQDBDatabase d;
    EXPECT_THAT(ErrorOf([&] { d.Open(); }).Message, HasSubstr("Database name missing"));
    d.SetDatabaseName("Second");
    d.SetDatabaseFileName(dir.file("missing.qdb"));
    EXPECT_THAT(ErrorOf([&] { d.Open(); }).Message,
                HasSubstr("Database file '" + dir.file("missing.qdb") + "' does not exist"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.qdb")));
    // While another component has the file open, a wrong password is still
    // refused.
    d.SetDatabaseFileName(path());
    d.Password = "wrong";
    d.SilentMode = true;
    db->Open();
    EXPECT_EQ(ErrorOf([&] { d.Open(); }).Code, 30445);
    db->Close();
    d.SilentMode = false;
    // A wrong password with a handler that declines the retry: no prompt,
    // the engine's error.
    int asked = 0;
    d.OnPassword = [&](qdb::TQDBDatabase&, bool& retry) {
        ++asked;
        EXPECT_FALSE(retry);
    };
    const RaisedError wrong = ErrorOf([&] { d.Open(); });
    EXPECT_EQ(wrong.Code, 30445);
    EXPECT_THAT(wrong.Message, HasSubstr("Cannot open database because incorrect password"));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(d.Connected());
    // A handler that gives the right password and retries.
    d.OnPassword = [&](qdb::TQDBDatabase& db, bool& retry) {
        ++asked;
        db.Password = "pw";
        retry = true;
    };
    d.Open();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(d.Connected());
    EXPECT_EQ(d.MaxConnections, 500);
    EXPECT_EQ(d.PageSize, 4096);
    EXPECT_FALSE(d.ReadOnly);
    // A new file name disconnects.
    d.SetDatabaseFileName(dir.file("other.qdb"));
    EXPECT_FALSE(d.Connected());
    // Silent, without a handler: the error at once.
    d.SetDatabaseFileName(path());
    d.OnPassword = nullptr;
    d.SilentMode = true;
    d.Password = "wrong";
    EXPECT_EQ(ErrorOf([&] { d.Open(); }).Code, 30445);
}

// The component's switch reaches the open file: every commit, automatic
// ones included, is flushed when it is on, and only then.
TEST_F(DatabaseTest, FlushedCommitsReachTheOpenFile) {
    for (bool flushed : {false, true}) {
        SCOPED_TRACE(flushed);
        db->FlushedCommits = flushed;
        db->Open();
        auto& data = dynamic_cast<qdb::TQDBDiskDatabaseData&>(*db->EngineSession()->Database());
        EXPECT_EQ(data.Storage().FlushedCommits(), flushed);
        db->Close();
    }
}

TEST_F(DatabaseTest, NamesAreUniqueInASession) {
    qdb::TQDBDatabase second;
    EXPECT_THAT(ErrorOf([&] { second.SetDatabaseName("vault"); }).Message,
                HasSubstr("Cannot perform this operation on an open database"));
    db->HandleShared = true;
    second.HandleShared = true;
    second.SetDatabaseName("Vault");  // both share handles
    second.SetDatabaseFileName(path());
    db->Open();
    second.Open();
    EXPECT_EQ(second.EngineSession(), db->EngineSession());
    db->Close();  // the sharer goes with it
    EXPECT_FALSE(second.Connected());
    second.SetDatabaseName("");
    db->HandleShared = false;
    // A temporary, unused component made on demand gives its name away.
    qdb::DefaultSession().KeepConnections = true;
    const std::string file = plainFile();
    qdb::TQDBTable t;
    t.SetDatabaseName(file);  // a database named by its file: made on demand
    t.SetTableName("Notes");
    t.Open();
    t.Close();
    qdb::TQDBDatabase* temp = qdb::DefaultSession().FindDatabase(file);
    ASSERT_NE(temp, nullptr);
    EXPECT_TRUE(temp->Temporary());
    EXPECT_TRUE(temp->Connected());  // KeepConnection from the session
    qdb::TQDBDatabase named;
    named.SetDatabaseName(file);
    EXPECT_EQ(qdb::DefaultSession().FindDatabase(file), &named);
    // A dataset naming an encrypted file gets no password: refused.
    qdb::TQDBTable secret;
    secret.SetDatabaseName(path());
    secret.SetTableName("Accounts");
    EXPECT_EQ(ErrorOf([&] { secret.Open(); }).Code, 30445);
}

TEST_F(DatabaseTest, TemporaryDatabaseIsFreedWhenItsLastDatasetCloses) {
    qdb::DefaultSession().KeepConnections = false;
    const std::string file = plainFile();
    const int32_t before = qdb::DefaultSession().DatabaseCount();
    const size_t openBefore = qdb::TQDBLocalSession::OpenDatabaseCount();
    qdb::TQDBTable a, b;
    for (qdb::TQDBTable* t : {&a, &b}) {
        t->SetDatabaseName(file);
        t->SetTableName("Notes");
        t->Open();
    }
    qdb::TQDBDatabase* temp = a.Database();
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(temp, b.Database());
    EXPECT_TRUE(temp->Temporary());
    EXPECT_TRUE(temp->SilentMode);
    EXPECT_EQ(temp->UseCount(), 2);
    EXPECT_EQ(qdb::DefaultSession().DatabaseCount(), before + 1);
    EXPECT_EQ(qdb::TQDBLocalSession::OpenDatabaseCount(), openBefore + 1);
    a.Close();
    EXPECT_EQ(qdb::DefaultSession().FindDatabase(file), temp);
    b.Close();
    EXPECT_EQ(qdb::DefaultSession().FindDatabase(file), nullptr);
    EXPECT_EQ(qdb::DefaultSession().DatabaseCount(), before);
    EXPECT_EQ(qdb::TQDBLocalSession::OpenDatabaseCount(), openBefore);  // the file is closed
    // A failed connect frees the component too.
    qdb::TQDBTable bad;
    bad.SetDatabaseName(dir.file("absent.qdb"));
    bad.SetTableName("Accounts");
    EXPECT_NE(ErrorOf([&] { bad.Open(); }).Message, "<none>");
    EXPECT_EQ(qdb::DefaultSession().DatabaseCount(), before);
}

TEST_F(DatabaseTest, ClosingTheDatabaseClosesItsDatasets) {
    qdb::TQDBTable& a = sample();
    qdb::TQDBTable& r = open("Root");
    ASSERT_TRUE(db->Connected());
    EXPECT_EQ(db->DataSets().size(), 2u);
    std::vector<std::string> closed;
    a.AfterClose = [&](qdb::TQDBBaseDataSet&) { closed.push_back("Accounts"); };
    r.AfterClose = [&](qdb::TQDBBaseDataSet&) { closed.push_back("Root"); };
    a.Edit();
    a.FieldByName("Login").SetAsString("unsaved");
    db->Close();
    EXPECT_THAT(closed, ElementsAre("Root", "Accounts"));  // the last bound first
    EXPECT_FALSE(a.Active());
    EXPECT_EQ(a.Database(), nullptr);
    a.AfterClose = nullptr;
    r.AfterClose = nullptr;
    a.Open();
    EXPECT_EQ(a.FieldByName("Login").AsString(), "anna");  // the edit was cancelled
}

TEST_F(DatabaseTest, TableListTransactionsAndOperationsInTransaction) {
    db->Close();
    std::vector<std::string> names;
    db->GetTableNames(names);
    EXPECT_THAT(names, UnorderedElementsAre("Accounts", "Root"));
    EXPECT_FALSE(db->Connected());  // connected for the call only
    EXPECT_TRUE(db->TableExists("ROOT"));
    EXPECT_TRUE(db->Connected());
    EXPECT_FALSE(db->TableExists("Nope"));
    qdb::TQDBDatabase closed;
    EXPECT_THAT(ErrorOf([&] { closed.StartTransaction(); }).Message,
                HasSubstr("Cannot perform this operation on a closed database"));
    EXPECT_FALSE(closed.InTransaction());

    qdb::TQDBTable& t = sample();
    db->StartTransaction();
    EXPECT_THAT(ErrorOf([&] { db->StartTransaction(); }).Message,
                HasSubstr("Database already in transaction"));
    add(t, 5, "Draft");
    EXPECT_THAT(ErrorOf([&] { t.AddIndex("ByLogin", "Login"); }).Message,
                HasSubstr("Cannot perform 'AddIndex' operation on a database in transaction"));
    db->Rollback();
    t.Refresh();
    EXPECT_EQ(t.RecordCount(), 5);
    db->StartTransaction();
    add(t, 5, "Kept");
    db->Commit();
    EXPECT_FALSE(db->InTransaction());
    t.Close();
    db->Close();
    qdb::TQDBTable again;
    again.SetDatabaseName("Vault");
    again.SetTableName("Accounts");
    again.Open();
    EXPECT_TRUE(again.Locate("Title", {std::string("Kept")}));
    EXPECT_EQ(again.RecordCount(), 6);
    // Compaction needs the database disconnected and creates nothing otherwise.
    EXPECT_THAT(ErrorOf([&] { db->CompactDatabase(dir.file("copy.qdb")); }).Message,
                HasSubstr("Cannot perform this operation on an open database"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("copy.qdb")));
}

// Answers the repair question and records what was asked.
class Answers : public qdb::IQDBMessageProvider {
public:
    bool Confirm(const std::string& text) override {
        asked.push_back(text);
        return yes;
    }
    void Warning(const std::string& text) override { asked.push_back("warning: " + text); }
    void Information(const std::string& text) override { asked.push_back("info: " + text); }
    bool yes = false;
    std::vector<std::string> asked;
};

TEST_F(DatabaseTest, AFileNotClosedCorrectlyAsksForRepair) {
    sample().Close();
    db->Close();
    patchFile(path(), 42, {0});  // the header's state: not consistent
    Answers answers;
    qdb::SetMessageProvider(&answers);
    db->Open();  // answered no: the file opens as it is
    db->Close();
    ASSERT_EQ(answers.asked.size(), 1u);
    EXPECT_EQ(answers.asked[0],
              "Database file was not correctly closed last time. Do you want to repair it?");
    // A handler answers instead of the question; yes repairs.
    int handled = 0;
    db->OnNeedRepair = [&](qdb::TQDBDatabase&, bool& repair) {
        ++handled;
        repair = true;
    };
    db->Open();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(answers.asked.size(), 1u);
    db->Close();
    db->Open();  // repaired: no question any more
    EXPECT_EQ(handled, 1);
    db->Close();
    // Silent: nothing is asked.
    patchFile(path(), 42, {0});
    db->SilentMode = true;
    db->Open();
    EXPECT_EQ(handled, 1);
    db->Close();
    qdb::SetMessageProvider(nullptr);
    EXPECT_EQ(readFile(path())[42], 0);
    db->SilentMode = false;
    db->OnNeedRepair = nullptr;
    answers.yes = true;
    qdb::SetMessageProvider(&answers);
    db->Open();
    db->Close();
    qdb::SetMessageProvider(nullptr);
    EXPECT_EQ(readFile(path())[42], 2);
    qdb::TQDBTable& t = open();
    EXPECT_EQ(t.RecordCount(), 5);
}

}  // namespace
}  // namespace qdbtest

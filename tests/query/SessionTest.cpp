// Engine sessions: sharing one database object, transactions, creation, the
// sequence values and the wait window's show rule.
#include "query/QDBEngineDialogs.h"
#include "query/QDBLocalSession.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/TestSupport.h"
#include "store/StoreFixtures.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBTableData.h"

using namespace qdb;
using namespace qdbtest;

namespace {

class SessionTest : public ::testing::Test {
protected:
    // Each test starts with a freshly created database file. A separate session makes it and is
    // destroyed before the test body runs.
    void SetUp() override {
        TQDBLocalSession creator;
        configure(creator);
        creator.CreateDatabase();
    }
    // Every session gets the name "Vault" and the same password. The file lives in the per-test
    // temporary directory, as "db.qdb" unless another name is passed.
    void configure(TQDBLocalSession& s, const std::string& name = "db.qdb") {
        s.DatabaseName = "Vault";
        s.DatabaseFileName = m_dir.file(name);
        s.Password = TQDBPassword{"pw", 0};
    }
    TempDir m_dir;
};

TEST_F(SessionTest, SessionsOnOneFileShareTheDatabaseObject) {
    TQDBLocalSession a, b;
    configure(a);
    configure(b);
    // "dir/./db.qdb" names the same file by another path, so sharing follows the file itself, not
    // the string.
    b.DatabaseFileName = (m_dir.path() / "." / "db.qdb").string();  // another spelling of the same file
    a.SetConnected(true);
    b.SetConnected(true);
    EXPECT_EQ(a.Database(), b.Database());
    EXPECT_NE(a.SessionNumber(), b.SessionNumber());
    // One database object serves both connected sessions. The count drops to zero only when the
    // last session disconnects, and a disconnected session's number becomes -1.
    EXPECT_EQ(TQDBLocalSession::OpenDatabaseCount(), 1u);
    a.SetConnected(false);
    EXPECT_EQ(TQDBLocalSession::OpenDatabaseCount(), 1u);
    b.SetConnected(false);
    EXPECT_EQ(TQDBLocalSession::OpenDatabaseCount(), 0u);
    EXPECT_EQ(b.SessionNumber(), -1);
}

TEST_F(SessionTest, CreatingAnOpenDatabaseIsRefused) {
    TQDBLocalSession a, other;
    configure(a);
    configure(other);
    a.SetConnected(true);
    // Creation fails while any session holds the file open, even a session other than the creating
    // one.
    ExpectQDBError([&] { other.CreateDatabase(); }, 20092, "Cannot create database. Database is already open");
    a.SetConnected(false);
    other.CreateDatabase();  // replaces the file once nobody has it open
    EXPECT_EQ(readFile(m_dir.file("db.qdb")).size(), 24956u);
}

TEST_F(SessionTest, TransactionsCommitOrDropTheSessionsChanges) {
    TQDBLocalSession s;
    configure(s);
    // Committing needs an open transaction. An unconnected session is refused with the same code a
    // connected one gets outside a transaction, as the Rollback check shows.
    ExpectQDBError([&] { s.Commit(false); }, 20229, "Database is not in transaction. Cannot perform operation");
    s.SetConnected(true);
    ExpectQDBError([&] { s.Rollback(); }, 20229);
    TQDBFieldDefs fields;
    fields.AddField("N", TQDBDeclaredType::Integer);
    s.Database()->CreateTable("T", fields, TQDBIndexDefs(), TQDBConstraintDefs());
    // Finds the table created as "T", so table names match without regard to case.
    EXPECT_TRUE(s.TableExists("t"));

    // Builds a client from the session's number and current transaction state on each call, so
    // rows inserted after StartTransaction belong to the transaction. It writes the 4-byte value
    // at field 0's memory offset and clears that field's null flag. It returns the record count as
    // that client sees it.
    auto insert = [&](int32_t value) {
        TQDBSessionClient client(s.SessionNumber(), s.InTransaction());
        TQDBTableData& t = s.Database()->TableObject("T");
        t.Open(client);
        std::vector<uint8_t> r(static_cast<size_t>(t.Layout().MemoryRecordSize()));
        t.PrepareRecordBuffer(r.data(), true);
        std::memcpy(r.data() + t.Layout().Slot(0).memoryOffset, &value, 4);
        SetFieldNull(r.data(), 0, false);
        TQDBRecordID id;
        EXPECT_TRUE(t.InsertRecord(client, r.data(), id));
        int64_t count = t.RecordCount(client);
        t.Close(client);
        return count;
    };
    s.StartTransaction();
    EXPECT_EQ(insert(1), 1);
    EXPECT_EQ(insert(2), 2);
    // Rollback drops both rows, so the next insert, outside a transaction, gives a count of 1.
    s.Rollback();
    EXPECT_FALSE(s.InTransaction());
    EXPECT_EQ(insert(3), 1);  // outside a transaction: committed at once
    s.StartTransaction();
    EXPECT_EQ(insert(4), 2);
    s.Commit(true);
    s.SetConnected(false);
    s.SetConnected(true);  // reopened: the header is read anew
    // A count of 3 after reconnecting means rows 3 and 4 persisted, and 5 is new.
    EXPECT_EQ(insert(5), 3);
}

TEST(SessionSequences, ValuesAreFoundByNameOrIDAndReplaced) {
    TQDBLocalSession s;
    // A new session has no sequence values; the name lookup returns nullptr rather than raising.
    EXPECT_EQ(s.FindSequenceValueByName("ID"), nullptr);
    s.SetSequenceValue(7, "ID", 1);
    s.SetSequenceValue(8, "Other", 5);
    // Setting ID 7 again replaces its entry instead of adding one, so LastValue becomes 2. The
    // name lookup below ignores case.
    s.SetSequenceValue(7, "ID", 2);
    ASSERT_NE(s.FindSequenceValueByName("id"), nullptr);
    EXPECT_EQ(s.FindSequenceValueByName("id")->LastValue, 2);
    EXPECT_EQ(s.FindSequenceValueByID(8)->ObjectName, "Other");
    EXPECT_EQ(s.FindSequenceValueByID(9), nullptr);
}

class FakeWindow : public IQDBWaitWindow {
public:
    // Every call is written to a log owned by the caller, so the test sees exactly which calls the
    // controller made. The log must outlive the window.
    explicit FakeWindow(std::vector<std::string>& log) : m_log(log) {}
    void Show(const std::string& message, int percent) override {
        m_log.push_back("show " + message + " " + std::to_string(percent));
    }
    void SetMessage(const std::string& message) override { m_log.push_back("message " + message); }
    void SetProgress(int percent) override { m_log.push_back("progress " + std::to_string(percent)); }
    void Hide() override { m_log.push_back("hide"); }
    bool AbortRequested() override { return abort; }
    bool abort = false;

private:
    std::vector<std::string>& m_log;
};

class FakeDialogs : public IQDBDialogProvider {
public:
    bool AskPassword(const std::string&, std::string& password) override {
        password = "typed";
        return true;
    }
    std::unique_ptr<IQDBWaitWindow> CreateWaitWindow() override {
        // The controller takes ownership of the window; window is only a raw pointer, valid while
        // that controller lives. That is why the test touches it inside the block.
        auto w = std::make_unique<FakeWindow>(log);
        window = w.get();
        return w;
    }
    std::vector<std::string> log;
    FakeWindow* window = nullptr;
};

TEST(WaitWindow, ShowsOnlyForOperationsNotPastHalfWayAfterTheDelay) {
    FakeDialogs dialogs;
    {
        TQDBWaitController wait(dialogs);
        wait.Start("Compacting");
        // Progress above 50 when the delay ends means the operation is past half way. No window is
        // created, and the log stays empty even after Finish.
        wait.Progress(51);
        wait.TimerElapsed();
        EXPECT_FALSE(wait.Shown());
        wait.Finish();
    }
    EXPECT_EQ(dialogs.log, std::vector<std::string>{});
    {
        TQDBWaitController wait(dialogs);
        wait.Start("Compacting");
        // At exactly 50 the window is shown with the message and percent. Later progress goes to
        // SetProgress, and Finish hides it.
        wait.Progress(50);
        wait.TimerElapsed();
        EXPECT_TRUE(wait.Shown());
        wait.Progress(75);
        // Aborted reads the window's flag, so an abort requested in the window reaches the
        // operation.
        dialogs.window->abort = true;
        EXPECT_TRUE(wait.Aborted());
        wait.Finish();
    }
    EXPECT_EQ(dialogs.log, (std::vector<std::string>{"show Compacting 50", "progress 75", "hide"}));
    // Without a provider the engine answers as a silent caller.
    std::string password;
    EXPECT_FALSE(DialogProvider().AskPassword("db", password));
    SetDialogProvider(&dialogs);
    EXPECT_TRUE(DialogProvider().AskPassword("db", password));
    EXPECT_EQ(password, "typed");
    // Resets the global provider so later tests get the silent default again.
    SetDialogProvider(nullptr);
}

}  // namespace

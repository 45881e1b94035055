// Locking between processes: each agent is a forked process that opens the
// database itself; the test scripts them one request at a time. Where a
// behaviour must hold between sessions of one process as well, the same script
// runs with both sessions inside one agent.
#include "store/LockAgent.h"
#include "store/QDBTableLocksFile.h"
#include "store/StoreFixtures.h"

#include <memory>

using namespace qdb;
using namespace qdbtest;

namespace {

constexpr int32_t kMultiUser = 1;
constexpr int32_t kSingleUser = 0;

class LockProcessTest : public ::testing::Test {
protected:
    // A database with 500 connection slots and one table locks file.
    void SetUp() override {
        TQDBDatabaseStorage storage;
        storage.Create(path(), Password("secret"));
        TQDBTableLocksFile locks(storage.PageManager());
        locks.Create(storage.SessionsFile().SlotCount());
        storage.PageManager().Commit(kSystemSession);
        m_locksStart = locks.StartPage();
        storage.Close();
    }

    std::string path() const { return m_dir.file("shared.qdb"); }
    std::unique_ptr<LockAgent> agent(int32_t multiUser = kMultiUser) {
        auto a = std::make_unique<LockAgent>(path(), m_locksStart);
        a->Value(AgentOp::Open, multiUser);
        return a;
    }

    TempDir m_dir;
    int32_t m_locksStart = -1;
};

TEST_F(LockProcessTest, ReadLockHoldsOffAWriterUntilItIsReleased) {
    auto a = agent(), b = agent();
    int32_t sa = a->Value(AgentOp::Attach, kMultiUser), sb = b->Value(AgentOp::Attach, kMultiUser);
    EXPECT_NE(sa, sb);
    ASSERT_EQ(a->Value(AgentOp::LockTable, sa, 1, 1), 1);
    EXPECT_EQ(b->Value(AgentOp::LockTable, sb, 4, 5), 0);
    EXPECT_EQ(b->Value(AgentOp::LockFlags, sb, 4), 0) << "a refused request leaves no entry";
    EXPECT_EQ(a->Value(AgentOp::UnlockTable, sa, 1), 1);
    EXPECT_EQ(b->Value(AgentOp::LockTable, sb, 4, 5), 1);
    // Now the reader waits for the writer.
    EXPECT_EQ(a->Value(AgentOp::LockTable, sa, 1, 3), 0);
    EXPECT_EQ(b->Value(AgentOp::UnlockTable, sb, 4), 1);
    EXPECT_EQ(a->Value(AgentOp::LockTable, sa, 1, 1), 1);
}

// The other session lives in another process (true) or in the same one.
class LockBetweenSessionsTest : public LockProcessTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        LockProcessTest::SetUp();
        m_a = agent();
        m_sa = m_a->Value(AgentOp::Attach, kMultiUser);
        if (GetParam()) m_b = agent();
        m_sb = other().Value(AgentOp::Attach, kMultiUser);
    }
    LockAgent& other() { return GetParam() ? *m_b : *m_a; }

    std::unique_ptr<LockAgent> m_a, m_b;
    int32_t m_sa = -1, m_sb = -1;
};

// Whether a request (column) is granted while another session holds a type
// (row); type 5 is a record lock, on another record of the same table.
constexpr const char* kGrantedWhileHeld[7] = {
    "1111110", "1111010", "1110110", "1100010", "1010010", "1111110", "0000000",
};

TEST_P(LockBetweenSessionsTest, RequestsAreGrantedByTheCompatibilityTable) {
    // Type 6 is the exclusive table lock: its row and column say that it is
    // refused while any other lock is held and refuses everything while held.
    auto take = [](LockAgent& agent, int32_t session, int type, int32_t slot) {
        return type == 5 ? agent.Value(AgentOp::LockRecord, session, 7, slot)
                         : agent.Value(AgentOp::LockTable, session, type, 1);
    };
    auto give = [](LockAgent& agent, int32_t session, int type, int32_t slot) {
        return type == 5 ? agent.Value(AgentOp::UnlockRecord, session, 7, slot)
                         : agent.Value(AgentOp::UnlockTable, session, type);
    };
    for (int held = 0; held < 7; ++held) {
        for (int requested = 0; requested < 7; ++requested) {
            SCOPED_TRACE(testing::Message() << "held " << held << ", requested " << requested);
            ASSERT_EQ(take(*m_a, m_sa, held, 3), 1);
            int32_t granted = take(other(), m_sb, requested, 4);
            EXPECT_EQ(granted, kGrantedWhileHeld[held][requested] - '0');
            if (granted) {
                EXPECT_EQ(give(other(), m_sb, requested, 4), 1);
            }
            EXPECT_EQ(give(*m_a, m_sa, held, 3), 1);
        }
    }
}

TEST_P(LockBetweenSessionsTest, ARecordLockedByOneSessionIsRefusedToAnother) {
    ASSERT_EQ(m_a->Value(AgentOp::LockRecord, m_sa, 7, 3), 1);
    EXPECT_EQ(other().Value(AgentOp::LockRecord, m_sb, 7, 3), 0);
    EXPECT_EQ(other().Value(AgentOp::LockRecord, m_sb, 7, 4), 1) << "another slot of the page";
    EXPECT_EQ(other().Value(AgentOp::LockRecord, m_sb, 8, 3), 0) << "one record lock per session and table";
    EXPECT_EQ(other().Value(AgentOp::UnlockRecord, m_sb, 7, 3), 0) << "not the record it holds";
    EXPECT_EQ(other().Value(AgentOp::UnlockRecord, m_sb, 7, 4), 1);
    EXPECT_EQ(other().Value(AgentOp::LockRecord, m_sb, 8, 3), 1) << "the same slot of another page";
    EXPECT_EQ(other().Value(AgentOp::UnlockRecord, m_sb, 8, 3), 1);
    EXPECT_EQ(m_a->Value(AgentOp::UnlockRecord, m_sa, 7, 3), 1);
    EXPECT_EQ(other().Value(AgentOp::LockRecord, m_sb, 7, 3), 1);
}

INSTANTIATE_TEST_SUITE_P(Sessions, LockBetweenSessionsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OtherProcess" : "SameProcess"; });

TEST_F(LockProcessTest, ACoveredLockIsWrittenOutWhenItsCoverIsReleased) {
    auto a = agent(), b = agent();
    int32_t sa = a->Value(AgentOp::Attach, kMultiUser), sb = b->Value(AgentOp::Attach, kMultiUser);
    constexpr int32_t kHeld = 1, kWritten = 2, kCovered = 4;
    ASSERT_EQ(a->Value(AgentOp::LockTable, sa, 4, 1), 1);
    EXPECT_EQ(b->Value(AgentOp::TypeByteLocked, sa, 4), 1);
    // Read under write: granted without touching the file.
    ASSERT_EQ(a->Value(AgentOp::LockTable, sa, 1, 1), 1);
    EXPECT_EQ(a->Value(AgentOp::LockFlags, sa, 1), kHeld | kCovered);
    EXPECT_EQ(b->Value(AgentOp::TypeByteLocked, sa, 1), 0);

    ASSERT_EQ(a->Value(AgentOp::UnlockTable, sa, 4), 1);
    EXPECT_EQ(a->Value(AgentOp::LockFlags, sa, 1), kHeld | kWritten);
    EXPECT_EQ(b->Value(AgentOp::TypeByteLocked, sa, 1), 1);
    EXPECT_EQ(b->Value(AgentOp::TypeByteLocked, sa, 4), 0);
    // The read lock that was written out still keeps writers away.
    EXPECT_EQ(b->Value(AgentOp::LockTable, sb, 4, 2), 0);
    EXPECT_EQ(b->Value(AgentOp::LockTable, sb, 1, 1), 1);
    EXPECT_EQ(a->Value(AgentOp::UnlockTable, sa, 1), 1);
    EXPECT_EQ(b->Value(AgentOp::TypeByteLocked, sa, 1), 0);
}

TEST_F(LockProcessTest, ConnectionSlotsRunOutAtTheirNumber) {
    auto a = agent(), b = agent();
    AgentReply first = a->Call(AgentOp::AttachMany, kMultiUser, 300);
    EXPECT_EQ(first.Value, 300);
    EXPECT_EQ(first.Error, 0);
    AgentReply rest = b->Call(AgentOp::AttachMany, kMultiUser, 201);
    EXPECT_EQ(rest.Value, 200);
    EXPECT_EQ(rest.Error, 20094) << "the 501st session";
    EXPECT_EQ(a->Call(AgentOp::Attach, kMultiUser).Error, 20094);
    a->Value(AgentOp::Detach, 17);
    EXPECT_EQ(b->Value(AgentOp::Attach, kMultiUser), 17);
}

TEST_F(LockProcessTest, SingleUserClaimNeedsEveryOtherProcessDisconnected) {
    auto a = agent(kMultiUser), b = agent(kSingleUser);
    int32_t sa = a->Value(AgentOp::Attach, kMultiUser);
    EXPECT_EQ(b->Value(AgentOp::Attach, kSingleUser), 0);
    EXPECT_EQ(b->Value(AgentOp::SingleUserClaim), 0);
    b->Value(AgentOp::Detach, 0);

    a->Value(AgentOp::Detach, sa);
    EXPECT_EQ(b->Value(AgentOp::Attach, kSingleUser), 0);
    EXPECT_EQ(b->Value(AgentOp::SingleUserClaim), 1);
    // While claimed, no process connects a multi-user session.
    EXPECT_EQ(a->Call(AgentOp::Attach, kMultiUser).Error, 20094);
    b->Value(AgentOp::Detach, 0);
    EXPECT_EQ(b->Value(AgentOp::SingleUserClaim), 0);
    EXPECT_EQ(a->Call(AgentOp::Attach, kMultiUser).Error, 0);
}

}  // namespace

// What a filtered cursor sees of changes made by its own and by other
// sessions: its record bitmap is trusted only while nothing a reader could
// see has changed, including rollbacks (which wind the table's change counter
// back) and commits of other sessions (which leave it alone).
#include "query/CursorFixture.h"

using namespace qdb;
using namespace qdbtest;

namespace {

class CursorVisibilityTest : public CursorFixture {
protected:
    // Ten records, folders 1 to 10, and a cursor of each of two sessions
    // filtered on Folder > 5.
    void SetUp() override {
        CursorFixture::SetUp();
        m_other = session();
        m_mine = &buffered(m_session);
        for (int32_t folder = 1; folder <= 10; ++folder) {
            ASSERT_EQ(add(*m_mine, "R" + std::to_string(folder), folder), 0);
        }
        m_theirs = &buffered(m_other);
        m_mine->SetFilter("Folder > 5", false, false);
        m_theirs->SetFilter("Folder > 5", false, false);
    }
    TQDBLocalSession* m_other = nullptr;
    TQDBLocalCursor* m_mine = nullptr;
    TQDBLocalCursor* m_theirs = nullptr;
};

// A bitmap built inside a transaction that is then rolled back must not be
// trusted when a later insert brings the table's change counter back to the
// value it was stamped with: neither by the cursor of the session that rolled
// back nor by a cursor of another session that counted meanwhile.
TEST_F(CursorVisibilityTest, EveryCursorSeesARollback) {
    EXPECT_EQ(m_mine->GetRecordCount(), 5);
    m_session->StartTransaction();
    ASSERT_EQ(add(*m_mine, "inside", 100), 0);
    EXPECT_EQ(m_mine->GetRecordCount(), 6);
    EXPECT_EQ(m_theirs->GetRecordCount(), 5);
    m_session->Rollback();
    ASSERT_EQ(add(*m_theirs, "after", 7), 0);
    const std::vector<std::string> expected{"R6", "R7", "R8", "R9", "R10", "after"};
    EXPECT_EQ(m_mine->GetRecordCount(), 6);
    EXPECT_EQ(walk(*m_mine), expected);
    EXPECT_EQ(m_theirs->GetRecordCount(), 6);
    EXPECT_EQ(walk(*m_theirs), expected);
}

// A commit changes nothing in the table's counter, yet another session's
// cursor sees the committed record from then on.
TEST_F(CursorVisibilityTest, AnotherSessionsCommitIsSeen) {
    m_session->StartTransaction();
    ASSERT_EQ(add(*m_mine, "inside", 100), 0);
    EXPECT_EQ(m_theirs->GetRecordCount(), 5);
    EXPECT_EQ(m_mine->GetRecordCount(), 6);
    m_session->Commit(false);
    EXPECT_EQ(m_theirs->GetRecordCount(), 6);
    EXPECT_EQ(walk(*m_theirs).back(), "inside");
}

}  // namespace

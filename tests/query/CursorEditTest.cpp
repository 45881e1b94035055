// Changing records through the cursor: inserts with auto-increment values,
// edits and posts with the optimistic re-check against other sessions'
// changes, constraint failures, deletes, batches, and the record locks of a
// shared database.
#include <cstring>
#include <vector>

#include "query/CursorFixture.h"
#include "query/QDBCursorErrors.h"
#include "tables/QDBTableDataErrors.h"

using namespace qdb;
using namespace qdbtest;

namespace {

using Names = std::vector<std::string>;

class CursorEditTest : public CursorFixture {
protected:
    // The dataset's side of an edit: the record copied aside, then edited.
    struct Edit {
        // The copy takes the whole BufferSize, not just RecordDataSize, so the bytes after the
        // record data (the bookmark flag at RecordDataSize + 6) come along. It must be built
        // before EditRecord and before any SetFieldValue, because post later hands this copy over
        // as the unedited image.
        explicit Edit(TQDBLocalCursor& c) : cursor(c), old(c) {
            std::memcpy(old.data(), c.CurrentBuffer, static_cast<size_t>(c.BufferSize));
        }
        // OldBuffer is pointed at the copy only here, just before PostRecord(false) posts the
        // change as an update of the existing record (add passes true for an insert); the result
        // is the post status.
        int32_t post() {
            cursor.OldBuffer = old.data();
            return cursor.PostRecord(false);
        }
        TQDBLocalCursor& cursor;
        // Comes from the engine memory manager and is freed with the Edit, so the post has to run
        // while the Edit is still alive, since OldBuffer points into it.
        CursorBuffer old;
    };
    // Another session renames a record (edit and post) or deletes it.
    void changeElsewhere(const std::string& name, bool remove) {
        // The second cursor sits on a fresh session, so the engine sees the change as another
        // session's. The rename appends "!", turning "r0" into "r0!". A failed ASSERT returns only
        // from this helper.
        TQDBLocalCursor& other = buffered(session());
        go(other, name);
        if (remove) {
            ASSERT_EQ(other.DeleteRecord(), 0);
            return;
        }
        // Built before EditRecord so the copy holds the record exactly as it was read.
        Edit edit(other);
        ASSERT_EQ(other.EditRecord(), 0);
        other.SetFieldValue(kName, false, text(name + "!"));
        ASSERT_EQ(edit.post(), 0);
    }
};

TEST_F(CursorEditTest, InsertsNumberRecordsAndKeepTheSessionsLastValue) {
    TQDBLocalCursor& c = buffered();
    ExpectQDBError([&] { c.GetLastAutoincValue(kID); }, kErrNoSequenceValue,
                   "No SequenceLastValue in session for sequence 'ID'. Call GetNextVal first");
    ExpectQDBError([&] { c.GetLastAutoincValue(9); }, kErrFieldNoNotFound, "Field #9 not found");
    ASSERT_EQ(add(c, "Mail", 1), 0);
    ASSERT_EQ(add(c, "Bank", 1), 0);
    EXPECT_EQ(c.GetLastAutoincValue(kID), 2);
    // The byte at RecordDataSize + 6 holds the bookmark flag: after an insert posts it reads
    // Inserted, while after an ordinary read it reads Current.
    EXPECT_EQ(c.CurrentBuffer[c.RecordDataSize + 6], static_cast<uint8_t>(TQDBBookmarkFlag::Inserted));
    // Going to the buffer's own bookmark and reading it back checks that the bookmark leads to the
    // stored "Bank" record with ID 2.
    c.GotoBookmark(c.GetBookmark(c.CurrentBuffer));
    ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmCurrent), TQDBGetResult::grOK);
    EXPECT_EQ(field(c, kName), "Bank");
    EXPECT_EQ(field(c, kID), "2");

    // The other session's insert draws 3 from the table-wide sequence, while each session keeps
    // its own last value.
    TQDBLocalCursor& other = buffered(session());
    ASSERT_EQ(add(other, "Shop", 2), 0);
    EXPECT_EQ(other.GetLastAutoincValue(kID), 3);
    EXPECT_EQ(c.GetLastAutoincValue(kID), 2);  // per session
}

TEST_F(CursorEditTest, EditAndPostRewriteTheRecord) {
    TQDBLocalCursor& c = buffered();
    ASSERT_EQ(add(c, "Mail", 1), 0);
    go(c, "Mail");
    Edit edit(c);
    ASSERT_EQ(c.EditRecord(), 0);
    c.SetFieldValue(kFolder, false, number(4));
    ASSERT_EQ(edit.post(), 0);
    EXPECT_EQ(c.LastStatus, 0);
    go(c, "Mail");
    EXPECT_EQ(field(c, kFolder), "4");
}

// Each case pairs what this cursor tries (edit, post or delete) with whether the other session
// renamed or deleted the record first; the status runs from -4 to -7.
TEST_F(CursorEditTest, ChangesByAnotherSessionAreReportedAndLeaveTheBufferAlone) {
    enum class Step { Edit, Post, Delete };
    struct Case {
        Step step;
        bool otherDeletes;
        int32_t status;
        const char* text;
    } cases[] = {
        {Step::Edit, false, -4, "Error updating record - record was modified by other process"},
        {Step::Post, false, -4, "Error updating record - record was modified by other process"},
        {Step::Delete, false, -5, "Error deleting record - record was modified by other process"},
        {Step::Edit, true, -6, "Error updating record - record was deleted by other process"},
        {Step::Post, true, -6, "Error updating record - record was deleted by other process"},
        {Step::Delete, true, -7, "Error deleting record - record was deleted by other process"},
    };
    TQDBLocalCursor& c = buffered();
    // Creates six records, r0 to r5, one per case, so that no case touches a record an earlier
    // case changed.
    for (size_t i = 0; i < std::size(cases); ++i) ASSERT_EQ(add(c, "r" + std::to_string(i), 1), 0);
    // Cases 0–2 let the other session rename and cases 3–5 let it delete, which leaves only r0!,
    // r1! and r2! at the end.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        const std::string name = "r" + std::to_string(i);
        SCOPED_TRACE(name);
        go(c, name);
        // The copy is taken before the other session's change, so for the Post case the old image
        // no longer matches the stored record.
        Edit edit(c);
        if (k.step == Step::Post) {
            ASSERT_EQ(c.EditRecord(), 0);
            c.SetFieldValue(kFolder, false, number(9));
        }
        // For Post this is taken after the local field change, so the check below shows that a
        // refused post keeps the edited values in the buffer.
        std::vector<uint8_t> before(c.CurrentBuffer, c.CurrentBuffer + c.BufferSize);
        changeElsewhere(name, k.otherDeletes);
        const int32_t status = k.step == Step::Edit   ? c.EditRecord()
                               : k.step == Step::Post ? edit.post()
                                                      : c.DeleteRecord();
        EXPECT_EQ(status, k.status);
        EXPECT_EQ(c.LastStatus, k.status);
        EXPECT_EQ(CursorStatusText(status), k.text);
        EXPECT_EQ(std::vector<uint8_t>(c.CurrentBuffer, c.CurrentBuffer + c.BufferSize), before);
        // Only the Post case left the cursor in edit state after the refusal, so only it needs
        // cancelling.
        if (k.step == Step::Post) {
            EXPECT_EQ(c.CancelRecord(false), 0);
        }
    }
    // Nothing of the refused changes reached the table.
    EXPECT_EQ(walk(c), (Names{"r0!", "r1!", "r2!"}));
}

TEST_F(CursorEditTest, AConstraintFailureIsStatusEightAndChangesNothing) {
    TQDBLocalCursor& c = buffered();
    ASSERT_EQ(add(c, "Mail", 1), 0);
    ASSERT_EQ(add(c, "Bank", 1), 0);

    // A second "Mail" breaks the unique ByName index; the post reports kCursorPostException and
    // LastErrorText carries the engine's message.
    EXPECT_EQ(add(c, "Mail", 2), kCursorPostException);
    EXPECT_EQ(c.LastStatus, kCursorPostException);
    EXPECT_NE(c.LastErrorText.find("Constraint unique 'C_Unique$Name' violated. Duplicate found."),
              std::string::npos)
        << c.LastErrorText;
    EXPECT_NE(c.LastErrorText.find("Native error"), std::string::npos);
    EXPECT_FALSE(c.CheckConstraints(true));  // the same check, quietly
    // CancelRecord(true) throws away the refused insert, so the table still has two records.
    EXPECT_EQ(c.CancelRecord(true), 0);
    EXPECT_EQ(c.GetRecordCount(), 2);
    ASSERT_EQ(add(c, "Shop", 2), 0);  // the number the failed insert drew was given back
    go(c, "Shop");
    // Mail drew 1 and Bank drew 2. Had the failed insert kept 3, Shop would have received 4.
    EXPECT_EQ(field(c, kID), "3");

    go(c, "Bank");
    Edit edit(c);
    ASSERT_EQ(c.EditRecord(), 0);
    // An update into an existing name hits the same unique index. After the cancel, storage order
    // and names are as before.
    c.SetFieldValue(kName, false, text("Mail"));
    EXPECT_EQ(edit.post(), kCursorPostException);
    EXPECT_EQ(c.CancelRecord(false), 0);
    EXPECT_EQ(walk(c), (Names{"Mail", "Bank", "Shop"}));
}

TEST_F(CursorEditTest, DeletingMovesToTheNextRecordOrElseThePriorOne) {
    TQDBLocalCursor& c = buffered();
    for (const char* name : {"a", "b", "c"}) ASSERT_EQ(add(c, name, 1), 0);
    // With ByName, "next" and "prior" follow name order. Deleting b lands on c; deleting c has no
    // next, so it lands on a; deleting a leaves nothing, and the cursor is at BOF.
    c.SetIndexName("ByName");
    struct Case {
        const char* deleted;
        const char* current;  // null: none left
    } cases[] = {{"b", "c"}, {"c", "a"}, {"a", nullptr}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.deleted);
        go(c, k.deleted);
        ASSERT_EQ(c.DeleteRecord(), 0);
        if (!k.current) {
            EXPECT_TRUE(c.AtBOF);
            continue;
        }
        ASSERT_EQ(c.GetRecord(TQDBGetRecordMode::grmCurrent), TQDBGetResult::grOK);
        EXPECT_EQ(field(c, kName), k.current);
    }
    EXPECT_EQ(c.GetRecordCount(), 0);
}

TEST_F(CursorEditTest, ABatchIsAppliedOrDroppedAsAWhole) {
    TQDBLocalCursor& c = buffered();
    ASSERT_EQ(add(c, "Mail", 1), 0);
    c.BeginBatch();
    EXPECT_TRUE(c.InBatch);
    ASSERT_EQ(add(c, "Bank", 1), 0);
    ASSERT_EQ(add(c, "Shop", 1), 0);
    // Drops Bank and Shop, which were both inserted after BeginBatch, while Mail from before the
    // batch stays.
    c.CancelBatch();
    EXPECT_FALSE(c.InBatch);
    EXPECT_EQ(walk(c), (Names{"Mail"}));

    c.BeginBatch();
    ASSERT_EQ(add(c, "Club", 1), 0);
    // Applies Club, so the CancelBatch that follows finds nothing to drop.
    c.EndBatch();
    c.CancelBatch();  // nothing left to drop
    EXPECT_EQ(walk(c), (Names{"Mail", "Club"}));
    go(c, "Club");
    // Bank and Shop drew 2 and 3 inside the cancelled batch, yet Club still receives 2, so
    // cancelling the batch also gave back their numbers.
    EXPECT_EQ(field(c, kID), "2");

    // A cancelled batch puts the table's change counter back: a count taken
    // during the batch must not pass for the table's state afterwards.
    c.SetFilterCallback([&c](void*, uint8_t*) { return c.GetFieldValue(kFolder, false).AsInteger() == 2; });
    c.BeginBatch();
    ASSERT_EQ(add(c, "Post", 2), 0);
    EXPECT_EQ(c.GetRecordCount(), 1);
    c.CancelBatch();
    // Gym is in folder 1, so the filter passes nothing and the correct count is 0. Getting 0
    // rather than the 1 counted during the batch shows the count was worked out again.
    ASSERT_EQ(add(c, "Gym", 1), 0);
    EXPECT_EQ(c.GetRecordCount(), 0);
    c.SetFilterCallback(nullptr);

    m_session->StartTransaction();  // inside a transaction the transaction decides
    c.BeginBatch();
    // Inside a transaction, BeginBatch leaves InBatch false.
    EXPECT_FALSE(c.InBatch);
    m_session->Rollback();
}

// The record image a cursor keeps for its re-checks stands for the stored
// record only while nothing has changed the table since it was read:
// another session's change, a rollback or the cursor's own post end it.
TEST_F(CursorEditTest, AKeptRecordImageHoldsOnlyWhileTheTableIsUnchanged) {
    TQDBLocalCursor& c = buffered();
    ASSERT_EQ(add(c, "Mail", 1), 0);
    ASSERT_EQ(add(c, "Bank", 1), 0);
    const size_t size = static_cast<size_t>(c.RecordDataSize);
    // Sized to BufferSize for ClientKnownRecord to write into, though only the first
    // RecordDataSize bytes are compared.
    std::vector<uint8_t> known(static_cast<size_t>(c.BufferSize));
    go(c, "Mail");
    const TQDBRecordID mail = c.GetBookmark(c.CurrentBuffer);
    // Right after Mail is read, the kept image is Mail's, and ClientKnownRecord copies it out.
    ASSERT_TRUE(c.ClientKnownRecord(mail, known.data()));
    EXPECT_EQ(std::memcmp(known.data(), c.CurrentBuffer, size), 0);
    go(c, "Bank");
    EXPECT_FALSE(c.ClientKnownRecord(mail, known.data()));  // another record was read since

    go(c, "Mail");
    // The other session changes Bank, not Mail, yet Mail's image stops holding, so it is tied to
    // the table as a whole rather than to the one record.
    changeElsewhere("Bank", false);
    EXPECT_FALSE(c.ClientKnownRecord(mail, known.data()));
    go(c, "Mail");
    // The transaction lets the Rollback below undo the post, which takes Folder back to 1.
    m_session->StartTransaction();
    {
        Edit edit(c);
        ASSERT_EQ(c.EditRecord(), 0);
        c.SetFieldValue(kFolder, false, number(5));
        ASSERT_EQ(edit.post(), 0);
    }
    EXPECT_FALSE(c.ClientKnownRecord(mail, known.data()));  // its own post
    go(c, "Mail");
    // Reading the record again after its own post gives a new image that holds until the rollback.
    ASSERT_TRUE(c.ClientKnownRecord(mail, known.data()));
    m_session->Rollback();
    EXPECT_FALSE(c.ClientKnownRecord(mail, known.data()));
    go(c, "Mail");
    EXPECT_EQ(field(c, kFolder), "1");
}

// Since multiUser is true, SetUp and every session() call open their sessions with MultiUser set.
class CursorSharedTest : public CursorEditTest {
protected:
    bool multiUser() const override { return true; }
};

TEST_F(CursorSharedTest, AnotherProcessMayWriteSoNoRecordImageIsTrusted) {
    TQDBLocalCursor& c = buffered();
    ASSERT_EQ(add(c, "Mail", 1), 0);
    go(c, "Mail");
    std::vector<uint8_t> known(static_cast<size_t>(c.BufferSize));
    // Even immediately after the read, no image is reported for a shared database.
    EXPECT_FALSE(c.ClientKnownRecord(c.GetBookmark(c.CurrentBuffer), known.data()));
}

TEST_F(CursorSharedTest, AnEditedRecordIsLockedForOtherSessionsUntilPosted) {
    TQDBLocalCursor& a = buffered();
    ASSERT_EQ(add(a, "Mail", 1), 0);
    ASSERT_EQ(add(a, "Bank", 1), 0);
    TQDBLocalCursor& b = buffered(session());

    go(a, "Mail");
    Edit editA(a);
    ASSERT_EQ(a.EditRecord(), 0);
    go(b, "Mail");
    // Session b cannot edit Mail while a holds it in edit, and it gets kCursorRecordLocked.
    EXPECT_EQ(b.EditRecord(), kCursorRecordLocked);
    EXPECT_EQ(CursorStatusText(b.LastStatus), "Record is locked");
    go(b, "Bank");
    Edit editB(b);
    ASSERT_EQ(b.EditRecord(), 0);  // another record of the table is free
    // Cancelling releases b's lock on Bank.
    ASSERT_EQ(b.CancelRecord(false), 0);

    ASSERT_EQ(editA.post(), 0);  // unchanged: the post only releases the locks
    go(b, "Mail");
    Edit again(b);
    ASSERT_EQ(b.EditRecord(), 0);
    b.SetFieldValue(kFolder, false, number(2));
    ASSERT_EQ(again.post(), 0);
    go(a, "Mail");
    // Cursor a reads b's posted folder, so b's edit after a's post went through.
    EXPECT_EQ(field(a, kFolder), "2");
}

}  // namespace

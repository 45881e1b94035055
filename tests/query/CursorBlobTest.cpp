// BLOB streams on the cursor's current record: writing and reading a memo,
// the read-only guard, one writing stream per field, cancelling, copying a
// memo to another cursor, editing a record whose memo was read, and memo and
// BLOB fields compressed with "PPM".
#include <cstring>
#include <string>

#include "query/CursorFixture.h"
#include "query/QDBCursorErrors.h"
#include "store/QDBCompression.h"

using namespace qdb;
using namespace qdbtest;

namespace {

// Fixture for the memo field kNotes, field number 3 ("Notes" in the error texts), and the
// whole-value test derives from it; each helper closes the stream it opened, so none is left in
// BlobStreams when it returns.
class CursorBlobTest : public CursorFixture {
protected:
    // Replaces the memo through a Write stream; it is CloseBlob that stores what was written into
    // the current record.
    static void write(TQDBLocalCursor& c, const std::string& s) {
        TQDBLocalBLOBStream* stream = c.OpenBlob(kNotes, TQDBBlobOpenMode::Write);
        ASSERT_NE(stream, nullptr);
        stream->WriteExact(s.data(), static_cast<int64_t>(s.size()), 10147);
        c.CloseBlob(kNotes);
    }
    // EXPECT_NE rather than ASSERT_NE, because gtest's ASSERT macros only work in functions
    // returning void; a missing stream gives an empty string instead.
    static std::string read(TQDBLocalCursor& c) {
        TQDBLocalBLOBStream* stream = c.OpenBlob(kNotes, TQDBBlobOpenMode::Read);
        EXPECT_NE(stream, nullptr);
        if (!stream) return {};
        // The string is sized from the stream, so a memo of any length is read in one ReadExact.
        std::string s(static_cast<size_t>(stream->GetSize()), '\0');
        stream->ReadExact(s.data(), static_cast<int64_t>(s.size()), 10146);
        c.CloseBlob(kNotes);
        return s;
    }
    // A record with a memo, posted.
    void addWithNotes(TQDBLocalCursor& c, const std::string& name, const std::string& notes) {
        c.InitRecordBuffer(c.CurrentBuffer, true);
        c.SetFieldValue(kName, false, text(name));
        write(c, notes);
        ASSERT_EQ(c.PostRecord(true), 0);
    }
};

TEST_F(CursorBlobTest, AWrittenMemoIsReadBackAfterThePost) {
    TQDBLocalCursor& c = buffered();
    const std::string notes(300000, 'n');  // several blocks
    addWithNotes(c, "Mail", notes);
    addWithNotes(c, "Bank", "short");
    // Both records are read back after both posts, so a memo of one record cannot be confused with
    // the other's.
    go(c, "Mail");
    EXPECT_EQ(read(c), notes);
    go(c, "Bank");
    EXPECT_EQ(read(c), "short");
    // Every read closed its stream, so nothing stays registered on the cursor.
    EXPECT_TRUE(c.BlobStreams.empty());
}

TEST_F(CursorBlobTest, StreamsGuardTheirModeAndTheField) {
    TQDBLocalCursor& c = buffered();
    addWithNotes(c, "Mail", "old");
    go(c, "Mail");
    // The record image before the edit, handed to the post later as OldBuffer.
    CursorBuffer old(c);
    std::memcpy(old.data(), c.CurrentBuffer, static_cast<size_t>(c.BufferSize));
    ASSERT_EQ(c.EditRecord(), 0);
    TQDBLocalBLOBStream* reader = c.OpenBlob(kNotes, TQDBBlobOpenMode::Read);
    ASSERT_NE(reader, nullptr);
    ExpectQDBError([&] { reader->Write("x", 1); }, kErrReadOnlyStreamWrite,
                   "Cannot write to read only stream");
    ExpectQDBError([&] { reader->SetSize(0); }, kErrReadOnlyStreamSetSize,
                   "Cannot write to read only stream");

    // A writer may open while a reader is open; only a second writer is refused.
    TQDBLocalBLOBStream* writer = c.OpenBlob(kNotes, TQDBBlobOpenMode::ReadWrite);  // beside the reader
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->GetSize(), 3);
    ExpectQDBError([&] { c.OpenBlob(kNotes, TQDBBlobOpenMode::Write); }, kErrBlobFieldAlreadyOpened,
                   "BLOB field already opened. FieldNo = 3, FieldName = Notes");
    EXPECT_NE(c.OpenBlob(kNotes, TQDBBlobOpenMode::Read), nullptr);  // reading is always allowed
    // Field numbers run 0 to 3, so 4 is one past the last of the four fields.
    ExpectQDBError([&] { c.OpenBlob(4, TQDBBlobOpenMode::Read); }, kErrInvalidFieldNumber,
                   "Invalid field number - FieldNo = 4, FieldCount = 4");

    // Appending "er" after "old" gives "older", the value checked after the post.
    writer->Seek(0, kSeekFromEnd);
    writer->WriteExact("er", 2, 10147);
    EXPECT_TRUE(writer->Modified());
    std::string seen(3, '\0');
    reader->ReadExact(seen.data(), 3, 10146);  // the reader keeps its own copy
    EXPECT_EQ(seen, "old");
    // One CloseBlob on the field closes the reader, the writer and the second reader together.
    c.CloseBlob(kNotes);  // stores the writer, drops all three
    EXPECT_TRUE(c.BlobStreams.empty());
    c.OldBuffer = old.data();
    ASSERT_EQ(c.PostRecord(false), 0);
    go(c, "Mail");
    EXPECT_EQ(read(c), "older");
}

TEST_F(CursorBlobTest, CancellingDropsWhatWasWritten) {
    TQDBLocalCursor& c = buffered();
    addWithNotes(c, "Mail", "kept");
    go(c, "Mail");
    CursorBuffer old(c);
    std::memcpy(old.data(), c.CurrentBuffer, static_cast<size_t>(c.BufferSize));
    ASSERT_EQ(c.EditRecord(), 0);
    // This write is already closed into the buffer, and another writer stays open, so the cancel
    // has to drop both.
    write(c, "dropped");
    TQDBLocalBLOBStream* open = c.OpenBlob(kNotes, TQDBBlobOpenMode::Write);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(c.CancelRecord(false), 0);
    EXPECT_TRUE(c.BlobStreams.empty());
    go(c, "Mail");
    // The posted memo is untouched by either write.
    EXPECT_EQ(read(c), "kept");
}

// A stream reading the memo leaves its cache handle in the record buffer;
// that handle is no change of the record.
TEST_F(CursorBlobTest, EditingARecordWhileItsMemoIsReadIsNoConflict) {
    TQDBLocalCursor& c = buffered();
    addWithNotes(c, "Mail", "first");
    go(c, "Mail");
    // The copy is taken before the reader opens, so it lacks the handle the reader leaves in the
    // buffer.
    CursorBuffer old(c);
    std::memcpy(old.data(), c.CurrentBuffer, static_cast<size_t>(c.BufferSize));
    TQDBLocalBLOBStream* reader = c.OpenBlob(kNotes, TQDBBlobOpenMode::Read);
    ASSERT_NE(reader, nullptr);
    // Proves the handle really changed the record data, which is what makes the successful post
    // below meaningful.
    ASSERT_NE(std::memcmp(old.data(), c.CurrentBuffer, static_cast<size_t>(c.RecordDataSize)), 0);
    ASSERT_EQ(c.EditRecord(), 0);
    TQDBLocalBLOBStream* writer = c.OpenBlob(kNotes, TQDBBlobOpenMode::Write);
    ASSERT_NE(writer, nullptr);
    writer->WriteExact("second", 6, 10147);
    c.CloseBlob(kNotes);
    // The post compares against the image without the handle; the edit still goes through.
    c.OldBuffer = old.data();
    ASSERT_EQ(c.PostRecord(false), 0);
    go(c, "Mail");
    EXPECT_EQ(read(c), "second");
}

TEST_F(CursorBlobTest, CopyingFieldsBringsTheMemoAlong) {
    TQDBFieldDefs fields;
    fields.AddField("Title", TQDBDeclaredType::String, 20);
    fields.AddField("Text", TQDBDeclaredType::Memo);
    fields.AddField("Group", TQDBDeclaredType::LargeInt);
    // This cursor only creates the "Copy" table: Title, Text as memo, Group as a large integer.
    TQDBLocalCursor creator;
    creator.Session = m_session;
    creator.TableName = "Copy";
    creator.CreateTable(fields, TQDBIndexDefs(), TQDBConstraintDefs());

    TQDBLocalCursor& from = buffered();
    addWithNotes(from, "Mail", std::string(5000, 'm'));
    go(from, "Mail");
    // Set in the buffer without posting; the copy takes the value from the current buffer.
    from.SetFieldValue(kFolder, false, number(6));
    TQDBLocalCursor& to = cursor(nullptr, "Copy");
    CursorBuffer buffer(to);
    to.CurrentBuffer = buffer.data();
    to.InitRecordBuffer(to.CurrentBuffer, true);
    to.CopyFieldValue(0, false, from, kName);
    to.CopyFieldValue(1, false, from, kNotes);
    to.CopyFieldValue(2, true, from, kFolder);
    // A text field cannot go into a memo field, and the error names both fields.
    ExpectQDBError([&] { to.CopyFieldValue(1, false, from, kName); }, kErrCursorIncompatibleCopy,
                   "Cannot copy field 'Name' into field 'Text'");
    ASSERT_EQ(to.PostRecord(true), 0);
    to.First();
    ASSERT_EQ(to.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grOK);
    EXPECT_EQ(to.GetFieldValue(0, false).AsAnsiString(), "Mail");
    // The folder value 6 arrived through the copy even though it was never posted on the source.
    EXPECT_EQ(to.GetFieldValue(2, false).AsLargeInt(), 6);
    TQDBLocalBLOBStream* s = to.OpenBlob(1, TQDBBlobOpenMode::Read);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetSize(), 5000);
    to.CloseBlob(1);
}

// "PPM" fields: values of several blocks and of one byte go in through one
// cursor and come back through a cursor of another session; the fixture's
// final check reads every stored value again.
TEST_F(CursorBlobTest, PpmCompressedFieldsStoreAndReadTheirValues) {
    TQDBFieldDefs fields;
    fields.AddField("Title", TQDBDeclaredType::String, 20);
    TQDBFieldDef& memo = fields.AddField("Text", TQDBDeclaredType::Memo);
    // The memo asks for compression mode 5 in blocks of 65536 bytes; the picture below uses mode 9
    // and the name in lower case.
    memo.BlobCompressionAlgorithm = CompressionAlgorithmCode("PPM");
    memo.BlobCompressionMode = 5;
    memo.BlobBlockSize = 65536;
    TQDBFieldDef& picture = fields.AddField("Picture", TQDBDeclaredType::Blob);
    picture.BlobCompressionAlgorithm = CompressionAlgorithmCode("ppm");
    picture.BlobCompressionMode = 9;
    TQDBLocalCursor creator;
    creator.Session = m_session;
    creator.TableName = "Docs";
    creator.CreateTable(fields, TQDBIndexDefs(), TQDBConstraintDefs());

    std::string letters;
    // A linear congruential step on 32-bit unsigned arithmetic, wrapping modulo 2^32, gives
    // repetitive but varying lines until the text reaches 200000 bytes, several of the memo's
    // blocks.
    for (uint32_t x = 1; letters.size() < 200000;) {
        x = x * 1103515245u + 12345u;
        letters += "Account " + std::to_string((x >> 8) % 1000) + ": login and password kept.\n";
    }
    std::string pixels;
    // Each byte is (i * 7) ^ (i >> 5) cut to a char, for 30000 bytes of binary data.
    for (int i = 0; i < 30000; ++i) pixels += char((i * 7) ^ (i >> 5));
    const std::pair<std::string, std::string> rows[] = {
        {"Letters", letters}, {"Short", "x"}, {"Image", pixels}};

    TQDBLocalCursor& c = cursor(nullptr, "Docs");
    CursorBuffer buffer(c);
    c.CurrentBuffer = buffer.data();
    for (const auto& [title, body] : rows) {
        c.InitRecordBuffer(c.CurrentBuffer, true);
        c.SetFieldValue(0, false, text(title));
        // Only "Image" goes to the BLOB field 2; the two texts go to the memo field 1.
        const int32_t field = title == "Image" ? 2 : 1;
        TQDBLocalBLOBStream* s = c.OpenBlob(field, TQDBBlobOpenMode::Write);
        ASSERT_NE(s, nullptr);
        s->WriteExact(body.data(), int64_t(body.size()), 10147);
        c.CloseBlob(field);
        ASSERT_EQ(c.PostRecord(true), 0) << title;
    }

    // A cursor of a second session, so the values come back from storage and not from the writing
    // cursor.
    TQDBLocalCursor& other = cursor(session(), "Docs");
    CursorBuffer otherBuffer(other);
    other.CurrentBuffer = otherBuffer.data();
    other.First();
    for (const auto& [title, body] : rows) {
        SCOPED_TRACE(title);
        ASSERT_EQ(other.GetRecord(TQDBGetRecordMode::grmNext), TQDBGetResult::grOK);
        EXPECT_EQ(other.GetFieldValue(0, false).AsAnsiString(), title);
        const int32_t field = title == "Image" ? 2 : 1;
        TQDBLocalBLOBStream* s = other.OpenBlob(field, TQDBBlobOpenMode::Read);
        ASSERT_NE(s, nullptr);
        std::string back(size_t(s->GetSize()), '\0');
        s->ReadExact(back.data(), int64_t(back.size()), 10146);
        other.CloseBlob(field);
        // Compared with == so that a failure prints the sizes rather than hundreds of kilobytes.
        EXPECT_TRUE(back == body) << back.size() << " bytes back of " << body.size();
    }
}

// Whole values read and written without a stream are the values the
// streams read and write, in a database of one process and in a shared one.
class WholeBlobValueTest : public CursorBlobTest, public ::testing::WithParamInterface<bool> {
protected:
    // Each instance runs once with a shared database and once with a one-process one.
    bool multiUser() const override { return GetParam(); }
};

TEST_P(WholeBlobValueTest, AreTheStreamsValues) {
    TQDBLocalCursor& c = buffered();
    const std::string large(300000, 'L');
    struct Row {
        std::string name, notes;
    };
    // The empty value checks that an empty memo is stored as NULL.
    const Row rows[] = {{"Short", "short notes"}, {"Large", large}, {"Empty", ""}};
    for (const Row& r : rows) {
        c.InitRecordBuffer(c.CurrentBuffer, true);
        c.SetFieldValue(kName, false, text(r.name));
        c.WriteBlobValue(kNotes, r.notes.data(), int64_t(r.notes.size()));
        // Before the post: in a shared database reading re-reads the record
        // first, and a record not yet posted gives no value, as OpenBlob
        // gives no stream.
        std::string unposted;
        const bool readable = c.ReadBlobValue(kNotes, unposted);
        // Readable before the post only in the one-process database.
        EXPECT_EQ(readable, !GetParam());
        if (readable) {
            EXPECT_TRUE(unposted == r.notes);
        }
        ASSERT_EQ(c.PostRecord(true), 0) << r.name;
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        go(c, r.name);
        std::string whole;
        ASSERT_TRUE(c.ReadBlobValue(kNotes, whole));
        EXPECT_TRUE(whole == r.notes) << whole.size();
        EXPECT_TRUE(read(c) == r.notes);
        // Only the empty memo leaves the field NULL.
        EXPECT_EQ(IsFieldNull(c.CurrentBuffer, kNotes), r.notes.empty());
        EXPECT_TRUE(c.BlobStreams.empty());
    }
    // An edit through both ways, then the memo emptied.
    go(c, "Short");
    CursorBuffer old(c);
    std::memcpy(old.data(), c.CurrentBuffer, static_cast<size_t>(c.BufferSize));
    ASSERT_EQ(c.EditRecord(), 0);
    // 24 is the length of "longer notes than before".
    c.WriteBlobValue(kNotes, "longer notes than before", 24);
    c.OldBuffer = old.data();
    ASSERT_EQ(c.PostRecord(false), 0);
    go(c, "Short");
    EXPECT_EQ(read(c), "longer notes than before");
    // The saved image is refreshed for the second edit; OldBuffer still points at it.
    std::memcpy(old.data(), c.CurrentBuffer, static_cast<size_t>(c.BufferSize));
    ASSERT_EQ(c.EditRecord(), 0);
    // A null pointer with length 0 empties the memo, which leaves the field NULL.
    c.WriteBlobValue(kNotes, nullptr, 0);
    ASSERT_EQ(c.PostRecord(false), 0);
    go(c, "Short");
    EXPECT_TRUE(IsFieldNull(c.CurrentBuffer, kNotes));

    // The guards of the streams hold here too.
    ASSERT_NE(c.OpenBlob(kNotes, TQDBBlobOpenMode::Write), nullptr);
    // An open writer blocks the whole-value write just as it blocks a second stream.
    ExpectQDBError([&] { c.WriteBlobValue(kNotes, "x", 1); }, kErrBlobFieldAlreadyOpened,
                   "BLOB field already opened. FieldNo = 3, FieldName = Notes");
    // Frees the writer, so the checks below meet no open stream.
    c.FreeBlobStreams(true);
    std::string out;
    ExpectQDBError([&] { c.ReadBlobValue(4, out); }, kErrInvalidFieldNumber,
                   "Invalid field number - FieldNo = 4, FieldCount = 4");
    // Only the error code is checked here.
    ExpectQDBError([&] { c.WriteBlobValue(4, "x", 1); }, kErrInvalidFieldNumber);
}

// Names the instances by the parameter: true is "Shared", false is "OneProcess".
INSTANTIATE_TEST_SUITE_P(Databases, WholeBlobValueTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Shared" : "OneProcess"; });

}  // namespace

// The metadata stream of a small table, byte for byte in both directions, and
// damaged streams.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "store/QDBExcept.h"
#include "store/QDBStreams.h"
#include "tables/QDBTableMetadata.h"
#include "tables/ValueBuilders.h"

using namespace qdb;
using namespace qdbtest;

namespace {

using S = TQDBStorageType;
using D = TQDBDeclaredType;

// Little helpers that spell out the image field by field.
struct Image {
    // Every helper appends to this buffer and returns *this, so field writes chain.
    std::vector<uint8_t> bytes;
    std::map<std::string, size_t> marks;  // named offsets, for the damage tests
    // Records the current end of the image under the name, so a damage case patches exactly the
    // byte the next call writes.
    Image& mark(const std::string& name) {
        marks[name] = bytes.size();
        return *this;
    }
    // Each int is cut to its low byte.
    Image& u8(std::initializer_list<int> values) {
        for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // Lowest byte first; a negative value goes out as its two's complement, e.g. -1 as FF FF FF
    // FF.
    Image& i32(int32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        return *this;
    }
    Image& i64(int64_t v) {
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
        return *this;
    }
    Image& chars(std::string_view s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    // One length byte, then the characters.
    Image& shortStr(std::string_view s) { return u8({static_cast<int>(s.size())}).chars(s); }
};

// Table Users: Id INTEGER, Name STRING(10) DEFAULT 'ab', Photo BLOB (zlib 6,
// 4 KiB blocks, cycled); primary index PK on Id; a temporary index; the
// primary key constraint, a not-null on Name and a check Id >= 0.
Image ExpectedUsers() {
    Image m;
    // Fields.
    m.i32(3);
    // Each field holds its name, its object ID, then a storage type byte and a data type byte (the
    // Photo damage cases show this order), then a 4-byte size.
    m.shortStr("Id").i32(1).u8({7, 7}).i32(0);
    m.i64(1).i64(0).i64(0).i64(INT64_MAX).u8({0});
    m.u8({0, 255});  // default: untyped NULL
    m.shortStr("Name").i32(2).u8({3, 2}).mark("nameSize").i32(10);
    m.i64(1).i64(0).i64(0).i64(INT64_MAX).u8({0});
    // A value is a storage type, then 0 when a value follows or 255 for NULL; the 3 before "ab"
    // counts the two characters plus the zero byte after them.
    m.u8({3, 0}).i32(3).chars("ab").u8({0});  // default 'ab'
    m.shortStr("Photo").i32(3).mark("photoStorage").u8({18, 31}).i32(0);
    m.u8({1, 6}).i32(4096);  // BLOB compression and block size
    m.i64(1).i64(0).i64(0).i64(INT64_MAX).u8({1});
    m.u8({0, 255});
    // Indexes: only the saved one is counted.
    m.i32(1);
    // 4 is PK's object ID and 7 its RootPage, both set in BuildUsers.
    m.shortStr("PK").i32(4).u8({0, 255, 255}).i32(1).i32(7);
    m.shortStr("Id").u8({0, 0}).i32(20);
    // Constraints.
    m.i32(3);
    // Constraint code 0 marks the primary key, 3 the not-null and 4 the check; 5 is the object ID
    // given to AddForIndex.
    m.mark("firstConstraintCode").u8({0}).shortStr("C_PK$Id").i32(5);  // primary
    // 10 is the value passed to AttachToTable, and 4 is the target index PK's object ID; the
    // not-null and check entries carry 2 and 1, their target fields' IDs.
    m.i32(-1).i32(10).i32(4);
    m.i32(1).u8({0});                                       // owner: empty
    // In the primary entry each string is preceded by a 4-byte count of the bytes after it: 1 for
    // the lone zero byte of the empty owner, 6 for a length byte plus "Users", 3 for a length byte
    // plus "PK".
    m.i32(6).mark("primaryTableLength").shortStr("Users");  // table
    m.i32(3).shortStr("PK");                                // target index
    m.i32(1).i32(1).i32(3).shortStr("Id");
    m.u8({3}).shortStr("$C_NotNull$Users$Name").i32(6);  // not-null
    m.i32(-1).i32(10).i32(2);
    // The not-null and check entries use one-byte counts instead: 6 = 1+5 for Users, 5 = 1+4 for
    // Name, and 3 = 1+2 for Id in the check.
    m.u8({1, 0}).u8({6}).shortStr("Users").u8({5}).shortStr("Name");
    m.u8({4}).shortStr("Chk").i32(8);  // check
    m.i32(-1).i32(10).i32(1);
    m.u8({1, 0}).u8({6}).shortStr("Users").u8({3}).shortStr("Id");
    // Check bounds use the same value layout as defaults: integer storage type 7, then 0 because a
    // value follows, its 4-byte size and the value; the maximum is an integer-typed NULL rather
    // than the untyped pair 0, 255.
    m.u8({7, 0}).i32(4).i32(0);  // minimum 0
    m.u8({7, 255});              // no maximum
    // Page index roots.
    m.i32(11).i32(-1);
    return m;
}

std::vector<uint8_t> ExpectedImage() {
    return ExpectedUsers().bytes;
}

void BuildUsers(TQDBTableMetadata& t) {
    TQDBFieldDef& id = t.Fields.AddField("Id", D::Integer);
    id.SetObjectID(1);
    TQDBFieldDef& name = t.Fields.AddField("Name", D::String, 10);
    name.SetObjectID(2);
    name.DefaultValue.SetAnsiString("ab");
    TQDBFieldDef& photo = t.Fields.AddField("Photo", D::Blob);
    photo.SetObjectID(3);
    photo.BlobCompressionAlgorithm = 1;
    photo.BlobCompressionMode = 6;
    photo.BlobBlockSize = 4096;
    photo.Cycled = true;

    TQDBIndexDef& pk = t.Indexes.AddIndex();
    pk.SetName("PK");
    pk.SetObjectID(4);
    pk.Unique = pk.Primary = true;
    pk.RootPage = 7;
    pk.SetColumns({"Id"}, {"ASC"}, {""});
    t.Indexes.AddTemporaryIndex({"Name"}, {""}, {"NO_CASE"}, 3, 0);
    // Moving the temporary index to position 0 puts it ahead of PK, so the saved image shows that
    // the temporary one is skipped wherever it stands.
    t.Indexes.Move(1, 0);

    // Builds the primary constraint, named C_PK$Id in the image, from PK's columns with object ID
    // 5.
    t.Constraints.AddForIndex(pk, t.Fields, 5);
    TQDBConstraintDefNotNull& notNull = t.Constraints.AddNotNull();
    notNull.SetObjectID(6);
    notNull.Target.ID = 2;
    TQDBConstraintDefCheck& check = t.Constraints.AddCheck();
    check.SetName("Chk");
    check.SetObjectID(8);
    check.Target.ID = 1;
    check.Minimum.SetInteger(0);
    check.Maximum.Clear(S::Integer);
    // Runs after all three constraints exist, so each entry in the image carries the table name
    // Users and the value 10 given here.
    t.Constraints.AttachToTable("Users", 10, t.Fields, t.Indexes);
    t.RecordPageIndexRoot = 11;
}

// Copies exactly GetSize bytes from the memory stream's buffer.
std::vector<uint8_t> Saved(const TQDBTableMetadata& t) {
    TQDBMemoryStream s;
    t.SaveToStream(s);
    return {s.data(), s.data() + s.GetSize()};
}

std::unique_ptr<TQDBMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
    auto s = std::make_unique<TQDBMemoryStream>();
    s->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Rewinds, so LoadFromStream starts at the first byte rather than at the end where the write
    // left the position.
    s->SetPosition(0);
    return s;
}

// Keeps the message only up to " - Native error:", so cases compare the engine's text alone;
// without that suffix find yields npos and the whole text is kept. "(no exception)" marks a call
// that did not throw, and code is then left untouched.
std::string MessageOf(const std::function<void()>& f, int* code = nullptr) {
    try {
        f();
    } catch (const EQDBException& e) {
        if (code) *code = e.NativeError();
        return e.Message().substr(0, e.Message().find(" - Native error:"));
    }
    return "(no exception)";
}

TEST(MetadataStream, SavesTheExpectedImage) {
    TQDBTableMetadata t;
    BuildUsers(t);
    // Two indexes in memory, the temporary one included, while the image counts one.
    ASSERT_EQ(t.Indexes.Count(), 2);
    EXPECT_EQ(Saved(t), ExpectedImage());
}

TEST(MetadataStream, LoadsTheImageAndSavesItAgainUnchanged) {
    const std::vector<uint8_t> image = ExpectedImage();
    TQDBTableMetadata t;
    auto s = StreamOf(image);
    t.LoadFromStream(*s);
    // The reader must consume the whole image, no more and no less.
    EXPECT_EQ(s->GetPosition(), static_cast<int64_t>(image.size()));
    EXPECT_EQ(Saved(t), image);

    ASSERT_EQ(t.Fields.Count(), 3);
    const TQDBFieldDef& name = t.Fields.Field(1);
    EXPECT_EQ(name.Name(), "Name");
    EXPECT_EQ(name.DeclaredType(), D::String);
    // The offsets add up: Name at 5 with 11 bytes ends at 16, where Photo starts, and the 26-byte
    // record leaves Photo 10 bytes in memory against 6 stored.
    EXPECT_EQ(name.MemorySize(), 11);
    EXPECT_EQ(name.MemoryOffset(), 5);
    EXPECT_EQ(name.DefaultValue.AsAnsiString(), "ab");
    const TQDBFieldDef& photo = t.Fields.Field(2);
    EXPECT_EQ(photo.MemoryOffset(), 16);
    EXPECT_EQ(photo.StoredSize(), 6);
    EXPECT_EQ(photo.BlobBlockSize, 4096);
    EXPECT_TRUE(photo.Cycled);
    EXPECT_EQ(t.Fields.MemoryRecordSize(), 26);
    EXPECT_EQ(t.Fields.StoredRecordSize(), 22);

    // Only the saved PK comes back; the temporary index is not restored.
    ASSERT_EQ(t.Indexes.Count(), 1);
    EXPECT_FALSE(t.Indexes.Index(0).Temporary);
    EXPECT_TRUE(t.Indexes.Index(0).Primary);
    ASSERT_EQ(t.Constraints.Count(), 3);
    EXPECT_EQ(t.Constraints.Constraint(0).ConstraintType(), TQDBConstraintType::Primary);
    EXPECT_EQ(t.Constraints.Constraint(1).Name(), "$C_NotNull$Users$Name");
    const auto& check = static_cast<const TQDBConstraintDefCheck&>(t.Constraints.Constraint(2));
    EXPECT_EQ(check.Minimum.AsInteger(), 0);
    EXPECT_TRUE(check.Maximum.IsNull());
    EXPECT_EQ(t.RecordPageIndexRoot, 11);
    EXPECT_EQ(t.BlobPageIndexRoot, -1);
}

TEST(MetadataStream, EveryTruncationRaisesTheStreamReadError) {
    const std::vector<uint8_t> image = ExpectedImage();
    // Every proper prefix, from empty to one byte short, must fail with the stream read error
    // (native 10146) instead of loading a shorter table; rfind with position 0 returns 0 only when
    // the message starts with that text.
    for (size_t length = 0; length < image.size(); ++length) {
        SCOPED_TRACE(length);
        auto s = StreamOf({image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length)});
        TQDBTableMetadata t;
        int code = 0;
        EXPECT_EQ(MessageOf([&] { t.LoadFromStream(*s); }, &code).rfind("Cannot read from stream.", 0), 0u);
        EXPECT_EQ(code, 10146);
    }
}

TEST(MetadataStream, DamagedImages) {
    const Image users = ExpectedUsers();
    const std::vector<uint8_t>& image = users.bytes;
    // std::map::at throws for an unknown mark, so a mistyped name fails the test instead of
    // patching some other offset.
    auto at = [&](const char* mark) { return users.marks.at(mark); };
    struct Case {
        const char* label;
        size_t offset;
        std::vector<uint8_t> patch;
        const char* message;
    };
    // The field count sits at offset 0, and photoStorage+1 is Photo's data type byte;
    // primaryTableLength is the length byte of "Users", where 6 claims one more character than the
    // 4-byte count of 6 leaves room for.
    const Case cases[] = {
        {"constraint code 1", at("firstConstraintCode"), {1}, "Unknown Constraint Type: '1'"},
        {"constraint code 5", at("firstConstraintCode"), {5}, "Unknown Constraint Type: '5'"},
        {"constraint code 255", at("firstConstraintCode"), {255}, "Unknown Constraint Type: '255'"},
        {"negative field count", 0, {0xFF, 0xFF, 0xFF, 0xFF}, "Invalid count -1 in table metadata"},
        {"storage type that the data type does not have",
         at("photoStorage"),
         {19},
         "Invalid metadata: field 'Photo' has storage type 19, its data type 'BLOB' needs 18"},
        {"data type without storage", at("photoStorage") + 1, {99}, "Unsupported data type '99'"},
        {"negative string size",
         at("nameSize"),
         {0xFF, 0xFF, 0xFF, 0xFF},
         "Invalid field size -1. Field name = 'Name'"},
        {"name longer than its count",
         at("primaryTableLength"),
         {6},
         "Invalid name length 6 in table metadata"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> damaged = image;
        // Patches overwrite bytes in place, so the image keeps its length and only the targeted
        // value changes.
        std::copy(c.patch.begin(), c.patch.end(), damaged.begin() + static_cast<std::ptrdiff_t>(c.offset));
        auto s = StreamOf(damaged);
        TQDBTableMetadata t;
        EXPECT_EQ(MessageOf([&] { t.LoadFromStream(*s); }), c.message);
    }
}

TEST(MetadataStream, FailedLoadLeavesTheListAsItWas) {
    TQDBFieldDefs fields;
    fields.AddField("Keep", D::Integer);
    const std::vector<uint8_t> image = ExpectedImage();
    // The 60 bytes cover the field count and all of Id (4+48 = 52) and end inside Name's object ID
    // (bytes 57 to 60), so one field has been read when the stream runs out.
    auto s = StreamOf({image.begin(), image.begin() + 60});
    EXPECT_NE(MessageOf([&] { fields.LoadFromStream(*s); }), "(no exception)");
    // The list still holds only Keep with its record size of 5, so a failed load keeps neither the
    // partly read Id nor a changed layout.
    ASSERT_EQ(fields.Count(), 1);
    EXPECT_EQ(fields.Field(0).Name(), "Keep");
    EXPECT_EQ(fields.MemoryRecordSize(), 5);
}

}  // namespace

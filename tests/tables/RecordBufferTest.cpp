// Record layouts, null bitmaps, the memory/stored conversion, the dataset
// field exchange, and the stored form of engine values.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "store/QDBStreams.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/ValueBuilders.h"

using namespace qdb;
using namespace qdbtest;

namespace {

using S = TQDBStorageType;
using D = TQDBDeclaredType;

// Runs f and returns the message of the EQDBException it throws, cut just before " - Native
// error:" so that tests can compare only the readable part; when the marker is absent, find gives
// npos and the whole message is kept. Exceptions of any other type pass through, and a normal
// return yields "(no exception)".
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EQDBException& e) {
        return e.Message().substr(0, e.Message().find(" - Native error:"));
    }
    return "(no exception)";
}

// Builds a field shape whose storage type comes from DeclaredToStorage. The size defaults to 0,
// which the fixed-size types in these tests use.
TQDBFieldShape Shape(D declared, int32_t size = 0) {
    return {declared, DeclaredToStorage(declared), size};
}

// One bitmap byte leads the record, so the first field starts at offset 1. String(10) takes 11
// bytes and WideString(10) takes 22, twice 11. The BLOB takes 10 bytes in memory but 6 when
// stored. The stored offsets therefore fall 4 behind from the Integer onwards: 34 + 6 = 40, then
// 44.
TEST(RecordLayout, OffsetsSizesAndBitmap) {
    const TQDBFieldShape fields[] = {Shape(D::String, 10), Shape(D::WideString, 10), Shape(D::Blob),
                                     Shape(D::Integer), Shape(D::Extended)};
    const TQDBRecordLayout layout(fields);
    EXPECT_EQ(layout.BitmapSize(), 1);
    struct Expect {
        int32_t memoryOffset, memorySize, storedOffset, storedSize;
    };
    const Expect expected[] = {
        {1, 11, 1, 11}, {12, 22, 12, 22}, {34, 10, 34, 6}, {44, 4, 40, 4}, {48, 10, 44, 10}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const TQDBFieldSlot& s = layout.Slot(i);
        EXPECT_EQ(s.memoryOffset, expected[i].memoryOffset);
        EXPECT_EQ(s.memorySize, expected[i].memorySize);
        EXPECT_EQ(s.storedOffset, expected[i].storedOffset);
        EXPECT_EQ(s.storedSize, expected[i].storedSize);
    }
    // Memory size is 1 + 11 + 22 + 10 + 4 + 10 = 58, and stored size is the same sum with 6 for
    // the BLOB, which gives 54.
    EXPECT_EQ(layout.MemoryRecordSize(), 58);
    EXPECT_EQ(layout.StoredRecordSize(), 54);

    // One null bit per field, rounded up to whole bytes: 8 fields fit in 1 byte, 9 need 2 and 17
    // need 3. A layout with no fields has no bitmap at all.
    for (auto [count, bitmap] : {std::pair{0, 0}, {1, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}}) {
        std::vector<TQDBFieldShape> many(static_cast<size_t>(count), Shape(D::Byte));
        EXPECT_EQ(TQDBRecordLayout(many).BitmapSize(), bitmap) << count << " fields";
    }
}

TEST(RecordLayout, RejectsSizesItCannotPlace) {
    const TQDBFieldShape negative[] = {Shape(D::String, -2)};
    // A negative size is refused, and the message names the failing field by its zero-based
    // number.
    EXPECT_EQ(MessageOf([&] { TQDBRecordLayout{negative}; }), "Invalid field size -2. FieldNo = 0");
    // The total is computed wider than 32 bits before it is checked. The wide field takes
    // (0x40000000 + 1) * 2 = 2147483650 bytes, and adding the Integer's 4 and the bitmap's 1 gives
    // the 2147483655 in the message.
    const TQDBFieldShape huge[] = {Shape(D::Integer), Shape(D::WideString, 0x40000000)};
    EXPECT_EQ(MessageOf([&] { TQDBRecordLayout{huge}; }), "Invalid record size = 2147483655");
    // Storage type None and a value outside the named ones are both refused when the layout is
    // built, with this message.
    const TQDBFieldShape unknown[] = {{D::None, S::None, 0}, {D::None, static_cast<S>(30), 0}};
    EXPECT_EQ(MessageOf([&] { TQDBRecordLayout{unknown}; }), "Unknown DataType: 'Unknown'");
}

TEST(RecordLayout, NullBitsAndBlobBytesThroughTheStoredImage) {
    // Nine fields need two bitmap bytes. The Memo at field 3 gives a slot whose memory and stored
    // sizes differ.
    std::vector<TQDBFieldShape> fields(9, Shape(D::SmallInt));
    fields[3] = Shape(D::Memo);
    const TQDBRecordLayout layout(fields);
    ASSERT_EQ(layout.BitmapSize(), 2);

    // Data bytes are filled with 0xEE and only the two bitmap bytes are cleared, so every byte the
    // round trip carries can be traced.
    std::vector<uint8_t> memory(static_cast<size_t>(layout.MemoryRecordSize()), 0xEE);
    std::memset(memory.data(), 0, 2);
    // Field n owns bit n % 8 of bitmap byte n / 8, and a set bit means NULL. Fields 0 and 8 both
    // land on bit 0 of their bytes. Field 5 is set and then cleared, so byte 0 ends as 0x01.
    SetFieldNull(memory.data(), 0, true);
    SetFieldNull(memory.data(), 8, true);
    SetFieldNull(memory.data(), 5, true);
    SetFieldNull(memory.data(), 5, false);
    EXPECT_EQ(memory[0], 0x01);
    EXPECT_EQ(memory[1], 0x01);
    EXPECT_TRUE(IsFieldNull(memory.data(), 8));
    EXPECT_FALSE(IsFieldNull(memory.data(), 5));

    // Both target buffers are prefilled with 0x55, a value the checks never expect, so a byte the
    // conversion skips would show up.
    std::vector<uint8_t> stored(static_cast<size_t>(layout.StoredRecordSize()), 0x55);
    layout.MemoryToStored(memory.data(), stored.data());
    std::vector<uint8_t> back(memory.size(), 0x55);
    layout.StoredToMemory(stored.data(), back.data());

    const TQDBFieldSlot& memo = layout.Slot(3);
    EXPECT_EQ(memo.memorySize, 10);
    EXPECT_EQ(memo.storedSize, 6);
    // The six reference bytes come back, the four behind them are zero.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(back[memo.memoryOffset + i], i < 6 ? 0xEE : 0x00) << i;
    EXPECT_EQ(back[0], 0x01);
    EXPECT_EQ(back[1], 0x01);
    // Field 8 is NULL, yet its data bytes still make the round trip; the null bit does not stop
    // the copy.
    EXPECT_EQ(back[layout.Slot(8).memoryOffset + 1], 0xEE);
}

// The dataset side uses wider types than the record. ShortInt goes in and out as int16 and
// Cardinal as int64, while Single and Extended are passed as double. The record keeps its narrower
// forms, as the raw byte checks below show.
TEST(DatasetExchange, WidenedTypesAndNulls) {
    const TQDBFieldShape fields[] = {Shape(D::ShortInt), Shape(D::Cardinal), Shape(D::Single),
                                     Shape(D::Extended), Shape(D::Char, 4),  Shape(D::WideString, 3),
                                     Shape(D::Blob),     Shape(D::Guid, 38)};
    const TQDBRecordLayout layout(fields);
    std::vector<uint8_t> record(static_cast<size_t>(layout.MemoryRecordSize()), 0);
    // Big enough for the widest value here, the Guid field of 38 characters plus a terminator.
    uint8_t out[64];

    const int16_t shortValue = -3;
    const int64_t cardinal = 4000000000;
    const double single = 0.5, extended = -1.25;
    SetFieldData(layout, record.data(), 0, &shortValue);
    SetFieldData(layout, record.data(), 1, &cardinal);
    SetFieldData(layout, record.data(), 2, &single);
    SetFieldData(layout, record.data(), 3, &extended);
    // The int16 -3 is narrowed to the single record byte, and the Cardinal is kept as four
    // little-endian bytes; 4000000000 still fits unsigned.
    EXPECT_EQ(static_cast<int8_t>(record[layout.Slot(0).memoryOffset]), -3);
    EXPECT_EQ(LoadLE<uint32_t>(&record[layout.Slot(1).memoryOffset]), 4000000000u);

    ASSERT_TRUE(GetFieldData(layout, record.data(), 0, out));
    EXPECT_EQ(LoadLE<int16_t>(out), -3);
    ASSERT_TRUE(GetFieldData(layout, record.data(), 1, out));
    EXPECT_EQ(LoadLE<int64_t>(out), 4000000000);
    ASSERT_TRUE(GetFieldData(layout, record.data(), 2, out));
    EXPECT_EQ(LoadLE<double>(out), 0.5);
    ASSERT_TRUE(GetFieldData(layout, record.data(), 3, out));
    EXPECT_EQ(LoadLE<double>(out), -1.25);

    // Texts: cut to the declared size; an empty one is NULL.
    SetFieldData(layout, record.data(), 4, "abcdefg");
    ASSERT_TRUE(GetFieldData(layout, record.data(), 4, out));
    EXPECT_STREQ(reinterpret_cast<const char*>(out), "abcd");
    SetFieldData(layout, record.data(), 4, "");
    EXPECT_FALSE(GetFieldData(layout, record.data(), 4, out));
    SetFieldData(layout, record.data(), 7, "");
    // A NULL field answers false even with a null output pointer, so GetFieldData can serve as a
    // pure null test.
    EXPECT_FALSE(GetFieldData(layout, record.data(), 7, nullptr));
    SetFieldData(layout, record.data(), 5, u"");
    EXPECT_FALSE(GetFieldData(layout, record.data(), 5, out));
    // The wide field is cut to its 3 declared characters, so "xyz!" comes back as "xyz".
    SetFieldData(layout, record.data(), 5, u"xyz!");
    ASSERT_TRUE(GetFieldData(layout, record.data(), 5, out));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out)), u"xyz");
    // A null data pointer marks the field NULL.
    SetFieldData(layout, record.data(), 0, nullptr);
    EXPECT_FALSE(GetFieldData(layout, record.data(), 0, out));

    // A BLOB field reports that it has a value but copies nothing.
    std::memset(out, 0x77, sizeof out);
    // The null bit is cleared by hand, because a BLOB's bytes are never passed through this
    // exchange.
    SetFieldNull(record.data(), 6, false);
    EXPECT_TRUE(GetFieldData(layout, record.data(), 6, out));
    EXPECT_EQ(out[0], 0x77);

    // Field numbers must lie in 0 to FieldCount - 1. Both 8 and -1 are refused, and the message
    // reports the count.
    EXPECT_EQ(MessageOf([&] { GetFieldData(layout, record.data(), 8, out); }),
              "Invalid field number - FieldNo = 8, FieldCount = 8");
    EXPECT_EQ(MessageOf([&] { SetFieldData(layout, record.data(), -1, out); }),
              "Invalid field number - FieldNo = -1, FieldCount = 8");
}

TEST(DatasetExchange, FieldsAsEngineValues) {
    const TQDBFieldShape fields[] = {Shape(D::Integer), Shape(D::String, 5), Shape(D::Memo)};
    const TQDBRecordLayout layout(fields);
    std::vector<uint8_t> record(static_cast<size_t>(layout.MemoryRecordSize()), 0);
    const int32_t seven = 7;
    SetFieldData(layout, record.data(), 0, &seven);
    SetFieldData(layout, record.data(), 1, "hi");
    TQDBVariant v;
    // With the last argument true, the variant borrows the record bytes; with false, it holds its
    // own copy. A NULL field still gives a variant of the field's storage type. Memo fields cannot
    // be read this way.
    ReadFieldValue(layout, record.data(), 0, v, true);
    EXPECT_TRUE(v.IsBorrowed());
    EXPECT_EQ(v.AsInteger(), 7);
    ReadFieldValue(layout, record.data(), 1, v, false);
    EXPECT_FALSE(v.IsBorrowed());
    EXPECT_EQ(v.AsAnsiString(), "hi");
    SetFieldData(layout, record.data(), 1, nullptr);
    ReadFieldValue(layout, record.data(), 1, v, true);
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.Type(), S::String);
    EXPECT_EQ(MessageOf([&] { ReadFieldValue(layout, record.data(), 2, v, true); }),
              "Unsupported data type 'MEMO'");
}

TEST(VariantBuffer, WriteToBuffer) {
    const TQDBVariant v = Str("abc");
    uint8_t buf[8] = {};
    // "abc" needs 4 bytes with its terminator, so a buffer size of 3 throws instead of cutting the
    // text.
    EXPECT_EQ(MessageOf([&] { v.WriteToBuffer(buf, 3); }), "Buffer size exceeded");
    EXPECT_TRUE(v.WriteToBuffer(buf, 4));
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "abc");
    // A size of -1 is accepted, and the integer's four bytes are written.
    EXPECT_TRUE(Int(S::Integer, 9).WriteToBuffer(buf, -1));
    EXPECT_EQ(LoadLE<int32_t>(buf), 9);
    buf[0] = 0x42;
    // A NULL value writes nothing and returns false; the 0x42 marker stays in place.
    EXPECT_FALSE(Null(S::String).WriteToBuffer(buf, 8));
    EXPECT_EQ(buf[0], 0x42);
}

TEST(VariantBuffer, OwnedAndBorrowedBytes) {
    uint8_t record[4];
    StoreLE<int32_t>(record, 11);
    TQDBVariant borrowed;
    // The true flag makes the variant point at the caller's bytes, so the caller must keep them
    // alive for as long as the variant uses them.
    borrowed.SetBuffer(S::Integer, record, 4, true);
    EXPECT_TRUE(borrowed.IsBorrowed());
    EXPECT_EQ(borrowed.Data(), record);
    TQDBVariant shared;
    // Assign with true shares the same borrowed pointer, while copy construction makes an owned
    // copy. After the source changes to 12, only the borrowed view sees the new value.
    shared.Assign(borrowed, true);
    EXPECT_EQ(shared.Data(), record);
    TQDBVariant copy = borrowed;
    EXPECT_FALSE(copy.IsBorrowed());
    StoreLE<int32_t>(record, 12);
    EXPECT_EQ(borrowed.AsInteger(), 12);
    EXPECT_EQ(copy.AsInteger(), 11);
    // A conversion never writes into the borrowed bytes.
    borrowed.ChangeType(S::LargeInt);
    EXPECT_FALSE(borrowed.IsBorrowed());
    EXPECT_EQ(LoadLE<int32_t>(record), 12);
    // The size must match the type: an INTEGER needs 4 bytes, and 2 is refused.
    EXPECT_EQ(MessageOf([&] { borrowed.SetBuffer(S::Integer, record, 2); }),
              "Invalid value size 2 for data type 'INTEGER'");
}

// Serialises the value into a memory stream and returns every byte written.
std::vector<uint8_t> Saved(const TQDBVariant& v) {
    TQDBMemoryStream s;
    v.SaveToStream(s);
    return {s.data(), s.data() + s.GetSize()};
}

// Loads a value from the bytes, rewinding before the read. The test then expects the whole stream
// to be consumed, so a load that leaves trailing bytes unread fails the test.
TQDBVariant Loaded(const std::vector<uint8_t>& bytes) {
    TQDBMemoryStream s;
    s.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(0);
    TQDBVariant v;
    v.LoadFromStream(s);
    EXPECT_EQ(s.GetPosition(), s.GetSize());
    return v;
}

TEST(VariantStream, StoredFormBothWays) {
    struct Case {
        const char* label;
        TQDBVariant value;
        std::vector<uint8_t> bytes;
    };
    // Layout as the cases show: one storage-type byte, then a marker of 0 for a value or 255 for
    // NULL. A value follows with a little-endian int32 length and that many bytes. A string's
    // length counts its terminator, so "ab" gives 3. The empty BLOB has length 0 and nothing after
    // it.
    const Case cases[] = {
        {"integer", Int(S::Integer, 5), {7, 0, 4, 0, 0, 0, 5, 0, 0, 0}},
        {"string", Str("ab"), {3, 0, 3, 0, 0, 0, 'a', 'b', 0}},
        {"NULL string", Null(S::String), {3, 255}},
        {"untyped NULL", TQDBVariant(), {0, 255}},
        {"empty BLOB", Raw(S::Blob, {}), {18, 0, 0, 0, 0, 0}},
    };
    // Each case is checked three ways: save matches the bytes, load restores type and nullness,
    // and saving the loaded value gives the same bytes again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Saved(c.value), c.bytes);
        const TQDBVariant back = Loaded(c.bytes);
        EXPECT_EQ(back.Type(), c.value.Type());
        EXPECT_EQ(back.IsNull(), c.value.IsNull());
        EXPECT_EQ(Saved(back), c.bytes);
    }
}

TEST(VariantStream, DamagedStoredForms) {
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // In the first case the marker read fails at the end of a 1-byte stream. In the second, the
    // length 5 is read at position 6, but only 2 bytes remain. The length 0x7FFFFFFF fails as a
    // short read, while a negative length and a length wrong for INTEGER are refused by value. An
    // unknown type is refused even when its marker says NULL.
    const Case cases[] = {
        {"ends before the marker",
         {7},
         "Cannot read from stream. Position = 1, Stream size = 1, Block size = 1, Bytes Read = 0"},
        {"ends inside the bytes",
         {3, 0, 5, 0, 0, 0, 'a', 'b'},
         "Cannot read from stream. Position = 6, Stream size = 8, Block size = 5, Bytes Read = 2"},
        {"size beyond the stream",
         {3, 0, 0xFF, 0xFF, 0xFF, 0x7F},
         "Cannot read from stream. Position = 6, Stream size = 6, Block size = 2147483647, Bytes Read = 0"},
        {"negative size", {3, 0, 0xFE, 0xFF, 0xFF, 0xFF}, "Invalid value size -2 for data type 'STRING'"},
        {"size that does not fit the type",
         {7, 0, 2, 0, 0, 0, 1, 2},
         "Invalid value size 2 for data type 'INTEGER'"},
        {"unknown type", {99, 255}, "Unknown DataType: '99'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MessageOf([&] { Loaded(c.bytes); }), c.message);
    }
}

}  // namespace

// Field, index and constraint lists: layout upkeep, lookups, finding an index
// for a field list, constraint names, constraints that follow indexes, and
// the record checks with their messages.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

#include "store/QDBExcept.h"
#include "store/QDBStreams.h"
#include "tables/QDBTableMetadata.h"
#include "tables/ValueBuilders.h"

using namespace qdb;
using namespace qdbtest;

namespace {

using S = TQDBStorageType;
using D = TQDBDeclaredType;
using Strings = std::vector<std::string>;

// Runs f and returns the message of the EQDBException it throws. The " - Native error: <code>"
// suffix seen in LastError is cut off. Returns "(no exception)" when f does not throw; other
// exception types pass through.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EQDBException& e) {
        return e.Message().substr(0, e.Message().find(" - Native error:"));
    }
    return "(no exception)";
}

// Eight Byte fields take one bitmap byte plus 8 bytes, which is 9. A ninth field needs a second
// bitmap byte, so field 0 moves to offset 2. The Memo adds 10 bytes in memory but only 6 when
// stored.
TEST(FieldDefs, LayoutFollowsTheList) {
    TQDBFieldDefs fields;
    for (int i = 0; i < 8; ++i) fields.AddField("F" + std::to_string(i), D::Byte);
    EXPECT_EQ(fields.Layout().BitmapSize(), 1);
    EXPECT_EQ(fields.MemoryRecordSize(), 9);
    fields.AddField("Note", D::Memo);
    EXPECT_EQ(fields.Layout().BitmapSize(), 2);
    EXPECT_EQ(fields.Field(0).MemoryOffset(), 2);
    EXPECT_EQ(fields.MemoryRecordSize(), 2 + 8 + 10);
    EXPECT_EQ(fields.StoredRecordSize(), 2 + 8 + 6);

    // A type or size change moves the fields behind it.
    fields.Field(0).SetType(D::String, 10);
    EXPECT_EQ(fields.Field(1).MemoryOffset(), 2 + 11);
    fields.Field(0).SetSize(3);
    EXPECT_EQ(fields.Field(1).MemoryOffset(), 2 + 4);
    // After the move, seven Byte fields and the 10-byte Memo sit before the old field 0: 2 + 7 +
    // 10 = 19.
    fields.Move(0, 8);
    EXPECT_EQ(fields.Field(8).MemoryOffset(), 2 + 7 + 10);
    // With 8 fields left the bitmap drops back to one byte: 1 + 7 + 10 = 18.
    fields.Delete(8);
    EXPECT_EQ(fields.MemoryRecordSize(), 1 + 7 + 10);

    // Refused changes leave the field as it was.
    TQDBFieldDef& f = fields.Field(0);
    // The error names 'F1' because the Move put F1 at position 0.
    EXPECT_EQ(MessageOf([&] { f.SetDeclaredType(static_cast<D>(40)); }), "Unsupported data type '40'");
    EXPECT_EQ(MessageOf([&] { f.SetType(D::String, -1); }), "Invalid field size -1. Field name = 'F1'");
    // With this wide field present, resizing field 0 pushes the record size past the 32-bit range.
    // The change is refused, and field 0 stays a 1-byte Byte.
    fields.AddField("Wide", D::WideString, 0x3FFFFFF0);
    EXPECT_EQ(MessageOf([&] { fields.Field(0).SetType(D::String, 0x7FFFFFF0); }),
              "Invalid record size = 4294967269");
    EXPECT_EQ(fields.Field(0).DeclaredType(), D::Byte);
    EXPECT_EQ(fields.Field(0).MemorySize(), 1);
}

// Only BLOB-type fields are checked: a zero block size on the Integer passes, and one on the
// Graphic is reported.
TEST(FieldDefs, BlobBlockSizeMustBePositive) {
    TQDBFieldDefs fields;
    fields.AddField("Id", D::Integer).BlobBlockSize = 0;  // not a BLOB: not checked
    TQDBFieldDef& pic = fields.AddField("Pic", D::Graphic);
    EXPECT_NO_THROW(fields.CheckBlobBlockSizes());
    pic.BlobBlockSize = 0;
    EXPECT_EQ(MessageOf([&] { fields.CheckBlobBlockSizes(); }),
              "BLOB block size should be > 0 for field Pic");
}

// Name lookup ignores case, including "Straße" matching "STRASSE". A miss gives -1, and an
// out-of-range Item throws. Assign copies the IDs and recomputes offsets, but refuses a list whose
// names clash ignoring case. The constraint list has no generic Add, and AddOfType refuses codes
// 1, 5 and 255.
TEST(MetaObjectDefs, ListOperations) {
    TQDBFieldDefs fields;
    fields.AddField("Id", D::Integer).SetObjectID(11);
    fields.AddField("Straße", D::String, 5).SetObjectID(12);
    EXPECT_EQ(fields.IndexOf("ID"), 0);
    EXPECT_EQ(fields.IndexOf("STRASSE"), 1);
    EXPECT_EQ(fields.IndexOf("Nope"), -1);
    EXPECT_EQ(fields.FindByID(12), &fields.Item(1));
    EXPECT_EQ(fields.IndexOfID(99), -1);
    EXPECT_EQ(MessageOf([&] { fields.Item(2); }), "List index out of bounds (2)");

    TQDBFieldDefs copy;
    copy.Assign(fields);
    ASSERT_EQ(copy.Count(), 2);
    // Offset 5 is one bitmap byte plus the 4-byte Integer.
    EXPECT_EQ(copy.Field(1).MemoryOffset(), 5);
    EXPECT_EQ(copy.Field(1).ObjectID(), 12);

    TQDBFieldDefs twice;
    twice.AddField("a", D::Integer);
    twice.AddField("A", D::Integer);
    EXPECT_EQ(MessageOf([&] { copy.Assign(twice); }), "Duplicate field name A");

    TQDBConstraintDefs constraints;
    EXPECT_EQ(MessageOf([&] { constraints.Add(); }),
              "The method 'InternalAddCreated' not overrided in class 'TQDBConstraintDefs'");
    for (int code : {1, 5, 255})
        EXPECT_EQ(MessageOf([&] { constraints.AddOfType(uint8_t(code)); }), "Not implemented yet");
}

// The directions and cases lists run parallel to columns, and "" means the default.
TQDBIndexDef& AddIndex(TQDBIndexDefs& indexes, const char* name, int32_t id, const Strings& columns,
                       const Strings& directions, const Strings& cases) {
    TQDBIndexDef& index = indexes.AddIndex();
    index.SetName(name);
    index.SetObjectID(id);
    index.SetColumns(columns, directions, cases);
    return index;
}

// Five indexes are added, one of them temporary and owned by session 7. A query gives field names,
// directions and case rules, and FindIndexForFields returns -1 when no index fits.
TEST(IndexDefs, FindAnIndexForFields) {
    TQDBFieldDefs fields;
    fields.AddField("NAME", D::String, 20);
    fields.AddField("CITY", D::String, 20);
    fields.AddField("AGE", D::Integer);
    TQDBIndexDefs indexes;
    AddIndex(indexes, "ByNameCity", 1, {"NAME", "CITY"}, {"", "DESC"}, {"", ""});
    AddIndex(indexes, "ByNameNoCase", 2, {"Name"}, {""}, {"NO_CASE"});
    AddIndex(indexes, "ByAge", 3, {"AGE"}, {""}, {""});
    AddIndex(indexes, "ByAgeNoCase", 4, {"AGE"}, {""}, {"NO_CASE"});
    TQDBIndexDef& temp = AddIndex(indexes, "Temp", 5, {"CITY"}, {""}, {""});
    temp.Temporary = true;
    temp.Session = 7;

    struct Case {
        Strings names, directions, cases;
        int32_t session;
        int32_t expected;
    };
    // Field names match ignoring case, and "" matches ASC. A one-field query matches the leading
    // column of a two-field index, but CITY alone does not match ByNameCity. A wrong direction
    // rules an index out. The temporary index is seen only by its own session 7.
    const Case cases[] = {
        {{"name"}, {""}, {""}, 1, 1},
        {{"NAME", "CITY"}, {"ASC", "DESC"}, {"", ""}, 1, 1},
        {{"NAME", "CITY"}, {"", "ASC"}, {"", ""}, 1, -1},
        {{"NAME"}, {"DESC"}, {""}, 1, -1},
        {{"NAME"}, {""}, {"NO_CASE"}, 1, 2},
        {{"NAME"}, {""}, {"CASE"}, 1, 1},
        {{"CITY"}, {""}, {""}, 1, -1},
        {{"CITY"}, {""}, {""}, 7, 5},
        {{"NAME", "CITY", "AGE"}, {"", "", ""}, {"", "", ""}, 1, -1},
        // NO_CASE asks for a case-insensitive column whatever the type;
        // CASE only matters for strings.
        {{"AGE"}, {""}, {"NO_CASE"}, 1, 4},
        {{"AGE"}, {""}, {"CASE"}, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.names.size() << " fields from " << c.names[0] << ", expect " << c.expected);
        EXPECT_EQ(indexes.FindIndexForFields(c.names, c.directions, c.cases, fields, c.session), c.expected);
    }
    // This deletes ByAgeNoCase. A NO_CASE query on AGE does not fall back to the case-sensitive
    // ByAge.
    indexes.Delete(3);
    EXPECT_EQ(indexes.FindIndexForFields({"AGE"}, {""}, {"NO_CASE"}, fields, 1), -1);

    // L1 is the name count, and L2 is the length of the mismatched parallel list (directions here,
    // cases below).
    EXPECT_EQ(MessageOf([&] {
                  indexes.FindIndexForFields({"A", "B"}, {""}, {"", ""}, fields, 1);
              }),
              "Error - different lists length. L1 = 2, L2 = 1");
    EXPECT_EQ(MessageOf([&] { indexes.Index(0).SetColumns({"A"}, {""}, {}); }),
              "Error - different lists length. L1 = 1, L2 = 0");
}

// Each temporary index gets a distinct "TEMPORARY_INDEX_" name with a number below 1000000, plus
// the given session and change stamp. Column flags are parsed from the directions and cases.
// Saving writes only the one non-temporary index.
TEST(IndexDefs, TemporaryIndexesAreNamedOwnedAndNeverSaved) {
    TQDBIndexDefs indexes;
    AddIndex(indexes, "Saved", 1, {"A"}, {""}, {""});
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i) {
        TQDBIndexDef& t = indexes.AddTemporaryIndex({"A", "B"}, {"DESC", ""}, {"", "NO_CASE"}, 9, 42);
        ASSERT_EQ(t.Name().rfind("TEMPORARY_INDEX_", 0), 0u);
        EXPECT_LT(std::stoi(t.Name().substr(16)), 1000000);
        names.insert(t.Name());
        EXPECT_TRUE(t.Temporary);
        EXPECT_FALSE(t.Unique || t.Primary);
        EXPECT_EQ(t.Session, 9);
        EXPECT_EQ(t.ChangeStamp, 42);
        ASSERT_EQ(t.Columns.size(), 2u);
        EXPECT_TRUE(t.Columns[0].Descending && !t.Columns[0].CaseInsensitive);
        EXPECT_TRUE(!t.Columns[1].Descending && t.Columns[1].CaseInsensitive);
        EXPECT_EQ(t.Columns[1].MaxIndexedSize, 20);
    }
    EXPECT_EQ(names.size(), 3u);

    TQDBMemoryStream s;
    indexes.SaveToStream(s);
    s.SetPosition(0);
    TQDBIndexDefs loaded;
    loaded.LoadFromStream(s);
    ASSERT_EQ(loaded.Count(), 1);
    EXPECT_EQ(loaded.Index(0).Name(), "Saved");
    // The stream starts with the saved index count as a little-endian int32.
    EXPECT_EQ(LoadLE<int32_t>(s.data()), 1);
}

// A key store standing in for the table's index trees.
class FakeKeys : public TQDBKeyProbe {
public:
    // A key is taken when "<index name>:<Id>" is in this set. Id is read as an int32 at record
    // offset 1, just past UsersTable's one bitmap byte. calls counts every probe.
    std::set<std::string> taken;  // "<index name>:<first key field as int>"
    bool KeyIsFree(const TQDBIndexDef& index, const uint8_t* record, const uint8_t*) override {
        ++calls;
        return taken.count(index.Name() + ":" + std::to_string(LoadLE<int32_t>(record + 1))) == 0;
    }
    int calls = 0;
};

// Four fields need one bitmap byte, so Id sits at offset 1, where FakeKeys reads it. The record
// starts zero-filled.
struct UsersTable {
    TQDBFieldDefs fields;
    TQDBIndexDefs indexes;
    TQDBConstraintDefs constraints;
    FakeKeys keys;
    std::vector<uint8_t> record;

    UsersTable() {
        fields.AddField("Id", D::Integer).SetObjectID(1);
        fields.AddField("Code", D::Integer).SetObjectID(2);
        fields.AddField("Email", D::String, 30).SetObjectID(3);
        fields.AddField("Age", D::Integer).SetObjectID(4);
        record.assign(static_cast<size_t>(fields.MemoryRecordSize()), 0);
    }
    TQDBCheckContext Context() { return {fields, indexes, keys}; }
    // nullopt passes a null pointer, which SetFieldData takes as a null value.
    void Set(int32_t fieldNo, std::optional<int32_t> value) {
        SetFieldData(fields.Layout(), record.data(), fieldNo, value ? &*value : nullptr);
    }
    void SetText(int32_t fieldNo, const char* text) {
        SetFieldData(fields.Layout(), record.data(), fieldNo, text);
    }
    std::string Check() {
        return MessageOf([&] { constraints.CheckRecord(Context(), record.data(), nullptr, false); });
    }
};

// Key constraints take their names from the index and its columns when created. A non-unique index
// gets none. NotNull and Check constraints are named when attached to the table. A second
// identical name gets a numeric suffix below 65536.
TEST(Constraints, NamesOfUnnamedAndIndexConstraints) {
    UsersTable t;
    TQDBIndexDef& pk = AddIndex(t.indexes, "PK", 20, {"Id", "Code"}, {"", ""}, {"", ""});
    pk.Primary = pk.Unique = true;
    TQDBIndexDef& mail = AddIndex(t.indexes, "ByMail", 21, {"Email"}, {""}, {""});
    mail.Unique = true;
    AddIndex(t.indexes, "ByAge", 22, {"Age"}, {""}, {""});

    TQDBConstraintDefUnique* primary = t.constraints.AddForIndex(pk, t.fields, 30);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->ConstraintType(), TQDBConstraintType::Primary);
    EXPECT_EQ(primary->Name(), "C_PK$Id$Code");
    EXPECT_EQ(primary->ObjectID(), 30);
    EXPECT_EQ(primary->Target.ID, 20);
    ASSERT_EQ(primary->Columns.size(), 2u);
    EXPECT_EQ(primary->Columns[1].FieldID, 2);
    EXPECT_EQ(t.constraints.AddForIndex(mail, t.fields, 31)->Name(), "C_Unique$Email");
    EXPECT_EQ(t.constraints.AddForIndex(t.indexes.Index(2), t.fields, 32), nullptr);

    t.constraints.AddNotNull().Target.ID = 3;
    t.constraints.AddNotNull().Target.ID = 3;
    TQDBConstraintDefCheck& check = t.constraints.AddCheck();
    check.Target.Name = "Age";
    t.constraints.AttachToTable("Users", 5, t.fields, t.indexes);
    // It sits at position 2 because the PK and ByMail constraints come first.
    EXPECT_EQ(t.constraints.Constraint(2).Name(), "$C_NotNull$Users$Email");
    const std::string second = t.constraints.Constraint(3).Name();
    ASSERT_EQ(second.rfind("$C_NotNull$Users$Email", 0), 0u);
    ASSERT_GT(second.size(), 22u);
    EXPECT_LT(std::stoi(second.substr(22)), 65536);
    EXPECT_EQ(check.Name(), "$C_Check$Users$Age");
    EXPECT_EQ(check.Target.ID, 4);
    EXPECT_EQ(check.Table.Name, "Users");

    // Dropping an index removes the constraint that follows it.
    EXPECT_TRUE(t.constraints.RemoveForIndex(pk));
    EXPECT_FALSE(t.constraints.RemoveForIndex(pk));
    EXPECT_EQ(t.constraints.Constraint(0).Name(), "C_Unique$Email");

    // Attaching finds what key constraints name.
    TQDBConstraintDefs broken;
    broken.AddUnique().Target.Name = "Gone";
    EXPECT_EQ(MessageOf([&] { broken.AttachToTable("Users", 5, t.fields, t.indexes); }),
              "Index 'Gone' not found");
    auto& u = static_cast<TQDBConstraintDefUnique&>(broken.Constraint(0));
    u.Target.Name = "ByMail";
    u.Columns.push_back({"Nope", -1});
    EXPECT_EQ(MessageOf([&] { broken.AttachToTable("Users", 5, t.fields, t.indexes); }),
              "Field 'Nope' not found");
}

// A key with one null column still passes. Only both columns null is refused, and the message
// lists the columns joined by commas. With the last argument true, a failure comes back as false
// instead of being thrown.
TEST(Constraints, PrimaryKeyNullsAndDuplicates) {
    UsersTable t;
    TQDBIndexDef& pk = AddIndex(t.indexes, "PK", 20, {"Id", "Code"}, {"", ""}, {"", ""});
    pk.Primary = pk.Unique = true;
    t.constraints.AddForIndex(pk, t.fields, 30);

    t.Set(0, 1);
    t.Set(1, std::nullopt);
    EXPECT_EQ(t.Check(), "(no exception)");
    t.Set(0, std::nullopt);
    EXPECT_EQ(t.Check(), "Constraint 'C_PK$Id$Code' violated. Value in field 'Id,Code' cannot be null");
    EXPECT_FALSE(t.constraints.CheckRecord(t.Context(), t.record.data(), nullptr, true));

    t.Set(0, 5);
    t.keys.taken.insert("PK:5");
    EXPECT_EQ(t.Check(), "Primary Key constraint 'C_PK$Id$Code' violated. Duplicate found.");
    EXPECT_FALSE(t.constraints.CheckRecord(t.Context(), t.record.data(), nullptr, true));
}

// The constraints run in list order: unique Id, not-null Email, then the Age range check. A null
// Age passes. The maximum 10 is allowed and 11 is not.
TEST(Constraints, UniqueNotNullAndCheckInListOrder) {
    UsersTable t;
    TQDBIndexDef& byId = AddIndex(t.indexes, "ById", 20, {"Id"}, {""}, {""});
    byId.Unique = true;
    t.constraints.AddForIndex(byId, t.fields, 30);
    t.constraints.AddNotNull().Target.ID = 3;
    TQDBConstraintDefCheck& age = t.constraints.AddCheck();
    age.Target.ID = 4;
    age.Maximum.SetInteger(10);
    t.constraints.AttachToTable("Users", 5, t.fields, t.indexes);

    t.Set(0, 1);
    t.SetText(2, "a@b.c");
    struct Case {
        std::optional<int32_t> age;
        const char* message;
    };
    const Case cases[] = {
        {std::nullopt, "(no exception)"},
        {-1000, "(no exception)"},
        {10, "(no exception)"},
        {11, "Constraint '$C_Check$Users$Age' violated. Value in field 'Age' cannot be greater than '10'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age ? *c.age : -1);
        t.Set(3, c.age);
        EXPECT_EQ(t.Check(), c.message);
    }
    age.Minimum.SetInteger(0);
    t.Set(3, -1);
    EXPECT_EQ(t.Check(),
              "Constraint '$C_Check$Users$Age' violated. Value in field 'Age' cannot be lower than '0'");

    // The first failure in list order is the one reported.
    t.SetText(2, "");
    EXPECT_EQ(t.Check(),
              "Constraint '$C_NotNull$Users$Email' violated. Value in field 'Email' cannot be null");
    t.keys.taken.insert("ById:1");
    EXPECT_EQ(t.Check(), "Constraint unique 'C_Unique$Id' violated. Duplicate found.");
    // One probe for each of the seven Check calls. The unique constraint comes first, so it is
    // probed even in runs where a later constraint fails.
    EXPECT_EQ(t.keys.calls, 7);

    age.Target.ID = 99;
    t.keys.taken.clear();
    t.SetText(2, "x");
    // A check aimed at a missing field ID fails only when a record is checked.
    EXPECT_EQ(t.Check(), "Field #99 not found");
}

// Assign rebuilds each constraint as its own type, Check bounds included. Names clash ignoring
// case, and that clash reuses the field-name message.
TEST(Constraints, ListCopiesByType) {
    UsersTable t;
    t.constraints.AddNotNull().SetName("N");
    TQDBConstraintDefCheck& c = t.constraints.AddCheck();
    c.SetName("C");
    c.Minimum.SetAnsiString("a");
    t.constraints.AddPrimary().SetName("P");
    TQDBConstraintDefs copy;
    copy.Assign(t.constraints);
    ASSERT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy.Constraint(0).ConstraintType(), TQDBConstraintType::NotNull);
    EXPECT_EQ(static_cast<TQDBConstraintDefCheck&>(copy.Constraint(1)).Minimum.AsAnsiString(), "a");
    EXPECT_EQ(copy.Constraint(2).ConstraintType(), TQDBConstraintType::Primary);
    t.constraints.AddUnique().SetName("n");
    EXPECT_EQ(MessageOf([&] { copy.Assign(t.constraints); }), "Duplicate field name n");
}

}  // namespace

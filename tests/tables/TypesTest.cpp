// The type table lookups, value sizes and groups.
#include <gtest/gtest.h>

#include "store/QDBExcept.h"
#include "tables/QDBTypes.h"

using namespace qdb;

namespace {

using D = TQDBDeclaredType;
using S = TQDBStorageType;
using F = TFieldType;

TEST(TypeTable, SixtyRowsAndFirstRowLookups) {
    // The type table holds exactly 60 rows.
    ASSERT_EQ(TypeTableSize(), 60);
    struct Case {
        D declared;
        S storage;
        F fieldType;
        const char* name;
    };
    // A declared type's storage type and name can differ from its own: AutoInc is stored as
    // Integer, Double is named FLOAT, and Guid is stored as Char.
    const Case cases[] = {
        {D::Char, S::Char, F::ftFixedChar, "CHAR"},
        {D::String, S::String, F::ftString, "STRING"},
        {D::WideChar, S::WideChar, F::ftWideString, "WIDECHAR"},
        {D::ShortInt, S::ShortInt, F::ftSmallint, "SHORTINT"},
        {D::Cardinal, S::Cardinal, F::ftLargeint, "CARDINAL"},
        {D::AutoInc, S::Integer, F::ftAutoInc, "AUTOINC"},
        {D::AutoIncLargeInt, S::LargeInt, F::ftLargeint, "AUTOINCLARGEINT"},
        {D::Double, S::Float, F::ftFloat, "FLOAT"},
        {D::Single, S::Single, F::ftFloat, "SINGLE"},
        {D::Logical, S::Logical, F::ftBoolean, "LOGICAL"},
        {D::Currency, S::Currency, F::ftCurrency, "CURRENCY"},
        {D::TimeStamp, S::DateTime, F::ftTimeStamp, "TIMESTAMP"},
        {D::Blob, S::Blob, F::ftBlob, "BLOB"},
        {D::Graphic, S::Blob, F::ftGraphic, "GRAPHIC"},
        {D::FormattedMemo, S::Memo, F::ftFmtMemo, "FORMATTEDMEMO"},
        {D::WideMemo, S::WideMemo, F::ftBlob, "WIDEMEMO"},
        {D::Guid, S::Char, F::ftGuid, "GUID"},
    };
    for (const Case& c : cases) {
        // Failures are labelled with the expected type name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeclaredToStorage(c.declared), c.storage);
        EXPECT_EQ(DeclaredToFieldType(c.declared), c.fieldType);
        EXPECT_EQ(DeclaredTypeName(c.declared), c.name);
    }
}

TEST(TypeTable, ReverseLookupsTakeTheFirstRow) {
    // Dataset field type -> declared type.
    EXPECT_EQ(FieldTypeToDeclared(F::ftWideString), D::WideChar);
    EXPECT_EQ(FieldTypeToDeclared(F::ftSmallint), D::SmallInt);
    EXPECT_EQ(FieldTypeToDeclared(F::ftBlob), D::Blob);
    EXPECT_EQ(FieldTypeToDeclared(F::ftMemo), D::Memo);
    EXPECT_EQ(FieldTypeToDeclared(F::ftAutoInc), D::AutoInc);
    // Several field types can resolve to one declared type. ftBCD gives Double even though
    // Double's own field type is ftFloat.
    EXPECT_EQ(FieldTypeToDeclared(F::ftBCD), D::Double);
    EXPECT_EQ(FieldTypeToDeclared(F::ftParadoxOle), D::Blob);
    // A field type that matches no row gives None.
    EXPECT_EQ(FieldTypeToDeclared(F::ftVariant), D::None);
    // Storage type -> declared type and name.
    EXPECT_EQ(StorageToDeclared(S::Integer), D::Integer);
    // Float storage gives Double, and its storage name is FLOAT as well.
    EXPECT_EQ(StorageToDeclared(S::Float), D::Double);
    EXPECT_EQ(StorageToDeclared(S::Blob), D::Blob);
    EXPECT_EQ(StorageToDeclared(S::WideMemo), D::WideMemo);
    EXPECT_EQ(StorageTypeName(S::Float), "FLOAT");
    EXPECT_EQ(StorageTypeName(S::Blob), "BLOB");
    // The storage name DATETIME differs from the declared name TIMESTAMP for the same storage.
    EXPECT_EQ(StorageTypeName(S::DateTime), "DATETIME");
    // Names: first matching row, letter case ignored.
    EXPECT_EQ(DeclaredTypeByName("varchar2"), D::String);
    EXPECT_EQ(DeclaredTypeByName("FLOAT"), D::Double);
    EXPECT_EQ(DeclaredTypeByName("WIDECLOB"), D::WideMemo);
    EXPECT_EQ(DeclaredTypeByName("NUMBER"), D::None);
}

TEST(TypeTable, CodesWithoutRowsAreUnknown) {
    // None of these codes has a row, so each lookup returns the unknown storage type, field type
    // and name.
    for (int code : {0, 37, 255}) {
        SCOPED_TRACE(code);
        const auto d = static_cast<D>(code);
        EXPECT_EQ(DeclaredToStorage(d), S::None);
        EXPECT_EQ(DeclaredToFieldType(d), F::ftUnknown);
        EXPECT_EQ(DeclaredTypeName(d), "Unknown");
    }
    // Storage code 25 also has no row.
    EXPECT_EQ(StorageTypeName(static_cast<S>(25)), "Unknown");
    EXPECT_EQ(StorageToDeclared(static_cast<S>(25)), D::None);
}

TEST(TypeTable, ValueSizes) {
    struct Case {
        S storage;
        // n is the declared size, such as a string length or byte count; it is 0 for fixed-size
        // types.
        int64_t n;
        int64_t memory;
        int64_t stored;
    };
    // String 10 needs 11 bytes; WideString 10 needs 22, which is 2 × (10 + 1); WideChar 3 needs 8,
    // which is 2 × (3 + 1). Blob, Memo and WideMemo take 10 bytes in memory but 6 when stored.
    // Every other type takes the same size in both.
    const Case cases[] = {
        {S::String, 10, 11, 11}, {S::WideString, 10, 22, 22}, {S::Char, 0, 1, 1},      {S::WideChar, 3, 8, 8},
        {S::ShortInt, 0, 1, 1},  {S::SmallInt, 0, 2, 2},      {S::Cardinal, 0, 4, 4},  {S::LargeInt, 0, 8, 8},
        {S::Single, 0, 4, 4},    {S::Extended, 0, 10, 10},    {S::Date, 0, 4, 4},      {S::DateTime, 0, 8, 8},
        {S::Blob, 0, 10, 6},     {S::Memo, 0, 10, 6},         {S::WideMemo, 0, 10, 6}, {S::Logical, 0, 2, 2},
        {S::Currency, 0, 8, 8},  {S::Bytes, 16, 16, 16},      {S::VarBytes, 5, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StorageTypeName(c.storage));
        EXPECT_EQ(StorageValueSize(c.storage, c.n), c.memory);
        EXPECT_EQ(StoredValueSize(c.storage, c.n), c.stored);
    }
    // Storage codes without a row make StorageValueSize throw an EQDBException that names the type
    // 'Unknown'. Returning normally records a failure.
    for (int code : {0, 25}) {
        try {
            StorageValueSize(static_cast<S>(code), 0);
            ADD_FAILURE() << code;
        } catch (const EQDBException& e) {
            EXPECT_NE(e.Message().find("Unknown DataType: 'Unknown'"), std::string::npos) << e.Message();
        }
    }
}

TEST(TypeTable, Groups) {
    // Every code from 0 to 40 against the members listed for each group.
    auto members = [](auto test, auto cast, std::initializer_list<int> expected) {
        for (int code = 0; code <= 40; ++code) {
            bool want = false;
            for (int e : expected) want = want || e == code;
            EXPECT_EQ(test(cast(code)), want) << "code " << code;
        }
    };
    // The two casts let one helper test both storage-type and declared-type predicates.
    auto s = [](int c) { return static_cast<S>(c); };
    auto d = [](int c) { return static_cast<D>(c); };
    members(IsBlobStorage, s, {18, 19, 20});
    members(IsBlobDeclared, d, {31, 32, 33, 34, 35});
    members(IsStringStorage, s, {1, 2, 3, 4});
    members(IsStringDeclared, d, {1, 2, 3, 4, 36});
    members(IsWideStorage, s, {2, 4});
    members(IsWideDeclared, d, {3, 4});
    members(IsBytesDeclared, d, {29, 30});
    members(IsAutoIncDeclared, d, {12, 13, 14, 15, 16, 17, 18, 19});
    members(IsNumericStorage, s, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 22});
    members(IsDateTimeStorage, s, {15, 16, 17});
    // Codes 1 to 28 and 33 to 35 are comparable; 0, 29 to 32 and 36 to 40 are not.
    std::initializer_list<int> comparable = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 33, 34, 35};
    members(IsComparableDeclared, d, comparable);
}

}  // namespace

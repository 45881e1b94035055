// The common type of two values and the ordering of values: NULLs, strings
// with and without letter case, numbers by signedness, dates, and the
// incompatible-types error.
#include <gtest/gtest.h>

#include <cmath>

#include "store/QDBExcept.h"
#include "tables/QDBLocale.h"
#include "tables/QDBValueCompare.h"
#include "tables/ValueBuilders.h"

using namespace qdb;
using namespace qdbtest;

namespace {

using S = TQDBStorageType;

// Runs f and returns the exception message cut at " - Native error:", so that only the engine's
// own text is compared. If that marker is absent, find gives npos and the whole message is kept.
// Returns "(no exception)" when f does not throw.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EQDBException& e) {
        return e.Message().substr(0, e.Message().find(" - Native error:"));
    }
    return "(no exception)";
}

TEST(CommonType, TableRows) {
    struct Case {
        int left, right;
        bool dateMode;
        int expected;
    };
    // Each row holds the left and right storage codes, the date mode flag and the expected common
    // code, where 0 means no common type. The same pair can give a different result with date mode
    // off: 1 and 15 give 15 with it on and 1 with it off. Code 19 against itself gives 1, not 19.
    const Case cases[] = {
        {1, 2, true, 2},
        {1, 20, true, 2},
        {1, 4, true, 4},
        {1, 13, true, 1},
        {1, 19, true, 1},
        {2, 4, true, 4},
        {2, 20, true, 2},
        {3, 2, true, 2},
        {3, 20, true, 4},
        {4, 22, true, 4},
        {1, 15, true, 15},
        {1, 15, false, 1},
        {4, 17, false, 4},
        {16, 3, true, 16},
        {16, 3, false, 3},
        {5, 5, true, 5},
        {5, 21, true, 5},
        {6, 5, true, 6},
        {5, 9, true, 6},
        {5, 7, true, 7},
        {7, 8, true, 8},
        {7, 11, true, 8},
        {7, 10, true, 7},
        {7, 13, true, 13},
        {8, 11, true, 8},
        {9, 5, true, 6},
        {9, 21, true, 9},
        {10, 7, true, 7},
        {10, 9, true, 10},
        {10, 8, true, 8},
        {11, 6, true, 8},
        {11, 9, true, 11},
        {12, 11, true, 12},
        {12, 13, true, 13},
        {14, 13, true, 14},
        {13, 22, true, 22},
        {22, 13, true, 13},
        {15, 5, true, 15},
        {15, 16, true, 17},
        {16, 14, true, 16},
        {16, 15, true, 17},
        {17, 12, true, 17},
        {19, 19, true, 1},
        {19, 20, true, 2},
        {19, 4, true, 4},
        // Money against integers and signed against unsigned integers meet
        // in a type that holds both sides, whichever side comes first.
        {22, 7, true, 22},
        {7, 22, true, 22},
        {22, 11, false, 22},
        {5, 10, true, 7},
        {10, 5, true, 7},
        {6, 11, true, 8},
        {11, 6, true, 8},
        {20, 19, true, 2},
        {20, 3, true, 4},
        {21, 14, true, 14},
        {21, 21, true, 21},
        {22, 22, true, 22},
        // Incompatible pairs.
        {18, 1, true, 0},
        {1, 18, true, 0},
        {23, 23, true, 0},
        {24, 7, true, 0},
        {0, 7, true, 0},
        {7, 0, true, 0},
        {21, 15, true, 0},
        {15, 21, true, 0},
        {22, 15, true, 0},
        {19, 5, true, 0},
        {20, 7, true, 0},
        {16, 21, true, 0},
        {15, 22, true, 0},
        {25, 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " vs " << c.right << (c.dateMode ? " (date mode)" : ""));
        // Code turns the result into its number so it can be compared with the row's expected
        // value.
        EXPECT_EQ(Code(CommonType(static_cast<S>(c.left), static_cast<S>(c.right), c.dateMode)), c.expected);
    }
}

TEST(VariantCompare, IncompatibleTypesNameBothTypes) {
    // The message names both values' storage types by their storage names.
    EXPECT_EQ(MessageOf([] { Raw(S::Blob, {1}).Compare(Str("a")); }),
              "Cannot compare Incompatible DataTypes: 'BLOB' and 'STRING'");
    EXPECT_EQ(MessageOf([] { Logic(true).Compare(DateV(1)); }),
              "Cannot compare Incompatible DataTypes: 'LOGICAL' and 'DATE'");
    // Same-typed values that have no order.
    EXPECT_EQ(MessageOf([] { Raw(S::Bytes, {1}).Compare(Raw(S::Bytes, {2})); }), "Unknown DataType: 'BYTES'");
    // A text that is no date, met with a date.
    EXPECT_EQ(MessageOf([] { Str("soon").Compare(DateV(1)); }), "Value is Null");
}

TEST(VariantCompare, NullsFirstAndEqualToEachOther) {
    // The values include the lowest Integer and an empty string, so NULL sorts before even these.
    const TQDBVariant values[] = {Int(S::Integer, INT32_MIN), Str(""), Raw(S::Blob, {1}), Logic(false)};
    for (const TQDBVariant& v : values) {
        SCOPED_TRACE(StorageTypeName(v.Type()));
        // A NULL of any type gives -1 on the left and +1 on the right.
        EXPECT_EQ(Null(S::Integer).Compare(v), -1);
        EXPECT_EQ(v.Compare(Null(S::String)), 1);
    }
    // Two NULLs are equal whatever their types, and a default-constructed variant counts as NULL
    // here.
    EXPECT_EQ(Null(S::Integer).Compare(Null(S::Blob)), 0);
    EXPECT_EQ(TQDBVariant().Compare(Null(S::Date)), 0);
}

TEST(VariantCompare, Strings) {
    struct Case {
        TQDBVariant a, b;
        bool ignoreCase;
        // count limits how many characters are compared, and -1 compares the whole strings. With
        // count 5, "Smithson" equals "Smith".
        int32_t count;
        int expected;
    };
    const Case cases[] = {
        {Str("apple"), Str("Banana"), false, -1, -1},
        {Str("Smith"), Str("SMITH"), false, -1, -1},
        {Str("Smith"), Str("SMITH"), true, -1, 0},
        {Str("resume"), Str("RÉSUMÉ"), true, -1, -1},
        {Str("Smithson"), Str("Smith"), false, -1, 1},
        {Str("Smithson"), Str("Smith"), false, 5, 0},
        {Str("Smithson"), Str("SMITH"), true, 5, 0},
        {WStr(u"Smith"), WStr(u"SMITH"), true, -1, 0},
        {WStr(u"Smith"), WStr(u"SMITH"), false, -1, -1},
        {WStr(u"Zoë"), WStr(u"Zoe"), false, -1, 1},
        {WStr(u"Smithson"), WStr(u"Smithy"), false, 5, 0},
        // ANSI meets wide as wide; memos meet as strings.
        {Str("b"), WStr(u"a"), false, -1, 1},
        {Str("note", S::Memo), Str("Note", S::Memo), true, -1, 0},
        {Str("note", S::Memo), WStr(u"notes", S::WideMemo), false, -1, -1},
        // A number meeting a string is compared as text.
        {Int(S::Integer, 7), Str("10"), false, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.AsAnsiString() + " / " + c.b.AsAnsiString());
        // An Integer 7 against the text "10" is compared as text, so "7" sorts after "10".
        EXPECT_EQ(c.a.Compare(c.b, c.ignoreCase, c.count), c.expected);
        // Each case is checked again with the sides swapped and must give the negated result.
        EXPECT_EQ(c.b.Compare(c.a, c.ignoreCase, c.count), -c.expected);
    }
}

TEST(VariantCompare, NumbersDatesAndLogicals) {
    struct Case {
        TQDBVariant a, b;
        int expected;
    };
    // d is the day number of 29 February 2004, a leap day, and d + 1 is the next day.
    const int32_t d = Day(2004, 2, 29);
    // Cardinal 4000000000 sorts above 1, so Cardinal is read unsigned, yet Integer -1 still sorts
    // below Cardinal 1. An Extended 1e4000, beyond the double range, is still ordered. Currency
    // 12.3456 sorts above Integer 12 from either side. Stamp(d, 0) sorts below Stamp(d + 1, -1)
    // because the day is compared before the milliseconds. A Logical 5 equals true.
    const Case cases[] = {
        {Int(S::Cardinal, 4000000000), Int(S::Cardinal, 1), 1},
        {Int(S::Word, 65535), Int(S::Word, 1), 1},
        {Int(S::Byte, 200), Int(S::ShortInt, -1), 1},
        {Int(S::Integer, -1), Int(S::Cardinal, 1), -1},
        {Int(S::LargeInt, INT64_MIN), Int(S::LargeInt, INT64_MAX), -1},
        {Flt(S::Single, 1.5L), Flt(S::Float, 1.5L), 0},
        {Flt(S::Extended, 1e4000L), Flt(S::Extended, 1e3999L), 1},
        {Flt(S::Float, std::nan("")), Flt(S::Float, 1), 0},
        {Flt(S::Currency, 12.3456), Int(S::Integer, 12), 1},
        {Int(S::Integer, 12), Flt(S::Currency, 12.3456), -1},
        {Int(S::SmallInt, -1), Int(S::Word, 1), -1},
        {Int(S::ShortInt, -1), Int(S::Cardinal, 1), -1},
        {DateV(d), DateV(d + 1), -1},
        {TimeV(-5), TimeV(5), -1},
        {Stamp(d, 5), Stamp(d, 4), 1},
        {Stamp(d, 0), Stamp(d + 1, -1), -1},
        {DateV(d), Stamp(d, 1), -1},
        {Str("2004-02-29"), DateV(d), 0},
        {Str("2004-02-29 00:00:01"), Stamp(d, 1000), 0},
        {Logic(false), Logic(true), -1},
        {Int(S::Logical, 5), Logic(true), 0},
        {Logic(true), Int(S::Integer, 0), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.AsAnsiString() + " / " + c.b.AsAnsiString());
        // Unlike the string cases, only one direction is checked here.
        EXPECT_EQ(c.a.Compare(c.b), c.expected);
    }
}

}  // namespace

namespace {

// Everything stored is ordered by one fixed collation: a locale given for
// text formats does not change it, although that locale's own collator
// orders the same strings differently (Swedish puts "ä" after "z", Danish
// puts "aa" after "z"). Ignore-case compares at secondary strength: letter
// case does not count, accents do.
TEST(Collation, StoredOrderIsTheSameUnderEveryLocale) {
    // The ASSERTs stop the test unless these named collators really put both words after "zebra".
    // The opposite results in the loop can then come only from a collation that ignores the
    // locale.
    const TQDBCollation swedishPerson("sv_SE");
    const TQDBCollation danishPerson("da_DK");
    ASSERT_GT(swedishPerson.CompareAnsi("\xC3\xA4pple", "zebra", false), 0);
    ASSERT_GT(danishPerson.CompareAnsi("aarhus", "zebra", false), 0);
    const TQDBLocale swedish("sv_SE");
    const TQDBLocale danish("da_DK");
    for (const TQDBLocale* locale : {&swedish, &danish, &TQDBLocale::Default()}) {
        const TQDBCollation& c = locale->Collation();
        // Every locale returns the same Stored collation object, compared here by address.
        EXPECT_EQ(&c, &TQDBCollation::Stored());
        EXPECT_LT(c.CompareAnsi("\xC3\xA4pple", "zebra", false), 0);
        EXPECT_LT(c.CompareAnsi("aarhus", "zebra", false), 0);
        EXPECT_EQ(c.CompareAnsi("Smith", "SMITH", true), 0);
        EXPECT_NE(c.CompareAnsi("Smith", "SMITH", false), 0);
        EXPECT_NE(c.CompareAnsi("a", "\xC3\xA4", true), 0);
        // Compare with an explicit locale still follows the stored order.
        EXPECT_LT(Str("\xC3\xA4pple").Compare(Str("zebra"), false, -1, *locale), 0);
    }
}

}  // namespace

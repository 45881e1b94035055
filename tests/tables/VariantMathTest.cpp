// Arithmetic on engine values: NULL rules, the result type, integer widths,
// date and time parts with their carry, and the operator errors.
#include <gtest/gtest.h>

#include <functional>

#include "store/QDBExcept.h"
#include "tables/QDBLocale.h"
#include "tables/ValueBuilders.h"

using namespace qdb;
using namespace qdbtest;

namespace {

using S = TQDBStorageType;

// Op selects which of the variant's in-place operators Apply calls, so one case table can cover
// add, multiply and divide.
enum class Op { Add, Multiply, Divide };

// Only EQDBException is caught; any other exception leaves the test. When the marker is absent,
// find gives npos and substr keeps the whole message. When f throws nothing, the fixed text "(no
// exception)" is returned, so a missing error shows up as a plain string mismatch.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EQDBException& e) {
        return e.Message().substr(0, e.Message().find(" - Native error:"));
    }
    return "(no exception)";
}

// left is taken by value, so the in-place operator changes a copy and the const case tables are
// never altered. The switch has no default, so a new Op value would return left unchanged.
TQDBVariant Apply(TQDBVariant left, Op op, const TQDBVariant& right) {
    switch (op) {
        case Op::Add:
            left.Add(right);
            break;
        case Op::Multiply:
            left.Multiply(right);
            break;
        case Op::Divide:
            left.Divide(right);
            break;
    }
    return left;
}

TEST(VariantMath, Results) {
    struct Case {
        const char* label;
        TQDBVariant left;
        Op op;
        TQDBVariant right;
        TQDBVariant expected;
    };
    // d is the leap day, so the date cases can step over the last day of a short month and check
    // the printed form of the date.
    const int32_t d = Day(2004, 2, 29);
    // Traced numbers: bytes give 200 + 100 = 300, which wraps to 300 - 256 = 44. The carry case
    // gives 86399000 + 2000 = 86401000 ms, so one day carries and 1000 ms stay. The multiply case
    // gives days 3 x 2 = 6 and ms 50000000 x 2 = 100000000, which is one day plus 13600000, so 7
    // days. The divide case gives 9 / 2 = 4 and 10 / 3 = 3.
    const Case cases[] = {
        {"strings concatenate", Str("Fer"), Op::Add, Str("robox"), Str("Ferrobox")},
        {"wide strings concatenate", Str("a"), Op::Add, WStr(u"β"), WStr(u"aβ")},
        {"a number joins a string as text", Int(S::Integer, 5), Op::Add, Str("x"), Str("5x")},
        {"a date joins a string as text", Str("on "), Op::Add, DateV(d), Str("on 2/29/2004")},
        {"bytes wrap in their width", Int(S::Byte, 200), Op::Add, Int(S::Byte, 100), Int(S::Byte, 44)},
        {"integer and float give the float", Int(S::Integer, 2), Op::Add, Flt(S::Float, 0.5),
         Flt(S::Float, 2.5)},
        {"money keeps its cents", Flt(S::Currency, 12.5), Op::Add, Int(S::Integer, 1),
         Flt(S::Currency, 13.5)},
        {"largeint multiplies", Int(S::LargeInt, 3000000000), Op::Multiply, Int(S::Integer, 3),
         Int(S::LargeInt, 9000000000)},
        {"integers divide with truncation", Int(S::Integer, -7), Op::Divide, Int(S::Integer, 2),
         Int(S::Integer, -3)},
        {"floats divide exactly", Flt(S::Float, 7), Op::Divide, Int(S::Integer, 2), Flt(S::Float, 3.5)},
        {"date plus days", DateV(d), Op::Add, Int(S::Integer, 1), DateV(d + 1)},
        {"time plus milliseconds", TimeV(1000), Op::Add, Int(S::Integer, 500), TimeV(1500)},
        {"date-time carries whole days", Stamp(d, 86399000), Op::Add, Stamp(0, 2000), Stamp(d + 1, 1000)},
        {"date-time parts multiply", Stamp(3, 50000000), Op::Multiply, Stamp(2, 2), Stamp(7, 13600000)},
        {"date-time parts divide", Stamp(9, 10), Op::Divide, Stamp(2, 3), Stamp(4, 3)},
        {"date divides its day number", DateV(9), Op::Divide, DateV(2), DateV(4)},
        {"logicals or on add", Logic(false), Op::Add, Logic(true), Logic(true)},
        {"logicals or on multiply", Logic(false), Op::Multiply, Logic(false), Logic(false)},
        // NULL rules.
        {"string + NULL keeps the string", Str("a"), Op::Add, Null(S::Integer), Str("a")},
        {"number + NULL is NULL", Int(S::Integer, 1), Op::Add, Null(S::Integer), Null(S::Integer)},
        {"NULL + string takes the string", Null(S::Integer), Op::Add, Str("b"), Str("b")},
        {"NULL + number stays NULL", Null(S::Integer), Op::Add, Int(S::Integer, 1), Null(S::Integer)},
        {"NULL * number is NULL", Null(S::Float), Op::Multiply, Int(S::Integer, 1), Null(S::Float)},
        {"string / NULL is NULL", Str("a"), Op::Divide, Null(S::Float), Null(S::String)},
    };
    for (const Case& c : cases) {
        // The label is attached to every failure inside this iteration, so a failing row names
        // itself.
        SCOPED_TRACE(c.label);
        const TQDBVariant r = Apply(c.left, c.op, c.right);
        EXPECT_EQ(r.Type(), c.expected.Type());
        EXPECT_EQ(r.IsNull(), c.expected.IsNull());
        // A NULL result is judged only by its type and its flag, and its payload bytes are not
        // compared. In "string / NULL", the type must still be String, which is the left side's
        // type.
        if (!c.expected.IsNull()) {
            EXPECT_EQ(BytesOf(r), BytesOf(c.expected));
        }
    }
}

TEST(VariantMath, OperatorErrors) {
    struct Case {
        TQDBVariant left;
        Op op;
        TQDBVariant right;
        const char* message;
    };
    // INT64_MIN / -1 would be 2^63, which does not fit in 64 bits; that is why it is an overflow
    // error and not a wrapped result.
    const Case cases[] = {
        {Str("a"), Op::Multiply, Str("b"), "Not numeric argument in numeric operator '*'"},
        {Str("a"), Op::Divide, Int(S::Integer, 2), "Not numeric argument in numeric operator '/'"},
        {DateV(5), Op::Multiply, DateV(2), "Not numeric argument in numeric operator '*'"},
        {Raw(S::Blob, {1}), Op::Add, Int(S::Integer, 1),
         "Cannot compare Incompatible DataTypes: 'BLOB' and 'INTEGER'"},
        {Int(S::Integer, 1), Op::Divide, Int(S::Integer, 0), "Division error: Division by zero"},
        {Flt(S::Float, 1), Op::Divide, Int(S::Integer, 0), "Division error: Floating point division by zero"},
        {Int(S::LargeInt, INT64_MIN), Op::Divide, Int(S::LargeInt, -1), "Division error: Integer overflow"},
        {TimeV(5), Op::Divide, TimeV(0), "Division error: Division by zero"},
    };
    for (const Case& c : cases) {
        // The expected message doubles as the trace label, because these cases carry no separate
        // label.
        SCOPED_TRACE(c.message);
        TQDBVariant left = c.left;
        // The lambda captures left by reference. Apply still copies it, so the real result is
        // thrown away and only the exception text counts.
        EXPECT_EQ(MessageOf([&] { Apply(left, c.op, c.right); }), c.message);
    }
}

TEST(VariantMath, Invert) {
    struct Case {
        TQDBVariant value;
        TQDBVariant expected;
    };
    // Unsigned widths wrap when inverted: Byte 5 gives 256 - 5 = 251, and Word 1 gives 65536 - 1 =
    // 65535. INT64_MIN has no positive counterpart, so negating it leaves the same bits.
    const Case cases[] = {
        {Int(S::Integer, 5), Int(S::Integer, -5)},
        {Int(S::Byte, 5), Int(S::Byte, 251)},
        {Int(S::Word, 1), Int(S::Word, 65535)},
        {Int(S::LargeInt, INT64_MIN), Int(S::LargeInt, INT64_MIN)},
        {Flt(S::Extended, 2.5L), Flt(S::Extended, -2.5L)},
        {Flt(S::Currency, 1.25), Flt(S::Currency, -1.25)},
        {DateV(10), DateV(-10)},
        {Logic(true), Logic(false)},
        {Null(S::Integer), Null(S::Integer)},
    };
    for (const Case& c : cases) {
        // Cases have no label, so the storage type's name tells which row failed.
        SCOPED_TRACE(StorageTypeName(c.value.Type()));
        TQDBVariant v = c.value;
        v.Invert();
        EXPECT_EQ(v.IsNull(), c.expected.IsNull());
        // Unlike the Results test, bytes are compared even for the NULL row, so inverting a NULL
        // must leave its bytes as Null(S::Integer) builds them.
        EXPECT_EQ(BytesOf(v), BytesOf(c.expected));
    }
    // Subtraction is addition of the inverse: a date one day back.
    TQDBVariant one = Int(S::Integer, 1);
    // one becomes -1, and adding it to 1 March 2004 must give the leap day.
    one.Invert();
    TQDBVariant date = DateV(Day(2004, 3, 1));
    date.Add(one);
    EXPECT_EQ(BytesOf(date), BytesOf(DateV(Day(2004, 2, 29))));

    // Time, date-time and string values all refuse Invert, and the message embeds the type name
    // taken from the same StorageTypeName call.
    for (const TQDBVariant& v : {TimeV(1), Stamp(1, 1), Str("a")}) {
        TQDBVariant copy = v;
        EXPECT_EQ(MessageOf([&] { copy.Invert(); }), "Cannot invert value with not numeric type '" +
                                                         std::string(StorageTypeName(v.Type())) + "'");
    }
}

}  // namespace

// Arithmetic of TQDBVariant for the expression layer: +, *, / and sign
// inversion. Both operands meet in their common type with date mode off, so a
// text and a date add up as text. Integer results keep the width of the
// common type (wrapping like the machine does); dates and times compute on
// their stored numbers; a date-time computes date and time parts apart and
// carries whole days out of a time above one day.
#include <cmath>
#include <string>
#include <vector>

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "tables/QDBDateTime.h"
#include "tables/QDBExtended.h"
#include "tables/QDBLocale.h"
#include "tables/QDBTableErrors.h"
#include "tables/QDBUnicode.h"
#include "tables/QDBValueCompare.h"
#include "tables/QDBValueConvert.h"
#include "tables/QDBVariant.h"

namespace qdb {

namespace {

using S = TQDBStorageType;

// The enumerator values are the operator signs, which RaiseNotNumeric puts into its message.
enum class Op : char { Add = '+', Multiply = '*', Divide = '/' };

// Widens a stored integer to int64, as signed or unsigned according to its type; Date and Time are
// read as their int32 day number or milliseconds, and the default case covers LargeInt.
int64_t ReadInt(S type, const uint8_t* p) {
    switch (type) {
        case S::ShortInt:
            return static_cast<int8_t>(p[0]);
        case S::Byte:
            return p[0];
        case S::SmallInt:
            return LoadLE<int16_t>(p);
        case S::Word:
            return LoadLE<uint16_t>(p);
        case S::Integer:
        case S::Date:
        case S::Time:
            return LoadLE<int32_t>(p);
        case S::Cardinal:
            return LoadLE<uint32_t>(p);
        default:
            return LoadLE<int64_t>(p);
    }
}

// Writes the low bytes of v at the type's fixed size; for example, SmallInt 40000 stores 0x9C40,
// which reads back as -25536.
std::vector<uint8_t> WriteInt(S type, int64_t v) {
    std::vector<uint8_t> out(static_cast<size_t>(FixedValueSize(type)), 0);
    switch (out.size()) {
        case 1:
            out[0] = static_cast<uint8_t>(v);
            break;
        case 2:
            StoreLE<uint16_t>(out.data(), static_cast<uint16_t>(v));
            break;
        case 4:
            StoreLE<uint32_t>(out.data(), static_cast<uint32_t>(v));
            break;
        default:
            StoreLE<int64_t>(out.data(), v);
            break;
    }
    return out;
}

// Float and Currency both fall to the default case and are read as 8-byte doubles.
long double ReadFloat(S type, const uint8_t* p) {
    switch (type) {
        case S::Single:
            return LoadLE<float>(p);
        case S::Extended:
            return LoadExtended(p);
        default:
            return LoadLE<double>(p);
    }
}

std::vector<uint8_t> WriteFloat(S type, long double v) {
    std::vector<uint8_t> out(static_cast<size_t>(FixedValueSize(type)), 0);
    if (type == S::Single)
        StoreLE<float>(out.data(), static_cast<float>(v));
    else if (type == S::Extended)
        StoreExtended(out.data(), v);
    else
        StoreLE<double>(out.data(), static_cast<double>(v));
    return out;
}

// Wrapping 64-bit arithmetic (the result is cut to the type's width later).
int64_t WrapAdd(int64_t a, int64_t b) {
    // Unsigned arithmetic wraps modulo 2^64 without signed overflow; for example, INT64_MAX + 1
    // gives INT64_MIN.
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

[[noreturn]] void RaiseDivision(const char* what) {
    RaiseError(kErrDivision, "Division error: %s", std::string(what));
}

// Both checks run before the division: a zero divisor, and INT64_MIN / -1, whose quotient does not
// fit int64, raise a division error instead.
int64_t IntDivide(int64_t a, int64_t b) {
    if (b == 0) RaiseDivision("Division by zero");
    if (a == INT64_MIN && b == -1) RaiseDivision("Integer overflow");
    return a / b;
}

int64_t Combine(Op op, int64_t a, int64_t b) {
    switch (op) {
        case Op::Add:
            return WrapAdd(a, b);
        case Op::Multiply:
            return WrapMul(a, b);
        case Op::Divide:
            return IntDivide(a, b);
    }
    return 0;
}

// Date and time parts apart; whole days move out of a time above one day.
TQDBTimeStamp CombineTimeStamps(Op op, TQDBTimeStamp a, TQDBTimeStamp b) {
    // Both parts use the same operator, so adding two timestamps adds their day numbers and their
    // milliseconds separately.
    int64_t date = Combine(op, a.Date, b.Date);
    int64_t time = Combine(op, a.Time, b.Time);
    // For example, times of one day and half a day add to one and a half days: one whole day moves
    // into the date and half a day stays as the time.
    if (time >= kMSecsPerDay) {
        date += time / kMSecsPerDay;
        time %= kMSecsPerDay;
    }
    return TQDBTimeStamp{static_cast<int32_t>(date), static_cast<int32_t>(time)};
}

[[noreturn]] void RaiseNotNumeric(Op op) {
    RaiseError(kErrNotNumericOperator, "Not numeric argument in numeric operator '%s'",
               std::string(1, static_cast<char>(op)));
}

// The value is converted into the common type with the default locale; a failed conversion raises
// "Value is Null".
std::vector<uint8_t> Converted(const TQDBVariant& v, S target) {
    std::vector<uint8_t> out;
    if (!ConvertValue(v.Type(), v.Bytes(), target, out, TQDBLocale::Default()))
        RaiseError(kErrValueIsNull, "Value is Null");
    return out;
}

void Arithmetic(TQDBVariant& left, const TQDBVariant& right, Op op) {
    // Add lets strings absorb NULL: 'ab' + NULL stays 'ab' and NULL + 'ab' becomes 'ab', while 5 +
    // NULL and NULL + 5 both give NULL.
    if (op == Op::Add) {
        if (right.IsNull()) {
            if (!IsStringStorage(left.Type())) left.SetNull();
            return;
        }
        if (left.IsNull()) {
            if (IsStringStorage(right.Type())) left.Assign(right);
            return;
        }
    } else if (left.IsNull() || right.IsNull()) {
        // For * and / a NULL on either side makes the result NULL.
        left.SetNull();
        return;
    }

    // Both operands are converted before any operator check, so a failed conversion raises "Value
    // is Null" before any type error can.
    const S common = CommonTypeChecked(left.Type(), right.Type(), false);
    const std::vector<uint8_t> a = Converted(left, common);
    const std::vector<uint8_t> b = Converted(right, common);
    std::vector<uint8_t> result;

    switch (common) {
        case S::Char:
        case S::String:
            // Text only concatenates; * and / on it raise.
            if (op != Op::Add) RaiseNotNumeric(op);
            result = AnsiValueBytes(std::string(AnsiValueText(a)) + std::string(AnsiValueText(b)));
            break;
        case S::WideChar:
        case S::WideString:
            if (op != Op::Add) RaiseNotNumeric(op);
            result = WideValueBytes(WideValueText(a) + WideValueText(b));
            break;
        case S::ShortInt:
        case S::SmallInt:
        case S::Integer:
        case S::LargeInt:
        case S::Byte:
        case S::Word:
        case S::Cardinal:
            // The result is computed in int64 and cut to the common width by WriteInt; for
            // example, Byte 200 + 100 gives 300, which is stored as 44.
            result = WriteInt(common, Combine(op, ReadInt(common, a.data()), ReadInt(common, b.data())));
            break;
        case S::Single:
        case S::Float:
        case S::Extended:
        case S::Currency: {
            const long double x = ReadFloat(common, a.data());
            const long double y = ReadFloat(common, b.data());
            long double r = 0;
            if (op == Op::Add) {
                r = x + y;
            } else if (op == Op::Multiply) {
                r = x * y;
            } else {
                // Only an exact zero divisor raises; the result is stored at the common type's
                // precision, so a Single result is rounded to float.
                if (y == 0) RaiseDivision("Floating point division by zero");
                r = x / y;
            }
            result = WriteFloat(common, r);
            break;
        }
        case S::Date:
        case S::Time:
            // Dates and times allow + and / but not *; division goes through IntDivide, so a zero
            // divisor raises.
            if (op == Op::Multiply) RaiseNotNumeric(op);
            result = WriteInt(common, Combine(op, ReadInt(common, a.data()), ReadInt(common, b.data())));
            break;
        case S::DateTime: {
            const TQDBTimeStamp ts =
                CombineTimeStamps(op, {LoadLE<int32_t>(a.data()), LoadLE<int32_t>(a.data() + 4)},
                                  {LoadLE<int32_t>(b.data()), LoadLE<int32_t>(b.data() + 4)});
            result.resize(8);
            StoreLE<int32_t>(result.data(), ts.Date);
            StoreLE<int32_t>(result.data() + 4, ts.Time);
            break;
        }
        case S::Logical: {
            // Every operator gives the logical OR of the two values, stored in the 2-byte -1/0
            // form.
            const bool r = LoadLE<int16_t>(a.data()) != 0 || LoadLE<int16_t>(b.data()) != 0;
            result = WriteInt(S::SmallInt, r ? -1 : 0);
            break;
        }
        default:
            RaiseNotNumeric(op);
    }
    // SetBuffer copies the result, so left ends up owning a value whose size matches the common
    // type's fixed size.
    left.SetBuffer(common, result.data(), static_cast<int32_t>(result.size()));
}

}  // namespace

void TQDBVariant::Add(const TQDBVariant& right) {
    Arithmetic(*this, right, Op::Add);
}
void TQDBVariant::Multiply(const TQDBVariant& right) {
    Arithmetic(*this, right, Op::Multiply);
}
void TQDBVariant::Divide(const TQDBVariant& right) {
    Arithmetic(*this, right, Op::Divide);
}

void TQDBVariant::Invert() {
    // A NULL value stays NULL.
    if (IsNull()) return;
    std::vector<uint8_t> result;
    switch (m_type) {
        case S::ShortInt:
        case S::Byte:
            result = WriteInt(m_type, -static_cast<int64_t>(static_cast<int8_t>(m_data[0])));
            break;
        case S::SmallInt:
        case S::Word:
            result = WriteInt(m_type, -static_cast<int64_t>(LoadLE<int16_t>(m_data)));
            break;
        case S::Integer:
        case S::Cardinal:
        case S::Date:
            // A Date is inverted by negating its day number.
            result = WriteInt(m_type, -static_cast<int64_t>(LoadLE<int32_t>(m_data)));
            break;
        case S::LargeInt:
            // WrapMul by -1 avoids the undefined negation of INT64_MIN, which maps to itself.
            result = WriteInt(m_type, WrapMul(LoadLE<int64_t>(m_data), -1));
            break;
        case S::Single:
        case S::Float:
        case S::Extended:
        case S::Currency:
            result = WriteFloat(m_type, -ReadFloat(m_type, m_data));
            break;
        case S::Logical:
            // A non-zero logical becomes 0 and a zero one becomes -1.
            result = WriteInt(S::SmallInt, LoadLE<int16_t>(m_data) != 0 ? 0 : -1);
            break;
        default:
            RaiseError(kErrCannotInvert, "Cannot invert value with not numeric type '%s'",
                       std::string(StorageTypeName(m_type)));
    }
    // SetOwned installs new owned bytes, so the bytes a borrowed value pointed at are never
    // written.
    SetOwned(m_type, std::move(result));
}

}  // namespace qdb

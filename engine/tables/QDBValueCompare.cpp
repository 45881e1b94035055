// The common-type table is written out row by row, as sets of right-hand
// codes per left-hand code; every pair that no row lists is incompatible.
// Two rows are made to agree with their mirrored pairs where the one-sided
// choice would lose the value (money against integers, signed small integers
// against unsigned ones); they are marked where they stand.
#include "tables/QDBValueCompare.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "tables/QDBCollation.h"
#include "tables/QDBDateTime.h"
#include "tables/QDBExtended.h"
#include "tables/QDBLocale.h"
#include "tables/QDBTableErrors.h"
#include "tables/QDBValueConvert.h"
#include "tables/QDBVariant.h"

namespace qdb {

namespace {

using S = TQDBStorageType;

// One inclusive band of codes: both lo and hi belong to it.
struct Range {
    int lo, hi;
};

// True when v lies in any listed band; an empty list matches nothing and returns false.
bool In(int v, std::initializer_list<Range> ranges) {
    for (const Range& r : ranges)
        if (v >= r.lo && v <= r.hi) return true;
    return false;
}

// Each case is one row for left code l and returns the common code for right code r, or 0 for any
// r the row does not list. Worked: l = 1, r = 2 returns 2, while l = 1, r = 3 returns 3. Codes 15
// to 17 meeting text codes 1 to 4 depend on dateMode: l = 15, r = 3 gives 15 with dateMode on and
// 3 with it off. Rows are written one by one, so a pair and its mirror agree only where both rows
// say so.
int CommonCode(int l, int r, bool dateMode) {
    const bool rightIsText = In(r, {{1, 4}});
    const bool rightIsDate = In(r, {{15, 17}});
    switch (l) {
        case 1:
            // Tests run in order, so a code named in an earlier test never reaches the bands below
            // it.
            if (r == 2 || r == 20) return 2;
            if (r == 3 || r == 4) return r;
            if (In(r, {{1, 1}, {5, 14}, {19, 19}, {21, 22}})) return 1;
            if (rightIsDate) return dateMode ? r : l;
            return 0;
        case 2:
            if (r == 4) return 4;
            if (In(r, {{1, 3}, {5, 14}, {19, 22}})) return 2;
            if (rightIsDate) return dateMode ? r : l;
            return 0;
        case 3:
            if (r == 2) return 2;
            if (r == 4 || r == 20) return 4;
            if (In(r, {{1, 1}, {3, 3}, {5, 14}, {19, 19}, {21, 22}})) return 3;
            if (rightIsDate) return dateMode ? r : l;
            return 0;
        case 4:
            if (In(r, {{1, 14}, {19, 22}})) return 4;
            if (rightIsDate) return dateMode ? r : l;
            return 0;
        case 5:
        case 6:
            // A signed small integer meeting WORD or CARDINAL goes to the
            // signed type that holds both, as the pair does the other way
            // round; the unsigned type would turn -1 into its largest value.
            if (r == 10) return 7;
            if (r == 11) return 8;
            // For most right codes the wider right-hand type wins; only codes 5 and 21 keep the
            // left code.
            if (In(r, {{1, 4}, {7, 8}, {12, 17}, {22, 22}})) return r;
            if (r == 5 || r == 21) return l;
            if (r == 6 || r == 9) return 6;
            return 0;
        case 7:
            if (In(r, {{1, 4}, {12, 17}, {22, 22}})) return r;
            if (In(r, {{5, 7}, {9, 10}, {21, 21}})) return 7;
            if (r == 8 || r == 11) return 8;
            return 0;
        case 8:
            if (In(r, {{1, 4}, {12, 17}, {22, 22}})) return r;
            if (In(r, {{5, 11}, {21, 21}})) return 8;
            return 0;
        case 9:
            if (In(r, {{1, 4}, {7, 8}, {10, 17}, {22, 22}})) return r;
            if (r == 5 || r == 6) return 6;
            if (r == 9 || r == 21) return 9;
            return 0;
        case 10:
            if (In(r, {{1, 4}, {8, 8}, {11, 17}, {22, 22}})) return r;
            if (In(r, {{5, 7}})) return 7;
            if (In(r, {{9, 10}, {21, 21}})) return 10;
            return 0;
        case 11:
            if (In(r, {{1, 4}, {12, 17}, {22, 22}})) return r;
            if (In(r, {{5, 8}})) return 8;
            if (In(r, {{9, 11}, {21, 21}})) return 11;
            return 0;
        case 12:
            if (In(r, {{1, 4}, {13, 17}, {22, 22}})) return r;
            if (In(r, {{5, 12}, {21, 21}})) return 12;
            return 0;
        case 13:
            if (In(r, {{1, 4}, {14, 17}, {22, 22}})) return r;
            if (In(r, {{5, 13}, {21, 21}})) return 13;
            return 0;
        case 14:
            if (In(r, {{1, 4}, {15, 17}, {22, 22}})) return r;
            if (In(r, {{5, 14}, {21, 21}})) return 14;
            return 0;
        case 15:
            // Mirror of the text rows above: a text code on the right keeps this date-family code
            // in date mode and becomes the text code outside it.
            if (rightIsText) return dateMode ? l : r;
            if (In(r, {{5, 15}})) return 15;
            // Two different members of 15 to 17 meet in 17.
            if (r == 16 || r == 17) return 17;
            return 0;
        case 16:
            if (rightIsText) return dateMode ? l : r;
            if (In(r, {{5, 14}, {16, 16}})) return 16;
            if (r == 15 || r == 17) return 17;
            return 0;
        case 17:
            if (rightIsText) return dateMode ? l : r;
            if (In(r, {{5, 17}})) return 17;
            return 0;
        // Code 19 pairs only with the text codes and itself; everything else, including numbers,
        // is incompatible.
        case 19:
            if (r == 1 || r == 19) return 1;
            if (r == 2 || r == 20) return 2;
            if (r == 3 || r == 4) return r;
            return 0;
        case 20:
            if (In(r, {{1, 2}, {19, 20}})) return 2;
            if (r == 3 || r == 4) return 4;
            return 0;
        case 21:
            // Code 21 takes the other type for codes 1 to 14, which makes it yield to every
            // numeric and text code listed.
            if (In(r, {{1, 14}})) return r;
            if (r == 21) return 21;
            return 0;
        case 22:
            // Money meeting an integer stays money, as the pair does the
            // other way round; the integer type would drop the cents.
            if (In(r, {{5, 11}})) return 22;
            if (In(r, {{1, 4}, {12, 14}})) return r;
            if (r == 22) return 22;
            return 0;
        default:
            return 0;
    }
}

// Declared noreturn so that callers may end a path with it and need no return value after it.
[[noreturn]] void RaiseUnknownType(S type) {
    RaiseError(kErrUnknownDataType, "Unknown DataType: '%s'", std::string(StorageTypeName(type)));
}

// Uses only operator<, so two values that are unordered both ways, such as a float NaN against
// anything, come out 0 (equal).
template <typename T>
int Order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Reads a T from each pointer in little-endian order; the caller must already have checked that
// both spans hold sizeof(T) bytes.
template <typename T>
int OrderLE(const uint8_t* a, const uint8_t* b) {
    return Order(LoadLE<T>(a), LoadLE<T>(b));
}

// Memos are kept off the same-type shortcut in CompareValues and always go through ConvertValue
// first.
bool IsMemo(S t) {
    return t == S::Memo || t == S::WideMemo;
}

}  // namespace

// Code maps each storage type to its row code, and the result code is cast straight back to a
// storage type.
TQDBStorageType CommonType(TQDBStorageType left, TQDBStorageType right, bool dateMode) {
    return static_cast<S>(CommonCode(Code(left), Code(right), dateMode));
}

// Use this form wherever an incompatible pair must stop the operation rather than carry None
// forward.
TQDBStorageType CommonTypeChecked(TQDBStorageType left, TQDBStorageType right, bool dateMode) {
    const S common = CommonType(left, right, dateMode);
    if (common == S::None)
        RaiseError(kErrIncompatibleTypes, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                   std::string(StorageTypeName(left)), std::string(StorageTypeName(right)));
    return common;
}

int CompareSameType(TQDBStorageType type, std::span<const uint8_t> a, std::span<const uint8_t> b,
                    bool ignoreCase, int32_t charCount, const TQDBCollation& collation) {
    // Variable-length types report size 0 and skip the length check; for fixed types a short span
    // raises, as an unknown type does.
    const int32_t fixed = FixedValueSize(type);
    if (fixed > 0 && (a.size() < static_cast<size_t>(fixed) || b.size() < static_cast<size_t>(fixed)))
        RaiseUnknownType(type);
    const uint8_t* pa = a.data();
    const uint8_t* pb = b.data();
    switch (type) {
        case S::Char:
        case S::String:
        case S::Memo:
            // Text is read up to its first zero byte (or zero code unit for wide text) before
            // collation, so trailing bytes after a terminator never affect the order.
            return collation.CompareAnsi(AnsiValueText(a), AnsiValueText(b), ignoreCase, charCount);
        case S::WideChar:
        case S::WideString:
        case S::WideMemo:
            return collation.CompareWide(WideValueText(a), WideValueText(b), ignoreCase, charCount);
        case S::ShortInt:
            return Order(static_cast<int8_t>(pa[0]), static_cast<int8_t>(pb[0]));
        case S::Byte:
            return Order(pa[0], pb[0]);
        case S::SmallInt:
            return OrderLE<int16_t>(pa, pb);
        case S::Word:
            return OrderLE<uint16_t>(pa, pb);
        case S::Integer:
        case S::Date:
        case S::Time:
            // Date and time share the plain signed 32-bit order of Integer.
            return OrderLE<int32_t>(pa, pb);
        case S::Cardinal:
            return OrderLE<uint32_t>(pa, pb);
        case S::LargeInt:
            return OrderLE<int64_t>(pa, pb);
        case S::Single:
            return OrderLE<float>(pa, pb);
        case S::Float:
        case S::Currency:
            // Currency is held as a little-endian double, so it orders like Float.
            return OrderLE<double>(pa, pb);
        case S::Extended:
            return Order(LoadExtended(pa), LoadExtended(pb));
        case S::DateTime: {
            // Date part (first four bytes) decides; the time part at offset 4 only breaks ties.
            const int byDate = OrderLE<int32_t>(pa, pb);
            return byDate != 0 ? byDate : OrderLE<int32_t>(pa + 4, pb + 4);
        }
        case S::Logical:
            // Any non-zero word counts as true, so stored values -1 and 1 compare equal and false
            // orders below true.
            return Order(LoadLE<int16_t>(pa) != 0, LoadLE<int16_t>(pb) != 0);
        default:
            break;
    }
    RaiseUnknownType(type);
}

int CompareValues(TQDBStorageType typeA, std::span<const uint8_t> a, bool nullA, TQDBStorageType typeB,
                  std::span<const uint8_t> b, bool nullB, bool ignoreCase, int32_t charCount,
                  const TQDBLocale& locale) {
    // Worked: nullA true, nullB false gives -1; both NULL gives 0; the value bytes are not looked
    // at in either case.
    if (nullA || nullB) return nullA == nullB ? 0 : (nullA ? -1 : 1);
    if (typeA == typeB && !IsMemo(typeA))
        return CompareSameType(typeA, a, b, ignoreCase, charCount, locale.Collation());
    // Date mode is always on here, so a text value compared with a date-family value is converted
    // to that date type rather than the other way round.
    const S common = CommonTypeChecked(typeA, typeB, true);
    std::vector<uint8_t> ca, cb;
    // Both sides are converted, even the one already of the common type, so memos and short fixed
    // values are normalised the same way.
    if (!ConvertValue(typeA, a, common, ca, locale) || !ConvertValue(typeB, b, common, cb, locale))
        RaiseError(kErrValueIsNull, "Value is Null");
    return CompareSameType(common, ca, cb, ignoreCase, charCount, locale.Collation());
}

// Same comparison through TQDBLocale::Default() for callers without a locale.
int TQDBVariant::Compare(const TQDBVariant& other, bool ignoreCase, int32_t charCount) const {
    return Compare(other, ignoreCase, charCount, TQDBLocale::Default());
}

int TQDBVariant::Compare(const TQDBVariant& other, bool ignoreCase, int32_t charCount,
                         const TQDBLocale& locale) const {
    // m_type and Bytes() give the stored type and value bytes; IsNull() feeds the NULL ordering of
    // CompareValues.
    return CompareValues(m_type, Bytes(), IsNull(), other.m_type, other.Bytes(), other.IsNull(), ignoreCase,
                         charCount, locale);
}

}  // namespace qdb

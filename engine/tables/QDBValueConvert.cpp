// A conversion decodes the source bytes into a small tagged scalar, then
// encodes that scalar into the target type. The rules of each target type
// are one function over the scalar's kinds, so every source/target pair is
// covered by exactly one place.
#include "tables/QDBValueConvert.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "store/QDBByteIO.h"
#include "tables/QDBDateTime.h"
#include "tables/QDBExtended.h"
#include "tables/QDBLocale.h"
#include "tables/QDBUnicode.h"

namespace qdb {

namespace {

using S = TQDBStorageType;

// Family a decoded value belongs to; each To* function switches on it to pick the target rule.
enum class Kind { Int, Float, Currency, Date, Time, DateTime, Logical, Text, Bytes };

// Only the fields for the current kind are meaningful: i for Int, f for Float and Currency, ts for
// the date kinds, b for Logical, text for Text, bytes for Bytes.
struct Scalar {
    Kind kind = Kind::Int;
    // Kept so that ToText can format a float at the width of the type it was read from.
    S source = S::None;
    int64_t i = 0;
    long double f = 0;
    // A Date scalar fills only ts.Date and a Time scalar only ts.Time; the other half keeps the
    // timestamp's default.
    TQDBTimeStamp ts;
    bool b = false;
    std::string text;  // UTF-8
    // Non-owning view into the caller's source bytes, valid only as long as that buffer lives.
    std::span<const uint8_t> bytes;
};

// 2^63, the first magnitude that no longer fits int64_t; used as an exclusive upper bound and
// inclusive lower bound.
constexpr long double kTwo63 = 9223372036854775808.0L;

// Returns false for None or for a fixed-size type given fewer bytes than it needs; extra bytes
// past the fixed size are ignored.
bool Decode(S type, std::span<const uint8_t> src, Scalar& s) {
    const int32_t fixed = FixedValueSize(type);
    if (fixed > 0 && src.size() < static_cast<size_t>(fixed)) return false;
    const uint8_t* p = src.data();
    s.source = type;
    switch (type) {
        case S::ShortInt:
            s.kind = Kind::Int;
            s.i = static_cast<int8_t>(p[0]);
            return true;
        case S::SmallInt:
            s.kind = Kind::Int;
            s.i = LoadLE<int16_t>(p);
            return true;
        case S::Integer:
            s.kind = Kind::Int;
            s.i = LoadLE<int32_t>(p);
            return true;
        case S::LargeInt:
            s.kind = Kind::Int;
            s.i = LoadLE<int64_t>(p);
            return true;
        case S::Byte:
            s.kind = Kind::Int;
            s.i = p[0];
            return true;
        case S::Word:
            s.kind = Kind::Int;
            s.i = LoadLE<uint16_t>(p);
            return true;
        case S::Cardinal:
            s.kind = Kind::Int;
            // A Cardinal reaches up to 2^32 - 1, which still fits the signed 64-bit field.
            s.i = LoadLE<uint32_t>(p);
            return true;
        case S::Single:
            s.kind = Kind::Float;
            s.f = LoadLE<float>(p);
            return true;
        case S::Float:
            s.kind = Kind::Float;
            s.f = LoadLE<double>(p);
            return true;
        case S::Extended:
            s.kind = Kind::Float;
            s.f = LoadExtended(p);
            return true;
        case S::Currency:
            s.kind = Kind::Currency;
            s.f = LoadLE<double>(p);
            return true;
        case S::Date:
            s.kind = Kind::Date;
            s.ts.Date = LoadLE<int32_t>(p);
            return true;
        case S::Time:
            s.kind = Kind::Time;
            s.ts.Time = LoadLE<int32_t>(p);
            return true;
        case S::DateTime:
            s.kind = Kind::DateTime;
            s.ts.Date = LoadLE<int32_t>(p);
            s.ts.Time = LoadLE<int32_t>(p + 4);
            return true;
        case S::Logical:
            s.kind = Kind::Logical;
            s.b = LoadLE<int16_t>(p) != 0;
            return true;
        case S::Char:
        case S::String:
        case S::Memo:
            s.kind = Kind::Text;
            s.text = std::string(AnsiValueText(src));
            return true;
        case S::WideChar:
        case S::WideString:
        case S::WideMemo:
            s.kind = Kind::Text;
            // Wide text is carried as UTF-8; ill-formed UTF-16 becomes U+FFFD in the process.
            s.text = Utf16ToUtf8(WideValueText(src));
            return true;
        case S::Blob:
        case S::Bytes:
        case S::VarBytes:
            s.kind = Kind::Bytes;
            s.bytes = src;
            return true;
        case S::None:
            break;
    }
    return false;
}

// Only spaces and tabs are trimmed, not other whitespace such as newlines.
std::string_view TrimBlanks(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}

// Worked: " +42 " trims to "+42", loses the '+' that std::from_chars would not accept, and parses
// to 42; "42x" fails because ptr stops before the end, and "3000000000" fails against an int32
// range.
std::optional<int64_t> ParseInteger(std::string_view t, int64_t lo, int64_t hi) {
    t = TrimBlanks(t);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // Empty text, trailing characters, overflow of int64 or a value outside [lo, hi] all return
    // nullopt.
    if (t.empty() || ec != std::errc() || ptr != t.data() + t.size() || v < lo || v > hi) return std::nullopt;
    return v;
}

// Floats are always read with '.' as the decimal separator.
std::optional<long double> ParseDotFloat(std::string_view t) {
    t = TrimBlanks(t);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    long double v = 0;
    // Locale settings play no part; a ',' separator stops the parse early and the value is
    // rejected.
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

bool FitsInt32(int64_t v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}

// Truncation toward zero of a float that must fit 64 bits.
std::optional<int64_t> TruncToInt64(long double f) {
    // NaN and infinities have no integer and are rejected before trunc.
    if (!std::isfinite(f)) return std::nullopt;
    // Rounds toward zero: 3.9 gives 3 and -3.9 gives -3.
    const long double t = std::trunc(f);
    // Worked: 2^63 itself is rejected, while -2^63 is accepted and converts exactly.
    if (t < -kTwo63 || t >= kTwo63) return std::nullopt;
    return static_cast<int64_t>(t);
}

std::optional<int32_t> TruncToInt32(long double f) {
    const auto v = TruncToInt64(f);
    if (!v || !FitsInt32(*v)) return std::nullopt;
    return static_cast<int32_t>(*v);
}

// Int values are returned without a range check for the target; the narrowing is done when
// PutInteger stores them.
std::optional<int64_t> ToInt(const Scalar& s, S target) {
    switch (s.kind) {
        case Kind::Int:
            return s.i;
        case Kind::Float:
        case Kind::Currency:
            return TruncToInt64(s.f);
        case Kind::Date:
            return s.ts.Date;
        case Kind::Time:
            return s.ts.Time;
        case Kind::DateTime:
            // Only the date half of a date-time becomes the integer; the time is dropped.
            return s.ts.Date;
        case Kind::Logical:
            return s.b ? 1 : 0;
        case Kind::Text:
            // LARGEINT reads 64 bits; so does CARDINAL, whose values pass 2^31.
            if (target == S::LargeInt || target == S::Cardinal)
                return ParseInteger(s.text, INT64_MIN, INT64_MAX);
            return ParseInteger(s.text, INT32_MIN, INT32_MAX);
        case Kind::Bytes:
            break;
    }
    return std::nullopt;
}

// Text becomes Currency only through the locale's currency parser; every other float target reads
// text with a '.' separator.
std::optional<long double> ToFloat(const Scalar& s, S target, const TQDBLocale& locale) {
    switch (s.kind) {
        case Kind::Int:
            return static_cast<long double>(s.i);
        case Kind::Float:
        case Kind::Currency:
            return s.f;
        case Kind::Date:
            return s.ts.Date;
        case Kind::Time:
            return s.ts.Time;
        case Kind::DateTime: {
            long double v = 0;
            if (s.ts.Date != kNoDate) v += s.ts.Date;
            // The time adds a fraction of a day, so with Date 10 and Time equal to half of
            // kMSecsPerDay the result is 10.5.
            if (s.ts.Time != 0) v += static_cast<long double>(s.ts.Time) / kMSecsPerDay;
            return v;
        }
        case Kind::Logical:
            return s.b ? 1.0L : 0.0L;
        case Kind::Text:
            if (target == S::Currency) {
                if (const auto c = locale.Formats().ParseCurrency(s.text)) return *c;
                return std::nullopt;
            }
            return ParseDotFloat(s.text);
        case Kind::Bytes:
            break;
    }
    return std::nullopt;
}

std::optional<int32_t> ToDate(const Scalar& s, const TQDBLocale& locale) {
    switch (s.kind) {
        case Kind::Int:
            if (!FitsInt32(s.i)) return std::nullopt;
            return static_cast<int32_t>(s.i);
        case Kind::Float:
        case Kind::Currency:
            return TruncToInt32(s.f);
        case Kind::Date:
        case Kind::DateTime:
            return s.ts.Date;
        case Kind::Time:
            return s.ts.Time;
        case Kind::Logical:
            return s.b ? 1 : 0;
        case Kind::Text:
            // Text is tried as a fixed-format date-time, then as a fixed-format date, and only
            // then through the locale's date format.
            if (const auto ts = ParseFixedDateTime(s.text)) return ts->Date;
            if (const auto d = ParseFixedDate(s.text)) return d;
            return locale.Formats().ParseDate(s.text);
        case Kind::Bytes:
            break;
    }
    return std::nullopt;
}

std::optional<int32_t> ToTime(const Scalar& s, const TQDBLocale& locale) {
    switch (s.kind) {
        case Kind::Int:
            if (!FitsInt32(s.i)) return std::nullopt;
            return static_cast<int32_t>(s.i);
        case Kind::Float:
        case Kind::Currency: {
            const auto v = TruncToInt64(s.f);
            if (!v) return std::nullopt;
            // The remainder keeps the sign of the truncated value, so a negative float gives a
            // negative time.
            return static_cast<int32_t>(*v % kMSecsPerDay);
        }
        case Kind::Date:
            return s.ts.Date % kMSecsPerDay;
        case Kind::Time:
        case Kind::DateTime:
            return s.ts.Time;
        case Kind::Logical:
            return s.b ? 1 : 0;
        case Kind::Text:
            // Fixed-format time is tried before the locale's time format.
            if (const auto t = ParseFixedTime(s.text)) return t;
            return locale.Formats().ParseTime(s.text);
        case Kind::Bytes:
            break;
    }
    return std::nullopt;
}

std::optional<TQDBTimeStamp> ToDateTime(const Scalar& s, const TQDBLocale& locale) {
    switch (s.kind) {
        case Kind::Int:
            if (!FitsInt32(s.i)) return std::nullopt;
            return TQDBTimeStamp{static_cast<int32_t>(s.i), 0};
        case Kind::Float:
        case Kind::Currency: {
            const auto day = TruncToInt32(s.f);
            if (!day) return std::nullopt;
            // fabs makes the time part positive even for negative values, so -2.25 gives day -2
            // with a quarter of kMSecsPerDay.
            const long double fraction = std::fabs(s.f - std::trunc(s.f));
            return TQDBTimeStamp{*day, static_cast<int32_t>(std::trunc(fraction * kMSecsPerDay))};
        }
        case Kind::Date:
            return TQDBTimeStamp{s.ts.Date, 0};
        case Kind::Time:
            // A bare time has no day, so it pairs with kNoDate.
            return TQDBTimeStamp{kNoDate, s.ts.Time};
        case Kind::DateTime:
            return s.ts;
        case Kind::Logical:
            return TQDBTimeStamp{s.b ? 1 : 0, 0};
        case Kind::Text:
            // Same lookup order as ToDate: fixed date-time, fixed date with time 0, then the
            // locale.
            if (const auto ts = ParseFixedDateTime(s.text)) return ts;
            if (const auto d = ParseFixedDate(s.text)) return TQDBTimeStamp{*d, 0};
            return locale.Formats().ParseDateTime(s.text);
        case Kind::Bytes:
            break;
    }
    return std::nullopt;
}

std::optional<bool> ToLogical(const Scalar& s) {
    switch (s.kind) {
        case Kind::Int:
            return s.i != 0;
        case Kind::Float:
        case Kind::Currency:
            return s.f != 0;
        case Kind::Date:
            return s.ts.Date != kNoDate;
        case Kind::Time:
            return s.ts.Time != 0;
        case Kind::DateTime:
            // False only when both halves are empty; either a date or a non-zero time makes it
            // true.
            return !(s.ts.Date == kNoDate && s.ts.Time == 0);
        case Kind::Logical:
            return s.b;
        // Text is compared after ASCII uppercasing without trimming, so "true" and "TRUE" are
        // true, while " 1", "yes" or "0" are false rather than a failed conversion.
        case Kind::Text: {
            std::string upper(s.text);
            for (char& c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            return upper == "1" || upper == "TRUE";
        }
        case Kind::Bytes:
            break;
    }
    return std::nullopt;
}

// Never fails: every kind yields some text, which is why text targets in Encode always succeed.
std::string ToText(const Scalar& s, const TQDBLocale& locale) {
    const TQDBLocaleFormats& formats = locale.Formats();
    switch (s.kind) {
        case Kind::Int:
            return std::to_string(s.i);
        case Kind::Float:
            // Precision follows the source type and the locale's decimal separator replaces '.'.
            return FormatFloatText(s.f, s.source, formats.DecimalSeparator());
        case Kind::Currency:
            return formats.FormatCurrency(static_cast<double>(s.f));
        case Kind::Date:
            // An empty date (kNoDate) and a zero time both become empty text rather than a
            // formatted value.
            return s.ts.Date == kNoDate ? std::string() : formats.FormatDate(s.ts.Date);
        case Kind::Time:
            return s.ts.Time == 0 ? std::string() : formats.FormatTime(s.ts.Time);
        case Kind::DateTime:
            return formats.FormatDateTime(s.ts);
        case Kind::Logical:
            return s.b ? "True" : "False";
        case Kind::Text:
            return s.text;
        case Kind::Bytes:
            // Raw bytes are read as text up to their first zero byte.
            return std::string(AnsiValueText(s.bytes));
    }
    return std::string();
}

// Sizes out from FixedValueSize and keeps only the low-order bytes of v that fit: 300 into Byte
// stores 44, and -1 into Word stores 0xFFFF.
void PutInteger(S target, int64_t v, std::vector<uint8_t>& out) {
    out.assign(static_cast<size_t>(FixedValueSize(target)), 0);
    uint8_t* p = out.data();
    switch (target) {
        case S::ShortInt:
        case S::Byte:
            p[0] = static_cast<uint8_t>(v);
            break;
        case S::SmallInt:
        case S::Word:
            StoreLE<uint16_t>(p, static_cast<uint16_t>(v));
            break;
        case S::Integer:
        case S::Cardinal:
            StoreLE<uint32_t>(p, static_cast<uint32_t>(v));
            break;
        default:
            // Any other target, in practice LargeInt, is written as eight bytes.
            StoreLE<int64_t>(p, v);
            break;
    }
}

void PutFloat(S target, long double v, std::vector<uint8_t>& out) {
    out.assign(static_cast<size_t>(FixedValueSize(target)), 0);
    uint8_t* p = out.data();
    switch (target) {
        case S::Single:
            StoreLE<float>(p, static_cast<float>(v));
            break;
        case S::Extended:
            StoreExtended(p, v);
            break;
        default:
            // Float and Currency both land here as a little-endian double.
            StoreLE<double>(p, static_cast<double>(v));
            break;
    }
}

// Four-byte little-endian store shared by Date and Time.
void PutInt32(int32_t v, std::vector<uint8_t>& out) {
    out.assign(4, 0);
    StoreLE<int32_t>(out.data(), v);
}

// Returns false only when the scalar has no value in the target family, such as bytes to a number
// or unparseable text; text and byte targets always succeed.
bool Encode(const Scalar& s, S target, std::vector<uint8_t>& out, const TQDBLocale& locale) {
    switch (target) {
        case S::ShortInt:
        case S::SmallInt:
        case S::Integer:
        case S::LargeInt:
        case S::Byte:
        case S::Word:
        case S::Cardinal: {
            const auto v = ToInt(s, target);
            if (!v) return false;
            PutInteger(target, *v, out);
            return true;
        }
        case S::Single:
        case S::Float:
        case S::Extended:
        case S::Currency: {
            const auto v = ToFloat(s, target, locale);
            if (!v) return false;
            PutFloat(target, *v, out);
            return true;
        }
        case S::Date: {
            const auto d = ToDate(s, locale);
            if (!d) return false;
            PutInt32(*d, out);
            return true;
        }
        case S::Time: {
            const auto t = ToTime(s, locale);
            if (!t) return false;
            PutInt32(*t, out);
            return true;
        }
        case S::DateTime: {
            const auto ts = ToDateTime(s, locale);
            if (!ts) return false;
            out.assign(8, 0);
            StoreLE<int32_t>(out.data(), ts->Date);
            StoreLE<int32_t>(out.data() + 4, ts->Time);
            return true;
        }
        case S::Logical: {
            const auto b = ToLogical(s);
            if (!b) return false;
            out.assign(2, 0);
            // True is stored as -1 (all bits set); Decode and CompareSameType accept any non-zero
            // word as true.
            StoreLE<int16_t>(out.data(), static_cast<int16_t>(*b ? -1 : 0));
            return true;
        }
        case S::Char:
        case S::String:
        case S::Memo:
            out = AnsiValueBytes(ToText(s, locale));
            return true;
        case S::WideChar:
        case S::WideString:
        case S::WideMemo:
            out = WideValueBytes(Utf8ToUtf16(ToText(s, locale)));
            return true;
        case S::Blob:
        case S::Bytes:
        case S::VarBytes:
            // Byte sources copy unchanged; any other kind stores its text form without a
            // terminating zero.
            if (s.kind == Kind::Bytes) {
                out.assign(s.bytes.begin(), s.bytes.end());
            } else {
                const std::string text = ToText(s, locale);
                out.assign(text.begin(), text.end());
            }
            return true;
        case S::None:
            break;
    }
    return false;
}

}  // namespace

// Byte width of the fixed-size types; 0 marks text, byte and memo types whose length comes from
// the value itself, and also None.
int32_t FixedValueSize(TQDBStorageType type) {
    switch (type) {
        case S::ShortInt:
        case S::Byte:
            return 1;
        case S::SmallInt:
        case S::Word:
        case S::Logical:
            return 2;
        case S::Integer:
        case S::Cardinal:
        case S::Single:
        case S::Date:
        case S::Time:
            return 4;
        case S::LargeInt:
        case S::Float:
        case S::DateTime:
        case S::Currency:
            return 8;
        case S::Extended:
            return 10;
        default:
            return 0;
    }
}

std::string_view AnsiValueText(std::span<const uint8_t> value) {
    const char* p = reinterpret_cast<const char*>(value.data());
    // memchr is skipped for an empty span so it is never called on a possibly null pointer.
    const void* zero = value.empty() ? nullptr : std::memchr(p, 0, value.size());
    // Worked: bytes 'a','b',0,'c' give "ab"; a span with no zero byte is taken whole.
    const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : value.size();
    return std::string_view(p, n);
}

std::u16string WideValueText(std::span<const uint8_t> value) {
    std::u16string out;
    // An odd trailing byte is ignored, and reading stops at the first zero code unit.
    const size_t units = value.size() / 2;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        const char16_t c = static_cast<char16_t>(LoadLE<uint16_t>(value.data() + 2 * i));
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

std::vector<uint8_t> AnsiValueBytes(std::string_view text) {
    // One extra zero byte terminates the text: "ab" becomes three bytes.
    std::vector<uint8_t> out(text.size() + 1, 0);
    std::memcpy(out.data(), text.data(), text.size());
    return out;
}

std::vector<uint8_t> WideValueBytes(std::u16string_view text) {
    // (n + 1) * 2 bytes, the last two being the zero terminator.
    std::vector<uint8_t> out((text.size() + 1) * 2, 0);
    for (size_t i = 0; i < text.size(); ++i)
        StoreLE<uint16_t>(out.data() + 2 * i, static_cast<uint16_t>(text[i]));
    return out;
}

bool ConvertValue(TQDBStorageType from, std::span<const uint8_t> src, TQDBStorageType to,
                  std::vector<uint8_t>& out, const TQDBLocale& locale) {
    // Same type copies the bytes, trimmed to the fixed size when there is one; codes outside
    // 1..kMaxStorageType and short fixed values are rejected.
    if (from == to) {
        const int32_t fixed = FixedValueSize(from);
        if (Code(from) < 1 || Code(from) > kMaxStorageType) return false;
        if (fixed > 0 && src.size() < static_cast<size_t>(fixed)) return false;
        out.assign(src.begin(), fixed > 0 ? src.begin() + fixed : src.end());
        return true;
    }
    // Text between the two string families keeps its code units where it can.
    if (IsWideTextStorage(from) && IsWideTextStorage(to)) {
        // Re-encoding cuts the text at its first zero unit and adds a fresh terminator, so lengths
        // can change even between same-family types.
        out = WideValueBytes(WideValueText(src));
        return true;
    }
    if (IsAnsiTextStorage(from) && IsAnsiTextStorage(to)) {
        out = AnsiValueBytes(AnsiValueText(src));
        return true;
    }
    // All other pairs, including ANSI to wide text, go through the scalar: ANSI and wide text meet
    // as UTF-8 there.
    Scalar s;
    if (!Decode(from, src, s)) return false;
    return Encode(s, to, out, locale);
}

// std::to_chars gives the shortest text that reads back to the same value at the chosen width, so
// a Single prints as a float rather than as its double expansion.
std::string FormatFloatText(long double value, TQDBStorageType type, std::string_view separator) {
    char buf[64];
    std::to_chars_result r;
    if (type == S::Single)
        r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(value));
    else if (type == S::Extended)
        r = std::to_chars(buf, buf + sizeof buf, value);
    else
        r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value));
    std::string text(buf, r.ptr);
    const size_t dot = text.find('.');
    // Only the first '.' is replaced: 1.5 with "," gives "1,5", while exponent forms without a dot
    // such as 1e+20 stay as they are.
    if (dot != std::string::npos) text.replace(dot, 1, separator);
    return text;
}

}  // namespace qdb

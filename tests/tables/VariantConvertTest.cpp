// Conversions of engine values between storage types (ChangeType and the
// typed setters and getters), and the locale's text forms behind them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "store/QDBExcept.h"
#include "tables/QDBLocale.h"
#include "tables/QDBValueConvert.h"
#include "tables/ValueBuilders.h"

using namespace qdb;
using namespace qdbtest;

namespace {

using S = TQDBStorageType;

// 13:45:10 in milliseconds since midnight: (46800 + 2700 + 10) × 1000 = 49,510,000.
constexpr int32_t kMs134510 = (13 * 3600 + 45 * 60 + 10) * 1000;

// Like MessageOf, but the test fails when nothing is thrown. The message is cut at " - Native
// error:" before it is compared.
void ExpectMessage(const std::function<void()>& f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (const EQDBException& e) {
        EXPECT_EQ(e.Message().substr(0, e.Message().find(" - Native error:")), text);
    }
}

TEST(LocaleFormats, PinnedLocaleForms) {
    const TQDBLocaleFormats& f = TQDBLocale::Default().Formats();
    // The default locale is pinned to month/day/year dates, '.' as decimal separator and a 12-hour
    // clock with AM/PM.
    EXPECT_EQ(f.DatePattern(), "M/d/yyyy");
    EXPECT_EQ(f.DecimalSeparator(), ".");
    EXPECT_EQ(f.FormatDate(Day(2004, 2, 29)), "2/29/2004");
    // Year 1 is padded to four digits.
    EXPECT_EQ(f.FormatDate(Day(1, 1, 1)), "1/1/0001");
    // 1000 ms is one second after midnight, shown as 12:00:01 AM.
    EXPECT_EQ(f.FormatTime(1000), "12:00:01 AM");
    EXPECT_EQ(f.FormatDateTime({Day(2004, 2, 29), kMs134510}), "2/29/2004 1:45:10 PM");
    EXPECT_EQ(f.ParseDate("2/29/2004"), Day(2004, 2, 29));
    // 30 February is rejected, so the parse gives nullopt.
    EXPECT_EQ(f.ParseDate("2/30/2004"), std::nullopt);
    EXPECT_EQ(f.ParseTime("1:45:10 PM"), kMs134510);
    EXPECT_EQ(f.ParseDateTime("2/29/2004 1:45:10 PM"), (TQDBTimeStamp{Day(2004, 2, 29), kMs134510}));
    EXPECT_EQ(f.FormatCurrency(12.3456), "$12.3456");
    EXPECT_EQ(f.ParseCurrency("$12.3456"), 12.3456);
    // The currency symbol is optional when parsing.
    EXPECT_EQ(f.ParseCurrency("12.5"), 12.5);
    // Out of the calendar's years the fixed form stands in.
    EXPECT_EQ(f.FormatDate(0), "0000-12-31");
}

TEST(DateTime, DayNumbersAndDateTimeValues) {
    // Day numbers count 1 January of year 1 as day 1. kDateDelta is the day number of 30 December
    // 1899, the zero point of date-time doubles.
    EXPECT_EQ(Day(1, 1, 1), 1);
    EXPECT_EQ(Day(1899, 12, 30), kDateDelta);
    EXPECT_EQ(EncodeDayNumber(2003, 2, 29), std::nullopt);
    int y, m, d;
    DecodeDayNumber(Day(2004, 2, 29), y, m, d);
    EXPECT_EQ((std::array{y, m, d}), (std::array{2004, 2, 29}));
    // 1.5 is 31 December 1899, noon; negative values count back from day 0.
    EXPECT_EQ(DateTimeToTimeStamp(1.5), (TQDBTimeStamp{Day(1899, 12, 31), 43200000}));
    // -1.25 gives day -1 (29 December) and a time of 0.25 day, which is 6 hours or 21,600,000 ms.
    // The sign applies to the days only, not to the time.
    EXPECT_EQ(DateTimeToTimeStamp(-1.25), (TQDBTimeStamp{Day(1899, 12, 29), 21600000}));
    EXPECT_DOUBLE_EQ(TimeStampToDateTime({Day(1899, 12, 29), 21600000}), -1.25);
    // 1e12 days is beyond the day-number range, and NaN also gives nullopt.
    EXPECT_EQ(DateTimeToTimeStamp(1e12), std::nullopt);
    EXPECT_EQ(DateTimeToTimeStamp(std::nan("")), std::nullopt);
}

TEST(DateTime, FixedTextForms) {
    EXPECT_EQ(ParseFixedDateTime("2004-02-29 13:45:10"), (TQDBTimeStamp{Day(2004, 2, 29), kMs134510}));
    // The separator characters are not fixed: colons, a dash and spaces in these positions parse
    // the same.
    EXPECT_EQ(ParseFixedDateTime("2004:02:29-13 45 10"), (TQDBTimeStamp{Day(2004, 2, 29), kMs134510}));
    EXPECT_EQ(ParseFixedDate("2004-02-29"), Day(2004, 2, 29));
    EXPECT_EQ(ParseFixedTime("13:45:10"), kMs134510);
    // Rejected inputs: a one-digit month, missing seconds, trailing text, slashes, 29 February
    // 2003, hour 24, minute 60 and empty text.
    for (const char* bad : {"2004-2-29", "2004-02-29 13:45", "2004-02-29 13:45:10x", "2004/02/29",
                            "2003-02-29", "2004-02-29 24:00:00", "13:60:00", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ParseFixedDateTime(bad), std::nullopt);
        // The two ten-character inputs, "2004/02/29" and "2003-02-29", are not checked against
        // ParseFixedDate.
        if (std::string_view(bad).size() != 10) {
            EXPECT_EQ(ParseFixedDate(bad), std::nullopt);
        }
    }
    // A fixed time needs a two-digit hour.
    EXPECT_EQ(ParseFixedTime("1:45:10"), std::nullopt);
}

// One conversion row: a label for the trace, the source value, the target type and the expected
// result.
struct ConvertCase {
    const char* label;
    TQDBVariant source;
    S target;
    std::optional<TQDBVariant> expected;  // nullopt: no form in the target, the result is NULL
};

TEST(VariantConvert, ChangeTypeTable) {
    // d2004 serves both as a date and as a plain integer below. Being far below 86,400,000, d2004
    // % 86400000 is d2004 itself, read as milliseconds.
    const int32_t d2004 = Day(2004, 2, 29);
    // Worked rows: Integer 300 to Byte gives 300 − 256 = 44. Float 86400001.7 to Time truncates to
    // 86400001 ms and wraps one day to 1. Float −2.9 truncates toward zero to −2, both as Integer
    // and as Date. Float 2.5 to DateTime gives day 2 plus 43,200,000 ms, and Stamp(10, 43200000)
    // back to Float gives 10.5. For Logical, only "true" in any case and "1" give true.
    const ConvertCase cases[] = {
        // Text to numbers: decimal integers, '.' floats whatever the locale.
        {"text to integer", Str("42"), S::Integer, Int(S::Integer, 42)},
        {"text to integer, blanks", Str(" -7 "), S::SmallInt, Int(S::SmallInt, -7)},
        {"text beyond 32 bits to integer", Str("9000000000"), S::Integer, std::nullopt},
        {"text to largeint reads 64 bits", Str("9000000000"), S::LargeInt, Int(S::LargeInt, 9000000000)},
        {"text to cardinal above 2^31", Str("4000000000"), S::Cardinal, Int(S::Cardinal, 4000000000)},
        {"word text to integer", Str("abc"), S::Integer, std::nullopt},
        {"text to float", Str("1.5e3"), S::Float, Flt(S::Float, 1500)},
        {"comma is no decimal separator", Str("1,5"), S::Float, std::nullopt},
        {"text to extended", Str("0.1"), S::Extended, Flt(S::Extended, 0.1L)},
        {"text to currency", Str("$12.3456"), S::Currency, Flt(S::Currency, 12.3456)},
        // Text to dates: fixed forms first, then the locale's.
        {"fixed date-time", Str("2004-02-29 13:45:10"), S::DateTime, Stamp(d2004, kMs134510)},
        {"fixed date to date-time", Str("2004-02-29"), S::DateTime, Stamp(d2004, 0)},
        {"fixed date-time to date", Str("2004-02-29 13:45:10"), S::Date, DateV(d2004)},
        {"locale date to date", Str("2/29/2004"), S::Date, DateV(d2004)},
        {"foreign date form", Str("29.02.2004"), S::DateTime, std::nullopt},
        {"fixed time", Str("13:45:10"), S::Time, TimeV(kMs134510)},
        {"locale time", Str("1:45:10 PM"), S::Time, TimeV(kMs134510)},
        {"wide text to date", WStr(u"2004-02-29"), S::Date, DateV(d2004)},
        // Text to logical.
        {"true", Str("true"), S::Logical, Logic(true)},
        {"TRUE", Str("TRUE"), S::Logical, Logic(true)},
        {"1", Str("1"), S::Logical, Logic(true)},
        {"yes", Str("yes"), S::Logical, Logic(false)},
        // Numbers to text.
        {"integer to text", Int(S::ShortInt, -5), S::String, Str("-5")},
        {"cardinal to text", Int(S::Cardinal, 4000000000), S::String, Str("4000000000")},
        {"double to text", Flt(S::Float, 1.5), S::String, Str("1.5")},
        {"single to shortest text", Flt(S::Single, 0.1L), S::String, Str("0.1")},
        {"currency to text", Flt(S::Currency, -12.5), S::String, Str("-$12.50")},
        {"logical to text", Logic(true), S::WideString, WStr(u"True")},
        // Dates to text; the empty markers give empty text.
        {"date to text", DateV(d2004), S::String, Str("2/29/2004")},
        {"no date to text", DateV(kNoDate), S::String, Str("")},
        {"midnight to text", TimeV(0), S::String, Str("")},
        {"one second to text", TimeV(1000), S::String, Str("12:00:01 AM")},
        {"date-time to text", Stamp(d2004, kMs134510), S::String, Str("2/29/2004 1:45:10 PM")},
        {"empty date-time to text", Stamp(kNoDate, 0), S::String, Str("")},
        // Between the string families.
        {"ansi to wide", Str("Grüße"), S::WideChar, WStr(u"Grüße", S::WideChar)},
        {"wide to ansi", WStr(u"Grüße"), S::Char, Str("Grüße", S::Char)},
        {"memo to string", Str("note", S::Memo), S::String, Str("note")},
        {"text to blob keeps the text", Str("abc"), S::Blob, Raw(S::Blob, {'a', 'b', 'c'})},
        // Numbers between widths: floats truncate toward zero, integers wrap.
        {"float to integer", Flt(S::Float, -2.9), S::Integer, Int(S::Integer, -2)},
        {"extended to largeint", Flt(S::Extended, 1e15L + 0.5L), S::LargeInt,
         Int(S::LargeInt, 1000000000000000)},
        {"integer to byte wraps", Int(S::Integer, 300), S::Byte, Int(S::Byte, 44)},
        {"huge float to integer", Flt(S::Float, 1e30), S::LargeInt, std::nullopt},
        {"integer to currency", Int(S::Integer, 3), S::Currency, Flt(S::Currency, 3)},
        // Numbers, dates and logicals work on the stored numbers.
        {"integer to date", Int(S::Integer, 1), S::Date, DateV(1)},
        {"float to date", Flt(S::Float, -2.9), S::Date, DateV(-2)},
        {"integer to time", Int(S::Integer, 5000), S::Time, TimeV(5000)},
        {"float to time wraps a day", Flt(S::Float, 86400001.7), S::Time, TimeV(1)},
        {"integer to date-time", Int(S::Integer, 5), S::DateTime, Stamp(5, 0)},
        {"float to date-time", Flt(S::Float, 2.5), S::DateTime, Stamp(2, 43200000)},
        {"date to integer", DateV(d2004), S::Integer, Int(S::Integer, d2004)},
        {"date to time", DateV(d2004), S::Time, TimeV(d2004 % 86400000)},
        {"date to date-time", DateV(d2004), S::DateTime, Stamp(d2004, 0)},
        {"time to integer", TimeV(kMs134510), S::LargeInt, Int(S::LargeInt, kMs134510)},
        {"time to date", TimeV(7), S::Date, DateV(7)},
        {"time to date-time", TimeV(kMs134510), S::DateTime, Stamp(kNoDate, kMs134510)},
        {"date-time to integer", Stamp(d2004, kMs134510), S::Integer, Int(S::Integer, d2004)},
        {"date-time to date", Stamp(d2004, kMs134510), S::Date, DateV(d2004)},
        {"date-time to time", Stamp(d2004, kMs134510), S::Time, TimeV(kMs134510)},
        {"date-time to float", Stamp(10, 43200000), S::Float, Flt(S::Float, 10.5)},
        {"time-only date-time to float", Stamp(kNoDate, 21600000), S::Float, Flt(S::Float, 0.25)},
        {"logical to integer", Logic(true), S::Integer, Int(S::Integer, 1)},
        {"logical to float", Logic(false), S::Float, Flt(S::Float, 0)},
        {"integer to logical", Int(S::Integer, -3), S::Logical, Logic(true)},
        {"zero time to logical", TimeV(0), S::Logical, Logic(false)},
        {"date to logical", DateV(0), S::Logical, Logic(true)},
        {"no date to logical", DateV(kNoDate), S::Logical, Logic(false)},
        {"empty date-time to logical", Stamp(kNoDate, 0), S::Logical, Logic(false)},
        {"time-only date-time to logical", Stamp(kNoDate, 1), S::Logical, Logic(true)},
        // Currency keeps the amount itself.
        {"currency 12.3456", Str("12.3456"), S::Currency, Flt(S::Currency, 12.3456)},
        // BLOB and byte values have no number form.
        {"bytes to integer", Raw(S::Bytes, {1, 2}), S::Integer, std::nullopt},
    };
    // Every result must keep the target type, even when it became NULL. Non-NULL results are
    // compared byte for byte with builder values, so the expected side never goes through the
    // conversion under test.
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.label);
        TQDBVariant v = c.source;
        // ChangeType converts the copy in place.
        v.ChangeType(c.target);
        EXPECT_EQ(v.Type(), c.target);
        if (!c.expected) {
            EXPECT_TRUE(v.IsNull());
            continue;
        }
        ASSERT_FALSE(v.IsNull());
        EXPECT_EQ(BytesOf(v), BytesOf(*c.expected));
    }
}

TEST(VariantConvert, CurrencyIsStoredAsTheAmount) {
    TQDBVariant v;
    // On a default variant, SetCurrency gives the Currency type: an 8-byte little-endian double
    // holding 12.3456 itself.
    v.SetCurrency(12.3456);
    ASSERT_EQ(v.Type(), S::Currency);
    ASSERT_EQ(v.DataSize(), 8);
    EXPECT_EQ(LoadLE<double>(v.Data()), 12.3456);
}

TEST(VariantConvert, LocaleFormsFollowTheLocaleFixedFormsDoNot) {
    const TQDBLocale german("de_DE");
    const TQDBLocale& english = TQDBLocale::Default();
    std::vector<uint8_t> out;
    const auto text = [](std::string_view s) { return AnsiValueBytes(s); };

    // The day.month.year text converts under the German locale only. ConvertValue uses the locale
    // forms of the locale it is passed and returns false when no form matches.
    ASSERT_TRUE(ConvertValue(S::String, text("29.02.2004"), S::DateTime, out, german));
    EXPECT_EQ(BytesOf(Raw(S::DateTime, out)), BytesOf(Stamp(Day(2004, 2, 29), 0)));
    EXPECT_FALSE(ConvertValue(S::String, text("29.02.2004"), S::DateTime, out, english));

    // The fixed date-time form and '.' floats read the same under both locales.
    for (const TQDBLocale* locale : {&german, &english}) {
        ASSERT_TRUE(ConvertValue(S::String, text("2004-02-29 13:45:10"), S::DateTime, out, *locale));
        EXPECT_EQ(BytesOf(Raw(S::DateTime, out)), BytesOf(Stamp(Day(2004, 2, 29), kMs134510)));
        // Floats are read with '.' everywhere ...
        ASSERT_TRUE(ConvertValue(S::String, text("1.5"), S::Float, out, *locale));
        EXPECT_EQ(LoadLE<double>(out.data()), 1.5);
    }
    // ... and written with the locale's separator.
    ASSERT_TRUE(ConvertValue(S::Float, BytesOf(Flt(S::Float, 1.5)), S::String, out, german));
    EXPECT_EQ(AnsiValueText(out), "1,5");
    ASSERT_TRUE(ConvertValue(S::Date, BytesOf(DateV(Day(2004, 2, 29))), S::String, out, german));
    EXPECT_EQ(AnsiValueText(out), "29.02.2004");
}

TEST(VariantConvert, SettersConvertToTheVariantsType) {
    TQDBVariant v;
    // A default variant takes on the setter's type.
    v.SetInteger(7);
    EXPECT_EQ(v.Type(), S::Integer);

    TQDBVariant s(S::String);
    // A typed variant keeps its type and converts instead: integer 7 becomes the text "7" and 2.25
    // becomes "2.25".
    s.SetInteger(7);
    EXPECT_EQ(s.AsAnsiString(), "7");
    s.SetDouble(2.25);
    EXPECT_EQ(s.AsAnsiString(), "2.25");

    TQDBVariant d(S::DateTime);
    // SetDateTime(1.5) gives 31 December 1899 at noon. SetDate keeps only the day and drops the
    // 0.5 fraction.
    d.SetDateTime(1.5);
    EXPECT_EQ(d.AsTimeStamp(), (TQDBTimeStamp{Day(1899, 12, 31), 43200000}));
    EXPECT_DOUBLE_EQ(d.AsDateTime(), 1.5);
    d.SetDate(1.5);
    EXPECT_EQ(d.AsTimeStamp(), (TQDBTimeStamp{Day(1899, 12, 31), 0}));

    TQDBVariant w(S::WideString);
    // Converting ANSI text to wide keeps the non-ASCII letters.
    w.SetAnsiString("Grüße");
    EXPECT_EQ(w.AsWideString(), u"Grüße");

    TQDBVariant t;
    // SetTime(0.75) is 18 hours, or 64,800,000 ms. AsInteger returns those stored milliseconds and
    // AsTime gives back 0.75.
    t.SetTime(0.75);
    EXPECT_EQ(t.Type(), S::Time);
    EXPECT_EQ(t.AsInteger(), 64800000);
    EXPECT_DOUBLE_EQ(t.AsTime(), 0.75);
}

TEST(VariantConvert, EmptyTextAndFailedConversionsGiveNull) {
    // For each of these types, None and Integer among them, setting empty ANSI or wide text after
    // a value makes the variant NULL.
    for (S type : {S::None, S::Char, S::String, S::WideChar, S::WideString, S::Integer}) {
        SCOPED_TRACE(Code(type));
        TQDBVariant v(type);
        v.SetInteger(1);
        v.SetAnsiString("");
        EXPECT_TRUE(v.IsNull());
        v.SetInteger(1);
        v.SetWideString(u"");
        EXPECT_TRUE(v.IsNull());
    }
    TQDBVariant n(S::Integer);
    // Text that is not an integer leaves the Integer variant NULL but keeps its type.
    n.SetAnsiString("12x");
    EXPECT_TRUE(n.IsNull());
    EXPECT_EQ(n.Type(), S::Integer);
    // A date-time value beyond the day-number range.
    TQDBVariant d(S::Date);
    // 1e12 days is beyond the range, so the value becomes NULL and the Date type stays.
    d.SetDate(1e12);
    EXPECT_TRUE(d.IsNull());
    EXPECT_EQ(d.Type(), S::Date);
}

TEST(VariantConvert, GettersOnNullAndUnconvertibleValues) {
    const TQDBVariant null(S::Integer);
    // On NULL, the text getters give empty text, while the numeric and date getters throw "Value
    // is Null", as they do for text that is not a number.
    EXPECT_EQ(null.AsAnsiString(), "");
    EXPECT_EQ(null.AsWideString(), u"");
    ExpectMessage([&] { null.AsInteger(); }, "Value is Null");
    ExpectMessage([&] { null.AsDateTime(); }, "Value is Null");
    ExpectMessage([&] { Str("abc").AsDouble(); }, "Value is Null");
    // The getters parse text: "123" gives 123 and "TRUE" gives true.
    EXPECT_EQ(Str("123").AsInteger(), 123);
    EXPECT_EQ(Str("TRUE").AsLogical(), true);
    // A Cardinal is read unsigned into 64 bits.
    EXPECT_EQ(Int(S::Cardinal, 4000000000).AsLargeInt(), 4000000000);
    EXPECT_EQ(Flt(S::Extended, 2.5L).AsExtended(), 2.5L);
    EXPECT_FLOAT_EQ(Int(S::Integer, 3).AsSingle(), 3.0f);
}

TEST(VariantConvert, HostVariantsBothWays) {
    // Word 65535 fits an int32, while Cardinal 4000000000 needs an int64. A typed NULL gives
    // TQDBHostNull but a default variant gives monostate, so the two stay distinct.
    EXPECT_EQ(Int(S::Word, 65535).AsHostVariant(), TQDBHostVariant(int32_t(65535)));
    EXPECT_EQ(Int(S::Cardinal, 4000000000).AsHostVariant(), TQDBHostVariant(int64_t(4000000000)));
    EXPECT_EQ(Null(S::Integer).AsHostVariant(), TQDBHostVariant(TQDBHostNull()));
    EXPECT_EQ(TQDBVariant().AsHostVariant(), TQDBHostVariant(std::monostate()));
    EXPECT_EQ(Str("x", S::Memo).AsHostVariant(), TQDBHostVariant(std::string("x")));
    EXPECT_EQ(Flt(S::Currency, 1.25).AsHostVariant(), TQDBHostVariant(TQDBHostCurrency{1.25}));
    // A stamp of 31 December 1899 at noon maps to the date-time 1.5.
    EXPECT_EQ(Stamp(Day(1899, 12, 31), 43200000).AsHostVariant(), TQDBHostVariant(TQDBHostDateTime{1.5}));
    EXPECT_EQ(Raw(S::Blob, {1, 0, 2}).AsHostVariant(), TQDBHostVariant(std::vector<uint8_t>{1, 0, 2}));

    TQDBVariant v(S::String);
    // SetHostVariant converts to the variant's own type: the int64 becomes String text. A host
    // NULL then makes it NULL and keeps the String type.
    v.SetHostVariant(int64_t(-9000000000));
    EXPECT_EQ(v.AsAnsiString(), "-9000000000");
    v.SetHostVariant(TQDBHostNull());
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.Type(), S::String);
    TQDBVariant b;
    b.SetHostVariant(true);
    // A bool on a default variant gives the same bytes as Logic(true), which is stored as -1.
    EXPECT_EQ(BytesOf(b), BytesOf(Logic(true)));
}

TEST(VariantConvert, ExtendedBitPatterns) {
    struct Case {
        long double value;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {1.0L, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
        {-2.5L, {0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0}},
        {0.0L, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // Each value must store to exactly the listed ten bytes and load back equal.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<double>(c.value));
        EXPECT_EQ(BytesOf(Flt(S::Extended, c.value)), c.bytes);
        EXPECT_EQ(LoadExtended(c.bytes.data()), c.value);
    }
    // Denormals and the largest values survive the trip.
    for (long double v : {std::numeric_limits<long double>::denorm_min(),
                          std::numeric_limits<long double>::max(), -1e-4940L}) {
        // Ten bytes is the Extended size that ValueSizes expects.
        uint8_t b[10];
        StoreExtended(b, v);
        EXPECT_EQ(LoadExtended(b), v);
    }
}

}  // namespace

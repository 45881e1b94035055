// ICU format objects built once per locale: a SimpleDateFormat for each of the
// three date/time patterns, all on a pure Gregorian calendar in GMT so that a
// day number maps to exactly one civil date, and a currency NumberFormat.
// Format objects keep a calendar they change while working, so every use of
// them happens under the instance's mutex.
#include "tables/QDBLocaleFormats.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/fmtable.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "store/QDBExcept.h"
#include "tables/QDBTableErrors.h"

namespace qdb {

namespace {

// Day number of 1 January 1970, the origin of ICU's dates.
constexpr int64_t kUnixDayNumber = 719163;
// Days outside these years are written in the fixed form and refused by the date parsers.
constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

// An empty name gives ICU's default locale; any other name is copied into a std::string because
// the Locale constructor takes a null-terminated string.
icu::Locale MakeLocale(std::string_view name) {
    if (name.empty()) return icu::Locale::getDefault();
    return icu::Locale(std::string(name).c_str());
}

std::string ToUtf8(const icu::UnicodeString& u) {
    std::string s;
    u.toUTF8String(s);
    return s;
}

icu::UnicodeString FromUtf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// No-break spaces in patterns become plain blanks, so that texts typed by hand
// match the locale's format.
void PlainBlanks(icu::UnicodeString& pattern) {
    pattern.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x202F)), icu::UnicodeString(u' '));
    pattern.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x00A0)), icu::UnicodeString(u' '));
}

// A year field of one or two letters becomes four, outside quoted literals.
icu::UnicodeString WidenYear(const icu::UnicodeString& pattern) {
    // Text between apostrophes is copied unchanged. A run of one or two 'y' becomes "yyyy", so
    // "M/d/yy" gives "M/d/yyyy"; a run of three or more is copied as it is.
    icu::UnicodeString out;
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length();) {
        const UChar c = pattern.charAt(i);
        if (c == u'\'') {
            quoted = !quoted;
            out.append(c);
            ++i;
            continue;
        }
        if (!quoted && c == u'y') {
            int32_t run = 0;
            while (i + run < pattern.length() && pattern.charAt(i + run) == u'y') ++run;
            out.append(run <= 2 ? icu::UnicodeString(u"yyyy") : icu::UnicodeString(run, u'y', run));
            i += run;
            continue;
        }
        out.append(c);
        ++i;
    }
    return out;
}

// Any failing ICU status becomes a raised error that carries the status code.
void Check(UErrorCode status) {
    if (U_FAILURE(status))
        RaiseError(kErrUnknownReturnCode, "Unknown return code: %d", static_cast<int>(status));
}

// Each format gets its own GregorianCalendar in GMT, whose Julian-to-Gregorian switch is moved to
// the far past. adoptCalendar takes ownership, hence the release. Non-lenient parsing refuses
// fields out of range, such as month 13, instead of rolling them into the next year.
std::unique_ptr<icu::SimpleDateFormat> MakeDateFormat(const icu::UnicodeString& pattern,
                                                      const icu::Locale& loc) {
    UErrorCode status = U_ZERO_ERROR;
    auto fmt = std::make_unique<icu::SimpleDateFormat>(pattern, loc, status);
    Check(status);
    auto cal = std::make_unique<icu::GregorianCalendar>(*icu::TimeZone::getGMT(), loc, status);
    Check(status);
    cal->setGregorianChange(-1.0e300, status);  // proleptic: no Julian dates
    Check(status);
    fmt->adoptCalendar(cal.release());
    fmt->setTimeZone(*icu::TimeZone::getGMT());
    fmt->setLenient(false);
    return fmt;
}

// A format that is not a SimpleDateFormat yields an empty pattern, which the constructor then
// replaces with its fixed fallback.
icu::UnicodeString PatternOf(icu::DateFormat* fmt) {
    icu::UnicodeString pattern;
    if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(fmt)) simple->toPattern(pattern);
    return pattern;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string FixedDate(int32_t dayNumber) {
    int y, m, d;
    DecodeDayNumber(dayNumber, y, m, d);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

// Division truncates toward zero and hours do not wrap: -1500 ms gives "-00:00:01", and 90000000
// ms gives "25:00:00".
std::string FixedTime(int32_t msecs) {
    const int64_t s = msecs / 1000;
    const int64_t a = s < 0 ? -s : s;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%02lld:%02lld:%02lld", s < 0 ? "-" : "",
                  static_cast<long long>(a / 3600), static_cast<long long>(a / 60 % 60),
                  static_cast<long long>(a % 60));
    return buf;
}

bool InCalendarRange(int32_t dayNumber) {
    int y, m, d;
    DecodeDayNumber(dayNumber, y, m, d);
    return y >= kMinYear && y <= kMaxYear;
}

// The day number is widened to 64 bits before the subtraction, and the result is milliseconds from
// the start of 1970 in GMT.
UDate ToUDate(int32_t dayNumber, int32_t msecs) {
    return static_cast<double>(static_cast<int64_t>(dayNumber) - kUnixDayNumber) * kMSecsPerDay + msecs;
}

TQDBTimeStamp FromUDate(UDate date) {
    // Flooring sends an instant before midnight to the earlier day with a non-negative time: -1 ms
    // gives the day before kUnixDayNumber and 86399999 ms.
    const double day = std::floor(date / kMSecsPerDay);
    return TQDBTimeStamp{static_cast<int32_t>(static_cast<int64_t>(day) + kUnixDayNumber),
                         static_cast<int32_t>(date - day * kMSecsPerDay)};
}

std::optional<double> ParsePlainNumber(std::string_view s) {
    // from_chars takes no leading '+', so one is stripped first. The whole text must be consumed
    // and must not be empty; only the '.' decimal form is accepted here.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

}  // namespace

// One mutex serves all five format objects of an instance, so a date call and a money call on the
// same instance also wait for each other.
struct TQDBLocaleFormats::Impl {
    icu::Locale locale;
    std::mutex mutex;
    std::unique_ptr<icu::SimpleDateFormat> date, time, dateTime;
    std::unique_ptr<icu::NumberFormat> currency, number;
    std::string decimalSeparator, datePattern, timePattern;

    // Parses the whole text with fmt; the parsed instant or nullopt.
    std::optional<UDate> Parse(icu::SimpleDateFormat& fmt, std::string_view text) {
        // Trimming and the empty check happen before the lock is taken. Only the ICU call runs
        // under it.
        const icu::UnicodeString u = FromUtf8(Trim(text));
        if (u.isEmpty()) return std::nullopt;
        icu::ParsePosition pos(0);
        std::lock_guard lock(mutex);
        const UDate d = fmt.parse(u, pos);
        // A parse that stops before the end of the text fails; for example, a valid date followed
        // by "x" gives nullopt.
        if (pos.getErrorIndex() >= 0 || pos.getIndex() != u.length()) return std::nullopt;
        return d;
    }

    std::string Format(icu::SimpleDateFormat& fmt, UDate d) {
        icu::UnicodeString u;
        std::lock_guard lock(mutex);
        fmt.format(d, u);
        return ToUtf8(u);
    }
};

TQDBLocaleFormats::TQDBLocaleFormats(std::string_view localeName) : m_impl(std::make_unique<Impl>()) {
    Impl& m = *m_impl;
    m.locale = MakeLocale(localeName);
    std::unique_ptr<icu::DateFormat> shortDate(
        icu::DateFormat::createDateInstance(icu::DateFormat::kShort, m.locale));
    std::unique_ptr<icu::DateFormat> mediumTime(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, m.locale));
    // If ICU gives no format or no pattern, the date falls back to "yyyy-MM-dd" and the time to
    // "HH:mm:ss". Only the date pattern has its year widened.
    icu::UnicodeString datePattern = shortDate ? WidenYear(PatternOf(shortDate.get())) : icu::UnicodeString();
    icu::UnicodeString timePattern = mediumTime ? PatternOf(mediumTime.get()) : icu::UnicodeString();
    if (datePattern.isEmpty()) datePattern = u"yyyy-MM-dd";
    if (timePattern.isEmpty()) timePattern = u"HH:mm:ss";
    PlainBlanks(datePattern);
    PlainBlanks(timePattern);
    m.datePattern = ToUtf8(datePattern);
    m.timePattern = ToUtf8(timePattern);
    m.date = MakeDateFormat(datePattern, m.locale);
    m.time = MakeDateFormat(timePattern, m.locale);
    // The date-time format is built from the same two cleaned patterns, so its text is always the
    // date text, one blank, and the time text.
    m.dateTime = MakeDateFormat(datePattern + u" " + timePattern, m.locale);

    UErrorCode status = U_ZERO_ERROR;
    m.currency.reset(icu::NumberFormat::createCurrencyInstance(m.locale, status));
    Check(status);
    m.currency->setMaximumFractionDigits(4);
    // The plain number format is the second parser tried by ParseCurrency, after the currency
    // format.
    m.number.reset(icu::NumberFormat::createInstance(m.locale, status));
    Check(status);
    icu::DecimalFormatSymbols symbols(m.locale, status);
    Check(status);
    m.decimalSeparator = ToUtf8(symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
}

TQDBLocaleFormats::~TQDBLocaleFormats() = default;

std::string TQDBLocaleFormats::FormatDate(int32_t dayNumber) const {
    if (!InCalendarRange(dayNumber)) return FixedDate(dayNumber);
    return m_impl->Format(*m_impl->date, ToUDate(dayNumber, 0));
}

std::string TQDBLocaleFormats::FormatTime(int32_t msecs) const {
    // A time outside one day is written in the fixed form, because the time format would otherwise
    // show it wrapped into another day.
    if (msecs < 0 || msecs >= kMSecsPerDay) return FixedTime(msecs);
    return m_impl->Format(*m_impl->time, ToUDate(static_cast<int32_t>(kUnixDayNumber), msecs));
}

std::string TQDBLocaleFormats::FormatDateTime(TQDBTimeStamp ts) const {
    const bool hasDate = ts.Date != kNoDate;
    const bool hasTime = ts.Time != 0;
    // The time can be negative while still being non-zero, hence the positive check. When either
    // part is out of range, each part is formatted on its own; a date in year 10000 with a time
    // gives the fixed date, a blank, then the locale's time.
    if (hasDate && hasTime) {
        if (InCalendarRange(ts.Date) && ts.Time > 0 && ts.Time < kMSecsPerDay)
            return m_impl->Format(*m_impl->dateTime, ToUDate(ts.Date, ts.Time));
        return FormatDate(ts.Date) + " " + FormatTime(ts.Time);
    }
    if (hasDate) return FormatDate(ts.Date);
    if (hasTime) return FormatTime(ts.Time);
    return std::string();
}

std::optional<int32_t> TQDBLocaleFormats::ParseDate(std::string_view text) const {
    const auto d = m_impl->Parse(*m_impl->date, text);
    if (!d) return std::nullopt;
    const TQDBTimeStamp ts = FromUDate(*d);
    // A date the format parses but that lands outside years 1..9999 is refused, so every date that
    // parses can also be formatted in the locale form.
    if (!InCalendarRange(ts.Date)) return std::nullopt;
    return ts.Date;
}

std::optional<int32_t> TQDBLocaleFormats::ParseTime(std::string_view text) const {
    const auto d = m_impl->Parse(*m_impl->time, text);
    if (!d) return std::nullopt;
    return FromUDate(*d).Time;
}

std::optional<TQDBTimeStamp> TQDBLocaleFormats::ParseDateTime(std::string_view text) const {
    // The full date-time is tried first. If it does not match, a date alone is accepted with time
    // 0, which FormatDateTime writes back as the date alone.
    if (const auto d = m_impl->Parse(*m_impl->dateTime, text)) {
        const TQDBTimeStamp ts = FromUDate(*d);
        if (InCalendarRange(ts.Date)) return ts;
        return std::nullopt;
    }
    if (const auto day = ParseDate(text)) return TQDBTimeStamp{*day, 0};
    return std::nullopt;
}

std::string TQDBLocaleFormats::FormatCurrency(double amount) const {
    icu::UnicodeString u;
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->currency->format(amount, u);
    }
    // Blanks in the output are made plain to match the patterns, so the text can be parsed back.
    PlainBlanks(u);
    return ToUtf8(u);
}

std::optional<double> TQDBLocaleFormats::ParseCurrency(std::string_view text) const {
    text = Trim(text);
    const icu::UnicodeString u = FromUtf8(text);
    if (u.isEmpty()) return std::nullopt;
    // The currency form is tried first, then the locale's number form, and last the plain '.'
    // form. A parse that uses the whole text but gives no numeric value falls through to the next
    // parser.
    for (icu::NumberFormat* fmt : {m_impl->currency.get(), m_impl->number.get()}) {
        icu::Formattable value;
        icu::ParsePosition pos(0);
        {
            std::lock_guard lock(m_impl->mutex);
            fmt->parse(u, value, pos);
        }
        if (pos.getErrorIndex() < 0 && pos.getIndex() == u.length()) {
            UErrorCode status = U_ZERO_ERROR;
            const double v = value.getDouble(status);
            if (U_SUCCESS(status)) return v;
        }
    }
    return ParsePlainNumber(text);
}

const std::string& TQDBLocaleFormats::DecimalSeparator() const {
    return m_impl->decimalSeparator;
}
const std::string& TQDBLocaleFormats::DatePattern() const {
    return m_impl->datePattern;
}
const std::string& TQDBLocaleFormats::TimePattern() const {
    return m_impl->timePattern;
}

}  // namespace qdb

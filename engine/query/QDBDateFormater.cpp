// Date formats: the token table, the longest-match split, formatting with
// the locale's names, and the reading of a text by a format.
#include "query/QDBDateFormater.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "query/QDBExprErrors.h"
#include "store/QDBExcept.h"

namespace qdb {

namespace {

// Turns a date format string such as "DD-MON-YYYY" into a list of tokens and literal texts, then
// uses that list both ways: to print a timestamp and to read one back from text. The constructor
// splits the format once into m_items, taking the longest token name that matches at each
// position. ResultType and ResultSize give the declared type and an upper size of the printed
// text. Format and Parse each walk m_items in order. Month and weekday names come from the default
// ICU locale, read once and shared by every formatter.
struct TokenName {
    const char* name;
    int kind;  // TDateFormater::Token as int
};

// Month and day names of the default locale, made once.
struct LocaleNames {
    // Each entry keeps its default empty string when ICU fails or returns fewer names, so Format
    // then prints nothing for that name.
    std::array<std::string, 12> months, shortMonths;
    std::array<std::string, 7> days, shortDays;  // [0] = Sunday

    LocaleNames() {
        UErrorCode status = U_ZERO_ERROR;
        icu::DateFormatSymbols symbols(icu::Locale::getDefault(), status);
        // On failure the arrays stay empty rather than raising.
        if (U_FAILURE(status)) return;
        // Copies names[first], names[first + 1], … into out, stopping at out's size or at count,
        // whichever comes first.
        auto fill = [](const icu::UnicodeString* names, int32_t count, int32_t first, auto& out) {
            for (size_t i = 0; i < out.size() && static_cast<int32_t>(i) + first < count; ++i) {
                out[i].clear();
                names[static_cast<int32_t>(i) + first].toUTF8String(out[i]);
            }
        };
        int32_t count = 0;
        const icu::UnicodeString* names = symbols.getMonths(count);
        fill(names, count, 0, months);
        names = symbols.getShortMonths(count);
        fill(names, count, 0, shortMonths);
        // ICU counts weekdays from 1 (Sunday); entry 0 is empty.
        names = symbols.getWeekdays(count);
        fill(names, count, 1, days);
        names = symbols.getShortWeekdays(count);
        fill(names, count, 1, shortDays);
    }
};

// Built on the first call and reused afterwards; a function-local static is initialised only once,
// even across threads.
const LocaleNames& Names() {
    static const LocaleNames names;
    return names;
}

// Pads with leading zeros but never cuts: Padded(7, 2) gives "07", while Padded(2024, 2) gives
// "2024".
std::string Padded(int64_t value, int width) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*lld", width, static_cast<long long>(value));
    return buffer;
}

std::string Roman(int month) {
    static const char* const kRoman[] = {"I",   "II",   "III", "IV", "V",  "VI",
                                         "VII", "VIII", "IX",  "X",  "XI", "XII"};
    // Months outside 1..12 print as an empty string instead of indexing past the table.
    return month >= 1 && month <= 12 ? kRoman[month - 1] : "";
}

// Compares the upper-cased text with name as it is, so name must already be upper case, as every
// entry of kTokens is.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view name) {
    if (text.size() - at < name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[at + i])) != name[i]) return false;
    }
    return true;
}

}  // namespace

TDateFormater::TDateFormater(std::string_view format) {
    // Longer names first, so that the first match is the longest.
    static const TokenName kTokens[] = {
        {"MONTH", int(Token::MonthName)}, {"YYYY", int(Token::Year4)},     {"YEAR", int(Token::Year4)},
        {"HH12", int(Token::Hour12Pad)},  {"HH24", int(Token::Hour24Pad)}, {"AMPM", int(Token::AmPm)},
        {"MON", int(Token::MonthShort)},  {"DDD", int(Token::DayShort)},   {"DAY", int(Token::DayName)},
        {"H12", int(Token::Hour12)},      {"H24", int(Token::Hour24)},     {"YY", int(Token::Year2)},
        {"MM", int(Token::Month2)},       {"RM", int(Token::MonthRoman)},  {"DD", int(Token::Day2)},
        {"DY", int(Token::DayOfYear)},    {"DW", int(Token::DayOfWeek)},   {"HH", int(Token::Hour12Pad)},
        {"NN", int(Token::Minute2)},      {"SS", int(Token::Second2)},     {"Q", int(Token::Quarter)},
        {"M", int(Token::Month)},         {"D", int(Token::Day)},          {"H", int(Token::Hour12)},
        {"N", int(Token::Minute)},        {"S", int(Token::Second)},
    };
    // Example: "DD-MON-YYYY" splits into Day2, Literal "-", MonthShort, Literal "-", Year4.
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        // Text between a pair of the same quote character is taken as a literal; an unclosed quote
        // takes the rest of the format, and "''" adds an empty literal.
        if (c == '\'' || c == '"') {
            const size_t close = format.find(c, i + 1);
            const size_t end = close == std::string_view::npos ? format.size() : close;
            m_items.push_back({Token::Literal, std::string(format.substr(i + 1, end - i - 1))});
            i = close == std::string_view::npos ? format.size() : close + 1;
            continue;
        }
        bool matched = false;
        for (const TokenName& t : kTokens) {
            const std::string_view name(t.name);
            if (StartsWithNoCase(format, i, name)) {
                // The item keeps the token exactly as written in the format, in its original case;
                // Parse uses its length to skip names.
                m_items.push_back({static_cast<Token>(t.kind), std::string(format.substr(i, name.size()))});
                i += name.size();
                matched = true;
                break;
            }
        }
        if (matched) continue;
        // A character that starts no token is appended to the preceding literal, so runs of
        // separators form one item.
        if (!m_items.empty() && m_items.back().token == Token::Literal) {
            m_items.back().text += c;
        } else {
            m_items.push_back({Token::Literal, std::string(1, c)});
        }
        ++i;
    }
}

// Only hour, minute, second and AM/PM tokens count as time; every other non-literal token counts
// as date.
bool TDateFormater::IsTimeToken(Token t) {
    switch (t) {
        case Token::Hour12Pad:
        case Token::Hour24Pad:
        case Token::Hour12:
        case Token::Hour24:
        case Token::Minute2:
        case Token::Minute:
        case Token::Second2:
        case Token::Second:
        case Token::AmPm:
            return true;
        default:
            return false;
    }
}

TQDBDeclaredType TDateFormater::ResultType() const {
    bool date = false;
    bool time = false;
    for (const Item& item : m_items) {
        if (item.token == Token::Literal) continue;
        (IsTimeToken(item.token) ? time : date) = true;
    }
    if (date && !time) return TQDBDeclaredType::Date;
    if (time && !date) return TQDBDeclaredType::Time;
    // Reached when both kinds are present, and also when the format has only literals.
    return TQDBDeclaredType::DateTime;
}

// Estimates the printed length from each token's widest expected output, plus the length of each
// literal.
int32_t TDateFormater::ResultSize() const {
    int64_t size = 0;
    for (const Item& item : m_items) {
        switch (item.token) {
            case Token::Literal:
                size += static_cast<int64_t>(item.text.size());
                break;
            case Token::Year4:
                size += 4;
                break;
            case Token::Quarter:
                size += 1;
                break;
            case Token::MonthName:
                size += 9;
                break;
            case Token::MonthShort:
            case Token::DayShort:
                size += 3;
                break;
            case Token::DayName:
                size += 12;
                break;
            // Covers the two-digit fields and the unpadded numbers.
            default:
                size += 2;
                break;
        }
    }
    // Clamps the 64-bit sum so a huge literal cannot overflow the 32-bit result.
    return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

std::string TDateFormater::Format(TQDBTimeStamp value) const {
    int year = 0;
    int month = 0;
    int day = 0;
    DecodeDayNumber(value.Date, year, month, day);
    const int msecs = value.Time;
    // value.Time counts milliseconds since midnight: 45296000 gives 12:34:56.
    const int hour = msecs / 3600000;
    const int minute = msecs / 60000 % 60;
    const int second = msecs / 1000 % 60;
    const LocaleNames& names = Names();
    // An out-of-range month falls back to index 0 so the name arrays are never indexed outside
    // their bounds.
    const size_t monthIndex = static_cast<size_t>(month >= 1 && month <= 12 ? month - 1 : 0);
    // Day number 1 (1 January of year 1) is a Monday.
    const int weekday = static_cast<int>(((static_cast<int64_t>(value.Date) % 7) + 7) % 7);  // 0 = Sunday
    std::string out;
    for (const Item& item : m_items) {
        switch (item.token) {
            case Token::Literal:
                out += item.text;
                break;
            case Token::Year4:
                out += Padded(year, 4);
                break;
            case Token::Year2:
                // Keeps the two digits non-negative even for negative years.
                out += Padded(((year % 100) + 100) % 100, 2);
                break;
            case Token::Quarter:
                // Month 5 gives (5 + 2) / 3 = 2.
                out += std::to_string((month + 2) / 3);
                break;
            case Token::MonthName:
                out += names.months[monthIndex];
                break;
            case Token::MonthShort:
                out += names.shortMonths[monthIndex];
                break;
            case Token::Month2:
                out += Padded(month, 2);
                break;
            case Token::Month:
                out += std::to_string(month);
                break;
            case Token::MonthRoman:
                out += Roman(month);
                break;
            case Token::DayShort:
                out += names.shortDays[static_cast<size_t>(weekday)];
                break;
            case Token::Day2:
                out += Padded(day, 2);
                break;
            case Token::DayName:
                out += names.days[static_cast<size_t>(weekday)];
                break;
            case Token::DayOfYear: {
                const std::optional<int32_t> first = EncodeDayNumber(year, 1, 1);
                // Prints 0 when the first day of the year cannot be encoded.
                out += std::to_string(first ? value.Date - *first + 1 : 0);
                break;
            }
            case Token::DayOfWeek:
                out += std::to_string(weekday + 1);
                break;
            case Token::Day:
                out += std::to_string(day);
                break;
            case Token::Hour12Pad:
                // Hour 15 prints as "03".
                out += Padded(hour % 12, 2);
                break;
            case Token::Hour24Pad:
                out += Padded(hour, 2);
                break;
            case Token::Hour12:
                out += std::to_string(hour % 12);
                break;
            case Token::Hour24:
                out += std::to_string(hour);
                break;
            case Token::Minute2:
                out += Padded(minute, 2);
                break;
            case Token::Minute:
                out += std::to_string(minute);
                break;
            case Token::Second2:
                out += Padded(second, 2);
                break;
            case Token::Second:
                out += std::to_string(second);
                break;
            case Token::AmPm:
                out += hour >= 12 ? "PM" : "AM";
                break;
        }
    }
    return out;
}

// Reads fields by position in the order of m_items and ignores any text left after the last item;
// it fails with nullopt for an impossible date or time and raises only for a bad AM/PM word.
std::optional<TQDBTimeStamp> TDateFormater::Parse(std::string_view text) const {
    size_t pos = 0;
    auto isDigit = [&](size_t at) {
        return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
    };
    // Up to width digits.
    auto digits = [&](size_t width) {
        int value = 0;
        // Reads at most width digits and stops at the first non-digit; when no digit is present
        // the value is 0 and pos does not move.
        for (size_t n = 0; n < width && isDigit(pos); ++n, ++pos) value = value * 10 + (text[pos] - '0');
        return value;
    };
    // One digit, or two when a second digit follows.
    auto shortNumber = [&]() { return digits(isDigit(pos + 1) ? 2 : 1); };
    auto skip = [&](size_t count) { pos = std::min(text.size(), pos + count); };

    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool pm = false;
    for (const Item& item : m_items) {
        switch (item.token) {
            case Token::Literal:
            case Token::MonthName:
            case Token::MonthShort:
            case Token::MonthRoman:
            case Token::DayShort:
            case Token::DayName:
            case Token::DayOfYear:
            case Token::DayOfWeek:
                // Names and literals are skipped by the length of the item's text in the format,
                // not by the length of the name found in the text, so "MON" always skips three
                // characters.
                skip(item.text.size());
                break;
            case Token::Year4:
                year = digits(4);
                break;
            case Token::Year2:
                year = digits(2);
                // Two-digit years pivot at 30: "29" gives 2029 and "30" gives 1930.
                year += year < 30 ? 2000 : 1900;
                break;
            case Token::Quarter: {
                const int q = digits(1);
                // A quarter sets the month to its first month: q = 2 gives April; q = 0 leaves
                // month 0.
                month = q >= 1 ? 3 * q - 2 : 0;
                break;
            }
            case Token::Month2:
                month = digits(2);
                break;
            case Token::Month:
                month = shortNumber();
                break;
            case Token::Day2:
                day = digits(2);
                break;
            case Token::Day:
                day = shortNumber();
                break;
            case Token::Hour24Pad:
                hour = digits(2);
                break;
            case Token::Hour12Pad:
            case Token::Hour12:
            case Token::Hour24:
                hour = shortNumber();
                break;
            case Token::Minute2:
                minute = digits(2);
                break;
            case Token::Minute:
                minute = shortNumber();
                break;
            case Token::Second2:
                second = digits(2);
                break;
            case Token::Second:
                second = shortNumber();
                break;
            case Token::AmPm: {
                const std::string_view word = text.substr(pos, std::min<size_t>(2, text.size() - pos));
                // Only the all-upper and all-lower forms are accepted; "Pm" raises the error.
                if (word == "PM" || word == "pm") {
                    pm = true;
                } else if (word != "AM" && word != "am") {
                    RaiseError(kErrFnAmPmWord, "AM/PM word expected, but '%s' found", std::string(word));
                }
                skip(2);
                break;
            }
        }
    }
    // Applied after all items have been read, so the AM/PM word may come before or after the hour:
    // "3 PM" gives 15.
    if (pm) hour += 12;
    TQDBTimeStamp result;
    // When any of year, month or day is missing or zero, the date part falls back to kDateDelta,
    // as for a format that has only time tokens.
    if (year == 0 || month == 0 || day == 0) {
        result.Date = kDateDelta;
    } else {
        const std::optional<int32_t> date = EncodeDayNumber(year, month, day);
        if (!date) return std::nullopt;
        result.Date = *date;
    }
    // Minutes and seconds above 59, or an hour above 23 after the PM shift, reject the text.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // 15:04:05 gives ((15 × 60 + 4) × 60 + 5) × 1000 = 54245000.
    result.Time = ((hour * 60 + minute) * 60 + second) * 1000;
    return result;
}

}  // namespace qdb

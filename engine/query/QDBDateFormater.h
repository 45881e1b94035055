// TDateFormater: a compiled date format of the TOSTRING and TODATE
// functions. Query layer; calls the tables layer (dates and times) and ICU
// for the locale's month and day names.
//
// A format is split into tokens from the left; at each position the longest
// token name (at most five letters, letter case ignored) wins:
//   YYYY YEAR YY Q MONTH MON MM M RM DDD DD DAY DY DW D      date tokens
//   HH12 HH HH24 H12 H H24 NN N SS S AMPM                    time tokens
// Text in single or double quotes (quotes removed) and every character that
// starts no token are literals.
//
// Formatting writes each token's part of a date-time (hours of HH12, HH,
// H12 and H modulo 12; DW counts from 1 for Sunday). Parsing reads each
// token's digits from the text: fixed-width tokens read up to that many
// digits, M, D, H and the like one digit or two when a second digit
// follows; name tokens and literals are skipped by their own length; YY
// below 30 is 20xx, otherwise 19xx; Q sets the month to the first month of
// the quarter; AMPM reads "AM" or "PM". Reading stops early at a character
// that is not a digit and never goes past the end of the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/QDBDateTime.h"
#include "tables/QDBTypes.h"

namespace qdb {

class TDateFormater {
public:
    explicit TDateFormater(std::string_view format);

    // DATE for a format with date tokens only, TIME for time tokens only,
    // DATETIME for both or none.
    TQDBDeclaredType ResultType() const;
    // The width of a formatted value: YYYY and YEAR 4, Q 1, MONTH 9, MON and
    // DDD 3, DAY 12, a literal its length, every other token 2.
    int32_t ResultSize() const;

    // The date-time (day number and milliseconds) in the format.
    std::string Format(TQDBTimeStamp value) const;
    // The text read by the format; nullopt when the parts read name no valid
    // date or time. A year, month or day read as 0 gives the date part 30
    // December 1899. An AMPM token facing other text than "AM" or "PM"
    // raises "AM/PM word expected, but '%s' found" (30129).
    std::optional<TQDBTimeStamp> Parse(std::string_view text) const;

private:
    enum class Token : uint8_t {
        Literal,
        Year4,
        Year2,
        Quarter,
        MonthName,
        MonthShort,
        Month2,
        Month,
        MonthRoman,
        DayShort,
        Day2,
        DayName,
        DayOfYear,
        DayOfWeek,
        Day,
        Hour12Pad,
        Hour24Pad,
        Hour12,
        Hour24,
        Minute2,
        Minute,
        Second2,
        Second,
        AmPm,
    };
    struct Item {
        Token token;
        std::string text;  // a literal's text, or the token name as written
    };
    static bool IsTimeToken(Token t);

    std::vector<Item> m_items;
};

}  // namespace qdb

// Dates and times of the engine: the stored day number (1 = 1 January of year
// 1, proleptic Gregorian), milliseconds since midnight, the date-time value
// (a floating day count with day 0 = 30 December 1899 and the fraction as the
// time of day), and the fixed text forms "YYYY-MM-DD HH:MM:SS". Part of the
// tables layer; calls nothing.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace qdb {

// Day number of 30 December 1899 (date-time value 0).
inline constexpr int32_t kDateDelta = 693594;
inline constexpr int32_t kMSecsPerDay = 86400000;
// The stored day number that stands for "no date".
inline constexpr int32_t kNoDate = std::numeric_limits<int32_t>::min();

// A DATETIME value as stored: the day number, then the milliseconds.
struct TQDBTimeStamp {
    int32_t Date = 0;
    int32_t Time = 0;
    bool operator==(const TQDBTimeStamp&) const = default;
};

// Day number of a calendar date; nullopt when the date does not exist.
std::optional<int32_t> EncodeDayNumber(int year, int month, int day);
// Calendar date of a day number.
void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day);

// Date-time value to day number: trunc(value) + kDateDelta; nullopt on
// overflow or a value that is not a number.
std::optional<int32_t> DateTimeToDayNumber(double value);
// Time of day of a date-time value: round(|fraction| * 86 400 000).
int32_t DateTimeToMSecs(double value);
std::optional<TQDBTimeStamp> DateTimeToTimeStamp(double value);

double DayNumberToDateTime(int32_t dayNumber);
double MSecsToDateTime(int32_t msecs);
// Both parts together; a negative day count takes the time away from it, so
// that the pair round-trips through DateTimeToTimeStamp.
double TimeStampToDateTime(TQDBTimeStamp ts);

// The fixed text forms, independent of any locale. Each part has exactly the
// given number of digits and is followed by one separator (blank, '-' or ':')
// or the end of the text; nothing may remain.
//   ParseFixedDateTime: YYYY MM DD HH MM SS
//   ParseFixedDate:     YYYY MM DD
//   ParseFixedTime:     HH MM SS
// nullopt when the text does not have the form or names no valid date/time.
std::optional<TQDBTimeStamp> ParseFixedDateTime(std::string_view text);
std::optional<int32_t> ParseFixedDate(std::string_view text);
std::optional<int32_t> ParseFixedTime(std::string_view text);

}  // namespace qdb

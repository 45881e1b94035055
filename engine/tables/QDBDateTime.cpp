// Calendar arithmetic on day numbers and the fixed date/time text forms.
#include "tables/QDBDateTime.h"

#include <cmath>

namespace qdb {

namespace {

// Day number of 1 January 1970, used as the origin of the civil-day algorithm.
constexpr int64_t kUnixDayNumber = 719163;

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar (eras of
// 400 years, years starting in March so that the leap day comes last).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // Worked example for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and
    // 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // For negative years the era rounds down rather than toward zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil. z counts days from 1970-01-01 and is shifted onto the March-based era;
// z = 0 gives back 1970, 1, 1.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The 1460, 36524 and 146096 terms remove the leap days inside the era, so that dividing by
    // 365 gives the year of the era.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1..12; EncodeDayNumber checks it before calling.
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

bool IsSeparator(char c) {
    return c == ' ' || c == '-' || c == ':';
}

// Reads parts of the given digit counts; see the header for the form.
bool ParseParts(std::string_view text, const int* digits, int count, int* out) {
    // Example for ParseFixedTime: "12:34:56" gives parts 12, 34 and 56. "12-34 56" also passes,
    // since any of the separators is allowed at each gap. "12:34" fails because the text ends
    // before the third part.
    size_t pos = 0;
    for (int part = 0; part < count; ++part) {
        int value = 0;
        for (int i = 0; i < digits[part]; ++i) {
            if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
            value = value * 10 + (text[pos] - '0');
            ++pos;
        }
        out[part] = value;
        // One separator after the last part is consumed as well, so a single trailing separator
        // still passes.
        if (pos < text.size()) {
            if (!IsSeparator(text[pos])) return false;
            ++pos;
        } else if (part + 1 < count) {
            return false;
        }
    }
    return pos == text.size();
}

std::optional<int32_t> EncodeTime(int h, int mi, int s) {
    // Parts are digits only, so no negative value can reach here. 12:34:56 gives (43200 + 2040 +
    // 56) * 1000 = 45296000.
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    return (h * 3600 + mi * 60 + s) * 1000;
}

}  // namespace

std::optional<int32_t> EncodeDayNumber(int year, int month, int day) {
    // Years outside 1..9999 are refused, and so is a day past the month's end, such as 29 February
    // in a non-leap year.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return std::nullopt;
    // 1970-01-01 gives 0 + 719163 = 719163.
    return static_cast<int32_t>(DaysFromCivil(year, month, day) + kUnixDayNumber);
}

void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day) {
    int64_t y = 0;
    CivilFromDays(static_cast<int64_t>(dayNumber) - kUnixDayNumber, y, month, day);
    year = static_cast<int>(y);
}

std::optional<int32_t> DateTimeToDayNumber(double value) {
    // NaN and infinities give nullopt instead of reaching the cast.
    if (!std::isfinite(value)) return std::nullopt;
    // Truncation goes toward zero, so -1.25 gives -1, which is day number 693593.
    const double day = std::trunc(value) + kDateDelta;
    if (day < std::numeric_limits<int32_t>::min() || day > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(day);
}

int32_t DateTimeToMSecs(double value) {
    if (!std::isfinite(value)) return 0;
    // The absolute value is used, so -1.25 gives a quarter day, 21600000 ms, the same as 1.25.
    const double fraction = std::fabs(value - std::trunc(value));
    // Round to nearest, ties to even, as the engine always has.
    return static_cast<int32_t>(std::nearbyint(fraction * kMSecsPerDay));
}

std::optional<TQDBTimeStamp> DateTimeToTimeStamp(double value) {
    const auto day = DateTimeToDayNumber(value);
    if (!day) return std::nullopt;
    return TQDBTimeStamp{*day, DateTimeToMSecs(value)};
}

double DayNumberToDateTime(int32_t dayNumber) {
    return static_cast<double>(dayNumber) - kDateDelta;
}

double MSecsToDateTime(int32_t msecs) {
    return static_cast<double>(msecs) / kMSecsPerDay;
}

double TimeStampToDateTime(TQDBTimeStamp ts) {
    const double day = DayNumberToDateTime(ts.Date);
    const double time = MSecsToDateTime(ts.Time);
    // Day -1 with 21600000 ms gives -1 - 0.25 = -1.25, matching the split done by
    // DateTimeToTimeStamp.
    return day < 0 ? day - time : day + time;
}

std::optional<TQDBTimeStamp> ParseFixedDateTime(std::string_view text) {
    static constexpr int kDigits[] = {4, 2, 2, 2, 2, 2};
    int p[6];
    if (!ParseParts(text, kDigits, 6, p)) return std::nullopt;
    const auto date = EncodeDayNumber(p[0], p[1], p[2]);
    const auto time = EncodeTime(p[3], p[4], p[5]);
    // Both the date and the time must be valid; one bad part makes the whole text fail.
    if (!date || !time) return std::nullopt;
    return TQDBTimeStamp{*date, *time};
}

std::optional<int32_t> ParseFixedDate(std::string_view text) {
    static constexpr int kDigits[] = {4, 2, 2};
    int p[3];
    if (!ParseParts(text, kDigits, 3, p)) return std::nullopt;
    return EncodeDayNumber(p[0], p[1], p[2]);
}

std::optional<int32_t> ParseFixedTime(std::string_view text) {
    static constexpr int kDigits[] = {2, 2, 2};
    int p[3];
    if (!ParseParts(text, kDigits, 3, p)) return std::nullopt;
    return EncodeTime(p[0], p[1], p[2]);
}

}  // namespace qdb

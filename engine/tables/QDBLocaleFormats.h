// The locale's text forms of dates, times, numbers and money, as the engine
// shows and reads them when a value changes between text and a date, time,
// float or currency. Part of the tables layer; calls ICU.
//
// Date format: the locale's short date pattern with a four-digit year.
// Time format: the locale's medium time pattern (hours, minutes, seconds).
// Date-time format: the date, one blank, the time.
// Dates are reckoned in the proleptic Gregorian calendar and without any time
// zone, so a text always names the stored day and milliseconds.
//
// Thread safety: all operations are const and may run on several threads; the
// ICU format objects inside are used one caller at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tables/QDBDateTime.h"

namespace qdb {

class TQDBLocaleFormats {
public:
    // localeName: an ICU locale identifier; empty for the process's default.
    explicit TQDBLocaleFormats(std::string_view localeName);
    ~TQDBLocaleFormats();
    TQDBLocaleFormats(const TQDBLocaleFormats&) = delete;
    TQDBLocaleFormats& operator=(const TQDBLocaleFormats&) = delete;

    // Day number / milliseconds to text. Values outside the calendar's range
    // are written in the fixed form "YYYY-MM-DD" / "HH:MM:SS".
    std::string FormatDate(int32_t dayNumber) const;
    std::string FormatTime(int32_t msecs) const;
    // Date and time parts joined by one blank, each left out when it is the
    // "no value" of its kind (kNoDate, 0 ms); empty when both are.
    std::string FormatDateTime(TQDBTimeStamp ts) const;

    // Text in the locale's format to day number / milliseconds; the whole
    // text (leading and trailing blanks aside) must be used. nullopt when the
    // text does not match. ParseDateTime also accepts a date alone.
    std::optional<int32_t> ParseDate(std::string_view text) const;
    std::optional<int32_t> ParseTime(std::string_view text) const;
    std::optional<TQDBTimeStamp> ParseDateTime(std::string_view text) const;

    // Money in the locale's currency form (up to four decimals).
    std::string FormatCurrency(double amount) const;
    // Currency text, or a plain number in the locale's or the '.' form.
    std::optional<double> ParseCurrency(std::string_view text) const;

    // The decimal separator of the locale, UTF-8.
    const std::string& DecimalSeparator() const;
    // The patterns in use (ICU pattern syntax, UTF-8).
    const std::string& DatePattern() const;
    const std::string& TimePattern() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qdb

// Conversion of a value between storage types, working on the value bytes in
// their record-buffer representation. Part of the tables layer; calls the
// store layer (byte access) and the locale (text forms).
//
// Value bytes by kind: numbers, dates, times and logicals in their fixed size;
// ANSI text as UTF-8 bytes plus a terminating zero byte (memos too); wide text
// as UTF-16 code units plus a terminating zero unit (wide memos too); BLOBs and
// byte strings as the raw bytes.
//
// The rules between numbers, dates and logicals work on the stored numbers
// (day numbers, milliseconds), not on date-time day counts. Text is parsed
// with '.' as the decimal separator but written with the locale's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tables/QDBTypes.h"

namespace qdb {

class TQDBLocale;

// Size of every value of the type (numbers, dates, times, logicals), or 0 for
// the types whose values vary in size (text, BLOBs, byte strings).
int32_t FixedValueSize(TQDBStorageType type);

// Text of an ANSI value: the bytes up to the first zero or the end.
std::string_view AnsiValueText(std::span<const uint8_t> value);
// Text of a wide value: the code units up to the first zero or the end.
std::u16string WideValueText(std::span<const uint8_t> value);
// Value bytes of a text (terminator included).
std::vector<uint8_t> AnsiValueBytes(std::string_view text);
std::vector<uint8_t> WideValueBytes(std::u16string_view text);

// Converts the value bytes src of type from into type to, writing the result
// to out. Returns false, leaving out unspecified, when the value has no form
// in the target type (a text that does not parse, a number out of the
// target's range, bytes that are too few for the source type, a type code
// outside 1..24). Integers keep the target's width (higher bits dropped).
bool ConvertValue(TQDBStorageType from, std::span<const uint8_t> src, TQDBStorageType to,
                  std::vector<uint8_t>& out, const TQDBLocale& locale);

// Shortest decimal text of a float of the given storage type (SINGLE, FLOAT
// or EXTENDED) with the given decimal separator.
std::string FormatFloatText(long double value, TQDBStorageType type, std::string_view separator);

}  // namespace qdb

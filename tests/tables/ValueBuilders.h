// Builders for engine values of an exact storage type, straight from their
// value bytes, so that tests state inputs and expected results without going
// through the conversions under test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/QDBByteIO.h"
#include "tables/QDBDateTime.h"
#include "tables/QDBExtended.h"
#include "tables/QDBValueConvert.h"
#include "tables/QDBVariant.h"

namespace qdbtest {

using qdb::TQDBStorageType;
using qdb::TQDBVariant;

// The bytes and their count go to SetBuffer under the type as given, with no conversion.
inline TQDBVariant Raw(TQDBStorageType type, const std::vector<uint8_t>& bytes) {
    TQDBVariant v;
    v.SetBuffer(type, bytes.data(), static_cast<int32_t>(bytes.size()));
    return v;
}

inline TQDBVariant Int(TQDBStorageType type, int64_t value) {
    // Writes the value little-endian, low byte first, into FixedValueSize(type) bytes. Higher
    // bytes are dropped, and a negative value fills the upper bytes with its sign bits.
    std::vector<uint8_t> b(static_cast<size_t>(qdb::FixedValueSize(type)));
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    return Raw(type, b);
}

inline TQDBVariant Flt(TQDBStorageType type, long double value) {
    std::vector<uint8_t> b(static_cast<size_t>(qdb::FixedValueSize(type)));
    // Single is stored as a float and Extended through StoreExtended. Every other type, Currency
    // included, is stored as a double.
    if (type == TQDBStorageType::Single)
        qdb::StoreLE<float>(b.data(), static_cast<float>(value));
    else if (type == TQDBStorageType::Extended)
        qdb::StoreExtended(b.data(), value);
    else
        qdb::StoreLE<double>(b.data(), static_cast<double>(value));
    return Raw(type, b);
}

// Date and Time are plain integers, a day number and milliseconds, written through Int.
inline TQDBVariant DateV(int32_t day) {
    return Int(TQDBStorageType::Date, day);
}
inline TQDBVariant TimeV(int32_t ms) {
    return Int(TQDBStorageType::Time, ms);
}

inline TQDBVariant Stamp(int32_t day, int32_t ms) {
    // A DateTime is 8 bytes: the day number in the first four and the milliseconds in the last
    // four, both little-endian.
    std::vector<uint8_t> b(8);
    qdb::StoreLE<int32_t>(b.data(), day);
    qdb::StoreLE<int32_t>(b.data() + 4, ms);
    return Raw(TQDBStorageType::DateTime, b);
}

inline TQDBVariant Logic(bool value) {
    // true is stored as -1, so every byte is set.
    return Int(TQDBStorageType::Logical, value ? -1 : 0);
}

inline TQDBVariant Str(std::string_view text, TQDBStorageType type = TQDBStorageType::String) {
    return Raw(type, qdb::AnsiValueBytes(text));
}

inline TQDBVariant WStr(std::u16string_view text, TQDBStorageType type = TQDBStorageType::WideString) {
    return Raw(type, qdb::WideValueBytes(text));
}

inline TQDBVariant Null(TQDBStorageType type) {
    // A variant built from a type alone, which the tests treat as a NULL of that type.
    return TQDBVariant(type);
}

inline int32_t Day(int y, int m, int d) {
    // Callers must pass real dates, since EncodeDayNumber gives nullopt for one such as 29
    // February 2003.
    return *qdb::EncodeDayNumber(y, m, d);
}

inline std::vector<uint8_t> BytesOf(const TQDBVariant& v) {
    // Copies exactly DataSize bytes from Data().
    return {v.Data(), v.Data() + v.DataSize()};
}

}  // namespace qdbtest

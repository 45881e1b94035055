// The 80-bit extended floating-point format of EXTENDED values (sign, 15-bit
// biased exponent, 64-bit mantissa with explicit integer bit, little-endian,
// 10 bytes). Part of the tables layer; calls nothing.
//
// The codec works through long double arithmetic, so it is exact where long
// double has a 64-bit mantissa and rounds to the host's precision elsewhere.
#pragma once

#include <cstdint>

namespace qdb {

inline constexpr int kExtendedSize = 10;

// Writes v into p[0..9].
void StoreExtended(uint8_t* p, long double v);
// Reads p[0..9]. Every bit pattern gives a value (unnormal patterns are read
// by their mantissa as it stands).
long double LoadExtended(const uint8_t* p);

}  // namespace qdb

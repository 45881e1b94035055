// Encoding and decoding of 80-bit extended values by exponent and mantissa,
// independent of the host's own long double layout.
#include "tables/QDBExtended.h"

#include <cmath>

#include "store/QDBByteIO.h"

namespace qdb {

namespace {

constexpr int kBias = 16383;
constexpr uint16_t kMaxExponent = 0x7FFF;
// A value with exponent field e and mantissa m is m * 2^(e - kBias - 63);
// denormals (e == 0) use the exponent of e == 1.
constexpr int kMantissaShift = 63;

void Put(uint8_t* p, bool negative, uint16_t exponent, uint64_t mantissa) {
    StoreLE<uint64_t>(p, mantissa);
    StoreLE<uint16_t>(p + 8, static_cast<uint16_t>(exponent | (negative ? 0x8000 : 0)));
}

}  // namespace

void StoreExtended(uint8_t* p, long double v) {
    const bool negative = std::signbit(v);
    if (std::isnan(v)) {
        Put(p, negative, kMaxExponent, 0xC000000000000000ull);
        return;
    }
    if (std::isinf(v)) {
        Put(p, negative, kMaxExponent, 0x8000000000000000ull);
        return;
    }
    const long double a = std::fabs(v);
    if (a == 0.0L) {
        Put(p, negative, 0, 0);
        return;
    }
    int e = 0;
    const long double m = std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
    int biased = e - 1 + kBias;
    if (biased >= kMaxExponent) {
        Put(p, negative, kMaxExponent, 0x8000000000000000ull);
        return;
    }
    if (biased <= 0) {
        const long double scaled = std::ldexp(a, kBias - 1 + kMantissaShift);
        Put(p, negative, 0, static_cast<uint64_t>(scaled));
        return;
    }
    const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
    Put(p, negative, static_cast<uint16_t>(biased), mantissa);
}

long double LoadExtended(const uint8_t* p) {
    const uint64_t mantissa = LoadLE<uint64_t>(p);
    const uint16_t se = LoadLE<uint16_t>(p + 8);
    const bool negative = (se & 0x8000) != 0;
    const int exponent = se & 0x7FFF;
    long double v;
    if (exponent == kMaxExponent) {
        v = (mantissa << 1) == 0 ? HUGE_VALL : std::nanl("");
    } else if (exponent == 0) {
        v = std::ldexp(static_cast<long double>(mantissa), 1 - kBias - kMantissaShift);
    } else {
        v = std::ldexp(static_cast<long double>(mantissa), exponent - kBias - kMantissaShift);
    }
    return negative ? -v : v;
}

}  // namespace qdb

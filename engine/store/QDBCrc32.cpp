// The engine CRC-32. Two implementations of the same function:
//  - table-driven slicing-by-8 (8 tables built at compile time from the
//    reflected polynomial), the portable path and the path for short tails;
//  - carry-less multiplication folding (PCLMULQDQ), chosen at run time when
//    the processor has it: four 128-bit lanes are folded 64 bytes at a time,
//    then reduced to 32 bits with a Barrett reduction; where the processor
//    has VPCLMULQDQ and AVX2, eight lanes in four 256-bit registers fold 128
//    bytes at a time first, and with AVX-512 sixteen lanes in four 512-bit
//    registers fold 256 bytes at a time. The constants are the powers x^k
//    mod P of the reflected polynomial that the folding needs.
// Both start from the given register value and invert nothing, so they agree
// bit for bit; the tests compare them over many lengths and alignments.
#include "store/QDBCrc32.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "store/QDBCpuFeatures.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qdb {

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
    return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

uint32_t EngineCrc32Table(const void* data, size_t len, uint32_t crc) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (len >= 8) {
        uint32_t lo =
            crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
              kTables[4][lo >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
              kTables[0][p[7]];
        p += 8;
        len -= 8;
    }
    while (len--) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
    return crc;
}

#if defined(__x86_64__)

namespace {

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load16(const uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x folded forward by the distance k stands for, then xored with next.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// The fold by 16 bytes: x^(128+32) and x^(128-32) mod P, reflected.
__attribute__((target("pclmul,sse4.1"))) inline __m128i K3K4() {
    return _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
}

// x1 the remainder so far of the bytes before p; folds in the 16-byte blocks
// of len (a multiple of 16) and reduces to the 32-bit CRC.
__attribute__((target("pclmul,sse4.1"))) inline uint32_t FinishFold(__m128i x1, const uint8_t* p,
                                                                    size_t len) {
    const __m128i k3k4 = K3K4();
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x1F7011641LL, 0x1DB710641LL);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    while (len >= 16) {
        x1 = Fold(x1, k3k4, Load16(p));
        p += 16;
        len -= 16;
    }
    // 128 -> 64 bits.
    __m128i x2b = _mm_srli_si128(x1, 8);
    x1 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(x1, x2b);
    // 64 -> 32 bits.
    x2b = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask32);
    x1 = _mm_clmulepi64_si128(x1, k5, 0x00);
    x1 = _mm_xor_si128(x1, x2b);
    // Barrett reduction.
    x2b = x1;
    x1 = _mm_and_si128(x1, mask32);
    x1 = _mm_clmulepi64_si128(x1, poly, 0x10);
    x1 = _mm_and_si128(x1, mask32);
    x1 = _mm_clmulepi64_si128(x1, poly, 0x00);
    x1 = _mm_xor_si128(x1, x2b);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// Folds whole 16-byte blocks (len a multiple of 16, at least 64).
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldBlocks(const uint8_t* p, size_t len, uint32_t crc) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
    const __m128i k3k4 = K3K4();
    __m128i x1 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load16(p + 16), x3 = Load16(p + 32), x4 = Load16(p + 48);
    p += 64;
    len -= 64;
    while (len >= 64) {
        x1 = Fold(x1, k1k2, Load16(p));
        x2 = Fold(x2, k1k2, Load16(p + 16));
        x3 = Fold(x3, k1k2, Load16(p + 32));
        x4 = Fold(x4, k1k2, Load16(p + 48));
        p += 64;
        len -= 64;
    }
    x1 = Fold(x1, k3k4, x2);
    x1 = Fold(x1, k3k4, x3);
    x1 = Fold(x1, k3k4, x4);
    return FinishFold(x1, p, len);
}

// The same over 256-bit registers with VPCLMULQDQ: four registers of two
// 16-byte lanes each fold 128 bytes a step, then each register into the next
// (32 bytes on), and the two lanes of the last into one.
__attribute__((target("vpclmulqdq,pclmul,avx2"))) inline __m256i Fold256(__m256i x, __m256i k, __m256i next) {
    const __m256i lo = _mm256_clmulepi64_epi128(x, k, 0x00);
    const __m256i hi = _mm256_clmulepi64_epi128(x, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(lo, hi), next);
}

__attribute__((target("vpclmulqdq,pclmul,avx2"))) inline __m256i Load32(const uint8_t* q) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

// len a multiple of 16, at least 128.
__attribute__((target("vpclmulqdq,pclmul,avx2"))) uint32_t FoldBlocksWide(const uint8_t* p, size_t len,
                                                                          uint32_t crc) {
    // x^(1024+32), x^(1024-32) and x^(256+32), x^(256-32) mod P, reflected.
    const __m256i k1024 = _mm256_set_epi64x(0x14a7fe880LL, 0x1e88ef372LL, 0x14a7fe880LL, 0x1e88ef372LL);
    const __m256i k256 = _mm256_set_epi64x(0x15a546366LL, 0x0f1da05aaLL, 0x15a546366LL, 0x0f1da05aaLL);
    __m256i y0 =
        _mm256_xor_si256(Load32(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m256i y1 = Load32(p + 32), y2 = Load32(p + 64), y3 = Load32(p + 96);
    p += 128;
    len -= 128;
    while (len >= 128) {
        y0 = Fold256(y0, k1024, Load32(p));
        y1 = Fold256(y1, k1024, Load32(p + 32));
        y2 = Fold256(y2, k1024, Load32(p + 64));
        y3 = Fold256(y3, k1024, Load32(p + 96));
        p += 128;
        len -= 128;
    }
    y1 = Fold256(y0, k256, y1);
    y2 = Fold256(y1, k256, y2);
    y3 = Fold256(y2, k256, y3);
    const __m128i x1 = Fold(_mm256_castsi256_si128(y3), K3K4(), _mm256_extracti128_si256(y3, 1));
    return FinishFold(x1, p, len);
}

// The instructions of the 512-bit fold.
#define QDB_FOLD_512 __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,avx2")))

// The same over 512-bit registers: four registers of four lanes fold 256
// bytes a step, then each register into the next (64 bytes on), the two
// halves of the last into one 256-bit register and on as above.
QDB_FOLD_512 inline __m512i Fold512(__m512i x, __m512i k, __m512i next) {
    const __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
    const __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
    return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

QDB_FOLD_512 inline __m512i Load64(const uint8_t* q) {
    return _mm512_loadu_si512(q);
}

// len a multiple of 16, at least 256.
QDB_FOLD_512 uint32_t FoldBlocks512(const uint8_t* p, size_t len, uint32_t crc) {
    // x^(2048+32), x^(2048-32) and x^(512+32), x^(512-32) mod P, reflected.
    const __m512i k2048 = _mm512_set_epi64(0x1322d1430LL, 0x11542778aLL, 0x1322d1430LL, 0x11542778aLL,
                                           0x1322d1430LL, 0x11542778aLL, 0x1322d1430LL, 0x11542778aLL);
    const __m512i k512 = _mm512_set_epi64(0x1c6e41596LL, 0x154442bd4LL, 0x1c6e41596LL, 0x154442bd4LL,
                                          0x1c6e41596LL, 0x154442bd4LL, 0x1c6e41596LL, 0x154442bd4LL);
    const __m256i k256 = _mm256_set_epi64x(0x15a546366LL, 0x0f1da05aaLL, 0x15a546366LL, 0x0f1da05aaLL);
    __m512i z0 =
        _mm512_xor_si512(Load64(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m512i z1 = Load64(p + 64), z2 = Load64(p + 128), z3 = Load64(p + 192);
    p += 256;
    len -= 256;
    while (len >= 256) {
        z0 = Fold512(z0, k2048, Load64(p));
        z1 = Fold512(z1, k2048, Load64(p + 64));
        z2 = Fold512(z2, k2048, Load64(p + 128));
        z3 = Fold512(z3, k2048, Load64(p + 192));
        p += 256;
        len -= 256;
    }
    z1 = Fold512(z0, k512, z1);
    z2 = Fold512(z1, k512, z2);
    z3 = Fold512(z2, k512, z3);
    // The halves through the zero-masking extract: the plain forms merge into
    // an undefined register, which GCC 12 reports as read uninitialised.
    const __m256i y = Fold256(_mm512_maskz_extracti64x4_epi64(0xFF, z3, 0), k256,
                              _mm512_maskz_extracti64x4_epi64(0xFF, z3, 1));
    const __m128i x1 = Fold(_mm256_castsi256_si128(y), K3K4(), _mm256_extracti128_si256(y, 1));
    return FinishFold(x1, p, len);
}

#undef QDB_FOLD_512

bool HasCarrylessMultiply() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

// The widest registers the fold may use here: 128, 256 or 512 bits.
int WidestFold() {
    static const int bits = CpuRunsVpclmulqdqAvx512() ? 512 : CpuRunsVpclmulqdqAvx2() ? 256 : 128;
    return bits;
}

std::atomic<int> g_widthLimit{512};

}  // namespace

uint32_t EngineCrc32(const void* data, size_t len, uint32_t crc) {
    if (len < 64 || !HasCarrylessMultiply()) return EngineCrc32Table(data, len, crc);
    const auto* p = static_cast<const uint8_t*>(data);
    size_t blocks = len & ~size_t(15);
    const int width = std::min(WidestFold(), g_widthLimit.load(std::memory_order_relaxed));
    if (width >= 512 && blocks >= 256) {
        crc = FoldBlocks512(p, blocks, crc);
    } else if (width >= 256 && blocks >= 128) {
        crc = FoldBlocksWide(p, blocks, crc);
    } else {
        crc = FoldBlocks(p, blocks, crc);
    }
    return EngineCrc32Table(p + blocks, len - blocks, crc);
}

int EngineCrc32LimitWidth(int bits) {
    return g_widthLimit.exchange(bits);
}

#else

uint32_t EngineCrc32(const void* data, size_t len, uint32_t crc) {
    return EngineCrc32Table(data, len, crc);
}

int EngineCrc32LimitWidth(int bits) {
    static std::atomic<int> limit{512};
    return limit.exchange(bits);
}

#endif

}  // namespace qdb

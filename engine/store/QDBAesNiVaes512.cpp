// The decryption kernel of page encryption on 512-bit registers, for
// processors with VAES and AVX-512 (see QDBAesNiWide.h); QDBAesNi.cpp calls
// it only where the processor has these instructions and the system saves
// their registers.
//
// Four blocks in each register, 32 blocks a step in eight registers. Every
// block's feedback is known from the ciphertext before it, so the steps are
// independent. (Encryption stays on the 256-bit kernel: a version with four
// chains a register, 32 side by side, ran no faster on the processor it was
// measured on. Staging the chains' pages, which lie 4 KiB apart, bounds that
// kernel's rate there, not the AES instructions.)
#include <immintrin.h>

#include <cstring>

#include "store/QDBAesNiWide.h"

// Every function below is compiled for these instructions.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("aes,vaes,avx2,avx512f,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("aes,vaes,avx2,avx512f,avx512vl")
#endif

namespace qdb::aesni_vaes512 {

namespace {

constexpr size_t kBlock = 16;
constexpr size_t kStep = 32;  // blocks

inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

template <int Rounds>
inline void LoadKeys(const uint8_t (*keys)[16], __m512i* out) {
    for (int r = 0; r <= Rounds; ++r) out[r] = _mm512_maskz_broadcast_i32x4(0xFFFF, Load(keys[r]));
}

// The intrinsics below that merge into a register take the zero-masking
// form: the plain forms merge into an undefined register, which GCC 12
// reports as read uninitialised.

template <size_t Size>
inline void Wipe(void* p) {
    std::memset(p, 0, Size);
    __asm__ __volatile__("" : : "r"(p) : "memory");  // keep the wipe
}

// 32 blocks a step, four a register. The feedback of block k of a register
// is F ^ C0 ^ ... ^ C(k-1) (F the feedback of its first block); F then takes
// all four ciphertexts.
template <int Rounds>
size_t DecryptStepsOf(const TQDBAesNiKey& key, uint8_t* buffer, size_t len, uint8_t* feedback) {
    constexpr size_t kRegs = kStep / 4;
    alignas(64) __m512i dk[Rounds + 1];
    LoadKeys<Rounds>(key.Decrypt, dk);
    __m512i f = _mm512_maskz_broadcast_i32x4(0xFFFF, Load(feedback));  // F in every lane
    const __m512i zero = _mm512_setzero_si512();
    const size_t blocks = len / kBlock;
    size_t b = 0;
    for (; b + kStep <= blocks; b += kStep) {
        uint8_t* at = buffer + b * kBlock;
        __m512i x[kRegs];
#pragma GCC unroll 8
        for (size_t j = 0; j < kRegs; ++j)
            x[j] = _mm512_xor_si512(_mm512_loadu_si512(at + 4 * j * kBlock), dk[0]);
        for (int r = 1; r < Rounds; ++r) {
            const __m512i k = dk[r];
#pragma GCC unroll 8
            for (size_t j = 0; j < kRegs; ++j) x[j] = _mm512_aesdec_epi128(x[j], k);
        }
#pragma GCC unroll 8
        for (size_t j = 0; j < kRegs; ++j) {
            uint8_t* quad = at + 4 * j * kBlock;
            const __m512i c = _mm512_loadu_si512(quad);
            // (0, C0, C0 ^ C1, C0 ^ C1 ^ C2): C moved up one, two and three lanes.
            const __m512i before = _mm512_ternarylogic_epi64(
                _mm512_maskz_alignr_epi64(0xFF, c, zero, 6), _mm512_maskz_alignr_epi64(0xFF, c, zero, 4),
                _mm512_maskz_alignr_epi64(0xFF, c, zero, 2), 0x96);
            const __m512i plain =
                _mm512_ternarylogic_epi64(_mm512_aesdeclast_epi128(x[j], dk[Rounds]), f, before, 0x96);
            _mm512_storeu_si512(quad, plain);
            // All four ciphertexts, from the top lane of before ^ c.
            const __m512i all = _mm512_xor_si512(before, c);
            f = _mm512_xor_si512(f, _mm512_maskz_shuffle_i64x2(0xFF, all, all, 0xFF));
        }
    }
    Wipe<sizeof dk>(dk);
    Store(feedback, _mm512_maskz_extracti32x4_epi32(0xF, f, 0));
    return b;
}

}  // namespace

size_t DecryptSteps(const TQDBAesNiKey& key, uint8_t* buffer, size_t len, uint8_t* feedback) {
    return key.Rounds == 14 ? DecryptStepsOf<14>(key, buffer, len, feedback)
                            : DecryptStepsOf<10>(key, buffer, len, feedback);
}

}  // namespace qdb::aesni_vaes512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

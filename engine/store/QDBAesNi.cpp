// AES-NI kernels of page encryption (see QDBAesNi.h).
//
// Chaining, as in QDBCipher.cpp: encrypt C = E(P ^ F), F = F ^ C; decrypt
// P = D(C) ^ F, F = F ^ C; a last partial block is xored with E(F). F starts
// as sixteen 0xFF bytes for every buffer.
//
// The encryption kernels keep the feedback of each chain in a register and
// run round r of every chain before round r + 1 of any, so that many
// independent AES computations are in flight: up to eight chains in 128-bit
// registers here, up to sixteen in 256-bit registers in the VAES kernels
// (QDBAesNiWide.inc), which this file chooses where the processor has them.
// The key schedule follows FIPS-197 through AESKEYGENASSIST; the decryption
// keys are the encryption keys in reverse order, the inner ones passed
// through AESIMC.
#include "store/QDBAesNi.h"

#include <immintrin.h>

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#include "store/QDBAesNiWide.h"
#include "store/QDBCpuFeatures.h"

namespace qdb {

namespace {

constexpr size_t kBlock = 16;
constexpr size_t kMaxChains = 8;

[[gnu::target("aes,sse4.1")]] inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

[[gnu::target("aes,sse4.1")]] inline void Store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// One step of the key expansion: the previous round key folded onto itself
// (each word xored with all the words before it) and xored with the chosen
// word of the key-generation result.
[[gnu::target("aes,sse4.1")]] inline __m128i FoldKey(__m128i key, __m128i assist) {
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, assist);
}

template <int Rcon>
[[gnu::target("aes,sse4.1")]] inline __m128i Next128(__m128i key) {
    return FoldKey(key, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(key, Rcon), 0xFF));
}

[[gnu::target("aes,sse4.1")]] void Expand128(const uint8_t* key, __m128i* rk) {
    rk[0] = Load(key);
    rk[1] = Next128<0x01>(rk[0]);
    rk[2] = Next128<0x02>(rk[1]);
    rk[3] = Next128<0x04>(rk[2]);
    rk[4] = Next128<0x08>(rk[3]);
    rk[5] = Next128<0x10>(rk[4]);
    rk[6] = Next128<0x20>(rk[5]);
    rk[7] = Next128<0x40>(rk[6]);
    rk[8] = Next128<0x80>(rk[7]);
    rk[9] = Next128<0x1B>(rk[8]);
    rk[10] = Next128<0x36>(rk[9]);
}

// AES-256: even round keys take the rotated, substituted last word of the
// odd key before them (with the round constant); odd ones the substituted
// last word of the even key before them (no rotation, no constant).
template <int Rcon>
[[gnu::target("aes,sse4.1")]] inline void Next256(__m128i* rk, int at) {
    rk[at] = FoldKey(rk[at - 2], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[at - 1], Rcon), 0xFF));
    if (at + 1 <= 14) {
        rk[at + 1] = FoldKey(rk[at - 1], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[at], 0x00), 0xAA));
    }
}

[[gnu::target("aes,sse4.1")]] void Expand256(const uint8_t* key, __m128i* rk) {
    rk[0] = Load(key);
    rk[1] = Load(key + 16);
    Next256<0x01>(rk, 2);
    Next256<0x02>(rk, 4);
    Next256<0x04>(rk, 6);
    Next256<0x08>(rk, 8);
    Next256<0x10>(rk, 10);
    Next256<0x20>(rk, 12);
    Next256<0x40>(rk, 14);
}

template <int Rounds>
[[gnu::target("aes,sse4.1")]] inline __m128i EncryptBlock(const __m128i* rk, __m128i x) {
    x = _mm_xor_si128(x, rk[0]);
    for (int r = 1; r < Rounds; ++r) x = _mm_aesenc_si128(x, rk[r]);
    return _mm_aesenclast_si128(x, rk[Rounds]);
}

template <int Rounds>
[[gnu::target("aes,sse4.1")]] inline void LoadKeys(const uint8_t (*keys)[16], __m128i* out) {
    for (int r = 0; r <= Rounds; ++r) out[r] = Load(keys[r]);
}

// The last r < 16 bytes of a chain: xored with E(F).
template <int Rounds>
[[gnu::target("aes,sse4.1")]] inline void Tail(const __m128i* rk, __m128i feedback, const uint8_t* in,
                                               uint8_t* out, size_t r) {
    alignas(16) uint8_t stream[kBlock];
    Store(stream, EncryptBlock<Rounds>(rk, feedback));
    for (size_t i = 0; i < r; ++i) out[i] = in[i] ^ stream[i];
    std::memset(stream, 0, sizeof stream);
    __asm__ __volatile__("" : : "r"(stream) : "memory");  // keep the wipe
}

// N chains of len bytes side by side.
template <int N, int Rounds>
[[gnu::target("aes,sse4.1")]] void EncryptChains(const TQDBAesNiKey& key, const uint8_t* const* in,
                                                 uint8_t* const* out, size_t /*n == N*/, size_t len) {
    __m128i rk[Rounds + 1];
    LoadKeys<Rounds>(key.Encrypt, rk);
    const uint8_t* src[N];
    uint8_t* p[N];
    __m128i f[N];
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) {
        src[i] = in[i];
        p[i] = out[i];
        f[i] = _mm_set1_epi32(-1);
    }
    const size_t blocks = len / kBlock;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t at = b * kBlock;
        __m128i x[N];
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i) x[i] = _mm_xor_si128(_mm_xor_si128(Load(src[i] + at), f[i]), rk[0]);
        for (int r = 1; r < Rounds; ++r) {
            const __m128i k = rk[r];
#pragma GCC unroll 8
            for (int i = 0; i < N; ++i) x[i] = _mm_aesenc_si128(x[i], k);
        }
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i) {
            x[i] = _mm_aesenclast_si128(x[i], rk[Rounds]);
            Store(p[i] + at, x[i]);
            f[i] = _mm_xor_si128(f[i], x[i]);
        }
    }
    if (const size_t r = len % kBlock; r != 0) {
        for (int i = 0; i < N; ++i)
            Tail<Rounds>(rk, f[i], src[i] + blocks * kBlock, p[i] + blocks * kBlock, r);
    }
}

// Decrypts the blocks of a buffer from block b on, with the feedback of block b.
template <int Rounds>
[[gnu::target("aes,sse4.1")]] void DecryptFrom(const TQDBAesNiKey& key, uint8_t* buffer, size_t len, size_t b,
                                               const uint8_t* feedback) {
    __m128i f = Load(feedback);
    __m128i dk[Rounds + 1];
    LoadKeys<Rounds>(key.Decrypt, dk);
    const size_t blocks = len / kBlock;
    for (; b + kMaxChains <= blocks; b += kMaxChains) {
        uint8_t* at = buffer + b * kBlock;
        __m128i x[kMaxChains];
#pragma GCC unroll 8
        for (size_t i = 0; i < kMaxChains; ++i) x[i] = _mm_xor_si128(Load(at + i * kBlock), dk[0]);
        for (int r = 1; r < Rounds; ++r) {
            const __m128i k = dk[r];
#pragma GCC unroll 8
            for (size_t i = 0; i < kMaxChains; ++i) x[i] = _mm_aesdec_si128(x[i], k);
        }
        // Each block's ciphertext is read again for the feedback before its
        // plain bytes overwrite it.
#pragma GCC unroll 8
        for (size_t i = 0; i < kMaxChains; ++i) {
            const __m128i c = Load(at + i * kBlock);
            Store(at + i * kBlock, _mm_xor_si128(_mm_aesdeclast_si128(x[i], dk[Rounds]), f));
            f = _mm_xor_si128(f, c);
        }
    }
    for (; b < blocks; ++b) {
        uint8_t* at = buffer + b * kBlock;
        const __m128i c = Load(at);
        __m128i x = _mm_xor_si128(c, dk[0]);
        for (int r = 1; r < Rounds; ++r) x = _mm_aesdec_si128(x, dk[r]);
        Store(at, _mm_xor_si128(_mm_aesdeclast_si128(x, dk[Rounds]), f));
        f = _mm_xor_si128(f, c);
    }
    if (const size_t r = len % kBlock; r != 0) {
        __m128i rk[Rounds + 1];
        LoadKeys<Rounds>(key.Encrypt, rk);
        Tail<Rounds>(rk, f, buffer + blocks * kBlock, buffer + blocks * kBlock, r);
    }
}

// The kernels for groups of 1 to 8 chains.
using GroupKernel = void (*)(const TQDBAesNiKey&, const uint8_t* const*, uint8_t* const*, size_t, size_t);

template <int Rounds, size_t... I>
constexpr std::array<GroupKernel, sizeof...(I)> NarrowKernels(std::index_sequence<I...>) {
    return {&EncryptChains<int(I) + 1, Rounds>...};
}

template <int Rounds>
void EncryptGroups(const TQDBAesNiKey& key, const uint8_t* const* in, uint8_t* const* out, size_t count,
                   size_t len) {
    static constexpr auto kernels = NarrowKernels<Rounds>(std::make_index_sequence<kMaxChains>());
    for (size_t done = 0; done < count; done += kMaxChains) {
        const size_t n = count - done < kMaxChains ? count - done : kMaxChains;
        kernels[n - 1](key, in + done, out + done, n, len);
    }
}

TQDBAesNiKernel BestKernel() {
    if (!AesNiAvailable() || !CpuRunsVaesAvx2()) return TQDBAesNiKernel::Narrow;
    if (CpuRunsVaesAvx512()) return TQDBAesNiKernel::Wide512;
    return TQDBAesNiKernel::Wide;
}

std::atomic<TQDBAesNiKernel> g_limit{TQDBAesNiKernel::Wide512};

TQDBAesNiKernel Kernel() {
    const TQDBAesNiKernel best = AesNiBestKernel();
    const TQDBAesNiKernel limit = g_limit.load(std::memory_order_relaxed);
    return best < limit ? best : limit;
}

[[gnu::target("aes,sse4.1")]] void MakeDecryptKeys(TQDBAesNiKey& key) {
    const int rounds = key.Rounds;
    Store(key.Decrypt[0], Load(key.Encrypt[rounds]));
    for (int r = 1; r < rounds; ++r) Store(key.Decrypt[r], _mm_aesimc_si128(Load(key.Encrypt[rounds - r])));
    Store(key.Decrypt[rounds], Load(key.Encrypt[0]));
}

}  // namespace

bool AesNiAvailable() {
    static const bool available = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
    return available;
}

TQDBAesNiKernel AesNiBestKernel() {
    static const TQDBAesNiKernel best = BestKernel();
    return best;
}

TQDBAesNiKernel AesNiLimitKernel(TQDBAesNiKernel limit) {
    return g_limit.exchange(limit);
}

[[gnu::target("aes,sse4.1")]] void AesNiExpandKey(const uint8_t* key, size_t keyLength, TQDBAesNiKey& out) {
    __m128i rk[TQDBAesNiKey::kMaxRounds + 1];
    if (keyLength == 32) {
        Expand256(key, rk);
        out.Rounds = 14;
    } else {
        Expand128(key, rk);
        out.Rounds = 10;
    }
    for (int r = 0; r <= out.Rounds; ++r) Store(out.Encrypt[r], rk[r]);
    std::memset(rk, 0, sizeof rk);
    __asm__ __volatile__("" : : "r"(rk) : "memory");
    MakeDecryptKeys(out);
}

void AesNiChainEncrypt(const TQDBAesNiKey& key, const uint8_t* const* in, uint8_t* const* out, size_t count,
                       size_t len) {
    switch (Kernel()) {
        case TQDBAesNiKernel::Wide512:
        case TQDBAesNiKernel::WideAvx512:
            aesni_vaes_avx512::EncryptGroups(key, in, out, count, len);
            break;
        case TQDBAesNiKernel::Wide:
            aesni_vaes::EncryptGroups(key, in, out, count, len);
            break;
        case TQDBAesNiKernel::Narrow:
            if (key.Rounds == 14) {
                EncryptGroups<14>(key, in, out, count, len);
            } else {
                EncryptGroups<10>(key, in, out, count, len);
            }
            break;
    }
}

void AesNiChainDecrypt(const TQDBAesNiKey& key, uint8_t* buffer, size_t len) {
    // The wide kernels take 32 or sixteen blocks a step and leave the rest,
    // with the feedback reached, to a narrower one: the 512-bit kernel to
    // the 256-bit one, and that to the 128-bit one.
    alignas(16) uint8_t feedback[16];
    std::memset(feedback, 0xFF, sizeof feedback);
    size_t done = 0;
    switch (Kernel()) {
        case TQDBAesNiKernel::Wide512:
            done = aesni_vaes512::DecryptSteps(key, buffer, len, feedback);
            done += aesni_vaes_avx512::DecryptSteps(key, buffer + done * 16, len - done * 16, feedback);
            break;
        case TQDBAesNiKernel::WideAvx512:
            done = aesni_vaes_avx512::DecryptSteps(key, buffer, len, feedback);
            break;
        case TQDBAesNiKernel::Wide:
            done = aesni_vaes::DecryptSteps(key, buffer, len, feedback);
            break;
        case TQDBAesNiKernel::Narrow:
            break;
    }
    if (key.Rounds == 14) {
        DecryptFrom<14>(key, buffer, len, done, feedback);
    } else {
        DecryptFrom<10>(key, buffer, len, done, feedback);
    }
}

}  // namespace qdb

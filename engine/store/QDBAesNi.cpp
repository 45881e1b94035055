// AES-NI kernels of page encryption (see QDBAesNi.h).
//
// Chaining, as in QDBCipher.cpp: encrypt C = E(P ^ F), F = F ^ C; decrypt
// P = D(C) ^ F, F = F ^ C; a last partial block is xored with E(F). F starts
// as sixteen 0xFF bytes for every buffer.
//
// The encryption kernels keep the feedback of each chain in a register and
// run round r of every chain before round r + 1 of any, so that many
// independent AES computations are in flight: up to eight chains in 128-bit
// registers, or up to sixteen in 256-bit registers (two chains a register)
// where the processor has VAES. An odd number of chains leaves the upper lane
// of the last wide register a copy of its lower one: the same input, the same
// feedback, so its stores write the same bytes again. The key schedule follows
// FIPS-197 through AESKEYGENASSIST; the decryption keys are the encryption
// keys in reverse order, the inner ones passed through AESIMC.
#include "store/QDBAesNi.h"

#include <immintrin.h>

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#include "store/QDBCpuFeatures.h"

namespace qdb {

namespace {

constexpr size_t kBlock = 16;
constexpr size_t kMaxChains = 8;
constexpr size_t kMaxWideChains = 16;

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

// Decrypts the blocks of a buffer from block b on, f the feedback of block b.
template <int Rounds>
[[gnu::target("aes,sse4.1")]] void DecryptFrom(const TQDBAesNiKey& key, uint8_t* buffer, size_t len, size_t b,
                                               __m128i f) {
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

// ---- VAES: two blocks in each 256-bit register ----

[[gnu::target("aes,vaes,avx2")]] inline __m256i LoadPair(const uint8_t* lo, const uint8_t* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(lo)), Load(hi), 1);
}

[[gnu::target("aes,vaes,avx2")]] inline void StorePair(uint8_t* lo, uint8_t* hi, __m256i v) {
    Store(lo, _mm256_castsi256_si128(v));
    Store(hi, _mm256_extracti128_si256(v, 1));
}

// Round keys broadcast to both lanes. The copies live in a stack array the
// kernels wipe when they are done.
template <int Rounds>
[[gnu::target("aes,vaes,avx2")]] inline void LoadWideKeys(const uint8_t (*keys)[16], __m256i* out) {
    for (int r = 0; r <= Rounds; ++r) out[r] = _mm256_broadcastsi128_si256(Load(keys[r]));
}

template <size_t Size>
inline void Wipe(void* p) {
    std::memset(p, 0, Size);
    __asm__ __volatile__("" : : "r"(p) : "memory");  // keep the wipe
}

// Rounds 1 to the last of every register.
template <int Regs, int Rounds>
[[gnu::target("aes,vaes,avx2")]] inline void EncryptRegs(const __m256i* rk, __m256i* x) {
    for (int r = 1; r < Rounds; ++r) {
        const __m256i k = rk[r];
#pragma GCC unroll 8
        for (int j = 0; j < Regs; ++j) x[j] = _mm256_aesenc_epi128(x[j], k);
    }
#pragma GCC unroll 8
    for (int j = 0; j < Regs; ++j) x[j] = _mm256_aesenclast_epi128(x[j], rk[Rounds]);
}

// Blocks of each chain staged together. Pages lie a multiple of 4 KiB apart,
// so the same block of sixteen pages falls in one set of the level-1 cache,
// more lines than it has ways: touched a block at a time they would be
// evicted between one step and the next. So the kernel encrypts in a small
// buffer that holds the next kSlab blocks of every chain, copied in and out
// a whole slab of a chain at a time.
constexpr size_t kSlab = 8;

// Copies kSlab blocks, or fewer (m) at the end of a chain.
inline void CopySlab(uint8_t* to, const uint8_t* from, size_t m) {
    if (m == kSlab) {
        std::memcpy(to, from, kSlab * kBlock);
    } else {
        std::memcpy(to, from, m * kBlock);
    }
}

// n chains of len bytes side by side, Regs = (n + 1) / 2 registers.
//
// Two slab buffers take turns: while one is encrypted, the other gives out
// the slab before and takes in the slab after, a chain or two each step, so
// the copies run beside the AES instructions. The next block's P ^ F ^ round
// key 0 is made while the rounds of this one run (across slabs too), so a
// chain waits only one xor with the new ciphertext between its blocks.
template <int Regs, int Rounds>
[[gnu::target("aes,vaes,avx2")]] void EncryptChainsWide(const TQDBAesNiKey& key, const uint8_t* const* in,
                                                        uint8_t* const* out, size_t n, size_t len) {
    constexpr size_t kChains = 2 * Regs;
    using Slab = uint8_t[kChains][kSlab * kBlock];
    alignas(32) __m256i rk[Rounds + 1];
    LoadWideKeys<Rounds>(key.Encrypt, rk);
    const uint8_t* src[kChains];
    uint8_t* p[kChains];
    for (size_t i = 0; i < kChains; ++i) {
        const size_t c = i < n ? i : n - 1;
        src[i] = in[c];
        p[i] = out[c];
    }
    alignas(32) Slab stage[2];
    __m256i f[Regs];
    __m256i x[Regs] = {};
#pragma GCC unroll 8
    for (int j = 0; j < Regs; ++j) f[j] = _mm256_set1_epi32(-1);
    const size_t blocks = len / kBlock;
    const auto slabBlocks = [blocks](size_t first) {
        return blocks - first < kSlab ? blocks - first : kSlab;
    };
    if (blocks != 0) {
        for (size_t i = 0; i < kChains; ++i) CopySlab(stage[0][i], src[i], slabBlocks(0));
#pragma GCC unroll 8
        for (int j = 0; j < Regs; ++j)
            x[j] = _mm256_xor_si256(_mm256_xor_si256(LoadPair(stage[0][2 * j], stage[0][2 * j + 1]), f[j]),
                                    rk[0]);
    }
    size_t first = 0;  // of the slab being encrypted
    for (size_t k = 0; first < blocks; ++k, first += kSlab) {
        Slab& cur = stage[k & 1];
        Slab& other = stage[(k + 1) & 1];
        const size_t m = slabBlocks(first);
        const bool more = first + kSlab < blocks;
        for (size_t t = 0; t < m; ++t) {
            for (size_t i = t; i < kChains; i += m) {
                if (first != 0 && i < n) CopySlab(p[i] + (first - kSlab) * kBlock, other[i], kSlab);
                if (more) CopySlab(other[i], src[i] + (first + kSlab) * kBlock, slabBlocks(first + kSlab));
            }
            const size_t at = t * kBlock;
            // The next block: in this slab, the first of the next, or at the
            // very end this one again (unused).
            Slab& next = t + 1 < m || !more ? cur : other;
            const size_t nextAt = t + 1 < m ? at + kBlock : more ? 0 : at;
            __m256i w[Regs];
#pragma GCC unroll 8
            for (int j = 0; j < Regs; ++j) {
                w[j] = _mm256_xor_si256(
                    _mm256_xor_si256(LoadPair(next[2 * j] + nextAt, next[2 * j + 1] + nextAt), f[j]), rk[0]);
            }
            EncryptRegs<Regs, Rounds>(rk, x);
#pragma GCC unroll 8
            for (int j = 0; j < Regs; ++j) {
                StorePair(cur[2 * j] + at, cur[2 * j + 1] + at, x[j]);
                f[j] = _mm256_xor_si256(f[j], x[j]);
                x[j] = _mm256_xor_si256(w[j], x[j]);
            }
        }
    }
    if (blocks != 0) {
        const size_t last = (blocks - 1) / kSlab;
        for (size_t i = 0; i < n; ++i)
            CopySlab(p[i] + last * kSlab * kBlock, stage[last & 1][i], slabBlocks(last * kSlab));
    }
    Wipe<sizeof stage>(stage);
    // The last partial blocks: E(F) of every chain in one more step.
    if (const size_t r = len % kBlock; r != 0) {
        const size_t at = blocks * kBlock;
        alignas(32) uint8_t stream[2 * Regs][kBlock];
#pragma GCC unroll 8
        for (int j = 0; j < Regs; ++j) x[j] = _mm256_xor_si256(f[j], rk[0]);
        EncryptRegs<Regs, Rounds>(rk, x);
#pragma GCC unroll 8
        for (int j = 0; j < Regs; ++j) _mm256_store_si256(reinterpret_cast<__m256i*>(stream[2 * j]), x[j]);
        for (size_t i = 0; i < n; ++i) {
            for (size_t k = 0; k < r; ++k) p[i][at + k] = src[i][at + k] ^ stream[i][k];
        }
        Wipe<sizeof stream>(stream);
    }
    Wipe<sizeof rk>(rk);
}

// The kernels for groups of 1 to Max chains: narrow ones take N chains,
// wide ones (N + 1) / 2 registers.
using GroupKernel = void (*)(const TQDBAesNiKey&, const uint8_t* const*, uint8_t* const*, size_t, size_t);

template <int Rounds, size_t... I>
constexpr std::array<GroupKernel, sizeof...(I)> NarrowKernels(std::index_sequence<I...>) {
    return {&EncryptChains<int(I) + 1, Rounds>...};
}

template <int Rounds, size_t... I>
constexpr std::array<GroupKernel, sizeof...(I)> WideKernels(std::index_sequence<I...>) {
    return {&EncryptChainsWide<(int(I) + 2) / 2, Rounds>...};
}

template <int Rounds>
void EncryptGroups(bool wide, const TQDBAesNiKey& key, const uint8_t* const* in, uint8_t* const* out,
                   size_t count, size_t len) {
    static constexpr auto narrowKernels = NarrowKernels<Rounds>(std::make_index_sequence<kMaxChains>());
    static constexpr auto wideKernels = WideKernels<Rounds>(std::make_index_sequence<kMaxWideChains>());
    const size_t group = wide ? kMaxWideChains : kMaxChains;
    for (size_t done = 0; done < count; done += group) {
        const size_t n = count - done < group ? count - done : group;
        const GroupKernel kernel = wide ? wideKernels[n - 1] : narrowKernels[n - 1];
        kernel(key, in + done, out + done, n, len);
    }
}

// Sixteen blocks a step, two a register. The feedback of a pair is F for its
// first block and F ^ C(first) for its second; F then takes both ciphertexts.
// The blocks left over go to the 128-bit kernel.
template <int Rounds>
[[gnu::target("aes,vaes,avx2")]] void DecryptChainWide(const TQDBAesNiKey& key, uint8_t* buffer, size_t len) {
    constexpr size_t kRegs = kMaxWideChains / 2;
    alignas(32) __m256i dk[Rounds + 1];
    LoadWideKeys<Rounds>(key.Decrypt, dk);
    __m256i f = _mm256_set1_epi32(-1);
    const size_t blocks = len / kBlock;
    size_t b = 0;
    for (; b + kMaxWideChains <= blocks; b += kMaxWideChains) {
        uint8_t* at = buffer + b * kBlock;
        __m256i x[kRegs];
#pragma GCC unroll 8
        for (size_t j = 0; j < kRegs; ++j) {
            x[j] = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2 * j * kBlock)),
                                    dk[0]);
        }
        for (int r = 1; r < Rounds; ++r) {
            const __m256i k = dk[r];
#pragma GCC unroll 8
            for (size_t j = 0; j < kRegs; ++j) x[j] = _mm256_aesdec_epi128(x[j], k);
        }
#pragma GCC unroll 8
        for (size_t j = 0; j < kRegs; ++j) {
            __m256i* pair = reinterpret_cast<__m256i*>(at + 2 * j * kBlock);
            const __m256i c = _mm256_loadu_si256(pair);
            const __m256i fb = _mm256_xor_si256(f, _mm256_permute2x128_si256(c, c, 0x08));  // (F, F ^ c0)
            _mm256_storeu_si256(pair, _mm256_xor_si256(_mm256_aesdeclast_epi128(x[j], dk[Rounds]), fb));
            f = _mm256_xor_si256(f, _mm256_xor_si256(c, _mm256_permute2x128_si256(c, c, 0x01)));
        }
    }
    Wipe<sizeof dk>(dk);
    DecryptFrom<Rounds>(key, buffer, len, b, _mm256_castsi256_si128(f));
}

std::atomic<bool> g_forceNarrow{false};

bool UseWide() {
    return AesNiWideAvailable() && !g_forceNarrow.load(std::memory_order_relaxed);
}

template <int Rounds>
void DecryptChain(const TQDBAesNiKey& key, uint8_t* buffer, size_t len) {
    if (UseWide()) {
        DecryptChainWide<Rounds>(key, buffer, len);
    } else {
        DecryptFrom<Rounds>(key, buffer, len, 0, _mm_set1_epi32(-1));
    }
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

bool AesNiWideAvailable() {
    static const bool available = AesNiAvailable() && __builtin_cpu_supports("vaes") &&
                                  __builtin_cpu_supports("avx2") && OsSavesAvxRegisters();
    return available;
}

bool AesNiForceNarrow(bool narrow) {
    return g_forceNarrow.exchange(narrow);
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
    if (key.Rounds == 14) {
        EncryptGroups<14>(UseWide(), key, in, out, count, len);
    } else {
        EncryptGroups<10>(UseWide(), key, in, out, count, len);
    }
}

void AesNiChainDecrypt(const TQDBAesNiKey& key, uint8_t* buffer, size_t len) {
    if (key.Rounds == 14) {
        DecryptChain<14>(key, buffer, len);
    } else {
        DecryptChain<10>(key, buffer, len);
    }
}

}  // namespace qdb

// The AES-NI kernels of page encryption: the AES-128 and AES-256 key schedule
// made with the processor's key-generation instruction, the engine's block
// chaining run over several pages side by side, and its decryption many
// blocks at a time. Store layer; calls nothing but the processor's AES, SSE
// and AVX2 instructions. QDBCipher.cpp chooses these kernels where the
// processor has AES-NI and keeps the Crypto++ path for every other case; the
// tests compare the two over every length and batch size.
//
// Why side by side: the chaining of one page is serial (block i is encrypted
// with the feedback that block i-1 produced), so one page runs at the
// latency of the AES instructions while the hardware could start new blocks
// every cycle. The pages of a commit are independent chains, so a step takes
// one block of each of several pages and keeps the AES unit busy.
//
// Three kernels, all giving the same bytes, chosen at run time: where the
// processor has VAES (and AVX2), a 256-bit register holds two blocks, so a
// step advances up to sixteen chains and decryption takes sixteen blocks at a
// time; where it also has AVX-512VL, the same kernel is built to use its 32
// vector registers, and decryption takes 32 blocks at a time in its 512-bit
// registers; elsewhere 128-bit registers advance up to eight
// chains and decrypt eight blocks at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qdb {

// Round keys of one AES key, both directions. Wiped by its owner.
struct TQDBAesNiKey {
    static constexpr int kMaxRounds = 14;
    alignas(16) uint8_t Encrypt[kMaxRounds + 1][16];
    // Equivalent-inverse-cipher keys for the decryption instructions.
    alignas(16) uint8_t Decrypt[kMaxRounds + 1][16];
    int Rounds = 0;  // 10 for a 16-byte key, 14 for a 32-byte one
};

// The processor runs the AES-NI and SSE4.1 instructions.
bool AesNiAvailable();

// The kernels, narrowest first.
enum class TQDBAesNiKernel : uint8_t {
    Narrow,      // 128-bit registers, AES-NI and SSE4.1
    Wide,        // 256-bit registers, VAES and AVX2
    WideAvx512,  // the same on AVX-512VL's 32 vector registers
    Wide512,     // the same, decrypting on 512-bit registers
};

// The widest kernel the processor runs and the system saves the registers
// of. Precondition: AesNiAvailable().
TQDBAesNiKernel AesNiBestKernel();

// For tests: the kernels used are at most limit (Wide512, the default, lets
// the best serve). Returns the previous limit.
TQDBAesNiKernel AesNiLimitKernel(TQDBAesNiKernel limit);

// The FIPS-197 key expansion of a 16- or 32-byte key. Precondition:
// AesNiAvailable() and keyLength is 16 or 32.
void AesNiExpandKey(const uint8_t* key, size_t keyLength, TQDBAesNiKey& out);

// Encrypts count buffers of len bytes each, in[i] into out[i] (the same
// buffer or one that does not overlap it), every buffer its own chain from
// the all-0xFF feedback, in the engine's chaining (a last partial block is
// xored with the encrypted feedback). Up to sixteen chains (eight on the
// 128-bit path) advance together.
void AesNiChainEncrypt(const TQDBAesNiKey& key, const uint8_t* const* in, uint8_t* const* out, size_t count,
                       size_t len);

// Decrypts one buffer of len bytes in place (the inverse of one chain of
// AesNiChainEncrypt). The feedback of every block is known from the
// ciphertext, so 32 or sixteen blocks (eight on the 128-bit path) are
// decrypted at once.
void AesNiChainDecrypt(const TQDBAesNiKey& key, uint8_t* buffer, size_t len);

}  // namespace qdb

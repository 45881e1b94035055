// The VAES kernels of page encryption, internal to QDBAesNi.cpp, which
// chooses among them: the same code (QDBAesNiWide.inc) built once for VAES
// and AVX2 (QDBAesNiVaes.cpp) and once more for AVX-512VL processors
// (QDBAesNiVaesAvx512.cpp), and decryption on 512-bit registers
// (QDBAesNiVaes512.cpp). Store layer; calls nothing but the processor's
// instructions.
//
// EncryptGroups does AesNiChainEncrypt's work, up to sixteen chains a step.
// DecryptSteps decrypts a buffer sixteen blocks a step while that many are
// left, returns the number of blocks done and leaves the feedback of the next
// block in feedback (16 bytes, the starting feedback on entry).
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/QDBAesNi.h"

namespace qdb {

namespace aesni_vaes {
void EncryptGroups(const TQDBAesNiKey& key, const uint8_t* const* in, uint8_t* const* out, size_t count,
                   size_t len);
size_t DecryptSteps(const TQDBAesNiKey& key, uint8_t* buffer, size_t len, uint8_t* feedback);
}  // namespace aesni_vaes

namespace aesni_vaes_avx512 {
void EncryptGroups(const TQDBAesNiKey& key, const uint8_t* const* in, uint8_t* const* out, size_t count,
                   size_t len);
size_t DecryptSteps(const TQDBAesNiKey& key, uint8_t* buffer, size_t len, uint8_t* feedback);
}  // namespace aesni_vaes_avx512

// Decryption on 512-bit registers (QDBAesNiVaes512.cpp), 32 blocks a step.
namespace aesni_vaes512 {
size_t DecryptSteps(const TQDBAesNiKey& key, uint8_t* buffer, size_t len, uint8_t* feedback);
}  // namespace aesni_vaes512

}  // namespace qdb

// The VAES kernels of page encryption built for processors with VAES, AVX2
// and AVX-512VL, whose 32 vector registers hold the state of sixteen chains
// (see QDBAesNiWide.h); QDBAesNi.cpp calls them only where the processor has
// these instructions and the system saves their registers.
#include <immintrin.h>

#include <cstring>

#include "store/QDBAesNiWide.h"

#pragma GCC push_options
#pragma GCC target("aes,vaes,avx2,avx512vl")

namespace qdb::aesni_vaes_avx512 {
#include "store/QDBAesNiWide.inc"
}  // namespace qdb::aesni_vaes_avx512

#pragma GCC pop_options

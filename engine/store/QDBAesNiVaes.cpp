// The VAES kernels of page encryption built for processors with VAES and
// AVX2 (see QDBAesNiWide.h); QDBAesNi.cpp calls them only where the
// processor has these instructions and the system saves their registers.
#include <immintrin.h>

#include <cstring>

#include "store/QDBAesNiWide.h"

// Every function below is compiled for these instructions.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("aes,vaes,avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("aes,vaes,avx2")
#endif

namespace qdb::aesni_vaes {
#include "store/QDBAesNiWide.inc"
}  // namespace qdb::aesni_vaes

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

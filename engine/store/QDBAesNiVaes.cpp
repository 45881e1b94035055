// The VAES kernels of page encryption built for processors with VAES and
// AVX2 (see QDBAesNiWide.h); QDBAesNi.cpp calls them only where the
// processor has these instructions and the system saves their registers.
#include <immintrin.h>

#include <cstring>

#include "store/QDBAesNiWide.h"

#pragma GCC push_options
#pragma GCC target("aes,vaes,avx2")

namespace qdb::aesni_vaes {
#include "store/QDBAesNiWide.inc"
}  // namespace qdb::aesni_vaes

#pragma GCC pop_options

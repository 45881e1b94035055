// Processor and system features (see QDBCpuFeatures.h).
#include "store/QDBCpuFeatures.h"

#include <cstdint>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace qdb {

namespace {

// XCR0, the state components the system saves; 0 where XGETBV may not run
// (the system has not set OSXSAVE).
uint64_t SavedState() {
#if defined(__x86_64__)
    static const uint64_t state = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0) return uint64_t(0);
        uint32_t low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        return uint64_t(high) << 32 | low;
    }();
    return state;
#else
    return 0;
#endif
}

}  // namespace

bool OsSavesAvxRegisters() {
    return (SavedState() & 0x06) == 0x06;  // SSE and AVX state
}

bool OsSavesAvx512Registers() {
    return (SavedState() & 0xE6) == 0xE6;  // and the mask, upper-256 and upper-16 register state
}

}  // namespace qdb

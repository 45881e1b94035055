// Processor and system features (see QDBCpuFeatures.h).
#include "store/QDBCpuFeatures.h"

#include <cstdint>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace qdb {

bool OsSavesAvxRegisters() {
#if defined(__x86_64__)
    static const bool saves = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // XGETBV may run only once the system has set OSXSAVE.
        if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0) return false;
        uint32_t xcr0 = 0, high = 0;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
        return (xcr0 & 6) == 6;
    }();
    return saves;
#else
    return false;
#endif
}

}  // namespace qdb

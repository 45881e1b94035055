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

// CPUID leaf 7, subleaf 0: EBX and ECX (0 where the leaf is absent).
struct Leaf7 {
    uint32_t ebx = 0;
    uint32_t ecx = 0;
};

Leaf7 ExtendedFeatures() {
#if defined(__x86_64__)
    static const Leaf7 leaf = [] {
        Leaf7 l;
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid_max(0, nullptr) >= 7) {
            __cpuid_count(7, 0, a, b, c, d);
            l.ebx = b;
            l.ecx = c;
        }
        return l;
    }();
    return leaf;
#else
    return Leaf7{};
#endif
}

constexpr uint32_t kAvx2 = 1u << 5;         // EBX
constexpr uint32_t kAvx512F = 1u << 16;     // EBX
constexpr uint32_t kAvx512Vl = 1u << 31;    // EBX
constexpr uint32_t kVaes = 1u << 9;         // ECX
constexpr uint32_t kVpclmulqdq = 1u << 10;  // ECX

// AVX-512F and VL, with the AVX-512 state saved.
bool RunsAvx512(const Leaf7& l) {
    return (l.ebx & kAvx512F) && (l.ebx & kAvx512Vl) && OsSavesAvx512Registers();
}

}  // namespace

bool CpuRunsVaesAvx2() {
    const Leaf7 l = ExtendedFeatures();
    return (l.ebx & kAvx2) && (l.ecx & kVaes) && OsSavesAvxRegisters();
}

bool CpuRunsVaesAvx512() {
    return CpuRunsVaesAvx2() && RunsAvx512(ExtendedFeatures());
}

bool CpuRunsVpclmulqdqAvx2() {
    const Leaf7 l = ExtendedFeatures();
    return (l.ebx & kAvx2) && (l.ecx & kVpclmulqdq) && OsSavesAvxRegisters();
}

bool CpuRunsVpclmulqdqAvx512() {
    return CpuRunsVpclmulqdqAvx2() && RunsAvx512(ExtendedFeatures());
}

bool OsSavesAvxRegisters() {
    return (SavedState() & 0x06) == 0x06;  // SSE and AVX state
}

bool OsSavesAvx512Registers() {
    return (SavedState() & 0xE6) == 0xE6;  // and the mask, upper-256 and upper-16 register state
}

}  // namespace qdb

// What the processor and the system offer beyond the baseline x86-64 set, for
// the kernels that choose a wider path at run time (page encryption, the
// engine CRC). Store layer; calls nothing but the CPUID and XGETBV
// instructions, so it answers the same under every compiler.
#pragma once

namespace qdb {

// The system saves and restores the 256-bit AVX registers across context
// switches (XCR0 keeps the SSE and AVX state), so AVX instructions may run
// where the processor reports them. False on processors without XGETBV.
bool OsSavesAvxRegisters();

// The same for the AVX-512 state as well (the mask registers and all 32
// vector registers at full width).
bool OsSavesAvx512Registers();

// The processor reports the instructions (CPUID leaf 7); each answer also
// needs the system to save the registers the instructions use.
// VAES and AVX2, with the AVX state saved.
bool CpuRunsVaesAvx2();
// VAES, AVX2 and AVX-512F/VL, with the AVX-512 state saved.
bool CpuRunsVaesAvx512();
// VPCLMULQDQ and AVX2, with the AVX state saved.
bool CpuRunsVpclmulqdqAvx2();
// VPCLMULQDQ, AVX2 and AVX-512F/VL, with the AVX-512 state saved.
bool CpuRunsVpclmulqdqAvx512();

}  // namespace qdb

// What the processor and the system offer beyond the baseline x86-64 set, for
// the kernels that choose a wider path at run time (page encryption, the
// engine CRC). Store layer; calls nothing but the CPUID and XGETBV
// instructions.
#pragma once

namespace qdb {

// The system saves and restores the 256-bit AVX registers across context
// switches (XCR0 keeps the SSE and AVX state), so AVX instructions may run
// where the processor reports them. False on processors without XGETBV.
bool OsSavesAvxRegisters();

// The same for the AVX-512 state as well (the mask registers and all 32
// vector registers at full width).
bool OsSavesAvx512Registers();

}  // namespace qdb

// The engine CRC-32: reflected polynomial 0xEDB88320, register starting at 0,
// no inversion at either end. It is not the common CRC-32: "abc" gives
// 0xCA6598D0 and "123456789" gives 0x2DFD2D88. Used for page data areas, the
// password-check block and compressed BLOB blocks. Store layer; calls nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qdb {

// CRC of len bytes, continuing from crc (0 for a fresh computation).
uint32_t EngineCrc32(const void* data, size_t len, uint32_t crc = 0);
// The portable table-driven form of the same function (EngineCrc32 uses the
// processor's carry-less multiply when it has one, on 256- or 512-bit registers
// where it has VPCLMULQDQ and AVX2 or AVX-512).
uint32_t EngineCrc32Table(const void* data, size_t len, uint32_t crc = 0);
// For tests: EngineCrc32 folds in registers of at most this many bits (128,
// 256 or 512; 512 lets it choose freely). Returns the previous limit.
int EngineCrc32LimitWidth(int bits);

}  // namespace qdb

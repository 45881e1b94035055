// The password-check block: 280 bytes stored after the file header that let
// the open sequence tell a right password from a wrong one before any page is
// read. Store layer; uses the page encryption glue (QDBCipher), the engine
// CRC-32 and the file layout constants, nothing else.
//
// Layout (little-endian):
//   offset   0  uint16     block size, 280
//   offset   2  uint8      algorithm code
//   offset   3  1 byte     reserved, zero
//   offset   4  256 bytes  check bytes (encrypted when the file is encrypted)
//   offset 260  uint32     engine CRC-32 of the plain check bytes
//   offset 264  16 bytes   reserved, zero
#pragma once

#include "store/QDBCipher.h"
#include "store/QDBPageFormat.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qdb {

// Offsets inside the block; its size, kCheckBlockSize, and its place in the
// file are in QDBPageFormat.h.
constexpr size_t kCheckBlockSizeOffset = 0;
constexpr size_t kCheckBlockAlgorithmOffset = 2;
constexpr size_t kCheckDataOffset = 4;
constexpr size_t kCheckDataSize = 256;
constexpr size_t kCheckCrcOffset = 260;

using CheckBlock = std::span<uint8_t, kCheckBlockSize>;
using ConstCheckBlock = std::span<const uint8_t, kCheckBlockSize>;

// Fills the whole block for a new database. With a non-empty password: size
// 280, the algorithm code, 256 random check bytes (each 0..254, from the
// operating system's random source), their CRC-32, then the check bytes
// encrypted with the algorithm and password. With an empty password the block
// holds only the size: zero check bytes, zero CRC and algorithm 0, whatever
// algorithm was asked for.
// Returns false when the block could not be made: an algorithm code above 7,
// a cipher failure or no random bytes. The block is then all zero apart from
// the size field, and must not be written to a file that claims encryption.
[[nodiscard]] bool FillPasswordCheckBlock(CheckBlock block, const TQDBPassword& password);

// The algorithm code stored in the block (not checked against the known codes).
uint8_t CheckBlockAlgorithm(ConstCheckBlock block);

// True when password decrypts the block's check bytes, with the block's own
// algorithm code, to bytes whose CRC-32 equals the stored one. An unknown
// algorithm code or a cipher failure answers false. The block is not changed;
// the caller raises "Cannot open database because incorrect password".
[[nodiscard]] bool VerifyPasswordCheckBlock(ConstCheckBlock block, std::string_view password);

}  // namespace qdb

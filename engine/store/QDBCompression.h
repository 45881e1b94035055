// Whole-buffer compression for compressed BLOB blocks and compressed internal
// files: the algorithm codes with their names, and one-shot compress and
// decompress calls over zlib (code 1), bzip2 (code 2) and our own PPMd
// variant G coder (code 3, QDBPpmdCoder.h). Store layer; calls zlib, libbz2
// and the PPMd coder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qdb {

enum class TQDBCompressionAlgorithm : uint8_t { None = 0, Zlib = 1, Bzip = 2, Ppm = 3 };

// "NONE", "ZLIB", "BZIP", "PPM"; an empty text for any other code.
std::string_view CompressionAlgorithmName(uint8_t code);
// The code of a name, compared without regard to case; an unknown name gives 0.
uint8_t CompressionAlgorithmCode(std::string_view name);

// Compresses inputLen bytes in one call. Code 1 writes a zlib (RFC 1950)
// stream at level mode; code 2 a bzip2 stream with blocks of mode x 100 000
// bytes; code 3 a PPMd variant G stream with the model order and memory of
// the mode (PpmdModeSettings). Returns false, output unspecified, for code 0,
// an empty input, unknown codes, a mode the library or the mode table
// refuses, any library failure (for code 3 also model memory that cannot be
// had), and an empty result.
bool CompressBuffer(uint8_t algorithm, uint8_t mode, const uint8_t* input, size_t inputLen,
                    std::vector<uint8_t>& output);

// The largest output DecompressBuffer produces without an explicit cap: the
// expected length plus the larger of itself and kDecompressSlack.
constexpr size_t kDecompressSlack = 1 << 20;
constexpr size_t kMaxDecompressedSize = INT32_MAX;

// Decompresses one stream of the given code. The output starts near
// expectedLen and grows as needed, up to maxLen bytes (0: the default cap
// above; never more than kMaxDecompressedSize), so hostile input cannot make
// it allocate without bound. Returns false, output unspecified, for code 0, an
// empty input, codes the engine cannot decompress, a damaged or cut stream, an
// output that would pass the cap, and an empty result. Bytes after the end of
// the stream are ignored.
bool DecompressBuffer(uint8_t algorithm, const uint8_t* input, size_t inputLen, size_t expectedLen,
                      std::vector<uint8_t>& output, size_t maxLen = 0);

}  // namespace qdb

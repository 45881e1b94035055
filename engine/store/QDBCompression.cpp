// zlib, bzip2 and our PPMd variant G coder behind CompressBuffer /
// DecompressBuffer.
//
// Compression is the libraries' one-shot call into a buffer of their
// worst-case bound. Decompression runs the streaming decoder over the whole
// input into a buffer that starts at the expected length (bounded, since the
// expected length itself comes from the file) and doubles while the decoder
// still has output, never past the cap: a small input that claims to expand
// enormously fails as soon as it passes the cap instead of exhausting memory.
#include "store/QDBCompression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

#include "store/QDBPpmdCoder.h"

namespace qdb {

namespace {

constexpr std::array<std::string_view, 4> kNames = {"NONE", "ZLIB", "BZIP", "PPM"};

// The first output buffer never exceeds this, whatever length is expected.
constexpr size_t kInitialOutputLimit = 16u << 20;

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool CompressZlib(int level, const uint8_t* input, size_t inputLen, std::vector<uint8_t>& output) {
    uLongf bound = compressBound(static_cast<uLong>(inputLen));
    output.resize(bound);
    int rc = compress2(output.data(), &bound, input, static_cast<uLong>(inputLen), level);
    if (rc != Z_OK) return false;
    output.resize(bound);
    return true;
}

bool CompressBzip(int blockSize100k, const uint8_t* input, size_t inputLen, std::vector<uint8_t>& output) {
    // bzip2 counts in unsigned int; its documented worst case is 1% + 600 bytes.
    if (inputLen > UINT_MAX / 2) return false;
    unsigned int bound = static_cast<unsigned int>(inputLen + inputLen / 100 + 600);
    output.resize(bound);
    int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(output.data()), &bound,
                                      const_cast<char*>(reinterpret_cast<const char*>(input)),
                                      static_cast<unsigned int>(inputLen), blockSize100k, 0, 0);
    if (rc != BZ_OK) return false;
    output.resize(bound);
    return true;
}

// One decoding step of a library: consumes from in/inAvail, writes to
// out/outAvail (both updated), and says whether the stream ended, went on,
// or failed.
enum class Step { Ended, More, Failed };

// Drives a decoder over the input with a growing output buffer. outAvail per
// step stays below UINT_MAX since the cap does.
template <typename Decoder>
bool DecodeGrowing(Decoder& decode, size_t expectedLen, size_t cap, std::vector<uint8_t>& output) {
    // One byte beyond the cap tells "exactly cap bytes" from "more than cap".
    size_t limit = cap + 1;
    size_t initial = std::clamp<size_t>(expectedLen, 1024, kInitialOutputLimit);
    output.resize(std::min(initial, limit));
    size_t produced = 0;
    for (;;) {
        size_t before = produced;
        Step step = decode(output.data() + produced, output.size() - produced, produced);
        if (step == Step::Failed) return false;
        if (produced > cap) return false;
        if (step == Step::Ended) break;
        if (produced == output.size()) {
            if (output.size() >= limit) return false;
            output.resize(std::min(output.size() * 2, limit));
        } else if (produced == before) {
            // Room left but nothing came: the input ran out before the end.
            return false;
        }
    }
    output.resize(produced);
    return produced > 0;
}

bool DecompressZlib(const uint8_t* input, size_t inputLen, size_t expectedLen, size_t cap,
                    std::vector<uint8_t>& output) {
    if (inputLen > UINT_MAX) return false;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = const_cast<Bytef*>(input);
    zs.avail_in = static_cast<uInt>(inputLen);
    auto decode = [&zs](uint8_t* out, size_t room, size_t& produced) {
        zs.next_out = out;
        zs.avail_out = static_cast<uInt>(room);
        int rc = inflate(&zs, Z_NO_FLUSH);
        produced += room - zs.avail_out;
        if (rc == Z_STREAM_END) return Step::Ended;
        if (rc == Z_OK) return Step::More;
        // Z_BUF_ERROR means no progress was possible: out of input or of room.
        if (rc == Z_BUF_ERROR) return Step::More;
        return Step::Failed;
    };
    bool ok = DecodeGrowing(decode, expectedLen, cap, output);
    inflateEnd(&zs);
    return ok;
}

bool DecompressBzip(const uint8_t* input, size_t inputLen, size_t expectedLen, size_t cap,
                    std::vector<uint8_t>& output) {
    if (inputLen > UINT_MAX) return false;
    bz_stream bs{};
    if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) return false;
    bs.next_in = const_cast<char*>(reinterpret_cast<const char*>(input));
    bs.avail_in = static_cast<unsigned int>(inputLen);
    auto decode = [&bs](uint8_t* out, size_t room, size_t& produced) {
        bs.next_out = reinterpret_cast<char*>(out);
        bs.avail_out = static_cast<unsigned int>(room);
        int rc = BZ2_bzDecompress(&bs);
        produced += room - bs.avail_out;
        if (rc == BZ_STREAM_END) return Step::Ended;
        if (rc == BZ_OK) return Step::More;
        return Step::Failed;
    };
    bool ok = DecodeGrowing(decode, expectedLen, cap, output);
    BZ2_bzDecompressEnd(&bs);
    return ok;
}

}  // namespace

std::string_view CompressionAlgorithmName(uint8_t code) { return code < kNames.size() ? kNames[code] : ""; }

uint8_t CompressionAlgorithmCode(std::string_view name) {
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (EqualIgnoringCase(name, kNames[i])) return static_cast<uint8_t>(i);
    }
    return 0;
}

bool CompressBuffer(uint8_t algorithm, uint8_t mode, const uint8_t* input, size_t inputLen,
                    std::vector<uint8_t>& output) {
    if (inputLen == 0 || input == nullptr) return false;
    bool ok;
    switch (static_cast<TQDBCompressionAlgorithm>(algorithm)) {
        case TQDBCompressionAlgorithm::Zlib: ok = CompressZlib(mode, input, inputLen, output); break;
        case TQDBCompressionAlgorithm::Bzip: ok = CompressBzip(mode, input, inputLen, output); break;
        case TQDBCompressionAlgorithm::Ppm: ok = PpmdCompress(mode, input, inputLen, output); break;
        default: return false;  // NONE and unknown codes
    }
    return ok && !output.empty();
}

bool DecompressBuffer(uint8_t algorithm, const uint8_t* input, size_t inputLen, size_t expectedLen,
                      std::vector<uint8_t>& output, size_t maxLen) {
    if (inputLen == 0 || input == nullptr) return false;
    size_t cap = maxLen;
    if (cap == 0) {
        size_t slack = std::max(expectedLen, kDecompressSlack);
        cap = expectedLen > kMaxDecompressedSize - slack ? kMaxDecompressedSize : expectedLen + slack;
    }
    cap = std::min(cap, kMaxDecompressedSize);
    switch (static_cast<TQDBCompressionAlgorithm>(algorithm)) {
        case TQDBCompressionAlgorithm::Zlib: return DecompressZlib(input, inputLen, expectedLen, cap, output);
        case TQDBCompressionAlgorithm::Bzip: return DecompressBzip(input, inputLen, expectedLen, cap, output);
        case TQDBCompressionAlgorithm::Ppm:
            return PpmdDecompress(input, inputLen, std::clamp<size_t>(expectedLen, 1024, kInitialOutputLimit), cap,
                                  output);
        default: return false;  // NONE and unknown codes
    }
}

}  // namespace qdb

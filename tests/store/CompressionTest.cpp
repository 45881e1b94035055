// Compression codes and the one-shot compress / decompress calls.
#include <bzlib.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/QDBCompression.h"

using namespace qdb;

namespace {

// Tests the compression layer's code-to-name mapping and its one-shot CompressBuffer and
// DecompressBuffer calls. Text builds repeatable, compressible input from a fixed-seed generator:
// it picks one of six words plus one digit per step and cuts the result to exactly n bytes, so
// every run packs the same data. Output from CompressBuffer is decoded with the zlib and bzip2
// libraries themselves to show it is an ordinary library stream, and damaged or oversized streams
// are fed back through DecompressBuffer. That call takes an expected length that is only a size
// hint, plus an optional output cap that defaults to that length plus 1 MiB.
std::vector<uint8_t> Text(size_t n) {
    static const std::string words[] = {"vault ", "record ", "folder ", "category ", "password ", "note "};
    std::vector<uint8_t> out;
    uint32_t x = 11;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const std::string& w = words[(x >> 16) % 6];
        out.insert(out.end(), w.begin(), w.end());
        out.push_back(static_cast<uint8_t>('0' + (x >> 8) % 10));
    }
    out.resize(n);
    return out;
}

}  // namespace

// Lookup accepts only the four exact names, in any letter case. Longer names, a leading space, the
// empty string and unknown names all map to 0, the same code as NONE, and codes past 3 have an
// empty name.
TEST(CompressionCodes, NamesAndLookupIgnoringCase) {
    EXPECT_EQ(CompressionAlgorithmName(0), "NONE");
    EXPECT_EQ(CompressionAlgorithmName(1), "ZLIB");
    EXPECT_EQ(CompressionAlgorithmName(2), "BZIP");
    EXPECT_EQ(CompressionAlgorithmName(3), "PPM");
    EXPECT_EQ(CompressionAlgorithmName(4), "");
    const std::pair<const char*, uint8_t> cases[] = {
        {"NONE", 0}, {"zlib", 1}, {"ZLib", 1}, {"BZIP", 2}, {"bzip", 2}, {"ppm", 3},
        {"PPMD", 0}, {"BZIP2", 0}, {"", 0},    {"lzma", 0}, {" ZLIB", 0},
    };
    for (const auto& [name, code] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CompressionAlgorithmCode(name), code);
    }
}

// The fixed streams pin the wire format: both must decode to "abc", and compressing "abc" at zlib
// level 6 must reproduce the zlib bytes exactly, so a change in level handling or header layout
// shows here.
TEST(Decompress, KnownStreams) {
    // "abc" as zlib level 6 and as bzip2 with 900k blocks.
    const std::vector<uint8_t> zlibAbc = {0x78, 0x9c, 0x4b, 0x4c, 0x4a, 0x06, 0x00, 0x02, 0x4d, 0x01, 0x27};
    const std::vector<uint8_t> bzipAbc = {0x42, 0x5a, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59,
                                          0x64, 0x8c, 0xbb, 0x73, 0x00, 0x00, 0x00, 0x01, 0x00, 0x38,
                                          0x00, 0x20, 0x00, 0x21, 0x98, 0x19, 0x84, 0x61, 0x77, 0x24,
                                          0x53, 0x85, 0x09, 0x06, 0x48, 0xcb, 0xb7, 0x30};
    const std::vector<uint8_t> abc = {'a', 'b', 'c'};
    std::vector<uint8_t> out;
    ASSERT_TRUE(DecompressBuffer(1, zlibAbc.data(), zlibAbc.size(), 3, out));
    EXPECT_EQ(out, abc);
    ASSERT_TRUE(DecompressBuffer(2, bzipAbc.data(), bzipAbc.size(), 3, out));
    EXPECT_EQ(out, abc);
    std::vector<uint8_t> zlibOut;
    ASSERT_TRUE(CompressBuffer(1, 6, abc.data(), abc.size(), zlibOut));
    EXPECT_EQ(zlibOut, zlibAbc);
}

// One round-trip parameter: the algorithm code (1 zlib, 2 bzip2) and the mode, which serves as the
// zlib level or the bzip2 block-size digit.
struct Setting {
    uint8_t algorithm;
    uint8_t mode;
};

class CompressRoundTrip : public ::testing::TestWithParam<Setting> {};

TEST_P(CompressRoundTrip, OutputIsAnOrdinaryLibraryStream) {
    const auto [algorithm, mode] = GetParam();
    const auto input = Text(300000);
    std::vector<uint8_t> packed;
    ASSERT_TRUE(CompressBuffer(algorithm, mode, input.data(), input.size(), packed));
    // The 300000 bytes of repetitive text must shrink below 150000, which shows the data was
    // really compressed and not stored.
    EXPECT_LT(packed.size(), input.size() / 2);

    std::vector<uint8_t> plain(input.size());
    if (algorithm == 1) {
        ASSERT_GE(packed.size(), 2u);
        EXPECT_EQ(packed[0] & 0x0F, 8);  // deflate
        // The two header bytes, read as a big-endian number, must be a multiple of 31, which is
        // the zlib header check.
        EXPECT_EQ((packed[0] * 256 + packed[1]) % 31, 0);
        uLongf len = plain.size();
        ASSERT_EQ(uncompress(plain.data(), &len, packed.data(), packed.size()), Z_OK);
        EXPECT_EQ(len, input.size());
    } else {
        // bzip2 streams start with "BZh" and a block-size digit that must equal the requested
        // mode; for example, mode 9 gives "BZh9".
        EXPECT_EQ(std::string(packed.begin(), packed.begin() + 4), std::string("BZh") + char('0' + mode));
        unsigned int len = static_cast<unsigned int>(plain.size());
        ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(plain.data()), &len,
                                             reinterpret_cast<char*>(packed.data()),
                                             static_cast<unsigned int>(packed.size()), 0, 0),
                  BZ_OK);
        EXPECT_EQ(len, input.size());
    }
    EXPECT_EQ(plain, input);

    // Our own decoder, told the right length and a far too small one.
    for (size_t expected : {input.size(), size_t(10)}) {
        SCOPED_TRACE(expected);
        std::vector<uint8_t> out;
        // The expected length is only a hint. Told 10 bytes, the decoder still grows its output to
        // the full 300000, well under the default cap of 10 bytes plus 1 MiB.
        ASSERT_TRUE(DecompressBuffer(algorithm, packed.data(), packed.size(), expected, out));
        EXPECT_EQ(out, input);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, CompressRoundTrip,
                         ::testing::Values(Setting{1, 1}, Setting{1, 6}, Setting{1, 9}, Setting{2, 1},
                                           Setting{2, 9}),
                         [](const auto& info) {
                             // Test names join the algorithm name and the mode, so Setting{2, 9}
                             // becomes BZIP_9.
                             return std::string(CompressionAlgorithmName(info.param.algorithm)) + "_" +
                                    std::to_string(info.param.mode);
                         });

TEST(Compress, RefusesWhatItCannotOrNeedNotDo) {
    const auto input = Text(1000);
    struct Case {
        const char* name;
        uint8_t algorithm;
        uint8_t mode;
        size_t length;
    };
    // Algorithm 0 is refused rather than copied, empty input is refused for each algorithm tried,
    // and modes must lie in 1..9 for zlib, bzip2 and PPM alike, so both 0 and 10 fail.
    const Case cases[] = {
        {"stored plainly", 0, 5, 1000},       {"unknown code", 9, 5, 1000},  {"empty input", 1, 5, 0},
        {"empty PPM input", 3, 5, 0},         {"zlib level 10", 1, 10, 1000}, {"bzip2 block size 0", 2, 0, 1000},
        {"bzip2 block size 10", 2, 10, 1000}, {"PPM mode 0", 3, 0, 1000},     {"PPM mode 10", 3, 10, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        EXPECT_FALSE(CompressBuffer(c.algorithm, c.mode, input.data(), c.length, out));
    }
}

TEST(Decompress, RefusesDamagedCutAndUnknownInput) {
    const auto input = Text(20000);
    std::vector<uint8_t> zlibPacked, bzipPacked, ppmPacked;
    ASSERT_TRUE(CompressBuffer(1, 6, input.data(), input.size(), zlibPacked));
    ASSERT_TRUE(CompressBuffer(2, 1, input.data(), input.size(), bzipPacked));
    ASSERT_TRUE(CompressBuffer(3, 4, input.data(), input.size(), ppmPacked));
    // cut keeps only the first half of a stream, so it ends early. flipped alters one middle byte
    // and keeps the length unchanged.
    auto cut = [](std::vector<uint8_t> v) {
        v.resize(v.size() / 2);
        return v;
    };
    auto flipped = [](std::vector<uint8_t> v) {
        v[v.size() / 2] ^= 0x5A;
        return v;
    };
    const std::vector<uint8_t> garbage(100, 0xFF);
    struct Case {
        const char* name;
        uint8_t algorithm;
        std::vector<uint8_t> bytes;
    };
    // Each case must fail. These include code 0, which names no decoder, and streams of one
    // algorithm read as another. Empty, truncated, altered and all-0xFF input must also be
    // rejected.
    const Case cases[] = {
        {"code 0", 0, zlibPacked},
        {"empty PPM input", 3, {}},
        {"PPM cut short", 3, cut(ppmPacked)},
        {"zlib read as PPM", 3, zlibPacked},
        {"PPM read as bzip2", 2, ppmPacked},
        {"empty zlib input", 1, {}},
        {"zlib cut short", 1, cut(zlibPacked)},
        {"zlib damaged", 1, flipped(zlibPacked)},
        {"zlib garbage", 1, garbage},
        {"bzip2 cut short", 2, cut(bzipPacked)},
        {"bzip2 damaged", 2, flipped(bzipPacked)},
        {"bzip2 garbage", 2, garbage},
        {"bzip2 read as zlib", 1, bzipPacked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        EXPECT_FALSE(DecompressBuffer(c.algorithm, c.bytes.data(), c.bytes.size(), input.size(), out));
    }
}

TEST(Decompress, OutputIsCappedAgainstBombs) {
    // 8 MiB of zeros packs into a few kilobytes.
    const std::vector<uint8_t> zeros(8u << 20, 0);
    for (uint8_t algorithm : {uint8_t(1), uint8_t(2), uint8_t(3)}) {
        SCOPED_TRACE(int(algorithm));
        std::vector<uint8_t> bomb;
        ASSERT_TRUE(CompressBuffer(algorithm, 9, zeros.data(), zeros.size(), bomb));
        // All three algorithms, PPM included, must pack the zeros below 100000 bytes, so the
        // stream expands more than 80-fold when decoded.
        ASSERT_LT(bomb.size(), 100000u);
        std::vector<uint8_t> out;
        // Claimed 1000 bytes: the default cap (1000 + 1 MiB) stops it.
        EXPECT_FALSE(DecompressBuffer(algorithm, bomb.data(), bomb.size(), 1000, out));
        // The cap is inclusive: a cap one byte under the 8388608 bytes of output fails, and a cap
        // of exactly 8388608 succeeds.
        EXPECT_FALSE(DecompressBuffer(algorithm, bomb.data(), bomb.size(), 1000, out, zeros.size() - 1));
        ASSERT_TRUE(DecompressBuffer(algorithm, bomb.data(), bomb.size(), 1000, out, zeros.size()));
        EXPECT_EQ(out.size(), zeros.size());
    }
}

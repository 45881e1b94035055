// Compression code 3, PPMd variant G: streams checked byte for byte against
// the variant's own coder (small ones whole, large ones that make the model
// start again by length and CRC), round trips at every mode, code-3 values in
// the compressed BLOB stream, damaged streams, and the model memory a thread
// keeps while code-3 streams are open.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "store/QDBByteIO.h"
#include "store/QDBCompressedBLOBStream.h"
#include "store/QDBCompression.h"
#include "store/QDBCrc32.h"
#include "store/QDBPpmdCoder.h"
#include "store/QDBPpmdModel.h"
#include "store/QDBStreams.h"
#include "store/StoreFixtures.h"

using namespace qdb;
using qdbtest::ExpectQDBError;

namespace {

constexpr uint8_t kPpm = 3;

std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Deterministic data: word salad with numbered lines (text) or raw bytes of
// a xorshift generator (random).
std::vector<uint8_t> Generated(size_t n, uint32_t seed, bool text) {
    static const char* const kWords[] = {"vault ", "record ", "folder ", "login ", "password ", "note ",
                                         "bank ",  "mail ",   "card ",   "the ",   "of ",       "and "};
    std::vector<uint8_t> out;
    uint32_t x = seed;
    while (out.size() < n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        if (!text) {
            out.push_back(uint8_t(x >> 24));
            continue;
        }
        const std::string w = kWords[x % 12];
        out.insert(out.end(), w.begin(), w.end());
        if ((x >> 8) % 7 == 0) {
            out.push_back(uint8_t('0' + (x >> 16) % 10));
            out.push_back('\n');
        }
    }
    out.resize(n);
    return out;
}

// Little-endian records of a made-up table: what a binary BLOB often is.
std::vector<uint8_t> BinaryRecords(size_t n) {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; out.size() < n; ++i) {
        uint8_t rec[16] = {};
        StoreLE<uint32_t>(rec, i);
        StoreLE<uint32_t>(rec + 4, 1000000 + i * 37);
        StoreLE<uint16_t>(rec + 8, uint16_t(i % 12));
        StoreLE<uint32_t>(rec + 12, i * 2654435761u);
        out.insert(out.end(), rec, rec + sizeof rec);
    }
    out.resize(n);
    return out;
}

std::vector<uint8_t> Compressed(uint8_t mode, const std::vector<uint8_t>& input) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(CompressBuffer(kPpm, mode, input.data(), input.size(), out));
    return out;
}

// ---- known answers ----------------------------------------------------------

// Streams written by the variant's author's coder; the header word is ours.
// Each is made twice: on fresh model memory, and on the thread's kept heap
// after a large input has filled it with a model of its own.
TEST(PpmdKnownAnswers, SmallStreamsMatchTheVariantByteForByte) {
    struct Case {
        const char* name;
        uint8_t mode;
        uint32_t header;
        std::vector<uint8_t> input;
        std::vector<uint8_t> coded;
    };
    std::vector<uint8_t> binary;
    for (int i = 0; i < 48; ++i) binary.push_back(uint8_t(i * i * 7 + 3));
    const Case cases[] = {
        {"one byte, mode 3 (order 4, 7 MiB)", 3, 0x6063, Bytes("A"), {0xa5, 0x2f, 0x16, 0x36, 0x00, 0x00}},
        {"repeats, mode 1 (order 2, 2 MiB)",
         1,
         0x6011,
         Bytes("abracadabra abracadabra abracadabra"),
         {0x79, 0x98, 0x02, 0xb5, 0x18, 0x3f, 0xa9, 0xdd, 0xca, 0xd7, 0xa8, 0x10, 0xfc, 0x39, 0x4c, 0x00}},
        {"a record, mode 5 (order 7, 22 MiB)",
         5,
         0x6156,
         Bytes("Title: Bank of Example\nLogin: jsmith\nPassword: x7#Qp2!v\n"
               "Notes: card renewal in May; card PIN kept in the vault.\n"),
         {0xad, 0xf1, 0x89, 0x29, 0x9b, 0x14, 0x21, 0x0b, 0x75, 0x22, 0x44, 0x64, 0x8f, 0xa9, 0xe7, 0xf3,
          0xb9, 0x6f, 0x24, 0x1b, 0xc6, 0xcd, 0x24, 0xfc, 0xfa, 0x64, 0x56, 0x85, 0xef, 0x58, 0x7e, 0x58,
          0x95, 0xcd, 0x01, 0x25, 0xff, 0xf8, 0x3c, 0x03, 0xe8, 0x02, 0xd3, 0x29, 0xaa, 0x92, 0x3a, 0x4e,
          0xa1, 0x15, 0x6f, 0x4e, 0x19, 0x88, 0xc7, 0xfa, 0xe6, 0xe4, 0x5f, 0xa4, 0xc1, 0xa7, 0x28, 0x7d,
          0x07, 0x7a, 0x8f, 0x71, 0x9f, 0x20, 0x3c, 0x22, 0xcd, 0xe8, 0xac, 0xa8, 0x83, 0xe1, 0x5d, 0xa7,
          0xd4, 0x8b, 0x3b, 0x88, 0xd2, 0x2e, 0xd9, 0x0f, 0xc7, 0xcf, 0x4c, 0xdd, 0xa8, 0x1c, 0x37, 0x00}},
        {"binary, mode 9 (order 16, 100 MiB)",
         9,
         0x663F,
         binary,
         {0x87, 0x41, 0xe7, 0x4c, 0xad, 0xd1, 0x17, 0xf4, 0x29, 0x50, 0x94, 0xc7, 0xe9,
          0x53, 0x09, 0x14, 0x34, 0xa4, 0x04, 0x84, 0x9e, 0x2a, 0x10, 0x71, 0x2a, 0x24,
          0x36, 0xf3, 0xea, 0x75, 0x53, 0x03, 0x7d, 0x25, 0x28, 0x82, 0x39, 0x85, 0xd4,
          0xa8, 0xaa, 0xb0, 0x25, 0xb8, 0x2d, 0xaa, 0x0d, 0xd8, 0x19, 0x79, 0x00, 0x00}},
    };
    for (const bool keptHeap : {false, true}) {
        std::optional<TQDBPpmdModelLease> lease;
        if (keptHeap) {
            lease.emplace();
            Compressed(9, Generated(300000, 12, true));
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (keptHeap ? ", kept heap" : ""));
            std::vector<uint8_t> expected(4);
            StoreLE<uint32_t>(expected.data(), c.header);
            expected.insert(expected.end(), c.coded.begin(), c.coded.end());
            EXPECT_EQ(Compressed(c.mode, c.input), expected);
            std::vector<uint8_t> back;
            ASSERT_TRUE(DecompressBuffer(kPpm, expected.data(), expected.size(), c.input.size(), back));
            EXPECT_EQ(back, c.input);
        }
    }
}

// Inputs large enough to fill the model memory: both sides must start the
// model again at the same byte. Lengths and CRCs (engine CRC-32) of the coded
// bytes after the header word, from the author's coder; the same text with
// more memory codes differently, so the restarts are really there.
TEST(PpmdKnownAnswers, ModelStartsAgainWhenItsMemoryIsUsedUp) {
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        TQDBPpmdSettings settings;
        size_t codedSize;
        uint32_t crc;
    };
    const std::vector<uint8_t> text = Generated(400000, 7, true);
    const std::vector<uint8_t> random = Generated(300000, 11, false);
    const Case cases[] = {
        {"text, order 16, 1 MiB", text, {16, 1}, 46298, 0x2e822cea},
        {"text, order 16, 10 MiB", text, {16, 10}, 43266, 0x067117d6},
        {"random, order 2, 2 MiB (mode 1)", random, {2, 2}, 306988, 0x0089501f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model straight, for settings no mode has.
        std::vector<uint8_t> stream(4);
        StoreLE<uint32_t>(stream.data(), PpmdHeaderWord(c.settings));
        const uint32_t memory = uint32_t(c.settings.MemoryMB) << 20;
        std::vector<uint8_t> heap(TQDBPpmdAllocator::HeapBytes(memory));
        TQDBPpmdModel model;
        model.Start(heap.data(), memory, c.settings.Order);
        TQDBPpmdRangeEncoder encoder(stream);
        for (uint8_t b : c.input) model.EncodeSymbol(b, encoder);
        model.EncodeSymbol(TQDBPpmdModel::kEndOfStream, encoder);
        encoder.Flush();
        ASSERT_FALSE(model.Broken());
        EXPECT_EQ(stream.size() - 4, c.codedSize);
        EXPECT_EQ(EngineCrc32(stream.data() + 4, stream.size() - 4), c.crc);

        std::vector<uint8_t> back;
        ASSERT_TRUE(DecompressBuffer(kPpm, stream.data(), stream.size(), c.input.size(), back));
        EXPECT_EQ(back, c.input);
        if (c.settings.MemoryMB == 2) {
            EXPECT_EQ(Compressed(1, c.input), stream) << "mode 1 is this setting";
        }
    }
}

// ---- round trips ------------------------------------------------------------

class PpmdModes : public ::testing::TestWithParam<int> {};

TEST_P(PpmdModes, EveryKindOfInputComesBack) {
    const uint8_t mode = uint8_t(GetParam());
    const TQDBPpmdSettings settings = *PpmdModeSettings(mode);
    struct Input {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Input inputs[] = {
        {"one byte", {0x00}},
        {"text", Generated(60000, 3, true)},
        {"binary records", BinaryRecords(40000)},
        {"random", Generated(20000, 5, false)},
        {"one byte repeated", std::vector<uint8_t>(100000, 0xAB)},
    };
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.name);
        const std::vector<uint8_t> packed = Compressed(mode, in.bytes);
        ASSERT_GE(packed.size(), 4u);
        EXPECT_EQ(LoadLE<uint32_t>(packed.data()), PpmdHeaderWord(settings));
        // Told the right length, and a far too small one.
        for (size_t expected : {in.bytes.size(), size_t(10)}) {
            std::vector<uint8_t> back;
            ASSERT_TRUE(DecompressBuffer(kPpm, packed.data(), packed.size(), expected, back));
            EXPECT_EQ(back, in.bytes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PpmdModes, ::testing::Range(1, 10),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

TEST(PpmdSettings, ModeTableAndHeaderWords) {
    const TQDBPpmdSettings table[9] = {{2, 2},  {3, 3},   {4, 7},    {5, 16},  {7, 22},
                                       {8, 25}, {10, 40}, {13, 100}, {16, 100}};
    for (uint8_t mode = 1; mode <= 9; ++mode) {
        SCOPED_TRACE(int(mode));
        const std::optional<TQDBPpmdSettings> s = PpmdModeSettings(mode);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->Order, table[mode - 1].Order);
        EXPECT_EQ(s->MemoryMB, table[mode - 1].MemoryMB);
        const std::optional<TQDBPpmdSettings> parsed = PpmdParseHeaderWord(PpmdHeaderWord(*s));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->Order, s->Order);
        EXPECT_EQ(parsed->MemoryMB, s->MemoryMB);
    }
    EXPECT_FALSE(PpmdModeSettings(0));
    EXPECT_FALSE(PpmdModeSettings(10));
    EXPECT_EQ(PpmdHeaderWord({16, 256}), 0x6FFFu);
    EXPECT_EQ(PpmdHeaderWord({2, 1}), 0x6001u);
    for (uint32_t bad : {0x6000u, 0x6FF0u, 0x7011u, 0x5011u, 0x16011u, 0x80006011u, 0u}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(PpmdParseHeaderWord(bad));
    }
    std::vector<uint8_t> out;
    const std::vector<uint8_t> text = Bytes("some text");
    for (uint8_t mode : {0, 10, 255}) {
        EXPECT_FALSE(CompressBuffer(kPpm, mode, text.data(), text.size(), out)) << int(mode);
    }
}

// ---- damaged streams --------------------------------------------------------

// The stream carries no check of its own (the BLOB blocks' CRC does that);
// what the decoder itself can tell is a cut and a header it does not read.
TEST(PpmdDamage, CutStreamsAndForeignHeadersAreRefused) {
    const std::vector<uint8_t> text = Generated(3000, 9, true);
    const std::vector<uint8_t> packed = Compressed(5, text);
    ASSERT_GT(packed.size(), 100u);
    std::vector<uint8_t> out;
    // Every cut: the decoder needs each byte the encoder wrote.
    for (size_t n = 0; n < packed.size(); ++n) {
        EXPECT_FALSE(DecompressBuffer(kPpm, packed.data(), n, text.size(), out)) << "cut at " << n;
    }
    // Trailing bytes are no part of the stream.
    std::vector<uint8_t> longer = packed;
    longer.insert(longer.end(), 10, 0xEE);
    ASSERT_TRUE(DecompressBuffer(kPpm, longer.data(), longer.size(), text.size(), out));
    EXPECT_EQ(out, text);

    struct Header {
        const char* name;
        uint32_t word;
    };
    const Header headers[] = {
        {"order field 0 (order 1)", 0x6150}, {"memory beyond 256 MiB (bits above the field)", 0x16156},
        {"another variant letter", 0x7156},  {"no header at all", 0},
        {"all bits set", 0xFFFFFFFF},
    };
    for (const Header& h : headers) {
        SCOPED_TRACE(h.name);
        std::vector<uint8_t> bad = packed;
        StoreLE<uint32_t>(bad.data(), h.word);
        EXPECT_FALSE(DecompressBuffer(kPpm, bad.data(), bad.size(), text.size(), out));
    }
}

TEST(PpmdDamage, OutputStopsAtTheCap) {
    const std::vector<uint8_t> zeros(4u << 20, 0);
    const std::vector<uint8_t> bomb = Compressed(9, zeros);
    ASSERT_LT(bomb.size(), 10000u);
    std::vector<uint8_t> out;
    EXPECT_FALSE(DecompressBuffer(kPpm, bomb.data(), bomb.size(), 1000, out));  // cap 1000 + 1 MiB
    EXPECT_FALSE(DecompressBuffer(kPpm, bomb.data(), bomb.size(), 1000, out, zeros.size() - 1));
    ASSERT_TRUE(DecompressBuffer(kPpm, bomb.data(), bomb.size(), 1000, out, zeros.size()));
    EXPECT_EQ(out.size(), zeros.size());
}

// ---- the compressed BLOB stream ---------------------------------------------

TQDBBLOBDescriptor PpmDescriptor(uint8_t mode, int32_t blockSize) {
    TQDBBLOBDescriptor d;
    d.CompressionAlgorithm = kPpm;
    d.CompressionMode = mode;
    d.BlockSize = blockSize;
    return d;
}

// Writes value as a new code-3 value into raw; its descriptor.
TQDBBLOBDescriptor WriteValue(TQDBMemoryStream& raw, uint8_t mode, int32_t blockSize,
                              const std::vector<uint8_t>& value) {
    TQDBCompressedBLOBStream blob(raw, false, true, PpmDescriptor(mode, blockSize));
    if (!value.empty()) {
        EXPECT_EQ(blob.Write(value.data(), int64_t(value.size())), int64_t(value.size()));
    }
    return blob.Descriptor();
}

std::vector<uint8_t> ReadValue(TQDBMemoryStream& raw, const TQDBBLOBDescriptor& d) {
    TQDBCompressedBLOBStream blob(raw, false, false, d);
    std::vector<uint8_t> out(size_t(blob.GetSize()));
    if (!out.empty()) {
        EXPECT_EQ(blob.Read(out.data(), int64_t(out.size())), int64_t(out.size()));
    }
    return out;
}

TEST(PpmdBlobStream, ValuesAroundTheBlockBordersAtEveryMode) {
    constexpr int32_t kBlock = 4096;
    const std::vector<uint8_t> text = Generated(3 * kBlock, 21, true);
    for (uint8_t mode = 1; mode <= 9; ++mode) {
        for (size_t size : {size_t(0), size_t(1), size_t(kBlock - 1), size_t(kBlock), size_t(kBlock + 1),
                            size_t(2 * kBlock + 5)}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(size) + " bytes");
            const std::vector<uint8_t> value(text.begin(), text.begin() + std::ptrdiff_t(size));
            TQDBMemoryStream raw;
            const TQDBBLOBDescriptor d = WriteValue(raw, mode, kBlock, value);
            EXPECT_EQ(d.BlockCount, int64_t((size + kBlock - 1) / kBlock));
            EXPECT_EQ(d.BlobSize, int64_t(size));
            EXPECT_EQ(ReadValue(raw, d), value);
            if (size > size_t(kBlock)) {
                // A read across the border gets both blocks' bytes in order.
                TQDBCompressedBLOBStream blob(raw, false, false, d);
                blob.Seek(kBlock - 6, kSeekFromBeginning);
                const int64_t n = std::min<int64_t>(12, int64_t(size) - (kBlock - 6));
                uint8_t across[12];
                ASSERT_EQ(blob.Read(across, 12), n);
                EXPECT_TRUE(std::equal(across, across + n, value.begin() + (kBlock - 6)));
            }
        }
    }
}

TEST(PpmdBlobStream, AppendingRecompressesOnlyTheLastBlock) {
    constexpr int32_t kBlock = 8192;
    const std::vector<uint8_t> value = Generated(2 * kBlock + 100, 4, true);
    TQDBMemoryStream raw;
    TQDBCompressedBLOBStream blob(raw, false, true, PpmDescriptor(5, kBlock));
    ASSERT_EQ(blob.Write(value.data(), kBlock + 50), kBlock + 50);
    const std::vector<uint8_t> firstBlock(raw.data(), raw.data() + blob.Blocks()[1].Position);
    ASSERT_EQ(blob.Write(value.data() + kBlock + 50, int64_t(value.size()) - kBlock - 50),
              int64_t(value.size()) - kBlock - 50);
    EXPECT_EQ(blob.Descriptor().BlockCount, 3);
    EXPECT_TRUE(std::equal(firstBlock.begin(), firstBlock.end(), raw.data()));
    EXPECT_EQ(ReadValue(raw, blob.Descriptor()), value);
}

// A flipped byte in a block's coded bytes either still decodes to the block
// (the coder's last bytes carry slack) or is reported; wrong bytes never come
// back, and the other blocks stay readable.
TEST(PpmdBlobStream, DamagedBlockIsReportedAndTheOthersStillRead) {
    constexpr int32_t kBlock = 4096;
    const std::vector<uint8_t> value = Generated(3 * kBlock, 8, true);
    TQDBMemoryStream clean;
    const TQDBBLOBDescriptor d = WriteValue(clean, 5, kBlock, value);
    ASSERT_EQ(d.BlockCount, 3);
    const std::vector<uint8_t> image(clean.data(), clean.data() + clean.GetSize());
    TQDBCompressedBLOBStream layout(clean, false, false, d);
    const int64_t start = layout.Blocks()[1].Position + 20;
    const int64_t length = layout.Blocks()[1].Header.BlockCompressedSize;
    int reported = 0;
    for (int64_t at = start; at < start + length; ++at) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> damaged = image;
        damaged[size_t(at)] ^= 0x10;
        TQDBMemoryStream raw;
        raw.Write(damaged.data(), int64_t(damaged.size()));
        TQDBCompressedBLOBStream blob(raw, false, false, d);
        uint8_t byte = 0;
        blob.Seek(0, kSeekFromBeginning);
        ASSERT_EQ(blob.Read(&byte, 1), 1);
        EXPECT_EQ(byte, value[0]);
        blob.Seek(2 * kBlock, kSeekFromBeginning);
        ASSERT_EQ(blob.Read(&byte, 1), 1);
        EXPECT_EQ(byte, value[2 * kBlock]);
        std::vector<uint8_t> middle(kBlock);
        blob.Seek(kBlock, kSeekFromBeginning);
        try {
            ASSERT_EQ(blob.Read(middle.data(), kBlock), kBlock);
            EXPECT_TRUE(std::equal(middle.begin(), middle.end(), value.begin() + kBlock));
        } catch (const EQDBException& e) {
            ++reported;
            EXPECT_TRUE(e.NativeError() == 10087 || e.NativeError() == 10088 || e.NativeError() == 10089)
                << e.Message();
        }
    }
    // Nearly every flip is caught; only the coder's closing bytes may carry slack.
    EXPECT_GE(reported, length - 4);
}

// ---- model memory -----------------------------------------------------------

TEST(PpmdMemory, AThreadKeepsOneHeapWhileItsCode3StreamsAreOpen) {
    ASSERT_EQ(TQDBPpmdModelLease::ThreadHeapBytes(), 0u);
    const std::vector<uint8_t> text = Generated(10000, 2, true);
    std::vector<uint8_t> out;
    ASSERT_TRUE(CompressBuffer(kPpm, 9, text.data(), text.size(), out));
    EXPECT_EQ(TQDBPpmdModelLease::ThreadHeapBytes(), 0u) << "a call without a stream keeps nothing";

    const size_t bigHeap = TQDBPpmdAllocator::HeapBytes(100u << 20);
    TQDBMemoryStream rawA, rawB;
    auto a = std::make_unique<TQDBCompressedBLOBStream>(rawA, false, true, PpmDescriptor(9, 4096));
    EXPECT_EQ(TQDBPpmdModelLease::ThreadHeapBytes(), 0u) << "opening allocates nothing";
    a->Write(text.data(), int64_t(text.size()));
    EXPECT_EQ(TQDBPpmdModelLease::ThreadHeapBytes(), bigHeap);
    auto b = std::make_unique<TQDBCompressedBLOBStream>(rawB, false, true, PpmDescriptor(1, 4096));
    b->Write(text.data(), int64_t(text.size()));
    EXPECT_EQ(TQDBPpmdModelLease::ThreadHeapBytes(), bigHeap) << "a smaller model reuses the heap";
    // Another thread has a model of its own.
    std::thread([&] {
        EXPECT_EQ(TQDBPpmdModelLease::ThreadHeapBytes(), 0u);
        EXPECT_EQ(ReadValue(rawB, b->Descriptor()), text);
        EXPECT_EQ(TQDBPpmdModelLease::ThreadHeapBytes(), 0u);
    }).join();
    a.reset();
    EXPECT_EQ(TQDBPpmdModelLease::ThreadHeapBytes(), bigHeap);
    b.reset();
    EXPECT_EQ(TQDBPpmdModelLease::ThreadHeapBytes(), 0u) << "the last stream gives the heap back";
}

// The address sanitizer reserves the address space the next test limits, and
// its allocator ends the process instead of failing an allocation.
constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// Under an address-space limit too small for a 100 MiB model the compressor
// fails and the stream raises the compression message; smaller models work.
TEST(PpmdMemory, AModelThatCannotBeHadFailsWithTheCompressionMessage) {
    if (kAddressSanitizer) GTEST_SKIP() << "not under the address sanitizer";
    const std::vector<uint8_t> text = Generated(20000, 6, true);
    const std::vector<uint8_t> packed9 = Compressed(9, text);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // In the child: report through the exit status only.
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        if (pages <= 0) ::_exit(10);
        const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (48u << 20);
        const rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(11);
        std::vector<uint8_t> out;
        if (CompressBuffer(kPpm, 9, text.data(), text.size(), out)) ::_exit(12);
        if (DecompressBuffer(kPpm, packed9.data(), packed9.size(), text.size(), out)) ::_exit(13);
        try {
            TQDBMemoryStream raw;
            TQDBCompressedBLOBStream blob(raw, false, true, PpmDescriptor(9, 4096));
            blob.Write(text.data(), 100);
            ::_exit(14);
        } catch (const EQDBException& e) {
            if (e.NativeError() != 10085 ||
                e.Message().find("Compress buffer failed. CompAlg = 3, CompMode = 9") == std::string::npos) {
                ::_exit(15);
            }
        }
        if (!CompressBuffer(kPpm, 1, text.data(), text.size(), out)) ::_exit(16);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

// The page cipher of an open database: pages encrypted side by side must be
// exactly the pages EncryptBuffer gives one at a time (the one-call path,
// which CipherTest.cpp holds to an independent transcription of the
// chaining), for every algorithm code and every batch size; the AES-NI
// kernels are checked against it directly; and a commit of many pages writes
// the same bytes as encrypting each page alone.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "store/QDBAesNi.h"
#include "store/QDBByteIO.h"
#include "store/QDBCipher.h"
#include "store/QDBCrc32.h"
#include "store/QDBDiskPageManager.h"
#include "store/StoreFixtures.h"

using namespace qdb;
using namespace qdbtest;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kPageDataSize = 4096 - 40;

Bytes Pattern(size_t len, uint32_t seed) {
    return PatternBytes(len, seed);
}

Bytes OneAtATime(uint8_t code, std::string_view password, Bytes data) {
    EXPECT_TRUE(EncryptBuffer(code, password, data.data(), data.size()));
    return data;
}

std::vector<uint8_t*> Pointers(std::vector<Bytes>& pages) {
    std::vector<uint8_t*> out;
    for (Bytes& p : pages) out.push_back(p.data());
    return out;
}

// The lengths where a kernel could slip: empty, below one block, exact blocks,
// a partial last block, one eight-block group and its neighbours, a page.
const std::vector<size_t>& Lengths() {
    static const std::vector<size_t> lengths = {
        0, 1, 7, 8, 15, 16, 17, 23, 24, 25, 127, 128, 129, 135, 143, 144, 145, 383, 384, 1000, kPageDataSize};
    return lengths;
}

TEST(PageCipher, PagesSideBySideMatchOneAtATimeForEveryCodeAndBatch) {
    for (uint8_t code = 0; code < kCryptoAlgorithmCount; ++code) {
        const TQDBPageCipher cipher(code, "pa55 word");
        ASSERT_TRUE(cipher.Valid());
        EXPECT_EQ(cipher.Algorithm(), code);
        for (size_t batch = 1; batch <= 9; ++batch) {
            SCOPED_TRACE(testing::Message() << "code " << int(code) << ", " << batch << " pages");
            std::vector<Bytes> plain, pages;
            for (size_t i = 0; i < batch; ++i) {
                plain.push_back(Pattern(kPageDataSize, uint32_t(100 * code + 10 * batch + i)));
            }
            // Two pages of the batch alike: equal inputs give equal outputs.
            if (batch >= 3) plain[2] = plain[0];
            // In place, and from the plain pages into others.
            pages = plain;
            std::vector<uint8_t*> buffers = Pointers(pages);
            ASSERT_TRUE(cipher.EncryptPages(buffers.data(), buffers.data(), buffers.size(), kPageDataSize));
            std::vector<Bytes> copies(batch, Bytes(kPageDataSize, 0xA5));
            std::vector<uint8_t*> from = Pointers(plain), into = Pointers(copies);
            ASSERT_TRUE(cipher.EncryptPages(from.data(), into.data(), batch, kPageDataSize));
            for (size_t i = 0; i < batch; ++i) {
                SCOPED_TRACE(i);
                ASSERT_EQ(pages[i], OneAtATime(code, "pa55 word", plain[i]));
                ASSERT_EQ(copies[i], pages[i]);
                Bytes back = pages[i];
                ASSERT_TRUE(cipher.Decrypt(back.data(), back.size()));
                EXPECT_EQ(back, plain[i]);
            }
        }
    }
}

TEST(PageCipher, EveryLengthMatchesTheOneCallFunctions) {
    for (uint8_t code = 0; code < kCryptoAlgorithmCount; ++code) {
        const TQDBPageCipher cipher(code, "");
        for (size_t len : Lengths()) {
            SCOPED_TRACE(testing::Message() << "code " << int(code) << ", length " << len);
            const Bytes plain = Pattern(len, uint32_t(len));
            Bytes one = plain;
            ASSERT_TRUE(cipher.Encrypt(one.data(), one.size()));
            ASSERT_EQ(one, OneAtATime(code, "", plain));
            std::vector<Bytes> pages = {plain, Pattern(len, 7), plain};
            std::vector<uint8_t*> buffers = Pointers(pages);
            ASSERT_TRUE(cipher.EncryptPages(buffers.data(), buffers.data(), buffers.size(), len));
            EXPECT_EQ(pages[0], one);
            EXPECT_EQ(pages[2], one);
            Bytes back = one;
            ASSERT_TRUE(cipher.Decrypt(back.data(), back.size()));
            EXPECT_EQ(back, plain);
            Bytes reference = one;
            ASSERT_TRUE(DecryptBuffer(code, "", reference.data(), reference.size()));
            EXPECT_EQ(reference, plain);
        }
    }
}

// Limits the kernels to one no wider than the given one while it lives.
class KernelLimit {
public:
    explicit KernelLimit(TQDBAesNiKernel limit) : m_before(AesNiLimitKernel(limit)) {}
    ~KernelLimit() { AesNiLimitKernel(m_before); }
    KernelLimit(const KernelLimit&) = delete;
    KernelLimit& operator=(const KernelLimit&) = delete;

private:
    TQDBAesNiKernel m_before;
};

TEST(PageCipher, TheAesKernelsAgreeWithTheLibrary) {
    if (!AesNiAvailable()) GTEST_SKIP() << "the processor has no AES-NI; the library path serves alone";
    // Every kernel the processor runs.
    std::vector<TQDBAesNiKernel> kernels;
    for (int k = 0; k <= int(AesNiBestKernel()); ++k) kernels.push_back(TQDBAesNiKernel(k));
    for (uint8_t code : {uint8_t(0), uint8_t(1)}) {
        EXPECT_TRUE(TQDBPageCipher(code, "x").Interleaved());
        // Keys: the digests of two passwords, 16 bytes for code 0 and 32 for
        // code 1, through the page cipher; the library path through the
        // one-call functions.
        for (const char* password : {"", "correct horse battery staple"}) {
            const TQDBPageCipher cipher(code, password);
            // Every group shape: one chain, a pair, odd and even groups of
            // either width, full groups and one over, several groups; and
            // lengths with no full block, one block, a partial last block,
            // one wide decryption step, a page.
            for (size_t batch : {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 65}) {
                for (size_t len :
                     {size_t(8), size_t(16), size_t(129), size_t(256), size_t(520), kPageDataSize}) {
                    std::vector<Bytes> plain, expected;
                    for (size_t i = 0; i < batch; ++i) {
                        plain.push_back(Pattern(len, uint32_t(i + batch)));
                        expected.push_back(OneAtATime(code, password, plain.back()));
                    }
                    for (TQDBAesNiKernel kernel : kernels) {
                        SCOPED_TRACE(testing::Message() << "code " << int(code) << " batch " << batch
                                                        << " length " << len << " kernel " << int(kernel));
                        const KernelLimit limit(kernel);
                        std::vector<Bytes> pages = plain;
                        std::vector<uint8_t*> buffers = Pointers(pages);
                        ASSERT_TRUE(cipher.EncryptPages(buffers.data(), buffers.data(), batch, len));
                        for (size_t i = 0; i < batch; ++i) {
                            ASSERT_EQ(pages[i], expected[i]);
                            ASSERT_TRUE(cipher.Decrypt(pages[i].data(), len));
                            ASSERT_EQ(pages[i], plain[i]);
                        }
                    }
                }
            }
        }
    }
    // Only the AES codes have kernels.
    for (uint8_t code = 2; code < kCryptoAlgorithmCount; ++code)
        EXPECT_FALSE(TQDBPageCipher(code, "x").Interleaved());
}

TEST(PageCipher, UnknownCodeIsInvalidAndTransformsNothing) {
    for (uint8_t code : {uint8_t(8), uint8_t(255)}) {
        const TQDBPageCipher cipher(code, "abc");
        EXPECT_FALSE(cipher.Valid());
        Bytes data = Pattern(32, 1);
        const Bytes before = data;
        uint8_t* one = data.data();
        EXPECT_FALSE(cipher.Encrypt(data.data(), data.size()));
        EXPECT_FALSE(cipher.Decrypt(data.data(), data.size()));
        EXPECT_FALSE(cipher.EncryptPages(&one, &one, 1, data.size()));
        EXPECT_EQ(data, before);
    }
    const TQDBPageCipher cipher(0, "abc");
    uint8_t* missing = nullptr;
    EXPECT_FALSE(cipher.EncryptPages(&missing, &missing, 1, 16));
    EXPECT_TRUE(cipher.EncryptPages(nullptr, nullptr, 0, 16));
}

class CommittedPagesTest : public DatabaseFixture, public ::testing::WithParamInterface<uint8_t> {};

// Pages committed together go out encrypted side by side and in runs of
// adjacent pages: every stored page must still be its header (with the CRC
// of the plain data and the algorithm) followed by its data area encrypted
// alone.
TEST_P(CommittedPagesTest, StoreTheSameBytesAsPagesEncryptedAlone) {
    const uint8_t code = GetParam();
    create("pa55", code);
    TQDBDiskPageManager& pm = m_storage.PageManager();
    constexpr int32_t kSession = 1;
    std::vector<int32_t> numbers;
    for (int i = 0; i < 23; ++i) {
        TQDBPageHandle page = pm.AddPage(kSession, PageTypeCode(TQDBPageType::TableRecord));
        numbers.push_back(page->PageNo());
    }
    pm.Commit(kSession);
    // Rewrite a pattern of them: runs of one, two, nine and more pages with
    // gaps between, so that a commit mixes runs and batches of every size.
    std::vector<int32_t> written;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i == 1 || i == 4 || i == 5 || i == 15) continue;
        written.push_back(numbers[i]);
        TQDBPageHandle page = pm.GetPage(kSession, numbers[i], true, PageTypeCode(TQDBPageType::TableRecord));
        const Bytes data = Pattern(page->DataSize(), uint32_t(numbers[i]));
        std::copy(data.begin(), data.end(), page->Data());
        page.MarkDirty();
    }
    pm.Commit(kSession);
    m_storage.Close();

    const Bytes file = readFile(path());
    for (int32_t pageNo : written) {
        SCOPED_TRACE(pageNo);
        const uint8_t* stored = &file[size_t(380 + int64_t(pageNo) * 4096)];
        const Bytes plain = Pattern(kPageDataSize, uint32_t(pageNo));
        EXPECT_EQ(stored[20], code);
        EXPECT_EQ(LoadLE<uint32_t>(stored + 14), EngineCrc32(plain.data(), plain.size()));
        EXPECT_EQ(Bytes(stored + 40, stored + 4096), OneAtATime(code, "pa55", plain));
    }
    reopen("pa55");
    for (int32_t pageNo : written) {
        TQDBPageHandle page =
            m_storage.PageManager().GetPage(kSession, pageNo, true, PageTypeCode(TQDBPageType::TableRecord));
        EXPECT_EQ(Bytes(page->Data(), page->Data() + page->DataSize()),
                  Pattern(kPageDataSize, uint32_t(pageNo)));
    }
}

INSTANTIATE_TEST_SUITE_P(AllAlgorithms, CommittedPagesTest, ::testing::Range<uint8_t>(0, 8));

}  // namespace

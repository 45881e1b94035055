// Page encryption and the password-check block. The expected cipher output is
// rebuilt in this file from Crypto++'s raw block primitives, keys taken from
// the published RIPEMD digests, and a literal transcription of the chaining
// rule, so the engine's implementation is checked against an independent one.
#include "store/QDBByteIO.h"
#include "store/QDBCipher.h"
#include "store/QDBCrc32.h"
#include "store/QDBSecurity.h"
#include "store/StoreFixtures.h"

#include <crypto++/blowfish.h>
#include <crypto++/des.h>
#include <crypto++/rijndael.h>
#include <crypto++/ripemd.h>
#include <crypto++/square.h>
#include <crypto++/twofish.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace qdb;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

Bytes Pattern(size_t len, uint32_t seed) {
    return qdbtest::PatternBytes(len, seed);
}

// Published RIPEMD digests.
constexpr std::string_view kRipemd128Abc = "c14a12199c66e4ba84636b0f69144c77";
constexpr std::string_view kRipemd256Abc = "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65";
constexpr std::string_view kRipemd128Empty = "cdf26213a150dc3ecb610f18f6b38b46";
constexpr std::string_view kRipemd256Empty = "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d";

// One block of a cipher, encrypt or decrypt, in place.
using BlockFn = std::function<void(uint8_t*)>;

struct RefCipher {
    size_t block = 0;
    BlockFn encrypt;
    BlockFn decrypt;
};

template <class Cipher>
RefCipher MakeRef(const Bytes& key) {
    auto enc = std::make_shared<typename Cipher::Encryption>(key.data(), key.size());
    auto dec = std::make_shared<typename Cipher::Decryption>(key.data(), key.size());
    return {Cipher::BLOCKSIZE, [enc](uint8_t* b) { enc->ProcessBlock(b); },
            [dec](uint8_t* b) { dec->ProcessBlock(b); }};
}

// Triple DES on 24 bytes, written from the description: six little-endian words,
// three DES stages, w1 and w2 exchanged between the stages.
RefCipher MakeTripleDes24Ref(const Bytes& key24) {
    auto e1 = std::make_shared<CryptoPP::DES::Encryption>(key24.data(), 8);
    auto d1 = std::make_shared<CryptoPP::DES::Decryption>(key24.data(), 8);
    auto e2 = std::make_shared<CryptoPP::DES::Encryption>(key24.data() + 8, 8);
    auto d2 = std::make_shared<CryptoPP::DES::Decryption>(key24.data() + 8, 8);
    auto e3 = std::make_shared<CryptoPP::DES::Encryption>(key24.data() + 16, 8);
    auto d3 = std::make_shared<CryptoPP::DES::Decryption>(key24.data() + 16, 8);
    auto swap12 = [](uint8_t* b) {
        uint32_t w[6];
        for (int i = 0; i < 6; ++i) w[i] = LoadLE<uint32_t>(b + 4 * i);
        std::swap(w[1], w[2]);
        for (int i = 0; i < 6; ++i) StoreLE<uint32_t>(b + 4 * i, w[i]);
    };
    auto each = [](const CryptoPP::BlockTransformation& t, uint8_t* b) {
        for (int i = 0; i < 3; ++i) t.ProcessBlock(b + 8 * i);
    };
    return {24,
            [=](uint8_t* b) {
                each(*e1, b);
                swap12(b);
                each(*d2, b);
                swap12(b);
                each(*e3, b);
            },
            [=](uint8_t* b) {
                each(*d3, b);
                swap12(b);
                each(*e2, b);
                swap12(b);
                each(*d1, b);
            }};
}

// The chaining rule, step by step as written down for the file format.
Bytes RefEncrypt(const RefCipher& c, Bytes data) {
    const size_t n = c.block;
    Bytes f(n, 0xFF), t(n);
    size_t pos = 0;
    for (; pos + n <= data.size(); pos += n) {
        for (size_t i = 0; i < n; ++i) t[i] = data[pos + i] ^ f[i];  // T := P xor F
        c.encrypt(t.data());                                          // C := E(T)
        for (size_t i = 0; i < n; ++i) {
            data[pos + i] = t[i];
            f[i] ^= t[i];  // F := F xor C
        }
    }
    if (pos < data.size()) {
        Bytes b = f;
        c.encrypt(b.data());  // B := E(F)
        for (size_t i = 0; pos + i < data.size(); ++i) data[pos + i] ^= b[i];
    }
    return data;
}

Bytes RefDecrypt(const RefCipher& c, Bytes data) {
    const size_t n = c.block;
    Bytes f(n, 0xFF), g(n), p(n);
    size_t pos = 0;
    for (; pos + n <= data.size(); pos += n) {
        for (size_t i = 0; i < n; ++i) {
            g[i] = data[pos + i] ^ f[i];  // G := C xor F
            p[i] = data[pos + i];
        }
        c.decrypt(p.data());  // P := D(C) xor F
        for (size_t i = 0; i < n; ++i) data[pos + i] = p[i] ^ f[i];
        f = g;  // F := G
    }
    if (pos < data.size()) {
        Bytes b = f;
        c.encrypt(b.data());
        for (size_t i = 0; pos + i < data.size(); ++i) data[pos + i] ^= b[i];
    }
    return data;
}

Bytes Encrypted(uint8_t code, std::string_view password, Bytes data) {
    EXPECT_TRUE(EncryptBuffer(code, password, data.data(), data.size()));
    return data;
}

Bytes Decrypted(uint8_t code, std::string_view password, Bytes data) {
    EXPECT_TRUE(DecryptBuffer(code, password, data.data(), data.size()));
    return data;
}

// Key = first keyLength bytes of the published digest of the password.
Bytes KeyFrom(std::string_view digestHex, size_t keyLength) {
    Bytes d = FromHex(digestHex);
    d.resize(keyLength);
    return d;
}

struct KnownAnswerCase {
    uint8_t code;
    std::string_view password;
    std::string_view digest;
    std::function<RefCipher(std::string_view digest)> makeRef;
};

std::vector<KnownAnswerCase> KnownAnswerCases() {
    return {
        {0, "abc", kRipemd128Abc, [](auto d) { return MakeRef<CryptoPP::Rijndael>(KeyFrom(d, 16)); }},
        {0, "", kRipemd128Empty, [](auto d) { return MakeRef<CryptoPP::Rijndael>(KeyFrom(d, 16)); }},
        {1, "abc", kRipemd256Abc, [](auto d) { return MakeRef<CryptoPP::Rijndael>(KeyFrom(d, 32)); }},
        {1, "", kRipemd256Empty, [](auto d) { return MakeRef<CryptoPP::Rijndael>(KeyFrom(d, 32)); }},
        {2, "abc", kRipemd128Abc, [](auto d) { return MakeRef<CryptoPP::DES>(KeyFrom(d, 8)); }},
        {3, "abc", kRipemd128Abc,
         [](auto d) {
             Bytes k = KeyFrom(d, 16);
             k.resize(24, 0);  // 16 digest bytes + 8 zero bytes
             return MakeTripleDes24Ref(k);
         }},
        {3, "", kRipemd128Empty,
         [](auto d) {
             Bytes k = KeyFrom(d, 16);
             k.resize(24, 0);
             return MakeTripleDes24Ref(k);
         }},
        {4, "abc", kRipemd256Abc, [](auto d) { return MakeRef<CryptoPP::Blowfish>(KeyFrom(d, 32)); }},
        {5, "abc", kRipemd128Abc, [](auto d) { return MakeRef<CryptoPP::Twofish>(KeyFrom(d, 16)); }},
        {6, "abc", kRipemd256Abc, [](auto d) { return MakeRef<CryptoPP::Twofish>(KeyFrom(d, 32)); }},
        {7, "abc", kRipemd128Abc, [](auto d) { return MakeRef<CryptoPP::Square>(KeyFrom(d, 16)); }},
    };
}

constexpr size_t kPageDataSize = 4096 - 40;

}  // namespace

TEST(Cipher, PublishedRipemdDigestsOfAbcAndEmpty) {
    // The key derivation rests on these; the library must agree with the
    // published values before the known-answer tests below mean anything.
    auto digest = [](auto hash, std::string_view s) {
        Bytes d(hash.DigestSize());
        hash.CalculateDigest(d.data(), reinterpret_cast<const uint8_t*>(s.data()), s.size());
        return d;
    };
    EXPECT_EQ(digest(CryptoPP::RIPEMD128(), "abc"), FromHex(kRipemd128Abc));
    EXPECT_EQ(digest(CryptoPP::RIPEMD256(), "abc"), FromHex(kRipemd256Abc));
    EXPECT_EQ(digest(CryptoPP::RIPEMD128(), ""), FromHex(kRipemd128Empty));
    EXPECT_EQ(digest(CryptoPP::RIPEMD256(), ""), FromHex(kRipemd256Empty));
}

TEST(Cipher, NamesAndBlockSizes) {
    const std::array<std::pair<std::string_view, size_t>, 8> expected = {{{"Rijndael_128", 16},
                                                                          {"Rijndael_256", 16},
                                                                          {"DES_Single", 8},
                                                                          {"DES_Triple", 24},
                                                                          {"Blowfish", 8},
                                                                          {"Twofish_128", 16},
                                                                          {"Twofish_256", 16},
                                                                          {"Square", 16}}};
    for (uint8_t code = 0; code < kCryptoAlgorithmCount; ++code) {
        SCOPED_TRACE(int(code));
        EXPECT_EQ(CryptoAlgorithmName(code), expected[code].first);
        EXPECT_EQ(CryptoBlockSize(code), expected[code].second);
    }
    EXPECT_TRUE(CryptoAlgorithmName(8).empty());
    EXPECT_EQ(CryptoBlockSize(8), 0u);
    EXPECT_EQ(CryptoBlockSize(255), 0u);
}

TEST(Cipher, MatchesReferenceChainingForEveryCode) {
    for (const auto& c : KnownAnswerCases()) {
        const RefCipher ref = c.makeRef(c.digest);
        // Three full blocks and a partial one; the page data area (253 AES
        // blocks + 8 bytes, 169 triple-DES blocks, 507 DES blocks); one byte.
        for (size_t len : {3 * ref.block + 5, kPageDataSize, size_t(1)}) {
            SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " password '" << c.password
                                            << "' length " << len);
            const Bytes plain = Pattern(len, uint32_t(len) + c.code);
            const Bytes cipher = RefEncrypt(ref, plain);
            ASSERT_EQ(RefDecrypt(ref, cipher), plain);  // the reference itself is consistent
            EXPECT_EQ(Encrypted(c.code, c.password, plain), cipher);
            EXPECT_EQ(Decrypted(c.code, c.password, cipher), plain);
        }
    }
}

TEST(Cipher, TripleDesWordSwapIsNotPlainEde) {
    // Without the swaps, three DES stages with k3 = 0 on each 8-byte third
    // would be ordinary DES-EDE3 in ECB within the 24-byte block. The engine's
    // output must differ from that, and its first block must equal the
    // swapped construction (checked in full above).
    Bytes key = KeyFrom(kRipemd128Abc, 16);
    key.resize(24, 0);
    CryptoPP::DES_EDE3::Encryption ede(key.data(), key.size());
    Bytes block(24, 0xFF);  // plain 0 xor F gives all 0xFF
    for (int i = 0; i < 3; ++i) ede.ProcessBlock(block.data() + 8 * i);
    const Bytes engine = Encrypted(3, "abc", Bytes(24, 0));
    EXPECT_NE(engine, block);
    EXPECT_EQ(engine, RefEncrypt(MakeTripleDes24Ref(key), Bytes(24, 0)));
}

class CipherRoundTrip : public testing::TestWithParam<uint8_t> {};

TEST_P(CipherRoundTrip, EveryLengthComesBackAndIsPreserved) {
    const uint8_t code = GetParam();
    const size_t n = CryptoBlockSize(code);
    for (size_t len : {size_t(0), size_t(1), n - 1, n, n + 1, 2 * n - 1, 16 * n, 17 * n + 3, 40 * n + 1,
                       kPageDataSize, size_t(65536 + 7)}) {
        SCOPED_TRACE(testing::Message() << "length " << len);
        const Bytes plain = Pattern(len, 7);
        const Bytes cipher = Encrypted(code, "pass word", plain);
        ASSERT_EQ(cipher.size(), len);
        if (len >= 8) {
            EXPECT_NE(cipher, plain);
        }
        EXPECT_EQ(Decrypted(code, "pass word", cipher), plain);
        if (len >= n) {
            // A wrong password does not give the plain data back.
            EXPECT_NE(Decrypted(code, "pass wore", cipher), plain);
        }
    }
}

TEST_P(CipherRoundTrip, IdenticalAreasEncryptIdentically) {
    const uint8_t code = GetParam();
    const Bytes page = Pattern(kPageDataSize, 99);
    const Bytes first = Encrypted(code, "secret", page);
    EXPECT_EQ(Encrypted(code, "secret", page), first);  // no per-call vector
    EXPECT_NE(Encrypted(code, "secreT", page), first);  // password is case-sensitive
    // The chaining carries a change forward: a byte changed in the second block
    // changes it and every later block; the block before it stays the same.
    const size_t n = CryptoBlockSize(code);
    Bytes changed = page;
    changed[n + 1] ^= 1;
    const Bytes other = Encrypted(code, "secret", changed);
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + n, other.begin()));
    for (size_t block = 1; block < kPageDataSize / n; ++block) {
        SCOPED_TRACE(block);
        EXPECT_FALSE(std::equal(first.begin() + block * n, first.begin() + (block + 1) * n,
                                other.begin() + block * n));
    }
}

INSTANTIATE_TEST_SUITE_P(AllCodes, CipherRoundTrip, testing::Range<uint8_t>(0, kCryptoAlgorithmCount),
                         [](const auto& info) { return std::string(CryptoAlgorithmName(info.param)); });

TEST(Cipher, PasswordIsHashedByteForByte) {
    using namespace std::string_view_literals;
    const Bytes page = Pattern(64, 3);
    // An embedded zero byte is part of the password, not its end.
    EXPECT_NE(Encrypted(0, "a\0b"sv, page), Encrypted(0, "a"sv, page));
    EXPECT_EQ(Encrypted(0, std::string_view(), page), Encrypted(0, ""sv, page));
}

TEST(Cipher, UnknownCodeOrMissingBufferFails) {
    Bytes data = Pattern(32, 1);
    for (uint8_t code : {uint8_t(8), uint8_t(9), uint8_t(255)}) {
        SCOPED_TRACE(int(code));
        EXPECT_FALSE(EncryptBuffer(code, "abc", data.data(), data.size()));
        EXPECT_FALSE(DecryptBuffer(code, "abc", data.data(), data.size()));
    }
    EXPECT_FALSE(EncryptBuffer(0, "abc", nullptr, 16));
    EXPECT_FALSE(DecryptBuffer(0, "abc", nullptr, 16));
    EXPECT_TRUE(EncryptBuffer(0, "abc", nullptr, 0));
}

// ---- password-check block ---------------------------------------------------

namespace {

using Block = std::array<uint8_t, kCheckBlockSize>;

Bytes PlainCheckBytes(const Block& block, std::string_view password) {
    Bytes check(block.begin() + kCheckDataOffset, block.begin() + kCheckDataOffset + kCheckDataSize);
    EXPECT_TRUE(DecryptBuffer(block[kCheckBlockAlgorithmOffset], password, check.data(), check.size()));
    return check;
}

bool AllZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

}  // namespace

TEST(PasswordCheckBlock, FilledBlockVerifiesOnlyTheRightPassword) {
    for (uint8_t code = 0; code < kCryptoAlgorithmCount; ++code) {
        SCOPED_TRACE(int(code));
        Block block;
        block.fill(0xEE);
        ASSERT_TRUE(FillPasswordCheckBlock(block, TQDBPassword{"Open Sesame", code}));
        EXPECT_EQ(LoadLE<uint16_t>(block.data()), kCheckBlockSize);
        EXPECT_EQ(CheckBlockAlgorithm(block), code);
        EXPECT_EQ(block[3], 0);
        EXPECT_TRUE(AllZero(block.data() + 264, 16));

        const Bytes plain = PlainCheckBytes(block, "Open Sesame");
        EXPECT_EQ(EngineCrc32(plain.data(), plain.size()), LoadLE<uint32_t>(block.data() + kCheckCrcOffset));
        // The stored check bytes are the encrypted ones.
        EXPECT_FALSE(std::equal(plain.begin(), plain.end(), block.begin() + kCheckDataOffset));

        EXPECT_TRUE(VerifyPasswordCheckBlock(block, "Open Sesame"));
        EXPECT_FALSE(VerifyPasswordCheckBlock(block, "open sesame"));
        EXPECT_FALSE(VerifyPasswordCheckBlock(block, "Open Sesame "));
        EXPECT_FALSE(VerifyPasswordCheckBlock(block, ""));
    }
}

TEST(PasswordCheckBlock, CheckBytesAreRandomAndNeverTwoFiftyFive) {
    // 20 blocks give 5120 check bytes: a source that let 255 through would
    // show one with a probability of 1 - e^-20.
    std::array<int, 256> seen{};
    Block previous{};
    for (int round = 0; round < 20; ++round) {
        Block block;
        ASSERT_TRUE(FillPasswordCheckBlock(block, TQDBPassword{"pw", 0}));
        for (uint8_t b : PlainCheckBytes(block, "pw")) ++seen[b];
        if (round > 0) {
            EXPECT_NE(block, previous);
        }
        previous = block;
    }
    EXPECT_EQ(seen[255], 0);
    // Every value 0..254 turns up (expected ~20 times each).
    EXPECT_EQ(std::count(seen.begin(), seen.begin() + 255, 0), 0);
}

TEST(PasswordCheckBlock, EmptyPasswordLeavesAnEmptyBlock) {
    Block block;
    block.fill(0xAB);
    ASSERT_TRUE(FillPasswordCheckBlock(block, TQDBPassword{"", 5}));
    EXPECT_EQ(LoadLE<uint16_t>(block.data()), kCheckBlockSize);
    EXPECT_EQ(CheckBlockAlgorithm(block), 0);  // algorithm 0 whatever was asked
    EXPECT_TRUE(AllZero(block.data() + 2, kCheckBlockSize - 2));
}

TEST(PasswordCheckBlock, UnknownAlgorithmIsRefused) {
    // An unknown code would leave the check bytes unencrypted while the file
    // claims encryption; the block is refused and left empty instead.
    Block block;
    block.fill(0xAB);
    EXPECT_FALSE(FillPasswordCheckBlock(block, TQDBPassword{"pw", 8}));
    EXPECT_EQ(LoadLE<uint16_t>(block.data()), kCheckBlockSize);
    EXPECT_TRUE(AllZero(block.data() + 2, kCheckBlockSize - 2));
}

TEST(PasswordCheckBlock, HandBuiltBlockVerifies) {
    // A block made here from the layout alone: check bytes i % 255, their CRC,
    // encrypted by the reference AES chain under RIPEMD-128("abc").
    Block block{};
    StoreLE<uint16_t>(block.data(), uint16_t(kCheckBlockSize));
    block[kCheckBlockAlgorithmOffset] = 0;
    Bytes check(kCheckDataSize);
    for (size_t i = 0; i < check.size(); ++i) check[i] = uint8_t(i % 255);
    StoreLE<uint32_t>(block.data() + kCheckCrcOffset, EngineCrc32(check.data(), check.size()));
    check = RefEncrypt(MakeRef<CryptoPP::Rijndael>(KeyFrom(kRipemd128Abc, 16)), check);
    std::copy(check.begin(), check.end(), block.begin() + kCheckDataOffset);

    EXPECT_TRUE(VerifyPasswordCheckBlock(block, "abc"));
    EXPECT_FALSE(VerifyPasswordCheckBlock(block, "abd"));
}

TEST(PasswordCheckBlock, DamagedBlockFailsTheCheck) {
    Block good;
    ASSERT_TRUE(FillPasswordCheckBlock(good, TQDBPassword{"pw", 0}));
    ASSERT_TRUE(VerifyPasswordCheckBlock(good, "pw"));
    struct Damage {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    const Damage cases[] = {
        {"first check byte", kCheckDataOffset, uint8_t(good[kCheckDataOffset] ^ 0x01)},
        {"last check byte", kCheckDataOffset + kCheckDataSize - 1,
         uint8_t(good[kCheckDataOffset + kCheckDataSize - 1] ^ 0x80)},
        {"stored CRC", kCheckCrcOffset, uint8_t(good[kCheckCrcOffset] ^ 0x01)},
        {"another known algorithm", kCheckBlockAlgorithmOffset, 5},
        {"unknown algorithm", kCheckBlockAlgorithmOffset, 8},
        {"unknown algorithm 255", kCheckBlockAlgorithmOffset, 255},
    };
    for (const auto& d : cases) {
        SCOPED_TRACE(d.what);
        Block bad = good;
        bad[d.offset] = d.value;
        EXPECT_FALSE(VerifyPasswordCheckBlock(bad, "pw"));
    }
}

TEST(PasswordCheckBlock, UnknownAlgorithmWithPlainMatchingCrcIsRejected) {
    // A block whose code is unknown and whose check bytes are stored plain,
    // with a CRC that matches them: no password may open it.
    Block block{};
    StoreLE<uint16_t>(block.data(), uint16_t(kCheckBlockSize));
    block[kCheckBlockAlgorithmOffset] = 9;
    for (size_t i = 0; i < kCheckDataSize; ++i) block[kCheckDataOffset + i] = uint8_t(i);
    StoreLE<uint32_t>(block.data() + kCheckCrcOffset, EngineCrc32(block.data() + kCheckDataOffset, kCheckDataSize));
    EXPECT_FALSE(VerifyPasswordCheckBlock(block, "anything"));
    EXPECT_FALSE(VerifyPasswordCheckBlock(block, ""));
}

// Raw cipher throughput on one page data area (4096 - 40 = 4056 bytes):
// Crypto++ used directly with a key set up once is the physical reference;
// EncryptBuffer/DecryptBuffer pay for the password digest, a fresh key
// schedule and the engine's chaining on every call, as every page write and
// read does.
//
// Two references per direction:
//   ECB  - the blocks through the cipher's bulk call, no chaining: the most the
//          cipher can do on this processor (AES-NI runs several blocks at once);
//   CBC  - Crypto++'s own chained mode over the 253 full blocks: encryption
//          carries the same block-to-block dependency as ours, so it is the
//          fair ceiling for EncryptBuffer.
#include "Bench.h"

#include "store/QDBCipher.h"

#include <crypto++/modes.h>
#include <crypto++/rijndael.h>
#include <crypto++/ripemd.h>
#include <crypto++/twofish.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qdbbench {

namespace {

// The page size minus 40 bytes. With 16-byte blocks this is 253 full blocks (4048 bytes) and an
// 8-byte tail, which is why the CBC rows count only 4048 bytes per call.
constexpr size_t kPageDataSize = 4096 - 40;
constexpr std::string_view kPassword = "correct horse battery staple";

// Fills the page with the same bytes on every run: byte i is the low 8 bits of i*131+7. For
// example, byte 1 is 138 and byte 2 is 13 (269 mod 256).
std::vector<uint8_t> PageData() {
    std::vector<uint8_t> page(kPageDataSize);
    for (size_t i = 0; i < page.size(); ++i) {
        page[i] = uint8_t(i * 131 + 7);
    }
    return page;
}

template <class Hash>
std::vector<uint8_t> KeyFromPassword(size_t keyLength) {
    // The key is the password's digest, cut or zero-padded to keyLength. With RIPEMD128 at 16 and
    // RIPEMD256 at 32, as registered below, the digest is used whole.
    std::vector<uint8_t> digest(Hash::DIGESTSIZE);
    Hash().CalculateDigest(digest.data(), reinterpret_cast<const uint8_t*>(kPassword.data()), kPassword.size());
    digest.resize(keyLength);
    return digest;
}

// ECB over the full blocks and the engine's rule for the 8-byte tail, with a
// ready key: the cipher alone.
template <class Transform, class TailCipher>
void EcbPage(const Transform& bulk, const TailCipher& tail, uint8_t* page) {
    constexpr size_t n = Transform::BLOCKSIZE;
    const size_t full = kPageDataSize / n * n;
    // Processes the full blocks in place in one bulk call. BT_AllowParallel lets the cipher handle
    // several blocks together, which is what makes this the ceiling.
    bulk.AdvancedProcessBlocks(page, nullptr, page, full, CryptoPP::BlockTransformation::BT_AllowParallel);
    uint8_t stream[n];
    // The tail is XORed with the encryption of an all-0xFF block, so the same step undoes itself.
    // That is why callers pass the encryption object as tail for decryption too.
    std::memset(stream, 0xFF, n);
    tail.ProcessBlock(stream);
    for (size_t i = full; i < kPageDataSize; ++i) {
        page[i] ^= stream[i - full];
    }
}

// Registers an encrypt and a decrypt workload for one algorithm code. All keys, pages and cipher
// objects are built inside run, so nothing is set up unless the workload is selected.
template <class Cipher, class Hash>
void AddCipherWorkloads(Registry& registry, uint8_t code, size_t keyLength) {
    const std::string name(qdb::CryptoAlgorithmName(code));
    for (const bool encrypt : {true, false}) {
        const std::string direction = encrypt ? "encrypt" : "decrypt";
        Workload w;
        w.name = "cipher." + name + "." + direction;
        w.description = "code " + std::to_string(code) + ", " + direction + " one 4056-byte page data area: " +
                        "Crypto++ with a ready key beside " + (encrypt ? "EncryptBuffer" : "DecryptBuffer");
        w.run = [code, encrypt, keyLength, name](BenchContext& ctx) {
            // Under --quick each sample is timed for 0.05 s instead of 0.3 s.
            const double minSeconds = ctx.options.quick ? 0.05 : 0.3;
            const std::vector<uint8_t> key = KeyFromPassword<Hash>(keyLength);
            std::vector<uint8_t> page = PageData();
            uint8_t* p = page.data();
            constexpr size_t n = Cipher::BLOCKSIZE;
            const size_t fullBytes = kPageDataSize / n * n;

            // Key schedules are built once here, outside every timed call; this is the "key set
            // once" the reference rows are named for.
            const typename Cipher::Encryption enc(key.data(), key.size());
            const typename Cipher::Decryption dec(key.data(), key.size());
            const std::vector<uint8_t> iv(n, 0xFF);
            typename CryptoPP::CBC_Mode<Cipher>::Encryption cbcEnc(key.data(), key.size(), iv.data());
            typename CryptoPP::CBC_Mode<Cipher>::Decryption cbcDec(key.data(), key.size(), iv.data());
            // Gathers the result of every EncryptBuffer/DecryptBuffer call. It is checked only
            // after measuring, so a failure throws instead of printing rows.
            bool ok = true;

            std::vector<Contender> rows;
            // The samplers capture locals by reference. This holds because MeasureInterleaved
            // calls them before run returns.
            rows.push_back({"Crypto++ ECB, key set once", Role::Reference, "MB/s", [&] {
                                return encrypt ? ThroughputMBps([&] { EcbPage(enc, enc, p); }, kPageDataSize, minSeconds)
                                               : ThroughputMBps([&] { EcbPage(dec, enc, p); }, kPageDataSize, minSeconds);
                            }});
            rows.push_back({"Crypto++ CBC, key set once", Role::Reference, "MB/s", [&] {
                                CryptoPP::CipherModeBase& cbc = encrypt ? static_cast<CryptoPP::CipherModeBase&>(cbcEnc)
                                                                        : static_cast<CryptoPP::CipherModeBase&>(cbcDec);
                                return ThroughputMBps(
                                    [&] {
                                        // Resetting the IV makes every call one independent chain
                                        // from the same IV, as one page is, instead of continuing
                                        // the previous call's chain.
                                        cbc.Resynchronize(iv.data());
                                        cbc.ProcessData(p, p, fullBytes);
                                    },
                                    fullBytes, minSeconds);
                            }});
            rows.push_back({encrypt ? "EncryptBuffer (key made per call)" : "DecryptBuffer (key made per call)",
                            Role::Subject, "MB/s", [&] {
                                return ThroughputMBps(
                                    [&] {
                                        // The page is changed in place, so each call works on the
                                        // previous call's output; only the rate matters, not the
                                        // bytes.
                                        ok &= encrypt ? qdb::EncryptBuffer(code, kPassword, p, kPageDataSize)
                                                      : qdb::DecryptBuffer(code, kPassword, p, kPageDataSize);
                                    },
                                    kPageDataSize, minSeconds);
                            }});
            const std::vector<Figure> figures = MeasureInterleaved(ctx.options.repeats, rows);
            if (!ok) {
                throw std::runtime_error(std::string(encrypt ? "EncryptBuffer" : "DecryptBuffer") +
                                         " reported a failure");
            }
            ctx.report.Rows("cipher." + name + "." + (encrypt ? "encrypt" : "decrypt"), figures);
        };
        registry.Add(std::move(w));
    }
}

// The same measurement as the reference rows, as a standalone sampler for other groups. State
// lives in a shared_ptr held by the returned function, so the key schedules and page outlive this
// call and are built once, not per sample.
template <class Cipher, class Hash>
std::function<double()> RawSampler(bool encrypt, bool chained, size_t keyLength, double minSeconds) {
    struct State {
        std::vector<uint8_t> key, iv, page;
        typename Cipher::Encryption enc;
        typename Cipher::Decryption dec;
        typename CryptoPP::CBC_Mode<Cipher>::Encryption cbcEnc;
        typename CryptoPP::CBC_Mode<Cipher>::Decryption cbcDec;
    };
    auto st = std::make_shared<State>();
    st->key = KeyFromPassword<Hash>(keyLength);
    st->iv.assign(Cipher::BLOCKSIZE, 0xFF);
    st->page = PageData();
    st->enc.SetKey(st->key.data(), st->key.size());
    st->dec.SetKey(st->key.data(), st->key.size());
    st->cbcEnc.SetKeyWithIV(st->key.data(), st->key.size(), st->iv.data());
    st->cbcDec.SetKeyWithIV(st->key.data(), st->key.size(), st->iv.data());
    return [st, encrypt, chained, minSeconds] {
        uint8_t* p = st->page.data();
        const size_t fullBytes = kPageDataSize / Cipher::BLOCKSIZE * Cipher::BLOCKSIZE;
        if (!chained) {
            return encrypt ? ThroughputMBps([&] { EcbPage(st->enc, st->enc, p); }, kPageDataSize, minSeconds)
                           : ThroughputMBps([&] { EcbPage(st->dec, st->enc, p); }, kPageDataSize, minSeconds);
        }
        CryptoPP::CipherModeBase& cbc = encrypt ? static_cast<CryptoPP::CipherModeBase&>(st->cbcEnc)
                                                : static_cast<CryptoPP::CipherModeBase&>(st->cbcDec);
        return ThroughputMBps(
            [&] {
                cbc.Resynchronize(st->iv.data());
                cbc.ProcessData(p, p, fullBytes);
            },
            fullBytes, minSeconds);
    };
}

}  // namespace

// The codes and hashes match RegisterCipherWorkloads; any other code throws invalid_argument.
std::function<double()> RawCipherSampler(uint8_t code, bool encrypt, bool chained, double minSeconds) {
    switch (code) {
        case 0:
            return RawSampler<CryptoPP::Rijndael, CryptoPP::RIPEMD128>(encrypt, chained, 16, minSeconds);
        case 1:
            return RawSampler<CryptoPP::Rijndael, CryptoPP::RIPEMD256>(encrypt, chained, 32, minSeconds);
        case 5:
            return RawSampler<CryptoPP::Twofish, CryptoPP::RIPEMD128>(encrypt, chained, 16, minSeconds);
        default:
            throw std::invalid_argument("no raw cipher reference for algorithm " + std::to_string(code));
    }
}

void RegisterCipherWorkloads(Registry& registry) {
    AddCipherWorkloads<CryptoPP::Rijndael, CryptoPP::RIPEMD128>(registry, 0, 16);
    AddCipherWorkloads<CryptoPP::Rijndael, CryptoPP::RIPEMD256>(registry, 1, 32);
    AddCipherWorkloads<CryptoPP::Twofish, CryptoPP::RIPEMD128>(registry, 5, 16);
}

}  // namespace qdbbench

// Page encryption glue over the Crypto++ block ciphers and hashes.
//
// EncryptBuffer and DecryptBuffer build their own key and cipher objects for
// the call: the password digest (RIPEMD-128 or RIPEMD-256) gives the key, the
// key schedule is run, and the chaining starts from a feedback block of all
// 0xFF. The data is transformed in place. Nothing survives the call; key,
// digest and schedules are wiped on the way out. TQDBPageCipher keeps the
// same objects for the life of an open database instead.
//
// Chaining, for block size n, block encryption E and decryption D:
//   encrypt a full block P:  C = E(P ^ F);   F = F ^ C
//   decrypt a full block C:  P = D(C) ^ F;   F = F ^ C
//   a last partial block of r bytes, either direction: out = in ^ E(F)[0..r)
// So F before block i is 0xFF.. ^ C1 ^ ... ^ C(i-1). Encryption is serial by
// nature; decryption is not, because every F is known from the ciphertext
// alone. DecryptBuffer therefore works in chunks: it computes the chunk's F
// values from the ciphertext first and then hands the whole chunk to the
// cipher's bulk call, which runs several blocks at once where the hardware
// allows (AES-NI pipelines four).
//
// Code 3 is a triple DES over 24-byte blocks: three DES blocks side by side,
// with the second and third 32-bit words swapped between the stages (see
// TripleDes24Encryptor below).
//
// TQDBPageCipher keeps the cipher objects of one key for the life of a
// database; with AES-NI the AES codes go to the kernels of QDBAesNi.cpp, which
// the tests hold to the Crypto++ path here.
#include "store/QDBCipher.h"

#include <crypto++/blowfish.h>
#include <crypto++/des.h>
#include <crypto++/misc.h>
#include <crypto++/rijndael.h>
#include <crypto++/ripemd.h>
#include <crypto++/secblock.h>
#include <crypto++/square.h>
#include <crypto++/twofish.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "store/QDBAesNi.h"

namespace qdb {

// What a page cipher runs on: the library's ciphers or the AES-NI kernels.
class TQDBPageCipher::Engine {
public:
    virtual ~Engine() = default;
    virtual void Encrypt(uint8_t* buffer, size_t len) const = 0;
    virtual void Decrypt(uint8_t* buffer, size_t len) const = 0;
    virtual void EncryptPages(const uint8_t* const* in, uint8_t* const* out, size_t count,
                              size_t len) const = 0;
    virtual bool Interleaved() const { return false; }
};

namespace {

using CryptoPP::BlockTransformation;
using CryptoPP::byte;

enum class KeyHash : uint8_t { Ripemd128, Ripemd256 };

struct AlgorithmInfo {
    std::string_view name;
    KeyHash hash;
    size_t keyLength;  // bytes of the digest used as the key
    size_t blockSize;
};

// Key length = min(digest length, largest key of the cipher); code 3 takes the
// 16 digest bytes and pads them to 24 with zeros (done in DeriveKey).
constexpr std::array<AlgorithmInfo, kCryptoAlgorithmCount> kAlgorithms = {{
    {"Rijndael_128", KeyHash::Ripemd128, 16, 16},
    {"Rijndael_256", KeyHash::Ripemd256, 32, 16},
    {"DES_Single", KeyHash::Ripemd128, 8, 8},
    {"DES_Triple", KeyHash::Ripemd128, 16, 24},
    {"Blowfish", KeyHash::Ripemd256, 32, 8},
    {"Twofish_128", KeyHash::Ripemd128, 16, 16},
    {"Twofish_256", KeyHash::Ripemd256, 32, 16},
    {"Square", KeyHash::Ripemd128, 16, 16},
}};

constexpr size_t kMaxDigest = 32;
constexpr size_t kTripleDesKey = 24;

// The key material of one call: digest bytes, zero-padded to the largest key.
// Wiped when it goes out of scope.
using KeyBytes = CryptoPP::FixedSizeSecBlock<byte, kMaxDigest>;

void DeriveKey(const AlgorithmInfo& info, std::string_view password, KeyBytes& key) {
    // An empty password is hashed as zero bytes; Crypto++ wants a valid
    // pointer even then.
    static const byte kNoBytes[1] = {0};
    const byte* data = password.empty() ? kNoBytes : reinterpret_cast<const byte*>(password.data());
    std::memset(key.data(), 0, key.size());
    if (info.hash == KeyHash::Ripemd128) {
        CryptoPP::RIPEMD128().CalculateDigest(key.data(), data, password.size());
    } else {
        CryptoPP::RIPEMD256().CalculateDigest(key.data(), data, password.size());
    }
}

inline void XorInto(byte* dst, const byte* src, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        dst[i] ^= src[i];
    }
}

// The feedback block F, held as 64-bit words so that the chaining runs in
// registers rather than through memory (every block size is a multiple of 8).
template <size_t N>
class Feedback {
public:
    static_assert(N % 8 == 0);
    Feedback() {
        for (auto& w : m_words) {
            w = ~uint64_t(0);  // the start value: all 0xFF
        }
    }
    // F ^= the block at p.
    void Absorb(const byte* p) {
        for (size_t k = 0; k < kWords; ++k) {
            uint64_t v;
            std::memcpy(&v, p + 8 * k, 8);
            m_words[k] ^= v;
        }
    }
    void Store(byte* p) const { std::memcpy(p, m_words, N); }

private:
    static constexpr size_t kWords = N / 8;
    uint64_t m_words[kWords];
};

// Block encryption for the chaining: a Crypto++ cipher used one block at a time.
template <class Cipher>
class BlockEncryptor {
public:
    static constexpr size_t kBlock = Cipher::BLOCKSIZE;
    BlockEncryptor(const byte* key, size_t keyLength) : m_cipher(key, keyLength) {}
    void Encrypt(byte* block) const { m_cipher.ProcessBlock(block); }
    // block := E(block ^ mask), the xor done inside the cipher's own call.
    void EncryptMasked(byte* block, const byte* mask) const {
        m_cipher.AdvancedProcessBlocks(block, mask, block, kBlock, BlockTransformation::BT_XorInput);
    }
    // count independent blocks in place, through the cipher's bulk call, which
    // runs several at once where the library has a path for it.
    void EncryptBlocks(byte* blocks, size_t count) const {
        m_cipher.AdvancedProcessBlocks(blocks, nullptr, blocks, count * kBlock,
                                       BlockTransformation::BT_AllowParallel);
    }

private:
    typename Cipher::Encryption m_cipher;
};

// Block decryption of count consecutive blocks in place, through the cipher's
// bulk call so that independent blocks may run side by side.
template <class Cipher>
class BlockDecryptor {
public:
    static constexpr size_t kBlock = Cipher::BLOCKSIZE;
    BlockDecryptor(const byte* key, size_t keyLength) : m_cipher(key, keyLength) {}
    void DecryptBlocks(byte* blocks, const byte* xorBlocks, size_t count) const {
        m_cipher.AdvancedProcessBlocks(blocks, xorBlocks, blocks, count * kBlock,
                                       BlockTransformation::BT_AllowParallel);
    }

private:
    typename Cipher::Decryption m_cipher;
};

// Triple DES on a 24-byte block seen as six little-endian 32-bit words w0..w5.
// Encryption: DES-encrypt the three 8-byte blocks with k1, swap w1 and w2,
// DES-decrypt them with k2, swap w1 and w2, DES-encrypt them with k3.
// Decryption is the exact inverse. Swapping whole words moves bytes 4..7 and
// 8..11, so byte order inside the words does not matter.
inline void SwapWords1And2(byte* block) {
    byte tmp[4];
    std::memcpy(tmp, block + 4, 4);
    std::memmove(block + 4, block + 8, 4);
    std::memcpy(block + 8, tmp, 4);
}

template <class Stage>
inline void DesEachThird(const Stage& stage, byte* block) {
    stage.ProcessBlock(block);
    stage.ProcessBlock(block + 8);
    stage.ProcessBlock(block + 16);
}

class TripleDes24Encryptor {
public:
    static constexpr size_t kBlock = 24;
    TripleDes24Encryptor(const byte* key, size_t keyLength)
        : m_k1(key, 8), m_k2(key + 8, 8), m_k3(key + 16, 8) {
        (void)keyLength;
    }
    void EncryptMasked(byte* block, const byte* mask) const {
        XorInto(block, mask, kBlock);
        Encrypt(block);
    }
    void EncryptBlocks(byte* blocks, size_t count) const {
        for (size_t i = 0; i < count; ++i) Encrypt(blocks + i * kBlock);
    }
    void Encrypt(byte* block) const {
        DesEachThird(m_k1, block);
        SwapWords1And2(block);
        DesEachThird(m_k2, block);
        SwapWords1And2(block);
        DesEachThird(m_k3, block);
    }

private:
    CryptoPP::DES::Encryption m_k1;
    CryptoPP::DES::Decryption m_k2;
    CryptoPP::DES::Encryption m_k3;
};

class TripleDes24Decryptor {
public:
    static constexpr size_t kBlock = 24;
    TripleDes24Decryptor(const byte* key, size_t keyLength)
        : m_k1(key, 8), m_k2(key + 8, 8), m_k3(key + 16, 8) {
        (void)keyLength;
    }
    void DecryptBlocks(byte* blocks, const byte* xorBlocks, size_t count) const {
        for (size_t i = 0; i < count; ++i) {
            byte* block = blocks + i * kBlock;
            DesEachThird(m_k3, block);
            SwapWords1And2(block);
            DesEachThird(m_k2, block);
            SwapWords1And2(block);
            DesEachThird(m_k1, block);
            XorInto(block, xorBlocks + i * kBlock, kBlock);
        }
    }

private:
    CryptoPP::DES::Decryption m_k1;
    CryptoPP::DES::Encryption m_k2;
    CryptoPP::DES::Decryption m_k3;
};

// The last r < n bytes: out = in ^ E(F)[0..r).
template <class Encryptor>
void ProcessTail(const Encryptor& enc, const Feedback<Encryptor::kBlock>& feedback, byte* tail, size_t r) {
    byte stream[Encryptor::kBlock];
    feedback.Store(stream);
    enc.Encrypt(stream);
    XorInto(tail, stream, r);
    CryptoPP::SecureWipeArray(stream, Encryptor::kBlock);
}

template <class Encryptor>
void ChainEncrypt(const Encryptor& enc, byte* buffer, size_t len) {
    constexpr size_t n = Encryptor::kBlock;
    Feedback<n> feedback;
    byte mask[n];
    const size_t full = len / n;
    byte* block = buffer;
    for (size_t i = 0; i < full; ++i, block += n) {
        feedback.Store(mask);
        enc.EncryptMasked(block, mask);  // C := E(P ^ F)
        feedback.Absorb(block);          // F := F ^ C
    }
    if (const size_t r = len % n; r != 0) {
        ProcessTail(enc, feedback, block, r);
    }
}

// Several chains in lockstep: each step gathers block i of every chain,
// masked with that chain's feedback, encrypts them in one bulk call and
// scatters them back. The chains do not depend on each other, so their
// blocks may run side by side.
template <class Encryptor>
void ChainEncryptLockstep(const Encryptor& enc, const byte* const* in, byte* const* out, size_t count,
                          size_t len) {
    constexpr size_t n = Encryptor::kBlock;
    constexpr size_t kGroup = 8;
    const size_t full = len / n;
    for (size_t first = 0; first < count; first += kGroup) {
        const size_t chains = std::min(kGroup, count - first);
        std::array<Feedback<n>, kGroup> feedback;
        byte step[kGroup * n];
        for (size_t i = 0; i < full; ++i) {
            for (size_t c = 0; c < chains; ++c) {
                feedback[c].Store(step + c * n);
                XorInto(step + c * n, in[first + c] + i * n, n);
            }
            enc.EncryptBlocks(step, chains);
            for (size_t c = 0; c < chains; ++c) {
                std::memcpy(out[first + c] + i * n, step + c * n, n);
                feedback[c].Absorb(step + c * n);
            }
        }
        if (const size_t r = len % n; r != 0) {
            for (size_t c = 0; c < chains; ++c) {
                byte* tail = out[first + c] + full * n;
                if (tail != in[first + c] + full * n) std::memcpy(tail, in[first + c] + full * n, r);
                ProcessTail(enc, feedback[c], tail, r);
            }
        }
        CryptoPP::SecureWipeArray(step, sizeof step);
    }
}

template <class Decryptor, class Encryptor>
void ChainDecrypt(const Decryptor& dec, const Encryptor& enc, byte* buffer, size_t len) {
    constexpr size_t n = Decryptor::kBlock;
    static_assert(n == Encryptor::kBlock);
    // Blocks per bulk call: enough to keep a pipelined cipher busy while the
    // feedback values of the chunk stay in a small stack array.
    constexpr size_t kChunkBlocks = 32;
    const size_t full = len / n;
    Feedback<n> feedback;
    byte masks[kChunkBlocks * n];
    for (size_t done = 0; done < full;) {
        const size_t count = std::min(kChunkBlocks, full - done);
        byte* chunk = buffer + done * n;
        // masks[i] = F before block i; F moves on by the ciphertext block.
        for (size_t i = 0; i < count; ++i) {
            feedback.Store(masks + i * n);
            feedback.Absorb(chunk + i * n);
        }
        dec.DecryptBlocks(chunk, masks, count);  // P := D(C) ^ F
        done += count;
    }
    if (const size_t r = len % n; r != 0) {
        ProcessTail(enc, feedback, buffer + full * n, r);
    }
}

// The cipher objects of one key, kept for many buffers.
template <class Encryptor, class Decryptor>
class LibraryEngine final : public TQDBPageCipher::Engine {
public:
    LibraryEngine(const byte* key, size_t keyLength) : m_enc(key, keyLength), m_dec(key, keyLength) {}
    void Encrypt(byte* buffer, size_t len) const override { ChainEncrypt(m_enc, buffer, len); }
    void Decrypt(byte* buffer, size_t len) const override { ChainDecrypt(m_dec, m_enc, buffer, len); }
    void EncryptPages(const byte* const* in, byte* const* out, size_t count, size_t len) const override {
        if (count == 1) {
            if (out[0] != in[0]) std::memcpy(out[0], in[0], len);
            ChainEncrypt(m_enc, out[0], len);
        } else {
            ChainEncryptLockstep(m_enc, in, out, count, len);
        }
    }

private:
    Encryptor m_enc;
    Decryptor m_dec;
};

template <class Cipher>
using CipherEngine = LibraryEngine<BlockEncryptor<Cipher>, BlockDecryptor<Cipher>>;

class AesNiEngine final : public TQDBPageCipher::Engine {
public:
    AesNiEngine(const byte* key, size_t keyLength) { AesNiExpandKey(key, keyLength, m_key); }
    ~AesNiEngine() override { CryptoPP::SecureWipeBuffer(reinterpret_cast<byte*>(&m_key), sizeof m_key); }
    void Encrypt(byte* buffer, size_t len) const override {
        const byte* in = buffer;
        AesNiChainEncrypt(m_key, &in, &buffer, 1, len);
    }
    void Decrypt(byte* buffer, size_t len) const override { AesNiChainDecrypt(m_key, buffer, len); }
    void EncryptPages(const byte* const* in, byte* const* out, size_t count, size_t len) const override {
        AesNiChainEncrypt(m_key, in, out, count, len);
    }
    bool Interleaved() const override { return true; }

private:
    TQDBAesNiKey m_key;
};

// The engine of a code over a derived key; nullptr for an unknown code.
std::unique_ptr<TQDBPageCipher::Engine> MakeEngine(uint8_t algorithm, const byte* key, bool allowAesNi) {
    if (algorithm >= kCryptoAlgorithmCount) return nullptr;
    const AlgorithmInfo& info = kAlgorithms[algorithm];
    switch (static_cast<TQDBCryptoAlgorithm>(algorithm)) {
        case TQDBCryptoAlgorithm::Rijndael_128:
        case TQDBCryptoAlgorithm::Rijndael_256:
            if (allowAesNi && AesNiAvailable()) return std::make_unique<AesNiEngine>(key, info.keyLength);
            return std::make_unique<CipherEngine<CryptoPP::Rijndael>>(key, info.keyLength);
        case TQDBCryptoAlgorithm::DES_Single:
            return std::make_unique<CipherEngine<CryptoPP::DES>>(key, info.keyLength);
        case TQDBCryptoAlgorithm::DES_Triple:
            // The 16 digest bytes are followed by 8 zero bytes (DeriveKey zeroed
            // the key before hashing into it), so k3 is all zero.
            return std::make_unique<LibraryEngine<TripleDes24Encryptor, TripleDes24Decryptor>>(key,
                                                                                               kTripleDesKey);
        case TQDBCryptoAlgorithm::Blowfish:
            return std::make_unique<CipherEngine<CryptoPP::Blowfish>>(key, info.keyLength);
        case TQDBCryptoAlgorithm::Twofish_128:
        case TQDBCryptoAlgorithm::Twofish_256:
            return std::make_unique<CipherEngine<CryptoPP::Twofish>>(key, info.keyLength);
        case TQDBCryptoAlgorithm::Square:
            return std::make_unique<CipherEngine<CryptoPP::Square>>(key, info.keyLength);
    }
    return nullptr;
}

// A fresh engine for one call of EncryptBuffer or DecryptBuffer.
std::unique_ptr<TQDBPageCipher::Engine> EngineFor(uint8_t algorithm, std::string_view password) {
    if (algorithm >= kCryptoAlgorithmCount) return nullptr;
    KeyBytes key;
    DeriveKey(kAlgorithms[algorithm], password, key);
    // The one-call functions stay on the library's ciphers: they are the
    // reference the page cipher's kernels are held to.
    return MakeEngine(algorithm, key.data(), false);
}

bool TransformBuffer(bool encrypt, uint8_t algorithm, std::string_view password, uint8_t* buffer,
                     size_t len) noexcept {
    if (algorithm >= kCryptoAlgorithmCount || (buffer == nullptr && len != 0)) {
        return false;
    }
    try {
        const std::unique_ptr<TQDBPageCipher::Engine> engine = EngineFor(algorithm, password);
        if (!engine) return false;
        if (encrypt) {
            engine->Encrypt(buffer, len);
        } else {
            engine->Decrypt(buffer, len);
        }
        return true;
    } catch (...) {
        // A cipher failure is reported through the result only.
        return false;
    }
}

}  // namespace

std::string_view CryptoAlgorithmName(uint8_t code) {
    return code < kCryptoAlgorithmCount ? kAlgorithms[code].name : std::string_view();
}

size_t CryptoBlockSize(uint8_t code) {
    return code < kCryptoAlgorithmCount ? kAlgorithms[code].blockSize : 0;
}

bool EncryptBuffer(uint8_t algorithm, std::string_view password, uint8_t* buffer, size_t len) {
    return TransformBuffer(true, algorithm, password, buffer, len);
}

bool DecryptBuffer(uint8_t algorithm, std::string_view password, uint8_t* buffer, size_t len) {
    return TransformBuffer(false, algorithm, password, buffer, len);
}

// ---- TQDBPageCipher ----

TQDBPageCipher::TQDBPageCipher(uint8_t algorithm, std::string_view password) : m_algorithm(algorithm) {
    if (algorithm >= kCryptoAlgorithmCount) return;
    try {
        KeyBytes key;
        DeriveKey(kAlgorithms[algorithm], password, key);
        m_engine = MakeEngine(algorithm, key.data(), true);
    } catch (...) {
        // A key the library refuses leaves the cipher invalid.
        m_engine.reset();
    }
}

TQDBPageCipher::~TQDBPageCipher() = default;

bool TQDBPageCipher::Interleaved() const {
    return m_engine && m_engine->Interleaved();
}

bool TQDBPageCipher::Encrypt(uint8_t* buffer, size_t len) const {
    if (!m_engine || (buffer == nullptr && len != 0)) return false;
    try {
        m_engine->Encrypt(buffer, len);
        return true;
    } catch (...) {
        return false;
    }
}

bool TQDBPageCipher::Decrypt(uint8_t* buffer, size_t len) const {
    if (!m_engine || (buffer == nullptr && len != 0)) return false;
    try {
        m_engine->Decrypt(buffer, len);
        return true;
    } catch (...) {
        return false;
    }
}

bool TQDBPageCipher::EncryptPages(const uint8_t* const* in, uint8_t* const* out, size_t count,
                                  size_t len) const {
    if (!m_engine) return false;
    if (count == 0) return true;
    for (size_t i = 0; i < count; ++i) {
        if ((in[i] == nullptr || out[i] == nullptr) && len != 0) return false;
    }
    try {
        m_engine->EncryptPages(in, out, count, len);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace qdb

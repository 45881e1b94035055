// Page encryption glue: key set-up from the password digest, the engine's
// block chaining (no padding, no stored vector) and the eight algorithm codes.
// Store layer; uses the Crypto++ block ciphers and hashes one block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qdb {

// The password as typed (compared and hashed byte for byte) and the algorithm
// code. At open the store replaces CryptoAlgorithm with the stored code.
struct TQDBPassword {
    std::string Password;
    uint8_t CryptoAlgorithm = 0;
};

enum class TQDBCryptoAlgorithm : uint8_t {
    Rijndael_128 = 0,
    Rijndael_256 = 1,
    DES_Single = 2,
    DES_Triple = 3,
    Blowfish = 4,
    Twofish_128 = 5,
    Twofish_256 = 6,
    Square = 7,
};

constexpr uint8_t kCryptoAlgorithmCount = 8;
constexpr uint8_t kDefaultCryptoAlgorithm = 0;

// "Rijndael_128" ... "Square"; an empty view for a code above 7.
std::string_view CryptoAlgorithmName(uint8_t code);

// Block size in bytes of the algorithm's chaining unit (16, 8 or 24); 0 for an
// unknown code.
size_t CryptoBlockSize(uint8_t code);

// Transform len bytes of buffer in place under the algorithm and password.
// Each call is independent: fresh cipher, fresh key from the password digest,
// feedback starting at all 0xFF. Length is preserved. Returns false (and
// leaves the buffer in an unspecified state) for an unknown code or when the
// cipher library fails; never throws.
bool EncryptBuffer(uint8_t algorithm, std::string_view password, uint8_t* buffer, size_t len);
bool DecryptBuffer(uint8_t algorithm, std::string_view password, uint8_t* buffer, size_t len);

// The page cipher of an open database: the key of one algorithm and password
// derived and scheduled once, so that pages are transformed without a key
// set-up each. Every transform gives exactly the bytes EncryptBuffer and
// DecryptBuffer give. The key material is wiped when the object goes.
//
// On a processor with AES-NI the AES codes (0 and 1) run on the kernels of
// QDBAesNi.h: EncryptPages advances up to sixteen pages side by side (eight
// without VAES), and decryption takes sixteen (eight) blocks at a time. Every
// other code, and the AES codes without AES-NI, run on the Crypto++ ciphers;
// EncryptPages then steps its pages in turn, one block each, so that the
// processor may overlap independent blocks.
class TQDBPageCipher {
public:
    // Error (false from Valid()) for an unknown code or a key the cipher
    // library refuses; never throws.
    TQDBPageCipher(uint8_t algorithm, std::string_view password);
    ~TQDBPageCipher();
    TQDBPageCipher(const TQDBPageCipher&) = delete;
    TQDBPageCipher& operator=(const TQDBPageCipher&) = delete;

    bool Valid() const { return m_engine != nullptr; }
    uint8_t Algorithm() const { return m_algorithm; }
    // The AES-NI kernels serve this cipher.
    bool Interleaved() const;

    // In place, as EncryptBuffer / DecryptBuffer. False when not Valid().
    bool Encrypt(uint8_t* buffer, size_t len) const;
    bool Decrypt(uint8_t* buffer, size_t len) const;
    // Encrypts count buffers of len bytes each, every one its own chain, as
    // count calls of Encrypt would: in[i] into out[i], which is in[i] itself
    // or a buffer that does not overlap it. False when not Valid().
    bool EncryptPages(const uint8_t* const* in, uint8_t* const* out, size_t count, size_t len) const;

    class Engine;

private:
    uint8_t m_algorithm;
    std::unique_ptr<Engine> m_engine;
};

}  // namespace qdb

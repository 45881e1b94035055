// Page encryption glue: key set-up from the password digest, the engine's
// block chaining (no padding, no stored vector) and the eight algorithm codes.
// Store layer; uses the Crypto++ block ciphers and hashes one block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace qdb

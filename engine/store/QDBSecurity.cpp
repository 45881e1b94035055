// Password-check block: creation with random check bytes and verification at
// open. The random bytes come from getrandom(2), the kernel's cryptographic
// generator; bytes of value 255 are drawn again so that every check byte is
// uniform over 0..254.
#include "store/QDBSecurity.h"

#include "store/QDBByteIO.h"
#include "store/QDBCrc32.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace qdb {

namespace {

// Fills out with bytes 0..254 from the kernel generator. False when the
// generator fails for a reason other than an interrupted call.
bool FillRandomCheckBytes(uint8_t* out, size_t count) {
    std::array<uint8_t, 64> pool;
    size_t filled = 0;
    while (filled < count) {
        const ssize_t got = getrandom(pool.data(), pool.size(), 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (ssize_t i = 0; i < got && filled < count; ++i) {
            if (pool[i] != 255) {
                out[filled++] = pool[i];
            }
        }
    }
    std::fill(pool.begin(), pool.end(), uint8_t(0));
    return true;
}

void ClearToEmptyBlock(CheckBlock block) {
    std::fill(block.begin(), block.end(), uint8_t(0));
    StoreLE<uint16_t>(block.data() + kCheckBlockSizeOffset, uint16_t(kCheckBlockSize));
}

}  // namespace

bool FillPasswordCheckBlock(CheckBlock block, const TQDBPassword& password) {
    ClearToEmptyBlock(block);
    if (password.Password.empty()) {
        return true;
    }
    if (password.CryptoAlgorithm >= kCryptoAlgorithmCount) {
        return false;
    }
    uint8_t* check = block.data() + kCheckDataOffset;
    if (!FillRandomCheckBytes(check, kCheckDataSize)) {
        ClearToEmptyBlock(block);
        return false;
    }
    block[kCheckBlockAlgorithmOffset] = password.CryptoAlgorithm;
    StoreLE<uint32_t>(block.data() + kCheckCrcOffset, EngineCrc32(check, kCheckDataSize));
    if (!EncryptBuffer(password.CryptoAlgorithm, password.Password, check, kCheckDataSize)) {
        ClearToEmptyBlock(block);
        return false;
    }
    return true;
}

uint8_t CheckBlockAlgorithm(ConstCheckBlock block) {
    return block[kCheckBlockAlgorithmOffset];
}

bool VerifyPasswordCheckBlock(ConstCheckBlock block, std::string_view password) {
    std::array<uint8_t, kCheckDataSize> plain;
    std::memcpy(plain.data(), block.data() + kCheckDataOffset, kCheckDataSize);
    if (!DecryptBuffer(CheckBlockAlgorithm(block), password, plain.data(), plain.size())) {
        return false;
    }
    return EngineCrc32(plain.data(), plain.size()) == LoadLE<uint32_t>(block.data() + kCheckCrcOffset);
}

}  // namespace qdb

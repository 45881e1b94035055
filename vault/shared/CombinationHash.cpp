// PBKDF2 through Crypto++; the comparison of derived keys runs in constant
// time and the plain form of older vaults is compared the same way.
#include "shared/CombinationHash.h"

#include <cryptopp/hmac.h>
#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <QByteArray>
#include <QStringList>
#include <algorithm>

namespace {

// The scheme is both the prefix IsHashed tests and the first `$`-separated part Matches expects.
constexpr char kScheme[] = "pbkdf2-sha256";
// Matches rejects a decoded salt or key of any other length.
constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32;
// Make's time budget. DeriveKey keeps iterating beyond kMinIterations until this much time has
// passed.
constexpr double kCalibrationSeconds = 0.1;

// Derives the key; with a positive time budget the count grows until the
// budget is spent, and the count used is returned.
unsigned derive(const QByteArray& secret, const QByteArray& salt, unsigned iterations, double seconds,
                QByteArray& key) {
    // The key buffer is sized before the call, so DeriveKey writes exactly 32 bytes into it.
    key.resize(kKeyBytes);
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> kdf;
    // With a zero time budget the count is exactly `iterations`. With a positive budget, DeriveKey
    // returns the larger count it actually ran.
    const size_t used = kdf.DeriveKey(reinterpret_cast<CryptoPP::byte*>(key.data()), kKeyBytes, 0,
                                      reinterpret_cast<const CryptoPP::byte*>(secret.constData()),
                                      static_cast<size_t>(secret.size()),
                                      reinterpret_cast<const CryptoPP::byte*>(salt.constData()),
                                      static_cast<size_t>(salt.size()), iterations, seconds);
    return static_cast<unsigned>(used);
}

bool sameBytes(const QByteArray& a, const QByteArray& b) {
    // Unequal lengths fail at once; only equal-length buffers go through the constant-time
    // comparison.
    if (a.size() != b.size()) return false;
    return CryptoPP::VerifyBufsEqual(reinterpret_cast<const CryptoPP::byte*>(a.constData()),
                                     reinterpret_cast<const CryptoPP::byte*>(b.constData()),
                                     static_cast<size_t>(a.size()));
}

QByteArray randomSalt() {
    QByteArray salt(kSaltBytes, '\0');
    CryptoPP::AutoSeededRandomPool rng;
    // AutoSeededRandomPool seeds itself from the operating system, so each call gives a fresh
    // salt.
    rng.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(salt.data()), kSaltBytes);
    return salt;
}

QString format(unsigned iterations, const QByteArray& salt, const QByteArray& key) {
    // With 250000 iterations, the 16-byte salt encodes to 24 base64 characters and the 32-byte key
    // to 44. That makes a 90-character value, well under kMaxStoredLength.
    return QStringLiteral("%1$%2$%3$%4")
        .arg(QLatin1String(kScheme))
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
}

}  // namespace

QString TCombinationHash::Make(const QString& digits) {
    const QByteArray salt = randomSalt();
    QByteArray key;
    const unsigned used = derive(digits.toUtf8(), salt, kMinIterations, kCalibrationSeconds, key);
    // When calibration overshoots the ceiling, the key is derived again with a new salt at
    // kMaxIterations, and the first key is discarded.
    if (used > kMaxIterations) return Make(digits, kMaxIterations);
    return format(used, salt, key);
}

QString TCombinationHash::Make(const QString& digits, unsigned iterations) {
    // A count of 0 becomes 1, and 60000000 becomes 50000000.
    iterations = std::clamp(iterations, 1u, kMaxIterations);
    const QByteArray salt = randomSalt();
    QByteArray key;
    derive(digits.toUtf8(), salt, iterations, 0.0, key);
    return format(iterations, salt, key);
}

bool TCombinationHash::IsHashed(const QString& stored) {
    return stored.startsWith(QLatin1String(kScheme) + QLatin1Char('$'));
}

bool TCombinationHash::IsPlain(const QString& stored) {
    // Exactly eight ASCII digits: "12345678" is plain, while "1234567" and "1234567a" are not.
    if (stored.size() != 8) return false;
    return std::all_of(stored.begin(), stored.end(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

bool TCombinationHash::Matches(const QString& digits, const QString& stored) {
    // The plain form is compared as UTF-8 bytes, so digits of another length fail on size.
    if (IsPlain(stored)) return sameBytes(digits.toUtf8(), stored.toUtf8());
    // The length cap is checked before any splitting or decoding work is done.
    if (!IsHashed(stored) || stored.size() > kMaxStoredLength) return false;
    const QStringList parts = stored.split(QLatin1Char('$'));
    // Base64 never contains '$', so a well-formed value splits into exactly four parts.
    if (parts.size() != 4) return false;
    bool ok = false;
    const unsigned iterations = parts[1].toUInt(&ok);
    // The stored count must lie within the same bounds Make uses.
    if (!ok || iterations < 1 || iterations > kMaxIterations) return false;
    const auto decode = [](const QString& text, int expected, QByteArray& out) {
        const auto result =
            QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        out = result.decoded;
        return result.decodingStatus == QByteArray::Base64DecodingStatus::Ok && out.size() == expected;
    };
    QByteArray salt;
    QByteArray expectedKey;
    if (!decode(parts[2], kSaltBytes, salt) || !decode(parts[3], kKeyBytes, expectedKey)) return false;
    QByteArray key;
    // The stored count is used with a zero time budget, so the derivation repeats exactly what
    // Make did.
    derive(digits.toUtf8(), salt, iterations, 0.0, key);
    return sameBytes(key, expectedKey);
}

// Safe and folder combinations as the vault stores them: a salted slow hash
// (PBKDF2-HMAC-SHA256) in the text form
//   "pbkdf2-sha256$<iterations>$<salt, base64>$<derived key, base64>"
// with a random 16-byte salt per value and an iteration count calibrated to
// about 100 ms on the machine that sets the value. A vault restored from an
// older backup may still hold a plain 8-digit value; it is accepted until the
// next proved entry replaces it with its hashed form. Vault layer; calls
// Crypto++ only.
#pragma once

#include <QString>

class TCombinationHash {
public:
    // The longest stored form; the "Lock" and "Root" fields are at least this wide.
    static constexpr int kMaxStoredLength = 128;
    static constexpr unsigned kMinIterations = 10000;
    static constexpr unsigned kMaxIterations = 50000000;

    // Hashes the digits with a fresh salt and an iteration count calibrated to
    // about 100 ms here.
    static QString Make(const QString& digits);
    // Hashes with a fixed iteration count (clamped to the bounds above).
    static QString Make(const QString& digits, unsigned iterations);

    // True when the entered digits prove the stored value, hashed or plain.
    // A malformed stored value proves nothing.
    static bool Matches(const QString& digits, const QString& stored);

    // The stored value is in the hashed form (well formed or not).
    static bool IsHashed(const QString& stored);
    // The stored value is a plain combination of an older vault.
    static bool IsPlain(const QString& stored);
};

// Records of the vault-like table workload and the read checksum.
#include "TableSubject.h"

#include <cstdio>
#include <random>

namespace qdbbench {

namespace {

// Lower-case letters appear twice, so each is drawn about twice as often as any other character.
constexpr std::string_view kAlphabet =
    "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,-@/abcdefghijklmnopqrstuvwxyz";

// Each character is drawn independently, with a length uniform in minLen..maxLen inclusive; every
// draw advances the shared rng, so call order fixes the output for a seed.
std::string RandomText(std::mt19937_64& rng, size_t minLen, size_t maxLen) {
    std::uniform_int_distribution<size_t> len(minLen, maxLen);
    std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
    std::string s(len(rng), ' ');
    for (auto& c : s) {
        c = kAlphabet[pick(rng)];
    }
    return s;
}

// Reads only the length and the first and last byte, so it costs the same at any length; "ab"
// gives (2 << 16) ^ ('a' << 8) ^ 'b', and empty text gives 0.
uint64_t TextDigest(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    return (uint64_t(s.size()) << 16) ^ (uint64_t(uint8_t(s.front())) << 8) ^ uint8_t(s.back());
}

}  // namespace

std::vector<VaultRecord> MakeVaultRecords(size_t count, uint64_t seed, int64_t folders) {
    std::mt19937_64 rng(seed);
    // Inclusive range, so folders must be at least 1.
    std::uniform_int_distribution<int64_t> folder(1, folders);
    std::vector<VaultRecord> records(count);
    for (size_t i = 0; i < count; ++i) {
        VaultRecord& r = records[i];
        r.folder = folder(rng);
        // Multiplying by an odd constant permutes 32-bit numbers, so the
        // 8-digit prefix is unique and its order scatters the records.
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%08x ", uint32_t(i) * 0x9E3779B1u ^ uint32_t(seed));
        r.fields[0] = prefix + RandomText(rng, 11, 51);  // 20..60 characters
        for (size_t f = 1; f < r.fields.size(); ++f) {
            r.fields[f] = RandomText(rng, 5, 60);
        }
        r.notes = RandomText(rng, 180, 220);
    }
    return records;
}

// Arithmetic wraps modulo 2^64; the five fields are weighted 3 to 7 and the notes 11, so the same
// text counts differently in each field.
uint64_t RowChecksum(int64_t id, int64_t folder, const std::array<std::string_view, 5>& fields,
                     std::string_view notes) {
    uint64_t sum = uint64_t(id) * 1000003u + uint64_t(folder);
    for (size_t f = 0; f < fields.size(); ++f) {
        sum += TextDigest(fields[f]) * (f + 3);
    }
    return sum + TextDigest(notes) * 11;
}

ReadTally ExpectedTally(const std::vector<VaultRecord>& records) {
    ReadTally tally;
    for (size_t i = 0; i < records.size(); ++i) {
        const VaultRecord& r = records[i];
        tally.records++;
        // Record i is paired with identity i + 1, so a read matches only if its rows carry
        // identities counting from 1 in this order.
        tally.checksum += RowChecksum(int64_t(i + 1), r.folder,
                                      {r.fields[0], r.fields[1], r.fields[2], r.fields[3], r.fields[4]}, r.notes);
    }
    return tally;
}

}  // namespace qdbbench

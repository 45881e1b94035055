// Text-like test data for the compression and value workloads: what a vault
// export looks like (numbered records of titles, logins, addresses, random
// passwords and prose notes), so that compressors and collators see the kind
// of bytes the vault stores rather than zeros or noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qdbbench {

// size bytes of record lines made from a fixed seed (the same bytes on every
// run and machine). About a tenth of each line is random password characters,
// the rest words drawn with a skew towards the common ones.
std::vector<uint8_t> MakeTextRecords(size_t size, uint64_t seed);

// count short words and phrases of 3 to 24 bytes (titles, names, logins) in
// mixed case, from the same vocabulary.
std::vector<std::string> MakeShortTexts(size_t count, uint64_t seed);

}  // namespace qdbbench

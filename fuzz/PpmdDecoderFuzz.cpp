// Fuzz target over the PPMd variant G coder (compression code 3), for
// libFuzzer under the address and undefined-behaviour sanitizers. Calls the
// store layer only.
//
// Each input is used three ways:
//  1. as a whole code-3 stream, header word included, through
//     DecompressBuffer: foreign headers must be refused;
//  2. as the coded bytes behind a sound header whose order (2..16) and
//     memory (1..4 MiB) come from the first two bytes, so that the fuzzer
//     spends its time in the model rather than on the header;
//  3. as plain bytes compressed at a mode from the first byte, which must
//     come back unchanged.
// Decoding may fail or produce bytes, but never past the cap, never with a
// crash, a hang or a report from a sanitizer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "store/QDBByteIO.h"
#include "store/QDBCompression.h"
#include "store/QDBPpmdCoder.h"

namespace {

constexpr uint8_t kPpm = 3;
constexpr size_t kCap = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keep the model heap between runs, as an open BLOB stream does.
    static qdb::TQDBPpmdModelLease lease;
    std::vector<uint8_t> out;

    qdb::DecompressBuffer(kPpm, data, size, 4096, out, kCap);
    if (out.size() > kCap) std::abort();

    if (size >= 2) {
        const qdb::TQDBPpmdSettings settings{2 + data[0] % 15, 1 + data[1] % 4};
        std::vector<uint8_t> stream(4);
        qdb::StoreLE<uint32_t>(stream.data(), qdb::PpmdHeaderWord(settings));
        stream.insert(stream.end(), data + 2, data + size);
        qdb::DecompressBuffer(kPpm, stream.data(), stream.size(), 4096, out, kCap);
        if (out.size() > kCap) std::abort();
    }

    if (size >= 1 && size <= 64 * 1024) {
        const uint8_t mode = uint8_t(1 + data[0] % 9);
        std::vector<uint8_t> packed, back;
        if (!qdb::CompressBuffer(kPpm, mode, data, size, packed)) std::abort();
        if (!qdb::DecompressBuffer(kPpm, packed.data(), packed.size(), size, back) || back.size() != size ||
            !std::equal(back.begin(), back.end(), data)) {
            std::abort();
        }
    }
    return 0;
}

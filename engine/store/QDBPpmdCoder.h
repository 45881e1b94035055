// Whole-buffer PPMd variant G compression, compression code 3 of
// CompressBuffer / DecompressBuffer: the mode table, the stream header word,
// and the model memory each thread keeps between calls. Store layer; calls
// the PPMd model.
//
// A stream is a 4-byte little-endian header word followed by the range-coded
// bytes:
//   bits 0..3   model order - 1          (orders 2..16)
//   bits 4..11  model memory in MiB - 1  (1..256 MiB)
//   bits 12..15 6, the variant letter G  (the word carries 0x6000)
//   bits 16..31 0
// The coded bytes end themselves: the last byte of the value is followed by
// an escape out of the order-0 context and the coder's final four bytes.
//
// Model memory. A model takes as much memory as its header names (100 MiB at
// modes 8 and 9), so each thread keeps one model heap and reuses it for every
// call while it holds a TQDBPpmdModelLease (every open code-3 BLOB stream
// holds one); the heap is given back when the thread's last lease goes. A
// call made with no lease held takes one for its own duration. When the
// memory cannot be had the call fails (returns false); nothing is thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qdb {

struct TQDBPpmdSettings {
    int Order = 0;
    int MemoryMB = 0;
};

// The order and model memory of compression mode 1..9; none for any other.
std::optional<TQDBPpmdSettings> PpmdModeSettings(uint8_t mode);

// The header word of a stream with these settings (order 2..16, memory
// 1..256 MiB).
uint32_t PpmdHeaderWord(const TQDBPpmdSettings& settings);
// The settings of a header word; none when the word is not that of a stream
// this coder reads: another variant letter, bits above 15 set, or an order
// below 2.
std::optional<TQDBPpmdSettings> PpmdParseHeaderWord(uint32_t word);

// Compresses inputLen bytes (at least 1) into output (header word first)
// with the settings of mode 1..9. False, output unspecified, for another
// mode, an empty input, or model memory that cannot be had.
bool PpmdCompress(uint8_t mode, const uint8_t* input, size_t inputLen, std::vector<uint8_t>& output);

// Decompresses one stream into output, never more than cap bytes, with room
// for min(initialRoom, cap) bytes made first. False, output unspecified, for
// a header it does not read, a stream that is damaged, cut short or longer
// than cap, an empty result, and model memory that cannot be had. Bytes after
// the end of the stream are ignored.
bool PpmdDecompress(const uint8_t* input, size_t inputLen, size_t initialRoom, size_t cap,
                    std::vector<uint8_t>& output);

namespace detail {
class PpmdThreadModel;
}

// Keeps the calling thread's model memory from one call to the next while
// it lives. Taking one allocates nothing; the memory comes with the first
// call that needs it. May be destroyed on another thread than the one that
// took it.
class TQDBPpmdModelLease {
public:
    TQDBPpmdModelLease();
    ~TQDBPpmdModelLease();
    TQDBPpmdModelLease(const TQDBPpmdModelLease&) = delete;
    TQDBPpmdModelLease& operator=(const TQDBPpmdModelLease&) = delete;

    // Bytes of model heap the calling thread holds now (0 when none), for
    // those who watch memory.
    static size_t ThreadHeapBytes();

private:
    std::shared_ptr<detail::PpmdThreadModel> m_model;
};

}  // namespace qdb

// One BLOB value as a seekable stream of its uncompressed bytes, kept in a
// borrowed raw stream either plainly (algorithm 0) or as a chain of
// independently compressed blocks, each a 20-byte block header followed by
// its compressed bytes. Also the 32-byte BLOB descriptor through which BLOB
// storage and the stream exchange a value's layout. Store layer; calls the
// stream classes, the compressor and the engine CRC-32.
//
// A stream of code 3 (PPMd) holds its thread's PPMd model memory while it is
// open, so that its blocks share one model heap instead of allocating one
// per block; the memory goes back when the thread's last such stream closes.
//
// Block i holds uncompressed bytes i*B .. i*B+B-1 of the value (B = block
// size); every block but the last holds exactly B bytes. Block header,
// little-endian:
//   0 int32  BlockCompressedSize    bytes after the header
//   4 int32  BlockUncompressedSize  bytes this block holds
//   8 uint32 BlockCRC               engine CRC-32 of the uncompressed bytes
//  12 int64  NextBlockOffset        20 + BlockCompressedSize
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/QDBPpmdCoder.h"
#include "store/QDBStreams.h"

namespace qdb {

// The layout of one BLOB value (32 bytes on disk, little-endian):
//   0 int32 BlockSize, 4 int64 BlockCount, 12 int64 BlobSize,
//   20 int64 StartPosition, 28 uint8 CompressionAlgorithm,
//   29 uint8 CompressionMode, 30 two reserved bytes (written as 0).
struct TQDBBLOBDescriptor {
    static constexpr size_t kSize = 32;

    int32_t BlockSize = 0;
    int64_t BlockCount = 0;
    int64_t BlobSize = 0;
    int64_t StartPosition = 0;
    uint8_t CompressionAlgorithm = 0;
    uint8_t CompressionMode = 0;

    std::array<uint8_t, kSize> Serialize() const;
    // Takes the fields as they stand; the stream checks them when it opens.
    static TQDBBLOBDescriptor Parse(std::span<const uint8_t, kSize> bytes);
};

struct TQDBCompressedStreamBlockHeader {
    static constexpr size_t kSize = 20;

    int32_t BlockCompressedSize = 0;
    int32_t BlockUncompressedSize = 0;
    uint32_t BlockCRC = 0;
    int64_t NextBlockOffset = 0;

    std::array<uint8_t, kSize> Serialize() const;
    static TQDBCompressedStreamBlockHeader Parse(std::span<const uint8_t, kSize> bytes);
};

// The headers of a value's blocks, each with the raw-stream position of its
// first header byte.
class TQDBCompressedStreamBlockHeadersArray {
public:
    struct Item {
        TQDBCompressedStreamBlockHeader Header;
        int64_t Position = 0;
    };

    int64_t Count() const { return static_cast<int64_t>(m_items.size()); }
    // Precondition: 0 <= index < Count().
    const Item& operator[](int64_t index) const { return m_items[static_cast<size_t>(index)]; }
    Item& operator[](int64_t index) { return m_items[static_cast<size_t>(index)]; }
    const Item& Last() const { return m_items.back(); }
    void Add(const TQDBCompressedStreamBlockHeader& header, int64_t position) {
        m_items.push_back({header, position});
    }
    // Keeps the first count items (count <= Count()).
    void Truncate(int64_t count) { m_items.resize(static_cast<size_t>(count)); }
    void Clear() { m_items.clear(); }
    int64_t TotalCompressedSize() const;
    int64_t TotalUncompressedSize() const;

private:
    std::vector<Item> m_items;
};

// Block size of a new compressed value whose descriptor gives 0: 102400 for
// mode 0, 524288 for modes 1..3, 1048576 for 4..6, 1572864 for 7..9 (and
// 102400 for any other mode).
int32_t DefaultBLOBBlockSize(uint8_t mode);

// A whole value without a stream: the same bytes and the same checks as
// opening a TQDBCompressedBLOBStream (not tolerant) over the stream image and
// reading it from start to end, for callers that have the whole image in
// memory (a small value on its BLOB page). descriptor.StartPosition must be
// 0. Errors: those of opening and reading the stream.
void DecodeBLOBImage(const TQDBBLOBDescriptor& descriptor, const uint8_t* image, int64_t imageSize,
                     std::string& out);
// The stream image and block count that writing the size bytes at data into
// a new TQDBCompressedBLOBStream with this descriptor leaves behind (blocks of
// the descriptor's block size, or DefaultBLOBBlockSize(mode) when it is 0; a
// plain value is its bytes, with block count 0). Errors: 20149 for a block
// size below 0, 10085 when compression fails.
int64_t EncodeBLOBImage(const TQDBBLOBDescriptor& descriptor, const uint8_t* data, int64_t size,
                        std::vector<uint8_t>& image);

class TQDBCompressedBLOBStream : public TQDBStream {
public:
    // Opens a stored value (isNew false) or starts a new, empty one (isNew
    // true) in raw, which is borrowed and must outlive this stream. A new value
    // takes descriptor.BlockSize, or DefaultBLOBBlockSize(mode) when it is 0.
    // With tolerant set, a raw stream that ends before all BlockCount headers
    // opens with the blocks found so far instead of failing.
    // Errors: 10079 the raw stream cannot be positioned at StartPosition;
    // 10081 (plain) / 10082 (compressed) "Stream size = %d too small. Should be
    // at least = %d"; 10080 a block header whose NextBlockOffset does not
    // lead past itself; 10086 a header cannot be read; 10093 a negative plain
    // BlobSize; 20149 a block size below 0, or 0 on a stored compressed value.
    TQDBCompressedBLOBStream(TQDBStream& raw, bool tolerant, bool isNew,
                             const TQDBBLOBDescriptor& descriptor);

    // Reads from the position; 0 at or beyond the end. A block that fails its
    // checks raises (10083 position, 10086 short read, 10087 decompression,
    // 10088 length, 10089 CRC, 10090 a block that does not hold the position);
    // the other blocks stay readable.
    int64_t Read(void* buffer, int64_t count) override;
    // Compressed values only grow at the end: a write that starts before the
    // end writes nothing and returns 0; one beyond the end first fills the gap
    // with zeros. Only the last, partial block is recompressed. Errors: 10085
    // compression (also when the PPMd model memory cannot be had), 10097/10100
    // short writes, 10099 positioning, and the Read errors for the last block.
    // Plain values write straight into the raw stream at any position.
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t GetSize() override { return m_size; }
    // Grows with zeros or truncates. Errors: those of Write and Read, 10092
    // "Invalid stream size = %d. Should be = %d" when the raw stream cannot be
    // cut at a block, 10093 for a negative size or a plain cut that fails,
    // 10095 "Error writing to stream" when a zero fill falls short.
    void SetSize(int64_t newSize) override;

    // The descriptor with the current BlockSize, BlockCount and BlobSize.
    const TQDBBLOBDescriptor& Descriptor() const { return m_descriptor; }
    int64_t CompressedSize() const { return m_compressedSize; }
    // (1 - compressed / uncompressed) * 100; 0 for an empty or plain value.
    double CompressionRate() const { return m_compressionRate; }
    int64_t CurrentBlock() const { return m_currentBlock; }
    const TQDBCompressedStreamBlockHeadersArray& Blocks() const { return m_blocks; }

private:
    bool IsPlain() const { return m_descriptor.CompressionAlgorithm == 0; }
    void OpenStored();
    // Decompresses block index and checks its length and CRC.
    std::vector<uint8_t> ReadBlock(int64_t index);
    // A block compressed and ready to be written: its header and bytes.
    struct PreparedBlock {
        TQDBCompressedStreamBlockHeader Header;
        std::vector<uint8_t> Bytes;
    };
    PreparedBlock CompressBlock(const uint8_t* data, int64_t n);
    // Writes header and bytes at headerPosition in the raw stream.
    void PutBlock(const PreparedBlock& block, int64_t headerPosition);
    int64_t WritePlain(const void* buffer, int64_t count);
    int64_t WriteCompressed(const uint8_t* buffer, int64_t count);
    void ResizeTo(int64_t newSize);
    void Shrink(int64_t newSize);
    void Recount();

    TQDBStream& m_raw;
    bool m_tolerant;
    TQDBBLOBDescriptor m_descriptor;
    int64_t m_blockSize = 0;
    int64_t m_size = 0;
    int64_t m_position = 0;
    int64_t m_compressedSize = 0;
    double m_compressionRate = 0;
    int64_t m_currentBlock = 0;
    TQDBCompressedStreamBlockHeadersArray m_blocks;
    std::optional<TQDBPpmdModelLease> m_ppmdLease;  // code 3 only
};

}  // namespace qdb

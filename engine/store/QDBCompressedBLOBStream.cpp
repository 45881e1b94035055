// TQDBCompressedBLOBStream: the block chain behind a compressed BLOB value.
//
// Invariants between calls (compressed values):
//  1. m_blocks holds BlockCount headers; block i's header sits at
//     m_blocks[i].Position, block i+1's at that plus its NextBlockOffset.
//  2. m_size is the sum of the blocks' BlockUncompressedSize (never below 0);
//     the descriptor's BlockCount and BlobSize mirror m_blocks and m_size.
//  3. Position p lies in block p / B at offset p % B.
// Everything read from the raw stream is untrusted: a header is checked
// before its sizes place a read, decompression is capped at B, and a block
// that fails a check raises without touching the other blocks.
#include "store/QDBCompressedBLOBStream.h"

#include <algorithm>
#include <cstring>

#include "store/QDBByteIO.h"
#include "store/QDBCompression.h"
#include "store/QDBCrc32.h"
#include "store/QDBExcept.h"

namespace qdb {

namespace {

// Held as int64_t so that header arithmetic with positions and NextBlockOffset stays in 64 bits.
constexpr int64_t kHeaderSize = TQDBCompressedStreamBlockHeader::kSize;

// Shared format strings for the error codes raised below; each call passes its numbers in the
// order of the placeholders.
const char* const kPositionMessage = "Cannot set stream position to %d. Position = %d, Size = %d";
const char* const kTooSmallMessage = "Stream size = %d too small. Should be at least = %d";
const char* const kReadMessage =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
const char* const kInvalidSizeMessage = "Invalid stream size = %d. Should be = %d";

// The uncompressed bytes of one block whose header lies at headerPosition of
// a raw image of rawSize bytes, checked for length and CRC. read(position,
// buffer, count) fetches compressed bytes of the image.
template <typename ReadRaw>
std::vector<uint8_t> DecodeBlock(uint8_t algorithm, int64_t blockSize,
                                 const TQDBCompressedStreamBlockHeader& header, int64_t headerPosition,
                                 int64_t rawSize, ReadRaw&& read) {
    const int64_t dataPosition = headerPosition + kHeaderSize;
    const int64_t compressed = header.BlockCompressedSize;
    // The bytes after the header, clamped at 0: a header whose data would start past the end of
    // the image leaves nothing present rather than a negative count.
    const int64_t present = std::max<int64_t>(0, rawSize - dataPosition);
    // A negative or too-large compressed size raises 10086 before any read. The last number
    // reported is what could have been read, e.g. compressed 50 with 30 present reports 30.
    if (compressed < 0 || compressed > present) {
        RaiseError(10086, kReadMessage, dataPosition, rawSize, compressed,
                   std::min(present, std::max<int64_t>(compressed, 0)));
    }
    TQDBMemBlock input;
    // A block of zero compressed bytes reads nothing and hands an empty input to the decompressor.
    if (compressed > 0) {
        input = TQDBMemBlock(compressed, false);
        read(dataPosition, input.data(), compressed);
    }
    const int64_t expected = header.BlockUncompressedSize;
    std::vector<uint8_t> output;
    // No sound block holds more than B bytes, so B caps what a damaged or
    // hostile block can make us allocate.
    if (!DecompressBuffer(algorithm, input.data(), static_cast<size_t>(compressed),
                          static_cast<size_t>(std::clamp<int64_t>(expected, 0, blockSize)), output,
                          static_cast<size_t>(blockSize))) {
        RaiseError(10087, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d", algorithm,
                   compressed, expected);
    }
    // The decompressor may succeed yet give a different length; only an exact match with the
    // header's uncompressed size is accepted.
    if (static_cast<int64_t>(output.size()) != expected) {
        RaiseError(10088, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                   static_cast<int64_t>(output.size()), expected);
    }
    // The CRC covers the uncompressed bytes, as CompressBlock and EncodeBLOBImage compute it from
    // the data before compression.
    uint32_t crc = EngineCrc32(output.data(), output.size());
    if (crc != header.BlockCRC) {
        RaiseError(10089, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d", crc, header.BlockCRC);
    }
    return output;
}

// The headers of count blocks from start, checked as opening a stored value
// checks them; tolerant stops at the first that does not fit.
template <typename ReadRaw>
void ScanBlocks(int64_t start, int64_t count, int64_t rawSize, bool tolerant, ReadRaw&& read,
                TQDBCompressedStreamBlockHeadersArray& blocks) {
    int64_t position = start;
    for (int64_t i = 0; i < count; ++i) {
        // The whole header must lie inside the raw image. With rawSize 100 and a header needing
        // more bytes than remain after position, the non-tolerant scan raises 10082 with the end
        // the header needed.
        if (position > rawSize || rawSize - position < kHeaderSize) {
            if (tolerant) break;
            RaiseError(10082, kTooSmallMessage, rawSize, position + kHeaderSize);
        }
        uint8_t bytes[kHeaderSize];
        read(position, bytes, kHeaderSize);
        auto header = TQDBCompressedStreamBlockHeader::Parse(std::span<const uint8_t, kHeaderSize>(bytes));
        // A next header that does not lie past this one would send the scan
        // back over blocks it has already seen.
        int64_t next;
        if (header.NextBlockOffset < kHeaderSize ||
            __builtin_add_overflow(position, header.NextBlockOffset, &next)) {
            if (tolerant) break;
            // The reported target saturates at INT64_MAX when position plus offset would overflow.
            int64_t target = 0;
            if (__builtin_add_overflow(position, header.NextBlockOffset, &target)) target = INT64_MAX;
            RaiseError(10080, kPositionMessage, target, position, rawSize);
        }
        // Each header is recorded with its own position, building invariant 1. A tolerant break
        // keeps the blocks read so far, and Recount later sets BlockCount to that smaller number.
        blocks.Add(header, position);
        position = next;
    }
}

// A plain value's size: BlobSize when the raw bytes hold it.
int64_t PlainSize(int64_t wanted, int64_t start, int64_t rawSize, bool tolerant) {
    // A negative BlobSize raises even in tolerant mode.
    if (wanted < 0) RaiseError(10093, kInvalidSizeMessage, wanted, 0);
    const int64_t available = std::max<int64_t>(0, rawSize - start);
    // E.g. wanted 50, start 10, rawSize 40: available is 30, so a strict open raises 10081 and a
    // tolerant one returns 30.
    if (available >= wanted) return wanted;
    if (!tolerant)
        RaiseError(10081, kTooSmallMessage, rawSize, start > INT64_MAX - wanted ? INT64_MAX : start + wanted);
    return available;  // tolerant: the value is what is there
}

}  // namespace

// Decodes a whole value from an in-memory image whose first byte is the value's first byte;
// StartPosition is not applied here.
void DecodeBLOBImage(const TQDBBLOBDescriptor& descriptor, const uint8_t* image, int64_t imageSize,
                     std::string& out) {
    out.clear();
    // A negative block size is refused before the plain case; zero is refused only for compressed
    // values below.
    if (descriptor.BlockSize < 0) RaiseError(20149, "Stream block size = 0 is not allowed");
    if (descriptor.CompressionAlgorithm == 0) {
        // Strict: an image shorter than BlobSize raises 10081.
        const int64_t size = PlainSize(descriptor.BlobSize, 0, imageSize, false);
        out.assign(reinterpret_cast<const char*>(image), static_cast<size_t>(size));
        return;
    }
    const int64_t blockSize = descriptor.BlockSize;
    if (blockSize == 0) RaiseError(20149, "Stream block size = 0 is not allowed");
    // The copy has no bounds check of its own; ScanBlocks and DecodeBlock check every position and
    // count against imageSize before calling it.
    auto read = [&](int64_t position, uint8_t* buffer, int64_t count) {
        std::memcpy(buffer, image + position, static_cast<size_t>(count));
    };
    TQDBCompressedStreamBlockHeadersArray blocks;
    ScanBlocks(0, descriptor.BlockCount, imageSize, false, read, blocks);
    // The size comes from the headers, not from the descriptor's BlobSize, and is clamped at 0
    // when damaged headers sum negative.
    const int64_t size = std::max<int64_t>(0, blocks.TotalUncompressedSize());
    out.reserve(static_cast<size_t>(size));
    // Block by block as a whole read goes: the block holding the position,
    // from the position's offset in it.
    int64_t position = 0;
    while (position < size) {
        // Invariant 3: with B = 1000 and position 2500, block 2 is decoded and the copy starts at
        // offset 500.
        const int64_t index = position / blockSize;
        if (index >= blocks.Count()) RaiseError(10090, "Cannot read from stream. ReadSize = %d", 0);
        std::vector<uint8_t> data =
            DecodeBlock(descriptor.CompressionAlgorithm, blockSize, blocks[index].Header,
                        blocks[index].Position, imageSize, read);
        const int64_t offset = position - index * blockSize;
        const int64_t piece = std::min(static_cast<int64_t>(data.size()) - offset, size - position);
        // A block shorter than the offset gives piece <= 0; raising here stops the loop from
        // spinning without progress.
        if (piece <= 0) RaiseError(10090, "Cannot read from stream. ReadSize = %d", piece);
        out.append(reinterpret_cast<const char*>(data.data()) + offset, static_cast<size_t>(piece));
        position += piece;
    }
}

// Builds the image of a value from scratch: header then compressed bytes for each block of B
// bytes, back to back. Returns the block count, 0 for a plain or empty value.
int64_t EncodeBLOBImage(const TQDBBLOBDescriptor& descriptor, const uint8_t* data, int64_t size,
                        std::vector<uint8_t>& image) {
    image.clear();
    if (descriptor.BlockSize < 0) RaiseError(20149, "Stream block size = 0 is not allowed");
    if (size <= 0) return 0;
    if (descriptor.CompressionAlgorithm == 0) {
        image.assign(data, data + size);
        return 0;
    }
    // A block size of 0 in the descriptor takes the mode's default, as a new stream does.
    const int64_t blockSize =
        descriptor.BlockSize == 0 ? DefaultBLOBBlockSize(descriptor.CompressionMode) : descriptor.BlockSize;
    std::optional<TQDBPpmdModelLease> lease;
    // For Ppm one lease is held for every block of the loop, as the stream holds one for its life.
    if (descriptor.CompressionAlgorithm == uint8_t(TQDBCompressionAlgorithm::Ppm)) lease.emplace();
    int64_t blocks = 0;
    for (int64_t done = 0; done < size; done += blockSize, ++blocks) {
        const int64_t n = std::min(blockSize, size - done);
        std::vector<uint8_t> bytes;
        const bool ok = CompressBuffer(descriptor.CompressionAlgorithm, descriptor.CompressionMode,
                                       data + done, static_cast<size_t>(n), bytes);
        // The bound keeps BlockCompressedSize and the header-plus-data length within int32.
        if (!ok || bytes.size() > size_t(INT32_MAX) - kHeaderSize) {
            RaiseError(10085,
                       "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
                       descriptor.CompressionAlgorithm, descriptor.CompressionMode, n,
                       ok ? static_cast<int64_t>(bytes.size()) : 0);
        }
        TQDBCompressedStreamBlockHeader header;
        header.BlockCompressedSize = static_cast<int32_t>(bytes.size());
        // n is at most B, which comes from an int32 field or DefaultBLOBBlockSize, so the cast
        // keeps its value.
        header.BlockUncompressedSize = static_cast<int32_t>(n);
        header.BlockCRC = EngineCrc32(data + done, static_cast<size_t>(n));
        // The next header follows right after this block's bytes, which is where ScanBlocks will
        // look for it.
        header.NextBlockOffset = kHeaderSize + static_cast<int64_t>(bytes.size());
        const auto serialized = header.Serialize();
        image.insert(image.end(), serialized.begin(), serialized.end());
        image.insert(image.end(), bytes.begin(), bytes.end());
    }
    return blocks;
}

// --- descriptor and block header ---------------------------------------------

std::array<uint8_t, TQDBBLOBDescriptor::kSize> TQDBBLOBDescriptor::Serialize() const {
    // Layout: BlockSize at 0, BlockCount at 4, BlobSize at 12, StartPosition at 20, algorithm at
    // 28, mode at 29; the array starts zeroed, so any byte not written is 0.
    std::array<uint8_t, kSize> out{};
    StoreLE<int32_t>(&out[0], BlockSize);
    StoreLE<int64_t>(&out[4], BlockCount);
    StoreLE<int64_t>(&out[12], BlobSize);
    StoreLE<int64_t>(&out[20], StartPosition);
    out[28] = CompressionAlgorithm;
    out[29] = CompressionMode;
    return out;
}

// No field is checked here; the stream and DecodeBLOBImage check them where they are used.
TQDBBLOBDescriptor TQDBBLOBDescriptor::Parse(std::span<const uint8_t, kSize> bytes) {
    TQDBBLOBDescriptor d;
    d.BlockSize = LoadLE<int32_t>(&bytes[0]);
    d.BlockCount = LoadLE<int64_t>(&bytes[4]);
    d.BlobSize = LoadLE<int64_t>(&bytes[12]);
    d.StartPosition = LoadLE<int64_t>(&bytes[20]);
    d.CompressionAlgorithm = bytes[28];
    d.CompressionMode = bytes[29];
    return d;
}

std::array<uint8_t, TQDBCompressedStreamBlockHeader::kSize> TQDBCompressedStreamBlockHeader::Serialize()
    const {
    // Layout: compressed size at 0, uncompressed size at 4, CRC at 8, next-block offset at 12.
    std::array<uint8_t, kSize> out{};
    StoreLE<int32_t>(&out[0], BlockCompressedSize);
    StoreLE<int32_t>(&out[4], BlockUncompressedSize);
    StoreLE<uint32_t>(&out[8], BlockCRC);
    StoreLE<int64_t>(&out[12], NextBlockOffset);
    return out;
}

TQDBCompressedStreamBlockHeader TQDBCompressedStreamBlockHeader::Parse(
    std::span<const uint8_t, kSize> bytes) {
    TQDBCompressedStreamBlockHeader h;
    h.BlockCompressedSize = LoadLE<int32_t>(&bytes[0]);
    h.BlockUncompressedSize = LoadLE<int32_t>(&bytes[4]);
    h.BlockCRC = LoadLE<uint32_t>(&bytes[8]);
    h.NextBlockOffset = LoadLE<int64_t>(&bytes[12]);
    return h;
}

// Summed in int64_t so that many int32 sizes cannot overflow; negative sizes from a damaged header
// can make the total negative.
int64_t TQDBCompressedStreamBlockHeadersArray::TotalCompressedSize() const {
    int64_t total = 0;
    for (const auto& item : m_items) total += item.Header.BlockCompressedSize;
    return total;
}

// Callers clamp this total at 0 before taking it as a size.
int64_t TQDBCompressedStreamBlockHeadersArray::TotalUncompressedSize() const {
    int64_t total = 0;
    for (const auto& item : m_items) total += item.Header.BlockUncompressedSize;
    return total;
}

// Modes 1-3 give 512 KiB, 4-6 give 1 MiB, 7-9 give 1.5 MiB; any other mode, 0 included, gives 100
// KiB.
int32_t DefaultBLOBBlockSize(uint8_t mode) {
    if (mode >= 1 && mode <= 3) return 524288;
    if (mode >= 4 && mode <= 6) return 1048576;
    if (mode >= 7 && mode <= 9) return 1572864;
    return 102400;
}

// --- opening -----------------------------------------------------------------

TQDBCompressedBLOBStream::TQDBCompressedBLOBStream(TQDBStream& raw, bool tolerant, bool isNew,
                                                   const TQDBBLOBDescriptor& descriptor)
    : m_raw(raw), m_tolerant(tolerant), m_descriptor(descriptor) {
    // A Ppm value holds its model lease for the life of the stream.
    if (m_descriptor.CompressionAlgorithm == uint8_t(TQDBCompressionAlgorithm::Ppm)) m_ppmdLease.emplace();
    m_raw.SetPositionChecked(m_descriptor.StartPosition, 10079);
    if (m_descriptor.BlockSize < 0) RaiseError(20149, "Stream block size = 0 is not allowed");
    // Only a new value takes the default for a zero BlockSize, and it is written back into the
    // descriptor; a stored value keeps its BlockSize as read.
    if (isNew) {
        if (m_descriptor.BlockSize == 0)
            m_descriptor.BlockSize = DefaultBLOBBlockSize(m_descriptor.CompressionMode);
        m_blockSize = m_descriptor.BlockSize;
    } else {
        m_blockSize = m_descriptor.BlockSize;
        OpenStored();
    }
    // Brings the descriptor's BlockCount and BlobSize in line with what was opened.
    Recount();
}

void TQDBCompressedBLOBStream::OpenStored() {
    const int64_t start = m_descriptor.StartPosition;
    const int64_t rawSize = m_raw.GetSize();
    // A plain value's size is BlobSize, or in tolerant mode what the raw stream still holds.
    if (IsPlain()) {
        m_size = PlainSize(m_descriptor.BlobSize, start, rawSize, m_tolerant);
        return;
    }
    if (m_blockSize == 0) RaiseError(20149, "Stream block size = 0 is not allowed");
    ScanBlocks(
        start, m_descriptor.BlockCount, rawSize, m_tolerant,
        [&](int64_t position, uint8_t* buffer, int64_t count) {
            m_raw.SetPositionChecked(position, 10080);
            m_raw.ReadExact(buffer, count, 10086);
        },
        m_blocks);
    // Invariant 2: the size is the sum of the blocks' uncompressed sizes, never below 0.
    m_size = std::max<int64_t>(0, m_blocks.TotalUncompressedSize());
}

// Run after every change to keep invariant 2 and the descriptor in step. E.g. 1000 bytes stored in
// 250 compressed gives a rate of 75.
void TQDBCompressedBLOBStream::Recount() {
    if (IsPlain()) {
        m_compressedSize = m_size;
        m_compressionRate = 0;
        m_descriptor.BlockCount = 0;
    } else {
        m_compressedSize = m_blocks.TotalCompressedSize();
        m_compressionRate = m_size > 0 ? (1.0 - double(m_compressedSize) / double(m_size)) * 100.0 : 0.0;
        m_descriptor.BlockCount = m_blocks.Count();
    }
    m_descriptor.BlobSize = m_size;
    // With a block size of 0 (a plain value) the current block stays 0 and no division by zero
    // happens.
    m_currentBlock = m_blockSize > 0 ? m_position / m_blockSize : 0;
}

// --- blocks ------------------------------------------------------------------

std::vector<uint8_t> TQDBCompressedBLOBStream::ReadBlock(int64_t index) {
    // An index beyond the headers raises 10090, e.g. a position past the last block of a damaged
    // chain.
    if (index < 0 || index >= m_blocks.Count())
        RaiseError(10090, "Cannot read from stream. ReadSize = %d", 0);
    const auto& item = m_blocks[index];
    return DecodeBlock(m_descriptor.CompressionAlgorithm, m_blockSize, item.Header, item.Position,
                       m_raw.GetSize(), [&](int64_t position, uint8_t* buffer, int64_t count) {
                           m_raw.SetPositionChecked(position, 10083);
                           m_raw.ReadExact(buffer, count, 10086);
                       });
}

TQDBCompressedBLOBStream::PreparedBlock TQDBCompressedBLOBStream::CompressBlock(const uint8_t* data,
                                                                                int64_t n) {
    PreparedBlock block;
    bool ok = CompressBuffer(m_descriptor.CompressionAlgorithm, m_descriptor.CompressionMode, data,
                             static_cast<size_t>(n), block.Bytes);
    // Same limit as in EncodeBLOBImage, so both header sizes fit in int32.
    if (!ok || block.Bytes.size() > size_t(INT32_MAX) - kHeaderSize) {
        RaiseError(10085, "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
                   m_descriptor.CompressionAlgorithm, m_descriptor.CompressionMode, n,
                   ok ? static_cast<int64_t>(block.Bytes.size()) : 0);
    }
    block.Header.BlockCompressedSize = static_cast<int32_t>(block.Bytes.size());
    block.Header.BlockUncompressedSize = static_cast<int32_t>(n);
    block.Header.BlockCRC = EngineCrc32(data, static_cast<size_t>(n));
    block.Header.NextBlockOffset = kHeaderSize + static_cast<int64_t>(block.Bytes.size());
    return block;
}

// Writes only the raw bytes; the caller updates m_blocks after the write has succeeded.
void TQDBCompressedBLOBStream::PutBlock(const PreparedBlock& block, int64_t headerPosition) {
    auto header = block.Header.Serialize();
    m_raw.SetPositionChecked(headerPosition, 10099);
    m_raw.WriteExact(header.data(), kHeaderSize, 10097);
    m_raw.WriteExact(block.Bytes.data(), static_cast<int64_t>(block.Bytes.size()), 10100);
}

// --- reading -----------------------------------------------------------------

int64_t TQDBCompressedBLOBStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || m_position >= m_size) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    // A plain value reads straight from the raw stream and may return fewer bytes than asked.
    if (IsPlain()) {
        int64_t n = std::min(count, m_size - m_position);
        m_raw.SetPositionChecked(m_descriptor.StartPosition + m_position, 10091);
        int64_t got = m_raw.Read(out, n);
        m_position += got;
        return got;
    }
    int64_t done = 0;
    // Each block touched is decoded in full, and nothing decoded is kept between calls. E.g. B =
    // 1000, position 1800, count 500: 200 bytes come from block 1, then 300 from block 2.
    while (done < count && m_position < m_size) {
        int64_t index = m_position / m_blockSize;
        m_currentBlock = index;
        std::vector<uint8_t> data = ReadBlock(index);
        int64_t offset = m_position - index * m_blockSize;
        int64_t piece =
            std::min({static_cast<int64_t>(data.size()) - offset, count - done, m_size - m_position});
        if (piece <= 0) RaiseError(10090, "Cannot read from stream. ReadSize = %d", piece);
        std::memcpy(out + done, data.data() + offset, static_cast<size_t>(piece));
        done += piece;
        m_position += piece;
    }
    m_currentBlock = m_position / m_blockSize;
    return done;
}

// --- writing -----------------------------------------------------------------

int64_t TQDBCompressedBLOBStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    if (IsPlain()) return WritePlain(buffer, count);
    return WriteCompressed(static_cast<const uint8_t*>(buffer), count);
}

int64_t TQDBCompressedBLOBStream::WritePlain(const void* buffer, int64_t count) {
    m_raw.SetPositionChecked(m_descriptor.StartPosition + m_position, 10102);
    int64_t written = m_raw.Write(buffer, count);
    m_position += written;
    m_size = std::max(m_size, m_position);
    Recount();
    return written;
}

int64_t TQDBCompressedBLOBStream::WriteCompressed(const uint8_t* buffer, int64_t count) {
    // A value is only ever appended to; callers replace one by truncating it.
    if (m_position < m_size) return 0;
    // A position past the end is first filled with zeros through SetSize, so the new bytes land at
    // the end.
    if (m_position > m_size) SetSize(m_position);
    int64_t done = 0;
    try {
        // Fill the last block up to B bytes, recompressing it in place.
        if (m_blocks.Count() > 0 && m_size % m_blockSize != 0) {
            int64_t last = m_blocks.Count() - 1;
            std::vector<uint8_t> data = ReadBlock(last);
            int64_t take = std::min(m_blockSize - static_cast<int64_t>(data.size()), count);
            if (take > 0) {
                data.insert(data.end(), buffer, buffer + take);
                PreparedBlock block = CompressBlock(data.data(), static_cast<int64_t>(data.size()));
                // The last block is rewritten at its own header position; nothing follows it, so a
                // longer compressed result overwrites no other block.
                PutBlock(block, m_blocks[last].Position);
                m_blocks[last].Header = block.Header;
                done += take;
                m_size += take;
                m_position += take;
            }
        }
        // The rest goes into new blocks, each right after the one before.
        int64_t next = m_blocks.Count() > 0
                           ? m_blocks.Last().Position + m_blocks.Last().Header.NextBlockOffset
                           : m_descriptor.StartPosition;
        while (done < count) {
            int64_t n = std::min(m_blockSize, count - done);
            PreparedBlock block = CompressBlock(buffer + done, n);
            PutBlock(block, next);
            m_blocks.Add(block.Header, next);
            next += block.Header.NextBlockOffset;
            done += n;
            m_size += n;
            m_position += n;
        }
    } catch (...) {
        Recount();
        throw;
    }
    Recount();
    return done;
}

// --- positioning and size ----------------------------------------------------

int64_t TQDBCompressedBLOBStream::Seek(int64_t offset, int origin) {
    int64_t base;
    switch (origin) {
        case kSeekFromBeginning:
            base = 0;
            break;
        case kSeekFromCurrent:
            base = m_position;
            break;
        case kSeekFromEnd:
            base = m_size;
            break;
        default:
            return -1;
    }
    int64_t target;
    // An unknown origin, an overflowing sum or a negative target gives -1 and leaves the position
    // as it was; a target past the end is allowed.
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    m_position = target;
    m_currentBlock = m_blockSize > 0 ? m_position / m_blockSize : 0;
    return target;
}

void TQDBCompressedBLOBStream::SetSize(int64_t newSize) {
    if (newSize < 0) RaiseError(10093, kInvalidSizeMessage, newSize, 0);
    try {
        ResizeTo(newSize);
    } catch (...) {
        // After a failed resize the position is still held within the size that resulted.
        if (m_position > m_size) m_position = m_size;
        Recount();
        throw;
    }
    if (m_position > m_size) m_position = m_size;
    Recount();
}

void TQDBCompressedBLOBStream::ResizeTo(int64_t newSize) {
    // A plain value is cut or grown by setting the raw stream's length, and the length is read
    // back to confirm it took.
    if (IsPlain()) {
        const int64_t start = m_descriptor.StartPosition;
        if (newSize > INT64_MAX - start) RaiseError(10093, kInvalidSizeMessage, newSize, INT64_MAX - start);
        m_raw.SetSize(start + newSize);
        if (m_raw.GetSize() != start + newSize) {
            RaiseError(10093, kInvalidSizeMessage, m_raw.GetSize(), start + newSize);
        }
        m_size = newSize;
    } else if (newSize > m_size) {
        const int64_t saved = m_position;
        m_position = m_size;
        // The zero buffer is sized for the first chunk; every later chunk is no larger.
        std::vector<uint8_t> zeros(static_cast<size_t>(std::min(m_blockSize, newSize - m_size)), 0);
        while (m_size < newSize) {
            int64_t n = std::min(m_blockSize, newSize - m_size);
            if (WriteCompressed(zeros.data(), n) != n) {
                m_position = saved;
                RaiseError(10095, "Error writing to stream");
            }
        }
        m_position = saved;
    } else if (newSize < m_size) {
        Shrink(newSize);
    }
}

void TQDBCompressedBLOBStream::Shrink(int64_t newSize) {
    // E.g. B = 1000, newSize 2300: two blocks are kept whole and block 2 keeps its first 300
    // bytes.
    const int64_t keepBlocks = newSize / m_blockSize;
    const int64_t rest = newSize % m_blockSize;
    if (rest > 0) {
        std::vector<uint8_t> data = ReadBlock(keepBlocks);
        if (static_cast<int64_t>(data.size()) < rest) {
            RaiseError(10090, "Cannot read from stream. ReadSize = %d", static_cast<int64_t>(data.size()));
        }
        // Compress before cutting, so a failure leaves the value as it was.
        PreparedBlock block = CompressBlock(data.data(), rest);
        const int64_t headerPosition = m_blocks[keepBlocks].Position;
        // Cutting the raw stream at the partial block's header drops it and every block after it
        // before the shortened block is written back.
        m_raw.SetSize(headerPosition);
        if (m_raw.GetSize() != headerPosition) {
            RaiseError(10092, kInvalidSizeMessage, m_raw.GetSize(), headerPosition);
        }
        m_blocks.Truncate(keepBlocks);
        // Interim size of the kept whole blocks, set before the write so a failing PutBlock leaves
        // a consistent count.
        m_size = m_blocks.TotalUncompressedSize();
        PutBlock(block, headerPosition);
        m_blocks.Add(block.Header, headerPosition);
    } else {
        // The raw stream keeps its length; blocks past the cut are no longer counted.
        m_blocks.Truncate(std::min(keepBlocks, m_blocks.Count()));
    }
    m_size = newSize;
}

}  // namespace qdb

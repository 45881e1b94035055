// Compression workloads: CompressBuffer / DecompressBuffer beside the
// libraries' own one-shot calls on the same bytes, and the compressed BLOB
// stream writing and reading one value beside the one-shot call on the whole
// value. Figures are MB/s of uncompressed bytes in both directions.
//
// The data are text-like vault records (TextRecords.h); the compressed size
// each setting reaches on them is printed with the figures, since speed means
// little without it.
//
// The BLOB stream is measured two ways: with the whole value in one Write or
// Read call, and in pieces of the streams' default copy size (102 400 bytes,
// the pieces CopyFromStream / CopyToStream move), the way a value is copied
// to or from a file.
// The stream keeps no decompressed block between calls, so piecewise access
// pays for a block's decompression (and, when writing, its recompression) once
// per piece that touches it.
#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bench.h"
#include "TextRecords.h"
#include "store/QDBCompressedBLOBStream.h"
#include "store/QDBCompression.h"
#include "store/QDBStreams.h"

namespace qdbbench {

namespace {

// A fixed seed, so every run and every workload compresses the same text.
constexpr uint64_t kTextSeed = 1957;
// 1 << 20 is 1,048,576 bytes.
constexpr size_t kBufferSize = 1 << 20;     // one-shot calls: 1 MiB
// 4 << 20 is 4,194,304 bytes.
constexpr size_t kBlobValueSize = 4 << 20;  // BLOB stream: a 4 MiB value

using qdb::TQDBCompressionAlgorithm;

// One algorithm and level. Name gives, for example, "zlib-6" or "bzip2-9"; any algorithm other
// than Zlib is named bzip2. Code is the enum value as the byte the engine calls take.
struct Setting {
    TQDBCompressionAlgorithm algorithm;
    uint8_t mode;
    std::string Name() const {
        return std::string(algorithm == TQDBCompressionAlgorithm::Zlib ? "zlib" : "bzip2") + "-" +
               std::to_string(mode);
    }
    uint8_t Code() const { return uint8_t(algorithm); }
    bool IsZlib() const { return algorithm == TQDBCompressionAlgorithm::Zlib; }
};

// Five settings; each yields two buffer and two BLOB workloads, 20 in all.
const Setting kSettings[] = {
    {TQDBCompressionAlgorithm::Zlib, 1}, {TQDBCompressionAlgorithm::Zlib, 6},
    {TQDBCompressionAlgorithm::Zlib, 9}, {TQDBCompressionAlgorithm::Bzip, 1},
    {TQDBCompressionAlgorithm::Bzip, 9},
};

// The library's own one-shot calls, into buffers the caller sized.
class OneShot {
public:
    explicit OneShot(Setting s) : m_setting(s) {}

    std::string CompressName() const {
        return m_setting.IsZlib() ? "zlib compress2, level " + std::to_string(m_setting.mode)
                                  : "BZ2_bzBuffToBuffCompress, " + std::to_string(m_setting.mode) + "00k";
    }
    std::string DecompressName() const {
        return m_setting.IsZlib() ? "zlib uncompress" : "BZ2_bzBuffToBuffDecompress";
    }

    // Compresses into out (resized to the result).
    void Compress(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) const {
        if (m_setting.IsZlib()) {
            // compressBound is zlib's worst case, so compress2 cannot run out of room; out is
            // shrunk to the real length n afterwards.
            uLongf n = compressBound(uLong(in.size()));
            out.resize(n);
            if (compress2(out.data(), &n, in.data(), uLong(in.size()), m_setting.mode) != Z_OK) {
                throw std::runtime_error("compress2 failed");
            }
            out.resize(n);
        } else {
            // bzip2's worst case, input plus 1% plus 600 bytes. For 1 MiB: 1,048,576 + 10,485 +
            // 600 = 1,059,661.
            unsigned n = unsigned(in.size() + in.size() / 100 + 600);
            out.resize(n);
            // mode is bzip2's block size in 100k units, hence "00k" in the name. Verbosity 0 and
            // work factor 0 take the library's defaults.
            if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n,
                                         const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                         unsigned(in.size()), m_setting.mode, 0, 0) != BZ_OK) {
                throw std::runtime_error("BZ2_bzBuffToBuffCompress failed");
            }
            out.resize(n);
        }
    }

    // Decompresses into out, which already holds the original size.
    void Decompress(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) const {
        if (m_setting.IsZlib()) {
            uLongf n = uLongf(out.size());
            // The exact original length must come back; a shorter result throws, as it does for
            // bzip2 below.
            if (uncompress(out.data(), &n, in.data(), uLong(in.size())) != Z_OK || n != out.size()) {
                throw std::runtime_error("uncompress failed");
            }
        } else {
            unsigned n = unsigned(out.size());
            if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &n,
                                           const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                           unsigned(in.size()), 0, 0) != BZ_OK ||
                n != out.size()) {
                throw std::runtime_error("BZ2_bzBuffToBuffDecompress failed");
            }
        }
    }

private:
    Setting m_setting;
};

// For example, 262,144 of 1,048,576 gives "25.0%".
std::string Percent(size_t part, size_t whole) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * double(part) / double(whole));
    return buf;
}

// Cached in groupState by size, so the 1 MiB and 4 MiB texts are each made once per run and shared
// by every workload in the group. The returned reference stays valid as long as groupState holds
// the slot.
const std::vector<uint8_t>& Text(BenchContext& ctx, size_t size) {
    std::shared_ptr<void>& slot = ctx.groupState["compress.text." + std::to_string(size)];
    if (!slot) {
        slot = std::make_shared<std::vector<uint8_t>>(MakeTextRecords(size, kTextSeed));
    }
    return *static_cast<std::vector<uint8_t>*>(slot.get());
}

// Prints the data note once per run, from whichever compression workload runs first; the int in
// the slot is only a marker.
void NoteDataOnce(BenchContext& ctx) {
    std::shared_ptr<void>& slot = ctx.groupState["compress.noted"];
    if (slot) return;
    slot = std::make_shared<int>(0);
    const std::vector<uint8_t>& text = Text(ctx, kBufferSize);
    // Takes at most the first 400 bytes, cut at the first newline. When no newline lies within
    // them, find returns npos and substr keeps all of head.
    const std::string head(text.begin(), text.begin() + std::min<size_t>(text.size(), 400));
    ctx.report.Note("compression data: text-like vault records (fixed seed), e.g. \"" +
                    head.substr(0, head.find('\n')) + "\"");
}

void AddBufferWorkloads(Registry& registry, Setting s) {
    for (const bool compress : {true, false}) {
        const std::string name = "compress." + s.Name() + (compress ? ".compress" : ".decompress");
        Workload w;
        w.name = name;
        w.description = std::string(compress ? "CompressBuffer" : "DecompressBuffer") +
                        " on 1 MiB of text-like records beside the library's one-shot call";
        w.run = [s, compress, name](BenchContext& ctx) {
            NoteDataOnce(ctx);
            const double minSeconds = ctx.options.quick ? 0.05 : 0.3;
            const std::vector<uint8_t>& text = Text(ctx, kBufferSize);
            const OneShot lib(s);

            // packed is the library's compressed form; the decompress reference row reads it back.
            std::vector<uint8_t> packed;
            lib.Compress(text, packed);
            std::vector<uint8_t> engineOut;
            // Checks a full CompressBuffer/DecompressBuffer round trip before anything is timed,
            // so a setting the engine refuses or breaks throws instead of producing rows.
            if (!qdb::CompressBuffer(s.Code(), s.mode, text.data(), text.size(), engineOut)) {
                throw std::runtime_error("CompressBuffer refused " + s.Name());
            }
            std::vector<uint8_t> back;
            if (!qdb::DecompressBuffer(s.Code(), engineOut.data(), engineOut.size(), text.size(), back) ||
                back != text) {
                throw std::runtime_error("DecompressBuffer did not give the original back for " + s.Name());
            }
            // Only the compress workload prints the ratio note, so each setting's sizes appear
            // once.
            if (compress) {
                ctx.report.Note(s.Name() + ": 1 MiB compresses to " + Percent(packed.size(), text.size()) +
                                " (library) and " + Percent(engineOut.size(), text.size()) +
                                " (CompressBuffer)");
            }

            // Sized to the original length because OneShot::Decompress requires it;
            // OneShot::Compress resizes it itself.
            std::vector<uint8_t> libOut(text.size());
            std::vector<Contender> rows;
            if (compress) {
                rows.push_back({lib.CompressName(), Role::Reference, "MB/s", [&] {
                                    return ThroughputMBps([&] { lib.Compress(text, libOut); }, text.size(),
                                                          minSeconds);
                                }});
                rows.push_back({"CompressBuffer", Role::Subject, "MB/s", [&] {
                                    return ThroughputMBps(
                                        [&] {
                                            if (!qdb::CompressBuffer(s.Code(), s.mode, text.data(),
                                                                     text.size(), engineOut)) {
                                                throw std::runtime_error("CompressBuffer failed");
                                            }
                                        },
                                        text.size(), minSeconds);
                                }});
            } else {
                rows.push_back({lib.DecompressName(), Role::Reference, "MB/s", [&] {
                                    return ThroughputMBps([&] { lib.Decompress(packed, libOut); },
                                                          text.size(), minSeconds);
                                }});
                // engineOut from the check above is the input here, and back is refilled on every
                // call.
                rows.push_back({"DecompressBuffer (length known)", Role::Subject, "MB/s", [&] {
                                    return ThroughputMBps(
                                        [&] {
                                            if (!qdb::DecompressBuffer(s.Code(), engineOut.data(),
                                                                       engineOut.size(), text.size(), back) ||
                                                back.size() != text.size()) {
                                                throw std::runtime_error("DecompressBuffer failed");
                                            }
                                        },
                                        text.size(), minSeconds);
                                }});
            }
            const std::vector<Figure> figures = MeasureInterleaved(ctx.options.repeats, rows);
            // back is compared again after timing, so output that drifts during repeated calls
            // still fails the workload.
            if (back != text) throw std::runtime_error("DecompressBuffer output changed during the run");
            ctx.report.Rows(name, figures);
        };
        registry.Add(std::move(w));
    }
}

// A new value written through the BLOB stream in one call or in pieces.
void WriteValue(qdb::TQDBStream& raw, Setting s, const std::vector<uint8_t>& value, bool pieces,
                qdb::TQDBBLOBDescriptor* written = nullptr, int64_t* compressedSize = nullptr) {
    qdb::TQDBBLOBDescriptor d;
    d.CompressionAlgorithm = s.Code();
    d.CompressionMode = s.mode;
    d.BlockSize = 0;  // the default for the mode
    qdb::TQDBCompressedBLOBStream blob(raw, false, true, d);
    const int64_t size = int64_t(value.size());
    // With pieces, a 4 MiB value takes 41 writes of 102,400 bytes, the last one 98,304 bytes;
    // otherwise it is one write of the whole size.
    const int64_t piece = pieces ? qdb::kDefaultCopyBlockSize : size;
    for (int64_t at = 0; at < size; at += piece) {
        const int64_t n = std::min(piece, size - at);
        if (blob.Write(value.data() + at, n) != n) throw std::runtime_error("short BLOB write");
    }
    // The descriptor and compressed size are read while the stream is still open, after the last
    // write.
    if (written) *written = blob.Descriptor();
    if (compressedSize) *compressedSize = blob.CompressedSize();
}

// A stored value read whole into out (which holds its size), in one call or
// in pieces.
void ReadValue(qdb::TQDBStream& raw, const qdb::TQDBBLOBDescriptor& stored, bool pieces,
               std::vector<uint8_t>& out) {
    qdb::TQDBCompressedBLOBStream blob(raw, false, false, stored);
    // The size is checked first, so a stored value of another length throws before any read.
    if (blob.GetSize() != int64_t(out.size())) throw std::runtime_error("BLOB value of the wrong size");
    const int64_t size = int64_t(out.size());
    const int64_t piece = pieces ? qdb::kDefaultCopyBlockSize : size;
    for (int64_t at = 0; at < size; at += piece) {
        const int64_t n = std::min(piece, size - at);
        if (blob.Read(out.data() + at, n) != n) throw std::runtime_error("short BLOB read");
    }
}

void AddBlobWorkloads(Registry& registry, Setting s) {
    for (const bool write : {true, false}) {
        const std::string name = "compress.blob." + s.Name() + (write ? ".write" : ".read");
        Workload w;
        w.name = name;
        w.description =
            std::string(write ? "write" : "read") +
            " a 4 MiB value through the compressed BLOB stream (default block size) over a memory "
            "stream, whole and in 100 KB pieces, beside the one-shot call";
        // Every timed row works on the same 4 MiB text; the ratio note is printed only by the
        // write workload.
        w.run = [s, write, name](BenchContext& ctx) {
            NoteDataOnce(ctx);
            const double minSeconds = ctx.options.quick ? 0.05 : 0.3;
            const std::vector<uint8_t>& value = Text(ctx, kBlobValueSize);
            const OneShot lib(s);
            std::vector<uint8_t> packed;
            lib.Compress(value, packed);

            // The stored value both read rows start from; both ways of writing
            // must give the value back.
            qdb::TQDBMemoryStream stored;
            qdb::TQDBBLOBDescriptor storedDescriptor;
            int64_t storedCompressed = 0;
            std::vector<uint8_t> readBack(value.size());
            // Writes once whole into stored and once in pieces into a fresh raw. Each is read back
            // the other way (!pieces), so all four write and read paths must give the value back
            // before timing.
            for (const bool pieces : {false, true}) {
                qdb::TQDBMemoryStream raw;
                qdb::TQDBBLOBDescriptor d;
                int64_t compressed = 0;
                WriteValue(pieces ? raw : stored, s, value, pieces, &d, &compressed);
                if (!pieces) {
                    storedDescriptor = d;
                    storedCompressed = compressed;
                }
                // readBack is zeroed so that a read which leaves bytes untouched cannot pass on
                // leftovers from the previous round.
                std::fill(readBack.begin(), readBack.end(), 0);
                ReadValue(pieces ? raw : stored, d, !pieces, readBack);
                if (readBack != value) {
                    throw std::runtime_error("the BLOB stream did not give the value back (" + s.Name() +
                                             ")");
                }
            }
            if (write) {
                // BlockSize and BlockCount come from the descriptor after writing; since BlockSize
                // was 0, they show the block size the mode chose.
                ctx.report.Note(s.Name() + " BLOB: 4 MiB value in blocks of " +
                                std::to_string(storedDescriptor.BlockSize) + " bytes (" +
                                std::to_string(storedDescriptor.BlockCount) + " blocks), stored in " +
                                Percent(size_t(storedCompressed), value.size()) +
                                "; one-shot call: " + Percent(packed.size(), value.size()));
            }

            std::vector<uint8_t> libOut(value.size());
            std::vector<Contender> rows;
            if (write) {
                rows.push_back({"one-shot call on the value", Role::Reference, "MB/s", [&] {
                                    return ThroughputMBps([&] { lib.Compress(value, libOut); }, value.size(),
                                                          minSeconds);
                                }});
                for (const bool pieces : {false, true}) {
                    rows.push_back({pieces ? "BLOB stream, 100 KB pieces" : "BLOB stream, one Write",
                                    Role::Subject, "MB/s", [&, pieces] {
                                        return ThroughputMBps(
                                            [&] {
                                                // A fresh memory stream per call, so every write
                                                // starts empty; creating it is part of the timed
                                                // work.
                                                qdb::TQDBMemoryStream raw;
                                                WriteValue(raw, s, value, pieces);
                                            },
                                            value.size(), minSeconds);
                                    }});
                }
            } else {
                rows.push_back({"one-shot call on the value", Role::Reference, "MB/s", [&] {
                                    return ThroughputMBps([&] { lib.Decompress(packed, libOut); },
                                                          value.size(), minSeconds);
                                }});
                for (const bool pieces : {false, true}) {
                    rows.push_back({pieces ? "BLOB stream, 100 KB pieces" : "BLOB stream, one Read",
                                    Role::Subject, "MB/s", [&, pieces] {
                                        return ThroughputMBps(
                                            [&] { ReadValue(stored, storedDescriptor, pieces, readBack); },
                                            value.size(), minSeconds);
                                    }});
                }
            }
            ctx.report.Rows(name, MeasureInterleaved(ctx.options.repeats, rows));
        };
        registry.Add(std::move(w));
    }
}

}  // namespace

// Buffer workloads for all settings come first, then the BLOB workloads, then PPMd, which is
// registered only from here.
void RegisterCompressionWorkloads(Registry& registry) {
    for (const Setting& s : kSettings) AddBufferWorkloads(registry, s);
    for (const Setting& s : kSettings) AddBlobWorkloads(registry, s);
    RegisterPpmdWorkloads(registry);
}

}  // namespace qdbbench

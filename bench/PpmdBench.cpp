// PPMd (compression code 3) in the compression group: modes 1, 5 and 9
// beside zlib-6 and bzip2-9, all through CompressBuffer / DecompressBuffer,
// on 1 MiB of the text-like records and on 1 MiB of a binary sample. Three
// workloads per sample: the compression ratio (uncompressed / compressed,
// higher is better), compress MB/s and decompress MB/s of uncompressed bytes.
//
// The PPMd rows run with the thread's model kept between calls, as it is
// while a code-3 BLOB stream is open (QDBPpmdCoder.h); a single call with no
// stream open also pays for the model's memory, which the last row of the
// compress workloads shows.
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Bench.h"
#include "TextRecords.h"
#include "store/QDBCompression.h"
#include "store/QDBPpmdCoder.h"

namespace qdbbench {

namespace {

constexpr size_t kSampleSize = 1 << 20;
constexpr uint64_t kTextSeed = 1957;  // the seed of the other compression workloads
constexpr uint64_t kBinarySeed = 2718;

struct Codec {
    const char* name;
    uint8_t algorithm;
    uint8_t mode;
    Role role;
};

const Codec kCodecs[] = {
    {"zlib-6", 1, 6, Role::Reference}, {"bzip2-9", 2, 9, Role::Reference}, {"ppmd-1", 3, 1, Role::Subject},
    {"ppmd-5", 3, 5, Role::Subject},   {"ppmd-9", 3, 9, Role::Subject},
};

// A binary sample like the files a vault keeps as BLOBs: fixed-size records
// of counters, timestamps, small codes and floating-point amounts, with a
// compressed-looking (random) run now and then, about a tenth of the bytes.
std::vector<uint8_t> MakeBinarySample(size_t size, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> out;
    out.reserve(size + 64);
    uint32_t id = 1000;
    uint64_t stamp = 1700000000;
    while (out.size() < size) {
        if (rng() % 32 == 0) {
            const size_t n = 16 + rng() % 128;
            for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(rng()));
            continue;
        }
        uint8_t rec[32] = {};
        id += 1 + uint32_t(rng() % 3);
        stamp += rng() % 600;
        const double amount = double(rng() % 100000) / 100.0;
        const uint16_t code = uint16_t(rng() % 40);
        std::memcpy(rec, &id, 4);
        std::memcpy(rec + 4, &stamp, 8);
        std::memcpy(rec + 12, &amount, 8);
        std::memcpy(rec + 20, &code, 2);
        rec[24] = uint8_t('A' + code % 26);
        out.insert(out.end(), rec, rec + sizeof rec);
    }
    out.resize(size);
    return out;
}

struct Sample {
    std::string name;
    std::vector<uint8_t> bytes;
    // Each codec's output, made once.
    std::vector<std::vector<uint8_t>> packed;
};

const Sample& GetSample(BenchContext& ctx, bool text) {
    std::shared_ptr<void>& slot = ctx.groupState[text ? "compress.ppmd.text" : "compress.ppmd.binary"];
    if (!slot) {
        auto s = std::make_shared<Sample>();
        s->name = text ? "text" : "binary";
        s->bytes =
            text ? MakeTextRecords(kSampleSize, kTextSeed) : MakeBinarySample(kSampleSize, kBinarySeed);
        qdb::TQDBPpmdModelLease lease;
        for (const Codec& c : kCodecs) {
            std::vector<uint8_t> packed, back;
            if (!qdb::CompressBuffer(c.algorithm, c.mode, s->bytes.data(), s->bytes.size(), packed) ||
                !qdb::DecompressBuffer(c.algorithm, packed.data(), packed.size(), s->bytes.size(), back) ||
                back != s->bytes) {
                throw std::runtime_error(std::string(c.name) + " did not give the " + s->name +
                                         " sample back");
            }
            s->packed.push_back(std::move(packed));
        }
        slot = s;
    }
    return *static_cast<const Sample*>(slot.get());
}

void AddSampleWorkloads(Registry& registry, bool text) {
    const std::string sample = text ? "text" : "binary";
    const std::string what = text ? "1 MiB of text-like records" : "1 MiB of a binary sample";

    Workload ratio;
    ratio.name = "compress.ppmd." + sample + ".ratio";
    ratio.description = "compression ratio of PPMd modes 1, 5, 9 beside zlib-6 and bzip2-9 on " + what;
    ratio.run = [text, name = ratio.name](BenchContext& ctx) {
        const Sample& s = GetSample(ctx, text);
        std::vector<Figure> figures;
        for (size_t i = 0; i < std::size(kCodecs); ++i) {
            const double r = double(s.bytes.size()) / double(s.packed[i].size());
            figures.push_back({kCodecs[i].name, kCodecs[i].role, r, "x"});
        }
        ctx.report.Rows(name, figures);
    };
    registry.Add(std::move(ratio));

    for (const bool compress : {true, false}) {
        Workload w;
        w.name = "compress.ppmd." + sample + (compress ? ".compress" : ".decompress");
        w.description = std::string(compress ? "CompressBuffer" : "DecompressBuffer") +
                        " with PPMd modes 1, 5, 9 beside zlib-6 and bzip2-9 on " + what;
        w.run = [text, compress, name = w.name](BenchContext& ctx) {
            const Sample& s = GetSample(ctx, text);
            const double minSeconds = ctx.options.quick ? 0.05 : 0.3;
            qdb::TQDBPpmdModelLease lease;  // the model stays, as with an open stream
            std::vector<Contender> rows;
            for (size_t i = 0; i < std::size(kCodecs); ++i) {
                const Codec c = kCodecs[i];
                const std::vector<uint8_t>& packed = s.packed[i];
                rows.push_back({c.name, c.role, "MB/s", [&s, &packed, c, compress, minSeconds] {
                                    std::vector<uint8_t> out;
                                    return ThroughputMBps(
                                        [&] {
                                            const bool ok =
                                                compress
                                                    ? qdb::CompressBuffer(c.algorithm, c.mode, s.bytes.data(),
                                                                          s.bytes.size(), out)
                                                    : qdb::DecompressBuffer(c.algorithm, packed.data(),
                                                                            packed.size(), s.bytes.size(),
                                                                            out);
                                            if (!ok)
                                                throw std::runtime_error(std::string(c.name) + " failed");
                                        },
                                        s.bytes.size(), minSeconds);
                                }});
            }
            if (compress) {
                // One call on another thread: no stream open there, so the
                // model's memory is taken and given back within the call.
                rows.push_back({"ppmd-9, model allocated per call", Role::Subject, "MB/s", [&s, minSeconds] {
                                    double rate = 0;
                                    bool failed = false;
                                    std::thread([&] {
                                        std::vector<uint8_t> out;
                                        rate = ThroughputMBps(
                                            [&] {
                                                failed = failed || !qdb::CompressBuffer(3, 9, s.bytes.data(),
                                                                                        s.bytes.size(), out);
                                            },
                                            s.bytes.size(), minSeconds);
                                    }).join();
                                    if (failed) throw std::runtime_error("ppmd-9 failed");
                                    return rate;
                                }});
            }
            ctx.report.Rows(name, MeasureInterleaved(ctx.options.repeats, rows));
        };
        registry.Add(std::move(w));
    }
}

}  // namespace

void RegisterPpmdWorkloads(Registry& registry) {
    AddSampleWorkloads(registry, true);
    AddSampleWorkloads(registry, false);
}

}  // namespace qdbbench

// Page-store workloads: encrypted pages rewritten and committed, and read back
// cold, through the disk page manager, each beside the raw cipher on the same
// 4056-byte data areas (the physical reference: what encryption alone costs).
// Figures are MB/s of page data areas.
#include "Bench.h"

#include "store/QDBCipher.h"
#include "store/QDBDatabaseStorage.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qdbbench {

namespace {

constexpr int32_t kSession = 1;
constexpr uint16_t kRecordPage = qdb::PageTypeCode(qdb::TQDBPageType::TableRecord);
constexpr double kDataSize = 4096 - 40;

struct PageFile {
    std::string path;
    std::string password = "correct horse battery staple";
    uint8_t algorithm = 0;
    std::vector<int32_t> pages;
};

// A database with n record pages, committed.
PageFile MakePageFile(const BenchContext& ctx, uint8_t algorithm, size_t n) {
    PageFile f;
    f.algorithm = algorithm;
    f.path = (ctx.folder.path() / ("pages-" + std::to_string(algorithm) + ".qdb")).string();
    qdb::TQDBDatabaseStorage storage;
    storage.Create(f.path, qdb::TQDBPassword{f.password, algorithm});
    qdb::TQDBDiskPageManager& pm = storage.PageManager();
    for (size_t i = 0; i < n; ++i) {
        qdb::TQDBPageHandle page = pm.AddPage(kSession, kRecordPage);
        for (int b = 0; b < page->DataSize(); ++b) page->Data()[b] = uint8_t(b * 31 + i);
        f.pages.push_back(page->PageNo());
    }
    pm.Commit(kSession);
    storage.Close();
    return f;
}

void AddPageStoreWorkloads(Registry& registry, uint8_t code) {
    const std::string name(qdb::CryptoAlgorithmName(code));
    for (const bool write : {true, false}) {
        Workload w;
        w.name = "pagestore." + name + (write ? ".write-commit" : ".cold-read");
        w.description = write ? "rewrite and commit encrypted pages through the disk page manager"
                              : "read and decrypt pages through a freshly opened page manager";
        w.run = [code, write, name](BenchContext& ctx) {
            const double minSeconds = ctx.options.quick ? 0.05 : 0.3;
            // Rewrites stay within the page cache (1000 pages) so that they
            // measure writing alone; cold reads use more pages than it holds.
            const size_t n = ctx.Scaled(write ? 512 : 2048);
            PageFile file = MakePageFile(ctx, code, n);
            qdb::TQDBDatabaseStorage storage;
            qdb::TQDBPassword pw{file.password, 0};
            storage.Open(file.path, pw);

            // The same rewrites on the file opened without its journal: what
            // the commit costs beyond keeping the pages' stored images.
            qdb::TQDBDatabaseStorage unjournaled;
            auto writeCommitOn = [&](qdb::TQDBDatabaseStorage& on) {
                qdb::TQDBDiskPageManager& pm = on.PageManager();
                Stopwatch sw;
                size_t rounds = 0;
                do {
                    for (int32_t pageNo : file.pages) {
                        qdb::TQDBPageHandle page = pm.GetPage(kSession, pageNo, true, kRecordPage);
                        page->Data()[0] ^= 1;
                        page.MarkDirty();
                    }
                    pm.Commit(kSession);
                    ++rounds;
                } while (sw.Seconds() < minSeconds);
                return double(rounds * file.pages.size()) * kDataSize / 1e6 / sw.Seconds();
            };
            auto writeCommit = [&] { return writeCommitOn(storage); };
            auto writeCommitUnjournaled = [&] {
                storage.Close();
                qdb::TQDBPassword password{file.password, 0};
                qdb::TQDBOpenOptions options;
                options.Journal = false;
                unjournaled.Open(file.path, password, options);
                const double rate = writeCommitOn(unjournaled);
                unjournaled.Close();
                qdb::TQDBPassword again{file.password, 0};
                storage.Open(file.path, again);
                return rate;
            };
            auto coldRead = [&] {
                double seconds = 0;
                size_t rounds = 0;
                do {
                    storage.Close();
                    qdb::TQDBPassword again{file.password, 0};
                    storage.Open(file.path, again);  // an empty cache
                    qdb::TQDBDiskPageManager& pm = storage.PageManager();
                    Stopwatch sw;
                    for (size_t i = 0; i < file.pages.size(); ++i) {
                        qdb::TQDBPageHandle page = pm.GetPage(kSession, file.pages[i], true, kRecordPage);
                        if (page->Data()[1] != uint8_t(31 + i)) throw std::runtime_error("page read back wrong");
                    }
                    seconds += sw.Seconds();
                    ++rounds;
                } while (seconds < minSeconds);
                return double(rounds * file.pages.size()) * kDataSize / 1e6 / seconds;
            };

            std::vector<Contender> rows;
            rows.push_back({"Crypto++ ECB, key set once", Role::Reference, "MB/s",
                            RawCipherSampler(code, write, false, minSeconds)});
            rows.push_back({"Crypto++ CBC, key set once", Role::Reference, "MB/s",
                            RawCipherSampler(code, write, true, minSeconds)});
            if (write) {
                rows.push_back({"QDB page rewrite + commit", Role::Subject, "MB/s", writeCommit});
                rows.push_back({"QDB rewrite + commit, no journal", Role::Subject, "MB/s",
                                writeCommitUnjournaled});
            } else {
                rows.push_back({"QDB cold page read", Role::Subject, "MB/s", coldRead});
            }
            ctx.report.Note(std::to_string(n) + " pages of 4096 bytes, algorithm " + std::to_string(code) + " (" +
                            name + "); no fdatasync (commits are not flushed)");
            ctx.report.Rows("pagestore." + name + (write ? ".write-commit" : ".cold-read"), MeasureInterleaved(ctx.options.repeats, rows));
        };
        registry.Add(std::move(w));
    }
}

}  // namespace

void RegisterPageStoreWorkloads(Registry& registry) {
    for (uint8_t code : {0, 1, 5}) AddPageStoreWorkloads(registry, code);
}

}  // namespace qdbbench

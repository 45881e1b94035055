// Page-store workloads: encrypted pages rewritten and committed, and read back
// cold, through the disk page manager, each beside the raw cipher on the same
// 4056-byte data areas (the physical reference: what encryption alone costs).
// Figures are MB/s of page data areas.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Bench.h"
#include "store/QDBCipher.h"
#include "store/QDBDatabaseStorage.h"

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

// The file operations of a journaled commit of the given pages, and nothing
// else: each page's stored image is read into a journal laid out as the
// engine's (a 160-byte header, then the page number, image and checksum of
// each page), the journal is written to a side file, the header of the
// database and the pages go back to the file (64 pages to a call, as the
// commit writes them), then the header again and the journal's cleared
// signature. The bytes written are the ones read, so the file stays what it
// was. No cipher, no checksum: what the system's page cache charges for the
// copies a rollback journal makes, the floor under the commit's rate.
class JournalIOFloor {
public:
    JournalIOFloor(const std::string& database, std::vector<int64_t> positions)
        : m_positions(std::move(positions)) {
        m_db = ::open(database.c_str(), O_RDWR | O_CLOEXEC);
        m_journal = ::open((database + "-floor").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (m_db < 0 || m_journal < 0) {
            const int err = errno;
            Close();
            throw std::system_error(err, std::generic_category(), database);
        }
        m_bytes.resize(kHeader + m_positions.size() * (kPage + 8));
    }
    ~JournalIOFloor() { Close(); }
    JournalIOFloor(const JournalIOFloor&) = delete;
    JournalIOFloor& operator=(const JournalIOFloor&) = delete;

    // One commit's worth of I/O; the positions are in ascending order and
    // adjacent, as the bench's pages are.
    void Round() {
        uint8_t header[76];
        Check(::pread(m_db, header, sizeof header, 0) == ssize_t(sizeof header));
        std::vector<struct iovec> io;
        for (size_t i = 0; i < m_positions.size(); ++i) io.push_back({Slot(i), kPage});
        Check(::preadv(m_db, io.data(), int(io.size()), m_positions[0]) == ssize_t(io.size() * kPage));
        Check(::pwrite(m_journal, m_bytes.data(), m_bytes.size(), 0) == ssize_t(m_bytes.size()));
        Check(::pwrite(m_db, header, sizeof header, 0) == ssize_t(sizeof header));
        for (size_t first = 0; first < io.size(); first += 64) {
            const size_t n = std::min<size_t>(64, io.size() - first);
            Check(::pwritev(m_db, io.data() + first, int(n), m_positions[first]) == ssize_t(n * kPage));
        }
        Check(::pwrite(m_db, header, sizeof header, 0) == ssize_t(sizeof header));
        static const uint8_t kCleared[8] = {};
        Check(::pwrite(m_journal, kCleared, sizeof kCleared, 0) == ssize_t(sizeof kCleared));
    }

private:
    static constexpr size_t kHeader = 160, kPage = 4096;
    void Close() {
        if (m_db >= 0) ::close(m_db);
        if (m_journal >= 0) ::close(m_journal);
        m_db = m_journal = -1;
    }
    uint8_t* Slot(size_t i) { return m_bytes.data() + kHeader + i * (kPage + 8) + 4; }
    static void Check(bool ok) {
        if (!ok) throw std::system_error(errno, std::generic_category(), "journal I/O floor");
    }

    std::vector<int64_t> m_positions;
    std::vector<uint8_t> m_bytes;
    int m_db = -1;
    int m_journal = -1;
};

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
            auto ioFloor = [&] {
                std::vector<int64_t> positions;
                for (int32_t pageNo : file.pages)
                    positions.push_back(storage.PageManager().PagePosition(pageNo));
                for (size_t i = 1; i < positions.size(); ++i) {
                    if (positions[i] != positions[i - 1] + 4096)
                        throw std::runtime_error("the bench's pages are not adjacent");
                }
                JournalIOFloor floor(file.path, positions);
                Stopwatch sw;
                size_t rounds = 0;
                do {
                    floor.Round();
                    ++rounds;
                } while (sw.Seconds() < minSeconds);
                return double(rounds * file.pages.size()) * kDataSize / 1e6 / sw.Seconds();
            };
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
                        if (page->Data()[1] != uint8_t(31 + i))
                            throw std::runtime_error("page read back wrong");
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
                rows.push_back({"file I/O of a journaled commit alone", Role::Reference, "MB/s", ioFloor});
                rows.push_back({"QDB page rewrite + commit", Role::Subject, "MB/s", writeCommit});
                rows.push_back(
                    {"QDB rewrite + commit, no journal", Role::Subject, "MB/s", writeCommitUnjournaled});
            } else {
                rows.push_back({"QDB cold page read", Role::Subject, "MB/s", coldRead});
            }
            ctx.report.Note(std::to_string(n) + " pages of 4096 bytes, algorithm " + std::to_string(code) +
                            " (" + name + "); no fdatasync (commits are not flushed)");
            ctx.report.Rows("pagestore." + name + (write ? ".write-commit" : ".cold-read"),
                            MeasureInterleaved(ctx.options.repeats, rows));
        };
        registry.Add(std::move(w));
    }
}

}  // namespace

void RegisterPageStoreWorkloads(Registry& registry) {
    for (uint8_t code : {0, 1, 5}) AddPageStoreWorkloads(registry, code);
}

}  // namespace qdbbench

// The vault-like table workloads: insert in one transaction, insert with a
// commit per record (plain and flushed), read in physical and in index order,
// update and delete every record; and the cost of crash safety: committed
// inserts with QDB's rollback journal and without it, beside SQLite and
// SQLCipher in their rollback-journal (DELETE) and write-ahead-log (WAL)
// modes. Each runs on every TableSubject, peers
// first, and checks what it did (record counts, read checksums) outside the
// timed part, so a subject that skips work fails instead of looking fast.
//
// Read, update and delete start from a copy of one populated file per subject
// (built once, untimed) opened afresh for every run, so the subject's own
// cache is cold; the operating system's file cache is warm for every subject
// alike.
//
// With --large each workload also runs at 100 000 and at 1 000 000 records,
// every subject with a page cache of 1 000 pages (the peers are set to QDB's
// size), and a table shows the two rates side by side with the growth of the
// process's peak memory (RSS) while each subject did the work (opening its
// copy of the populated file and the checks after the timed part included;
// building the populated files is not). Committed inserts then go into the
// populated table of that size.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>

#include "TableSubject.h"

namespace qdbbench {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kRecordSeed = 20240601;
constexpr uint64_t kUpdateSeed = 777;
// The page cache of every subject of the --large runs: QDB's 1 000 pages of
// 4 096 bytes.
constexpr int kScaleCachePages = 1000;

// The process's memory as the kernel counts it (/proc/self/status), in KiB.
int64_t StatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
    }
    return -1;
}

// The growth of the process's peak resident memory from the moment it is
// made: the heap's free memory goes back to the system first (so that memory
// another subject freed does not hide this one's growth), the kernel's peak
// is reset (clear_refs 5), and read back later.
class PeakGrowth {
public:
    PeakGrowth() {
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        m_start = StatusKiB("VmRSS");
    }
    double MiB() const {
        const int64_t peak = StatusKiB("VmHWM");
        return peak < 0 || m_start < 0 ? -1 : double(std::max<int64_t>(peak - m_start, 0)) / 1024.0;
    }

private:
    int64_t m_start = 0;
};

// What a --large run keeps of one subject's work: its rate and peak growth.
struct ScalePoint {
    double rate = 0;
    double peakMiB = 0;
};

// State shared by the table workloads of one run.
class TableRun {
public:
    // scale: a run of the --large table (its own record count, peers with
    // QDB's cache size, committed inserts into the populated table).
    TableRun(BenchContext& ctx, size_t bulk, bool scale)
        : m_ctx(ctx),
          m_bulk(bulk),
          m_single(ctx.Scaled(10000)),
          m_flushed(ctx.Scaled(1000)),
          m_journalFlushed(ctx.Scaled(300)),
          m_scale(scale),
          m_subjects(MakeRollbackJournalSubjects(scale ? kScaleCachePages : 0)) {}

    bool Scale() const { return m_scale; }
    const std::map<std::string, ScalePoint>& LastPoints() const { return m_last; }
    const std::vector<std::unique_ptr<TableSubject>>& Subjects() const { return m_subjects; }
    size_t Bulk() const { return m_bulk; }
    size_t Single() const { return m_single; }
    size_t Flushed() const { return m_flushed; }
    size_t JournalFlushed() const { return m_journalFlushed; }

    const std::vector<VaultRecord>& Records() {
        if (m_records.empty()) {
            // A scale run draws the records its committed inserts add to the
            // populated table from the same sequence, after the bulk, so that
            // their unique texts are new to it.
            m_records = MakeVaultRecords(m_bulk + (m_scale ? m_single : 0), kRecordSeed);
            m_extra.assign(std::make_move_iterator(m_records.begin() + std::ptrdiff_t(m_bulk)),
                           std::make_move_iterator(m_records.end()));
            m_records.resize(m_bulk);
        }
        return m_records;
    }
    // Scale runs: records not in the populated table.
    const std::vector<VaultRecord>& Extra() {
        Records();
        return m_extra;
    }
    const std::vector<VaultRecord>& Updates() {
        if (m_updates.empty()) {
            m_updates = MakeVaultRecords(m_bulk, kUpdateSeed);
        }
        return m_updates;
    }

    // The records after every one got its update.
    std::vector<VaultRecord> Updated() {
        std::vector<VaultRecord> out = Records();
        for (size_t i = 0; i < out.size(); ++i) {
            out[i].fields[1] = Updates()[i].fields[1];
            out[i].notes = Updates()[i].notes;
        }
        return out;
    }

    // Measures the work on every subject, after the given reference rows,
    // rounds interleaved, and prints the rows. timedSeconds does its own
    // untimed set-up and checks and returns the seconds of the timed part.
    void Measure(const std::string& workload, size_t ops,
                 const std::function<double(TableSubject&, const fs::path& work)>& timedSeconds,
                 std::vector<Contender> rows = {}) {
        MeasureOn(false, workload, ops, timedSeconds, std::move(rows));
    }
    // The same on the subjects of the journal rows when journal is set. A
    // scale run prints nothing: it keeps each subject's rate and peak memory
    // growth for the scale table (and has no journal rows).
    void MeasureOn(bool journal, const std::string& workload, size_t ops,
                   const std::function<double(TableSubject&, const fs::path& work)>& timedSeconds,
                   std::vector<Contender> rows = {}) {
        if (journal && m_scale) return;
        if (journal && m_journalSubjects.empty()) m_journalSubjects = MakeJournalSubjects();
        std::vector<std::unique_ptr<TableSubject>>& subjects = journal ? m_journalSubjects : m_subjects;
        if (m_scale) rows.clear();
        m_last.clear();
        std::map<std::string, double> peaks;
        for (auto& subject : subjects) {
            TableSubject* s = subject.get();
            rows.push_back({s->Name(), s->Kind(), "ops/s", [this, s, ops, &timedSeconds, &peaks] {
                                const fs::path work = m_ctx.folder.path() / (s->Name() + "-work.db");
                                const PeakGrowth memory;
                                const double seconds = timedSeconds(*s, work);
                                s->Close();
                                peaks[s->Name()] = std::max(peaks[s->Name()], memory.MiB());
                                fs::remove(work);
                                return double(ops) / seconds;
                            }});
        }
        const std::vector<Figure> figures = MeasureInterleaved(m_ctx.options.repeats, rows);
        for (const Figure& f : figures) {
            if (f.role == Role::Reference) continue;
            m_last[f.subject] = ScalePoint{f.value, peaks[f.subject]};
        }
        if (m_scale) return;
        for (auto& subject : subjects) {
            PrintSettingsOnce(*subject);
        }
        m_ctx.report.Rows(workload, figures);
    }

    // Builds the populated file of every subject now (scale runs: so that
    // no workload's memory figure includes building it).
    void PopulateAll() {
        for (auto& subject : m_subjects) Populated(*subject);
    }

    // Opens a fresh copy of the subject's populated file.
    void OpenPopulatedCopy(TableSubject& subject, const fs::path& work) {
        fs::copy_file(Populated(subject), work, fs::copy_options::overwrite_existing);
        subject.Open(work);
    }

    void ExpectTally(TableSubject& subject, const ReadTally& got, const ReadTally& want, const char* what) {
        if (got.records != want.records || got.checksum != want.checksum) {
            throw std::runtime_error(subject.Name() + ": " + what + " read " + std::to_string(got.records) +
                                     " records (checksum " + std::to_string(got.checksum) + "), expected " +
                                     std::to_string(want.records) + " (checksum " +
                                     std::to_string(want.checksum) + ")");
        }
    }

    void ExpectCount(TableSubject& subject, int64_t want) {
        const int64_t got = subject.Count();
        if (got != want) {
            throw std::runtime_error(subject.Name() + " holds " + std::to_string(got) +
                                     " records, expected " + std::to_string(want));
        }
    }

private:
    const fs::path& Populated(TableSubject& subject) {
        auto it = m_populated.find(subject.Name());
        if (it != m_populated.end()) {
            return it->second;
        }
        // Every run keeps files of its own: the runs of --large hold other
        // record counts.
        const fs::path file = m_ctx.folder.path() / (subject.Name() + "-" + std::to_string(m_bulk) +
                                                     (m_scale ? "-scale" : "") + "-populated.db");
        subject.Create(file);
        subject.Begin();
        for (const auto& r : Records()) {
            subject.Insert(r);
        }
        subject.Commit();
        ExpectCount(subject, int64_t(m_bulk));
        subject.Close();
        return m_populated.emplace(subject.Name(), file).first->second;
    }

    void PrintSettingsOnce(TableSubject& subject) {
        if (m_printed.insert(subject.Name()).second) {
            for (const auto& line : subject.Settings()) {
                m_ctx.report.Note(line);
            }
        }
    }

    BenchContext& m_ctx;
    size_t m_bulk, m_single, m_flushed, m_journalFlushed;
    bool m_scale;
    std::vector<std::unique_ptr<TableSubject>> m_subjects;
    std::vector<std::unique_ptr<TableSubject>> m_journalSubjects;
    std::vector<VaultRecord> m_records, m_updates, m_extra;
    std::map<std::string, fs::path> m_populated;
    std::set<std::string> m_printed;
    std::map<std::string, ScalePoint> m_last;
};

// One TableRun per benchmark run: the subjects load their libraries once and
// the populated files are built once, in the run's data folder.
TableRun& Run(BenchContext& ctx) {
    std::shared_ptr<void>& slot = ctx.groupState["table"];
    if (!slot) {
        auto run = std::make_shared<TableRun>(ctx, ctx.Scaled(100000), false);
        ctx.report.Note(
            "table workloads: " + std::to_string(run->Bulk()) +
            " records of folder number, 5 texts <= 60 chars, "
            "notes ~200 chars, auto-increment identity; index on folder, unique index on the first text");
        ctx.report.Note(
            "durability in the table.insert/read/update/delete rows: crash-safe commits on every side, "
            "through a rollback journal (QDB's journal, the peers' journal_mode=DELETE), no sync at commit "
            "unless flushed commits are asked for; the table.journal rows add WAL and QDB without its "
            "journal");
        slot = std::move(run);
    }
    return *static_cast<TableRun*>(slot.get());
}

// The runs of the --large table, one per record count.
TableRun& ScaleRun(BenchContext& ctx, size_t bulk) {
    std::shared_ptr<void>& slot = ctx.groupState["table.scale." + std::to_string(bulk)];
    if (!slot) slot = std::make_shared<TableRun>(ctx, bulk, true);
    return *static_cast<TableRun*>(slot.get());
}

std::string Rate(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, v >= 100 ? "%.0f" : "%.1f", v);
    return buf;
}

// Runs a table workload: on the run of the table rows, and with --large also
// at 100 000 and 1 000 000 records, followed by the scale table.
void RunTableWorkload(BenchContext& ctx, const std::string& name,
                      const std::function<void(TableRun&)>& body) {
    body(Run(ctx));
    if (!ctx.options.large) return;
    TableRun& small = ScaleRun(ctx, ctx.Scaled(100000));
    TableRun& large = ScaleRun(ctx, ctx.Scaled(1000000));
    small.PopulateAll();
    large.PopulateAll();
    body(small);
    const std::map<std::string, ScalePoint> atSmall = small.LastPoints();
    body(large);
    const std::map<std::string, ScalePoint>& atLarge = large.LastPoints();
    if (atLarge.empty()) return;
    char head[256];
    std::snprintf(head, sizeof head,
                  "%s at %zu and %zu records, page cache %d pages on every side:", name.c_str(), small.Bulk(),
                  large.Bulk(), kScaleCachePages);
    ctx.report.Note(head);
    ctx.report.Note(
        "  subject                        rate small   rate large   large/small   peak RSS growth small / "
        "large");
    for (const auto& subject : large.Subjects()) {
        auto a = atSmall.find(subject->Name());
        auto b = atLarge.find(subject->Name());
        if (a == atSmall.end() || b == atLarge.end()) continue;
        char line[256];
        std::snprintf(line, sizeof line, "  %-30s %10s   %10s   %10.2fx   %8.1f MiB / %8.1f MiB",
                      subject->Name().c_str(), Rate(a->second.rate).c_str(), Rate(b->second.rate).c_str(),
                      a->second.rate > 0 ? b->second.rate / a->second.rate : 0.0, a->second.peakMiB,
                      b->second.peakMiB);
        ctx.report.Note(line);
    }
}

// Syncs per second of the device under the data folder: a 4 KiB write
// followed by fdatasync, the least a flushed commit can cost.
double SyncedWritesPerSecond(const fs::path& file, size_t count) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "open " + file.string());
    }
    std::vector<uint8_t> page(4096, 0x5A);
    auto fail = [&](const char* what) {
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), what);
    };
    for (int i = 0; i < 16; ++i) {
        if (::pwrite(fd, page.data(), page.size(), off_t(i) * 4096) != ssize_t(page.size())) fail("pwrite");
    }
    if (::fsync(fd) != 0) fail("fsync");
    Stopwatch watch;
    for (size_t i = 0; i < count; ++i) {
        page[0] = uint8_t(i);
        if (::pwrite(fd, page.data(), page.size(), off_t(i % 16) * 4096) != ssize_t(page.size()))
            fail("pwrite");
        if (::fdatasync(fd) != 0) fail("fdatasync");
    }
    const double seconds = watch.Seconds();
    ::close(fd);
    fs::remove(file);
    return double(count) / seconds;
}

// Inserts committed one by one, on the table subjects or on the journal ones:
// into a new table, or in a scale run into the populated one.
void InsertCommitEach(TableRun& run, const std::string& workload, bool journal) {
    const std::vector<VaultRecord> records =
        run.Scale() ? std::vector<VaultRecord>(run.Extra())
                    : std::vector<VaultRecord>(run.Records().begin(), run.Records().begin() + run.Single());
    run.MeasureOn(journal, workload, records.size(), [&](TableSubject& s, const auto& work) {
        if (run.Scale()) {
            run.OpenPopulatedCopy(s, work);
        } else {
            s.Create(work);
        }
        Stopwatch watch;
        for (const auto& r : records) s.Insert(r);
        const double seconds = watch.Seconds();
        if (run.Scale()) {
            run.ExpectCount(s, int64_t(run.Bulk() + records.size()));
        } else {
            run.ExpectTally(s, s.ReadPhysicalOrder(), ExpectedTally(records), "after insert");
        }
        return seconds;
    });
}

// The same with every commit flushed, beside the device's synced write.
void InsertCommitEachFlushed(BenchContext& ctx, TableRun& run, const std::string& workload, bool journal) {
    const size_t count = journal ? run.JournalFlushed() : run.Flushed();
    const std::vector<VaultRecord>& source = run.Scale() ? run.Extra() : run.Records();
    const std::vector<VaultRecord> records(source.begin(), source.begin() + std::ptrdiff_t(count));
    const fs::path probe = ctx.folder.path() / "sync-probe.bin";
    std::vector<Contender> rows = {{"4 KiB pwrite + fdatasync", Role::Reference, "ops/s",
                                    [&] { return SyncedWritesPerSecond(probe, records.size()); }}};
    run.MeasureOn(
        journal, workload, records.size(),
        [&](TableSubject& s, const auto& work) {
            if (run.Scale()) {
                run.OpenPopulatedCopy(s, work);
            } else {
                s.Create(work);
            }
            s.SetFlushedCommits(true);
            Stopwatch watch;
            for (const auto& r : records) s.Insert(r);
            const double seconds = watch.Seconds();
            run.ExpectCount(s, int64_t((run.Scale() ? run.Bulk() : 0) + records.size()));
            return seconds;
        },
        rows);
}

}  // namespace

std::vector<std::unique_ptr<TableSubject>> MakeTableSubjects(BenchContext& ctx) {
    (void)ctx;
    std::vector<std::unique_ptr<TableSubject>> subjects;
    subjects.push_back(MakeSqliteSubject());
    subjects.push_back(MakeSqlcipherSubject());
    // QDB after the peers, so its rows carry a ratio to both: encrypted beside
    // SQLCipher, and unencrypted beside plain SQLite. Like the peers here it
    // runs without a journal.
    subjects.push_back(MakeQdbTableSubject(true, false));
    subjects.push_back(MakeQdbTableSubject(false, false));
    return subjects;
}

std::vector<std::unique_ptr<TableSubject>> MakeRollbackJournalSubjects(int peerCachePages) {
    std::vector<std::unique_ptr<TableSubject>> subjects;
    subjects.push_back(MakeSqliteSubject("DELETE", peerCachePages));
    subjects.push_back(MakeSqlcipherSubject("DELETE", peerCachePages));
    subjects.push_back(MakeQdbTableSubject(true, true));
    subjects.push_back(MakeQdbTableSubject(false, true));
    return subjects;
}

std::vector<std::unique_ptr<TableSubject>> MakeJournalSubjects() {
    std::vector<std::unique_ptr<TableSubject>> subjects;
    for (const char* mode : {"DELETE", "WAL"}) subjects.push_back(MakeSqliteSubject(mode));
    for (const char* mode : {"DELETE", "WAL"}) subjects.push_back(MakeSqlcipherSubject(mode));
    subjects.push_back(MakeQdbTableSubject(true, true));
    subjects.push_back(MakeQdbTableSubject(true, false));
    subjects.push_back(MakeQdbTableSubject(false, true));
    return subjects;
}

void RegisterTableWorkloads(Registry& registry) {
    registry.Add(
        {"table.insert.one-transaction", "insert 100 000 records in one transaction", [](BenchContext& ctx) {
             RunTableWorkload(ctx, "table.insert.one-transaction", [](TableRun& run) {
                 const auto& records = run.Records();
                 run.Measure(
                     "table.insert.one-transaction", records.size(), [&](TableSubject& s, const auto& work) {
                         s.Create(work);
                         Stopwatch watch;
                         s.Begin();
                         for (const auto& r : records) s.Insert(r);
                         s.Commit();
                         const double seconds = watch.Seconds();
                         run.ExpectTally(s, s.ReadPhysicalOrder(), ExpectedTally(records), "after insert");
                         return seconds;
                     });
             });
         }});

    registry.Add({"table.insert.commit-each", "insert 10 000 records, each committed on its own (no sync)",
                  [](BenchContext& ctx) {
                      RunTableWorkload(ctx, "table.insert.commit-each", [](TableRun& run) {
                          InsertCommitEach(run, "table.insert.commit-each", false);
                      });
                  }});
    registry.Add({"table.insert.commit-each-flushed",
                  "insert 1 000 records, each committed and flushed to disk; beside 4 KiB write + fdatasync",
                  [](BenchContext& ctx) {
                      RunTableWorkload(ctx, "table.insert.commit-each-flushed", [&ctx](TableRun& run) {
                          InsertCommitEachFlushed(ctx, run, "table.insert.commit-each-flushed", false);
                      });
                  }});
    registry.Add({"table.journal.commit-each",
                  "insert 10 000 records, each committed on its own (no sync), crash-safe commits",
                  [](BenchContext& ctx) { InsertCommitEach(Run(ctx), "table.journal.commit-each", true); }});
    registry.Add({"table.journal.commit-each-flushed",
                  "insert 300 records, each committed and flushed, crash-safe commits; beside 4 KiB write + "
                  "fdatasync",
                  [](BenchContext& ctx) {
                      InsertCommitEachFlushed(ctx, Run(ctx), "table.journal.commit-each-flushed", true);
                  }});

    registry.Add(
        {"table.read.physical", "read every record in physical order (fresh open, subject cache cold)",
         [](BenchContext& ctx) {
             RunTableWorkload(ctx, "table.read.physical", [](TableRun& run) {
                 const ReadTally want = ExpectedTally(run.Records());
                 run.Measure("table.read.physical", run.Bulk(), [&](TableSubject& s, const auto& work) {
                     run.OpenPopulatedCopy(s, work);
                     Stopwatch watch;
                     const ReadTally got = s.ReadPhysicalOrder();
                     const double seconds = watch.Seconds();
                     run.ExpectTally(s, got, want, "physical order");
                     return seconds;
                 });
             });
         }});

    registry.Add({"table.read.index", "read every record in the order of the unique text index",
                  [](BenchContext& ctx) {
                      RunTableWorkload(ctx, "table.read.index", [](TableRun& run) {
                          const ReadTally want = ExpectedTally(run.Records());
                          run.Measure("table.read.index", run.Bulk(), [&](TableSubject& s, const auto& work) {
                              run.OpenPopulatedCopy(s, work);
                              Stopwatch watch;
                              const ReadTally got = s.ReadIndexOrder();
                              const double seconds = watch.Seconds();
                              run.ExpectTally(s, got, want, "index order");
                              return seconds;
                          });
                      });
                  }});

    registry.Add({"table.update", "update a text field and the notes of every record, one transaction",
                  [](BenchContext& ctx) {
                      RunTableWorkload(ctx, "table.update", [](TableRun& run) {
                          const auto& updates = run.Updates();
                          const ReadTally want = ExpectedTally(run.Updated());
                          run.Measure("table.update", run.Bulk(), [&](TableSubject& s, const auto& work) {
                              run.OpenPopulatedCopy(s, work);
                              Stopwatch watch;
                              s.Begin();
                              for (size_t i = 0; i < updates.size(); ++i)
                                  s.Update(int64_t(i + 1), updates[i]);
                              s.Commit();
                              const double seconds = watch.Seconds();
                              run.ExpectTally(s, s.ReadPhysicalOrder(), want, "after update");
                              return seconds;
                          });
                      });
                  }});

    registry.Add({"table.delete", "delete every record by identity, one transaction", [](BenchContext& ctx) {
                      RunTableWorkload(ctx, "table.delete", [](TableRun& run) {
                          run.Measure("table.delete", run.Bulk(), [&](TableSubject& s, const auto& work) {
                              run.OpenPopulatedCopy(s, work);
                              Stopwatch watch;
                              s.Begin();
                              for (size_t i = 0; i < run.Bulk(); ++i) s.Delete(int64_t(i + 1));
                              s.Commit();
                              const double seconds = watch.Seconds();
                              run.ExpectCount(s, 0);
                              return seconds;
                          });
                      });
                  }});
}

}  // namespace qdbbench

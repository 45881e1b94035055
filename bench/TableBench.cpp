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
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// State shared by the table workloads of one run.
class TableRun {
public:
    explicit TableRun(BenchContext& ctx)
        : m_ctx(ctx),
          m_bulk(ctx.Scaled(100000)),
          m_single(ctx.Scaled(10000)),
          m_flushed(ctx.Scaled(1000)),
          m_journalFlushed(ctx.Scaled(300)),
          m_subjects(MakeRollbackJournalSubjects()) {}

    size_t Bulk() const { return m_bulk; }
    size_t Single() const { return m_single; }
    size_t Flushed() const { return m_flushed; }
    size_t JournalFlushed() const { return m_journalFlushed; }

    const std::vector<VaultRecord>& Records() {
        if (m_records.empty()) {
            m_records = MakeVaultRecords(m_bulk, kRecordSeed);
        }
        return m_records;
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
    // The same on the subjects of the journal rows when journal is set.
    void MeasureOn(bool journal, const std::string& workload, size_t ops,
                   const std::function<double(TableSubject&, const fs::path& work)>& timedSeconds,
                   std::vector<Contender> rows = {}) {
        if (journal && m_journalSubjects.empty()) m_journalSubjects = MakeJournalSubjects();
        std::vector<std::unique_ptr<TableSubject>>& subjects = journal ? m_journalSubjects : m_subjects;
        for (auto& subject : subjects) {
            TableSubject* s = subject.get();
            rows.push_back({s->Name(), s->Kind(), "ops/s", [this, s, ops, &timedSeconds] {
                                const fs::path work = m_ctx.folder.path() / (s->Name() + "-work.db");
                                const double seconds = timedSeconds(*s, work);
                                s->Close();
                                fs::remove(work);
                                return double(ops) / seconds;
                            }});
        }
        const std::vector<Figure> figures = MeasureInterleaved(m_ctx.options.repeats, rows);
        for (auto& subject : subjects) {
            PrintSettingsOnce(*subject);
        }
        m_ctx.report.Rows(workload, figures);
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
        const fs::path file = m_ctx.folder.path() / (subject.Name() + "-populated.db");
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
    std::vector<std::unique_ptr<TableSubject>> m_subjects;
    std::vector<std::unique_ptr<TableSubject>> m_journalSubjects;
    std::vector<VaultRecord> m_records, m_updates;
    std::map<std::string, fs::path> m_populated;
    std::set<std::string> m_printed;
};

// One TableRun per benchmark run: the subjects load their libraries once and
// the populated files are built once, in the run's data folder.
TableRun& Run(BenchContext& ctx) {
    std::shared_ptr<void>& slot = ctx.groupState["table"];
    if (!slot) {
        auto run = std::make_shared<TableRun>(ctx);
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

// Inserts committed one by one, on the table subjects or on the journal ones.
void InsertCommitEach(BenchContext& ctx, const std::string& workload, bool journal) {
    TableRun& run = Run(ctx);
    const std::vector<VaultRecord> records(run.Records().begin(), run.Records().begin() + run.Single());
    run.MeasureOn(journal, workload, records.size(), [&](TableSubject& s, const auto& work) {
        s.Create(work);
        Stopwatch watch;
        for (const auto& r : records) s.Insert(r);
        const double seconds = watch.Seconds();
        run.ExpectTally(s, s.ReadPhysicalOrder(), ExpectedTally(records), "after insert");
        return seconds;
    });
}

// The same with every commit flushed, beside the device's synced write.
void InsertCommitEachFlushed(BenchContext& ctx, const std::string& workload, bool journal) {
    TableRun& run = Run(ctx);
    const size_t count = journal ? run.JournalFlushed() : run.Flushed();
    const std::vector<VaultRecord> records(run.Records().begin(), run.Records().begin() + count);
    const fs::path probe = ctx.folder.path() / "sync-probe.bin";
    std::vector<Contender> rows = {{"4 KiB pwrite + fdatasync", Role::Reference, "ops/s",
                                    [&] { return SyncedWritesPerSecond(probe, records.size()); }}};
    run.MeasureOn(
        journal, workload, records.size(),
        [&](TableSubject& s, const auto& work) {
            s.Create(work);
            s.SetFlushedCommits(true);
            Stopwatch watch;
            for (const auto& r : records) s.Insert(r);
            const double seconds = watch.Seconds();
            run.ExpectCount(s, int64_t(records.size()));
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

std::vector<std::unique_ptr<TableSubject>> MakeRollbackJournalSubjects() {
    std::vector<std::unique_ptr<TableSubject>> subjects;
    subjects.push_back(MakeSqliteSubject("DELETE"));
    subjects.push_back(MakeSqlcipherSubject("DELETE"));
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
             TableRun& run = Run(ctx);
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
         }});

    registry.Add({"table.insert.commit-each", "insert 10 000 records, each committed on its own (no sync)",
                  [](BenchContext& ctx) { InsertCommitEach(ctx, "table.insert.commit-each", false); }});
    registry.Add(
        {"table.insert.commit-each-flushed",
         "insert 1 000 records, each committed and flushed to disk; beside 4 KiB write + fdatasync",
         [](BenchContext& ctx) { InsertCommitEachFlushed(ctx, "table.insert.commit-each-flushed", false); }});
    registry.Add({"table.journal.commit-each",
                  "insert 10 000 records, each committed on its own (no sync), crash-safe commits",
                  [](BenchContext& ctx) { InsertCommitEach(ctx, "table.journal.commit-each", true); }});
    registry.Add(
        {"table.journal.commit-each-flushed",
         "insert 300 records, each committed and flushed, crash-safe commits; beside 4 KiB write + "
         "fdatasync",
         [](BenchContext& ctx) { InsertCommitEachFlushed(ctx, "table.journal.commit-each-flushed", true); }});

    registry.Add({"table.read.physical",
                  "read every record in physical order (fresh open, subject cache cold)",
                  [](BenchContext& ctx) {
                      TableRun& run = Run(ctx);
                      const ReadTally want = ExpectedTally(run.Records());
                      run.Measure("table.read.physical", run.Bulk(), [&](TableSubject& s, const auto& work) {
                          run.OpenPopulatedCopy(s, work);
                          Stopwatch watch;
                          const ReadTally got = s.ReadPhysicalOrder();
                          const double seconds = watch.Seconds();
                          run.ExpectTally(s, got, want, "physical order");
                          return seconds;
                      });
                  }});

    registry.Add({"table.read.index", "read every record in the order of the unique text index",
                  [](BenchContext& ctx) {
                      TableRun& run = Run(ctx);
                      const ReadTally want = ExpectedTally(run.Records());
                      run.Measure("table.read.index", run.Bulk(), [&](TableSubject& s, const auto& work) {
                          run.OpenPopulatedCopy(s, work);
                          Stopwatch watch;
                          const ReadTally got = s.ReadIndexOrder();
                          const double seconds = watch.Seconds();
                          run.ExpectTally(s, got, want, "index order");
                          return seconds;
                      });
                  }});

    registry.Add({"table.update", "update a text field and the notes of every record, one transaction",
                  [](BenchContext& ctx) {
                      TableRun& run = Run(ctx);
                      const auto& updates = run.Updates();
                      const ReadTally want = ExpectedTally(run.Updated());
                      run.Measure("table.update", run.Bulk(), [&](TableSubject& s, const auto& work) {
                          run.OpenPopulatedCopy(s, work);
                          Stopwatch watch;
                          s.Begin();
                          for (size_t i = 0; i < updates.size(); ++i) s.Update(int64_t(i + 1), updates[i]);
                          s.Commit();
                          const double seconds = watch.Seconds();
                          run.ExpectTally(s, s.ReadPhysicalOrder(), want, "after update");
                          return seconds;
                      });
                  }});

    registry.Add({"table.delete", "delete every record by identity, one transaction", [](BenchContext& ctx) {
                      TableRun& run = Run(ctx);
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
                  }});
}

}  // namespace qdbbench

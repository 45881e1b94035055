// The filter workloads on the vault-like table: 100 000 records spread over
// 100 folders, an index on the folder number and a unique index on the first
// text; about one record in fifty has a second text starting with "Bank".
// QDB is read through an engine cursor with a filter text, as the dataset
// components read it; SQLite and SQLCipher run the same conditions as
// prepared statements with the same indexes. Every figure is checked against
// what the records say (counts, identities, checksums), outside the timed
// part, so a subject that skips work fails instead of looking fast.
//
// Each sample opens the subject's populated file afresh (its own cache cold;
// the operating system's file cache warm for every subject alike).
#include <map>
#include <random>
#include <stdexcept>

#include "TableSubject.h"

namespace qdbbench {

namespace {

namespace fs = std::filesystem;

// Fixed seed, so every run and every subject see the same records.
constexpr uint64_t kSeed = 20240601;
constexpr int64_t kFolders = 100;

// Builds the records over kFolders folders. Every fiftieth record, from index 0, gets a second
// text of "Bank " plus the first 50 characters of its old one. 100 000 records give 2000 such
// records, at indexes 0, 50, …, 99 950. Any other record starting with "Bank" is counted too,
// since Expected works from the records themselves.
std::vector<VaultRecord> FilterRecords(size_t count) {
    std::vector<VaultRecord> records = MakeVaultRecords(count, kSeed, kFolders);
    for (size_t i = 0; i < records.size(); i += 50)
        records[i].fields[1] = "Bank " + records[i].fields[1].substr(0, 50);
    return records;
}

// What a filtered read of these records must give.
ReadTally Expected(const std::vector<VaultRecord>& records,
                   const std::function<bool(const VaultRecord&)>& keep) {
    // Records are numbered from 1 in insertion order, so record i has identity i + 1. The notes
    // are passed empty because the filters read every column but the notes.
    ReadTally tally;
    for (size_t i = 0; i < records.size(); ++i) {
        const VaultRecord& r = records[i];
        if (!keep(r)) continue;
        ++tally.records;
        tally.checksum += RowChecksum(int64_t(i + 1), r.folder,
                                      {r.fields[0], r.fields[1], r.fields[2], r.fields[3], r.fields[4]}, {});
    }
    return tally;
}

// Throws with both counts and both checksums when a filtered read disagrees with the records;
// callers run it outside the timed part.
void Expect(TableSubject& s, const ReadTally& got, const ReadTally& want, const std::string& what) {
    if (got.records != want.records || got.checksum != want.checksum) {
        throw std::runtime_error(s.Name() + ": " + what + " read " + std::to_string(got.records) +
                                 " records (checksum " + std::to_string(got.checksum) + "), expected " +
                                 std::to_string(want.records) + " (checksum " +
                                 std::to_string(want.checksum) + ")");
    }
}

class FilterRun {
public:
    // Subjects come from MakeTableSubjects. Record sets and populated files are cached per count
    // and reused by every filter workload.
    explicit FilterRun(BenchContext& ctx) : m_ctx(ctx), m_subjects(MakeTableSubjects(ctx)) {}

    size_t Size(size_t full) const { return m_ctx.Scaled(full); }

    // Builds the records for a count once and returns the cached set afterwards. std::map keeps
    // the returned reference valid when later counts are added, which matters because workloads
    // hold it across Measure.
    const std::vector<VaultRecord>& Records(size_t count) {
        auto it = m_records.find(count);
        if (it == m_records.end()) it = m_records.emplace(count, FilterRecords(count)).first;
        return it->second;
    }

    // Measures the work on every subject over a table of `count` records,
    // rounds interleaved, and prints the rows. work runs untimed checks
    // itself and returns the units done and the seconds of its timed part.
    void Measure(const std::string& workload, size_t count, const std::string& unit,
                 const std::function<std::pair<double, double>(TableSubject&)>& work) {
        // One contender per subject. Each sample opens the populated file, runs work and closes
        // it, so the subject's own cache starts cold every sample. Population happens once, before
        // any timing.
        std::vector<Contender> rows;
        for (auto& subject : m_subjects) {
            TableSubject* s = subject.get();
            const fs::path file = Populated(*s, count);
            // work is captured by reference; it stays alive because MeasureInterleaved runs every
            // sample before Measure returns.
            rows.push_back({s->Name(), s->Kind(), unit, [s, file, &work] {
                                s->Open(file);
                                const auto [units, seconds] = work(*s);
                                s->Close();
                                return units / seconds;
                            }});
        }
        m_ctx.report.Rows(workload, MeasureInterleaved(m_ctx.options.repeats, rows));
    }

private:
    // A subject's file for a count is created and filled in one transaction the first time, then
    // reused. The key joins the subject name and the count, and the file is named key plus ".db".
    fs::path Populated(TableSubject& subject, size_t count) {
        const std::string key = subject.Name() + "-filter-" + std::to_string(count);
        auto it = m_populated.find(key);
        if (it != m_populated.end()) return it->second;
        const fs::path file = m_ctx.folder.path() / (key + ".db");
        subject.Create(file);
        subject.Begin();
        for (const auto& r : Records(count)) subject.Insert(r);
        subject.Commit();
        subject.Close();
        return m_populated.emplace(key, file).first->second;
    }

    BenchContext& m_ctx;
    std::vector<std::unique_ptr<TableSubject>> m_subjects;
    std::map<size_t, std::vector<VaultRecord>> m_records;
    std::map<std::string, fs::path> m_populated;
};

// The first filter workload to run creates the shared FilterRun and prints the group's note once;
// later ones reuse it.
FilterRun& Run(BenchContext& ctx) {
    std::shared_ptr<void>& slot = ctx.groupState["filter"];
    if (!slot) {
        slot = std::make_shared<FilterRun>(ctx);
        ctx.report.Note(
            "filter workloads: the vault-like table over 100 folders, index on the folder number, "
            "unique index on the first text; a filter counts its records, then reads each "
            "(every column but the notes); QDB through a cursor and a filter text in storage order");
    }
    return *static_cast<FilterRun*>(slot.get());
}

// Opens `opens` folders from `first` on, as the vault opens categories, and
// checks each against the records.
std::pair<double, double> OpenFolders(TableSubject& s, const std::vector<VaultRecord>& records, int64_t first,
                                      int64_t opens) {
    // Only the OpenFolder calls are timed. Each tally is checked afterwards against the records of
    // its folder. The units returned are the records shown across all folders.
    std::vector<ReadTally> got;
    Stopwatch watch;
    for (int64_t f = first; f < first + opens; ++f) got.push_back(s.OpenFolder(f));
    const double seconds = watch.Seconds();
    double shown = 0;
    for (int64_t f = first; f < first + opens; ++f) {
        const ReadTally& tally = got[size_t(f - first)];
        Expect(s, tally, Expected(records, [f](const VaultRecord& r) { return r.folder == f; }),
               "folder " + std::to_string(f));
        shown += double(tally.records);
    }
    return {shown, seconds};
}

}  // namespace

void RegisterFilterWorkloads(Registry& registry) {
    registry.Add(
        {"filter.folder.open-each",
         "filter FolderID = '<n>' on 100 000 records, count and read the folder; every folder in turn",
         [](BenchContext& ctx) {
             FilterRun& run = Run(ctx);
             const size_t count = run.Size(100000);
             const auto& records = run.Records(count);
             run.Measure("filter.folder.open-each", count, "records/s",
                         [&](TableSubject& s) { return OpenFolders(s, records, 1, kFolders); });
         }});

    registry.Add({"filter.locate.first-text", "find 10 000 records by their unique first text (random keys)",
                  [](BenchContext& ctx) {
                      FilterRun& run = Run(ctx);
                      const size_t count = run.Size(100000);
                      const auto& records = run.Records(count);
                      // Fixed seed 77, so the same keys are drawn for every subject. Keys may
                      // repeat.
                      std::mt19937_64 rng(77);
                      std::uniform_int_distribution<size_t> pick(0, count - 1);
                      // run.Size(10000) locates, drawn uniformly over all record indexes.
                      std::vector<size_t> keys(run.Size(10000));
                      for (auto& k : keys) k = pick(rng);
                      run.Measure("filter.locate.first-text", count, "locates/s", [&](TableSubject& s) {
                          std::vector<int64_t> ids;
                          ids.reserve(keys.size());
                          Stopwatch watch;
                          for (size_t k : keys) ids.push_back(s.FindByFirstText(records[k].fields[0]));
                          const double seconds = watch.Seconds();
                          for (size_t i = 0; i < keys.size(); ++i) {
                              // The key taken from record index k must find identity k + 1, the
                              // record inserted at that position.
                              if (ids[i] != int64_t(keys[i] + 1)) {
                                  throw std::runtime_error(s.Name() + " found record " +
                                                           std::to_string(ids[i]) + " for key " +
                                                           std::to_string(keys[i] + 1));
                              }
                          }
                          return std::pair<double, double>{double(keys.size()), seconds};
                      });
                  }});

    registry.Add({"filter.folder.range",
                  "FolderID from n to n + 2 on the folder index, count and read; 33 ranges",
                  [](BenchContext& ctx) {
                      FilterRun& run = Run(ctx);
                      const size_t count = run.Size(100000);
                      const auto& records = run.Records(count);
                      run.Measure("filter.folder.range", count, "records/s", [&](TableSubject& s) {
                          std::vector<ReadTally> got;
                          Stopwatch watch;
                          // Ranges start at 1, 4, …, 97, each covering three folders. The loop
                          // stops once low + 2 would pass kFolders, which gives 33 ranges over
                          // folders 1 to 99.
                          for (int64_t low = 1; low + 2 <= kFolders; low += 3)
                              got.push_back(s.FolderRange(low, low + 2));
                          const double seconds = watch.Seconds();
                          double shown = 0;
                          for (size_t i = 0; i < got.size(); ++i) {
                              // Recomputes each range's low end from its position, matching the
                              // loop above.
                              const int64_t low = 1 + 3 * int64_t(i);
                              Expect(s, got[i],
                                     Expected(records,
                                              [low](const VaultRecord& r) {
                                                  return r.folder >= low && r.folder <= low + 2;
                                              }),
                                     "range " + std::to_string(low));
                              shown += double(got[i].records);
                          }
                          return std::pair<double, double>{shown, seconds};
                      });
                  }});

    registry.Add({"filter.like.whole-table",
                  "Field2 LIKE 'Bank%' over 100 000 records (no index serves it); records tested per second",
                  [](BenchContext& ctx) {
                      FilterRun& run = Run(ctx);
                      const size_t count = run.Size(100000);
                      const auto& records = run.Records(count);
                      // The expected tally is computed once, before any sample.
                      const ReadTally want = Expected(
                          records, [](const VaultRecord& r) { return r.fields[1].rfind("Bank", 0) == 0; });
                      run.Measure("filter.like.whole-table", count, "records/s", [&](TableSubject& s) {
                          Stopwatch watch;
                          const ReadTally got = s.SecondTextStartsWith("Bank");
                          const double seconds = watch.Seconds();
                          Expect(s, got, want, "LIKE 'Bank%'");
                          // The rate counts every record tested, not only the matches, because the
                          // condition is checked over the whole table.
                          return std::pair<double, double>{double(count), seconds};
                      });
                  }});

    // One workload per table size. Each opens folders 42 to 51, so every size reads the same ten
    // folders.
    for (size_t size : {25000, 50000, 100000, 200000}) {
        const std::string name = "filter.folder.scale-" + std::to_string(size / 1000) + "k";
        registry.Add({name,
                      "ten folders of a table of " + std::to_string(size) +
                          " records opened (count and read); records shown per second",
                      [size, name](BenchContext& ctx) {
                          FilterRun& run = Run(ctx);
                          const size_t count = run.Size(size);
                          const auto& records = run.Records(count);
                          run.Measure(name, count, "records/s",
                                      [&](TableSubject& s) { return OpenFolders(s, records, 42, 10); });
                      }});
    }
}

}  // namespace qdbbench

// qdbbench harness: the workload registry, the options every workload sees,
// timing with a median over repeats, the private data folder, and the one
// output table. Workload groups live in their own files and register
// themselves through the Register...Workloads functions declared at the end.
// The benchmark may call every engine layer; nothing in the engine calls it.
//
// Output. Every figure is a rate (MB/s, records/s, commits/s): higher is
// better. A workload prints one row per subject; a row is compared with every
// reference and peer row printed before it in the same workload, one line per
// comparison, ratio = this figure / that figure. Settings that decide what a
// figure means (durability, cipher parameters) are printed as "# " lines
// before the rows.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qdbbench {

// What a row stands for in a workload.
enum class Role {
    Reference,  // a physical limit: the raw cipher, the device's synced write
    Peer,       // another database engine doing the same work
    Subject,    // QDB
};

struct Figure {
    std::string subject;
    Role role = Role::Subject;
    double value = 0;  // a rate; higher is better
    std::string unit;
};

struct BenchOptions {
    int repeats = 3;               // runs per figure; the median is printed
    bool quick = false;            // a tenth of the data and shorter runs, to check the program itself
    bool large = false;            // the table workloads also at 100 000 and 1 000 000 records
    std::filesystem::path parent;  // where the private data folder is made
};

// A folder of its own for the run's files, removed with its contents when the
// object goes away.
class TempFolder {
public:
    explicit TempFolder(const std::filesystem::path& parent);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The output table. Rows are printed when a workload hands them over.
class Report {
public:
    explicit Report(std::ostream& out);
    void Header();
    // A "# " line: settings and remarks that belong to the figures after it.
    void Note(const std::string& line);
    void Rows(const std::string& workload, const std::vector<Figure>& figures);

private:
    std::ostream& m_out;
};

struct BenchContext {
    const BenchOptions& options;
    const TempFolder& folder;
    Report& report;

    // State the workloads of one group share during the run (loaded
    // libraries, files built once), by group name. Freed before the data
    // folder is removed.
    std::map<std::string, std::shared_ptr<void>> groupState{};

    // Scales a count for --quick.
    size_t Scaled(size_t count) const { return options.quick ? std::max<size_t>(count / 10, 1) : count; }
};

struct Workload {
    std::string name;         // dotted, e.g. "cipher.Rijndael_128.encrypt"; --filter matches it
    std::string description;  // one line for --list
    std::function<void(BenchContext&)> run;
};

class Registry {
public:
    void Add(Workload workload);
    const std::vector<Workload>& All() const { return m_workloads; }

private:
    std::vector<Workload> m_workloads;
};

// ---- timing -----------------------------------------------------------------

using Clock = std::chrono::steady_clock;

class Stopwatch {
public:
    Stopwatch() : m_start(Clock::now()) {}
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }

private:
    Clock::time_point m_start;
};

double Median(std::vector<double> values);

// One row of a workload while it is being measured: sampleRate runs the work
// once and returns its rate.
struct Contender {
    std::string subject;
    Role role = Role::Subject;
    std::string unit;
    std::function<double()> sampleRate;
};

// Samples every contender once per round for `repeats` rounds, in turn, so
// that a change in the machine's load falls on all of them alike; each figure
// is the median of its samples. Contenders left out by the subject filter are
// neither run nor printed.
std::vector<Figure> MeasureInterleaved(int repeats, const std::vector<Contender>& contenders);

// Only rows whose subject contains one of these texts are measured (all when
// empty): --subject, to profile one engine's part of a workload.
void SetSubjectFilter(std::vector<std::string> parts);

// Calls op over and over for at least minSeconds and returns the throughput in
// MB/s (10^6 bytes), counting bytesPerCall for each call.
double ThroughputMBps(const std::function<void()>& op, size_t bytesPerCall, double minSeconds);

// ---- workload groups --------------------------------------------------------

// Raw cipher throughput beside EncryptBuffer/DecryptBuffer (CipherBench.cpp).
void RegisterCipherWorkloads(Registry& registry);
// A sampler of the raw cipher of algorithm 0, 1 or 5 over one 4056-byte page
// data area with a key set up once, in MB/s: ECB (chained false) or CBC.
std::function<double()> RawCipherSampler(uint8_t code, bool encrypt, bool chained, double minSeconds);

// The vault-like table on SQLite and SQLCipher (TableBench.cpp); QDB joins as
// another TableSubject (TableSubject.h).
void RegisterTableWorkloads(Registry& registry);

// Page-store workloads through the disk page manager (PageStoreBench.cpp):
//   "pagestore.write-commit": encrypted pages written and committed, pages/s,
//       beside the raw cipher on the same 4056-byte data areas as reference;
//   "pagestore.cold-read": the same pages read back and decrypted by a freshly
//       opened page manager (empty cache), pages/s.
// Each workload makes its database under BenchContext::folder and reports
// through BenchContext::report with Role::Subject for QDB and Role::Reference
// for the raw cipher rows, so the ratios line up with the other groups.
void RegisterPageStoreWorkloads(Registry& registry);

// Compression (CompressionBench.cpp), MB/s of uncompressed bytes:
//   "compress.<zlib|bzip2>-<mode>.compress|decompress": CompressBuffer and
//       DecompressBuffer beside the library's one-shot call on the same bytes;
//   "compress.blob.<zlib|bzip2>-<mode>.write|read": a 4 MiB value through the
//       compressed BLOB stream in its default block size, whole and in pieces,
//       beside the one-shot call on the whole value.
//   "compress.ppmd.<text|binary>.<ratio|compress|decompress>": PPMd modes 1,
//       5 and 9 beside zlib-6 and bzip2-9 through the same calls
//       (PpmdBench.cpp, registered from here).
void RegisterCompressionWorkloads(Registry& registry);
void RegisterPpmdWorkloads(Registry& registry);

// Engine value comparisons (ValueBench.cpp), comparisons/s:
//   "value.compare.<integer|string|string-nocase>": TQDBVariant::Compare beside
//       the plain comparison of the same values (and ICU's for strings).
void RegisterValueWorkloads(Registry& registry);

// Record storage (RecordBench.cpp), operations/s: "records.<insert|read|update|
// delete>" through the disk record manager, with and without page encryption,
// beside SQLite and SQLCipher on a table of the same columns.
void RegisterRecordWorkloads(Registry& registry);

// Filters on the vault-like table (FilterBench.cpp), QDB through a cursor
// beside SQLite and SQLCipher with the same indexes: "filter.folder.open-each"
// (a category opened as the vault opens it, every folder in turn),
// "filter.locate.first-text" (Locate on the unique text), "filter.folder.range"
// (a range on the folder index), "filter.like.whole-table" (LIKE over every
// record) and "filter.folder.scale-<n>k" (the same category opens on tables
// of 25 000 to 200 000 records, to show the cost following the records shown).
void RegisterFilterWorkloads(Registry& registry);

// Record indexes (BTreeBench.cpp), keys inserted or searched per second:
// "btree.<int|string>.<insert-random|insert-ascending|search>" through the
// B-tree record index, with and without page encryption, beside SQLite and
// SQLCipher on a one-column indexed table.
void RegisterBTreeWorkloads(Registry& registry);

// Dataset components (DatasetBench.cpp), records/s: "dataset.walk" and
// "dataset.edit-post" through TQDBTable beside the engine cursor alone,
// "dataset.compact" CompactDatabase beside SQLite's VACUUM INTO and
// SQLCipher's sqlcipher_export.
void RegisterDatasetWorkloads(Registry& registry);

// SQL statements (SqlBench.cpp): "sql.<count-indexed|join|group|order-text|
// top-indexed|correlated|insert-select|update-tenth>" on the vault-like table
// and a Folders table, QDB through the statement processor beside SQLite and
// SQLCipher, every answer compared across the subjects.
void RegisterSqlWorkloads(Registry& registry);

// The vault's main window on a vault of 100 000 records (VaultBench.cpp),
// beside SQLite and SQLCipher: "vault.open-category", "vault.sort",
// "vault.search". Without the desktop application in the build the group is
// empty (VaultBenchAbsent.cpp).
void RegisterVaultWorkloads(Registry& registry);

}  // namespace qdbbench

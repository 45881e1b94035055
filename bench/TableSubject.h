// The vault-like table workload: its records and the interface every engine
// under test implements (SQLite and SQLCipher now, QDB beside them).
//
// The table: an integer auto-increment identity, an integer folder number,
// five text fields of up to 60 characters, a notes text of about 200
// characters; an index on the folder number and a unique index on the first
// text field.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Bench.h"

namespace qdbbench {

// The passphrase of every encrypted database of the benchmarks.
inline constexpr std::string_view kBenchPassphrase = "correct horse battery staple";

struct VaultRecord {
    int64_t folder = 0;
    std::array<std::string, 5> fields;  // fields[0] is unique
    std::string notes;
};

// count records made from a fixed seed, so every subject stores the same data.
// The first text field is unique and its order is unrelated to the insertion
// order, so reading in index order jumps around the table. Folder numbers run
// from 1 to folders.
std::vector<VaultRecord> MakeVaultRecords(size_t count, uint64_t seed, int64_t folders = 50);

// What a full read saw: the row count and a checksum over every column, so the
// read cannot be skipped and two subjects can be compared.
struct ReadTally {
    int64_t records = 0;
    uint64_t checksum = 0;  // sum of RowChecksum over the rows: order does not matter
};

// A cheap digest of one row as read back: identity, folder, and the length,
// first and last byte of each text.
uint64_t RowChecksum(int64_t id, int64_t folder, const std::array<std::string_view, 5>& fields,
                     std::string_view notes);
// The tally a full read of these records must give, identities 1..n.
ReadTally ExpectedTally(const std::vector<VaultRecord>& records);

class TableSubject {
public:
    virtual ~TableSubject() = default;

    virtual std::string Name() const = 0;
    virtual Role Kind() const = 0;
    // Lines that say how the subject was set up (durability, cipher, cache).
    virtual std::vector<std::string> Settings() = 0;

    // Makes a new database file holding the empty table and its indexes, and
    // keeps it open.
    virtual void Create(const std::filesystem::path& file) = 0;
    // Opens a file made by Create with nothing of it cached by the subject.
    // Key derivation and schema loading happen here, outside the timings.
    virtual void Open(const std::filesystem::path& file) = 0;
    virtual void Close() = 0;

    // From now on every commit also forces the file to disk (QDB: a commit
    // with the flush flag set). Off after Create and Open.
    virtual void SetFlushedCommits(bool on) = 0;

    virtual void Begin() = 0;
    virtual void Commit() = 0;
    // Outside Begin/Commit each call commits on its own. The identity is
    // assigned by the subject: 1, 2, 3, ... in a new table.
    virtual void Insert(const VaultRecord& record) = 0;
    virtual ReadTally ReadPhysicalOrder() = 0;
    virtual ReadTally ReadIndexOrder() = 0;  // by the unique first text field
    // Replaces the second text field and the notes of the record with this identity.
    virtual void Update(int64_t id, const VaultRecord& values) = 0;
    virtual void Delete(int64_t id) = 0;
    virtual int64_t Count() = 0;

    // Filtered reads (FilterBench.cpp). Each counts the records that pass,
    // then reads every one of them (all columns but the notes, which a list
    // does not show: their checksum takes empty notes), and fails when the
    // count and the records read disagree.
    // The records of one folder, as the vault opens a category.
    virtual ReadTally OpenFolder(int64_t folder) = 0;
    // The records whose folder number lies in low..high.
    virtual ReadTally FolderRange(int64_t low, int64_t high) = 0;
    // The records whose second text starts with prefix (letter case counts).
    virtual ReadTally SecondTextStartsWith(const std::string& prefix) = 0;
    // The identity of the record whose first text is key; -1 when none.
    virtual int64_t FindByFirstText(const std::string& key) = 0;
};

// The subjects of the filter workloads, peers first (TableBench.cpp): SQLite,
// SQLCipher, QDB AES-128 and unencrypted, none of them with a journal.
std::vector<std::unique_ptr<TableSubject>> MakeTableSubjects(BenchContext& ctx);
// The subjects of the table workloads: SQLite and SQLCipher with a rollback
// journal (DELETE), then QDB with its journal, AES-128 and unencrypted. The
// peers' page cache holds peerCachePages pages (their default when 0).
std::vector<std::unique_ptr<TableSubject>> MakeRollbackJournalSubjects(int peerCachePages = 0);
// The subjects of the journal rows: SQLite and SQLCipher in DELETE and WAL
// mode, then QDB (AES-128) with and without its journal and QDB unencrypted
// with it.
std::vector<std::unique_ptr<TableSubject>> MakeJournalSubjects();

// SQLite and SQLCipher (SqlTableSubject.cpp) in a journal mode: "OFF",
// "DELETE" or "WAL"; cachePages pages in the page cache (the library's
// default when 0).
std::unique_ptr<TableSubject> MakeSqliteSubject(const std::string& journalMode = "OFF", int cachePages = 0);
std::unique_ptr<TableSubject> MakeSqlcipherSubject(const std::string& journalMode = "OFF",
                                                   int cachePages = 0);

// QDB through an engine session and cursor, with or without page encryption,
// with or without its rollback journal.
std::unique_ptr<TableSubject> MakeQdbTableSubject(bool encrypted, bool journal);

}  // namespace qdbbench

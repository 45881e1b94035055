// The dataset group: what the dataset components cost over the engine cursor
// they drive, and compaction beside the peers' copy of a whole database.
//   "dataset.walk": every record of the vault-like table read field by field
//       (texts as text, numbers as numbers, the notes memo through its
//       stream), through TQDBTable and through the cursor alone, records/s;
//   "dataset.edit-post": every record edited and posted (a new second text
//       field), 1000 posts per transaction, through TQDBTable and through the
//       cursor alone, records/s;
//   "dataset.compact": TQDBDatabase::CompactDatabase of the whole database
//       into a new file beside SQLite's VACUUM INTO and SQLCipher's
//       sqlcipher_export into an attached new file, records/s.
// Every subject works on the same records (MakeVaultRecords), encrypted where
// the subject can be; the walks check what they read against the records.
#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "BaselineDatabases.h"
#include "TableSubject.h"
#include "dataset/QDBDatabase.h"
#include "dataset/QDBTable.h"
#include "query/QDBLocalBLOBStream.h"
#include "query/QDBLocalCursor.h"
#include "query/QDBLocalSession.h"

namespace qdbbench {

namespace {

namespace fs = std::filesystem;
using namespace qdb;

// Fixed seeds for the source records and for the replacement texts. Both sets are built at the
// same scaled count, so each edit writes a text drawn from the second set.
constexpr uint64_t kDatasetSeed = 4242;
constexpr uint64_t kDatasetUpdateSeed = 99;
// The edit workloads commit after every this many posts. For example, 2500 records give commits
// after posts 1000 and 2000, and a final commit of the last 500 after the loop.
constexpr int64_t kPostsPerTransaction = 1000;
// A raw 256-bit key for the attached SQLCipher target: no key derivation in
// the timing (QDB derives its key with one RIPEMD-128 digest).
constexpr char kRawKey[] = "x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'";

// Flushes the file's data to disk so that a copy workload also times the write-out. The descriptor
// is closed before the result is checked, so a failed flush does not leave it open.
void SyncFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    const int rc = ::fdatasync(fd);
    ::close(fd);
    if (rc != 0) throw std::runtime_error("cannot flush " + file.string());
}

// The populated source files of the group, built once per run.
class DatasetRun {
public:
    // Builds both record sets at the scaled size, then writes the same records into a QDB, a
    // SQLite and a SQLCipher file in the context's data folder. Run constructs this once, so every
    // workload of the group reads these same files.
    explicit DatasetRun(BenchContext& ctx)
        : m_ctx(ctx),
          m_records(MakeVaultRecords(ctx.Scaled(100000), kDatasetSeed)),
          m_updates(MakeVaultRecords(ctx.Scaled(100000), kDatasetUpdateSeed)) {
        const fs::path folder = ctx.folder.path();
        m_qdb = folder / "dataset-source.qdb";
        m_sqlite = folder / "dataset-source.sqlite";
        m_sqlcipher = folder / "dataset-source.sqlcipher";
        Fill(*MakeQdbTableSubject(true, true), m_qdb);
        Fill(*MakeSqliteSubject(), m_sqlite);
        Fill(*MakeSqlcipherSubject(), m_sqlcipher);
        ctx.report.Note(
            "dataset: " + std::to_string(m_records.size()) +
            " records of the vault-like table; QDB encrypted with AES-128, opened single-user and "
            "exclusively through TQDBDatabase (its default settings)");
    }

    const std::vector<VaultRecord>& Records() const { return m_records; }
    const std::vector<VaultRecord>& Updates() const { return m_updates; }
    const fs::path& QdbFile() const { return m_qdb; }
    const fs::path& SqliteFile() const { return m_sqlite; }
    const fs::path& SqlcipherFile() const { return m_sqlcipher; }
    // Path for a per-workload file, kept in the same folder as the sources.
    fs::path Work(const std::string& name) const { return m_ctx.folder.path() / name; }

private:
    // Inserts all records in batches of kBatchSize. Begin comes before each record whose index is
    // a multiple of the batch, and Commit after the batch's last record or the very last record.
    // With 250 records and a batch of 100, commits follow indexes 99, 199 and 249. With no
    // records, only Create and Close run.
    void Fill(TableSubject& subject, const fs::path& file) {
        subject.Create(file);
        for (size_t i = 0; i < m_records.size(); ++i) {
            if (i % kBatchSize == 0) subject.Begin();
            subject.Insert(m_records[i]);
            if (i % kBatchSize == kBatchSize - 1 || i + 1 == m_records.size()) subject.Commit();
        }
        subject.Close();
    }

    BenchContext& m_ctx;
    std::vector<VaultRecord> m_records;
    std::vector<VaultRecord> m_updates;
    fs::path m_qdb, m_sqlite, m_sqlcipher;
};

// The group's shared state lives in the context under "dataset". Whichever dataset workload runs
// first builds the DatasetRun, and later ones reuse it. The cast relies on this slot holding a
// DatasetRun.
DatasetRun& Run(BenchContext& ctx) {
    auto& slot = ctx.groupState["dataset"];
    if (!slot) slot = std::make_shared<DatasetRun>(ctx);
    return *static_cast<DatasetRun*>(slot.get());
}

// Throws when the count or the checksum differs from the expected tally, so a walk that skips or
// misreads records fails instead of reporting a rate.
void Expect(const ReadTally& got, const ReadTally& want, const std::string& who) {
    if (got.records != want.records || got.checksum != want.checksum) {
        throw std::runtime_error(who + " read " + std::to_string(got.records) + " records (checksum " +
                                 std::to_string(got.checksum) + "), expected " +
                                 std::to_string(want.records));
    }
}

// The database component on a QDB file of the group.
class Component {
public:
    // The database and the table are given the same database name, "DatasetBench", which ties the
    // table to this database. The file is opened exclusively with the benchmark passphrase.
    explicit Component(const fs::path& file) {
        db.SetDatabaseName("DatasetBench");
        db.SetDatabaseFileName(file.string());
        db.Password = std::string(kBenchPassphrase);
        db.Exclusive = true;
        table.SetDatabaseName("DatasetBench");
        table.SetTableName("Records");
    }
    TQDBDatabase db;
    TQDBTable table;
};

// The engine session and an open cursor on a QDB file of the group.
class CursorOnFile {
public:
    // Connects the session and opens the Records table directly, then allocates two record
    // buffers. buffer becomes the cursor's current record; old receives the pre-edit copy in
    // EditCursor.
    explicit CursorOnFile(const fs::path& file) {
        session.DatabaseName = "DatasetBenchCursor";
        session.DatabaseFileName = file.string();
        session.Password = TQDBPassword{std::string(kBenchPassphrase), 0};
        session.OpenOptions.Exclusive = true;
        session.SetConnected(true);
        cursor.Session = &session;
        cursor.TableName = "Records";
        cursor.OpenTable();
        buffer = cursor.AllocRecordBuffer();
        old = cursor.AllocRecordBuffer();
        cursor.CurrentBuffer = buffer;
    }
    // Frees both buffers, then closes the table. The session is declared before the cursor, so it
    // is destroyed after the cursor.
    ~CursorOnFile() {
        cursor.FreeRecordBuffer(buffer);
        cursor.FreeRecordBuffer(old);
        cursor.CloseTable();
    }
    TQDBLocalSession session;
    TQDBLocalCursor cursor;
    uint8_t* buffer = nullptr;
    uint8_t* old = nullptr;
};

// Reads a whole memo field through its stream. A string of the stream's size is filled by one
// ReadExact, which is skipped for an empty memo, and the stream is closed before returning. A null
// stream throws.
std::string ReadNotes(TQDBLocalCursor& c, int32_t field) {
    TQDBLocalBLOBStream* s = c.OpenBlob(field, TQDBBlobOpenMode::Read);
    if (!s) throw std::runtime_error("no notes stream");
    std::string notes(static_cast<size_t>(s->GetSize()), '\0');
    if (!notes.empty()) s->ReadExact(notes.data(), static_cast<int64_t>(notes.size()), 10146);
    c.CloseBlob(field);
    return notes;
}

// ---- dataset.walk ------------------------------------------------------------------------

double WalkComponent(DatasetRun& run) {
    // Each sample opens its own component on the populated source.
    Component c(run.QdbFile());
    c.table.Open();
    std::vector<TQDBField*> f;
    // Field pointers are collected once, before the timing. The loop uses indexes 0 and 1 as the
    // two numbers, 2 to 6 as the five texts, and 7 as the notes memo, read as a string.
    for (int32_t i = 0; i < c.table.FieldCount(); ++i) f.push_back(&c.table.Fields()[i]);
    ReadTally tally;
    Stopwatch watch;
    // The checksum over every value read is compared with the records only after the stopwatch
    // stops.
    for (c.table.First(); !c.table.Eof(); c.table.Next()) {
        const std::string texts[5] = {f[2]->AsString(), f[3]->AsString(), f[4]->AsString(), f[5]->AsString(),
                                      f[6]->AsString()};
        const std::string notes = f[7]->AsString();
        tally.records++;
        tally.checksum += RowChecksum(f[0]->AsLargeInt(), f[1]->AsLargeInt(),
                                      {texts[0], texts[1], texts[2], texts[3], texts[4]}, notes);
    }
    const double seconds = watch.Seconds();
    Expect(tally, ExpectedTally(run.Records()), "TQDBTable walk");
    return double(tally.records) / seconds;
}

double WalkCursor(DatasetRun& run) {
    CursorOnFile on(run.QdbFile());
    TQDBLocalCursor& c = on.cursor;
    ReadTally tally;
    Stopwatch watch;
    // The loop fetches with grmNext from the start, so it expects First to leave the cursor where
    // the first grmNext returns the first record. The count check in Expect catches a walk that
    // starts late.
    c.First();
    while (c.GetRecord(TQDBGetRecordMode::grmNext) == TQDBGetResult::grOK) {
        std::string texts[5];
        // Fields 2 to 6 are the five texts, read as ANSI strings.
        for (int i = 0; i < 5; ++i) texts[i] = c.GetFieldValue(2 + i, false).AsAnsiString();
        const std::string notes = ReadNotes(c, 7);
        tally.records++;
        tally.checksum +=
            RowChecksum(c.GetFieldValue(0, false).AsLargeInt(), c.GetFieldValue(1, false).AsLargeInt(),
                        {texts[0], texts[1], texts[2], texts[3], texts[4]}, notes);
    }
    const double seconds = watch.Seconds();
    Expect(tally, ExpectedTally(run.Records()), "cursor walk");
    return double(tally.records) / seconds;
}

// ---- dataset.edit-post ---------------------------------------------------------------------

double EditComponent(DatasetRun& run) {
    // Each sample edits a fresh copy of the populated source. Every sample therefore starts from
    // the same records, and the source stays unchanged for the walks.
    const fs::path work = run.Work("dataset-edit-table.qdb");
    fs::copy_file(run.QdbFile(), work, fs::copy_options::overwrite_existing);
    Component c(work);
    c.table.Open();
    // Index 3 is the second text field, the one every post changes.
    TQDBField& field2 = c.table.Fields()[3];
    const auto& updates = run.Updates();
    int64_t n = 0;
    Stopwatch watch;
    for (c.table.First(); !c.table.Eof(); c.table.Next()) {
        // A transaction opens at each multiple of kPostsPerTransaction posts and commits once n
        // reaches the next multiple. The check after the loop commits the last partial batch.
        if (n % kPostsPerTransaction == 0) c.db.StartTransaction();
        c.table.Edit();
        // The update set has the same scaled size as the records, so n modulo its size picks the
        // update with the same index.
        field2.SetAsString(updates[static_cast<size_t>(n) % updates.size()].fields[1]);
        c.table.Post();
        ++n;
        if (n % kPostsPerTransaction == 0) c.db.Commit();
    }
    if (c.db.InTransaction()) c.db.Commit();
    const double seconds = watch.Seconds();
    // Fewer edits than inserted records means the walk stopped early, so no rate is reported.
    if (n != static_cast<int64_t>(run.Records().size())) throw std::runtime_error("TQDBTable edited too few");
    return double(n) / seconds;
}

double EditCursor(DatasetRun& run) {
    const fs::path work = run.Work("dataset-edit-cursor.qdb");
    fs::copy_file(run.QdbFile(), work, fs::copy_options::overwrite_existing);
    CursorOnFile on(work);
    TQDBLocalCursor& c = on.cursor;
    const auto& updates = run.Updates();
    int64_t n = 0;
    Stopwatch watch;
    c.First();
    while (c.GetRecord(TQDBGetRecordMode::grmNext) == TQDBGetResult::grOK) {
        // Same batching as EditComponent, using the session's transactions.
        if (n % kPostsPerTransaction == 0) on.session.StartTransaction();
        if (c.EditRecord() != 0) throw std::runtime_error("cursor edit failed");
        // Before the field changes, the current record's bytes are copied into the second buffer,
        // which is set as OldBuffer. The post thus has the record as it was before this edit
        // beside the changed one.
        std::memcpy(on.old, on.buffer, static_cast<size_t>(c.RecordDataSize + 7));
        c.OldBuffer = on.old;
        TQDBVariant v(TQDBStorageType::String);
        v.SetAnsiString(updates[static_cast<size_t>(n) % updates.size()].fields[1]);
        c.SetFieldValue(3, false, v);
        // Both a failed edit and a failed post throw; the post's message carries the cursor's last
        // error text.
        if (c.PostRecord(false) != 0) throw std::runtime_error("cursor post failed: " + c.LastErrorText);
        ++n;
        if (n % kPostsPerTransaction == 0) on.session.Commit(false);
    }
    if (on.session.InTransaction()) on.session.Commit(false);
    const double seconds = watch.Seconds();
    if (n != static_cast<int64_t>(run.Records().size())) throw std::runtime_error("cursor edited too few");
    return double(n) / seconds;
}

// ---- dataset.compact -------------------------------------------------------------------------

double CompactQdb(DatasetRun& run) {
    const fs::path target = run.Work("dataset-compact.qdb");
    // Compacts the populated source itself into a new file; the source is only read, so it needs
    // no copy.
    Component c(run.QdbFile());
    c.db.SilentMode = true;
    Stopwatch watch;
    c.db.CompactDatabase(target.string());
    const double seconds = watch.Seconds();
    // The compacted file is removed so that the next sample writes a new file again.
    fs::remove(target);
    return double(run.Records().size()) / seconds;
}

// The peers' whole-database copy. Without cipher, the SQLite source is copied with VACUUM INTO.
// With cipher, the SQLCipher source is exported into an attached new file keyed with kRawKey. Both
// end with an fdatasync of the target inside the timed part.
double CopyPeer(DatasetRun& run, const SqlPeer& peer, bool cipher) {
    const fs::path source = cipher ? run.SqlcipherFile() : run.SqliteFile();
    const fs::path target = run.Work(cipher ? "dataset-export.sqlcipher" : "dataset-vacuum.sqlite");
    // VACUUM INTO refuses a non-empty existing target, and an existing attached file would be
    // opened rather than created. The previous sample's target is therefore removed first.
    fs::remove(target);
    std::unique_ptr<SqlConnection> conn = peer.Open(source, false);
    // The schema is read (and SQLCipher's key derived) before the timing.
    conn->QueryText("SELECT count(*) FROM sqlite_master");
    Stopwatch watch;
    if (cipher) {
        conn->Exec("ATTACH DATABASE '" + target.string() + "' AS copy KEY \"" + kRawKey + "\"");
        // The attached copy's page size is set before sqlcipher_export writes into it.
        conn->Exec("PRAGMA copy.cipher_page_size = 4096");
        conn->QueryText("SELECT sqlcipher_export('copy')");
        conn->Exec("DETACH DATABASE copy");
    } else {
        conn->Exec("VACUUM INTO '" + target.string() + "'");
    }
    SyncFile(target);
    const double seconds = watch.Seconds();
    // The connection is closed before its target file is removed.
    conn.reset();
    fs::remove(target);
    return double(run.Records().size()) / seconds;
}

void RegisterWalk(Registry& registry) {
    registry.Add({"dataset.walk", "every record read field by field: TQDBTable beside the cursor alone",
                  [](BenchContext& ctx) {
                      DatasetRun& run = Run(ctx);
                      // The cursor row is the reference that the TQDBTable row is set beside, so
                      // their ratio shows what the component adds over the cursor.
                      const std::vector<Contender> rows = {
                          {"QDB cursor alone", Role::Reference, "records/s", [&] { return WalkCursor(run); }},
                          {"QDB TQDBTable", Role::Subject, "records/s", [&] { return WalkComponent(run); }},
                      };
                      ctx.report.Rows("dataset.walk", MeasureInterleaved(ctx.options.repeats, rows));
                  }});
}

void RegisterEdit(Registry& registry) {
    registry.Add({"dataset.edit-post", "every record edited and posted: TQDBTable beside the cursor alone",
                  [](BenchContext& ctx) {
                      DatasetRun& run = Run(ctx);
                      const std::vector<Contender> rows = {
                          {"QDB cursor alone", Role::Reference, "records/s", [&] { return EditCursor(run); }},
                          {"QDB TQDBTable", Role::Subject, "records/s", [&] { return EditComponent(run); }},
                      };
                      ctx.report.Rows("dataset.edit-post", MeasureInterleaved(ctx.options.repeats, rows));
                  }});
}

void RegisterCompact(Registry& registry) {
    registry.Add(
        {"dataset.compact",
         "a whole database copied into a new file: CompactDatabase beside VACUUM INTO and "
         "sqlcipher_export",
         [](BenchContext& ctx) {
             DatasetRun& run = Run(ctx);
             NoteBaselineSettingsOnce(ctx);
             ctx.report.Note(
                 "dataset.compact: every copy ends with the new file flushed to disk (fdatasync); the "
                 "SQLCipher target is keyed with a raw key (no key derivation timed)");
             // Peers are taken in the order SqlPeers gives. The second is treated as SQLCipher and
             // runs the export; the others run VACUUM INTO.
             const auto& peers = SqlPeers(ctx);
             std::vector<Contender> rows;
             for (size_t i = 0; i < peers.size(); ++i) {
                 const SqlPeer& peer = *peers[i];
                 const bool cipher = i == 1;
                 rows.push_back({peer.Name() + (cipher ? " sqlcipher_export" : " VACUUM INTO"), Role::Peer,
                                 "records/s", [&run, &peer, cipher] { return CopyPeer(run, peer, cipher); }});
             }
             rows.push_back({"QDB CompactDatabase, AES-128", Role::Subject, "records/s",
                             [&] { return CompactQdb(run); }});
             ctx.report.Rows("dataset.compact", MeasureInterleaved(ctx.options.repeats, rows));
         }});
}

}  // namespace

// Registers the three dataset workloads; they share the one DatasetRun built by whichever runs
// first.
void RegisterDatasetWorkloads(Registry& registry) {
    RegisterWalk(registry);
    RegisterEdit(registry);
    RegisterCompact(registry);
}

}  // namespace qdbbench

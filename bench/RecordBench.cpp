// Record workloads: insert, read by identifier, update and delete of the
// vault-like records (TableSubject.h's VaultRecord: folder number, five texts
// of up to 60 characters, notes of about 200) through the disk record manager
// of a table without indexes, with and without page encryption, beside SQLite
// and SQLCipher on a table of the same columns keyed by its row identifier.
// Figures are operations per second.
//
// Reads, updates and deletes visit the records in one fixed random order, in
// transactions of kBatchSize operations, starting from a fresh copy of a
// populated file (built once per subject, untimed) opened anew for every run,
// so the engine's own cache starts empty while the system's file cache is warm
// for every subject alike. Each run checks what it did outside the timing: the
// record count, and a checksum over every record read back.
//
// QDB is handed its memory record buffers made before the timing (filling
// them is the cursor's work, measured with the cursor); the peers bind their
// values inside the timed part, as their interface requires. An update gives
// QDB the whole record as it stands after the update, the peers only the two
// texts that change.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

#include "BaselineDatabases.h"
#include "TableSubject.h"
#include "store/QDBStreams.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/QDBRecordManager.h"

namespace qdbbench {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kRecordSeed = 31337;
constexpr uint64_t kUpdateSeed = 4711;
constexpr uint64_t kOrderSeed = 99;
constexpr int32_t kTableID = 100;

// The table's fields in QDB: the folder number and the texts of a VaultRecord.
void AddRecordFields(qdb::TQDBFieldDefs& fields) {
    fields.AddField("FolderID", qdb::TQDBDeclaredType::Integer);
    for (int f = 1; f <= 5; ++f)
        fields.AddField("Field" + std::to_string(f), qdb::TQDBDeclaredType::String, 60);
    fields.AddField("Notes", qdb::TQDBDeclaredType::String, 250);
}

// The records of a run and the same records after their update.
struct RecordData {
    std::vector<VaultRecord> records, updated;
};

class RecordSubject {
public:
    virtual ~RecordSubject() = default;
    virtual std::string Name() const = 0;
    virtual Role Kind() const = 0;

    // A new database holding the empty table, kept open.
    virtual void Create(const fs::path& file) = 0;
    // Copies a file this subject made, filled and closed, and opens the copy
    // with nothing of it cached by the subject.
    virtual void OpenCopy(const fs::path& populated, const fs::path& work) = 0;
    virtual void Close() = 0;

    virtual void Begin() = 0;
    virtual void Commit() = 0;
    // Stores record i of the data and returns its identifier.
    virtual int64_t Insert(size_t i) = 0;
    // Reads the record with this identifier and returns RowChecksum of it as
    // record number `number`; raises when it is not there.
    virtual uint64_t Read(int64_t id, int64_t number) = 0;
    // Gives the record the second text and the notes of updated record i.
    virtual void Update(int64_t id, size_t i) = 0;
    virtual void Delete(int64_t id) = 0;
    virtual int64_t Count() = 0;
};

// ---- QDB ------------------------------------------------------------------------

class QdbRecordSubject : public RecordSubject {
public:
    QdbRecordSubject(QdbSetting setting, const RecordData& data) : m_setting(std::move(setting)) {
        AddRecordFields(m_fields);
        m_buffer.resize(size_t(m_fields.MemoryRecordSize()));
        m_images = Images(data.records);
        m_updatedImages = Images(data.updated);
    }

    std::string Name() const override { return m_setting.name; }
    Role Kind() const override { return Role::Subject; }

    void Create(const fs::path& file) override {
        Close();
        m_db = std::make_unique<QdbDatabase>(m_setting, file, true);
        m_file = file;
        m_records = MakeManager();
        m_records->CreatePageIndex(m_db->Session());
        m_db->Commit();
    }

    void OpenCopy(const fs::path& populated, const fs::path& work) override {
        Close();
        const auto saved = m_saved.find(populated);
        if (saved == m_saved.end())
            throw std::runtime_error(Name() + ": no table state for " + populated.string());
        fs::copy_file(populated, work, fs::copy_options::overwrite_existing);
        m_db = std::make_unique<QdbDatabase>(m_setting, work, false);
        m_file = work;
        m_records = MakeManager();
        // What opening a table reads from its metadata and header.
        qdb::TQDBMemoryStream state;
        state.Write(saved->second.data(), int64_t(saved->second.size()));
        state.SetPosition(0);
        m_records->ReadPageIndexRoot(state);
        m_records->ReadTableHeader(state);
        m_records->CheckConsistency(m_db->Session());
    }

    void Close() override {
        if (!m_db) return;
        qdb::TQDBMemoryStream state;
        m_records->WritePageIndexRoot(state);
        m_records->WriteTableHeader(state);
        m_saved[m_file].assign(state.data(), state.data() + state.GetSize());
        m_records.reset();
        m_db->Close();
        m_db.reset();
    }

    void Begin() override {}
    void Commit() override { m_db->Commit(); }

    int64_t Insert(size_t i) override {
        qdb::TQDBRecordID id;
        if (!m_records->Insert(m_db->Session(), Image(m_images, i), id)) {
            std::rethrow_exception(m_records->LastInsertError());
        }
        return Pack(id);
    }

    uint64_t Read(int64_t id, int64_t number) override {
        if (!m_records->ReadRecord(m_db->Session(), Unpack(id), m_buffer.data())) {
            throw std::runtime_error(Name() + ": no record " + std::to_string(id));
        }
        const qdb::TQDBRecordLayout& layout = m_fields.Layout();
        const uint8_t* rec = m_buffer.data();
        auto text = [&](int32_t field) {
            const qdb::TQDBFieldSlot& slot = layout.Slot(field);
            if (qdb::IsFieldNull(rec, field)) return std::string_view();
            const char* p = reinterpret_cast<const char*>(rec + slot.memoryOffset);
            return std::string_view(p, strnlen(p, size_t(slot.memorySize)));
        };
        int32_t folder = 0;
        std::memcpy(&folder, rec + layout.Slot(0).memoryOffset, sizeof folder);
        return RowChecksum(number, folder, {text(1), text(2), text(3), text(4), text(5)}, text(6));
    }

    void Update(int64_t id, size_t i) override {
        // The record manager rewrites whole records: the image holds the
        // record as it stands after the update.
        if (!m_records->Update(m_db->Session(), Image(m_updatedImages, i), Unpack(id))) {
            throw std::runtime_error(Name() + ": no record " + std::to_string(id) + " to update");
        }
    }

    void Delete(int64_t id) override {
        if (!m_records->Delete(m_db->Session(), Unpack(id))) {
            throw std::runtime_error(Name() + ": no record " + std::to_string(id) + " to delete");
        }
    }

    int64_t Count() override { return m_records->RecordCount(); }

private:
    std::unique_ptr<qdb::TQDBDiskRecordManager> MakeManager() {
        auto rm = std::make_unique<qdb::TQDBDiskRecordManager>(m_db->Pages(), kTableID, "Records");
        rm->Initialise(m_fields.Layout());
        return rm;
    }

    // The memory record buffers of the records, one after the other, as a
    // cursor's field setters leave them.
    std::vector<uint8_t> Images(const std::vector<VaultRecord>& records) const {
        const qdb::TQDBRecordLayout& layout = m_fields.Layout();
        const size_t size = m_buffer.size();
        std::vector<uint8_t> images(records.size() * size, 0);
        for (size_t i = 0; i < records.size(); ++i) {
            uint8_t* b = images.data() + i * size;
            const VaultRecord& r = records[i];
            const int32_t folder = int32_t(r.folder);
            qdb::SetFieldData(layout, b, 0, &folder);
            for (int f = 0; f < 5; ++f) qdb::SetFieldData(layout, b, 1 + f, r.fields[f].c_str());
            qdb::SetFieldData(layout, b, 6, r.notes.c_str());
        }
        return images;
    }
    const uint8_t* Image(const std::vector<uint8_t>& images, size_t i) const {
        return images.data() + i * m_buffer.size();
    }

    static int64_t Pack(const qdb::TQDBRecordID& id) { return (int64_t(id.PageNo) << 16) | id.Slot; }
    static qdb::TQDBRecordID Unpack(int64_t v) { return {int32_t(v >> 16), uint16_t(v & 0xFFFF)}; }

    QdbSetting m_setting;
    qdb::TQDBFieldDefs m_fields;
    std::vector<uint8_t> m_buffer;  // a record read back
    std::vector<uint8_t> m_images, m_updatedImages;
    std::unique_ptr<QdbDatabase> m_db;
    std::unique_ptr<qdb::TQDBDiskRecordManager> m_records;
    fs::path m_file;
    // Page index root and table header of each file closed, as a table's
    // metadata and header file would keep them.
    std::map<fs::path, std::vector<uint8_t>> m_saved;
};

// ---- SQL peers --------------------------------------------------------------------

class SqlRecordSubject : public RecordSubject {
public:
    SqlRecordSubject(std::shared_ptr<const SqlPeer> peer, const RecordData& data)
        : m_peer(std::move(peer)), m_data(data) {}

    std::string Name() const override { return m_peer->Name(); }
    Role Kind() const override { return Role::Peer; }

    void Create(const fs::path& file) override {
        Close();
        m_conn = m_peer->Open(file, true);
        m_conn->Exec(
            "CREATE TABLE Records (ID INTEGER PRIMARY KEY, FolderID INTEGER NOT NULL,"
            " Field1 VARCHAR(60), Field2 VARCHAR(60), Field3 VARCHAR(60), Field4 VARCHAR(60), Field5 "
            "VARCHAR(60),"
            " Notes VARCHAR(250))");
        Prepare();
    }

    void OpenCopy(const fs::path& populated, const fs::path& work) override {
        Close();
        fs::copy_file(populated, work, fs::copy_options::overwrite_existing);
        m_conn = m_peer->Open(work, false);
        Prepare();
    }

    void Close() override {
        m_insert.reset();
        m_read.reset();
        m_update.reset();
        m_delete.reset();
        m_conn.reset();
    }

    void Begin() override { m_conn->Exec("BEGIN"); }
    void Commit() override { m_conn->Exec("COMMIT"); }

    int64_t Insert(size_t i) override {
        const VaultRecord& r = m_data.records[i];
        m_insert->BindInt(1, r.folder);
        for (int f = 0; f < 5; ++f) m_insert->BindText(2 + f, r.fields[f]);
        m_insert->BindText(7, r.notes);
        m_insert->Run();
        // A new table numbers its rows 1, 2, 3, ...
        return ++m_lastId;
    }

    uint64_t Read(int64_t id, int64_t number) override {
        m_read->BindInt(1, id);
        if (!m_read->Step()) throw std::runtime_error(Name() + ": no record " + std::to_string(id));
        const uint64_t sum = RowChecksum(number, m_read->ColumnInt(0),
                                         {m_read->ColumnText(1), m_read->ColumnText(2), m_read->ColumnText(3),
                                          m_read->ColumnText(4), m_read->ColumnText(5)},
                                         m_read->ColumnText(6));
        m_read->Reset();
        return sum;
    }

    void Update(int64_t id, size_t i) override {
        const VaultRecord& values = m_data.updated[i];
        m_update->BindText(1, values.fields[1]);
        m_update->BindText(2, values.notes);
        m_update->BindInt(3, id);
        m_update->Run();
        if (m_conn->Changes() != 1)
            throw std::runtime_error(Name() + ": no record " + std::to_string(id) + " to update");
    }

    void Delete(int64_t id) override {
        m_delete->BindInt(1, id);
        m_delete->Run();
        if (m_conn->Changes() != 1)
            throw std::runtime_error(Name() + ": no record " + std::to_string(id) + " to delete");
    }

    int64_t Count() override { return std::stoll(m_conn->QueryText("SELECT count(*) FROM Records")); }

private:
    void Prepare() {
        m_lastId = 0;
        m_insert.emplace(
            m_conn->Prepare("INSERT INTO Records (FolderID, Field1, Field2, Field3, Field4, Field5, Notes) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
        m_read.emplace(m_conn->Prepare(
            "SELECT FolderID, Field1, Field2, Field3, Field4, Field5, Notes FROM Records WHERE ID = ?1"));
        m_update.emplace(m_conn->Prepare("UPDATE Records SET Field2 = ?1, Notes = ?2 WHERE ID = ?3"));
        m_delete.emplace(m_conn->Prepare("DELETE FROM Records WHERE ID = ?1"));
    }

    std::shared_ptr<const SqlPeer> m_peer;
    const RecordData& m_data;
    std::unique_ptr<SqlConnection> m_conn;
    std::optional<SqlStatement> m_insert, m_read, m_update, m_delete;
    int64_t m_lastId = 0;
};

// ---- the runs ---------------------------------------------------------------------

// State shared by the record workloads of one run.
class RecordRun {
public:
    explicit RecordRun(BenchContext& ctx) : m_ctx(ctx), m_count(ctx.Scaled(100000)) {
        m_data.records = MakeVaultRecords(m_count, kRecordSeed);
        const std::vector<VaultRecord> other = MakeVaultRecords(m_count, kUpdateSeed);
        m_data.updated = m_data.records;
        for (size_t i = 0; i < m_count; ++i) {
            m_data.updated[i].fields[1] = other[i].fields[1];
            m_data.updated[i].notes = other[i].notes;
        }
        m_order.resize(m_count);
        std::iota(m_order.begin(), m_order.end(), size_t(0));
        std::shuffle(m_order.begin(), m_order.end(), std::mt19937_64(kOrderSeed));
        for (const auto& peer : SqlPeers(ctx))
            m_subjects.push_back(std::make_unique<SqlRecordSubject>(peer, m_data));
        for (const auto& setting : QdbSettings())
            m_subjects.push_back(std::make_unique<QdbRecordSubject>(setting, m_data));
    }

    size_t Count() const { return m_count; }
    const std::vector<VaultRecord>& Records() const { return m_data.records; }
    const std::vector<VaultRecord>& Updated() const { return m_data.updated; }
    const std::vector<size_t>& Order() const { return m_order; }

    // Runs op(i) for every record index in the given order, in transactions
    // of kBatchSize operations.
    template <typename Op>
    static void InBatches(RecordSubject& s, const std::vector<size_t>& order, Op op) {
        for (size_t start = 0; start < order.size(); start += kBatchSize) {
            const size_t end = std::min(order.size(), start + kBatchSize);
            s.Begin();
            for (size_t k = start; k < end; ++k) op(order[k]);
            s.Commit();
        }
    }

    // The checksum of reading every record (identifiers ids) back.
    static uint64_t ReadAll(RecordSubject& s, const std::vector<int64_t>& ids) {
        uint64_t sum = 0;
        for (size_t i = 0; i < ids.size(); ++i) sum += s.Read(ids[i], int64_t(i + 1));
        return sum;
    }

    void ExpectContent(RecordSubject& s, const std::vector<int64_t>& ids,
                       const std::vector<VaultRecord>& want, const char* what) {
        const int64_t count = s.Count();
        const uint64_t got = ReadAll(s, ids);
        if (count != int64_t(want.size()) || got != ExpectedTally(want).checksum) {
            throw std::runtime_error(
                s.Name() + ": " + what + ": " + std::to_string(count) + " records, expected " +
                std::to_string(want.size()) +
                (got != ExpectedTally(want).checksum ? ", and the records read back differ" : ""));
        }
    }

    // The identifiers of the populated file of a subject, records in order.
    const std::vector<int64_t>& Ids(RecordSubject& s) {
        Populated(s);
        return m_ids.at(s.Name());
    }

    // Opens a fresh copy of the subject's populated file at work.
    void OpenPopulatedCopy(RecordSubject& s, const fs::path& work) { s.OpenCopy(Populated(s), work); }

    // Measures timedSeconds on every subject, rounds interleaved, and prints
    // the rows. timedSeconds does its own untimed set-up and checks.
    void Measure(const std::string& workload,
                 const std::function<double(RecordSubject&, const fs::path& work)>& timedSeconds) {
        NoteBaselineSettingsOnce(m_ctx);
        std::vector<Contender> rows;
        for (auto& subject : m_subjects) {
            RecordSubject* s = subject.get();
            rows.push_back({s->Name(), s->Kind(), "ops/s", [this, s, &timedSeconds] {
                                const fs::path work = m_ctx.folder.path() / (s->Name() + "-records-work.db");
                                const double seconds = timedSeconds(*s, work);
                                s->Close();
                                fs::remove(work);
                                return double(m_count) / seconds;
                            }});
        }
        m_ctx.report.Rows(workload, MeasureInterleaved(m_ctx.options.repeats, rows));
    }

private:
    const fs::path& Populated(RecordSubject& s) {
        auto it = m_populated.find(s.Name());
        if (it != m_populated.end()) return it->second;
        const fs::path file = m_ctx.folder.path() / (s.Name() + "-records.db");
        s.Create(file);
        std::vector<int64_t> ids;
        ids.reserve(m_count);
        for (size_t start = 0; start < m_count; start += kBatchSize) {
            s.Begin();
            for (size_t i = start; i < std::min(m_count, start + kBatchSize); ++i) ids.push_back(s.Insert(i));
            s.Commit();
        }
        ExpectContent(s, ids, m_data.records, "populated file");
        s.Close();
        m_ids[s.Name()] = std::move(ids);
        return m_populated.emplace(s.Name(), file).first->second;
    }

    BenchContext& m_ctx;
    size_t m_count;
    RecordData m_data;
    std::vector<std::unique_ptr<RecordSubject>> m_subjects;
    std::vector<size_t> m_order;
    std::map<std::string, fs::path> m_populated;
    std::map<std::string, std::vector<int64_t>> m_ids;
};

RecordRun& Run(BenchContext& ctx) {
    std::shared_ptr<void>& slot = ctx.groupState["records"];
    if (!slot) {
        auto run = std::make_shared<RecordRun>(ctx);
        qdb::TQDBFieldDefs fields;
        AddRecordFields(fields);
        ctx.report.Note(
            "record workloads: " + std::to_string(run->Count()) +
            " records of folder number, 5 texts <= 60 chars, notes ~200 chars; QDB: a table without "
            "indexes through the disk record manager (stored record of " +
            std::to_string(fields.StoredRecordSize()) +
            " bytes); peers: the same columns keyed by an INTEGER PRIMARY KEY; reads, updates and "
            "deletes in one random order");
        slot = std::move(run);
    }
    return *static_cast<RecordRun*>(slot.get());
}

}  // namespace

void RegisterRecordWorkloads(Registry& registry) {
    registry.Add({"records.insert",
                  "insert 100 000 vault-like records into a new table, committed in batches",
                  [](BenchContext& ctx) {
                      RecordRun& run = Run(ctx);
                      run.Measure("records.insert", [&](RecordSubject& s, const fs::path& work) {
                          s.Create(work);
                          std::vector<int64_t> ids(run.Count());
                          std::vector<size_t> inOrder(run.Count());
                          std::iota(inOrder.begin(), inOrder.end(), size_t(0));
                          Stopwatch watch;
                          RecordRun::InBatches(s, inOrder, [&](size_t i) { ids[i] = s.Insert(i); });
                          const double seconds = watch.Seconds();
                          run.ExpectContent(s, ids, run.Records(), "after insert");
                          return seconds;
                      });
                  }});

    registry.Add({"records.read", "read every record by identifier in random order (fresh open)",
                  [](BenchContext& ctx) {
                      RecordRun& run = Run(ctx);
                      const uint64_t want = ExpectedTally(run.Records()).checksum;
                      run.Measure("records.read", [&](RecordSubject& s, const fs::path& work) {
                          const std::vector<int64_t>& ids = run.Ids(s);
                          run.OpenPopulatedCopy(s, work);
                          uint64_t sum = 0;
                          Stopwatch watch;
                          RecordRun::InBatches(s, run.Order(),
                                               [&](size_t i) { sum += s.Read(ids[i], int64_t(i + 1)); });
                          const double seconds = watch.Seconds();
                          if (sum != want)
                              throw std::runtime_error(s.Name() + ": the records read back differ");
                          return seconds;
                      });
                  }});

    registry.Add({"records.update", "update two texts of every record by identifier in random order",
                  [](BenchContext& ctx) {
                      RecordRun& run = Run(ctx);
                      run.Measure("records.update", [&](RecordSubject& s, const fs::path& work) {
                          const std::vector<int64_t>& ids = run.Ids(s);
                          run.OpenPopulatedCopy(s, work);
                          Stopwatch watch;
                          RecordRun::InBatches(s, run.Order(), [&](size_t i) { s.Update(ids[i], i); });
                          const double seconds = watch.Seconds();
                          run.ExpectContent(s, ids, run.Updated(), "after update");
                          return seconds;
                      });
                  }});

    registry.Add(
        {"records.delete", "delete every record by identifier in random order", [](BenchContext& ctx) {
             RecordRun& run = Run(ctx);
             run.Measure("records.delete", [&](RecordSubject& s, const fs::path& work) {
                 const std::vector<int64_t>& ids = run.Ids(s);
                 run.OpenPopulatedCopy(s, work);
                 Stopwatch watch;
                 RecordRun::InBatches(s, run.Order(), [&](size_t i) { s.Delete(ids[i]); });
                 const double seconds = watch.Seconds();
                 if (s.Count() != 0) {
                     throw std::runtime_error(s.Name() + " holds " + std::to_string(s.Count()) +
                                              " records after deleting them all");
                 }
                 return seconds;
             });
         }});
}

}  // namespace qdbbench

// Record index workloads: 1 000 000 keys inserted into a B-tree record index
// in random and in ascending order, and searched one by one, with and without
// page encryption, beside SQLite and SQLCipher inserting into and searching a
// one-column table with an index on that column. Figures are keys per second.
//
// Two key sets: distinct INTEGER keys, and distinct 40-byte STRING keys of
// lower-case letters and digits (for which byte order and the locale's
// collation agree, so "ascending" means the same to every subject). The QDB
// index is set up as a table's index over a field list, with the default
// maximum indexed size, and reads records for prefix ties from a record
// source in memory; its record identifiers are made up (the index only stores
// them). The peers insert rows whose row identifier they assign, so their
// figures include the table row besides the index entry; they compare strings
// bytewise, QDB through the locale collation.
//
// Inserts start from an empty database in every run. Searches run on one
// database per subject filled once (random order, untimed) and look every key
// up in another random order, checking that each finds its own record.
#include <unicode/locid.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>

#include "BaselineDatabases.h"
#include "tables/QDBBTreeRecordIndex.h"
#include "tables/QDBCollation.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBIndexDef.h"
#include "tables/QDBKeyPath.h"
#include "tables/QDBLocale.h"
#include "tables/QDBRecordBuffer.h"

namespace qdbbench {

namespace {

namespace fs = std::filesystem;

constexpr size_t kKeyCount = 1000000;
constexpr size_t kStringKeyLength = 40;
constexpr uint64_t kKeySeed = 8086;
constexpr uint64_t kInsertOrderSeed = 6502;
constexpr uint64_t kSearchOrderSeed = 68000;
constexpr uint16_t kSlotsPerPage = 64;  // of the made-up record identifiers

// The keys of one workload kind as memory records of a one-field table.
class KeySet {
public:
    KeySet(bool strings, size_t count) : m_strings(strings), m_count(count) {
        if (strings) {
            m_fields.AddField("K", qdb::TQDBDeclaredType::String, int32_t(kStringKeyLength));
        } else {
            m_fields.AddField("K", qdb::TQDBDeclaredType::Integer);
        }
        m_recordSize = size_t(m_fields.MemoryRecordSize());
        m_records.assign(m_count * m_recordSize, 0);
        std::mt19937_64 rng(kKeySeed);
        constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
        std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
        for (size_t i = 0; i < m_count; ++i) {
            if (strings) {
                std::string s(kStringKeyLength, ' ');
                for (char& c : s) c = kAlphabet[pick(rng)];
                m_texts.push_back(s);
                qdb::SetFieldData(m_fields.Layout(), Record(i), 0, s.c_str());
            } else {
                // Multiplying by an odd constant permutes 32-bit numbers: distinct keys.
                const int32_t v = int32_t(uint32_t(i) * 0x9E3779B1u ^ 0x5BD1E995u);
                m_ints.push_back(v);
                qdb::SetFieldData(m_fields.Layout(), Record(i), 0, &v);
            }
        }
        m_random.resize(m_count);
        std::iota(m_random.begin(), m_random.end(), size_t(0));
        std::shuffle(m_random.begin(), m_random.end(), std::mt19937_64(kInsertOrderSeed));
        m_search = m_random;
        std::shuffle(m_search.begin(), m_search.end(), std::mt19937_64(kSearchOrderSeed));
        m_ascending.resize(m_count);
        std::iota(m_ascending.begin(), m_ascending.end(), size_t(0));
        std::sort(m_ascending.begin(), m_ascending.end(), [&](size_t a, size_t b) {
            return strings ? m_texts[a] < m_texts[b] : m_ints[a] < m_ints[b];
        });
        CheckAscending();
    }

    bool Strings() const { return m_strings; }
    size_t Count() const { return m_count; }
    const qdb::TQDBFieldDefs& Fields() const { return m_fields; }
    size_t RecordSize() const { return m_recordSize; }
    uint8_t* Record(size_t i) { return m_records.data() + i * m_recordSize; }
    const uint8_t* Record(size_t i) const { return m_records.data() + i * m_recordSize; }
    int32_t Int(size_t i) const { return m_ints[i]; }
    const std::string& Text(size_t i) const { return m_texts[i]; }

    const std::vector<size_t>& RandomOrder() const { return m_random; }
    const std::vector<size_t>& AscendingOrder() const { return m_ascending; }
    const std::vector<size_t>& SearchOrder() const { return m_search; }

    static qdb::TQDBRecordID IdOf(size_t i) {
        return {int32_t(i / kSlotsPerPage + 1), uint16_t(i % kSlotsPerPage)};
    }
    static size_t IndexOf(const qdb::TQDBRecordID& id) {
        return size_t(id.PageNo - 1) * kSlotsPerPage + id.Slot;
    }

private:
    // Ascending must be ascending for every subject: distinct keys in byte
    // order, and the same order under the collation QDB compares with.
    void CheckAscending() const {
        const qdb::TQDBCollation& coll = qdb::TQDBLocale::Default().Collation();
        for (size_t k = 1; k < m_count; ++k) {
            const size_t a = m_ascending[k - 1], b = m_ascending[k];
            const bool ok =
                m_strings ? m_texts[a] < m_texts[b] && coll.CompareAnsi(m_texts[a], m_texts[b], false) < 0
                          : m_ints[a] < m_ints[b];
            if (!ok) throw std::logic_error("the key set is not strictly ascending in every subject's order");
        }
    }

    bool m_strings;
    size_t m_count;
    qdb::TQDBFieldDefs m_fields;
    size_t m_recordSize = 0;
    std::vector<uint8_t> m_records;
    std::vector<int32_t> m_ints;
    std::vector<std::string> m_texts;
    std::vector<size_t> m_random, m_ascending, m_search;
};

class KeySubject {
public:
    virtual ~KeySubject() = default;
    virtual std::string Name() const = 0;
    virtual Role Kind() const = 0;
    // A new database holding the empty indexed table, kept open.
    virtual void Create(const fs::path& file) = 0;
    virtual void Close() = 0;
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    // Adds key i of the key set.
    virtual void Insert(size_t i) = 0;
    // Looks key i up; true when it leads to the record it was added with.
    virtual bool Search(size_t i) = 0;
    virtual int64_t Count() = 0;
    // Untimed checks of the structure after a fill; nothing where the
    // subject has none of its own.
    virtual void CheckIntegrity() {}
};

// ---- QDB ------------------------------------------------------------------------

// The records behind the made-up identifiers, which the index reads when
// the stored prefixes of two keys tie.
class KeySource : public qdb::IQDBRecordSource {
public:
    explicit KeySource(const KeySet& keys) : m_keys(keys) {}
    bool ReadRecord(int32_t, const qdb::TQDBRecordID& id, uint8_t* memoryRecord) override {
        if (id.PageNo < 1) return false;
        const size_t i = KeySet::IndexOf(id);
        if (i >= m_keys.Count()) return false;
        std::memcpy(memoryRecord, m_keys.Record(i), m_keys.RecordSize());
        return true;
    }

private:
    const KeySet& m_keys;
};

class QdbKeySubject : public KeySubject {
public:
    QdbKeySubject(QdbSetting setting, const KeySet& keys)
        : m_setting(std::move(setting)), m_keys(keys), m_source(keys) {}

    std::string Name() const override { return m_setting.name; }
    Role Kind() const override { return Role::Subject; }

    void Create(const fs::path& file) override {
        Close();
        m_db = std::make_unique<QdbDatabase>(m_setting, file, true);
        m_defs = std::make_unique<qdb::TQDBIndexDefs>();
        qdb::TQDBIndexDef& def = m_defs->AddIndex();
        def.SetName("KeysK");
        qdb::TQDBIndexColumn column;
        column.FieldName = "K";
        def.Columns = {column};
        m_index = std::make_unique<qdb::TQDBBTreeRecordIndex>(m_db->Pages(), def, m_keys.Fields(), &m_source,
                                                              "Keys");
        m_index->Create(m_db->Session());
        m_db->Commit();
    }

    void Close() override {
        m_index.reset();
        m_defs.reset();
        if (m_db) m_db->Close();
        m_db.reset();
    }

    void Begin() override {}
    void Commit() override { m_db->Commit(); }

    void Insert(size_t i) override { m_index->InsertKey(m_db->Session(), m_keys.Record(i), KeySet::IdOf(i)); }

    bool Search(size_t i) override {
        if (!m_index->Search(m_db->Session(), m_keys.Record(i), 0, {}, qdb::TQDBIndexCondition::Equal,
                             qdb::TQDBSearchDirection::Forward, m_path)) {
            return false;
        }
        return m_index->RecordAt(m_db->Session(), m_path) == KeySet::IdOf(i);
    }

    int64_t Count() override { return m_index->RecordCount(m_db->Session()); }
    void CheckIntegrity() override { m_index->CheckIntegrity(m_db->Session()); }

    int32_t KeySize() const { return m_index ? m_index->KeyRef().KeySize() : 0; }

private:
    QdbSetting m_setting;
    const KeySet& m_keys;
    KeySource m_source;
    std::unique_ptr<QdbDatabase> m_db;
    std::unique_ptr<qdb::TQDBIndexDefs> m_defs;
    std::unique_ptr<qdb::TQDBBTreeRecordIndex> m_index;
    qdb::TQDBKeyPath m_path;
};

// ---- SQL peers --------------------------------------------------------------------

class SqlKeySubject : public KeySubject {
public:
    SqlKeySubject(std::shared_ptr<const SqlPeer> peer, const KeySet& keys)
        : m_peer(std::move(peer)), m_keys(keys) {}

    std::string Name() const override { return m_peer->Name(); }
    Role Kind() const override { return Role::Peer; }

    void Create(const fs::path& file) override {
        Close();
        m_conn = m_peer->Open(file, true);
        m_conn->Exec(m_keys.Strings() ? "CREATE TABLE Keys (K VARCHAR(40))"
                                      : "CREATE TABLE Keys (K INTEGER)");
        m_conn->Exec("CREATE INDEX KeysK ON Keys (K)");
        m_insert.emplace(m_conn->Prepare("INSERT INTO Keys (K) VALUES (?1)"));
        m_search.emplace(m_conn->Prepare("SELECT rowid FROM Keys WHERE K = ?1"));
        m_rowOf.assign(m_keys.Count(), 0);
        m_lastRow = 0;
    }

    void Close() override {
        m_insert.reset();
        m_search.reset();
        m_conn.reset();
    }

    void Begin() override { m_conn->Exec("BEGIN"); }
    void Commit() override { m_conn->Exec("COMMIT"); }

    void Insert(size_t i) override {
        Bind(*m_insert, i);
        m_insert->Run();
        // A new table numbers its rows 1, 2, 3, ...
        m_rowOf[i] = ++m_lastRow;
    }

    bool Search(size_t i) override {
        Bind(*m_search, i);
        const bool found = m_search->Step() && m_search->ColumnInt(0) == m_rowOf[i];
        m_search->Reset();
        return found;
    }

    int64_t Count() override { return std::stoll(m_conn->QueryText("SELECT count(*) FROM Keys")); }

private:
    void Bind(SqlStatement& stmt, size_t i) {
        if (m_keys.Strings()) {
            stmt.BindText(1, m_keys.Text(i));
        } else {
            stmt.BindInt(1, m_keys.Int(i));
        }
    }

    std::shared_ptr<const SqlPeer> m_peer;
    const KeySet& m_keys;
    std::unique_ptr<SqlConnection> m_conn;
    std::optional<SqlStatement> m_insert, m_search;
    std::vector<int64_t> m_rowOf;
    int64_t m_lastRow = 0;
};

// ---- the runs ---------------------------------------------------------------------

// The key set and subjects of one kind (integer or string keys) in a run.
class KeyRun {
public:
    KeyRun(BenchContext& ctx, bool strings) : m_ctx(ctx), m_keys(strings, ctx.Scaled(kKeyCount)) {
        for (const auto& peer : SqlPeers(ctx))
            m_subjects.push_back(std::make_unique<SqlKeySubject>(peer, m_keys));
        for (const auto& setting : QdbSettings())
            m_subjects.push_back(std::make_unique<QdbKeySubject>(setting, m_keys));
    }

    const KeySet& Keys() const { return m_keys; }
    std::string Kind() const { return m_keys.Strings() ? "string" : "int"; }

    static void InBatches(KeySubject& s, const std::vector<size_t>& order,
                          const std::function<void(size_t)>& op) {
        for (size_t start = 0; start < order.size(); start += kBatchSize) {
            const size_t end = std::min(order.size(), start + kBatchSize);
            s.Begin();
            for (size_t k = start; k < end; ++k) op(order[k]);
            s.Commit();
        }
    }

    void ExpectCount(KeySubject& s, const char* what) {
        const int64_t n = s.Count();
        if (n != int64_t(m_keys.Count())) {
            throw std::runtime_error(s.Name() + ": " + what + ": " + std::to_string(n) + " keys, expected " +
                                     std::to_string(m_keys.Count()));
        }
    }

    void Insert(const std::string& workload, const std::vector<size_t>& order) {
        NoteOnce();
        std::vector<Contender> rows;
        for (auto& subject : m_subjects) {
            KeySubject* s = subject.get();
            rows.push_back({s->Name(), s->Kind(), "ops/s", [this, s, &order] {
                                const fs::path work = m_ctx.folder.path() / (s->Name() + "-keys-work.db");
                                s->Create(work);
                                Stopwatch watch;
                                InBatches(*s, order, [s](size_t i) { s->Insert(i); });
                                const double seconds = watch.Seconds();
                                ExpectCount(*s, "after insert");
                                s->Close();
                                fs::remove(work);
                                return double(order.size()) / seconds;
                            }});
        }
        m_ctx.report.Rows(workload, MeasureInterleaved(m_ctx.options.repeats, rows));
    }

    void Search(const std::string& workload) {
        NoteOnce();
        std::vector<fs::path> files;
        for (auto& subject : m_subjects) {
            KeySubject& s = *subject;
            files.push_back(m_ctx.folder.path() / (s.Name() + "-keys-" + Kind() + ".db"));
            s.Create(files.back());
            InBatches(s, m_keys.RandomOrder(), [&s](size_t i) { s.Insert(i); });
            ExpectCount(s, "filled for searching");
            s.CheckIntegrity();
        }
        std::vector<Contender> rows;
        for (auto& subject : m_subjects) {
            KeySubject* s = subject.get();
            rows.push_back({s->Name(), s->Kind(), "ops/s", [this, s] {
                                const std::vector<size_t>& order = m_keys.SearchOrder();
                                size_t found = 0;
                                Stopwatch watch;
                                InBatches(*s, order, [&](size_t i) { found += s->Search(i); });
                                const double seconds = watch.Seconds();
                                if (found != order.size()) {
                                    throw std::runtime_error(s->Name() + ": " +
                                                             std::to_string(order.size() - found) +
                                                             " keys not found with their record");
                                }
                                return double(order.size()) / seconds;
                            }});
        }
        const std::vector<Figure> figures = MeasureInterleaved(m_ctx.options.repeats, rows);
        for (size_t k = 0; k < m_subjects.size(); ++k) {
            m_subjects[k]->Close();
            fs::remove(files[k]);
        }
        m_ctx.report.Rows(workload, figures);
    }

private:
    void NoteOnce() {
        if (m_noted) return;
        m_noted = true;
        NoteBaselineSettingsOnce(m_ctx);
        // A QDB index of this kind, to read its key size.
        QdbKeySubject probe(QdbSettings().front(), m_keys);
        const fs::path file = m_ctx.folder.path() / "key-probe.qdb";
        probe.Create(file);
        const int32_t keySize = probe.KeySize();
        probe.Close();
        fs::remove(file);
        if (m_keys.Strings()) {
            m_ctx.report.Note("btree.string: " + std::to_string(m_keys.Count()) + " distinct keys of " +
                              std::to_string(kStringKeyLength) +
                              " random characters [0-9a-z]; QDB keys hold " + std::to_string(keySize) +
                              " bytes (null byte, the first 20 bytes, 2 spare: the default maximum indexed "
                              "size) + 6-byte record identifier, compared under locale \"" +
                              icu::Locale::getDefault().getName() +
                              "\"; peers: VARCHAR(40), BINARY collation");
        } else {
            m_ctx.report.Note("btree.int: " + std::to_string(m_keys.Count()) +
                              " distinct INTEGER keys (32-bit, scattered); QDB keys hold " +
                              std::to_string(keySize) +
                              " bytes + 6-byte record identifier; peers: INTEGER column");
        }
        m_ctx.report.Note(
            "btree." + Kind() +
            ": peers insert rows of a one-column table with an index on it; searches: SELECT rowid "
            "... WHERE K = ?1 beside TQDBBTreeRecordIndex::Search (Equal) + RecordAt");
    }

    BenchContext& m_ctx;
    KeySet m_keys;
    std::vector<std::unique_ptr<KeySubject>> m_subjects;
    bool m_noted = false;
};

KeyRun& Run(BenchContext& ctx, bool strings) {
    std::shared_ptr<void>& slot = ctx.groupState[strings ? "btree.string" : "btree.int"];
    if (!slot) slot = std::make_shared<KeyRun>(ctx, strings);
    return *static_cast<KeyRun*>(slot.get());
}

}  // namespace

void RegisterBTreeWorkloads(Registry& registry) {
    for (const bool strings : {false, true}) {
        const std::string kind = strings ? "string" : "int";
        const std::string keys = strings ? "1 000 000 40-byte string keys" : "1 000 000 integer keys";
        registry.Add({"btree." + kind + ".insert-random",
                      "insert " + keys + " in random order, committed in batches",
                      [strings, kind](BenchContext& ctx) {
                          KeyRun& run = Run(ctx, strings);
                          run.Insert("btree." + kind + ".insert-random", run.Keys().RandomOrder());
                      }});
        registry.Add({"btree." + kind + ".insert-ascending", "insert " + keys + " in ascending order",
                      [strings, kind](BenchContext& ctx) {
                          KeyRun& run = Run(ctx, strings);
                          run.Insert("btree." + kind + ".insert-ascending", run.Keys().AscendingOrder());
                      }});
        registry.Add(
            {"btree." + kind + ".search", "search each of " + keys + " by key (Equal), random order",
             [strings, kind](BenchContext& ctx) { Run(ctx, strings).Search("btree." + kind + ".search"); }});
    }
}

}  // namespace qdbbench

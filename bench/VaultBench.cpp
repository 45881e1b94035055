// The vault group: what the main window does with a large vault, through the
// window's own pieces (the category table opened on its folder filter, the
// list model, the folder search), beside SQLite and SQLCipher holding the
// same records.
//
// The vault: 100 categories (the delivered twelve, each repeated with a
// number) of 1 000 records each, spread over 10 folders — 100 000 records,
// made with the data builder's code and filled through the dataset
// components. The peers hold the same 100 tables with the same columns and
// rows, the identity as INTEGER PRIMARY KEY and the same unique index on the
// folder and the record's name.
//
// Workloads (figures per second, the engines' caches warm after the first
// round, the vault connected as the program keeps it):
//   vault.open-category: open a category on the folder filter and fill the
//       list model with every column of its 100 records; the peers prepare
//       SELECT of every column WHERE RootID = ?, step every row and copy every
//       column's text. A second QDB row walks the cursor reading every field
//       as text without the model, to show what the model costs.
//   vault.sort: sort the 100 rows of a filled model by a column in the
//       lists' order (the locale's case-insensitive collation), beside a plain
//       stable sort of the same rows with the same comparison.
//   vault.search: search every category of a folder for a text in its
//       non-secret fields (case-insensitive); the peers run one SELECT per
//       table with LIKE on the same fields. Both must find the same records.
#include <QString>
#include <QStringList>
#include <algorithm>
#include <random>
#include <stdexcept>

#include "BaselineDatabases.h"
#include "FerroDataBuilder.h"
#include "dataset/QDBDatabase.h"
#include "dataset/QDBSession.h"
#include "dataset/QDBTable.h"
#include "shared/CategoryRecords.h"
#include "shared/VaultListModel.h"

namespace qdbbench {

namespace {

namespace fs = std::filesystem;

constexpr int kCategories = 100;
constexpr int kFolders = 10;
constexpr int kOpenFolder = 5;
constexpr char kDatabaseName[] = "VaultBench";
constexpr char kPassword[] = "vault bench password";
constexpr char kSearchText[] = "qex";
constexpr uint64_t kSeed = 8642;

// Lower-case text with a few capitals, so that case-insensitive matching
// matters; "qex" turns up in about one record in a hundred per field.
std::string Text(std::mt19937_64& rng, size_t minLen, size_t maxLen) {
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz   ABCDE0123456789";
    std::uniform_int_distribution<size_t> len(minLen, maxLen), pick(0, kLetters.size() - 1);
    std::string s(len(rng), ' ');
    for (char& c : s) c = kLetters[pick(rng)];
    if (rng() % 400 == 0) s.replace(s.size() / 2, std::min<size_t>(3, s.size() - s.size() / 2), "QeX");
    return s;
}

std::vector<ferrodata::TCategory> BenchCategories() {
    std::vector<ferrodata::TCategory> out;
    const auto& delivered = ferrodata::Categories();
    for (int i = 0; i < kCategories; ++i) {
        ferrodata::TCategory c = delivered[size_t(i) % delivered.size()];
        c.Name += " " + std::to_string(i / delivered.size() + 1);
        out.push_back(std::move(c));
    }
    return out;
}

// One category's rows as both engines store them: the folder, then the
// category's own fields in order.
struct Row {
    int folder;
    std::vector<std::string> values;
};

std::vector<Row> MakeRows(const ferrodata::TCategory& c, size_t count, std::mt19937_64& rng) {
    std::vector<Row> rows(count);
    for (size_t i = 0; i < count; ++i) {
        rows[i].folder = int(i % kFolders) + 1;
        for (size_t f = 0; f < c.Fields.size(); ++f) {
            const bool notes = f + 1 == c.Fields.size();
            rows[i].values.push_back(f == 0  ? c.Fields[0] + " " + std::to_string(i) + " " + Text(rng, 3, 20)
                                     : notes ? Text(rng, 40, 160)
                                             : Text(rng, 4, 30));
        }
    }
    return rows;
}

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

bool Secret(const std::string& name) {
    return !name.empty() && name.back() == ' ';
}

// The vault and the peers' databases, made once per run.
class VaultRun {
public:
    explicit VaultRun(BenchContext& ctx)
        : m_ctx(ctx), m_perCategory(ctx.Scaled(1000)), m_categories(BenchCategories()) {
        const fs::path vault = ctx.folder.path() / "vault-bench.fxv";
        ferrodata::BuildFerroData(vault.string(), kPassword, m_categories);
        m_db.SetDatabaseName(kDatabaseName);
        m_db.SetDatabaseFileName(vault.string());
        m_db.Password = kPassword;
        m_db.SilentMode = true;
        m_db.Exclusive = true;
        m_db.Open();
        for (int f = 1; f <= kFolders; ++f) {
            auto root = Table("Root");
            root->Open();
            root->Append();
            root->FieldByName("RootName").SetAsString("Folder " + std::to_string(f));
            root->Post();
        }
        for (const auto& peer : SqlPeers(ctx)) m_peers.push_back({peer, peer->Open(Peerfile(*peer), true)});
        std::mt19937_64 rng(kSeed);
        for (const ferrodata::TCategory& c : m_categories) Fill(c, MakeRows(c, m_perCategory, rng));
        m_dataTypes = Table("DataTypes");
        m_dataTypes->Open();
        m_items = Table("DataTypes");
    }

    ~VaultRun() {
        m_items.reset();
        m_dataTypes.reset();
        m_db.Close();
    }

    size_t PerCategory() const { return m_perCategory; }
    size_t PerFolder() const { return (m_perCategory + kFolders - 1 - (kOpenFolder - 1)) / kFolders; }
    const ferrodata::TCategory& Opened() const { return m_categories[0]; }
    qdb::TQDBTable& Items() { return *m_items; }
    qdb::TQDBTable& DataTypes() { return *m_dataTypes; }
    struct Peer {
        std::shared_ptr<const SqlPeer> peer;
        std::unique_ptr<SqlConnection> conn;
    };
    std::vector<Peer>& Peers() { return m_peers; }
    const std::vector<ferrodata::TCategory>& Categories() const { return m_categories; }

private:
    std::unique_ptr<qdb::TQDBTable> Table(const std::string& name) {
        auto t = std::make_unique<qdb::TQDBTable>();
        t->SetDatabaseName(kDatabaseName);
        t->SetTableName(name);
        return t;
    }

    fs::path Peerfile(const SqlPeer& peer) const {
        std::string name = peer.Name();
        std::replace(name.begin(), name.end(), ' ', '-');
        return m_ctx.folder.path() / ("vault-" + name + ".db");
    }

    void Fill(const ferrodata::TCategory& c, const std::vector<Row>& rows) {
        auto t = Table(c.Name);
        t->Open();
        std::vector<qdb::TQDBField*> fields;
        for (const std::string& f : c.Fields) fields.push_back(&t->FieldByName(f));
        m_db.StartTransaction();
        for (const Row& r : rows) {
            t->Append();
            t->FieldByName("RootID").SetAsInteger(r.folder);
            for (size_t f = 0; f < fields.size(); ++f) fields[f]->SetAsString(r.values[f]);
            t->Post();
        }
        m_db.Commit();

        std::string create = "CREATE TABLE " + Quoted(c.Name) + " (RootID INTEGER NOT NULL";
        std::string insert = "INSERT INTO " + Quoted(c.Name) + " (RootID";
        std::string marks = "?";
        for (const std::string& f : c.Fields) {
            create += ", " + Quoted(f) + " TEXT";
            insert += ", " + Quoted(f);
            marks += ", ?";
        }
        create += ", DataID INTEGER PRIMARY KEY)";
        insert += ") VALUES (" + marks + ")";
        for (Peer& p : m_peers) {
            p.conn->Exec(create);
            p.conn->Exec("CREATE UNIQUE INDEX " + Quoted(c.Name + " ByName") + " ON " + Quoted(c.Name) +
                         " (RootID, " + Quoted(c.Fields[0]) + ")");
            p.conn->Exec("BEGIN");
            SqlStatement st = p.conn->Prepare(insert);
            for (const Row& r : rows) {
                st.BindInt(1, r.folder);
                for (size_t f = 0; f < r.values.size(); ++f) st.BindText(int(f) + 2, r.values[f]);
                st.Run();
            }
            p.conn->Exec("COMMIT");
        }
    }

    BenchContext& m_ctx;
    size_t m_perCategory;
    std::vector<ferrodata::TCategory> m_categories;
    qdb::TQDBDatabase m_db;
    std::unique_ptr<qdb::TQDBTable> m_dataTypes, m_items;
    std::vector<Peer> m_peers;
};

VaultRun& Run(BenchContext& ctx) {
    std::shared_ptr<void>& slot = ctx.groupState["vault"];
    if (!slot) {
        NoteBaselineSettingsOnce(ctx);
        auto run = std::make_shared<VaultRun>(ctx);
        ctx.report.Note("vault workloads: " + std::to_string(kCategories) + " categories x " +
                        std::to_string(run->PerCategory()) + " records over " + std::to_string(kFolders) +
                        " folders, AES-128 (the vault's setting); the open folder holds " +
                        std::to_string(run->PerFolder()) + " records of each category");
        slot = std::move(run);
    }
    return *static_cast<VaultRun*>(slot.get());
}

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("vault: " + what);
}

// A rate from repeating work for at least minSeconds.
double Rate(const std::function<void()>& work, double minSeconds) {
    size_t done = 0;
    Stopwatch watch;
    do {
        work();
        ++done;
    } while (watch.Seconds() < minSeconds);
    return double(done) / watch.Seconds();
}

double MinSeconds(const BenchContext& ctx) {
    return ctx.options.quick ? 0.05 : 0.5;
}

std::string SelectEvery(const ferrodata::TCategory& c) {
    std::string sql = "SELECT RootID";
    for (const std::string& f : c.Fields) sql += ", " + Quoted(f);
    return sql + ", DataID FROM " + Quoted(c.Name) + " WHERE RootID = ?";
}

// Reads every field of every record of the table as text, as a list holds
// them; the number of records.
size_t ReadEveryField(qdb::TQDBTable& items) {
    std::vector<qdb::TQDBField*> fields;
    for (int i = 0; i < items.FieldCount(); ++i) fields.push_back(&items.Fields()[i]);
    std::vector<std::vector<std::string>> table;
    for (items.First(); !items.Eof(); items.Next()) {
        std::vector<std::string> row;
        row.reserve(fields.size());
        for (qdb::TQDBField* f : fields) row.push_back(f->AsString());
        table.push_back(std::move(row));
    }
    return table.size();
}

// The same records through the index on (RootID, name) instead of the
// filter: what opening a category costs once the folder filter is answered
// from that index.
size_t ReadByIndexRange(qdb::TQDBTable& items, const QString& category) {
    items.Close();
    items.SetFilter("");
    items.SetFiltered(false);
    items.SetTableName(category.toStdString());
    items.SetIndexName("ByName");
    items.Open();
    items.SetRange({int32_t(kOpenFolder)}, {int32_t(kOpenFolder)});
    const size_t count = ReadEveryField(items);
    items.Close();
    items.SetIndexName("");
    return count;
}

size_t FillModel(qdb::TQDBTable& items, const QString& category) {
    TCategoryRecords::Open(items, category, kOpenFolder);
    TVaultListModel model;
    const QStringList columns = TCategoryRecords::Columns(TCategoryRecords::FieldNames(items));
    model.SetColumns(columns, int(columns.size()) - 1);
    model.Fill(items, columns, [](qdb::TQDBTable&) { return 0; });
    return size_t(model.rowCount());
}

void OpenCategory(BenchContext& ctx) {
    VaultRun& run = Run(ctx);
    const ferrodata::TCategory& c = run.Opened();
    const QString category = QString::fromStdString(c.Name);
    const size_t expected = run.PerFolder();
    std::vector<Contender> rows;
    for (VaultRun::Peer& p : run.Peers()) {
        SqlConnection* conn = p.conn.get();
        const std::string sql = SelectEvery(c);
        const int columns = int(c.Fields.size()) + 2;
        rows.push_back({p.peer->Name(), Role::Peer, "opens/s", [conn, sql, columns, expected, &ctx] {
                            return Rate(
                                [&] {
                                    SqlStatement st = conn->Prepare(sql);
                                    st.BindInt(1, kOpenFolder);
                                    std::vector<std::vector<std::string>> table;
                                    while (st.Step()) {
                                        std::vector<std::string> row;
                                        row.reserve(size_t(columns));
                                        for (int i = 0; i < columns; ++i) row.emplace_back(st.ColumnText(i));
                                        table.push_back(std::move(row));
                                    }
                                    Check(table.size() == expected, "the peer read a wrong count");
                                },
                                MinSeconds(ctx));
                        }});
    }
    using Reader = std::function<size_t()>;
    const std::pair<const char*, Reader> qdbRows[] = {
        {"QDB, category into the list model", [&run, category] { return FillModel(run.Items(), category); }},
        {"QDB, filtered cursor walk",
         [&run, category] {
             TCategoryRecords::Open(run.Items(), category, kOpenFolder);
             return ReadEveryField(run.Items());
         }},
        {"QDB, index range on the folder",
         [&run, category] { return ReadByIndexRange(run.Items(), category); }},
    };
    for (const auto& [name, read] : qdbRows) {
        rows.push_back({name, Role::Subject, "opens/s", [read, expected, &ctx] {
                            return Rate([&] { Check(read() == expected, "QDB read a wrong count"); },
                                        MinSeconds(ctx));
                        }});
    }
    ctx.report.Rows("vault.open-category", MeasureInterleaved(ctx.options.repeats, rows));
}

void SortCategory(BenchContext& ctx) {
    VaultRun& run = Run(ctx);
    qdb::TQDBTable& items = run.Items();
    TCategoryRecords::Open(items, QString::fromStdString(run.Opened().Name), kOpenFolder);
    const QStringList columns = TCategoryRecords::Columns(TCategoryRecords::FieldNames(items));
    auto model = std::make_shared<TVaultListModel>();
    model->SetColumns(columns, int(columns.size()) - 1);
    model->Fill(items, columns, {});
    std::vector<QStringList> plain;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < columns.size(); ++c) row << model->Value(r, c);
        plain.push_back(row);
    }
    // Two columns in turn, so that no sort starts from its own order.
    const auto lessBy = [](int column) {
        return [column](const QStringList& a, const QStringList& b) {
            return TVaultListModel::CompareTexts(a[column], b[column]) < 0;
        };
    };
    std::vector<Contender> rows;
    rows.push_back(
        {"stable sort, same comparison", Role::Reference, "sorts/s", [plain, lessBy, &ctx]() mutable {
             int turn = 0;
             return Rate([&] { std::stable_sort(plain.begin(), plain.end(), lessBy(1 + turn++ % 2)); },
                         MinSeconds(ctx));
         }});
    rows.push_back({"QDB list model", Role::Subject, "sorts/s", [model, lessBy, &ctx] {
                        int turn = 0;
                        return Rate([&] { model->Sort(lessBy(1 + turn++ % 2)); }, MinSeconds(ctx));
                    }});
    ctx.report.Rows("vault.sort", MeasureInterleaved(ctx.options.repeats, rows));
}

void SearchFolder(BenchContext& ctx) {
    VaultRun& run = Run(ctx);
    const QString text = QString::fromLatin1(kSearchText);
    const qsizetype found = TCategoryRecords::Search(run.DataTypes(), run.Items(), kOpenFolder, text).size();
    Check(found > 0, "the search text is in no record");
    std::vector<Contender> rows;
    for (VaultRun::Peer& p : run.Peers()) {
        // One statement per table: the non-secret fields 1 .. n-2 with LIKE.
        std::vector<std::string> statements;
        for (const ferrodata::TCategory& c : run.Categories()) {
            std::string sql = "SELECT DataID, " + Quoted(c.Fields[0]) + " FROM " + Quoted(c.Name) +
                              " WHERE RootID = ?1 AND (0";
            for (const std::string& f : c.Fields)
                if (!Secret(f)) sql += " OR " + Quoted(f) + " LIKE ?2";
            statements.push_back(sql + ")");
        }
        SqlConnection* conn = p.conn.get();
        rows.push_back({p.peer->Name(), Role::Peer, "searches/s", [conn, statements, found, &ctx] {
                            const std::string pattern = std::string("%") + kSearchText + "%";
                            return Rate(
                                [&] {
                                    qsizetype hits = 0;
                                    for (const std::string& sql : statements) {
                                        SqlStatement st = conn->Prepare(sql);
                                        st.BindInt(1, kOpenFolder);
                                        st.BindText(2, pattern);
                                        while (st.Step()) ++hits;
                                    }
                                    Check(hits == found, "the peer found " + std::to_string(hits) +
                                                             " records, QDB " + std::to_string(found));
                                },
                                MinSeconds(ctx));
                        }});
    }
    rows.push_back(
        {"QDB folder search", Role::Subject, "searches/s", [&run, text, found, &ctx] {
             return Rate(
                 [&] {
                     Check(TCategoryRecords::Search(run.DataTypes(), run.Items(), kOpenFolder, text).size() ==
                               found,
                           "the search found another count");
                 },
                 MinSeconds(ctx));
         }});
    ctx.report.Rows("vault.search", MeasureInterleaved(ctx.options.repeats, rows));
}

}  // namespace

void RegisterVaultWorkloads(Registry& registry) {
    registry.Add({"vault.open-category",
                  "open a category of 1 000 records in a folder of a 100 000-record vault and fill its list",
                  OpenCategory});
    registry.Add({"vault.sort", "sort the open category's list by a column", SortCategory});
    registry.Add({"vault.search", "search every category of a folder for a text", SearchFolder});
}

}  // namespace qdbbench

// The sql group: the same SQL on the vault-like table (100 000 records,
// index on FolderID, unique index on Field1) and a Folders table of 1 000
// rows without an index, on QDB (through the statement processor, with and
// without page encryption) beside SQLite and SQLCipher:
//   sql.count-indexed   SELECT COUNT(*) with an indexed WHERE
//   sql.join            Records x Folders on FolderID = ID, every row read
//   sql.group           GROUP BY FolderID with COUNT and MAX
//   sql.order-text      every record ordered by a text field no index serves
//   sql.top-indexed     the first 10 records in the order of the unique index
//   sql.correlated      a COUNT sub-SELECT per folder row
//   sql.insert-select   INSERT ... SELECT of every record into a new table
//   sql.update-tenth    UPDATE ... WHERE over a tenth of the records
// Every result is read to its last row, and the answers of all subjects are
// compared outside the timed part, so a subject that skips work fails.
// Mutating workloads start from a fresh copy of the populated file.
#include <functional>
#include <map>
#include <stdexcept>

#include "BaselineDatabases.h"
#include "TableSubject.h"
#include "query/QDBLocalCursor.h"
#include "query/QDBLocalSession.h"
#include "sql/QDBSQLHost.h"
#include "sql/QDBSQLProcessor.h"
#include "store/QDBMemory.h"

namespace qdbbench {

namespace {

namespace fs = std::filesystem;
using namespace qdb;

// Seed for MakeVaultRecords, so every subject's file is filled with the same records.
constexpr uint64_t kSeed = 20240601;
// Password given to the QDB subject built with encryption on; the unencrypted one gets an empty
// string instead.
constexpr std::string_view kPassphrase = "correct horse battery staple";
// Number of Folders rows; Populate writes IDs 1 to kFolderRows, so each FolderID in that range
// finds one folder.
constexpr int kFolderRows = 1000;

// What a statement gave: rows read and a digest of their text, or rows changed.
struct Answer {
    int64_t rows = 0;
    uint64_t digest = 0;
    bool operator==(const Answer&) const = default;
};

// Hashes a text byte by byte: XOR each byte in, then multiply by a fixed odd constant. Equal texts
// always give equal values, which is all the comparison needs.
uint64_t TextDigest(std::string_view text) {
    uint64_t h = 1469598103934665603ull;
    for (char c : text) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    return h;
}

// One engine as the sql workloads see it. Measure calls Open, then Run once, then Close on each
// repetition.
class SqlSubject {
public:
    virtual ~SqlSubject() = default;
    virtual std::string Name() const = 0;
    virtual Role Kind() const = 0;
    virtual void Open(const fs::path& file) = 0;
    virtual void Close() = 0;
    // Runs a statement; rows read (a query) or changed.
    virtual Answer Run(const std::string& sql) = 0;
    // The dialect's text for "the first n rows of": TOP n or LIMIT n.
    virtual std::string Top(const std::string& select, int n) const = 0;
};

class QdbSqlSubject : public SqlSubject {
public:
    // The name must equal the name of the matching table subject, since Populate pairs them by
    // position and checks the names.
    QdbSqlSubject(std::string name, bool encrypted) : m_name(std::move(name)), m_encrypted(encrypted) {}
    // Disconnects the session if it is still open.
    ~QdbSqlSubject() override { Close(); }
    std::string Name() const override { return m_name; }
    Role Kind() const override { return Role::Subject; }

    // A session connected to the file, with exclusive open and the password chosen by m_encrypted,
    // plus a SQL host bound to that session. Any earlier session is closed first.
    void Open(const fs::path& file) override {
        Close();
        m_session = std::make_unique<TQDBLocalSession>();
        m_session->DatabaseName = "bench";
        m_session->DatabaseFileName = file.string();
        m_session->Password = TQDBPassword{m_encrypted ? std::string(kPassphrase) : std::string(), 0};
        m_session->OpenOptions.Exclusive = true;
        m_session->SetConnected(true);
        m_host = std::make_unique<TQDBSQLSessionHost>(*m_session);
    }
    // The host refers to *m_session, so it is destroyed before the session is disconnected and
    // freed.
    void Close() override {
        m_host.reset();
        if (m_session) m_session->SetConnected(false);
        m_session.reset();
    }
    // Uses a fresh processor for each statement. A statement without a result cursor reports
    // RowsAffected; a query is read to its last row.
    Answer Run(const std::string& sql) override {
        TQDBSQLProcessor processor;
        processor.SetScript(sql);
        processor.Execute(*m_host);
        std::unique_ptr<TQDBLocalCursor> cursor = processor.TakeResult();
        Answer answer;
        // No cursor means the statement was not a query, so the answer is rows changed with a zero
        // digest, as the peers report for non-queries.
        if (!cursor) {
            answer.rows = processor.RowsAffected();
            return answer;
        }
        // The cursor needs a record buffer of its own BufferSize before it can move; the buffer
        // lives until the loop ends.
        TQDBMemBlock buffer(cursor->BufferSize);
        cursor->CurrentBuffer = buffer.data();
        cursor->First();
        const int32_t count = cursor->FieldDefs.Count();
        // Rows are counted and digested until GetRecord stops returning grOK.
        while (cursor->GetRecord(TQDBGetRecordMode::grmNext) == TQDBGetResult::grOK) {
            ++answer.rows;
            for (int32_t i = 0; i < count; ++i)
                answer.digest += TextDigest(cursor->GetFieldValue(i, false).AsAnsiString());
        }
        return answer;
    }
    // The select must begin with the six letters SELECT, which substr(6) drops. For example,
    // "SELECT ID, Field1 FROM Records ORDER BY Field1" with n = 10 becomes "SELECT TOP 10 ID,
    // Field1 FROM Records ORDER BY Field1".
    std::string Top(const std::string& select, int n) const override {
        return "SELECT TOP " + std::to_string(n) + select.substr(6);
    }

private:
    std::string m_name;
    bool m_encrypted;
    std::unique_ptr<TQDBLocalSession> m_session;
    std::unique_ptr<TQDBSQLSessionHost> m_host;
};

class PeerSqlSubject : public SqlSubject {
public:
    explicit PeerSqlSubject(std::shared_ptr<const SqlPeer> peer) : m_peer(std::move(peer)) {}
    std::string Name() const override { return m_peer->Name(); }
    Role Kind() const override { return Role::Peer; }
    // Opens the existing file (the second argument is false here, while RecordBench's Create
    // passes true), either a populated file or its work copy.
    void Open(const fs::path& file) override { m_conn = m_peer->Open(file, false); }
    void Close() override { m_conn.reset(); }
    // Steps the prepared statement to the end. Rows and digest are built the same way as in
    // QdbSqlSubject::Run, so the two engines' answers compare directly.
    Answer Run(const std::string& sql) override {
        SqlStatement statement = m_conn->Prepare(sql);
        Answer answer;
        bool any = false;
        const int columns = statement.ColumnCount();
        while (statement.Step()) {
            any = true;
            ++answer.rows;
            for (int i = 0; i < columns; ++i) answer.digest += TextDigest(statement.ColumnText(i));
        }
        // A statement that returned no rows and does not begin with SELECT takes the connection's
        // change count. A query with no rows keeps 0 rows.
        if (!any && !IsQuery(sql)) answer.rows = m_conn->Changes();
        return answer;
    }
    std::string Top(const std::string& select, int n) const override {
        return select + " LIMIT " + std::to_string(n);
    }

private:
    // rfind with start position 0 can only match at the very start, so this tests for the prefix
    // "SELECT", case-sensitively.
    static bool IsQuery(const std::string& sql) { return sql.rfind("SELECT", 0) == 0; }

    std::shared_ptr<const SqlPeer> m_peer;
    std::unique_ptr<SqlConnection> m_conn;
};

// The populated files (one per subject, built once) and the subjects.
class SqlRun {
public:
    // Subject order must match MakeTableSubjects: the two peers first, then encrypted QDB, then
    // unencrypted QDB. Populate relies on this order.
    explicit SqlRun(BenchContext& ctx) : m_ctx(ctx), m_records(ctx.Scaled(100000)) {
        const auto& peers = SqlPeers(ctx);
        m_subjects.push_back(std::make_unique<PeerSqlSubject>(peers[0]));
        m_subjects.push_back(std::make_unique<PeerSqlSubject>(peers[1]));
        m_subjects.push_back(std::make_unique<QdbSqlSubject>("QDB (AES-128)", true));
        m_subjects.push_back(std::make_unique<QdbSqlSubject>("QDB (not encrypted)", false));
        Populate();
    }

    // Times one statement per subject (preparation, e.g. a fresh copy, left
    // out) and checks that every subject gives the same answer.
    void Measure(const std::string& workload, const std::string& unit, bool mutates, double units,
                 const std::function<std::string(SqlSubject&)>& statement,
                 const std::function<void(SqlSubject&)>& prepare = {}) {
        // Filled by each repetition. Every subject therefore ends up with the answer from its last
        // run.
        std::map<std::string, Answer> answers;
        std::vector<Contender> rows;
        for (auto& subject : m_subjects) {
            SqlSubject* s = subject.get();
            // The lambda captures by reference, which holds because MeasureInterleaved runs it
            // before Measure returns.
            rows.push_back({s->Name(), s->Kind(), unit, [&, s] {
                                // A mutating statement works on a fresh copy, so each repetition
                                // starts from the populated state and the populated file stays
                                // untouched.
                                const fs::path file = mutates ? WorkCopy(*s) : m_files.at(s->Name());
                                s->Open(file);
                                // prepare runs outside the stopwatch, like the copy and the open.
                                if (prepare) prepare(*s);
                                const std::string sql = statement(*s);
                                Stopwatch watch;
                                const Answer answer = s->Run(sql);
                                const double seconds = watch.Seconds();
                                s->Close();
                                if (mutates) fs::remove(file);
                                answers[s->Name()] = answer;
                                // With units > 0 the figure is a fixed count per run, e.g. 1 query
                                // in 0.002 s gives 500 queries/s. With units 0 it is rows read or
                                // changed, e.g. 100 000 rows in 0.5 s gives 200 000 rows/s.
                                return (units > 0 ? units : double(answer.rows)) / seconds;
                            }});
        }
        const std::vector<Figure> figures = MeasureInterleaved(m_ctx.options.repeats, rows);
        // Every answer is compared with the first by name, in the map's alphabetical order. The
        // error names both subjects.
        const Answer& first = answers.begin()->second;
        for (const auto& [name, answer] : answers) {
            if (!(answer == first)) {
                throw std::runtime_error(workload + ": " + name + " answered " + std::to_string(answer.rows) +
                                         " rows (digest " + std::to_string(answer.digest) + "), " +
                                         answers.begin()->first + " " + std::to_string(first.rows) + " rows");
            }
        }
        // Figures are reported only after all answers agree, so a failing workload prints no rows.
        m_ctx.report.Rows(workload, figures);
    }

    size_t Records() const { return m_records; }

private:
    // Each subject's work copy has its own name, so copies of different subjects never overwrite
    // each other.
    fs::path WorkCopy(SqlSubject& s) {
        const fs::path work = m_ctx.folder.path() / ("sql-work-" + s.Name() + ".db");
        fs::copy_file(m_files.at(s.Name()), work, fs::copy_options::overwrite_existing);
        return work;
    }

    // The vault-like table through each engine's own table subject, then
    // the Folders table through SQL.
    void Populate() {
        // The same records for every engine, since kSeed is fixed.
        const std::vector<VaultRecord> records = MakeVaultRecords(m_records, kSeed);
        // One multi-row INSERT: "(1, 'folder 1'), (2, 'folder 2'), …" up to kFolderRows.
        std::string folders = "INSERT INTO Folders VALUES ";
        for (int i = 1; i <= kFolderRows; ++i) {
            folders += std::string(i > 1 ? ", " : "") + "(" + std::to_string(i) + ", 'folder " +
                       std::to_string(i) + "')";
        }
        // Table subject k must be the same engine as m_subjects[k]. The name check below stops the
        // run if not.
        std::vector<std::unique_ptr<TableSubject>> tables = MakeTableSubjects(m_ctx);
        for (size_t k = 0; k < tables.size(); ++k) {
            TableSubject& table = *tables[k];
            SqlSubject& sql = *m_subjects[k];
            if (table.Name() != sql.Name()) throw std::runtime_error("sql bench: subjects out of step");
            const fs::path file = m_ctx.folder.path() / ("sql-" + std::to_string(k) + ".db");
            table.Create(file);
            // All records go in within one transaction.
            table.Begin();
            for (const VaultRecord& r : records) table.Insert(r);
            table.Commit();
            table.Close();
            // Folders is added through the sql subject on the same file, once the table subject
            // has closed it.
            sql.Open(file);
            sql.Run("CREATE TABLE Folders (ID INTEGER, Name VARCHAR(40))");
            sql.Run(folders);
            sql.Close();
            m_files[sql.Name()] = file;
        }
    }

    BenchContext& m_ctx;
    size_t m_records;
    std::vector<std::unique_ptr<SqlSubject>> m_subjects;
    std::map<std::string, fs::path> m_files;
};

// Builds one SqlRun per context on first use, stored under "sql". Population therefore happens
// once, outside any workload's timing, and later workloads reuse the files.
SqlRun& Run(BenchContext& ctx) {
    std::shared_ptr<void>& slot = ctx.groupState["sql"];
    if (!slot) slot = std::make_shared<SqlRun>(ctx);
    return *static_cast<SqlRun*>(slot.get());
}

using Statement = std::function<std::string(SqlSubject&)>;

// Gives every subject the same statement text.
Statement Fixed(std::string sql) {
    return [sql = std::move(sql)](SqlSubject&) { return sql; };
}

}  // namespace

// Registers the eight sql workloads. Each gets the shared SqlRun and measures one statement per
// subject.
void RegisterSqlWorkloads(Registry& registry) {
    registry.Add({"sql.count-indexed", "COUNT(*) of one folder through the folder index, queries/s",
                  [](BenchContext& ctx) {
                      // units 1: one query per run, so the figure is queries per second.
                      Run(ctx).Measure("sql.count-indexed", "queries/s", false, 1,
                                       Fixed("SELECT COUNT(*) FROM Records WHERE FolderID = 7"));
                  }});
    registry.Add({"sql.join", "every record joined with its folder row (no index on Folders.ID), rows/s",
                  [](BenchContext& ctx) {
                      // units 0: the figure is joined rows read per second.
                      Run(ctx).Measure(
                          "sql.join", "rows/s", false, 0,
                          Fixed("SELECT r.Field1, f.Name FROM Records r, Folders f WHERE r.FolderID = f.ID"));
                  }});
    registry.Add({"sql.group", "GROUP BY FolderID with COUNT and MAX over every record, queries/s",
                  [](BenchContext& ctx) {
                      Run(ctx).Measure(
                          "sql.group", "queries/s", false, 1,
                          Fixed("SELECT FolderID, COUNT(*), MAX(Field1) FROM Records GROUP BY FolderID"));
                  }});
    registry.Add({"sql.order-text", "every record ordered by a text field without index, rows/s",
                  [](BenchContext& ctx) {
                      Run(ctx).Measure("sql.order-text", "rows/s", false, 0,
                                       Fixed("SELECT ID, Field2 FROM Records ORDER BY Field2"));
                  }});
    registry.Add({"sql.top-indexed", "the first 10 records in the order of the unique index, queries/s",
                  [](BenchContext& ctx) {
                      // Each dialect builds its own text, so QDB runs TOP 10 and the peers run
                      // LIMIT 10.
                      Run(ctx).Measure("sql.top-indexed", "queries/s", false, 1, [](SqlSubject& s) {
                          return s.Top("SELECT ID, Field1 FROM Records ORDER BY Field1", 10);
                      });
                  }});
    registry.Add(
        {"sql.correlated", "a COUNT sub-SELECT for each of 1 000 folder rows, rows/s", [](BenchContext& ctx) {
             // One output row per folder, each carrying its sub-SELECT count.
             Run(ctx).Measure("sql.correlated", "rows/s", false, 0,
                              Fixed("SELECT f.Name, (SELECT COUNT(*) FROM Records r WHERE r.FolderID = f.ID) "
                                    "FROM Folders f"));
         }});
    registry.Add(
        {"sql.insert-select", "INSERT ... SELECT of every record into a new table, rows/s",
         [](BenchContext& ctx) {
             // Mutating: runs on a work copy, with Archive created by prepare before timing, so
             // only the INSERT … SELECT is timed.
             Run(ctx).Measure(
                 "sql.insert-select", "rows/s", true, 0,
                 Fixed("INSERT INTO Archive SELECT ID, FolderID, Field1, Field2, Field3, Field4, Field5, "
                       "Notes FROM Records"),
                 [](SqlSubject& s) {
                     s.Run(
                         "CREATE TABLE Archive (ID INTEGER, FolderID INTEGER, Field1 VARCHAR(60), "
                         "Field2 VARCHAR(60), Field3 VARCHAR(60), Field4 VARCHAR(60), Field5 VARCHAR(60), "
                         "Notes VARCHAR(250))");
                 });
         }});
    registry.Add({"sql.update-tenth", "UPDATE of the records of 5 of 50 folders (a tenth), rows/s",
                  [](BenchContext& ctx) {
                      // Mutating, on a work copy. The rows changed come from the answer, so the
                      // figure is changed rows per second.
                      Run(ctx).Measure("sql.update-tenth", "rows/s", true, 0,
                                       Fixed("UPDATE Records SET Field2 = 'changed' WHERE FolderID <= 5"));
                  }});
}

}  // namespace qdbbench

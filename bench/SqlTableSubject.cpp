// The vault-like table on SQLite and on SQLCipher, each loaded from its own
// shared library (SqliteLibrary.h).
//
// Durability: the journal mode is the subject's — OFF (pages overwritten in
// place, as a QDB commit without its journal), DELETE (a rollback journal
// created and deleted by every commit) or WAL (a write-ahead log, checkpointed
// automatically). Nothing is synced at commit (synchronous=OFF) unless the
// caller asked for flushed commits (synchronous=FULL: DELETE syncs the
// journal and the file at every commit, WAL syncs the log at every commit),
// and the file is held exclusively (locking_mode=EXCLUSIVE), as the vault
// opens its database. Pages are 4096 bytes like QDB's. SQLCipher keeps its default
// cipher settings except the page size; its key is a passphrase, derived once
// at open, outside the timings.
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include "SqliteLibrary.h"
#include "TableSubject.h"

namespace qdbbench {

namespace {

constexpr std::string_view kSchema =
    "CREATE TABLE Records ("
    " ID INTEGER PRIMARY KEY AUTOINCREMENT,"
    " FolderID INTEGER NOT NULL,"
    " Field1 VARCHAR(60), Field2 VARCHAR(60), Field3 VARCHAR(60), Field4 VARCHAR(60), Field5 VARCHAR(60),"
    " Notes VARCHAR(250));"
    "CREATE INDEX RecordsFolder ON Records(FolderID);"
    "CREATE UNIQUE INDEX RecordsField1 ON Records(Field1);";

constexpr std::string_view kColumns = "ID, FolderID, Field1, Field2, Field3, Field4, Field5, Notes";
constexpr std::string_view kPassphrase = "correct horse battery staple";

class SqlTableSubject : public TableSubject {
public:
    SqlTableSubject(std::string name, const std::string& soname, bool keyed, std::string journalMode,
                    int cachePages)
        : m_name(std::move(name)),
          m_lib(SqliteLibrary::Load(soname)),
          m_keyed(keyed),
          m_journalMode(std::move(journalMode)),
          m_cachePages(cachePages) {}
    ~SqlTableSubject() override {
        try {
            Close();
        } catch (const std::exception&) {
            // Close reports an unencrypted file; a destructor cannot.
        }
    }

    std::string Name() const override { return m_name; }
    Role Kind() const override { return Role::Peer; }
    std::vector<std::string> Settings() override { return m_settings; }

    void Create(const std::filesystem::path& file) override {
        Close();
        std::filesystem::remove(file);
        m_file = file;
        m_conn.emplace(*m_lib, file.string());
        Configure(true);
        m_conn->Exec(kSchema);
        Prepare();
    }

    void Open(const std::filesystem::path& file) override {
        Close();
        if (!std::filesystem::exists(file)) {
            throw std::runtime_error("no database file " + file.string());
        }
        m_file = file;
        m_conn.emplace(*m_lib, file.string());
        Configure(false);
        // Reads the schema page: with a key set this is where the key is
        // derived and the first page decrypted.
        m_conn->QueryText("SELECT count(*) FROM sqlite_master");
        Prepare();
    }

    void Close() override {
        m_insert.reset();
        m_update.reset();
        m_delete.reset();
        m_readPhysical.reset();
        m_readIndex.reset();
        m_find.reset();
        m_filters.clear();
        const bool wasOpen = m_conn.has_value();
        m_conn.reset();
        if (wasOpen && m_keyed) {
            CheckFileIsEncrypted();
        }
    }

    void SetFlushedCommits(bool on) override {
        m_conn->Exec(on ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = OFF");
    }

    void Begin() override { m_conn->Exec("BEGIN"); }
    void Commit() override { m_conn->Exec("COMMIT"); }

    void Insert(const VaultRecord& r) override {
        m_insert->BindInt(1, r.folder);
        for (int f = 0; f < 5; ++f) {
            m_insert->BindText(2 + f, r.fields[f]);
        }
        m_insert->BindText(7, r.notes);
        m_insert->Run();
    }

    ReadTally ReadPhysicalOrder() override { return ReadAll(*m_readPhysical); }
    ReadTally ReadIndexOrder() override { return ReadAll(*m_readIndex); }

    void Update(int64_t id, const VaultRecord& values) override {
        m_update->BindText(1, values.fields[1]);
        m_update->BindText(2, values.notes);
        m_update->BindInt(3, id);
        m_update->Run();
        if (m_conn->Changes() != 1) {
            throw std::runtime_error(m_name + ": no record " + std::to_string(id) + " to update");
        }
    }

    void Delete(int64_t id) override {
        m_delete->BindInt(1, id);
        m_delete->Run();
        if (m_conn->Changes() != 1) {
            throw std::runtime_error(m_name + ": no record " + std::to_string(id) + " to delete");
        }
    }

    int64_t Count() override { return std::stoll(m_conn->QueryText("SELECT count(*) FROM Records")); }

    ReadTally OpenFolder(int64_t folder) override {
        return Filtered("FolderID = ?1", [&](SqlStatement& s) { s.BindInt(1, folder); });
    }
    ReadTally FolderRange(int64_t low, int64_t high) override {
        return Filtered("FolderID BETWEEN ?1 AND ?2", [&](SqlStatement& s) {
            s.BindInt(1, low);
            s.BindInt(2, high);
        });
    }
    ReadTally SecondTextStartsWith(const std::string& prefix) override {
        const std::string pattern = prefix + "%";
        return Filtered("Field2 LIKE ?1", [&](SqlStatement& s) { s.BindText(1, pattern); });
    }
    int64_t FindByFirstText(const std::string& key) override {
        if (!m_find) m_find.emplace(m_conn->Prepare("SELECT ID FROM Records WHERE Field1 = ?1"));
        m_find->BindText(1, key);
        const int64_t id = m_find->Step() ? m_find->ColumnInt(0) : -1;
        m_find->Reset();
        return id;
    }

private:
    std::string Pragma(std::string_view name) {
        const std::string v = m_conn->QueryText("PRAGMA " + std::string(name));
        return v.empty() ? "(not reported)" : v;
    }

    void Configure(bool creating) {
        // The library must be the one this subject claims to be: only
        // SQLCipher answers "PRAGMA cipher_version".
        const bool isCipher = !m_conn->QueryText("PRAGMA cipher_version").empty();
        if (isCipher != m_keyed) {
            throw std::runtime_error(m_name + ": " + m_lib->Soname() + " is " +
                                     (isCipher ? "SQLCipher" : "plain SQLite") + ", not what was asked for");
        }
        if (m_keyed) {
            m_conn->Exec("PRAGMA key = '" + std::string(kPassphrase) + "'");
            m_conn->Exec("PRAGMA cipher_page_size = 4096");
        } else if (creating) {
            m_conn->Exec("PRAGMA page_size = 4096");
        }
        m_conn->QueryText("PRAGMA journal_mode = " + m_journalMode);
        m_conn->Exec("PRAGMA synchronous = OFF");
        m_conn->Exec("PRAGMA locking_mode = EXCLUSIVE");
        if (m_cachePages > 0) m_conn->Exec("PRAGMA cache_size = " + std::to_string(m_cachePages));
        if (creating && m_settings.empty()) {
            RecordSettings();
        }
    }

    // Counts the rows a condition keeps, then reads them; statements are
    // prepared once per condition and kept.
    ReadTally Filtered(const std::string& where, const std::function<void(SqlStatement&)>& bind) {
        auto& [count, rows] = m_filters[where];
        if (!count) {
            // LIKE compares letter case as QDB does.
            m_conn->Exec("PRAGMA case_sensitive_like = ON");
            count.emplace(m_conn->Prepare("SELECT count(*) FROM Records WHERE " + where));
            rows.emplace(m_conn->Prepare(
                "SELECT ID, FolderID, Field1, Field2, Field3, Field4, Field5 FROM Records WHERE " + where));
        }
        bind(*count);
        if (!count->Step()) throw std::runtime_error(m_name + ": no count");
        const int64_t counted = count->ColumnInt(0);
        count->Reset();
        bind(*rows);
        ReadTally tally;
        while (rows->Step()) {
            ++tally.records;
            tally.checksum += RowChecksum(rows->ColumnInt(0), rows->ColumnInt(1),
                                          {rows->ColumnText(2), rows->ColumnText(3), rows->ColumnText(4),
                                           rows->ColumnText(5), rows->ColumnText(6)},
                                          {});
        }
        rows->Reset();
        if (tally.records != counted) {
            throw std::runtime_error(m_name + ": counted " + std::to_string(counted) + " rows, read " +
                                     std::to_string(tally.records));
        }
        return tally;
    }

    void RecordSettings() {
        std::string line =
            m_name + " (SQLite " + m_lib->Version() + ", " + m_lib->Soname() +
            "): journal_mode=" + Pragma("journal_mode") + ", synchronous=" + Pragma("synchronous") +
            " (0 = OFF; FULL = 2 for flushed commits), locking_mode=" + Pragma("locking_mode") +
            ", cache_size=" + Pragma("cache_size");
        if (!m_keyed) {
            line += ", page_size=" + Pragma("page_size");
        }
        m_settings.push_back(line);
        if (m_keyed) {
            m_settings.push_back(m_name + " cipher: cipher_version=" + Pragma("cipher_version") +
                                 ", cipher=" + Pragma("cipher") + ", kdf_iter=" + Pragma("kdf_iter") +
                                 ", cipher_use_hmac=" + Pragma("cipher_use_hmac") +
                                 ", cipher_page_size=" + Pragma("cipher_page_size") +
                                 ", key = passphrase (derived at open, not timed)");
        }
    }

    void Prepare() {
        m_insert.emplace(
            m_conn->Prepare("INSERT INTO Records (FolderID, Field1, Field2, Field3, Field4, Field5, Notes) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
        m_update.emplace(m_conn->Prepare("UPDATE Records SET Field2 = ?1, Notes = ?2 WHERE ID = ?3"));
        m_delete.emplace(m_conn->Prepare("DELETE FROM Records WHERE ID = ?1"));
        // Physical order: the table's own tree, which SQLite keeps in ID order.
        m_readPhysical.emplace(
            m_conn->Prepare("SELECT " + std::string(kColumns) + " FROM Records ORDER BY ID"));
        m_readIndex.emplace(m_conn->Prepare("SELECT " + std::string(kColumns) +
                                            " FROM Records INDEXED BY RecordsField1 ORDER BY Field1"));
    }

    ReadTally ReadAll(SqlStatement& stmt) {
        ReadTally tally;
        while (stmt.Step()) {
            tally.records++;
            tally.checksum += RowChecksum(stmt.ColumnInt(0), stmt.ColumnInt(1),
                                          {stmt.ColumnText(2), stmt.ColumnText(3), stmt.ColumnText(4),
                                           stmt.ColumnText(5), stmt.ColumnText(6)},
                                          stmt.ColumnText(7));
        }
        stmt.Reset();
        return tally;
    }

    // A keyed database must not carry the plain file signature.
    void CheckFileIsEncrypted() const {
        char head[16] = {};
        std::ifstream in(m_file, std::ios::binary);
        in.read(head, sizeof head);
        if (in.gcount() == sizeof head && std::memcmp(head, "SQLite format 3", 16) == 0) {
            throw std::runtime_error(m_name + ": " + m_file.string() + " was written unencrypted");
        }
    }

    std::string m_name;
    std::unique_ptr<SqliteLibrary> m_lib;
    bool m_keyed;
    std::string m_journalMode;
    int m_cachePages;
    std::filesystem::path m_file;
    std::vector<std::string> m_settings;
    std::optional<SqlConnection> m_conn;
    std::optional<SqlStatement> m_insert, m_update, m_delete, m_readPhysical, m_readIndex, m_find;
    // Per filter condition: the count and the rows.
    std::map<std::string, std::pair<std::optional<SqlStatement>, std::optional<SqlStatement>>> m_filters;
};

}  // namespace

std::unique_ptr<TableSubject> MakeSqliteSubject(const std::string& journalMode, int cachePages) {
    const std::string name = journalMode == "OFF" ? "SQLite" : "SQLite " + journalMode;
    return std::make_unique<SqlTableSubject>(name, "libsqlite3.so.0", false, journalMode, cachePages);
}

std::unique_ptr<TableSubject> MakeSqlcipherSubject(const std::string& journalMode, int cachePages) {
    const std::string name = journalMode == "OFF" ? "SQLCipher" : "SQLCipher " + journalMode;
    return std::make_unique<SqlTableSubject>(name, "libsqlcipher.so.0", true, journalMode, cachePages);
}

}  // namespace qdbbench

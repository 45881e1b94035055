// QDB databases and SQL peers of the record and B-tree workloads.
#include "BaselineDatabases.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "store/QDBCipher.h"
#include "store/QDBPageManager.h"

namespace qdbbench {

namespace {

constexpr std::string_view kPassword = "correct horse battery staple";

}  // namespace

// A function-local static, built on the first call, so every caller gets the same vector: the
// unencrypted row first, then the encrypted row named after the default algorithm.
const std::vector<QdbSetting>& QdbSettings() {
    static const std::vector<QdbSetting> settings = {
        {"QDB, no encryption", false},
        {"QDB, " + std::string(qdb::CryptoAlgorithmName(qdb::kDefaultCryptoAlgorithm)), true},
    };
    return settings;
}

QdbDatabase::QdbDatabase(const QdbSetting& setting, const std::filesystem::path& file, bool create) {
    // An empty password makes a database without page encryption.
    qdb::TQDBPassword password{setting.encrypted ? std::string(kPassword) : std::string(),
                               qdb::kDefaultCryptoAlgorithm};
    // Creating removes any old file first, so Create always starts from nothing.
    if (create) {
        std::filesystem::remove(file);
        m_storage.Create(file.string(), password);
    } else {
        m_storage.Open(file.string(), password);
    }
    // If an existing file is opened with the setting of the other kind, this throws instead of
    // measuring it under the wrong row name.
    if (m_storage.PageManager().IsEncrypted() != setting.encrypted) {
        throw std::runtime_error(setting.name + ": " + file.string() + " has the wrong encryption");
    }
    // The session id is kept for Commit and for Close, which detaches it before closing the
    // storage.
    m_session = m_storage.AttachSession(false);
}

QdbDatabase::~QdbDatabase() = default;  // the storage detaches and closes

void QdbDatabase::Close() {
    // After a first Close the storage is no longer open, so a second Close does nothing.
    if (!m_storage.IsOpen()) return;
    m_storage.DetachSession(m_session);
    m_storage.Close();
}

std::string QdbSettingsNote() {
    return "QDB: pages of " + std::to_string(qdb::kDefaultPageSize) + " bytes, page cache of " +
           std::to_string(qdb::kMaxCachePages) + " pages, one single-user session, commits not flushed; " +
           "encrypted rows use algorithm " + std::to_string(qdb::kDefaultCryptoAlgorithm) + " (" +
           std::string(qdb::CryptoAlgorithmName(qdb::kDefaultCryptoAlgorithm)) + ")";
}

SqlPeer::SqlPeer(std::string name, const std::string& soname, bool keyed)
    : m_name(std::move(name)), m_lib(SqliteLibrary::Load(soname)), m_keyed(keyed) {}

std::unique_ptr<SqlConnection> SqlPeer::Open(const std::filesystem::path& file, bool create) const {
    // When not creating, a missing file is an error rather than being opened as a new database.
    if (create) {
        std::filesystem::remove(file);
    } else if (!std::filesystem::exists(file)) {
        throw std::runtime_error(m_name + ": no database file " + file.string());
    }
    auto conn = std::make_unique<SqlConnection>(*m_lib, file.string());
    // Only SQLCipher answers "PRAGMA cipher_version": the library must be the
    // one this peer claims to be.
    const bool isCipher = !conn->QueryText("PRAGMA cipher_version").empty();
    // A mismatch throws and names the loaded library's soname, so a wrong library fails before any
    // timing.
    if (isCipher != m_keyed) {
        throw std::runtime_error(m_name + ": " + m_lib->Soname() + " is " +
                                 (isCipher ? "SQLCipher" : "plain SQLite") + ", not what was asked for");
    }
    // The key is set before any statement reads the database. A plain SQLite page size is set only
    // on creation, because an existing SQLite database keeps the page size it was written with.
    if (m_keyed) {
        conn->Exec("PRAGMA key = '" + std::string(kPassword) + "'");
        conn->Exec("PRAGMA cipher_page_size = 4096");
    } else if (create) {
        conn->Exec("PRAGMA page_size = 4096");
    }
    conn->Exec("PRAGMA journal_mode = OFF");
    conn->Exec("PRAGMA synchronous = OFF");
    conn->Exec("PRAGMA locking_mode = EXCLUSIVE");
    // Reads the first page: with a key this is where it is derived.
    conn->QueryText("SELECT count(*) FROM sqlite_master");
    return conn;
}

std::string SqlPeer::SettingsNote(SqlConnection& c) const {
    auto pragma = [&](const char* name) {
        const std::string v = c.QueryText(std::string("PRAGMA ") + name);
        return v.empty() ? std::string("(not reported)") : v;
    };
    std::string line = m_name + " (SQLite " + m_lib->Version() + "): journal_mode=" + pragma("journal_mode") +
                       ", synchronous=" + pragma("synchronous") + ", locking_mode=" + pragma("locking_mode") +
                       ", cache_size=" + pragma("cache_size") + ", page_size=" + pragma("page_size");
    if (m_keyed) {
        line += ", cipher=" + pragma("cipher") + ", kdf_iter=" + pragma("kdf_iter") +
                ", cipher_use_hmac=" + pragma("cipher_use_hmac") +
                ", cipher_page_size=" + pragma("cipher_page_size");
    }
    return line;
}

const std::vector<std::shared_ptr<const SqlPeer>>& SqlPeers(BenchContext& ctx) {
    using Peers = std::vector<std::shared_ptr<const SqlPeer>>;
    // The slot is filled on the first call. The static_cast assumes that this key only ever holds
    // a Peers vector.
    std::shared_ptr<void>& slot = ctx.groupState["baseline.peers"];
    if (!slot) {
        auto peers = std::make_shared<Peers>();
        peers->push_back(std::make_shared<const SqlPeer>("SQLite", "libsqlite3.so.0", false));
        peers->push_back(std::make_shared<const SqlPeer>("SQLCipher", "libsqlcipher.so.0", true));
        slot = peers;
    }
    return *static_cast<Peers*>(slot.get());
}

void NoteBaselineSettingsOnce(BenchContext& ctx) {
    // The slot works only as a flag: any non-null value means the notes were already printed.
    std::shared_ptr<void>& slot = ctx.groupState["baseline.noted"];
    if (slot) return;
    slot = std::make_shared<int>(0);
    ctx.report.Note(QdbSettingsNote());
    for (const auto& peer : SqlPeers(ctx)) {
        const std::filesystem::path probe = ctx.folder.path() / "settings-probe.db";
        {
            auto conn = peer->Open(probe, true);
            conn->Exec("CREATE TABLE Probe (X INTEGER)");
            ctx.report.Note(peer->SettingsNote(*conn));
        }
        std::filesystem::remove(probe);
    }
    ctx.report.Note("transactions of " + std::to_string(kBatchSize) +
                    " operations: QDB commits its session after each batch, the peers run BEGIN ... COMMIT");
}

}  // namespace qdbbench

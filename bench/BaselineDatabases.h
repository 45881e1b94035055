// The databases of the record and B-tree workloads, the baseline the cursor
// and SQL layers are later measured against: QDB files made through the
// database storage, with page encryption (the default algorithm) and without,
// and SQLite and SQLCipher set up with the durability of a QDB commit (no
// journal, no sync at commit, the file held exclusively, 4096-byte pages) as
// the table workloads set them up (SqlTableSubject.cpp).
//
// Every workload of these groups works in transactions of kBatchSize
// operations: QDB commits its session after each batch, the peers run each
// batch between BEGIN and COMMIT.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Bench.h"
#include "SqliteLibrary.h"
#include "store/QDBDatabaseStorage.h"

namespace qdbbench {

constexpr size_t kBatchSize = 1000;

// ---- QDB -----------------------------------------------------------------------

struct QdbSetting {
    std::string name;  // row name, e.g. "QDB, Rijndael_128"
    bool encrypted = false;
};

// QDB without page encryption, then with the default algorithm.
const std::vector<QdbSetting>& QdbSettings();

// An open QDB database file with one single-user session attached. Commits are
// not flushed. Closing detaches the session; uncommitted changes are an error.
class QdbDatabase {
public:
    // Creates a new database (replacing any file of that name) or opens one.
    QdbDatabase(const QdbSetting& setting, const std::filesystem::path& file, bool create);
    ~QdbDatabase();
    QdbDatabase(const QdbDatabase&) = delete;
    QdbDatabase& operator=(const QdbDatabase&) = delete;

    qdb::TQDBDatabaseStorage& Storage() { return m_storage; }
    qdb::TQDBDiskPageManager& Pages() { return m_storage.PageManager(); }
    int32_t Session() const { return m_session; }
    void Commit() { m_storage.CommitSession(m_session); }
    void Close();

private:
    qdb::TQDBDatabaseStorage m_storage;
    int32_t m_session = -1;
};

// One line on how the QDB rows are set up.
std::string QdbSettingsNote();

// ---- SQL peers -----------------------------------------------------------------

// A peer library, loaded once per run and shared by the workload groups.
class SqlPeer {
public:
    SqlPeer(std::string name, const std::string& soname, bool keyed);

    const std::string& Name() const { return m_name; }
    // A new database (any old file removed) or an existing one, opened and set
    // up; for SQLCipher the key is derived here, outside every timing.
    std::unique_ptr<SqlConnection> Open(const std::filesystem::path& file, bool create) const;
    // How the peer was set up, as read back from a connection.
    std::string SettingsNote(SqlConnection& connection) const;

private:
    std::string m_name;
    std::unique_ptr<SqliteLibrary> m_lib;
    bool m_keyed;
};

// SQLite, then SQLCipher; loaded at the first call of a run. Subjects keep a
// reference, so a library stays loaded while any connection of it may be open.
const std::vector<std::shared_ptr<const SqlPeer>>& SqlPeers(BenchContext& ctx);

// Prints the settings lines of the QDB rows and of each peer once per run.
void NoteBaselineSettingsOnce(BenchContext& ctx);

}  // namespace qdbbench

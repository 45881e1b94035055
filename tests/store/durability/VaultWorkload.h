// The workload of the crash, power-loss and fault tests: an encrypted table
// with two indexes, a memo and a BLOB, changed in generations of inserts,
// updates and deletes whose every intermediate state is known, so that a
// reader can tell which completed commit a file holds.
//
//  Vault: ID AUTOINC, Name STRING(40) (unique index ByName), Gen INTEGER
//  (index ByGen), Notes MEMO, Data BLOB.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "query/QDBLocalCursor.h"
#include "query/QDBLocalSession.h"
#include "store/QDBDatabaseStorage.h"

namespace qdbtest {

struct VaultRow {
    int32_t gen = 0;
    std::string notes;
    std::string data;
    bool operator==(const VaultRow&) const = default;
};
using VaultModel = std::map<std::string, VaultRow>;

struct VaultOp {
    enum class Kind { Insert, Update, Delete } kind;
    std::string name;
    VaultRow row;
};

// The changes of generation g (1, 2, ...): three inserts, from the second
// generation on an update of a record of the one before, from the third a
// delete of a record two generations back. Notes run from a few bytes to
// several pages.
std::vector<VaultOp> GenerationOps(int g);
// Every change of generations 1..g, in order.
std::vector<VaultOp> OpsUpTo(int g);
// The table after the first n changes of the sequence.
VaultModel ModelAfter(const std::vector<VaultOp>& ops, size_t n);
// A readable account of the difference ("" when equal).
std::string Difference(const VaultModel& want, const VaultModel& got);

// One engine session with a cursor on the table.
class VaultClient {
public:
    // Creates the database file with the empty tables.
    static void Create(const std::string& path, const std::vector<std::string>& tables = {"Vault"});
    VaultClient(const std::string& path, const qdb::TQDBOpenOptions& options,
                const std::string& table = "Vault");
    ~VaultClient();
    VaultClient(const VaultClient&) = delete;
    VaultClient& operator=(const VaultClient&) = delete;

    // Closes the table and leaves the database (errors pass on).
    void Close();
    // Applies one change; a failed post raises its cause as EQDBException.
    void Apply(const VaultOp& op);
    void Begin();
    void Commit(bool flush);
    void Rollback();
    bool InTransaction() const;
    VaultModel Read();
    // The page-store and table checks, as qdbshell check runs them ("" when clean).
    std::string Check();
    qdb::TQDBLocalSession& Session() { return *m_session; }

private:
    void Post(bool inserting);
    void Fill(const VaultOp& op);

    std::unique_ptr<qdb::TQDBLocalSession> m_session;
    std::unique_ptr<qdb::TQDBLocalCursor> m_cursor;
    uint8_t* m_buffer = nullptr;
    uint8_t* m_old = nullptr;
};

// Whether the long variants of the crash tests run (make crashtest sets
// QDB_CRASHTEST=full).
bool FullCrashTests();

// A database file holding the table after the first `ops` changes of
// OpsUpTo(gens), made once per test binary and copied for every case.
void CopyPrepared(const std::string& path, int gens, const std::string& preparedIn);
// Open options of the vault's own connection: single-user, exclusive.
qdb::TQDBOpenOptions VaultOptions(qdb::TQDBFileIO* io = nullptr);

}  // namespace qdbtest

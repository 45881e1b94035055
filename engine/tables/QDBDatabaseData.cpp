// Database objects: table objects by name, sessions, commit and rollback, and
// the disk form over the database storage.
#include "tables/QDBDatabaseData.h"

#include "store/QDBExcept.h"
#include "store/QDBFreeSpaceManager.h"
#include "store/QDBSystemDirectory.h"
#include "tables/QDBDiskTableData.h"
#include "tables/QDBTableDataErrors.h"

namespace qdb {

TQDBDatabaseData::~TQDBDatabaseData() = default;

// Keys are the upper-cased name, so names that differ only in case share one object. On a miss,
// the subclass's NewTableObject builds the object from the name as given.
TQDBTableData& TQDBDatabaseData::TableObject(const std::string& name) {
    std::string key = UpperName(name);
    auto it = m_tables.find(key);
    if (it != m_tables.end()) return *it->second;
    return *m_tables.emplace(key, NewTableObject(name)).first->second;
}

// Unlike TableObject, this never creates an entry.
TQDBTableData* TQDBDatabaseData::FindTableObject(const std::string& name) const {
    auto it = m_tables.find(UpperName(name));
    return it == m_tables.end() ? nullptr : it->second.get();
}

// Moves the same object to the new key, so holders of it keep a valid reference. An unknown old
// name does nothing.
void TQDBDatabaseData::RekeyTableObject(const std::string& oldName, const std::string& newName) {
    auto it = m_tables.find(UpperName(oldName));
    if (it == m_tables.end()) return;
    std::unique_ptr<TQDBTableData> table = std::move(it->second);
    m_tables.erase(it);
    m_tables[UpperName(newName)] = std::move(table);
}

void TQDBDatabaseData::ForgetTableObject(const std::string& name) { m_tables.erase(UpperName(name)); }

// Each table object first notes a visibility change, then learns of the rollback. The disk form
// calls this after the storage has dropped the session's pages.
void TQDBDatabaseData::Rollback(int32_t session) {
    for (auto& [key, table] : m_tables) {
        table->NoteVisibilityChange();
        table->SessionRolledBack(session);
    }
}

// ---------------------------------------------------------------------------

void TQDBDiskDatabaseData::CreateDatabase(const std::string& fileName, const TQDBPassword& password,
                                          const TQDBDatabaseSettings& settings) {
    // The file is created through a temporary storage that is closed at once, so no database
    // object stays open.
    TQDBDatabaseStorage storage;
    storage.Create(fileName, password, settings);
    storage.Close();
}

TQDBDiskDatabaseData::TQDBDiskDatabaseData(const std::string& fileName, TQDBPassword& password,
                                           const TQDBOpenOptions& options)
    : m_fileName(fileName), m_exclusive(options.Exclusive) {
    // The open result is kept for OpenResult(), while m_exclusive is taken from the options rather
    // than from the storage.
    m_openResult = m_storage.Open(fileName, password, options);
}

TQDBDiskDatabaseData::~TQDBDiskDatabaseData() = default;

int32_t TQDBDiskDatabaseData::RegisterSession(bool multiUser) { return m_storage.AttachSession(multiUser); }

void TQDBDiskDatabaseData::UnregisterSession(int32_t session) { m_storage.DetachSession(session); }

int32_t TQDBDiskDatabaseData::SessionCount() const { return m_storage.AttachedSessionCount(); }

bool TQDBDiskDatabaseData::TableExists(const std::string& name) { return m_storage.TableList().Exists(name); }

void TQDBDiskDatabaseData::CreateTable(const std::string& name, const TQDBFieldDefs& fields,
                                       const TQDBIndexDefs& indexes, const TQDBConstraintDefs& constraints) {
    // The recursive database lock is held, so TQDBDiskTableData::CreateTable can call back into
    // this object under the same lock.
    std::lock_guard<std::recursive_mutex> guard(Mutex());
    TQDBDiskTableData::CreateTable(*this, name, fields, indexes, constraints);
}

void TQDBDiskDatabaseData::Commit(int32_t session, bool flush) {
    std::lock_guard<std::recursive_mutex> guard(Mutex());
    // The storage commits first. Only disk table objects are then told; the cast skips any other
    // kind of table object.
    m_storage.CommitSession(session, flush);
    ForEachTableObject([session](TQDBTableData& table) {
        if (auto* disk = dynamic_cast<TQDBDiskTableData*>(&table)) disk->SessionCommitted(session);
    });
}

void TQDBDiskDatabaseData::Rollback(int32_t session) {
    std::lock_guard<std::recursive_mutex> guard(Mutex());
    // Storage pages are dropped before the base method tells the table objects about the rollback.
    m_storage.RollbackSession(session);
    TQDBDatabaseData::Rollback(session);
}

bool TQDBDiskDatabaseData::IsReadOnly() const { return m_storage.IsReadOnly(); }
bool TQDBDiskDatabaseData::IsMultiUser() const { return m_storage.OpenedMultiUser(); }
bool TQDBDiskDatabaseData::IsExclusive() const { return m_exclusive; }

bool TQDBDiskDatabaseData::SkipPageOwnerCheck() const {
    // The const_cast lets this const getter reach the flag, which it only reads.
    return const_cast<TQDBDatabaseStorage&>(m_storage).PageManager().FreeSpace().SkipPageOwnerCheck;
}

void TQDBDiskDatabaseData::SetSkipPageOwnerCheck(bool skip) { m_storage.PageManager().FreeSpace().SkipPageOwnerCheck = skip; }

// The lock nests. Only the first call takes the storage lock, retried by the page manager's rule;
// later calls just count. Example: Lock, Lock, Unlock leaves the count at 1 and the storage lock
// still held.
void TQDBDiskDatabaseData::LockTableStructure() {
    if (m_structureLockCount > 0) {
        ++m_structureLockCount;
        return;
    }
    TQDBDiskPageManager& pm = m_storage.PageManager();
    if (!pm.Retry([&] { return pm.LockTables(); })) RaiseError(kErrTableStructureLocked, "Database tables are locked");
    // The count is set only after the lock has been taken, so a failure leaves it at zero.
    m_structureLockCount = 1;
}

void TQDBDiskDatabaseData::UnlockTableStructure() {
    // An unlock without a matching lock is ignored.
    if (m_structureLockCount == 0) return;
    if (--m_structureLockCount > 0) return;
    // The storage lock is released only when the count drops to zero. The count is already zero if
    // that release fails.
    if (!m_storage.PageManager().UnlockTables()) {
        RaiseError(kErrTableStructureUnlock, "Cannot unlock database tables");
    }
}

TQDBDiskDatabaseData::StructureLock::~StructureLock() {
    // Errors from the release are swallowed, since a destructor that throws while the stack
    // unwinds would end the program.
    try {
        m_db.UnlockTableStructure();
    } catch (...) {
    }
}

int32_t TQDBDiskDatabaseData::NextObjectID() { return m_storage.PageManager().NextObjectID(); }

std::unique_ptr<TQDBTableData> TQDBDiskDatabaseData::NewTableObject(const std::string& name) {
    return std::make_unique<TQDBDiskTableData>(*this, name);
}

}  // namespace qdb

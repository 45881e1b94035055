// The local cursor's changes: insert, edit, post, cancel and delete with
// their locks and optimistic re-checks, the constraint check, batches and
// the session's last auto-increment values.
//
// The re-check compares the dataset's copy of a record with the record as
// stored now: a record that is gone was deleted by another process, one
// whose data differ was modified by one. Locks matter only in a shared
// database on a disk table; every wait for one leaves the database's critical
// section during its pauses, and every path gives back what it took.
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "query/QDBCursorErrors.h"
#include "query/QDBLocalCursor.h"
#include "query/QDBLocalSession.h"
#include "store/QDBExcept.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBDiskTableData.h"
#include "tables/QDBTableDataErrors.h"

namespace qdb {

namespace {

// Edit and delete: table lock 900 tries 100 ms apart, record lock 15 tries
// 100 ms apart. Post and BLOB opening: 2 250 tries 40 ms apart.
constexpr int kEditLockAttempts = 900;
constexpr int kEditLockPauseMs = 100;
constexpr int kRecordLockAttempts = 15;
constexpr int kRecordLockPauseMs = 100;
constexpr int kPostLockAttempts = 2250;
constexpr int kPostLockPauseMs = 40;

class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> fn) : m_fn(std::move(fn)) {}
    ~ScopeExit() {
        if (!m_fn) return;
        try {
            m_fn();
        } catch (...) {
        }
    }
    void Dismiss() { m_fn = nullptr; }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    std::function<void()> m_fn;
};

}  // namespace

// ---- locks ---------------------------------------------------------------------------

bool TQDBLocalCursor::TakeTableLock(EngineGuard& guard, TQDBLockType type, int attempts, int pauseMs,
                                    bool ignoreEdit) {
    for (int attempt = 1;; ++attempt) {
        if (Table().LockTable(*this, type, 1, 0, ignoreEdit)) return true;
        if (attempt >= attempts) return false;
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        guard.lock();
    }
}

bool TQDBLocalCursor::TakeRecordLock(EngineGuard& guard, const TQDBRecordID& id, int attempts, int pauseMs) {
    for (int attempt = 1;; ++attempt) {
        if (Table().LockRecord(*this, id, 1, 0)) return true;
        if (attempt >= attempts) return false;
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        guard.lock();
    }
}

bool TQDBLocalCursor::LockTable(TQDBLockType mode, int attempts, bool ignoreEdit, int delayMs) {
    EngineGuard guard = Engine();
    Table();
    if (!DiskTable() || !Shared()) return true;
    return TakeTableLock(guard, mode, attempts < 1 ? 1 : attempts, delayMs, ignoreEdit);
}

bool TQDBLocalCursor::UnlockTable(TQDBLockType mode) {
    EngineGuard guard = Engine();
    TQDBTableData& table = Table();
    if (!DiskTable() || !Shared()) return true;
    return table.UnlockTable(*this, mode);
}

void TQDBLocalCursor::ReleaseEditLocks() {
    const std::optional<TQDBRecordID> record = m_editRecordLock;
    const std::optional<TQDBLockType> tableLock = m_editTableLock;
    m_editRecordLock.reset();
    m_editTableLock.reset();
    if (!m_table) return;
    if (record) m_table->UnlockRecord(*this, *record);
    // A TransactionEdit lock belongs to the transaction (or batch) now and is
    // released with its commit or rollback.
    if (tableLock == TQDBLockType::Edit) m_table->UnlockTable(*this, TQDBLockType::Edit);
}

int32_t TQDBLocalCursor::Finish(int32_t status) {
    LastStatus = status;
    return status;
}

// ---- insert, edit, post, cancel, delete ----------------------------------------------------------

int32_t TQDBLocalCursor::InsertRecord() {
    LastErrorText.clear();
    return Finish(kCursorStatusOK);
}

int32_t TQDBLocalCursor::EditRecord() {
    EngineGuard guard = Engine();
    Table();
    uint8_t* buffer = CheckedCurrentBuffer();
    LastErrorText.clear();
    Finish(kCursorStatusOK);
    if (TemporaryWorkTable()) return Finish(kCursorUpdateInTemporaryMode);
    const TQDBRecordID id = GetBookmark(buffer);
    if (DiskTable() && Shared()) {
        // A record can only be edited once per session: a lock still held
        // from an earlier edit is given back first.
        ReleaseEditLocks();
        const TQDBLockType type = InTransactionOrBatch() ? TQDBLockType::TransactionEdit : TQDBLockType::Edit;
        if (!TakeTableLock(guard, type, kEditLockAttempts, kEditLockPauseMs, false)) {
            return Finish(kCursorTableLocked);
        }
        m_editTableLock = type;
        if (!TakeRecordLock(guard, id, kRecordLockAttempts, kRecordLockPauseMs)) {
            ReleaseEditLocks();
            return Finish(kCursorRecordLocked);
        }
        m_editRecordLock = id;
    }
    // The stored record is read beside the dataset's copy, which therefore
    // stays as it was whatever the outcome.
    uint8_t* stored = CheckScratch();
    int32_t status = kCursorStatusOK;
    if (!ReadStoredForCheck(id, stored)) {
        status = kCursorUpdateDeletedByOther;
    } else if (!SameRecordData(stored, buffer)) {
        status = kCursorUpdateModifiedByOther;
    }
    if (status != kCursorStatusOK) {
        ReleaseEditLocks();
        return Finish(status);
    }
    MoveTo(id);
    return Finish(kCursorStatusOK);
}

void TQDBLocalCursor::StoreWriteStreams() {
    for (auto it = BlobStreams.begin(); it != BlobStreams.end();) {
        if (!(*it)->Writable()) {
            ++it;
            continue;
        }
        Table().SaveBlobStream((*it)->Record(), (*it)->FieldStream());
        it = BlobStreams.erase(it);
    }
}

int32_t TQDBLocalCursor::PostRecord(bool inserting) {
    EngineGuard guard = Engine();
    TQDBTableData& table = Table();
    uint8_t* buffer = CheckedCurrentBuffer();
    if (!inserting && !OldBuffer) RaiseError(kErrCursorNoOldBuffer, "Pointer is nil");
    LastErrorText.clear();
    Finish(kCursorStatusOK);
    const int32_t session = ClientSession();
    const bool shared = DiskTable() && Shared();
    std::optional<TQDBLockType> postLock;
    if (shared) {
        const TQDBLockType type =
            InTransactionOrBatch() ? TQDBLockType::TransactionEdit : TQDBLockType::Write;
        if (!TakeTableLock(guard, type, kPostLockAttempts, kPostLockPauseMs, false)) {
            return Finish(kCursorTableLocked);
        }
        postLock = type;
    }
    int32_t status = kCursorStatusOK;
    // Outside a transaction the Write lock goes with the post; a
    // TransactionEdit lock stays for the commit.
    ScopeExit releasePost([&] {
        if (postLock == TQDBLockType::Write) table.UnlockTable(*this, TQDBLockType::Write);
    });
    ScopeExit releaseEdit([&] {
        if (shared && !inserting && status != kCursorPostException) ReleaseEditLocks();
    });

    if (inserting) {
        if (m_diskTable) m_diskTable->ReloadHeader(session);
        std::vector<int64_t> autoinc = table.AutoincState();
        try {
            table.FillAutoincFields(*this, buffer);
            if (!TemporaryWorkTable()) table.CheckConstraints(session, buffer, nullptr, false);
        } catch (const EQDBException& e) {
            // The numbers taken for the failed record are given back, so the
            // table is as it was before the post.
            table.RestoreAutoincState(std::move(autoinc));
            LastErrorText = e.Message();
            status = kCursorPostException;
        }
    } else {
        try {
            table.CheckConstraints(session, buffer, OldBuffer, false);
        } catch (const EQDBException& e) {
            LastErrorText = e.Message();
            status = kCursorPostException;
        }
    }
    if (status != kCursorStatusOK) return Finish(status);

    StoreWriteStreams();
    if (inserting) {
        TQDBRecordID id;
        if (table.InsertRecord(*this, buffer, id)) {
            WriteBookmark(buffer, id, TQDBBookmarkFlag::Inserted);
        } else {
            status = kCursorAddFailed;
            LastErrorText = table.LastError();
        }
        return Finish(status);
    }
    const TQDBRecordID id = GetBookmark(buffer);
    Position = id;
    uint8_t* stored = CheckScratch();
    if (!ReadStoredForCheck(id, stored)) {
        status = kCursorUpdateDeletedByOther;
    } else if (!SameRecordData(stored, OldBuffer)) {
        status = kCursorUpdateModifiedByOther;
    } else if (!table.UpdateRecord(*this, OldBuffer, buffer, id)) {
        status = kCursorUpdateFailed;
        LastErrorText = table.LastError();
    }
    return Finish(status);
}

int32_t TQDBLocalCursor::CancelRecord(bool inserting) {
    EngineGuard guard = Engine();
    TQDBTableData& table = Table();
    LastErrorText.clear();
    Finish(kCursorStatusOK);
    if (TemporaryWorkTable()) return Finish(kCursorCancelInTemporaryMode);
    FreeBlobStreams(true);
    if (DiskTable() && CurrentBuffer) table.ReleaseBlobs(CurrentBuffer, true);
    if (!inserting) ReleaseEditLocks();
    return Finish(kCursorStatusOK);
}

bool TQDBLocalCursor::Neighbour(const TQDBRecordID& id, TQDBRecordID& out) {
    TQDBMemBlock scratch(BufferSize);
    uint8_t* const savedBuffer = CurrentBuffer;
    const TQDBRecordID savedPosition = Position;
    const bool savedBOF = AtBOF;
    const bool savedEOF = AtEOF;
    ScopeExit restore([&] {
        CurrentBuffer = savedBuffer;
        Position = savedPosition;
        AtBOF = savedBOF;
        AtEOF = savedEOF;
    });
    CurrentBuffer = scratch.data();
    // The record about to go stays the one this cursor knows.
    const bool keepKnown = m_keepKnown;
    m_keepKnown = true;
    ScopeExit keep([&] { m_keepKnown = keepKnown; });
    for (TQDBGetRecordMode mode : {TQDBGetRecordMode::grmNext, TQDBGetRecordMode::grmPrior}) {
        MoveTo(id);
        if (GetRecord(mode) == TQDBGetResult::grOK) {
            out = Position;
            return true;
        }
    }
    return false;
}

int32_t TQDBLocalCursor::DeleteRecord() {
    EngineGuard guard = Engine();
    TQDBTableData& table = Table();
    uint8_t* buffer = CheckedCurrentBuffer();
    LastErrorText.clear();
    Finish(kCursorStatusOK);
    if (TemporaryWorkTable()) return Finish(kCursorDeleteInTemporaryMode);
    const TQDBRecordID id = GetBookmark(buffer);
    std::optional<TQDBLockType> tableLock;
    bool recordLocked = false;
    ScopeExit release([&] {
        if (recordLocked) table.UnlockRecord(*this, id);
        if (tableLock == TQDBLockType::Write) table.UnlockTable(*this, TQDBLockType::Write);
    });
    if (DiskTable() && Shared()) {
        const TQDBLockType type =
            InTransactionOrBatch() ? TQDBLockType::TransactionEdit : TQDBLockType::Write;
        if (!TakeTableLock(guard, type, kEditLockAttempts, kEditLockPauseMs, false)) {
            return Finish(kCursorTableLocked);
        }
        tableLock = type;
        // An edit of this session still holding its record lock gives it up:
        // the record is about to go.
        ReleaseEditLocks();
        if (!TakeRecordLock(guard, id, kRecordLockAttempts, kRecordLockPauseMs)) {
            return Finish(kCursorRecordLocked);
        }
        recordLocked = true;
    }
    Position = id;
    uint8_t* stored = CheckScratch();
    if (!ReadStoredForCheck(id, stored)) return Finish(kCursorDeleteDeletedByOther);
    if (!SameRecordData(stored, buffer)) return Finish(kCursorDeleteModifiedByOther);
    TQDBRecordID next;
    const bool haveNext = Neighbour(id, next);
    if (!table.DeleteRecord(*this, buffer, id)) {
        LastErrorText = table.LastError();
        return Finish(kCursorDeleteFailed);
    }
    if (haveNext) {
        MoveTo(next);
    } else {
        First();
    }
    return Finish(kCursorStatusOK);
}

bool TQDBLocalCursor::CheckConstraints(bool inserting) {
    EngineGuard guard = Engine();
    TQDBTableData& table = Table();
    uint8_t* buffer = CheckedCurrentBuffer();
    if (!inserting && !OldBuffer) RaiseError(kErrCursorNoOldBuffer, "Pointer is nil");
    return table.CheckConstraints(ClientSession(), buffer, inserting ? nullptr : OldBuffer, true);
}

// ---- batches and sequences -------------------------------------------------------------------

void TQDBLocalCursor::BeginBatch() {
    if (Session && !Session->InTransaction()) InBatch = true;
}

void TQDBLocalCursor::EndBatch() {
    if (!InBatch) return;
    if (Session && !Session->InTransaction()) {
        EngineGuard guard = Engine();
        // A failed commit keeps the mark, so that CancelBatch can still drop
        // the batch's changes.
        Db().Commit(ClientSession(), false);
    }
    InBatch = false;
}

void TQDBLocalCursor::CancelBatch() {
    if (!InBatch) return;
    InBatch = false;
    if (Session && !Session->InTransaction()) {
        EngineGuard guard = Engine();
        Db().Rollback(ClientSession());
    }
}

int64_t TQDBLocalCursor::GetLastAutoincValue(int32_t physicalFieldNo) {
    if (physicalFieldNo < 0 || physicalFieldNo >= TableFieldDefs.Count()) {
        RaiseError(kErrFieldNoNotFound, "Field #%d not found", physicalFieldNo);
    }
    const TQDBFieldDef& field = TableFieldDefs.Field(physicalFieldNo);
    const TQDBSessionNamedObjectSequenceValue* value =
        Session ? Session->FindSequenceValueByID(field.ObjectID()) : nullptr;
    if (!value) {
        RaiseError(kErrNoSequenceValue,
                   "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first", field.Name());
    }
    return value->LastValue;
}

}  // namespace qdb

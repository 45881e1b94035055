// The engine's common dataset: database binding, the cursor's record buffers,
// navigation, bookmarks, searching and the edit cycle through the cursor.
#include "dataset/QDBDataSet.h"

#include <algorithm>
#include <cstring>

#include "dataset/QDBBLOBStream.h"
#include "dataset/QDBDataSetErrors.h"
#include "dataset/QDBDatabase.h"
#include "dataset/QDBSession.h"
#include "query/QDBCursor.h"
#include "query/QDBLocalSession.h"
#include "tables/QDBMetaObjectDef.h"
#include "tables/QDBRecordBuffer.h"

namespace qdb {

namespace {

// Number of record buffers InternalOpen takes from the cursor and FreeCursor gives back.
// WorkBuffer indexes them with at(), so only indices 0 to 5 are valid and kScratchBuffer must stay
// below this count.
constexpr int kWorkBufferCount = 6;
// The work buffer used as scratch for bookmark checks.
constexpr int kScratchBuffer = 5;

// The cursor's position, kept around a question that moves it.
class PositionKeeper {
public:
    // Snapshots the position, the BOF/EOF flags and the current buffer, and the destructor writes
    // all four back. RecNo, RecNoOf, BookmarkValid, ReadRecords and Lookup can therefore move the
    // cursor freely, and it returns to where it was even when an exception leaves the scope.
    explicit PositionKeeper(TQDBCursor& c)
        : m_c(c), m_position(c.Position), m_bof(c.AtBOF), m_eof(c.AtEOF), m_buffer(c.CurrentBuffer) {}
    ~PositionKeeper() {
        m_c.Position = m_position;
        m_c.AtBOF = m_bof;
        m_c.AtEOF = m_eof;
        m_c.CurrentBuffer = m_buffer;
    }
    // Copying is refused so that only one keeper restores a given snapshot.
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;

private:
    TQDBCursor& m_c;
    TQDBRecordID m_position;
    bool m_bof;
    bool m_eof;
    uint8_t* m_buffer;
};

}  // namespace

// Joins the owner's dataset list; the destructor takes it out again.
TQDBDataSet::TQDBDataSet(TQDBComponentOwner* owner) : m_owner(owner) {
    if (m_owner) m_owner->m_datasets.push_back(this);
}

// Close errors are swallowed because a destructor must not throw. A kept cursor still holds
// hrCursorOpen (see InternalClose), so the database can still be bound here: the cursor is dropped
// first and the database is then released directly.
TQDBDataSet::~TQDBDataSet() {
    try {
        Close();
    } catch (...) {
    }
    m_keptCursor.reset();
    try {
        if (m_database) ReleaseDatabase();
    } catch (...) {
    }
    if (m_owner) std::erase(m_owner->m_datasets, this);
}

std::string TQDBDataSet::CurrentVersion() {
    return "5.01 ";
}

// ---- settings ----------------------------------------------------------------------------

void TQDBDataSet::SetDatabaseName(const std::string& name) {
    // Assigning the current name is a no-op even while bound. The test is exact, while InMemory
    // compares with SameName.
    if (name == m_databaseName) return;
    if (m_database) RaiseDatabaseError(kTextDatabaseOpen);
    m_databaseName = name;
}

void TQDBDataSet::SetSessionName(const std::string& name) {
    if (name == m_sessionName) return;
    // An active dataset is refused first, then a bound one, so a closed dataset that a transaction
    // still holds is refused too.
    CheckInactive();
    if (m_database) RaiseDatabaseError(kTextDatabaseOpen);
    m_sessionName = name;
}

bool TQDBDataSet::InMemory() const {
    return SameName(m_databaseName, kMemoryDatabaseName);
}

// False clears the name only when it is the memory database, so any other name is left alone. Both
// branches go through SetDatabaseName and so raise while bound.
void TQDBDataSet::SetInMemory(bool inMemory) {
    if (inMemory) {
        SetDatabaseName(kMemoryDatabaseName);
    } else if (InMemory()) {
        SetDatabaseName("");
    }
}

void TQDBDataSet::SetReadOnly(bool readOnly) {
    CheckInactive();
    m_readOnly = readOnly;
}

// While bound, this is the session the database was opened through; otherwise the session is
// looked up by name on each call.
TQDBSession& TQDBDataSet::DBSession() const {
    return m_boundSession ? *m_boundSession : Sessions().SessionByName(m_sessionName);
}

// ---- binding the database ------------------------------------------------------------------

void TQDBDataSet::BindDatabase() {
    // The owner is passed so the session can supply or create the database component. Both members
    // are set before AddDataSet registers this dataset with the database.
    TQDBSession& session = Sessions().SessionByName(m_sessionName);
    TQDBDatabase& db = session.OpenDatabase(m_databaseName, m_owner);
    m_database = &db;
    m_boundSession = &session;
    db.AddDataSet(*this);
}

void TQDBDataSet::ReleaseDatabase() {
    // The members are cleared before the database and session are told, so the dataset reads as
    // unbound even if RemoveDataSet or CloseDatabase throws. The database is closed through the
    // same session that opened it.
    TQDBDatabase* db = m_database;
    TQDBSession* session = m_boundSession;
    m_database = nullptr;
    m_boundSession = nullptr;
    if (!db) return;
    db->RemoveDataSet(*this);
    if (session) session->CloseDatabase(*db);
}

// Binds only when the mask goes from zero to non-zero. Example: hrCursorOpen (1), then
// hrTransaction (4) gives 5, and only the first call binds. If binding throws, the bit is not set.
void TQDBDataSet::SetHoldReason(TQDBHoldReason reason) {
    if (m_holdReasons == 0) BindDatabase();
    m_holdReasons |= reason;
}

void TQDBDataSet::ClearHoldReason(TQDBHoldReason reason) {
    // Clearing a reason that is not held does nothing, so it can never release a database that
    // other reasons hold. Example: mask 5, clear 4 gives 1 and stays bound; clear 1 gives 0 and
    // releases.
    if ((m_holdReasons & reason) == 0) return;
    m_holdReasons &= static_cast<uint16_t>(~reason);
    if (m_holdReasons == 0) ReleaseDatabase();
}

TQDBLocalSession& TQDBDataSet::EngineSession() const {
    // Raises with kErrNoCursorTable when nothing is bound or the database has no engine session.
    TQDBLocalSession* s = m_database ? m_database->EngineSession() : nullptr;
    if (!s) RaiseError(kErrNoCursorTable, kTextNilPointer);
    return *s;
}

void TQDBDataSet::CheckNotInTransaction(const std::string& operation) {
    // An unbound dataset always passes.
    if (m_database && m_database->InTransaction())
        RaiseDatabaseError(FormatMessage(kTextInTransaction, operation));
}

// The hold binds the database before the transaction starts. If starting fails, the reason is
// cleared, which releases the database when it was the only reason.
void TQDBDataSet::StartTransaction() {
    SetHoldReason(hrTransaction);
    try {
        m_database->StartTransaction();
    } catch (...) {
        ClearHoldReason(hrTransaction);
        throw;
    }
}

// The hold is cleared only after the database's commit returns, so a failing commit leaves the
// dataset holding its database.
void TQDBDataSet::Commit() {
    if (!m_database) RaiseDatabaseError(kTextDatabaseClosed);
    m_database->Commit();
    ClearHoldReason(hrTransaction);
}

void TQDBDataSet::Rollback() {
    if (!m_database) RaiseDatabaseError(kTextDatabaseClosed);
    m_database->Rollback();
    ClearHoldReason(hrTransaction);
}

// ---- the cursor ---------------------------------------------------------------------------

TQDBCursor& TQDBDataSet::CheckedCursor(int code) const {
    // The caller passes the code that names its step, so the same missing cursor reports
    // differently when navigating, editing or reading fields.
    if (!m_cursor) RaiseError(code, kTextNilPointer);
    return *m_cursor;
}

// The cursor's LastErrorText is only a fallback for statuses without fixed text (see
// CheckCursorStatus).
void TQDBDataSet::CheckStatus(int32_t status) const {
    CheckCursorStatus(status, m_cursor ? m_cursor->LastErrorText : std::string());
}

// The name is checked before any hold is taken. The hold binds the database before CreateCursor
// needs it. Any failure afterwards frees whatever buffers were already allocated, drops the cursor
// (m_keepCursor is false here) and clears the hold, which can release the database again.
void TQDBDataSet::InternalOpen() {
    if (m_databaseName.empty()) RaiseDatabaseError(kTextDatabaseNameBlank);
    SetHoldReason(hrCursorOpen);
    try {
        // A cursor parked by CloseKeepingCursor is reused instead of asking the variant for a new
        // one.
        m_cursor = m_keptCursor ? std::move(m_keptCursor) : CreateCursor();
        if (!m_cursor) RaiseError(kErrCreateTableHandle, "Error creating table handle");
        // The read-only setting made while closed is replaced by the cursor's own state.
        m_readOnly = m_cursor->ReadOnly;
        m_cursor->Owner = this;
        FieldDefs.AssignFromEngine(m_cursor->FieldDefs, m_cursor->ConstraintDefs);
        // FreeCursor empties the vector, so each open starts with exactly six buffers.
        for (int i = 0; i < kWorkBufferCount; ++i) m_workBuffers.push_back(m_cursor->AllocRecordBuffer());
        ApplyFilterToCursor();
        CursorOpened();
        RebuildIndexFields();
    } catch (...) {
        FreeCursor();
        ClearHoldReason(hrCursorOpen);
        throw;
    }
}

// Buffers can only be handed back through a live cursor, but the pointers and index list are
// cleared either way. Only while m_keepCursor is set does the cursor move to m_keptCursor for the
// next InternalOpen.
void TQDBDataSet::FreeCursor() {
    if (m_cursor) {
        if (m_savedRecord) m_cursor->FreeRecordBuffer(m_savedRecord);
        for (uint8_t*& b : m_workBuffers) m_cursor->FreeRecordBuffer(b);
    }
    m_savedRecord = nullptr;
    m_workBuffers.clear();
    m_indexFields.clear();
    if (m_keepCursor) {
        m_keptCursor = std::move(m_cursor);
    } else {
        m_cursor.reset();
    }
}

// The variant's CursorClosing runs while the cursor and its buffers still exist. When the cursor
// is kept, hrCursorOpen stays set so the database remains bound for the reopen.
void TQDBDataSet::InternalClose() {
    if (m_cursor) CursorClosing();
    FreeCursor();
    // A kept cursor keeps its database too.
    if (!m_keptCursor) ClearHoldReason(hrCursorOpen);
}

// The flag is reset on both paths, so a later ordinary Close frees the cursor.
void TQDBDataSet::CloseKeepingCursor() {
    m_keepCursor = true;
    try {
        Close();
    } catch (...) {
        m_keepCursor = false;
        throw;
    }
    m_keepCursor = false;
}

// Maps each column of the current index to its field number. Columns whose name is not among the
// cursor's field definitions are skipped, so the list can be shorter than the index. The list is
// empty with no cursor, no index name, or an unknown index.
void TQDBDataSet::RebuildIndexFields() {
    m_indexFields.clear();
    if (!m_cursor || m_cursor->IndexName.empty()) return;
    const TQDBIndexDef* def = m_cursor->IndexDefs.FindIndex(m_cursor->IndexName);
    if (!def) return;
    for (const TQDBIndexColumn& c : def->Columns) {
        const int32_t visible = m_cursor->FieldDefs.IndexOf(c.FieldName);
        if (visible >= 0) m_indexFields.push_back(visible);
    }
}

// Filter text goes to the cursor only when filtering is on and the text is not empty.
// foNoPartialCompare turns partial comparison off. The record-filter callback captures this and is
// installed only when filtering is on and a record filter exists; otherwise both are cleared.
void TQDBDataSet::ApplyFilterToCursor() {
    if (!m_cursor) return;
    if (Filtered() && !Filter().empty()) {
        m_cursor->SetFilter(Filter(), (FilterOptions() & foCaseInsensitive) != 0,
                            (FilterOptions() & foNoPartialCompare) == 0);
    } else {
        m_cursor->ClearFilter();
    }
    if (Filtered() && HasRecordFilter()) {
        m_cursor->SetFilterCallback([this](void*, uint8_t* record) { return FilterAccepts(record); });
    } else {
        m_cursor->SetFilterCallback(nullptr);
    }
}

void TQDBDataSet::FilterChanged() {
    ApplyFilterToCursor();
}

bool TQDBDataSet::GetCanModify() const {
    return !m_readOnly;
}

// ---- buffers and records ------------------------------------------------------------------

int32_t TQDBDataSet::RecordBufferSize() const {
    // The cursor's CalcFieldsOffset, where the calculated-field area begins after the record data
    // and the bookmark.
    return CheckedCursor(kErrNoCursorRecord).CalcFieldsOffset;
}

// Sets the cursor's BufferSize to the requested size before the cursor allocates.
uint8_t* TQDBDataSet::AllocRecordBuffer(int32_t size) {
    TQDBCursor& c = CheckedCursor(kErrNoCursorRecord);
    c.BufferSize = size;
    return c.AllocRecordBuffer();
}

// The caller's pointer is nulled even when there is no cursor to free through.
void TQDBDataSet::FreeRecordBuffer(uint8_t*& buffer) {
    if (m_cursor) m_cursor->FreeRecordBuffer(buffer);
    buffer = nullptr;
}

// The cursor reads into its CurrentBuffer, so the target buffer is set first. Any mode other than
// current or next maps to prior. A read error raises only with doCheck; otherwise grError is
// returned.
TGetResult TQDBDataSet::GetRecord(uint8_t* buffer, TGetMode mode, bool doCheck) {
    TQDBCursor& c = CheckedCursor(kErrNoCursorRecord);
    c.CurrentBuffer = buffer;
    const TQDBGetRecordMode m = mode == TGetMode::gmCurrent ? TQDBGetRecordMode::grmCurrent
                                : mode == TGetMode::gmNext  ? TQDBGetRecordMode::grmNext
                                                            : TQDBGetRecordMode::grmPrior;
    switch (c.GetRecord(m)) {
        case TQDBGetResult::grOK:
            return TGetResult::grOK;
        case TQDBGetResult::grBOF:
            return TGetResult::grBOF;
        case TQDBGetResult::grEOF:
            return TGetResult::grEOF;
        case TQDBGetResult::grError:
            break;
    }
    if (doCheck) RaiseError(kErrCannotRetrieveRecord, "Cannot retreive record");
    return TGetResult::grError;
}

void TQDBDataSet::InternalFirst() {
    CheckedCursor(kErrNoCursorNavigate).First();
}

void TQDBDataSet::InternalLast() {
    CheckedCursor(kErrNoCursorNavigate).Last();
}

void TQDBDataSet::InternalInitRecord(uint8_t* buffer) {
    CheckedCursor(kErrNoCursorEdit).InitRecordBuffer(buffer, true);
}

// An invalid bookmark in the buffer leaves the cursor where it is.
void TQDBDataSet::InternalSetToRecord(uint8_t* buffer) {
    TQDBCursor& c = CheckedCursor(kErrNoCursorNavigate);
    const TQDBRecordID id = c.GetBookmark(buffer);
    if (id.IsValid()) c.GotoBookmark(id);
}

void TQDBDataSet::InternalGotoBookmark(const TQDBRecordID& bookmark) {
    CheckedCursor(kErrNoCursorNavigate).GotoBookmark(bookmark);
}

// An invalid record ID becomes an empty bookmark, which CompareBookmarks orders after any set one.
TQDBBookmark TQDBDataSet::GetBookmarkData(const uint8_t* buffer) const {
    const TQDBRecordID id = CheckedCursor(kErrNoCursorNavigate).GetBookmark(buffer);
    if (!id.IsValid()) return std::nullopt;
    return id;
}

TBookmarkFlag TQDBDataSet::GetBookmarkFlag(const uint8_t* buffer) const {
    // The flag is the last of the seven bookmark bytes after the record data. Example:
    // RecordDataSize 120 puts it at byte 126.
    return static_cast<TBookmarkFlag>(buffer[CheckedCursor(kErrNoCursorNavigate).RecordDataSize + 6]);
}

void TQDBDataSet::SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) {
    buffer[CheckedCursor(kErrNoCursorNavigate).RecordDataSize + 6] = static_cast<uint8_t>(flag);
}

// ---- field data -----------------------------------------------------------------------------

bool TQDBDataSet::GetFieldData(const TQDBField& field, const uint8_t* buffer, TQDBVariant& value) {
    // TQDBField numbers are 1-based and cursor field numbers 0-based. A BLOB only reports
    // NULL-ness, from the buffer's null flag at the physical field number. Other fields are read
    // by the cursor from CurrentBuffer, hence the const_cast.
    TQDBCursor& c = CheckedCursor(kErrNoCursorField);
    const int32_t fieldNo = field.FieldNo() - 1;
    const TQDBStorageType storage = c.FieldDefs.Field(fieldNo).StorageType();
    if (IsBlobStorage(storage)) {
        // A BLOB value is read through its stream; here only whether it is NULL.
        value.Clear(storage);
        return !IsFieldNull(buffer, c.PhysicalFieldNo(fieldNo));
    }
    c.CurrentBuffer = const_cast<uint8_t*>(buffer);
    value = c.GetFieldValue(fieldNo, false);
    return !value.IsNull();
}

void TQDBDataSet::SetFieldData(const TQDBField& field, uint8_t* buffer, const TQDBVariant& value) {
    SetBufferValue(field.FieldNo() - 1, buffer, value);
}

// Conversion happens only for a non-null value whose type differs from the field's. A conversion
// that yields null raises with the original value's text. Null values are stored unchanged.
void TQDBDataSet::SetBufferValue(int32_t fieldNo, uint8_t* buffer, const TQDBVariant& value) {
    TQDBCursor& c = CheckedCursor(kErrNoCursorField);
    const TQDBFieldDef& def = c.FieldDefs.Field(fieldNo);
    TQDBVariant converted = value;
    if (!converted.IsNull() && converted.Type() != def.StorageType()) {
        converted.ChangeType(def.StorageType());
        if (converted.IsNull()) {
            RaiseDatabaseError(
                FormatMessage("'%s' is not a valid value for field '%s'", value.AsAnsiString(), def.Name()));
        }
    }
    c.CurrentBuffer = buffer;
    c.SetFieldValue(fieldNo, false, converted);
}

std::unique_ptr<TQDBStream> TQDBDataSet::CreateBlobStream(TQDBField& field, TBlobStreamMode mode) {
    return std::make_unique<TQDBBLOBStream>(field, mode);
}

// ---- editing ------------------------------------------------------------------------------------

void TQDBDataSet::InternalInsert() {
    // On a read-only dataset the cursor is never asked to insert.
    if (m_readOnly) return;
    CheckStatus(CheckedCursor(kErrNoCursorEdit).InsertRecord());
}

void TQDBDataSet::InternalEdit() {
    if (m_readOnly) return;
    TQDBCursor& c = CheckedCursor(kErrNoCursorEdit);
    if (m_savedRecord) c.FreeRecordBuffer(m_savedRecord);
    m_savedRecord = c.AllocRecordBuffer();
    // Copies the record data and the 7-byte bookmark area (RecordDataSize + 7, e.g. 207 bytes for
    // 200) before EditRecord may reread the active buffer.
    std::memcpy(m_savedRecord, ActiveBuffer(), static_cast<size_t>(c.RecordDataSize + 7));
    c.CurrentBuffer = ActiveBuffer();
    const int32_t status = c.EditRecord();
    // On failure the copy is freed before CheckStatus raises.
    if (status != kCursorStatusOK) {
        c.FreeRecordBuffer(m_savedRecord);
        CheckStatus(status);
    }
    // The record as it was read again is the one the post checks against.
    std::memcpy(m_savedRecord, ActiveBuffer(), static_cast<size_t>(c.RecordDataSize + 7));
}

// OldBuffer carries the saved copy only for an edit and is cleared before CheckStatus, so a failed
// post leaves no stale pointer in the cursor. The copy stays until a later post or cancel. After
// success the cursor moves to the posted record's bookmark.
void TQDBDataSet::InternalPost() {
    if (!Active()) RaiseError(kErrPostNotOpen, "Dataset is not opened");
    if (State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert)
        RaiseError(kErrPostNotEditing, "Dataset is not in insert or edit mode");
    if (m_readOnly) RaiseError(kErrPostReadOnly, "Dataset is in read only mode");
    TQDBCursor& c = CheckedCursor(kErrNoCursorEdit);
    const bool inserting = State() == TDataSetState::dsInsert;
    c.CurrentBuffer = ActiveBuffer();
    c.OldBuffer = inserting ? nullptr : m_savedRecord;
    const int32_t status = c.PostRecord(inserting);
    c.OldBuffer = nullptr;
    CheckStatus(status);
    if (m_savedRecord) c.FreeRecordBuffer(m_savedRecord);
    const TQDBRecordID id = c.GetBookmark(ActiveBuffer());
    if (id.IsValid()) c.GotoBookmark(id);
}

// The saved copy is freed even when read-only. Since a read-only insert or edit never started at
// the cursor, the cursor is not asked to cancel anything. The dsInsert test tells the cursor which
// kind of change to undo.
void TQDBDataSet::InternalCancel() {
    TQDBCursor& c = CheckedCursor(kErrNoCursorEdit);
    if (m_savedRecord) c.FreeRecordBuffer(m_savedRecord);
    if (m_readOnly) return;
    c.CurrentBuffer = ActiveBuffer();
    CheckStatus(c.CancelRecord(State() == TDataSetState::dsInsert));
}

void TQDBDataSet::InternalDelete() {
    if (!Active()) RaiseError(kErrDeleteNotOpen, "Dataset is not opened");
    if (m_readOnly) RaiseError(kErrDeleteReadOnly, "Dataset is in read only mode");
    TQDBCursor& c = CheckedCursor(kErrNoCursorEdit);
    c.CurrentBuffer = ActiveBuffer();
    CheckStatus(c.DeleteRecord());
}

void TQDBDataSet::InternalRefresh() {
    // A record filter assigned since the filter was handed over takes effect.
    ApplyFilterToCursor();
}

// ---- counts, numbers, bookmarks -------------------------------------------------------------------

int64_t TQDBDataSet::RecordCount() {
    // Zero while closed rather than an error.
    if (!Active() || !m_cursor) return 0;
    return m_cursor->GetRecordCount();
}

// Returns 0 when closed, when count is not positive, when firstRecNo is below 1, or when it lies
// past the last record. Each record gets its calculated fields and is shown to visit in dsFilter
// state on the read buffer. CurrentBuffer is reset before each next read because field reads in
// visit move it. Example: firstRecNo 3 and count 2 visit records 3 and 4 and return 2; visit
// returning false on 3 returns 1.
int64_t TQDBDataSet::ReadRecords(int64_t firstRecNo, int64_t count,
                                 const std::function<bool(int64_t recNo)>& visit) {
    if (!Active() || !m_cursor || count <= 0 || firstRecNo < 1) return 0;
    TQDBCursor& c = *m_cursor;
    if (firstRecNo > c.GetRecordCount()) return 0;
    PositionKeeper keep(c);
    uint8_t* buffer = ReadBuffer();
    c.SetRecNo(firstRecNo);
    c.CurrentBuffer = buffer;
    TQDBGetResult r = c.GetRecord(TQDBGetRecordMode::grmCurrent);
    int64_t visited = 0;
    while (r == TQDBGetResult::grOK && visited < count) {
        CalculateFields(buffer);
        bool more = true;
        {
            TempState state(*this, TDataSetState::dsFilter, buffer);
            more = visit(firstRecNo + visited);
        }
        ++visited;
        if (!more) break;
        c.CurrentBuffer = buffer;
        r = c.GetRecord(TQDBGetRecordMode::grmNext);
    }
    return visited;
}

int64_t TQDBDataSet::RecNo() {
    // -1 while closed, while inserting, or without an active record. The position is found by
    // going to the active buffer's bookmark, and the keeper restores the cursor afterwards.
    if (!Active() || !m_cursor || State() == TDataSetState::dsInsert || !HasActiveRecord()) return -1;
    const TQDBRecordID id = m_cursor->GetBookmark(ActiveBuffer());
    PositionKeeper keep(*m_cursor);
    m_cursor->GotoBookmark(id);
    return m_cursor->GetRecNo();
}

// Browse mode is required. Resync reloads the record buffers around the new position between the
// scroll events.
void TQDBDataSet::SetRecNo(int64_t recNo) {
    CheckBrowseMode();
    TQDBCursor& c = CheckedCursor(kErrNoCursorNavigate);
    DoBeforeScroll();
    c.SetRecNo(recNo);
    Resync();
    DoAfterScroll();
}

// The record is read into the scratch buffer only to prove it exists; an unreadable one gives -1.
int64_t TQDBDataSet::RecNoOf(const TQDBRecordID& id) {
    TQDBCursor& c = CheckedCursor(kErrNoCursorNavigate);
    PositionKeeper keep(c);
    c.GotoBookmark(id);
    c.CurrentBuffer = WorkBuffer(kScratchBuffer);
    if (c.GetRecord(TQDBGetRecordMode::grmCurrent) != TQDBGetResult::grOK) return -1;
    return c.GetRecNo();
}

// Two empty bookmarks are equal, and an empty one sorts after any set one. Otherwise the order is
// that of the record numbers: a at 4 and b at 9 give -1. Each lookup moves the cursor and restores
// it.
int TQDBDataSet::CompareBookmarks(const TQDBBookmark& a, const TQDBBookmark& b) {
    if (!a && !b) return 0;
    if (!a) return 1;
    if (!b) return -1;
    const int64_t na = RecNoOf(*a), nb = RecNoOf(*b);
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

bool TQDBDataSet::BookmarkValid(const TQDBBookmark& bookmark) {
    // Valid means the record at the bookmark can be read now; closed or empty gives false.
    if (!bookmark || !m_cursor) return false;
    PositionKeeper keep(*m_cursor);
    m_cursor->GotoBookmark(*bookmark);
    m_cursor->CurrentBuffer = WorkBuffer(kScratchBuffer);
    return m_cursor->GetRecord(TQDBGetRecordMode::grmCurrent) == TQDBGetResult::grOK;
}

// ---- searching ------------------------------------------------------------------------------------

std::vector<TQDBVariant> TQDBDataSet::EngineValues(const std::vector<TQDBHostVariant>& values) const {
    std::vector<TQDBVariant> out;
    out.reserve(values.size());
    // Order is kept, and a monostate entry becomes a default engine variant.
    for (const TQDBHostVariant& h : values) {
        TQDBVariant v;
        if (!std::holds_alternative<std::monostate>(h)) v.SetHostVariant(h);
        out.push_back(std::move(v));
    }
    return out;
}

bool TQDBDataSet::CursorLocate(const std::string& keyFields, const std::vector<TQDBHostVariant>& values,
                               TLocateOptions options) {
    TQDBCursor& c = CheckedCursor(kErrNoCursorNavigate);
    const std::vector<TQDBVariant> engineValues = EngineValues(values);
    // Filter state on TempBuffer makes the filter callback and field reads see the candidate
    // record the cursor reads into TempBuffer.
    TempState state(*this, TDataSetState::dsFilter, TempBuffer());
    c.CurrentBuffer = TempBuffer();
    return c.Locate(keyFields, engineValues, (options & loPartialKey) != 0,
                    (options & loCaseInsensitive) != 0);
}

bool TQDBDataSet::Locate(const std::string& keyFields, const std::vector<TQDBHostVariant>& values,
                         TLocateOptions options) {
    // Before-scroll fires ahead of the closed and browse-mode checks.
    DoBeforeScroll();
    if (!m_cursor) RaiseError(kErrLocateClosed, "Cannot perform LOCATE on a closed dataset");
    CheckBrowseMode();
    if (!CursorLocate(keyFields, values, options)) {
        // A miss leaves the cursor elsewhere, so it is put back on the active record; after-scroll
        // does not fire.
        if (HasActiveRecord()) InternalSetToRecord(ActiveBuffer());
        return false;
    }
    Resync();
    DoAfterScroll();
    return true;
}

std::vector<TQDBHostVariant> TQDBDataSet::Lookup(const std::string& keyFields,
                                                 const std::vector<TQDBHostVariant>& values,
                                                 const std::string& resultFields) {
    const std::vector<std::string> names = SplitFieldNames(resultFields);
    // One null entry per result name, so a miss returns all nulls. The keeper returns the cursor
    // to the dataset's position either way.
    std::vector<TQDBHostVariant> out(names.size(), TQDBHostNull{});
    TQDBCursor& c = CheckedCursor(kErrLocateClosed);
    PositionKeeper keep(c);
    if (!CursorLocate(keyFields, values, 0)) return out;
    CalculateFields(TempBuffer());
    // Calculated fields are filled in TempBuffer first, so field values come from the found record
    // in dsCalcFields state.
    TempState state(*this, TDataSetState::dsCalcFields, TempBuffer());
    for (size_t i = 0; i < names.size(); ++i) out[i] = FieldByName(names[i]).Value();
    return out;
}

bool TQDBDataSet::FindRecord(bool restart, bool goForward) {
    TQDBCursor& c = CheckedCursor(kErrNoCursorNavigate);
    DoBeforeScroll();
    // The filter counts for the search also when it is not switched on.
    const bool temporary = !Filtered();
    // Text and callback are installed only for this search. ApplyFilterToCursor on both the normal
    // and exception paths puts back the switched-off state.
    if (temporary) {
        if (!Filter().empty()) {
            c.SetFilter(Filter(), (FilterOptions() & foCaseInsensitive) != 0,
                        (FilterOptions() & foNoPartialCompare) == 0);
        }
        if (HasRecordFilter())
            c.SetFilterCallback([this](void*, uint8_t* record) { return FilterAccepts(record); });
    }
    TQDBRecordID found;
    bool ok = false;
    try {
        if (restart) {
            if (goForward) {
                c.First();
            } else {
                c.Last();
            }
        } else if (HasActiveRecord()) {
            InternalSetToRecord(ActiveBuffer());
        }
        // Steps one record in the search direction into TempBuffer, starting from the first or
        // last record on restart and otherwise from the active record.
        c.CurrentBuffer = TempBuffer();
        ok = c.GetRecord(goForward ? TQDBGetRecordMode::grmNext : TQDBGetRecordMode::grmPrior) ==
             TQDBGetResult::grOK;
        // The position is captured before the filter is reset, then revisited afterwards for
        // Resync.
        if (ok) found = c.Position;
    } catch (...) {
        if (temporary) ApplyFilterToCursor();
        throw;
    }
    if (temporary) ApplyFilterToCursor();
    if (!ok) {
        if (HasActiveRecord()) InternalSetToRecord(ActiveBuffer());
        return false;
    }
    c.GotoBookmark(found);
    Resync();
    DoAfterScroll();
    return true;
}

}  // namespace qdb

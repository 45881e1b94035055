// Base and work tables of the SQL engine over engine cursors.
#include "sql/QDBSQLTable.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

#include "query/QDBCursor.h"
#include "query/QDBLocalBLOBStream.h"
#include "query/QDBLocalCursor.h"
#include "query/QDBLocalSession.h"
#include "sql/QDBSQLErrors.h"
#include "sql/QDBSQLHost.h"
#include "store/QDBExcept.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBMetaObjectDef.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/QDBWorkTableData.h"

namespace qdb {

namespace {

// Maps each auto-increment type to the plain integer type of the same width. Untyped values, such
// as NULL constants, become Integer, so every work column has a concrete type.
TQDBDeclaredType WorkType(TQDBDeclaredType type) {
    switch (type) {
        case TQDBDeclaredType::None:
            return TQDBDeclaredType::Integer;  // NULL constants
        case TQDBDeclaredType::AutoInc:
        case TQDBDeclaredType::AutoIncInteger:
            return TQDBDeclaredType::Integer;
        case TQDBDeclaredType::AutoIncShortInt:
            return TQDBDeclaredType::ShortInt;
        case TQDBDeclaredType::AutoIncSmallInt:
            return TQDBDeclaredType::SmallInt;
        case TQDBDeclaredType::AutoIncLargeInt:
            return TQDBDeclaredType::LargeInt;
        case TQDBDeclaredType::AutoIncByte:
            return TQDBDeclaredType::Byte;
        case TQDBDeclaredType::AutoIncWord:
            return TQDBDeclaredType::Word;
        case TQDBDeclaredType::AutoIncCardinal:
            return TQDBDeclaredType::Cardinal;
        default:
            return type;
    }
}

// Only these types carry a declared size. CreateWork forces all other types to size 0.
bool SizedType(TQDBDeclaredType t) {
    return (Code(t) >= 1 && Code(t) <= 4) || t == TQDBDeclaredType::Bytes || t == TQDBDeclaredType::VarBytes;
}

// Draws random names in the range 0..999999 and retries while the temporary database already has a
// table of that name. The check runs under the temporary database's mutex.
std::string NewWorkTableName() {
    thread_local std::mt19937 random{std::random_device{}()};
    TQDBTemporaryDatabaseData& temp = TQDBLocalSession::TemporaryDatabase();
    std::lock_guard<std::recursive_mutex> guard(temp.Mutex());
    for (;;) {
        std::string name =
            "TEMPORARY_TABLE_" + std::to_string(std::uniform_int_distribution<int>(0, 999999)(random));
        if (!temp.TableExists(name)) return name;
    }
}

}  // namespace

// If the cursor's text carries a native engine code after the last marker, that code is rethrown
// as an EQDBException. The catch clauses only swallow parse failures of the number, so the
// rethrown error still propagates. For example, "... - Native error: 8709" throws code 8709.
// Otherwise the status is reported, with its standard text if the cursor gave none.
void RaiseCursorStatus(const TQDBLocalCursor& cursor, int32_t status) {
    const std::string& text = cursor.LastErrorText;
    // A caught engine error keeps its code: "... - Native error: NNNNN".
    const std::string marker = " - Native error: ";
    const size_t at = text.rfind(marker);
    if (at != std::string::npos) {
        try {
            const int code = std::stoi(text.substr(at + marker.size()));
            throw EQDBException(code, text);
        } catch (const std::invalid_argument&) {
        } catch (const std::out_of_range&) {
        }
    }
    const std::string shown = text.empty() ? std::string(CursorStatusText(status)) : text;
    RaiseError(kErrSqlEngineStatus, "Tamarack Engine Error # %d %s", status, shown);
}

// Empty names become EXPR. A name already used (compared with SameName) gets the first free
// numeric suffix. For example, A, A, A becomes A, A_1, A_2: the third one finds A and A_1 taken.
void MakeUniqueNames(TQDBSQLColumns& columns) {
    std::vector<std::string> used;
    auto taken = [&](const std::string& name) {
        return std::any_of(used.begin(), used.end(), [&](const std::string& u) { return SameName(u, name); });
    };
    for (TQDBSQLColumn& column : columns) {
        std::string name = column.Name.empty() ? "EXPR" : column.Name;
        if (taken(name)) {
            const std::string base = name;
            for (int n = 1; taken(name); ++n) name = base + "_" + std::to_string(n);
        }
        column.Name = name;
        used.push_back(name);
    }
}

TQDBSQLTable::TQDBSQLTable() = default;

// Closes this table's cursor first, then drops a work table through a separate cursor on the work
// session. Errors are swallowed so the destructor never throws.
TQDBSQLTable::~TQDBSQLTable() {
    try {
        if (m_cursor) m_cursor->CloseTable();
        if (!m_workName.empty()) {
            TQDBLocalCursor dropper;
            dropper.Session = m_session.get();
            dropper.TableName = m_workName;
            dropper.DeleteTable();
        }
    } catch (...) {
        // A work table still open elsewhere goes with the temporary database.
    }
}

// The table owns the record buffer. The cursor reads and writes rows through CurrentBuffer, which
// points into it.
void TQDBSQLTable::AttachBuffer() {
    m_buffer = TQDBMemBlock(m_cursor->BufferSize, true);
    m_cursor->CurrentBuffer = m_buffer.data();
    m_cursor->InitRecordBuffer(m_buffer.data(), false);
}

// An open failure surfaces as kErrSqlTableOpen, not as the engine exception. Each column keeps the
// field name as SourceName and the range name as Qualifier, for later name resolution.
std::unique_ptr<TQDBSQLTable> TQDBSQLTable::OpenBase(TQDBLocalSession& session, const std::string& tableName,
                                                     bool inMemory, bool readOnly,
                                                     const std::string& rangeName) {
    std::unique_ptr<TQDBSQLTable> table(new TQDBSQLTable());
    table->m_cursor = std::make_unique<TQDBLocalCursor>();
    TQDBLocalCursor& c = *table->m_cursor;
    c.Session = &session;
    c.TableName = tableName;
    c.InMemory = inMemory;
    c.ReadOnly = readOnly;
    try {
        c.OpenTable();
    } catch (const EQDBException&) {
        RaiseError(kErrSqlTableOpen, "Cannot open table %s, InMemory = %d", tableName, inMemory ? 1 : 0);
    }
    table->AttachBuffer();
    for (int32_t i = 0; i < c.FieldDefs.Count(); ++i) {
        const TQDBFieldDef& f = c.FieldDefs.Field(i);
        TQDBSQLColumn column;
        column.Name = f.Name();
        column.Qualifier = rangeName;
        column.SourceName = f.Name();
        column.Type = f.DeclaredType();
        column.Size = f.Size();
        column.BlobAlgorithm = f.BlobCompressionAlgorithm;
        column.BlobMode = f.BlobCompressionMode;
        column.BlobBlockSize = f.BlobBlockSize;
        table->m_columns.push_back(std::move(column));
    }
    return table;
}

// Names are made unique before the fields are defined, since the field names must differ. Each
// work table gets its own session on the temporary database and a freshly named table with no
// indexes.
std::unique_ptr<TQDBSQLTable> TQDBSQLTable::CreateWork(IQDBSQLHost& host, TQDBSQLColumns columns) {
    TQDBFieldDefs fields;
    MakeUniqueNames(columns);
    for (TQDBSQLColumn& column : columns) {
        const std::string& name = column.Name;
        column.Type = WorkType(column.Type);
        // A sized type with no size gets 1. For example, a string column of size 0 is stored with
        // size 1, while an Integer column's size becomes 0.
        if (SizedType(column.Type) && column.Size <= 0) column.Size = 1;
        if (!SizedType(column.Type)) column.Size = 0;
        TQDBFieldDef& f = fields.AddField(name, column.Type, column.Size);
        if (IsBlobDeclared(column.Type)) {
            f.BlobCompressionAlgorithm = column.BlobAlgorithm;
            f.BlobCompressionMode = column.BlobMode;
            if (column.BlobBlockSize > 0) f.BlobBlockSize = column.BlobBlockSize;
        }
    }
    std::unique_ptr<TQDBSQLTable> table(new TQDBSQLTable());
    table->m_session = std::make_unique<TQDBLocalSession>();
    table->m_session->DatabaseName = kTempDatabaseName;
    table->m_session->SetConnected(true);
    const std::string name = NewWorkTableName();
    {
        TQDBTemporaryDatabaseData& temp = TQDBLocalSession::TemporaryDatabase();
        std::lock_guard<std::recursive_mutex> guard(temp.Mutex());
        // Creation runs under the same mutex that NewWorkTableName uses for its existence check.
        temp.CreateTemporaryTable(name, fields, TQDBIndexDefs(), host.DisableTempFiles());
    }
    table->m_workName = name;
    table->m_cursor = std::make_unique<TQDBLocalCursor>();
    table->m_cursor->Session = table->m_session.get();
    table->m_cursor->TableName = name;
    table->m_cursor->Internal = true;
    table->m_cursor->OpenTable();
    table->AttachBuffer();
    table->m_columns = std::move(columns);
    return table;
}

void TQDBSQLTable::Requalify(const std::string& rangeName) {
    for (TQDBSQLColumn& column : m_columns) column.Qualifier = rangeName;
}

void TQDBSQLTable::Rewind() {
    // The cursor is pointed back at this table's buffer before each move, because other calls
    // repoint CurrentBuffer, and ReleaseCursor clears it.
    m_cursor->CurrentBuffer = m_buffer.data();
    m_cursor->First();
}

bool TQDBSQLTable::Next() {
    m_cursor->CurrentBuffer = m_buffer.data();
    return m_cursor->GetRecord(TQDBGetRecordMode::grmNext) == TQDBGetResult::grOK;
}

int64_t TQDBSQLTable::RowCount() {
    return m_cursor->GetRecordCount();
}

bool TQDBSQLTable::IsNull(int32_t column) const {
    return IsFieldNull(m_buffer.data(), m_cursor->PhysicalFieldNo(column));
}

// Memo values are read from the buffer, while BLOB values are read whole through a stream. A NULL
// or empty BLOB gives a Blob variant with no data.
TQDBVariant TQDBSQLTable::Value(int32_t column) const {
    const int32_t physical = m_cursor->PhysicalFieldNo(column);
    const TQDBStorageType storage = m_cursor->TableFieldDefs.Field(physical).StorageType();
    if (storage == TQDBStorageType::Memo || storage == TQDBStorageType::WideMemo) {
        return m_cursor->ReadMemoValue(m_buffer.data(), physical);
    }
    if (storage == TQDBStorageType::Blob) {
        TQDBVariant value(TQDBStorageType::Blob);
        if (IsFieldNull(m_buffer.data(), physical)) return value;
        TQDBLocalBLOBStream* stream = m_cursor->OpenBlob(column, TQDBBlobOpenMode::Read);
        std::vector<uint8_t> bytes(static_cast<size_t>(stream ? stream->GetSize() : 0));
        if (stream && !bytes.empty()) stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
        m_cursor->CloseBlob(column);
        if (!bytes.empty())
            value.SetBuffer(TQDBStorageType::Blob, bytes.data(), static_cast<int32_t>(bytes.size()));
        return value;
    }
    return m_cursor->GetFieldValue(column, false);
}

// Starts an insert into the table's own buffer. A row is written by BeginRow, then SetValue or
// CopyValue for its columns, then PostRow.
void TQDBSQLTable::BeginRow() {
    m_cursor->CurrentBuffer = m_buffer.data();
    m_cursor->InitRecordBuffer(m_buffer.data(), !m_cursor->Internal);
    m_cursor->InsertRecord();
}

// BLOB fields are written through a stream. A NULL value opens and closes the stream without
// writing anything.
void TQDBSQLTable::SetValue(int32_t column, const TQDBVariant& value) {
    const int32_t physical = m_cursor->PhysicalFieldNo(column);
    if (IsBlobStorage(m_cursor->TableFieldDefs.Field(physical).StorageType())) {
        TQDBLocalBLOBStream* stream = m_cursor->OpenBlob(column, TQDBBlobOpenMode::Write);
        if (stream && !value.IsNull()) {
            const bool text = IsStringStorage(value.Type()) && !IsBlobStorage(value.Type());
            // Text values carry their terminator, which the stored value does not.
            const int32_t unit = !text ? 0 : IsWideStorage(value.Type()) ? 2 : 1;
            stream->Write(value.Data(), std::max(value.DataSize() - unit, 0));
        }
        m_cursor->CloseBlob(column);
        return;
    }
    m_cursor->SetFieldValue(column, false, value);
}

// Uses one of three paths: the cursor copies BLOB to BLOB, same-shaped fields copy their raw bytes
// and null flag, and anything else converts through a variant.
void TQDBSQLTable::CopyValue(int32_t column, TQDBSQLTable& source, int32_t sourceColumn) {
    TQDBLocalCursor& from = source.Cursor();
    const int32_t physical = from.PhysicalFieldNo(sourceColumn);
    const int32_t target = m_cursor->PhysicalFieldNo(column);
    const TQDBFieldSlot& in = from.TableFieldDefs.Layout().Slot(physical);
    const TQDBFieldSlot& out = m_cursor->TableFieldDefs.Layout().Slot(target);
    const bool blob = IsBlobStorage(in.storage);
    if (blob && IsBlobStorage(out.storage)) {
        // CopyFieldValue reads the source row through the source cursor's CurrentBuffer, so it
        // must point at the source buffer.
        from.CurrentBuffer = source.Buffer();
        m_cursor->CopyFieldValue(column, false, from, sourceColumn);
        return;
    }
    if (!blob && in.storage == out.storage && in.memorySize == out.memorySize) {
        // The same representation: the bytes go as they are.
        const bool null = IsFieldNull(source.Buffer(), physical);
        SetFieldNull(m_buffer.data(), target, null);
        if (!null) {
            std::memcpy(m_buffer.data() + out.memoryOffset, source.Buffer() + in.memoryOffset,
                        static_cast<size_t>(out.memorySize));
        }
        return;
    }
    SetValue(column, source.Value(sourceColumn));
}

void TQDBSQLTable::PostRow() {
    m_cursor->CurrentBuffer = m_buffer.data();
    const int32_t status = m_cursor->PostRecord(true);
    if (status == kCursorStatusOK) return;
    // Base tables report the engine status, and a native code is kept if present. Work tables
    // report that the temporary table cannot hold the result.
    if (!IsWork()) RaiseCursorStatus(*m_cursor, status);
    const std::string text =
        m_cursor->LastErrorText.empty() ? std::string(CursorStatusText(status)) : m_cursor->LastErrorText;
    RaiseError(kErrSqlTemporaryTable, "Temporary table cannot hold the result: %s", text);
}

// Builds and selects an index on the given columns. BLOB columns are skipped, and columns without
// a descending entry sort ascending. For example, columns {2, 0} with descending {true} give
// column 2 DESC, then column 0 ASC. If every column is a BLOB, the table keeps its order.
void TQDBSQLTable::OrderBy(const std::vector<int32_t>& columns, const std::vector<bool>& descending) {
    std::vector<std::string> names, directions, cases;
    for (size_t i = 0; i < columns.size(); ++i) {
        const TQDBFieldDef& f = m_cursor->FieldDefs.Field(columns[i]);
        if (IsBlobStorage(f.StorageType())) continue;  // BLOB values have no order
        names.push_back(f.Name());
        directions.push_back(i < descending.size() && descending[i] ? "DESC" : "ASC");
        cases.push_back("");
    }
    if (names.empty()) return;
    std::string index;
    m_cursor->AddIndexOnFields(names, directions, cases, index);
    m_cursor->SetIndexName(index);
}

// Hands the cursor to the caller, positioned at the first row. CurrentBuffer is cleared first
// because it points into a buffer this table still owns.
std::unique_ptr<TQDBLocalCursor> TQDBSQLTable::ReleaseCursor() {
    m_released = true;
    m_cursor->CurrentBuffer = nullptr;
    m_cursor->First();
    return std::move(m_cursor);
}

}  // namespace qdb

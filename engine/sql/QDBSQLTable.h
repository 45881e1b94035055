// TQDBSQLTable: a table as the SQL engine reads and writes it: an engine
// cursor with its record buffer and the columns the statement sees, over a
// base table (of the query's database, the in-memory database or another
// file) or over a work table the engine made for an intermediate or final
// result. A work table lives in the temporary database (in memory only when
// the host forbids temporary files) and is dropped when its object goes.
// SQL layer; calls the query layer (cursor, engine session) and below.
//
// Reading: Rewind, then Next fills the cursor's current buffer with each
// row in the cursor's order (its condition and index apply). Writing (work
// tables): BeginRow, set values, PostRow.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/QDBMemory.h"
#include "tables/QDBTypes.h"
#include "tables/QDBVariant.h"

namespace qdb {

class IQDBSQLHost;
class TQDBLocalCursor;
class TQDBLocalSession;

// One column of an operator's output.
struct TQDBSQLColumn {
    // The field's name in the table (unique within it).
    std::string Name;
    // The FROM item the column comes from (its alias or table name); empty
    // for computed columns.
    std::string Qualifier;
    // The name references use: the field name, or a select item's name.
    std::string SourceName;
    TQDBDeclaredType Type = TQDBDeclaredType::None;
    int32_t Size = 0;
    uint8_t BlobAlgorithm = 0;
    uint8_t BlobMode = 0;
    int32_t BlobBlockSize = 0;
};
using TQDBSQLColumns = std::vector<TQDBSQLColumn>;

// Raises the failure a cursor reported for a record: the caught engine error
// again when there is one (its own native code), else 31004 "Tamarack Engine
// Error # %d %s" with the status and its text.
[[noreturn]] void RaiseCursorStatus(const TQDBLocalCursor& cursor, int32_t status);

// Makes the column names unique (letter case ignored) by appending "_1",
// "_2", ... to repeated ones, as a work table names its fields.
void MakeUniqueNames(TQDBSQLColumns& columns);

class TQDBSQLTable {
public:
    ~TQDBSQLTable();
    TQDBSQLTable(const TQDBSQLTable&) = delete;
    TQDBSQLTable& operator=(const TQDBSQLTable&) = delete;

    // Opens a base table; its columns are qualified with rangeName. Error
    // 10303 "Cannot open table %s, InMemory = %d" (with the cause) when the
    // table cannot be opened.
    static std::unique_ptr<TQDBSQLTable> OpenBase(TQDBLocalSession& session, const std::string& tableName,
                                                  bool inMemory, bool readOnly, const std::string& rangeName);
    // Makes a work table with these columns (names made unique, AUTOINC
    // types turned into their integer types) and opens it.
    static std::unique_ptr<TQDBSQLTable> CreateWork(IQDBSQLHost& host, TQDBSQLColumns columns);

    TQDBLocalCursor& Cursor() const { return *m_cursor; }
    uint8_t* Buffer() const { return m_buffer.data(); }
    const TQDBSQLColumns& Columns() const { return m_columns; }
    TQDBSQLColumns& Columns() { return m_columns; }
    bool IsWork() const { return !m_workName.empty(); }
    // Qualifies every column with another range name (a derived table's alias).
    void Requalify(const std::string& rangeName);

    // Before the first row; Next reads the next one into Buffer().
    void Rewind();
    bool Next();
    int64_t RowCount();
    // A column of the current row; BLOB and memo columns are read whole.
    TQDBVariant Value(int32_t column) const;
    bool IsNull(int32_t column) const;

    // Writing a work table: a fresh row, values by column, then the post.
    void BeginRow();
    void SetValue(int32_t column, const TQDBVariant& value);
    // Copies a column of another table's current row (BLOB values too).
    void CopyValue(int32_t column, TQDBSQLTable& source, int32_t sourceColumn);
    void PostRow();

    // Orders the rows through a temporary index over the columns.
    void OrderBy(const std::vector<int32_t>& columns, const std::vector<bool>& descending);
    // Hands the cursor over (the work table stays until this object goes).
    std::unique_ptr<TQDBLocalCursor> ReleaseCursor();

private:
    TQDBSQLTable();
    void AttachBuffer();

    std::unique_ptr<TQDBLocalSession> m_session;  // work tables: a session on the temporary database
    std::unique_ptr<TQDBLocalCursor> m_cursor;
    TQDBMemBlock m_buffer;
    TQDBSQLColumns m_columns;
    std::string m_workName;
    bool m_released = false;
};

}  // namespace qdb

// Running INSERT, UPDATE, DELETE and the transaction statements. Every
// change goes through the target's cursor (insert, edit, post, delete with
// its locks, re-checks and constraint checks); outside a transaction the
// statement runs in a batch of that cursor, so a failure undoes it whole.
#include "sql/QDBSQLDataStatements.h"

#include <cstring>
#include <vector>

#include "query/QDBExpression.h"
#include "query/QDBLocalCursor.h"
#include "sql/QDBSQLBinding.h"
#include "sql/QDBSQLErrors.h"
#include "sql/QDBSQLHost.h"
#include "sql/QDBSQLSubquery.h"
#include "sql/QDBSQLTable.h"
#include "store/QDBExcept.h"
#include "tables/QDBMetaObjectDef.h"

namespace qdb {

namespace {

// These are passed to LockTable as the number of tries and the pause between them in milliseconds.
// If each failed try waits the full pause, a write lock is sought for about 1125 × 80 ms = 90 s
// before "Table is locked".
constexpr int kWriteLockAttempts = 1125;
constexpr int kWriteLockDelayMs = 80;

// The target table of a statement, with the session of another database
// file when the name has two parts.
struct TQDBOpenTarget {
    std::unique_ptr<TQDBLocalSession> External;
    std::unique_ptr<TQDBSQLTable> Table;
    TQDBSQLPlanScope Scope;

    // A two-part name opens the other database through the host with the target's password, and
    // the table is opened on that session. The table goes under the alias, or its own name when
    // there is none, and is opened in memory if the statement or the host asks for it.
    TQDBOpenTarget(IQDBSQLHost& host, const TQDBSQLTableTarget& target) {
        TQDBLocalSession* session = &host.Session();
        if (!target.DatabaseName.empty()) {
            External = host.OpenExternal(target.DatabaseName, target.Password);
            session = External.get();
        }
        Table = TQDBSQLTable::OpenBase(*session, target.TableName, target.InMemory || host.InMemory(), false,
                                       target.Alias.empty() ? target.TableName : target.Alias);
        Scope.Columns = &Table->Columns();
        Scope.Cursor = &Table->Cursor();
    }
    // Closes the table first, before Scope (which points into it) and before External (the session
    // it was opened on).
    ~TQDBOpenTarget() { Table.reset(); }
    TQDBLocalCursor& Cursor() { return Table->Cursor(); }
};

// The statement's unit of work: the write table lock and a batch outside a
// transaction; nothing inside one (the transaction decides).
class TQDBStatementBatch {
public:
    // Inside a transaction this does nothing and the transaction owns the outcome. Outside one it
    // takes the write table lock and opens a batch, and Done must then be called to keep the
    // changes.
    TQDBStatementBatch(TQDBLocalCursor& cursor, IQDBSQLHost& host) : m_cursor(cursor) {
        if (host.InTransaction()) return;
        if (!cursor.LockTable(TQDBLockType::Write, kWriteLockAttempts, true, kWriteLockDelayMs)) {
            RaiseError(kErrSqlTableLockedWrite, "Table is locked");
        }
        m_locked = true;
        cursor.BeginBatch();
    }
    // Without Done, e.g. when an exception leaves the statement, the batch is still open and is
    // cancelled, undoing every change. Exceptions are swallowed because this may run during
    // unwinding.
    ~TQDBStatementBatch() {
        try {
            if (m_cursor.InBatch) m_cursor.CancelBatch();
            if (m_locked) m_cursor.UnlockTable(TQDBLockType::Write);
        } catch (...) {
        }
    }
    TQDBStatementBatch(const TQDBStatementBatch&) = delete;
    TQDBStatementBatch& operator=(const TQDBStatementBatch&) = delete;
    // Ends the batch, so the destructor finds InBatch false and only releases the lock.
    void Done() { m_cursor.EndBatch(); }

private:
    TQDBLocalCursor& m_cursor;
    bool m_locked = false;
};

// The records a condition selects, by bookmark, gathered before anything
// changes so that a change never meets the same record twice.
std::vector<TQDBRecordID> SelectedRecords(TQDBOpenTarget& target, std::unique_ptr<TQDBExpression> where,
                                          IQDBSQLHost& host,
                                          const std::vector<TQDBSQLSubquery*>& subqueries) {
    TQDBLocalCursor& cursor = target.Cursor();
    // With no condition, every record is selected.
    if (where) {
        BindExpression(*where, target.Scope, host, subqueries);
        cursor.SetSearchCondition(std::move(where));
    }
    std::vector<TQDBRecordID> ids;
    target.Table->Rewind();
    while (target.Table->Next()) ids.push_back(cursor.GetBookmark(target.Table->Buffer()));
    // The condition is cleared so that the later GoTo and GetRecord calls are not filtered by it.
    cursor.SetSearchCondition(nullptr);
    return ids;
}

bool GoTo(TQDBOpenTarget& target, const TQDBRecordID& id) {
    TQDBLocalCursor& cursor = target.Cursor();
    cursor.CurrentBuffer = target.Table->Buffer();
    cursor.GotoBookmark(id);
    // Returns false when the record can no longer be read, e.g. it was deleted between selection
    // and change; callers then skip it.
    return cursor.GetRecord(TQDBGetRecordMode::grmCurrent) == TQDBGetResult::grOK;
}

int32_t ColumnOf(const TQDBSQLTable& table, const std::string& name) {
    const int32_t column = FindColumn(table.Columns(), "", name);
    // A misspelled column raises "Field not found"; in UPDATE this happens before any record
    // changes.
    if (column < 0) RaiseError(kErrSqlFieldNotFound, "Field '%s' not found", name);
    return column;
}

}  // namespace

// ---- INSERT ----------------------------------------------------------------------------------------

void TQDBSQLInsert::Execute(IQDBSQLHost& host) {
    m_rows = 0;
    TQDBOpenTarget target(host, Target);
    TQDBSQLTable& table = *target.Table;
    const int32_t fieldCount = static_cast<int32_t>(table.Columns().size());
    // The field a value at a position goes to.
    auto fieldAt = [&](size_t position, size_t valueCount) -> int32_t {
        // An explicit column list is used only when its length equals the row's value count;
        // otherwise values go by position. VALUES (1, 2) fills fields 0 and 1, while a third value
        // on a two-field table raises the counts error.
        if (Columns.size() == valueCount && !Columns[position].empty())
            return ColumnOf(table, Columns[position]);
        if (static_cast<int32_t>(position) >= fieldCount) {
            RaiseError(
                kErrSqlInsertCounts,
                "Number of field names doesn't equal to the number of field values: %d <> %d. Found at "
                "line %d, column %d",
                static_cast<int64_t>(fieldCount), static_cast<int64_t>(valueCount), 0, 0);
        }
        return static_cast<int32_t>(position);
    };
    std::unique_ptr<TQDBSQLTable> rows;
    if (Query) {
        // The query's result is a copy, so it never reads the rows added here.
        Query->Run(host, nullptr, false);
        rows = Query->TakeResultTable();
    }
    // The batch starts after the query has run, so the query's reads happen outside the write
    // lock.
    TQDBStatementBatch batch(target.Cursor(), host);
    if (rows) {
        const size_t count = rows->Columns().size();
        std::vector<int32_t> fields;
        for (size_t i = 0; i < count; ++i) fields.push_back(fieldAt(i, count));
        rows->Rewind();
        while (rows->Next()) {
            table.BeginRow();
            for (size_t i = 0; i < count; ++i) table.CopyValue(fields[i], *rows, static_cast<int32_t>(i));
            table.PostRow();
            ++m_rows;
        }
    } else {
        for (auto& row : Rows) {
            // All rows are bound before any is written, so a binding error stops the statement
            // before anything is posted.
            for (auto& value : row) BindExpression(*value, target.Scope, host, Subqueries);
        }
        for (auto& row : Rows) {
            table.BeginRow();
            for (size_t i = 0; i < row.size(); ++i) {
                const int32_t field = fieldAt(i, row.size());
                // A value whose expression has no root is reported with the target field's name
                // and type.
                if (!row[i]->Root()) {
                    RaiseError(
                        kErrSqlInsertNoValue, "Parameter Value undefined (FieldName='%s', Type='%s')",
                        table.Columns()[static_cast<size_t>(field)].Name,
                        std::string(DeclaredTypeName(table.Columns()[static_cast<size_t>(field)].Type)));
                }
                table.SetValue(field, row[i]->Evaluate());
            }
            table.PostRow();
            ++m_rows;
        }
    }
    batch.Done();
}

// ---- UPDATE ----------------------------------------------------------------------------------------

void TQDBSQLUpdate::Execute(IQDBSQLHost& host) {
    m_rows = 0;
    TQDBOpenTarget target(host, Target);
    TQDBSQLTable& table = *target.Table;
    TQDBLocalCursor& cursor = target.Cursor();
    std::vector<int32_t> fields;
    for (const std::string& name : Columns) fields.push_back(ColumnOf(table, name));
    // Records are picked before any value is bound or any record changes.
    const std::vector<TQDBRecordID> ids = SelectedRecords(target, std::move(Where), host, Subqueries);
    for (auto& value : Values) BindExpression(*value, target.Scope, host, Subqueries);
    TQDBSQLSubquery* rowQuery = RowQueryForm;
    if (rowQuery) rowQuery->Bind(host, &target.Scope);
    TQDBStatementBatch batch(cursor, host);
    // Holds the record's image from before the edit. PostRecord gets it through OldBuffer, which
    // is reset right after the post so it never outlives this use.
    TQDBMemBlock old(cursor.BufferSize);
    for (const TQDBRecordID& id : ids) {
        if (!GoTo(target, id)) continue;  // gone meanwhile
        // Every value is taken from the record as it was.
        std::vector<TQDBVariant> values;
        if (rowQuery) {
            rowQuery->Execute();
            // In the row-query form, the first result row feeds the listed columns in order. An
            // empty result sets every listed column to an empty variant.
            for (size_t i = 0; i < fields.size(); ++i) {
                values.push_back(rowQuery->RowCount() > 0 ? rowQuery->RowValue(0, static_cast<int32_t>(i))
                                                          : TQDBVariant());
            }
        } else {
            for (auto& value : Values) values.push_back(value->Evaluate());
        }
        std::memcpy(old.data(), table.Buffer(), static_cast<size_t>(cursor.BufferSize));
        int32_t status = cursor.EditRecord();
        if (status != kCursorStatusOK) RaiseCursorStatus(cursor, status);
        for (size_t i = 0; i < fields.size(); ++i) table.SetValue(fields[i], values[i]);
        cursor.OldBuffer = old.data();
        status = cursor.PostRecord(false);
        cursor.OldBuffer = nullptr;
        if (status != kCursorStatusOK) {
            // A failed post cancels the edit first, so the cursor is no longer editing when the
            // error leaves. Outside a transaction, the batch destructor then undoes the earlier
            // rows.
            cursor.CancelRecord(false);
            RaiseCursorStatus(cursor, status);
        }
        // m_rows counts only records actually changed; ids that vanished meanwhile are not
        // counted.
        ++m_rows;
    }
    batch.Done();
}

// ---- DELETE ----------------------------------------------------------------------------------------

void TQDBSQLDelete::Execute(IQDBSQLHost& host) {
    m_rows = 0;
    TQDBOpenTarget target(host, Target);
    TQDBLocalCursor& cursor = target.Cursor();
    const std::vector<TQDBRecordID> ids = SelectedRecords(target, std::move(Where), host, Subqueries);
    TQDBStatementBatch batch(cursor, host);
    for (const TQDBRecordID& id : ids) {
        if (!GoTo(target, id)) continue;
        // A failed delete raises at once; outside a transaction, the batch destructor then
        // restores the records deleted so far.
        const int32_t status = cursor.DeleteRecord();
        if (status != kCursorStatusOK) RaiseCursorStatus(cursor, status);
        ++m_rows;
    }
    batch.Done();
}

// ---- transactions ------------------------------------------------------------------------------------

void TQDBSQLStartTransaction::Execute(IQDBSQLHost& host) {
    host.StartTransaction();
}

void TQDBSQLCommit::Execute(IQDBSQLHost& host) {
    // Flush is passed through as set by COMMIT [FLUSH].
    host.Commit(Flush);
}

void TQDBSQLRollback::Execute(IQDBSQLHost& host) {
    host.Rollback();
}

}  // namespace qdb

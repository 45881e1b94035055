// The table component's table-level operations: create, delete, empty,
// rename, restructure, rename a field, index changes, and the table copy.
#include <algorithm>

#include "dataset/QDBDataSetErrors.h"
#include "dataset/QDBDatabase.h"
#include "dataset/QDBSession.h"
#include "dataset/QDBTable.h"
#include "query/QDBLocalCursor.h"
#include "query/QDBLocalSession.h"
#include "tables/QDBMetaObjectDef.h"
#include "tables/QDBRecordBuffer.h"

namespace qdb {

namespace {

// Records posted by a copy between two commits of the target.
constexpr int64_t kCopyBatch = 1000;

// Drops leading and trailing spaces, tabs, CR and LF, so "  T1 \n" gives "T1". An empty or
// all-blank string gives an empty string. The length is the last non-blank position minus the
// first plus one.
std::string Trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

// A structure operation on the component's table: the database is held for
// the call and a cursor made on the table (closed).
class TableOperation {
public:
    // The two name checks run before the hold is set, so their failures need no release. After the
    // hold is set, a throw must clear it here, because a constructor that throws never reaches the
    // destructor.
    TableOperation(TQDBTable& table, TQDBDataSet& dataset, const std::string& name, bool needsName = true)
        : m_dataset(dataset) {
        if (needsName && Trimmed(table.TableName()).empty()) RaiseDatabaseError(kTextMissingTableName);
        if (dataset.DatabaseName().empty()) RaiseDatabaseError(kTextDatabaseNameBlank);
        dataset.SetHoldReason(hrOperation);
        try {
            // A structure operation is refused while the database has a transaction open; name is
            // the operation named in that message.
            if (dataset.Database()->InTransaction())
                RaiseDatabaseError(FormatMessage(kTextInTransaction, name));
            // Only the session and the trimmed name are set; the table is not opened here, and
            // each caller's cursor method works on that name.
            cursor.Session = dataset.Database()->EngineSession();
            cursor.TableName = Trimmed(table.TableName());
        } catch (...) {
            dataset.ClearHoldReason(hrOperation);
            throw;
        }
    }
    // CloseTable errors are swallowed so the hold reason is always cleared and the destructor
    // never throws while an exception is unwinding.
    ~TableOperation() {
        try {
            cursor.CloseTable();
        } catch (...) {
        }
        m_dataset.ClearHoldReason(hrOperation);
    }
    TableOperation(const TableOperation&) = delete;
    TableOperation& operator=(const TableOperation&) = delete;

    // Public so callers run the structure calls directly on it; it is closed by the destructor.
    TQDBLocalCursor cursor;

private:
    // The referenced dataset must outlive the operation, because the destructor clears its hold
    // reason.
    TQDBDataSet& m_dataset;
};

// An open table copies the definitions from its live cursor; a closed one makes a temporary cursor
// by name, which first has to load them with InitFieldDefs.
void TQDBTable::UpdateFieldDefs() {
    if (Active()) {
        FieldDefs.AssignFromEngine(Cursor()->FieldDefs, Cursor()->ConstraintDefs);
        return;
    }
    TableOperation op(*this, *this, "UpdateFieldDefs");
    op.cursor.InitFieldDefs();
    FieldDefs.AssignFromEngine(op.cursor.FieldDefs, op.cursor.ConstraintDefs);
}

void TQDBTable::UpdateIndexDefs() {
    if (Active()) {
        IndexDefs.AssignFromEngine(Cursor()->GetIndexDefs());
        return;
    }
    TableOperation op(*this, *this, "UpdateIndexDefs");
    IndexDefs.AssignFromEngine(op.cursor.GetIndexDefs());
}

// The component's field definitions yield both the engine fields and the constraints, and its
// index definitions yield the engine indexes; all three go to the engine in one create call.
void TQDBTable::CreateTable() {
    CheckInactive();
    TableOperation op(*this, *this, "CreateTable");
    TQDBFieldDefs fields;
    TQDBIndexDefs indexes;
    TQDBConstraintDefs constraints;
    FieldDefs.ToEngine(fields, constraints);
    IndexDefs.ToEngine(indexes);
    op.cursor.CreateTable(fields, indexes, constraints);
}

void TQDBTable::DeleteTable() {
    CheckInactive();
    TableOperation op(*this, *this, "DeleteTable");
    op.cursor.DeleteTable();
}

// On an open table the cursor is emptied in place, then repositioned with First because every
// record is gone. The data-set-change notice lets dependents refresh.
void TQDBTable::EmptyTable() {
    if (Active()) {
        CheckBrowseMode();
        CheckNotInTransaction("EmptyTable");
        TQDBCursor& c = CheckedCursor(kErrNoCursorTable);
        c.EmptyTable();
        First();
        Notify(TQDBDataEvent::deDataSetChange);
        return;
    }
    TableOperation op(*this, *this, "EmptyTable");
    op.cursor.EmptyTable();
}

// m_tableName changes only after the engine rename returns; if the rename throws, the component
// keeps the old name.
void TQDBTable::RenameTable(const std::string& newName) {
    CheckInactive();
    TableOperation op(*this, *this, "RenameTable");
    op.cursor.RenameTable(newName);
    m_tableName = newName;
}

// The field definitions are reloaded from the cursor so FieldDefs shows the new name.
void TQDBTable::RenameField(const std::string& oldName, const std::string& newName) {
    CheckInactive();
    TableOperation op(*this, *this, "RenameField");
    op.cursor.RenameField(oldName, newName);
    FieldDefs.AssignFromEngine(op.cursor.FieldDefs, op.cursor.ConstraintDefs);
}

// The engine definition lives in the local scratch list, so it is valid only for this call. Both
// paths reload IndexDefs from the cursor after adding.
void TQDBTable::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                         const std::string& descFields, const std::string& caseInsFields) {
    TQDBDataIndexDef def;
    def.Name = name;
    def.Fields = fields;
    def.Options = options;
    def.DescFields = descFields;
    def.CaseInsFields = caseInsFields;
    TQDBIndexDefs scratch;
    TQDBIndexDef& engine = scratch.AddIndex();
    DataIndexToEngine(def, engine);
    if (Active()) {
        CheckBrowseMode();
        CheckNotInTransaction("AddIndex");
        Cursor()->AddIndex(engine);
        IndexDefs.AssignFromEngine(Cursor()->IndexDefs);
        return;
    }
    TableOperation op(*this, *this, "AddIndex");
    op.cursor.AddIndex(engine);
    IndexDefs.AssignFromEngine(op.cursor.IndexDefs);
}

void TQDBTable::DeleteIndex(const std::string& name) {
    if (Active()) {
        CheckBrowseMode();
        CheckNotInTransaction("DeleteIndex");
        // Taken before DeleteIndex, because the deleted index may be the cursor's current one. In
        // that case the index name and fields are cleared, ChooseIndex picks another, and First
        // repositions.
        const bool current = SameName(Cursor()->IndexName, name);
        Cursor()->DeleteIndex(name);
        IndexDefs.AssignFromEngine(Cursor()->IndexDefs);
        if (current) {
            m_indexName.clear();
            m_indexFieldNames.clear();
            ChooseIndex();
            First();
        }
        return;
    }
    TableOperation op(*this, *this, "DeleteIndex");
    op.cursor.DeleteIndex(name);
    IndexDefs.AssignFromEngine(op.cursor.IndexDefs);
}

// ---- restructure --------------------------------------------------------------------------

void TQDBTable::RestructureTable() {
    // The table is renamed aside, recreated from the current definitions, refilled from the
    // renamed copy by field name, and the copy is dropped. For "Orders" the copy is "OLD_Orders".
    CheckInactive();
    const std::string name = Trimmed(m_tableName);
    const std::string oldName = "OLD_" + name;
    {
        // The scope ends this operation, closing its cursor and releasing the hold, before
        // CreateTable and Open below start their own.
        TableOperation op(*this, *this, "RestructureTable");
        op.cursor.RenameTable(oldName);
    }
    Fire(BeforeRestructure);
    // A second component on the same session and database that addresses the renamed table.
    TQDBTable old;
    old.SetSessionName(SessionName());
    old.SetDatabaseName(DatabaseName());
    old.SetTableName(oldName);
    try {
        CreateTable();
        old.Open();
        Open();
        std::string errors;
        bool go = true;
        TQDBCopyTableOptions options;
        // Copy progress from the old table is passed on as this table's restructure progress;
        // clearing cont stops the copy.
        old.OnCopyProgress = [this](TQDBTable&, int percent, bool& cont) {
            if (OnRestructureProgress) OnRestructureProgress(*this, percent, cont);
        };
        // Matching by name means a new field gets no value from the old table and a removed one is
        // not copied. A false result, a user stop, is raised with the collected text so the
        // recovery below runs.
        if (!old.CopyRecords(*this, errors, go, options, true)) RaiseDatabaseError(errors);
        Close();
        old.Close();
        old.DeleteTable();
    } catch (...) {
        // The table as it was comes back.
        try {
            Close();
            old.Close();
            TableOperation op(*this, *this, "RestructureTable");
            // The check is needed because CreateTable may have failed before any table existed.
            if (op.cursor.Session->TableExists(name)) op.cursor.DeleteTable();
            // Built on the old component, so its cursor addresses the renamed table.
            TableOperation back(old, old, "RestructureTable");
            back.cursor.RenameTable(name);
        } catch (...) {
        }
        throw;
    }
    // Fired only when the restructure succeeded.
    Fire(AfterRestructure);
}

// ---- the table copy ------------------------------------------------------------------------

bool TQDBTable::CopyRecords(TQDBTable& target, std::string& errorText, bool& continueFlag,
                            const TQDBCopyTableOptions& options, bool byName) {
    TQDBCursor& src = CheckedCursor(kErrNoCursorTable);
    TQDBCursor& dst = target.CheckedCursor(kErrNoCursorTable);
    // Target field -> source field (visible numbers), -1 when there is none.
    std::vector<int32_t> map;
    // For each target field, the source field to read. By position, a 3-field source and a 5-field
    // target give {0, 1, 2, -1, -1}.
    for (int32_t i = 0; i < dst.FieldDefs.Count(); ++i) {
        if (byName) {
            map.push_back(src.FieldDefs.IndexOf(dst.FieldDefs.Field(i).Name()));
        } else {
            map.push_back(i < src.FieldDefs.Count() ? i : -1);
        }
    }
    TQDBDatabase& targetDb = *target.Database();
    // When the target is already in a transaction, every record joins it, and committing or
    // rolling back is left to its owner.
    const bool batching = !targetDb.InTransaction();
    uint8_t* in = WorkBuffer(5);
    uint8_t* out = target.WorkBuffer(5);
    // The total is read once, before copying; the min below keeps later counts within it.
    const int64_t total = src.GetRecordCount();
    // With ProgressLow 10 and ProgressHigh 60, span is 50.
    const int span = options.ProgressHigh - options.ProgressLow;
    int lastPercent = -1;
    int64_t recNo = 0;
    bool completed = true;
    if (batching) targetDb.StartTransaction();
    try {
        src.First();
        src.CurrentBuffer = in;
        while (src.GetRecord(TQDBGetRecordMode::grmNext) == TQDBGetResult::grOK) {
            ++recNo;
            dst.CurrentBuffer = out;
            // Each record starts from a freshly initialized target buffer in insert state; a
            // failing InsertRecord status raises.
            dst.InitRecordBuffer(out, false);
            CheckStatus(dst.InsertRecord());
            for (size_t i = 0; i < map.size(); ++i) {
                const int32_t from = map[i];
                // Target fields with no source, or whose source value is null, keep what
                // InitRecordBuffer gave them.
                if (from < 0 || IsFieldNull(in, src.PhysicalFieldNo(from))) continue;
                try {
                    dst.CopyFieldValue(static_cast<int32_t>(i), false, src, from);
                } catch (const EQDBException& e) {
                    // Without IgnoreErrors the insert is cancelled and the error escapes to the
                    // rollback below; with it, the field is set null and a message naming the
                    // table, record number and field is collected.
                    if (!options.IgnoreErrors) {
                        dst.CancelRecord(true);
                        throw;
                    }
                    SetFieldNull(out, dst.PhysicalFieldNo(static_cast<int32_t>(i)), true);
                    errorText +=
                        FormatMessage(kTextFieldCopiedNull, target.TableName(), recNo,
                                      dst.FieldDefs.Field(static_cast<int32_t>(i)).Name(), e.Message());
                }
                // Both buffers are set back after each field, so each copy starts from the same
                // pair.
                src.CurrentBuffer = in;
                dst.CurrentBuffer = out;
            }
            const int32_t status = dst.PostRecord(true);
            if (status != kCursorStatusOK) {
                // The message is taken before CancelRecord. A failed post raises unless errors are
                // ignored; otherwise the record is dropped and the status text stands in when no
                // message was given.
                const std::string message = dst.LastErrorText;
                dst.CancelRecord(true);
                if (!options.IgnoreErrors) target.CheckStatus(status);
                const std::string text = message.empty() ? std::string(CursorStatusText(status)) : message;
                errorText += FormatMessage(kTextRecordNotImported, target.TableName(), recNo, text);
            }
            // With a batch of 1000, records 1000, 2000 and so on commit and start a new
            // transaction; the last partial batch commits after the loop.
            if (batching && recNo % kCopyBatch == 0) {
                targetDb.Commit();
                targetDb.StartTransaction();
            }
            // With low 10, span 50, total 400 and record 100: 50 * 100 / 400 = 12, so 22. An empty
            // total gives low plus span, which is ProgressHigh.
            const int percent = options.ProgressLow +
                                static_cast<int>(total > 0 ? span * std::min(recNo, total) / total : span);
            // The callback runs only when the percent changes. A stop sets the result false and
            // ends the loop, and the records posted so far are still committed below.
            if (percent != lastPercent) {
                lastPercent = percent;
                if (OnCopyProgress) OnCopyProgress(*this, percent, continueFlag);
                if (!continueFlag) {
                    errorText += kTextTerminatedByUser;
                    completed = false;
                    break;
                }
            }
            src.CurrentBuffer = in;
        }
        if (batching) targetDb.Commit();
    } catch (...) {
        // Only the current batch is rolled back; batches already committed stay. A rollback error
        // is swallowed so the original exception is rethrown.
        if (batching && targetDb.InTransaction()) {
            try {
                targetDb.Rollback();
            } catch (...) {
            }
        }
        throw;
    }
    // Reports ProgressHigh once if it was not reached; for an empty source the loop never runs,
    // lastPercent stays -1, and this is the only report.
    if (completed && lastPercent != options.ProgressHigh && OnCopyProgress) {
        OnCopyProgress(*this, options.ProgressHigh, continueFlag);
    }
    return completed;
}

// Creates newTableName in the target database with this table's fields, and its indexes when
// asked, then copies the records by position. The table's open state and position are restored at
// the end.
bool TQDBTable::CopyTableTo(const std::string& newTableName, std::string& errorText, bool& continueFlag,
                            const TQDBCopyTableOptions& options) {
    CheckNotInTransaction("CopyTableTo");
    // The copy fails with a message, or collects it when errors are ignored.
    auto fail = [&](int code, const std::string& text) {
        if (!options.IgnoreErrors) throw EQDBException(code, BuildMessage(code, text, {}, false));
        errorText += text + "\r\n";
        return false;
    };
    Fire(BeforeCopy);
    const bool wasActive = Active();
    // The bookmark is taken before Close so the position can be restored afterwards.
    const TQDBBookmark bookmark = wasActive ? GetBookmark() : std::nullopt;
    if (wasActive) Close();
    Open();

    std::unique_ptr<TQDBDatabase> tempDb;
    std::string targetName = options.TargetDatabaseName.empty() ? DatabaseName() : options.TargetDatabaseName;
    bool result = false;
    try {
        // A target file other than the memory database name is opened through a temporary,
        // uniquely named database. If that open fails with errors ignored, EQDBAbort skips the
        // copy, which then ends with the normal cleanup.
        if (!options.TargetDatabaseFile.empty() &&
            !SameName(options.TargetDatabaseFile, kMemoryDatabaseName)) {
            tempDb = std::make_unique<TQDBDatabase>();
            tempDb->SetSessionName(SessionName());
            tempDb->SetDatabaseName(DBSession().UniqueDatabaseName("TempDb"));
            tempDb->SetDatabaseFileName(options.TargetDatabaseFile);
            tempDb->Password = options.TargetPassword;
            tempDb->SilentMode = true;
            try {
                tempDb->Open();
            } catch (const EQDBException& e) {
                if (!options.IgnoreErrors) throw;
                errorText += e.Message() + "\r\n";
                throw EQDBAbort();
            }
            // From here the target table and the database lookup use the temporary database's
            // name.
            targetName = tempDb->DatabaseName();
        }
        const std::string sourceName = Trimmed(m_tableName);
        TQDBDatabase* targetDb = DBSession().FindDatabase(targetName, Owner());
        // The same database is the same object, or, when none is found, a target name matching
        // this table's database name.
        const bool sameDatabase =
            targetDb == Database() || (!targetDb && SameName(targetName, DatabaseName()));
        if (sameDatabase && SameName(newTableName, sourceName)) {
            result = fail(kErrCopyIntoItself,
                          FormatMessage("Cannot copy table '%s.%s' into it self", targetName, sourceName));
        } else {
            // Given this table's definitions, so the positional copy below lines the fields up one
            // to one.
            TQDBTable target(Owner());
            target.SetSessionName(SessionName());
            target.SetDatabaseName(targetName);
            target.SetTableName(newTableName);
            target.FieldDefs = FieldDefs;
            if (options.CopyIndexes) target.IndexDefs = IndexDefs;
            bool ready = true;
            if (target.Exists()) {
                if (options.ReplaceExisting) {
                    // ReplaceExisting drops the old target; without it, fail decides whether the
                    // copy raises or ends with false.
                    target.DeleteTable();
                } else {
                    ready = fail(kErrCopyTargetExists,
                                 FormatMessage("Table '%s.%s' already exists", targetName, newTableName));
                }
            }
            if (ready) {
                try {
                    target.CreateTable();
                } catch (const EQDBException& e) {
                    // A create error is reraised under the copy-create code with the engine
                    // message, or collected when errors are ignored.
                    ready = fail(kErrCopyCreateFailed, FormatMessage("Create table '%s.%s' error: '%s'",
                                                                     targetName, newTableName, e.Message()));
                }
            }
            if (ready) {
                target.Open();
                result = CopyRecords(target, errorText, continueFlag, options, false);
                target.Close();
            }
        }
    } catch (const EQDBAbort&) {
        // The abort from a failed temporary open gives false and falls through to the normal
        // cleanup and AfterCopy.
        result = false;
    } catch (...) {
        // Any other error destroys the temporary database and restores the table's state,
        // swallowing a bookmark failure, then rethrows without AfterCopy.
        tempDb.reset();
        if (!wasActive) {
            Close();
        } else if (bookmark) {
            try {
                GotoBookmark(bookmark);
            } catch (...) {
            }
        }
        throw;
    }
    tempDb.reset();
    if (!wasActive) {
        Close();
    } else if (bookmark) {
        GotoBookmark(bookmark);
    }
    Fire(AfterCopy);
    return result;
}

}  // namespace qdb

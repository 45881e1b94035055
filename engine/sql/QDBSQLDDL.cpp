// Running the table and index statements. A change of columns (ALTER TABLE
// ADD, DROP, MODIFY) restructures the table through a copy: the table is
// renamed "OLD_<name>", the new one is created and every record copied
// field by field by name, then the old one goes; a failure on the way puts
// the old table back.
#include "sql/QDBSQLDDL.h"

#include <algorithm>

#include "query/QDBLocalCursor.h"
#include "query/QDBLocalSession.h"
#include "sql/QDBSQLErrors.h"
#include "sql/QDBSQLHost.h"
#include "store/QDBExcept.h"
#include "tables/QDBConstraintDef.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBIndexDef.h"
#include "tables/QDBMetaObjectDef.h"
#include "tables/QDBWorkTableData.h"

namespace qdb {

namespace {

// A cursor on the statement's table (not opened), with the session of
// another database file when the name has two parts.
struct TQDBTableCursor {
    // This is null when the table lies in the host's own database. It is declared before Cursor,
    // so the cursor, which points at this session, is destroyed first.
    std::unique_ptr<TQDBLocalSession> External;
    TQDBLocalCursor Cursor;

    // A database name in the target opens a separate session through the host. The table is in
    // memory when the statement says MEMORY or the host itself is in memory.
    TQDBTableCursor(IQDBSQLHost& host, const TQDBSQLTableTarget& target) {
        TQDBLocalSession* session = &host.Session();
        if (!target.DatabaseName.empty()) {
            External = host.OpenExternal(target.DatabaseName, target.Password);
            session = External.get();
        }
        Cursor.Session = session;
        Cursor.TableName = target.TableName;
        Cursor.InMemory = target.InMemory || host.InMemory();
    }
    // Errors from closing are swallowed because a destructor must not throw, least of all while
    // another exception is unwinding.
    ~TQDBTableCursor() {
        try {
            Cursor.CloseTable();
        } catch (...) {
        }
    }
    bool Exists() {
        // In-memory tables are looked up in the shared memory database while holding its recursive
        // mutex; other tables are looked up through the session.
        if (Cursor.InMemory) {
            TQDBMemoryDatabaseData& memory = TQDBLocalSession::MemoryDatabase();
            std::lock_guard<std::recursive_mutex> guard(memory.Mutex());
            return memory.TableExists(Cursor.TableName);
        }
        return Cursor.Session->TableExists(Cursor.TableName);
    }
};

void RefuseInTransaction(IQDBSQLHost& host, const char* operation) {
    if (host.InTransaction()) {
        RaiseError(kErrSqlInTransactionDDL, "Cannot perform '%s' operation on a database in transaction",
                   std::string(operation));
    }
}

// A given name wins. Otherwise the column names are appended to a prefix: a primary index over ID
// and Name becomes "C_PK$ID$Name", a unique one over Code "C_Unique$Code", a plain one "i$Code".
std::string IndexName(const TSQLIndexDef& index) {
    if (!index.Name.empty()) return index.Name;
    std::string name = index.Primary ? "C_PK" : index.Unique ? "C_Unique" : "i";
    for (const TSQLIndexColumn& c : index.Columns) name += "$" + c.Name;
    return name;
}

TQDBIndexDef& AddIndexDef(TQDBIndexDefs& indexes, const TSQLIndexDef& index) {
    TQDBIndexDef& def = indexes.AddIndex();
    def.SetName(IndexName(index));
    def.Primary = index.Primary;
    // A primary index is always unique as well; every column gets the default maximum indexed
    // size.
    def.Unique = index.Unique || index.Primary;
    for (const TSQLIndexColumn& c : index.Columns) {
        def.Columns.push_back(
            TQDBIndexColumn{c.Name, c.Descending, c.CaseInsensitive, kDefaultMaxIndexedSize});
    }
    return def;
}

// The not-null and value-range constraints of a column definition.
void ApplyColumnConstraints(const TSQLFieldDef& def, TQDBConstraintDefs& constraints) {
    auto remove = [&](TQDBConstraintType type) {
        // The loop walks backwards so that deleting an entry does not shift those still to be
        // visited.
        for (int32_t i = constraints.Count() - 1; i >= 0; --i) {
            const TQDBConstraintDef& c = constraints.Constraint(i);
            if (c.ConstraintType() == type && SameName(c.Target.Name, def.Name)) constraints.Delete(i);
        }
    };
    // NOT NULL or NULL first removes the column's old not-null constraint. One is added again only
    // for NOT NULL, so NULL clears it.
    if (def.Required) {
        remove(TQDBConstraintType::NotNull);
        if (*def.Required) constraints.AddNotNull().Target.Name = def.Name;
    }
    // A bound that is not given keeps its value from the existing check. For example, a check of
    // 0..100 followed by MAXVALUE 50 gives 0..50. If several checks match, the last one's bounds
    // are used.
    if (def.MinimumValue || def.MaximumValue) {
        TQDBVariant minimum, maximum;
        for (int32_t i = 0; i < constraints.Count(); ++i) {
            const TQDBConstraintDef& c = constraints.Constraint(i);
            if (c.ConstraintType() != TQDBConstraintType::Check || !SameName(c.Target.Name, def.Name))
                continue;
            minimum = static_cast<const TQDBConstraintDefCheck&>(c).Minimum;
            maximum = static_cast<const TQDBConstraintDefCheck&>(c).Maximum;
        }
        remove(TQDBConstraintType::Check);
        if (def.MinimumValue) minimum = *def.MinimumValue;
        if (def.MaximumValue) maximum = *def.MaximumValue;
        // When both bounds end up NULL (NOMINVALUE and NOMAXVALUE), the old check is removed and
        // no new one is added.
        if (!minimum.IsNull() || !maximum.IsNull()) {
            TQDBConstraintDefCheck& check = constraints.AddCheck();
            check.Target.Name = def.Name;
            check.Minimum = minimum;
            check.Maximum = maximum;
        }
    }
}

// The definitions of an open table, without temporary indexes and without
// the constraints that follow indexes (they are made again).
void ReadDefinitions(TQDBLocalCursor& cursor, TQDBFieldDefs& fields, TQDBIndexDefs& indexes,
                     TQDBConstraintDefs& constraints) {
    // Temporary indexes are skipped. Only not-null and check constraints are copied; the others
    // are made again from the indexes.
    fields.Assign(cursor.TableFieldDefs);
    const TQDBIndexDefs& current = cursor.GetIndexDefs();
    for (int32_t i = 0; i < current.Count(); ++i) {
        if (current.Index(i).Temporary) continue;
        indexes.AddIndex().Assign(current.Index(i));
    }
    for (int32_t i = 0; i < cursor.ConstraintDefs.Count(); ++i) {
        const TQDBConstraintDef& c = cursor.ConstraintDefs.Constraint(i);
        if (c.ConstraintType() == TQDBConstraintType::NotNull ||
            c.ConstraintType() == TQDBConstraintType::Check) {
            TQDBConstraintDef& copy = c.ConstraintType() == TQDBConstraintType::NotNull
                                          ? static_cast<TQDBConstraintDef&>(constraints.AddNotNull())
                                          : constraints.AddCheck();
            copy.Assign(c);
        }
    }
    // A new table gives every object a new ID.
    for (int32_t i = 0; i < fields.Count(); ++i) fields.Field(i).SetObjectID(-1);
    for (int32_t i = 0; i < indexes.Count(); ++i) {
        indexes.Index(i).SetObjectID(-1);
        // A root page of -1 lets the index be built afresh in the new table.
        indexes.Index(i).RootPage = -1;
    }
    for (int32_t i = 0; i < constraints.Count(); ++i) constraints.Constraint(i).SetObjectID(-1);
}

// Builds the table's new structure into a copy of it and swaps it in.
void Restructure(TQDBLocalCursor& cursor, const TQDBFieldDefs& fields, const TQDBIndexDefs& indexes,
                 const TQDBConstraintDefs& constraints) {
    const std::string name = cursor.TableName;
    std::string oldName = "OLD_" + name;
    {
        TQDBLocalCursor probe;
        probe.Session = cursor.Session;
        probe.InMemory = cursor.InMemory;
        // A free backup name is sought: OLD_T, then OLD_T_1, OLD_T_2 and so on. Any EQDBException
        // from InitFieldDefs is taken to mean that no table has that name.
        for (int n = 1;; ++n) {
            probe.TableName = oldName;
            bool exists = true;
            try {
                probe.InitFieldDefs();
            } catch (const EQDBException&) {
                exists = false;
            }
            if (!exists) break;
            oldName = "OLD_" + name + "_" + std::to_string(n);
        }
    }
    cursor.CloseTable();
    cursor.RenameTable(oldName);  // the cursor now names the old table
    TQDBLocalCursor target;
    target.Session = cursor.Session;
    target.InMemory = cursor.InMemory;
    target.TableName = name;
    // This records whether the rollback below must delete a new table that was already created.
    bool created = false;
    try {
        target.CreateTable(fields, indexes, constraints);
        created = true;
        target.OpenTable();
        cursor.OpenTable();
        TQDBMemBlock from(cursor.BufferSize), to(target.BufferSize);
        cursor.CurrentBuffer = from.data();
        target.CurrentBuffer = to.data();
        std::vector<std::pair<int32_t, int32_t>> copies;
        // Source fields are matched to target fields by name. Dropped columns have no target and
        // are not copied; added columns have no source and keep what InitRecordBuffer gives them.
        for (int32_t i = 0; i < target.FieldDefs.Count(); ++i) {
            const int32_t source = cursor.FieldDefs.IndexOf(target.FieldDefs.Field(i).Name());
            if (source >= 0) copies.emplace_back(i, source);
        }
        target.BeginBatch();
        cursor.First();
        while (cursor.GetRecord(TQDBGetRecordMode::grmNext) == TQDBGetResult::grOK) {
            // The target buffer is initialised again for each record, so no value carries over
            // from the previous row.
            target.InitRecordBuffer(to.data(), true);
            for (auto [into, source] : copies) target.CopyFieldValue(into, false, cursor, source);
            target.InsertRecord();
            const int32_t status = target.PostRecord(true);
            // A record that fails to post cancels the whole batch. The error carries the cursor's
            // last error text, or the status text when that is empty.
            if (status != kCursorStatusOK) {
                target.CancelBatch();
                RaiseError(kErrSqlRestructure, "Restructure table error: '%s'",
                           target.LastErrorText.empty() ? std::string(CursorStatusText(status))
                                                        : target.LastErrorText);
            }
        }
        // The old table is deleted only after every record was posted, and the cursor then names
        // the table again under its first name.
        target.EndBatch();
        target.CloseTable();
        cursor.DeleteTable();
        cursor.TableName = name;
    } catch (...) {
        // On any failure the new table, if created, is deleted and the old one renamed back.
        // Errors during this are swallowed so that the first exception is the one rethrown.
        try {
            target.CloseTable();
            if (created) target.DeleteTable();
            cursor.CloseTable();
            cursor.RenameTable(name);
        } catch (...) {
        }
        throw;
    }
}

}  // namespace

// ---- CREATE, DROP, TRUNCATE ---------------------------------------------------------------------------

void TQDBDDLTableManipulation::ApplyIndexes(TQDBIndexDefs& indexes) const {
    for (const TSQLIndexDef& index : Indexes) {
        // An index whose given or made-up name the table already has is left as it is, not
        // replaced.
        if (!indexes.FindIndex(IndexName(index))) AddIndexDef(indexes, index);
    }
}

void TQDBDDLCreateTable::Execute(IQDBSQLHost& host) {
    RefuseInTransaction(host, "CreateTable");
    TQDBTableCursor table(host, Target);
    if (table.Exists()) {
        // With IF NOT EXISTS an existing table is no error and nothing is changed.
        if (IfNotExists) return;
        RaiseError(kErrSqlTableExists, "Cannot create table. Table '%s' already exists", Target.TableName);
    }
    // Any EQDBException from building the definitions or creating the table is raised again as
    // kErrSqlCreateTable, with the first message inside.
    try {
        TQDBFieldDefs fields;
        TQDBConstraintDefs constraints;
        for (const TSQLFieldDef& def : Fields) {
            def.ApplyTo(fields.AddField());
            ApplyColumnConstraints(def, constraints);
        }
        TQDBIndexDefs indexes;
        ApplyIndexes(indexes);
        table.Cursor.CreateTable(fields, indexes, constraints);
    } catch (const EQDBException& e) {
        RaiseError(kErrSqlCreateTable, "Error creating table: '%s'", e.Message());
    }
}

void TQDBDDLDropTable::Execute(IQDBSQLHost& host) {
    RefuseInTransaction(host, "DeleteTable");
    TQDBTableCursor table(host, Target);
    // Here a missing table is ignored, whatever the statement said about IF EXISTS.
    if (!table.Exists()) return;
    try {
        table.Cursor.DeleteTable();
    } catch (const EQDBException& e) {
        RaiseError(kErrSqlDropTable, "Error dropping table: '%s'", e.Message());
    }
}

void TQDBDDLTruncateTable::Execute(IQDBSQLHost& host) {
    RefuseInTransaction(host, "EmptyTable");
    TQDBTableCursor table(host, Target);
    try {
        // There is no existence check here: a missing table shows up as the cursor's error,
        // wrapped in kErrSqlTruncate.
        table.Cursor.EmptyTable();
    } catch (const EQDBException& e) {
        RaiseError(kErrSqlTruncate, "Error truncating table: '%s'", e.Message());
    }
}

// ---- ALTER and RENAME ----------------------------------------------------------------------------------

void TQDBDDLAlterTable::Execute(IQDBSQLHost& host) {
    RefuseInTransaction(host, "RestructureTable");
    TQDBTableCursor table(host, Target);
    TQDBLocalCursor& cursor = table.Cursor;
    try {
        // A table rename needs no open table and a column rename needs no copy; only ADD, DROP and
        // MODIFY restructure the table.
        if (Kind == Action::RenameTable) {
            cursor.RenameTable(NewName);
            return;
        }
        cursor.OpenTable();
        if (Kind == Action::RenameColumn) {
            cursor.RenameField(OldName, NewName);
            return;
        }
        TQDBFieldDefs fields;
        TQDBIndexDefs indexes;
        TQDBConstraintDefs constraints;
        ReadDefinitions(cursor, fields, indexes, constraints);
        if (Kind == Action::Add) {
            for (const TSQLFieldDef& def : Fields) {
                // An existing field raises kErrSqlFieldExists, but inside this try it reaches the
                // caller wrapped as kErrSqlAlterTable.
                if (fields.FindField(def.Name)) {
                    if (def.IfNotExists) continue;
                    RaiseError(kErrSqlFieldExists, "Field by name '%s' already exists", def.Name);
                }
                def.ApplyTo(fields.AddField());
                ApplyColumnConstraints(def, constraints);
            }
        } else if (Kind == Action::Modify) {
            // MODIFY changes only the properties the statement gave; the field keeps its place and
            // name.
            for (const TSQLFieldDef& def : Fields) {
                TQDBFieldDef* field = fields.FindField(def.Name);
                if (!field) RaiseError(kErrSqlAlterFieldMissing, "Field '%s' not found", def.Name);
                def.ApplyTo(*field);
                ApplyColumnConstraints(def, constraints);
            }
        } else {
            for (const std::string& name : DropColumns) {
                const int32_t at = fields.IndexOf(name);
                if (at < 0) RaiseError(kErrSqlAlterFieldMissing, "Field '%s' not found", name);
                fields.Delete(at);
                // Indexes and constraints over the field go with it.
                for (int32_t i = indexes.Count() - 1; i >= 0; --i) {
                    const auto& columns = indexes.Index(i).Columns;
                    if (std::any_of(columns.begin(), columns.end(),
                                    [&](const TQDBIndexColumn& c) { return SameName(c.FieldName, name); })) {
                        indexes.Delete(i);
                    }
                }
                for (int32_t i = constraints.Count() - 1; i >= 0; --i) {
                    if (SameName(constraints.Constraint(i).Target.Name, name)) constraints.Delete(i);
                }
            }
        }
        // Index elements of ADD are added after the drops, so they go into the copy together with
        // the columns.
        ApplyIndexes(indexes);
        Restructure(cursor, fields, indexes, constraints);
    } catch (const EQDBException& e) {
        // Every other EQDBException, including those raised above, is wrapped in
        // kErrSqlAlterTable.
        if (e.NativeError() == kErrSqlInTransactionDDL) throw;
        RaiseError(kErrSqlAlterTable, "Error altering table: '%s'", e.Message());
    }
}

// ---- indexes ---------------------------------------------------------------------------------------------

void TQDBDDLCreateIndex::Execute(IQDBSQLHost& host) {
    RefuseInTransaction(host, "AddIndex");
    TQDBTableCursor table(host, Target);
    table.Cursor.OpenTable();
    TQDBIndexDefs scratch;
    TQDBIndexDef& def = AddIndexDef(scratch, Index);
    // CREATE INDEX never makes a primary index, even for a definition marked primary.
    def.Primary = false;
    table.Cursor.AddIndex(def);
}

void TQDBDDLDropIndex::Execute(IQDBSQLHost& host) {
    RefuseInTransaction(host, "DeleteIndex");
    TQDBTableCursor table(host, Target);
    table.Cursor.OpenTable();
    // The table is opened first because the index is deleted through the open cursor.
    table.Cursor.DeleteIndex(IndexName);
}

}  // namespace qdb

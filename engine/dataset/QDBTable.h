// TQDBTable: the table component — a dataset over one table of its database,
// opened by name, in storage order or in the order of an index, with the key
// search and range operations of that index, an optional master table whose
// current record it follows (MasterSource, MasterFields), and the table-level
// operations: create, delete, empty, rename, restructure, rename a field, add
// and delete an index, and the table copy that compaction uses. Dataset
// layer; calls the query layer (cursor) and below.
//
// Table-level operations work on a closed or open component as stated for
// each; all of them refuse to run while the database is in a transaction
// ("Cannot perform '%s' operation on a database in transaction").
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataset/QDBDataSet.h"

namespace qdb {

class TQDBLocalCursor;

// What CopyTableTo copies and where to.
struct TQDBCopyTableOptions {
    // The range OnCopyProgress moves through.
    int ProgressLow = 0;
    int ProgressHigh = 100;
    bool CopyIndexes = true;
    // An existing target table is deleted first (else "Table '%s.%s' already
    // exists", 30448).
    bool ReplaceExisting = false;
    // Field and record errors are collected in the error text instead of
    // ending the copy.
    bool IgnoreErrors = false;
    // The target database: a database component of this table's session by
    // name (empty: this table's database) ...
    std::string TargetDatabaseName;
    // ... or a database file, opened for the copy with TargetPassword.
    std::string TargetDatabaseFile;
    std::string TargetPassword;
};

class TQDBTable : public TQDBDataSet {
public:
    using TProgressEvent = std::function<void(TQDBTable&, int percentDone, bool& continueFlag)>;

    explicit TQDBTable(TQDBComponentOwner* owner = nullptr);
    ~TQDBTable() override;

    const std::string& TableName() const { return m_tableName; }
    // Only while closed.
    void SetTableName(const std::string& name);
    // The current index; empty = storage order. Setting it while open moves
    // to the first record in the new order; it clears IndexFieldNames.
    const std::string& IndexName() const { return m_indexName; }
    void SetIndexName(const std::string& name);
    // The index whose leading fields are these (";"-separated) becomes
    // current; clears IndexName. Open: "No index for fields '%s'" when none.
    const std::string& IndexFieldNames() const { return m_indexFieldNames; }
    void SetIndexFieldNames(const std::string& names);
    // Open the table for this component alone (only while closed).
    bool Exclusive() const { return m_exclusive; }
    void SetExclusive(bool exclusive);
    // The table exists in the database (false on any error).
    bool Exists();
    // The table's indexes: read at open (or by UpdateIndexDefs); what
    // CreateTable creates.
    TQDBDataIndexDefs IndexDefs;
    // Reads the definitions from the table without opening the component.
    void UpdateFieldDefs();
    void UpdateIndexDefs();
    void GetIndexNames(std::vector<std::string>& names);

    // ---- master-detail ----------------------------------------------------------------

    // The master dataset this table follows; MasterFields names the master's
    // fields (";"-separated) whose values limit this table's current index
    // (IndexName or IndexFieldNames): a range on the leading index fields,
    // renewed whenever the master moves or changes. Linking a table to
    // itself (also through other tables) raises "Circular datalinks are not
    // allowed".
    TQDBBaseDataSet* MasterSource() const { return m_master; }
    void SetMasterSource(TQDBBaseDataSet* master);
    const std::string& MasterFields() const { return m_masterFields; }
    void SetMasterFields(const std::string& fields);

    // ---- table-level operations ---------------------------------------------------

    // Creates the table from FieldDefs and IndexDefs (component closed).
    void CreateTable();
    // Drops the table (component closed); the table is taken for exclusive
    // use first, so a table another session or process has open is refused.
    void DeleteTable();
    // Deletes every record (open or closed); the table is held for exclusive
    // use meanwhile.
    void EmptyTable();
    // Component closed; TableName becomes the new name.
    void RenameTable(const std::string& newName);
    // Gives the table the structure of FieldDefs and IndexDefs (component
    // closed): the table is renamed "OLD_<name>", created anew, the records
    // are copied field by field by name (fields that are new get NULL) and
    // the old table is dropped; on failure the old table comes back.
    void RestructureTable();
    void RenameField(const std::string& oldName, const std::string& newName);
    // Adds an index (open or closed); fields, descFields and caseInsFields
    // are ";"-separated.
    void AddIndex(const std::string& name, const std::string& fields, TIndexOptions options = 0,
                  const std::string& descFields = {}, const std::string& caseInsFields = {});
    void DeleteIndex(const std::string& name);
    // Copies the table (definitions, indexes when asked, every record) to
    // newTableName in the target of options. errorText collects the
    // messages; continueFlag can be cleared by OnCopyProgress to stop ("Terminated by
    // User."). True when the copy ran to its end (with IgnoreErrors: also
    // when some fields or records failed). The component's current record
    // is kept.
    bool CopyTableTo(const std::string& newTableName, std::string& errorText, bool& continueFlag,
                     const TQDBCopyTableOptions& options = {});

    TDataSetNotifyEvent BeforeCopy, AfterCopy, BeforeRestructure, AfterRestructure;
    TProgressEvent OnCopyProgress, OnRestructureProgress;

    // Opens the cursor with the table layer's repair switch: a table whose
    // record page index does not agree with its records is repaired while
    // it opens (used by database repair).
    bool RepairOnOpen = false;

    // ---- key search and ranges (on the current index) ------------------------------

    // Key editing: field assignments go to the key buffer (index fields only:
    // "Field %s is not in the current index").
    void SetKey();
    void EditKey();
    // Searches the key buffer; true when found (it becomes current).
    bool GotoKey();
    // Moves to the first record at or after the key.
    void GotoNearest();
    bool FindKey(const std::vector<TQDBHostVariant>& values);
    void FindNearest(const std::vector<TQDBHostVariant>& values);
    void SetRangeStart();
    void SetRangeEnd();
    void EditRangeStart();
    void EditRangeEnd();
    void ApplyRange();
    void CancelRange();
    void SetRange(const std::vector<TQDBHostVariant>& startValues,
                  const std::vector<TQDBHostVariant>& endValues);
    // The next key buffer's bound excludes equal records.
    bool KeyExclusive = false;
    // How many leading index fields a key counts (0: all).
    int32_t KeyFieldCount = 0;

protected:
    std::unique_ptr<TQDBCursor> CreateCursor() override;
    void CursorOpened() override;
    void CursorClosing() override;
    uint8_t* StateBuffer() const override;
    void SetKeyFieldValue(TQDBField& field, const TQDBVariant& value) override;

private:
    class MasterLink;
    enum class KeyKind { Search = 0, RangeStart = 1, RangeEnd = 2 };
    struct KeyState {
        bool Exclusive = false;
        int32_t FieldCount = 0;
        bool Assigned = false;
    };

    // A cursor on the table for a structure operation on a closed component.
    std::unique_ptr<TQDBLocalCursor> OperationCursor();
    void ChooseIndex();
    void BeginKey(KeyKind kind, bool clear);
    void PostKey();
    void ApplyMasterRange();
    void FillKey(KeyKind kind, const std::vector<TQDBHostVariant>& values);
    bool CopyRecords(TQDBTable& target, std::string& errorText, bool& continueFlag,
                     const TQDBCopyTableOptions& options, bool byName);

    std::string m_tableName;
    std::string m_indexName;
    std::string m_indexFieldNames;
    bool m_exclusive = false;
    TQDBBaseDataSet* m_master = nullptr;
    std::string m_masterFields;
    std::unique_ptr<MasterLink> m_masterLink;
    KeyKind m_keyKind = KeyKind::Search;
    KeyState m_keys[3];
    bool m_rangeApplied = false;
};

}  // namespace qdb

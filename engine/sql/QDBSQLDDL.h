// The table and index statements: CREATE TABLE, DROP TABLE, TRUNCATE,
// ALTER TABLE, RENAME TABLE, CREATE INDEX and DROP INDEX, with the column
// and index definitions of their clauses. SQL layer; calls the query layer
// (cursor) and the tables layer (definitions).
//
//   CREATE TABLE [IF NOT EXISTS] [MEMORY] name ( element {, element} )
//     element := column-def | PRIMARY [KEY] [name] ( col {, col} ) | [UNIQUE] INDEX [name] ( col {, col} )
//     column-def := [IF NOT EXISTS] name type [( size )] { option }
//     type := a type name | AUTOINC ( base-type {, INCREMENT n | INITIALVALUE n | STARTVALUE n | MINVALUE n
//             | MAXVALUE n | NOMINVALUE | NOMAXVALUE | CYCLED | NOCYCLED} )
//     option := NOT NULL | NULL | DEFAULT value | DEFAULT NULL | MINVALUE value | NOMINVALUE | MAXVALUE value
//             | NOMAXVALUE | BLOBBLOCKSIZE n | BLOBCOMPRESSIONMODE n | BLOBCOMPRESSIONALGORITHM name
//             | PRIMARY [KEY] | UNIQUE
//     index columns take ASC, DESC, CASE and NOCASE after their names.
//   DROP TABLE [IF EXISTS] name;  TRUNCATE [TABLE] name;  RENAME [TABLE] name TO name
//   ALTER TABLE name ( ADD ( column-def | index element {, ...} ) | ADD column-def
//                    | DROP [COLUMN] col {, col} | DROP ( col {, col} )
//                    | MODIFY ( column-def {, column-def} ) | MODIFY column-def
//                    | RENAME [COLUMN] old TO new | RENAME TO new )
//   CREATE [UNIQUE] INDEX name ON table ( col [ASC|DESC] [CASE|NOCASE] {, ...} [PASSWORD 'pw'] )
//   DROP INDEX table . index [PASSWORD 'password']
// Definition statements count no rows and refuse to run inside a
// transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sql/QDBSQLCommand.h"
#include "sql/QDBSQLDataStatements.h"
#include "tables/QDBTypes.h"
#include "tables/QDBVariant.h"

namespace qdb {

class TQDBFieldDef;
class TQDBIndexDefs;

// A column definition: every property is applied only when it was given.
struct TSQLFieldDef {
    std::string Name;
    bool IfNotExists = false;
    std::optional<TQDBDeclaredType> DeclaredType;
    std::optional<int32_t> Size;
    std::optional<bool> Required;
    std::optional<int64_t> Increment;
    std::optional<int64_t> InitialValue;
    std::optional<int64_t> MinValue;
    std::optional<int64_t> MaxValue;
    std::optional<bool> Cycled;
    std::optional<TQDBVariant> DefaultValue;
    std::optional<TQDBVariant> MinimumValue;  // value bounds outside AUTOINC (NULL: none)
    std::optional<TQDBVariant> MaximumValue;
    std::optional<int32_t> BlobBlockSize;
    std::optional<uint8_t> BlobCompressionMode;
    std::optional<uint8_t> BlobCompressionAlgorithm;

    // Applies the given properties to a field definition.
    void ApplyTo(TQDBFieldDef& field) const;
};
using TSQLFieldDefs = std::vector<TSQLFieldDef>;

struct TSQLIndexColumn {
    std::string Name;
    bool Descending = false;
    bool CaseInsensitive = false;
};

struct TSQLIndexDef {
    std::string Name;  // made up when empty: C_PK$..., C_Unique$..., i$...
    bool Primary = false;
    bool Unique = false;
    std::vector<TSQLIndexColumn> Columns;
};

// Column and index definitions as CREATE TABLE and ALTER TABLE read them.
class TQDBDDLTableManipulation : public TQDBSQLCommand {
public:
    using TQDBSQLCommand::TQDBSQLCommand;
    TQDBSQLTableTarget Target;
    TSQLFieldDefs Fields;
    std::vector<TSQLIndexDef> Indexes;

protected:
    // name [. name] with MEMORY before it.
    void ParseTarget(int code);
    TSQLFieldDef ParseColumnDef(bool allowIfNotExists);
    void ParseIndexElement(bool primary, bool unique);
    // Reads "element {, element}" up to the closing ")" (the "(" is read).
    void ParseElements(bool allowIfNotExists);
    // Whether an index element starts here (PRIMARY, UNIQUE, INDEX).
    bool AtIndexElement() const;
    void ApplyIndexes(TQDBIndexDefs& indexes) const;

private:
    void ParseType(TSQLFieldDef& def);
    void ParseAutoinc(TSQLFieldDef& def);
    void ParseOptions(TSQLFieldDef& def);
    std::vector<TSQLIndexColumn> ParseIndexColumns();
    int64_t ReadInteger(int code);
};

class TQDBDDLCreateTable : public TQDBDDLTableManipulation {
public:
    explicit TQDBDDLCreateTable(TQDBLexer& lexer);
    void Execute(IQDBSQLHost& host) override;
    bool IfNotExists = false;
};

class TQDBDDLDropTable : public TQDBDDLTableManipulation {
public:
    explicit TQDBDDLDropTable(TQDBLexer& lexer);
    void Execute(IQDBSQLHost& host) override;
};

class TQDBDDLTruncateTable : public TQDBDDLTableManipulation {
public:
    explicit TQDBDDLTruncateTable(TQDBLexer& lexer);
    void Execute(IQDBSQLHost& host) override;
};

class TQDBDDLAlterTable : public TQDBDDLTableManipulation {
public:
    enum class Action : uint8_t { Add, Drop, Modify, RenameColumn, RenameTable };
    explicit TQDBDDLAlterTable(TQDBLexer& lexer);
    void Execute(IQDBSQLHost& host) override;

    Action Kind = Action::Add;
    std::vector<std::string> DropColumns;
    std::string OldName;
    std::string NewName;

protected:
    // RENAME [TABLE] old TO new, as its own statement.
    struct RenameOnly {};
    TQDBDDLAlterTable(TQDBLexer& lexer, RenameOnly);
    void ParseRenameTo();
};

class TQDBDDLRenameTable : public TQDBDDLAlterTable {
public:
    explicit TQDBDDLRenameTable(TQDBLexer& lexer);
};

class TQDBDDLCreateIndex : public TQDBSQLCommand {
public:
    explicit TQDBDDLCreateIndex(TQDBLexer& lexer);
    void Execute(IQDBSQLHost& host) override;
    TQDBSQLTableTarget Target;
    TSQLIndexDef Index;
};

class TQDBDDLDropIndex : public TQDBSQLCommand {
public:
    explicit TQDBDDLDropIndex(TQDBLexer& lexer);
    void Execute(IQDBSQLHost& host) override;
    TQDBSQLTableTarget Target;
    std::string IndexName;
};

}  // namespace qdb

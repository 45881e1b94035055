// Parsing of the table and index statements: column definitions with their
// options, index elements and the statement forms.
#include <algorithm>

#include "sql/QDBSQLDDL.h"
#include "sql/QDBSQLErrors.h"
#include "store/QDBExcept.h"
#include "store/QDBSystemDirectory.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBMetaObjectDef.h"

namespace qdb {

namespace {

// Types that take a size: the string types and the byte types.
bool TakesSize(TQDBDeclaredType t) {
    // Code(t) between 1 and 4 counts as sized, together with the two byte types. TakesSize decides
    // whether ParseType demands a "(n)" after the type name, and whether ApplyTo falls back to the
    // field's current size when none was given.
    return (Code(t) >= 1 && Code(t) <= 4) || t == TQDBDeclaredType::Bytes || t == TQDBDeclaredType::VarBytes;
}

// Maps an integer base type named inside AUTOINC(...) to its auto-increment counterpart, e.g.
// INTEGER gives AutoInc and WORD gives AutoIncWord. Any other type gives None, which ParseAutoinc
// reports as unsupported.
TQDBDeclaredType AutoincOf(TQDBDeclaredType base) {
    switch (base) {
        case TQDBDeclaredType::ShortInt:
            return TQDBDeclaredType::AutoIncShortInt;
        case TQDBDeclaredType::SmallInt:
            return TQDBDeclaredType::AutoIncSmallInt;
        case TQDBDeclaredType::Integer:
            return TQDBDeclaredType::AutoInc;
        case TQDBDeclaredType::LargeInt:
            return TQDBDeclaredType::AutoIncLargeInt;
        case TQDBDeclaredType::Byte:
            return TQDBDeclaredType::AutoIncByte;
        case TQDBDeclaredType::Word:
            return TQDBDeclaredType::AutoIncWord;
        case TQDBDeclaredType::Cardinal:
            return TQDBDeclaredType::AutoIncCardinal;
        default:
            return TQDBDeclaredType::None;
    }
}

// Gives the code for the BLOBCOMPRESSIONALGORITHM option. The name is compared in its UpperName
// form: ZLIB gives 1, BZIP gives 2, and any other name silently gives 0 rather than an error.
uint8_t CompressionByName(const std::string& name) {
    const std::string upper = UpperName(name);
    if (upper == "ZLIB") return 1;
    if (upper == "BZIP") return 2;
    return 0;
}

}  // namespace

// ---- column definitions ----------------------------------------------------------------------

void TSQLFieldDef::ApplyTo(TQDBFieldDef& field) const {
    // Only the parts the statement spelled out are written. Every optional left empty keeps the
    // field's current value, so applying a definition to an existing field changes just what was
    // named.
    field.SetName(Name);
    if (DeclaredType) {
        // With no size given, a sized type keeps the field's present size and any other type gets
        // 0. A size alone, with no type, resizes the field in its current type.
        field.SetType(*DeclaredType, Size.value_or(TakesSize(*DeclaredType) ? field.Size() : 0));
    } else if (Size) {
        field.SetSize(*Size);
    }
    if (Increment) field.Increment = *Increment;
    if (InitialValue) field.InitialValue = *InitialValue;
    if (MinValue) field.MinValue = *MinValue;
    if (MaxValue) field.MaxValue = *MaxValue;
    if (Cycled) field.Cycled = *Cycled;
    if (DefaultValue) field.DefaultValue = *DefaultValue;
    if (BlobBlockSize) field.BlobBlockSize = *BlobBlockSize;
    if (BlobCompressionMode) field.BlobCompressionMode = *BlobCompressionMode;
    if (BlobCompressionAlgorithm) field.BlobCompressionAlgorithm = *BlobCompressionAlgorithm;
}

int64_t TQDBDDLTableManipulation::ReadInteger(int code) {
    bool negative = false;
    // Accepts one leading sign: "-12" reads 12 and returns -12, and "+7" returns 7.
    if (Sym("-") || Sym("+")) {
        negative = Sym("-");
        Next();
    }
    if (!Is(TQDBTokenKind::Integer)) Found(code, "Decimal constant expected");
    int64_t value = 0;
    // A digit string too long for int64 makes stoll throw, and it is reported with the same
    // "Decimal constant expected" message as a non-number.
    try {
        value = std::stoll(Cur().text);
    } catch (...) {
        Found(code, "Decimal constant expected");
    }
    Next();
    return negative ? -value : value;
}

void TQDBDDLTableManipulation::ParseTarget(int code) {
    if (Kw(TQDBKeyword::Memory)) {
        Target.InMemory = true;
        Next();
    }
    Target.TableName = ReadName(code, "Table name expected");
    // A dotted name "a.b" moves "a" into DatabaseName and reads "b" as the table. Without a dot
    // DatabaseName stays empty, which the data statements treat as the host's own database.
    if (Is(TQDBTokenKind::Dot)) {
        Next();
        Target.DatabaseName = std::move(Target.TableName);
        Target.TableName = ReadName(code, "Table name expected");
    }
}

// Parses the part after the AUTOINC word: "(", the base type, any number of ", option" entries in
// any order, then ")". A repeated option overwrites the earlier one.
void TQDBDDLTableManipulation::ParseAutoinc(TSQLFieldDef& def) {
    ExpectOpen(kErrSqlSizeParen);
    // This reference into the token list is used for the type lookup and the error message before
    // Next moves on.
    const TQDBToken& base = Cur();
    if (!(Is(TQDBTokenKind::Word) || Is(TQDBTokenKind::Keyword))) UnexpectedToken(kErrSqlAutoincUnexpected);
    const TQDBDeclaredType type = AutoincOf(DeclaredTypeByName(base.text));
    if (type == TQDBDeclaredType::None) {
        RaiseError(kErrSqlAutoincType, "Unsupported Autoinc DataType (%s) found at line %d, column %d",
                   base.text, base.line, base.column);
    }
    def.DeclaredType = type;
    Next();
    while (Is(TQDBTokenKind::Comma)) {
        Next();
        if (Kw(TQDBKeyword::Increment)) {
            Next();
            def.Increment = ReadInteger(kErrSqlSizeNumber);
        } else if (Kw(TQDBKeyword::InitialValue) || Kw(TQDBKeyword::StartValue)) {
            Next();
            def.InitialValue = ReadInteger(kErrSqlSizeNumber);
        } else if (Kw(TQDBKeyword::MinValue)) {
            Next();
            def.MinValue = ReadInteger(kErrSqlSizeNumber);
        } else if (Kw(TQDBKeyword::MaxValue)) {
            Next();
            def.MaxValue = ReadInteger(kErrSqlSizeNumber);
        } else if (Kw(TQDBKeyword::NoMinValue)) {
            Next();
            // NOMINVALUE and NOMAXVALUE store the widest bounds, 0 and INT64_MAX, rather than
            // leaving the optional empty.
            def.MinValue = 0;
        } else if (Kw(TQDBKeyword::NoMaxValue)) {
            Next();
            def.MaxValue = INT64_MAX;
        } else if (Kw(TQDBKeyword::Cycled)) {
            Next();
            def.Cycled = true;
        } else if (Kw(TQDBKeyword::NoCycled)) {
            Next();
            def.Cycled = false;
        } else {
            UnexpectedToken(kErrSqlAutoincUnexpected);
        }
    }
    ExpectClose(kErrSqlSizeClose, "')' or ',' symbol expected");
}

void TQDBDDLTableManipulation::ParseType(TSQLFieldDef& def) {
    if (!(Is(TQDBTokenKind::Word) || Is(TQDBTokenKind::Keyword)))
        Found(kErrSqlColumnType, "Field type expected");
    const TQDBToken& name = Cur();
    // AUTOINC counts as the sequence form only when the token right after it is "("; this peeks
    // one token ahead in the lexer's list. A bare AUTOINC goes on to the normal lookup by name
    // below.
    if (name.IsKeyword(TQDBKeyword::AutoInc) &&
        Lexer().Tokens().size() > static_cast<size_t>(Lexer().ReadPosition() + 1) &&
        Lexer().Tokens()[static_cast<size_t>(Lexer().ReadPosition() + 1)].kind == TQDBTokenKind::OpenParen) {
        Next();
        ParseAutoinc(def);
        return;
    }
    const TQDBDeclaredType type = DeclaredTypeByName(name.text);
    if (type == TQDBDeclaredType::None) {
        RaiseError(kErrSqlUnknownType, "Unknown field type '%s' at line %d, column %d", name.text, name.line,
                   name.column);
    }
    def.DeclaredType = type;
    Next();
    // For sized types the size is mandatory: VARCHAR(40) stores 40, while a bare VARCHAR stops at
    // the missing "(".
    if (!TakesSize(type)) return;
    if (!Is(TQDBTokenKind::OpenParen)) Found(kErrSqlSizeParen, "'(' symbol expected");
    Next();
    const int64_t size = ReadInteger(kErrSqlSizeNumber);
    // The size must be non-negative and fit an int32, so VARCHAR(-1) and VARCHAR(3000000000) are
    // both rejected.
    if (size < 0 || size > INT32_MAX) Found(kErrSqlSizeNumber, "Decimal constant expected");
    def.Size = static_cast<int32_t>(size);
    ExpectClose(kErrSqlSizeClose, "')' or ',' symbol expected");
}

void TQDBDDLTableManipulation::ParseOptions(TSQLFieldDef& def) {
    // Reads one option value. Integers become LargeInt, and so do floats when asLargeInt is set
    // (MINVALUE/MAXVALUE), truncated: MINVALUE 2.7 stores 2 while DEFAULT 2.7 stores the float
    // 2.7. A parameter with a bound value is copied, and a missing value before ",", ")" or the
    // end is an error. Anything else, such as strings and words, is kept as text.
    auto valueToken = [&](bool asLargeInt) {
        TQDBVariant value;
        bool negative = false;
        if (Sym("-") || Sym("+")) {
            negative = Sym("-");
            Next();
        }
        const TQDBToken& t = Cur();
        if (t.kind == TQDBTokenKind::Integer || (asLargeInt && t.kind == TQDBTokenKind::Float)) {
            value.Clear(TQDBStorageType::LargeInt);
            value.SetLargeInt((negative ? -1 : 1) * static_cast<int64_t>(std::stod(t.text)));
        } else if (t.kind == TQDBTokenKind::Float) {
            value.Clear(TQDBStorageType::Float);
            value.SetDouble((negative ? -1 : 1) * std::stod(t.text));
        } else if (t.kind == TQDBTokenKind::Parameter && t.value) {
            value = *t.value;
        } else if (t.kind == TQDBTokenKind::None || t.kind == TQDBTokenKind::Comma ||
                   t.kind == TQDBTokenKind::CloseParen) {
            Found(kErrSqlColumnListEnd, "Value expected");
        } else {
            value.Clear(TQDBStorageType::String);
            value.SetAnsiString(t.text);
        }
        Next();
        return value;
    };
    // Options come in any order and may repeat. The loop stops at the first token that is no
    // option without consuming it, leaving the "," or ")" to the element list.
    for (;;) {
        if (Kw(TQDBKeyword::Not)) {
            Next();
            if (!Kw(TQDBKeyword::Null)) Found(kErrSqlNotNull, "'NULL' expected (for NOT NULL)");
            Next();
            // NOT NULL and NULL both write Required, so the last one given wins.
            def.Required = true;
        } else if (Kw(TQDBKeyword::Null)) {
            Next();
            def.Required = false;
        } else if (Kw(TQDBKeyword::Default)) {
            // DEFAULT NULL also counts as declared, since it stores an empty variant in the
            // optional, so any second DEFAULT for the column is an error.
            if (def.DefaultValue) {
                RaiseError(kErrSqlDefaultTwice, "default value for column '%s' declared twice", def.Name);
            }
            Next();
            if (Kw(TQDBKeyword::Null)) {
                Next();
                def.DefaultValue = TQDBVariant();
            } else {
                def.DefaultValue = valueToken(false);
            }
        } else if (Kw(TQDBKeyword::MinValue)) {
            Next();
            def.MinimumValue = valueToken(true);
        } else if (Kw(TQDBKeyword::NoMinValue)) {
            Next();
            def.MinimumValue = TQDBVariant();
        } else if (Kw(TQDBKeyword::MaxValue)) {
            Next();
            def.MaximumValue = valueToken(true);
        } else if (Kw(TQDBKeyword::NoMaxValue)) {
            Next();
            def.MaximumValue = TQDBVariant();
        } else if (Kw(TQDBKeyword::BlobBlockSize)) {
            Next();
            // Out-of-range block sizes are clamped instead of rejected, so -5 becomes 0.
            def.BlobBlockSize =
                static_cast<int32_t>(std::clamp<int64_t>(ReadInteger(kErrSqlSizeNumber), 0, INT32_MAX));
        } else if (Kw(TQDBKeyword::BlobCompressionMode)) {
            Next();
            // The compression mode is clamped to 0..9, e.g. 12 becomes 9 and -3 becomes 0.
            def.BlobCompressionMode =
                static_cast<uint8_t>(std::clamp<int64_t>(ReadInteger(kErrSqlSizeNumber), 0, 9));
        } else if (Kw(TQDBKeyword::BlobCompressionAlgorithm)) {
            Next();
            def.BlobCompressionAlgorithm =
                CompressionByName(ReadName(kErrSqlColumnType, "Compression name expected"));
        } else if (Kw(TQDBKeyword::Primary)) {
            Next();
            if (Kw(TQDBKeyword::Key)) Next();
            // A column-level PRIMARY [KEY] or UNIQUE adds an unnamed single-column index to
            // Indexes, the same list that table-level index elements fill.
            Indexes.push_back(TSQLIndexDef{"", true, false, {TSQLIndexColumn{def.Name}}});
        } else if (Kw(TQDBKeyword::Unique)) {
            Next();
            Indexes.push_back(TSQLIndexDef{"", false, true, {TSQLIndexColumn{def.Name}}});
        } else {
            return;
        }
    }
}

TSQLFieldDef TQDBDDLTableManipulation::ParseColumnDef(bool allowIfNotExists) {
    TSQLFieldDef def;
    // IF NOT EXISTS before a column name is parsed only when allowIfNotExists is set, as on the
    // ALTER TABLE ADD paths. Otherwise an IF token goes straight to the name check.
    if (allowIfNotExists && Kw(TQDBKeyword::If)) {
        Next();
        if (!Kw(TQDBKeyword::Not)) TokenExpected(kErrSqlIfNotExists, "NOT");
        Next();
        if (!Kw(TQDBKeyword::Exists)) TokenExpected(kErrSqlIfNotExists, "EXISTS");
        Next();
        def.IfNotExists = true;
    }
    // A quoted string is also accepted as a column name.
    if (!(AtPlainName(false) || Is(TQDBTokenKind::String))) Found(kErrSqlColumnName, "Field name expected");
    def.Name = NameText();
    Next();
    ParseType(def);
    ParseOptions(def);
    return def;
}

// Reads "(name [ASC|DESC|CASE|NOCASE]..., ...)" for a table-level index. Unlike CREATE INDEX, a
// token that is no modifier ends the column, and the list must then close with ")".
std::vector<TSQLIndexColumn> TQDBDDLTableManipulation::ParseIndexColumns() {
    if (!Is(TQDBTokenKind::OpenParen)) Found(kErrSqlIndexParen, "'(' symbol expected");
    Next();
    std::vector<TSQLIndexColumn> columns;
    do {
        // The comma that kept the do-while going is consumed here, at the top of the next pass.
        if (Is(TQDBTokenKind::Comma)) Next();
        TSQLIndexColumn column;
        column.Name = ReadName(kErrSqlIndexColumn, "Field name expected");
        // Modifiers may repeat and the last one wins; e.g. "a DESC ASC" leaves the column
        // ascending.
        for (;;) {
            if (Kw(TQDBKeyword::Asc)) {
                column.Descending = false;
            } else if (Kw(TQDBKeyword::Desc)) {
                column.Descending = true;
            } else if (Cur().kind == TQDBTokenKind::Word && SameName(Cur().text, "CASE")) {
                column.CaseInsensitive = false;
            } else if (Kw(TQDBKeyword::Case)) {
                column.CaseInsensitive = false;
            } else if (Kw(TQDBKeyword::NoCase)) {
                column.CaseInsensitive = true;
            } else {
                break;
            }
            Next();
        }
        columns.push_back(std::move(column));
    } while (Is(TQDBTokenKind::Comma));
    if (!Is(TQDBTokenKind::CloseParen)) Found(kErrSqlIndexListEnd, "')' or ',' symbol expected");
    Next();
    return columns;
}

// True at the words that start a table-level index element; ALTER TABLE ADD uses it to tell an
// index from a column when no "(" follows.
bool TQDBDDLTableManipulation::AtIndexElement() const {
    return Kw(TQDBKeyword::Primary) || Kw(TQDBKeyword::Unique) || Kw(TQDBKeyword::Index);
}

// The current token is still PRIMARY, UNIQUE or INDEX on entry. The forms are PRIMARY [KEY] [name]
// (columns) and [UNIQUE] INDEX [name] (columns), so a table-level UNIQUE must be followed by
// INDEX.
void TQDBDDLTableManipulation::ParseIndexElement(bool primary, bool unique) {
    TSQLIndexDef index;
    index.Primary = primary;
    index.Unique = unique;
    if (primary) {
        Next();
        if (Kw(TQDBKeyword::Key)) Next();
    } else {
        if (Kw(TQDBKeyword::Unique)) Next();
        if (!Kw(TQDBKeyword::Index)) Found(kErrSqlIndexKeyword, "'INDEX' keyword expected");
        Next();
    }
    // The index name is optional and is read only when the column list does not follow directly.
    if (!Is(TQDBTokenKind::OpenParen)) index.Name = ReadName(kErrSqlIndexName, "index name expected");
    index.Columns = ParseIndexColumns();
    Indexes.push_back(std::move(index));
}

// Expects the "(" to be consumed already. It reads comma-separated index elements and column
// definitions up to the closing ")", which it consumes.
void TQDBDDLTableManipulation::ParseElements(bool allowIfNotExists) {
    do {
        if (Is(TQDBTokenKind::Comma)) Next();
        if (Kw(TQDBKeyword::Primary)) {
            ParseIndexElement(true, false);
        } else if (Kw(TQDBKeyword::Unique) || Kw(TQDBKeyword::Index)) {
            ParseIndexElement(false, Kw(TQDBKeyword::Unique));
        } else {
            Fields.push_back(ParseColumnDef(allowIfNotExists));
        }
    } while (Is(TQDBTokenKind::Comma));
    if (!Is(TQDBTokenKind::CloseParen)) Found(kErrSqlColumnListEnd, "')' or ',' symbol expected");
    Next();
}

// ---- statements ----------------------------------------------------------------------------------

TQDBDDLCreateTable::TQDBDDLCreateTable(TQDBLexer& lexer) : TQDBDDLTableManipulation(lexer) {
    // The two leading words are skipped without being checked.
    Next();  // CREATE
    Next();  // TABLE
    if (Kw(TQDBKeyword::If)) {
        Next();
        if (!Kw(TQDBKeyword::Not)) TokenExpected(kErrSqlIfNotExists, "NOT");
        Next();
        if (!Kw(TQDBKeyword::Exists)) TokenExpected(kErrSqlIfNotExists, "EXISTS");
        Next();
        IfNotExists = true;
    }
    ParseTarget(kErrSqlTableName);
    // Example: CREATE TABLE IF NOT EXISTS db.t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40))
    // sets IfNotExists, DatabaseName "db" and TableName "t". It adds two Fields and one primary
    // index from the column option.
    if (!Is(TQDBTokenKind::OpenParen)) Found(kErrSqlSizeParen, "'(' symbol expected");
    Next();
    // Columns in CREATE TABLE may not carry IF NOT EXISTS.
    ParseElements(false);
}

TQDBDDLDropTable::TQDBDDLDropTable(TQDBLexer& lexer) : TQDBDDLTableManipulation(lexer) {
    Next();  // DROP
    Next();  // TABLE
    if (Kw(TQDBKeyword::If)) {
        Next();
        if (!Kw(TQDBKeyword::Exists)) TokenExpected(kErrSqlIfNotExists, "EXISTS");
        Next();
    }
    ParseTarget(kErrSqlTableName);
}

TQDBDDLTruncateTable::TQDBDDLTruncateTable(TQDBLexer& lexer) : TQDBDDLTableManipulation(lexer) {
    Next();  // TRUNCATE
    // The TABLE word is optional after TRUNCATE.
    if (Kw(TQDBKeyword::Table)) Next();
    ParseTarget(kErrSqlTableName);
}

TQDBDDLAlterTable::TQDBDDLAlterTable(TQDBLexer& lexer) : TQDBDDLTableManipulation(lexer) {
    Next();  // ALTER
    Next();  // TABLE
    ParseTarget(kErrSqlTableName);
    if (Kw(TQDBKeyword::Add)) {
        Kind = Action::Add;
        Next();
        // ADD takes three forms: a parenthesised element list whose columns may carry IF NOT
        // EXISTS, a single index element, or a single [COLUMN] definition.
        if (Is(TQDBTokenKind::OpenParen)) {
            Next();
            ParseElements(true);
        } else if (AtIndexElement()) {
            // Both Kw checks run before ParseIndexElement moves on, so the flags reflect the word
            // that starts the element.
            ParseIndexElement(Kw(TQDBKeyword::Primary), Kw(TQDBKeyword::Unique));
        } else {
            if (Kw(TQDBKeyword::Column)) Next();
            Fields.push_back(ParseColumnDef(true));
        }
    } else if (Kw(TQDBKeyword::Drop)) {
        Kind = Action::Drop;
        Next();
        // Accepts both "DROP a, b" and "DROP (COLUMN a, b)"; the COLUMN word is recognised only
        // before the first name.
        const bool parenthesised = Is(TQDBTokenKind::OpenParen);
        if (parenthesised) Next();
        if (Kw(TQDBKeyword::Column)) Next();
        DropColumns.push_back(ReadName(kErrSqlColumnName, "Field name expected"));
        while (Is(TQDBTokenKind::Comma)) {
            Next();
            DropColumns.push_back(ReadName(kErrSqlColumnName, "Field name expected"));
        }
        if (parenthesised) ExpectClose(kErrSqlColumnListEnd, "')' or ',' symbol expected");
    } else if (Kw(TQDBKeyword::Modify)) {
        Kind = Action::Modify;
        Next();
        if (Is(TQDBTokenKind::OpenParen)) {
            Next();
            // The parenthesised MODIFY list goes through ParseElements, so it may hold index
            // elements as well as column definitions.
            ParseElements(false);
        } else {
            if (Kw(TQDBKeyword::Column)) Next();
            Fields.push_back(ParseColumnDef(false));
        }
    } else if (Kw(TQDBKeyword::Rename)) {
        Next();
        // RENAME TO name renames the table, while RENAME [COLUMN] old TO new renames a column.
        if (Kw(TQDBKeyword::To)) {
            Kind = Action::RenameTable;
            Next();
            NewName = ReadName(kErrSqlTableName, "Table name expected");
            return;
        }
        Kind = Action::RenameColumn;
        if (Kw(TQDBKeyword::Column)) Next();
        OldName = ReadName(kErrSqlColumnName, "Field name expected");
        if (!Kw(TQDBKeyword::To)) TokenExpected(kErrSqlRenameTo, "TO");
        Next();
        NewName = ReadName(kErrSqlColumnName, "Field name expected");
    } else {
        Found(kErrSqlAlterWord, "ADD, DROP or MODIFY keyword expected");
    }
}

// Parses nothing; the derived RENAME statement drives the parsing itself while reusing the ALTER
// fields.
TQDBDDLAlterTable::TQDBDDLAlterTable(TQDBLexer& lexer, RenameOnly) : TQDBDDLTableManipulation(lexer) {}

// Expects the tokens from the table name on: the target, TO, then the new name.
void TQDBDDLAlterTable::ParseRenameTo() {
    Kind = Action::RenameTable;
    ParseTarget(kErrSqlTableName);
    if (!Kw(TQDBKeyword::To)) TokenExpected(kErrSqlRenameTo, "TO");
    Next();
    NewName = ReadName(kErrSqlTableName, "Table name expected");
}

TQDBDDLRenameTable::TQDBDDLRenameTable(TQDBLexer& lexer) : TQDBDDLAlterTable(lexer, RenameOnly{}) {
    Next();  // RENAME
    if (Kw(TQDBKeyword::Table)) Next();
    // A statement that ends right after RENAME [TABLE] gets its own error rather than a
    // missing-name one.
    if (AtEnd()) UnexpectedEnd(kErrSqlRenameEnd);
    ParseRenameTo();
}

// Parses CREATE [UNIQUE] INDEX name ON [MEMORY] table (column [modifiers], ..., [PASSWORD 'x']).
// Here the table name has one part only.
TQDBDDLCreateIndex::TQDBDDLCreateIndex(TQDBLexer& lexer) : TQDBSQLCommand(lexer) {
    Next();  // CREATE
    if (Kw(TQDBKeyword::Unique)) {
        Index.Unique = true;
        Next();
    }
    if (!Kw(TQDBKeyword::Index)) Found(kErrSqlIndexKeyword, "'INDEX' keyword expected");
    Next();
    Index.Name = ReadName(kErrSqlIndexName, "index name expected");
    if (!Kw(TQDBKeyword::On)) Found(kErrSqlIndexOn, "'ON' keyword expected");
    Next();
    if (Kw(TQDBKeyword::Memory)) {
        Target.InMemory = true;
        Next();
    }
    Target.TableName = ReadName(kErrSqlIndexTable, "Table name expected");
    if (!Is(TQDBTokenKind::OpenParen)) Found(kErrSqlIndexParen, "'(' symbol expected");
    Next();
    do {
        if (Is(TQDBTokenKind::Comma)) Next();
        // PASSWORD may appear as an entry of the column list. A continue in a do-while jumps to
        // the loop condition, so a trailing PASSWORD still ends at ")".
        if (Kw(TQDBKeyword::Password)) {
            Next();
            if (!Is(TQDBTokenKind::String)) {
                Found(kErrSqlPasswordQuoted, "Quoted password expected (for PASSWORD \"passwordData\")");
            }
            Target.Password = Cur().text;
            Next();
            continue;
        }
        TSQLIndexColumn column;
        column.Name = ReadName(kErrSqlIndexColumn, "Field name expected");
        // Modifiers; any other token up to the next "," or ")" is passed over.
        while (!AtEnd() && !Is(TQDBTokenKind::Comma) && !Is(TQDBTokenKind::CloseParen)) {
            // The modifiers are checked in sequence and the last one wins, so "a DESC ASC" is
            // ascending.
            if (Kw(TQDBKeyword::Asc)) column.Descending = false;
            if (Kw(TQDBKeyword::Desc)) column.Descending = true;
            if (Kw(TQDBKeyword::Case)) column.CaseInsensitive = false;
            if (Kw(TQDBKeyword::NoCase)) column.CaseInsensitive = true;
            Next();
        }
        Index.Columns.push_back(std::move(column));
    } while (Is(TQDBTokenKind::Comma));
    if (!Is(TQDBTokenKind::CloseParen)) Found(kErrSqlIndexListEnd, "')' or ',' symbol expected");
    Next();
}

// Parses DROP INDEX [MEMORY] table.index [PASSWORD 'x']; the dot between table and index is
// required.
TQDBDDLDropIndex::TQDBDDLDropIndex(TQDBLexer& lexer) : TQDBSQLCommand(lexer) {
    Next();  // DROP
    Next();  // INDEX
    if (Kw(TQDBKeyword::Memory)) {
        Target.InMemory = true;
        Next();
    }
    Target.TableName = ReadName(kErrSqlDropIndex, "Table name expected");
    if (!Is(TQDBTokenKind::Dot)) TokenExpected(kErrSqlDropIndex, ".");
    Next();
    IndexName = ReadName(kErrSqlIndexName, "index name expected");
    if (Kw(TQDBKeyword::Password)) {
        Next();
        if (!Is(TQDBTokenKind::String)) {
            Found(kErrSqlPasswordQuoted, "Quoted password expected (for PASSWORD \"passwordData\")");
        }
        Target.Password = Cur().text;
        Next();
    }
}

}  // namespace qdb

// The type table and the lookups over it.
#include "tables/QDBTypes.h"

#include "store/QDBExcept.h"
#include "tables/QDBTableErrors.h"

namespace qdb {

namespace {

using D = TQDBDeclaredType;
using S = TQDBStorageType;
using F = TFieldType;

// Row order matters: lookups take the first matching row. Several rows exist
// only so that a dataset field type finds its way back to a declared type
// (the second FLOAT row, the last three BLOB rows, the WIDECLOB row).
constexpr TQDBTypeRow kTypeTable[] = {
    {D::Char, "CHAR", S::Char, F::ftFixedChar},
    {D::Char, "FIXEDCHAR", S::Char, F::ftFixedChar},
    {D::String, "STRING", S::String, F::ftString},
    {D::String, "VARCHAR", S::String, F::ftString},
    {D::String, "VARCHAR2", S::String, F::ftString},
    {D::WideChar, "WIDECHAR", S::WideChar, F::ftWideString},
    {D::WideChar, "FIXEDWIDECHAR", S::WideChar, F::ftWideString},
    {D::WideString, "WIDESTRING", S::WideString, F::ftWideString},
    {D::WideString, "WIDEVARCHAR", S::WideString, F::ftWideString},
    {D::SmallInt, "SMALLINT", S::SmallInt, F::ftSmallint},
    {D::SmallInt, "SIGNEDINT16", S::SmallInt, F::ftSmallint},
    {D::ShortInt, "SHORTINT", S::ShortInt, F::ftSmallint},
    {D::ShortInt, "SIGNEDINT8", S::ShortInt, F::ftSmallint},
    {D::Integer, "INTEGER", S::Integer, F::ftInteger},
    {D::Integer, "SIGNEDINT32", S::Integer, F::ftInteger},
    {D::LargeInt, "LARGEINT", S::LargeInt, F::ftLargeint},
    {D::LargeInt, "INT64", S::LargeInt, F::ftLargeint},
    {D::LargeInt, "SIGNEDINT64", S::LargeInt, F::ftLargeint},
    {D::Word, "WORD", S::Word, F::ftWord},
    {D::Word, "UNSIGNEDINT16", S::Word, F::ftWord},
    {D::Byte, "BYTE", S::Byte, F::ftWord},
    {D::Byte, "UNSIGNEDINT8", S::Byte, F::ftWord},
    {D::Cardinal, "CARDINAL", S::Cardinal, F::ftLargeint},
    {D::Cardinal, "UNSIGNEDINT32", S::Cardinal, F::ftLargeint},
    {D::AutoInc, "AUTOINC", S::Integer, F::ftAutoInc},
    {D::AutoIncShortInt, "AUTOINCSHORTINT", S::ShortInt, F::ftAutoInc},
    {D::AutoIncSmallInt, "AUTOINCSMALLINT", S::SmallInt, F::ftAutoInc},
    {D::AutoIncInteger, "AUTOINCINTEGER", S::Integer, F::ftAutoInc},
    {D::AutoIncLargeInt, "AUTOINCLARGEINT", S::LargeInt, F::ftLargeint},
    {D::AutoIncByte, "AUTOINCBYTE", S::Byte, F::ftAutoInc},
    {D::AutoIncWord, "AUTOINCWORD", S::Word, F::ftAutoInc},
    {D::AutoIncCardinal, "AUTOINCCARDINAL", S::Cardinal, F::ftAutoInc},
    {D::Double, "FLOAT", S::Float, F::ftFloat},
    {D::Double, "FLOAT", S::Float, F::ftBCD},
    {D::Single, "SINGLE", S::Single, F::ftFloat},
    {D::Double, "DOUBLE", S::Float, F::ftFloat},
    {D::Extended, "EXTENDED", S::Extended, F::ftFloat},
    {D::Logical, "LOGICAL", S::Logical, F::ftBoolean},
    {D::Logical, "BOOLEAN", S::Logical, F::ftBoolean},
    {D::Logical, "BOOL", S::Logical, F::ftBoolean},
    {D::Logical, "BIT", S::Logical, F::ftBoolean},
    {D::Currency, "CURRENCY", S::Currency, F::ftCurrency},
    {D::Currency, "MONEY", S::Currency, F::ftCurrency},
    {D::Date, "DATE", S::Date, F::ftDate},
    {D::Time, "TIME", S::Time, F::ftTime},
    {D::DateTime, "DATETIME", S::DateTime, F::ftDateTime},
    {D::TimeStamp, "TIMESTAMP", S::DateTime, F::ftTimeStamp},
    {D::Bytes, "BYTES", S::Bytes, F::ftBytes},
    {D::VarBytes, "VARBYTES", S::VarBytes, F::ftVarBytes},
    {D::Blob, "BLOB", S::Blob, F::ftBlob},
    {D::Blob, "BLOB", S::Blob, F::ftParadoxOle},
    {D::Blob, "BLOB", S::Blob, F::ftTypedBinary},
    {D::Blob, "BLOB", S::Blob, F::ftDBaseOle},
    {D::Graphic, "GRAPHIC", S::Blob, F::ftGraphic},
    {D::Memo, "MEMO", S::Memo, F::ftMemo},
    {D::Memo, "CLOB", S::Memo, F::ftMemo},
    {D::FormattedMemo, "FORMATTEDMEMO", S::Memo, F::ftFmtMemo},
    {D::WideMemo, "WIDEMEMO", S::WideMemo, F::ftBlob},
    {D::WideMemo, "WIDECLOB", S::WideMemo, F::ftMemo},
    {D::Guid, "GUID", S::Char, F::ftGuid},
};

// The row count is derived from the array itself, so the assert below fails to compile if a row is
// added or removed without keeping the 60 rows the header promises.
constexpr int kTypeTableSize = static_cast<int>(sizeof kTypeTable / sizeof kTypeTable[0]);
static_assert(kTypeTableSize == 60);

constexpr std::string_view kUnknownName = "Unknown";

// The first match wins, so for Double it returns the first FLOAT row rather than the DOUBLE row,
// and DeclaredTypeName(Double) answers "FLOAT".
const TQDBTypeRow* FirstRowOfDeclared(TQDBDeclaredType declared) {
    for (const auto& row : kTypeTable)
        if (row.declared == declared) return &row;
    return nullptr;
}

// The first match by storage picks the canonical row: Integer storage finds the INTEGER row before
// AUTOINC, Float finds FLOAT and Char finds CHAR, so the AutoInc and Guid types never come back
// from a storage lookup.
const TQDBTypeRow* FirstRowOfStorage(TQDBStorageType storage) {
    for (const auto& row : kTypeTable)
        if (row.storage == storage) return &row;
    return nullptr;
}

char AsciiUpper(char c) {
    // Only a to z are shifted, so bytes outside ASCII compare unchanged, whatever the locale.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameAsciiNoCase(std::string_view a, std::string_view b) {
    // The sizes are checked first, so a name differing only in length is rejected before any
    // character comparison.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

bool InRange(int v, int lo, int hi) {
    // Both ends are inclusive: InRange(18, 18, 20) and InRange(20, 18, 20) are true.
    return v >= lo && v <= hi;
}

}  // namespace

const TQDBTypeRow* TypeTable() {
    return kTypeTable;
}
int TypeTableSize() {
    return kTypeTableSize;
}

TQDBStorageType DeclaredToStorage(TQDBDeclaredType declared) {
    const TQDBTypeRow* row = FirstRowOfDeclared(declared);
    return row ? row->storage : TQDBStorageType::None;
}

TQDBDeclaredType StorageToDeclared(TQDBStorageType storage) {
    const TQDBTypeRow* row = FirstRowOfStorage(storage);
    return row ? row->declared : TQDBDeclaredType::None;
}

TQDBDeclaredType FieldTypeToDeclared(TFieldType fieldType) {
    // Rows are scanned in order, so ftWideString gives WideChar, ftLargeint gives LargeInt before
    // Cardinal, ftBlob gives Blob before WideMemo, and ftBCD reaches Double only through the
    // second FLOAT row.
    for (const auto& row : kTypeTable)
        if (row.fieldType == fieldType) return row.declared;
    return TQDBDeclaredType::None;
}

TFieldType DeclaredToFieldType(TQDBDeclaredType declared) {
    const TQDBTypeRow* row = FirstRowOfDeclared(declared);
    // For WideMemo the first row gives ftBlob, while the WIDECLOB row, with ftMemo, serves only
    // the reverse lookup.
    return row ? row->fieldType : TFieldType::ftUnknown;
}

std::string_view DeclaredTypeName(TQDBDeclaredType declared) {
    const TQDBTypeRow* row = FirstRowOfDeclared(declared);
    return row ? std::string_view(row->name) : kUnknownName;
}

std::string_view StorageTypeName(TQDBStorageType storage) {
    const TQDBTypeRow* row = FirstRowOfStorage(storage);
    return row ? std::string_view(row->name) : kUnknownName;
}

TQDBDeclaredType DeclaredTypeByName(std::string_view name) {
    // Names are compared whole, with ASCII case ignored, so "varchar" gives String and "double"
    // gives Double, while a prefix such as "VAR" gives None.
    for (const auto& row : kTypeTable)
        if (SameAsciiNoCase(row.name, name)) return row.declared;
    return TQDBDeclaredType::None;
}

int64_t StorageValueSize(TQDBStorageType storage, int64_t n) {
    switch (storage) {
        case TQDBStorageType::Char:
        case TQDBStorageType::String:
            // A fixed or variable ANSI string takes its characters plus one byte, so a field of 10
            // characters takes 11 bytes.
            return n + 1;
        case TQDBStorageType::WideChar:
        case TQDBStorageType::WideString:
            // Wide strings take two bytes per character including the extra one, so a field of 20
            // characters takes 42 bytes.
            return (n + 1) * 2;
        case TQDBStorageType::ShortInt:
        case TQDBStorageType::Byte:
            return 1;
        case TQDBStorageType::SmallInt:
        case TQDBStorageType::Word:
        case TQDBStorageType::Logical:
            return 2;
        case TQDBStorageType::Integer:
        case TQDBStorageType::Cardinal:
        case TQDBStorageType::Single:
        case TQDBStorageType::Date:
        case TQDBStorageType::Time:
            return 4;
        case TQDBStorageType::LargeInt:
        case TQDBStorageType::Float:
        case TQDBStorageType::DateTime:
        case TQDBStorageType::Currency:
            return 8;
        case TQDBStorageType::Extended:
            return 10;
        case TQDBStorageType::Blob:
        case TQDBStorageType::Memo:
        case TQDBStorageType::WideMemo:
            // Every BLOB kind takes the same 10-byte reference in memory, whatever n is.
            return kBlobMemorySize;
        case TQDBStorageType::Bytes:
        case TQDBStorageType::VarBytes:
            // Both byte kinds take exactly n bytes, with no extra byte.
            return n;
        case TQDBStorageType::None:
            break;
    }
    // None, and any byte above 24 read from a file, fall through to here; StorageTypeName then has
    // no row for the code and the message names "Unknown".
    RaiseError(kErrUnknownDataType, "Unknown DataType: '%s'", std::string(StorageTypeName(storage)));
}

int64_t StoredValueSize(TQDBStorageType storage, int64_t n) {
    // The three BLOB storage types take 6 bytes in a stored image against 10 in memory; every
    // other type has the same size in both.
    if (IsBlobStorage(storage)) return kBlobStoredSize;
    return StorageValueSize(storage, n);
}

bool IsBlobStorage(TQDBStorageType t) {
    // Codes 18 to 20 are Blob, Memo and WideMemo.
    return InRange(Code(t), 18, 20);
}
bool IsBlobDeclared(TQDBDeclaredType t) {
    // Codes 31 to 35 are Blob, Graphic, Memo, FormattedMemo and WideMemo; Guid, 36, is not among
    // them.
    return InRange(Code(t), 31, 35);
}
bool IsStringStorage(TQDBStorageType t) {
    return InRange(Code(t), 1, 4);
}
bool IsStringDeclared(TQDBDeclaredType t) {
    // Guid, code 36, counts as a declared string alongside the four string codes, matching its
    // CHAR storage in the table.
    return InRange(Code(t), 1, 4) || Code(t) == 36;
}
bool IsWideStorage(TQDBStorageType t) {
    return Code(t) == 2 || Code(t) == 4;
}
bool IsWideDeclared(TQDBDeclaredType t) {
    // The declared codes differ from the storage ones: declared WideChar is 3, while storage code
    // 3 is the ANSI String.
    return Code(t) == 3 || Code(t) == 4;
}
bool IsBytesDeclared(TQDBDeclaredType t) {
    // Codes 29 and 30 are Bytes and VarBytes.
    return Code(t) == 29 || Code(t) == 30;
}
bool IsAutoIncDeclared(TQDBDeclaredType t) {
    // Codes 12 to 19 cover AutoInc and its seven sized forms.
    return InRange(Code(t), 12, 19);
}
bool IsNumericStorage(TQDBStorageType t) {
    // Codes 5 to 14 are the integer and floating kinds, and 22 adds Currency; Logical, 21, is not
    // numeric here.
    return InRange(Code(t), 5, 14) || Code(t) == 22;
}
bool IsDateTimeStorage(TQDBStorageType t) {
    // Codes 15 to 17 are Date, Time and DateTime.
    return InRange(Code(t), 15, 17);
}
bool IsComparableDeclared(TQDBDeclaredType t) {
    // Codes 1 to 28 run from the strings through TimeStamp, and 33 to 35 add the three memo kinds,
    // so Bytes, VarBytes, Blob, Graphic and Guid are not comparable.
    return InRange(Code(t), 1, 28) || InRange(Code(t), 33, 35);
}

bool IsIntegerStorage(TQDBStorageType t) {
    return InRange(Code(t), 5, 11);
}
bool IsFloatStorage(TQDBStorageType t) {
    return InRange(Code(t), 12, 14);
}
bool IsAnsiTextStorage(TQDBStorageType t) {
    // The ANSI text group joins the two ANSI string codes with the Memo BLOB, 19, and the wide
    // group below mirrors it with 2, 4 and 20.
    return Code(t) == 1 || Code(t) == 3 || Code(t) == 19;
}
bool IsWideTextStorage(TQDBStorageType t) {
    return Code(t) == 2 || Code(t) == 4 || Code(t) == 20;
}

}  // namespace qdb

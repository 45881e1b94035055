// Field types of the engine: the declared types a table definition names, the
// storage types that fix how a value is laid out in a record buffer, the
// dataset field types the dataset components expose, and the lookups and
// groups over them. Part of the tables layer; calls the store layer only
// (for its exception).
//
// Codes travel on disk as single bytes, so the enums are byte-sized and may
// hold values outside their named members (a byte read from a file); every
// lookup answers "Unknown" / 0 for such values instead of failing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qdb {

// Storage types (codes 1..24); 0 means "no type yet".
enum class TQDBStorageType : uint8_t {
    None = 0,
    Char = 1,        // fixed ANSI string, n + 1 bytes
    WideChar = 2,    // fixed wide string, (n + 1) * 2 bytes
    String = 3,      // variable ANSI string, n + 1 bytes
    WideString = 4,  // variable wide string, (n + 1) * 2 bytes
    ShortInt = 5,    // int8
    SmallInt = 6,    // int16
    Integer = 7,     // int32
    LargeInt = 8,    // int64
    Byte = 9,        // uint8
    Word = 10,       // uint16
    Cardinal = 11,   // uint32
    Single = 12,     // binary32
    Float = 13,      // binary64
    Extended = 14,   // x87 80-bit extended
    Date = 15,       // int32 day number, 1 = 1 January of year 1
    Time = 16,       // int32 milliseconds since midnight
    DateTime = 17,   // date then time
    Blob = 18,       // BLOB reference
    Memo = 19,       // ANSI text BLOB reference
    WideMemo = 20,   // wide text BLOB reference
    Logical = 21,    // int16, 0 false, written -1 for true
    Currency = 22,   // binary64 holding the amount itself
    Bytes = 23,      // n raw bytes
    VarBytes = 24,   // n raw bytes
};

inline constexpr int kMaxStorageType = 24;

// Declared types (codes 1..36); 0 means "no type yet".
enum class TQDBDeclaredType : uint8_t {
    None = 0,
    Char = 1,
    String = 2,
    WideChar = 3,
    WideString = 4,
    ShortInt = 5,
    SmallInt = 6,
    Integer = 7,
    LargeInt = 8,
    Byte = 9,
    Word = 10,
    Cardinal = 11,
    AutoInc = 12,
    AutoIncShortInt = 13,
    AutoIncSmallInt = 14,
    AutoIncInteger = 15,
    AutoIncLargeInt = 16,
    AutoIncByte = 17,
    AutoIncWord = 18,
    AutoIncCardinal = 19,
    Single = 20,
    Double = 21,
    Extended = 22,
    Logical = 23,
    Currency = 24,
    Date = 25,
    Time = 26,
    DateTime = 27,
    TimeStamp = 28,
    Bytes = 29,
    VarBytes = 30,
    Blob = 31,
    Graphic = 32,
    Memo = 33,
    FormattedMemo = 34,
    WideMemo = 35,
    Guid = 36,
};

// The field types of the dataset components, in their published order.
enum class TFieldType : uint8_t {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
    ftOraBlob,
    ftOraClob,
    ftVariant,
    ftInterface,
    ftIDispatch,
    ftGuid,
    ftTimeStamp,
    ftFMTBcd,
};

// One row of the type table.
struct TQDBTypeRow {
    TQDBDeclaredType declared;
    const char* name;
    TQDBStorageType storage;
    TFieldType fieldType;
};

// The type table, 60 rows in lookup order.
const TQDBTypeRow* TypeTable();
int TypeTableSize();

// Lookups. A code with no row gives TQDBStorageType::None / TQDBDeclaredType::None
// / ftUnknown, and the name "Unknown".
TQDBStorageType DeclaredToStorage(TQDBDeclaredType declared);
TQDBDeclaredType StorageToDeclared(TQDBStorageType storage);
TQDBDeclaredType FieldTypeToDeclared(TFieldType fieldType);
TFieldType DeclaredToFieldType(TQDBDeclaredType declared);
std::string_view DeclaredTypeName(TQDBDeclaredType declared);
std::string_view StorageTypeName(TQDBStorageType storage);
// The first row whose name matches, letter case ignored (ASCII); None when absent.
TQDBDeclaredType DeclaredTypeByName(std::string_view name);

// Bytes of a value of this storage type in a memory record buffer, for a field
// of declared size n (characters of a string, bytes of BYTES / VARBYTES; ignored
// by the other types). BLOB storage types take 10 bytes in memory.
// Raises "Unknown DataType: '%s'" for a code outside 1..24. The result is
// computed in 64 bits; callers that place it in a record check its range.
int64_t StorageValueSize(TQDBStorageType storage, int64_t declaredSize);
// Bytes of the same value in a stored record image (6 for BLOB storage types).
int64_t StoredValueSize(TQDBStorageType storage, int64_t declaredSize);

inline constexpr int32_t kBlobMemorySize = 10;
inline constexpr int32_t kBlobStoredSize = 6;

// Type groups.
bool IsBlobStorage(TQDBStorageType t);
bool IsBlobDeclared(TQDBDeclaredType t);
bool IsStringStorage(TQDBStorageType t);
bool IsStringDeclared(TQDBDeclaredType t);
bool IsWideStorage(TQDBStorageType t);
bool IsWideDeclared(TQDBDeclaredType t);
bool IsBytesDeclared(TQDBDeclaredType t);
bool IsAutoIncDeclared(TQDBDeclaredType t);
bool IsNumericStorage(TQDBStorageType t);
bool IsDateTimeStorage(TQDBStorageType t);
bool IsComparableDeclared(TQDBDeclaredType t);

// Finer groups used by the value conversions.
bool IsIntegerStorage(TQDBStorageType t);   // 5..11
bool IsFloatStorage(TQDBStorageType t);     // 12..14
bool IsAnsiTextStorage(TQDBStorageType t);  // 1, 3, 19
bool IsWideTextStorage(TQDBStorageType t);  // 2, 4, 20

inline int Code(TQDBStorageType t) {
    return static_cast<int>(t);
}
inline int Code(TQDBDeclaredType t) {
    return static_cast<int>(t);
}

}  // namespace qdb

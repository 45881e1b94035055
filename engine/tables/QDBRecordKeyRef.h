// TQDBRecordKeyRef: the key description of a record index — where each index
// column sits in the key and in the memory record buffer, how keys are built
// from a record buffer and how columns compare. Tables layer; calls the store
// layer (exception) and the value comparison of the tables layer.
//
// Key layout, per index column in order:
//   1 byte    null byte: 1 when the field is NULL, else 0
//   then      the field's memory bytes when its memory size is at most the
//             column's maximum indexed size (memory size + 1 bytes in all),
//   or        the first maximum-indexed-size bytes followed by 2 zero bytes
//             (maximum indexed size + 3 bytes; the column is "truncated").
// A NULL column's value bytes are written as zeros.
//
// Ordering of one column: NULL before every value, two NULLs equal, values by
// the value comparison of their storage type under the default locale (with
// the column's ignore-case flag and, for prefix searches, a comparison length
// in characters); a descending column negates the result.
#pragma once

#include <cstdint>
#include <vector>

#include "tables/QDBTypes.h"

namespace qdb {

class TQDBIndexDef;
class TQDBFieldDefs;

struct TQDBKeyColumn {
    int32_t KeyOffset = 0;  // of the null byte
    int32_t ValueSize = 0;  // value bytes in the key (2 spare bytes included when truncated)
    int32_t CopySize = 0;   // bytes taken from the record
    int32_t FieldNo = 0;
    int32_t MemoryOffset = 0;
    int32_t MemorySize = 0;
    TQDBStorageType StorageType = TQDBStorageType::None;
    bool Descending = false;
    bool CaseInsensitive = false;
    bool Truncated = false;
    int32_t MaxIndexedSize = 0;
};

class TQDBRecordKeyRef {
public:
    // Builds the description of def's columns over the table's fields.
    // Errors: "Cannot find index field '%s'" for a column naming no field;
    // "Cannot index BLOB field '%s'. ..." for a BLOB field; "Index error:
    // invalid params" for an index without columns or a negative maximum
    // indexed size.
    TQDBRecordKeyRef(const TQDBIndexDef& def, const TQDBFieldDefs& fields);

    int32_t KeySize() const { return m_keySize; }
    int32_t ColumnCount() const { return static_cast<int32_t>(m_columns.size()); }
    const TQDBKeyColumn& Column(int32_t i) const { return m_columns[static_cast<size_t>(i)]; }
    bool HasTruncatedColumn() const { return m_anyTruncated; }
    int32_t MemoryRecordSize() const { return m_memoryRecordSize; }

    // Writes the key of a memory record buffer (KeySize() bytes at key).
    void BuildKey(const uint8_t* record, uint8_t* key) const;
    std::vector<uint8_t> BuildKey(const uint8_t* record) const;

    // Comparison lengths for a prefix search on the first columnCount
    // columns of a search buffer: the character length (code units for wide
    // strings) of each non-NULL string value, -1 for every other column.
    std::vector<int32_t> PrefixLengths(const uint8_t* record, int32_t columnCount) const;

    // Orders the values of column i as they stand in two keys, NULLs and
    // descending included. valueSize bytes behind each null byte are
    // compared (the spare bytes of a truncated column included).
    int CompareKeyColumn(int32_t i, const uint8_t* keyA, const uint8_t* keyB, int32_t compareLength) const;
    // Orders the full values of columns [from, to) of two memory record
    // buffers; compareLengths (may be null) gives a length per column.
    int CompareRecords(const uint8_t* a, const uint8_t* b, int32_t from, int32_t to,
                       const int32_t* compareLengths) const;
    // Whether two memory record buffers hold the same bytes in every key
    // column (null flags and memory bytes): their keys are then equal.
    bool SameKeyBytes(const uint8_t* a, const uint8_t* b) const;
    // Orders two stored keys as nodes do: columns in order, a truncated
    // column whose prefixes tie counts as equal from there on (truncatedTie
    // then becomes true).
    int CompareStoredKeys(const uint8_t* a, const uint8_t* b, bool& truncatedTie) const;

private:
    int CompareValues(const TQDBKeyColumn& col, const uint8_t* a, const uint8_t* b, int32_t size,
                      int32_t compareLength) const;

    std::vector<TQDBKeyColumn> m_columns;
    int32_t m_keySize = 0;
    int32_t m_memoryRecordSize = 0;
    bool m_anyTruncated = false;
};

}  // namespace qdb

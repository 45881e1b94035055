// Key description: layout from the definition, key building and the column
// comparisons. Sizes are summed in 64 bits and must stay within the 16-bit
// key size of an index page.
#include "tables/QDBRecordKeyRef.h"

#include <cstring>
#include <span>
#include <string>

#include "store/QDBExcept.h"
#include "tables/QDBBTreeErrors.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBIndexDef.h"
#include "tables/QDBLocale.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/QDBValueCompare.h"
#include "tables/QDBValueConvert.h"

namespace qdb {

// Example: a 4-byte field with maximum 255 gets KeyOffset 0 and ValueSize 4; then a 101-byte
// string with maximum 40 is truncated, gets KeyOffset 5, CopySize 40 and ValueSize 42, and the key
// size is 5 + 1 + 42 = 48.
TQDBRecordKeyRef::TQDBRecordKeyRef(const TQDBIndexDef& def, const TQDBFieldDefs& fields)
    : m_memoryRecordSize(fields.MemoryRecordSize()) {
    // An index without columns raises before any field lookup.
    if (def.Columns.empty()) RaiseError(kErrIndexInvalidParams, "Index error: invalid params");
    int64_t offset = 0;
    for (const TQDBIndexColumn& ic : def.Columns) {
        const int32_t fieldNo = fields.IndexOf(ic.FieldName);
        if (fieldNo < 0) RaiseError(kErrIndexFieldNotFound, "Cannot find index field '%s'", ic.FieldName);
        const TQDBFieldDef& field = fields.Field(fieldNo);
        if (IsBlobStorage(field.StorageType())) {
            RaiseError(
                kErrIndexBlobField,
                "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please "
                "use "
                "CAST(blob_field, string) function to convert BLOB field to a string expression before "
                "indexing.",
                field.Name());
        }
        if (ic.MaxIndexedSize < 0) RaiseError(kErrIndexInvalidParams, "Index error: invalid params");
        TQDBKeyColumn col;
        col.KeyOffset = static_cast<int32_t>(offset);
        col.FieldNo = fieldNo;
        col.MemoryOffset = field.MemoryOffset();
        col.MemorySize = field.MemorySize();
        col.StorageType = field.StorageType();
        col.Descending = ic.Descending;
        col.CaseInsensitive = ic.CaseInsensitive;
        col.MaxIndexedSize = ic.MaxIndexedSize;
        // A memory size equal to the maximum is not truncated: 40 bytes with maximum 40 are kept
        // whole.
        col.Truncated = col.MemorySize > ic.MaxIndexedSize;
        col.CopySize = col.Truncated ? ic.MaxIndexedSize : col.MemorySize;
        col.ValueSize = col.Truncated ? ic.MaxIndexedSize + 2 : col.MemorySize;
        m_anyTruncated = m_anyTruncated || col.Truncated;
        offset += 1 + int64_t(col.ValueSize);
        // Checked after every column, so the error comes as soon as the running size passes 65535
        // and that column is never added.
        if (offset > 0xFFFF) RaiseError(kErrIndexInvalidParams, "Index error: invalid params");
        m_columns.push_back(col);
    }
    m_keySize = static_cast<int32_t>(offset);
}

void TQDBRecordKeyRef::BuildKey(const uint8_t* record, uint8_t* key) const {
    for (const TQDBKeyColumn& col : m_columns) {
        uint8_t* p = key + col.KeyOffset;
        // The value bytes, spare bytes included, are cleared on every call, so a NULL column's
        // bytes and a truncated column's tail do not depend on what the key buffer held before.
        std::memset(p + 1, 0, size_t(col.ValueSize));
        const bool isNull = IsFieldNull(record, col.FieldNo);
        p[0] = isNull ? 1 : 0;
        if (!isNull) std::memcpy(p + 1, record + col.MemoryOffset, size_t(col.CopySize));
    }
}

std::vector<uint8_t> TQDBRecordKeyRef::BuildKey(const uint8_t* record) const {
    std::vector<uint8_t> key(static_cast<size_t>(m_keySize));
    BuildKey(record, key.data());
    return key;
}

std::vector<int32_t> TQDBRecordKeyRef::PrefixLengths(const uint8_t* record, int32_t columnCount) const {
    // One entry per index column; columns at or past columnCount keep -1, which means whole
    // values.
    std::vector<int32_t> lengths(m_columns.size(), -1);
    for (int32_t i = 0; i < columnCount && i < ColumnCount(); ++i) {
        const TQDBKeyColumn& col = m_columns[size_t(i)];
        // Non-string and NULL columns keep -1.
        if (!IsStringStorage(col.StorageType) || IsFieldNull(record, col.FieldNo)) continue;
        const std::span<const uint8_t> value(record + col.MemoryOffset, size_t(col.MemorySize));
        lengths[size_t(i)] = static_cast<int32_t>(
            IsWideStorage(col.StorageType) ? WideValueText(value).size() : AnsiValueText(value).size());
    }
    return lengths;
}

int TQDBRecordKeyRef::CompareValues(const TQDBKeyColumn& col, const uint8_t* a, const uint8_t* b,
                                    int32_t size, int32_t compareLength) const {
    // The collation of the default locale is read on every call.
    const int r = CompareSameType(col.StorageType, {a, size_t(size)}, {b, size_t(size)}, col.CaseInsensitive,
                                  compareLength, TQDBLocale::Default().Collation());
    return col.Descending ? -r : r;
}

int TQDBRecordKeyRef::CompareKeyColumn(int32_t i, const uint8_t* keyA, const uint8_t* keyB,
                                       int32_t compareLength) const {
    const TQDBKeyColumn& col = m_columns[size_t(i)];
    // The first byte of a column in a key is its null flag.
    const bool nullA = keyA[col.KeyOffset] != 0;
    const bool nullB = keyB[col.KeyOffset] != 0;
    if (nullA || nullB) {
        // NULL only in a gives -1, so NULLs come first; a descending column negates this, and
        // NULLs then come last.
        const int r = nullA == nullB ? 0 : (nullA ? -1 : 1);
        return col.Descending ? -r : r;
    }
    // Compares ValueSize bytes, so a truncated column's two spare zero bytes are part of its
    // value.
    return CompareValues(col, keyA + col.KeyOffset + 1, keyB + col.KeyOffset + 1, col.ValueSize,
                         compareLength);
}

int TQDBRecordKeyRef::CompareRecords(const uint8_t* a, const uint8_t* b, int32_t from, int32_t to,
                                     const int32_t* compareLengths) const {
    // to is clipped to the column count; when from >= to the loop is skipped and the result is 0.
    for (int32_t i = from; i < to && i < ColumnCount(); ++i) {
        const TQDBKeyColumn& col = m_columns[size_t(i)];
        const bool nullA = IsFieldNull(a, col.FieldNo);
        const bool nullB = IsFieldNull(b, col.FieldNo);
        int r;
        if (nullA || nullB) {
            r = nullA == nullB ? 0 : (nullA ? -1 : 1);
            if (col.Descending) r = -r;
        } else {
            // Compares whole memory values, not key prefixes; compareLengths is indexed by
            // absolute column number, so it needs an entry for every column below to.
            r = CompareValues(col, a + col.MemoryOffset, b + col.MemoryOffset, col.MemorySize,
                              compareLengths ? compareLengths[i] : -1);
        }
        if (r != 0) return r;
    }
    return 0;
}

// Compares raw bytes, not the collation, so values that differ only in letter case count as
// different even in an ignore-case column.
bool TQDBRecordKeyRef::SameKeyBytes(const uint8_t* a, const uint8_t* b) const {
    for (const TQDBKeyColumn& col : m_columns) {
        const bool nullA = IsFieldNull(a, col.FieldNo);
        if (nullA != IsFieldNull(b, col.FieldNo)) return false;
        // The bytes of a NULL field are not compared.
        if (!nullA &&
            std::memcmp(a + col.MemoryOffset, b + col.MemoryOffset, static_cast<size_t>(col.MemorySize)) != 0)
            return false;
    }
    return true;
}

int TQDBRecordKeyRef::CompareStoredKeys(const uint8_t* a, const uint8_t* b, bool& truncatedTie) const {
    truncatedTie = false;
    for (int32_t i = 0; i < ColumnCount(); ++i) {
        const int r = CompareKeyColumn(i, a, b, -1);
        if (r != 0) return r;
        const TQDBKeyColumn& col = m_columns[size_t(i)];
        // Both sides tied, so a zero flag means both are non-NULL; the columns after a tied
        // truncated prefix are not compared.
        if (col.Truncated && a[col.KeyOffset] == 0) {
            truncatedTie = true;
            return 0;
        }
    }
    // Every column matched without reaching a tied truncated prefix.
    return 0;
}

}  // namespace qdb

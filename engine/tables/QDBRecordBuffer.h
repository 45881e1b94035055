// Record buffers: the layout of a table's record in memory (what cursors,
// expressions and the dataset layer work on) and as a stored image (what a
// record page holds), the null bitmap, the conversion between the two forms,
// and the exchange of single fields with the dataset layer. Part of the
// tables layer; calls the store layer (exception, byte access).
//
// Both forms: a null bitmap of ceil(F / 8) bytes (bit i, least significant
// first, set when field i is NULL), then the fields in order, packed without
// alignment, each in its memory size (memory form) or stored size (stored
// form; BLOB fields take 10 bytes in memory and 6 when stored).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tables/QDBTypes.h"

namespace qdb {

class TQDBVariant;

// The shape of one field as the layout needs it.
struct TQDBFieldShape {
    TQDBDeclaredType declared = TQDBDeclaredType::None;
    TQDBStorageType storage = TQDBStorageType::None;
    int32_t size = 0;  // declared size
};

// Where one field lives in both forms.
struct TQDBFieldSlot {
    TQDBDeclaredType declared = TQDBDeclaredType::None;
    TQDBStorageType storage = TQDBStorageType::None;
    int32_t memoryOffset = 0;
    int32_t memorySize = 0;
    int32_t storedOffset = 0;
    int32_t storedSize = 0;
};

int32_t NullBitmapSize(int32_t fieldCount);
bool IsFieldNull(const uint8_t* record, int32_t fieldNo);
void SetFieldNull(uint8_t* record, int32_t fieldNo, bool isNull);

class TQDBRecordLayout {
public:
    TQDBRecordLayout() = default;
    // A field without a storage type yet takes no room. Raises
    // "Unknown DataType: '%s'" for a storage code above 24 and
    // "Invalid field size %d. FieldNo = %d" for a negative declared size and
    // "Invalid record size = %d" for a record that would not fit 2^31 - 1
    // bytes.
    explicit TQDBRecordLayout(std::span<const TQDBFieldShape> fields);

    int32_t FieldCount() const { return static_cast<int32_t>(m_slots.size()); }
    const TQDBFieldSlot& Slot(int32_t fieldNo) const { return m_slots[static_cast<size_t>(fieldNo)]; }
    int32_t BitmapSize() const { return m_bitmapSize; }
    int32_t MemoryRecordSize() const { return m_memorySize; }
    int32_t StoredRecordSize() const { return m_storedSize; }

    // memory: MemoryRecordSize() bytes; stored: StoredRecordSize() bytes.
    // The target is zero-filled first, then the bitmap and the first stored
    // size bytes of every field are copied.
    void MemoryToStored(const uint8_t* memory, uint8_t* stored) const;
    void StoredToMemory(const uint8_t* stored, uint8_t* memory) const;

private:
    std::vector<TQDBFieldSlot> m_slots;
    int32_t m_bitmapSize = 0;
    int32_t m_memorySize = 0;
    int32_t m_storedSize = 0;
};

// Exchange with the dataset layer's field buffers. Field numbers count from
// 0; one beyond the layout raises
// "Invalid field number - FieldNo = %d, FieldCount = %d".
//
// On the dataset side SHORTINT travels as int16, CARDINAL as int64 and
// SINGLE and EXTENDED as double; every other type travels in its memory size.
int32_t DatasetFieldSize(const TQDBFieldSlot& slot);
// False when the field is NULL. Otherwise copies the value into dest (which
// holds DatasetFieldSize bytes) unless dest is null or the field is a BLOB,
// whose value lives elsewhere, and answers true.
bool GetFieldData(const TQDBRecordLayout& layout, const uint8_t* record, int32_t fieldNo, void* dest);
// Stores NULL when value is null, or when a CHAR, STRING or GUID field gets a
// text whose first byte is 0, or a WIDECHAR or WIDESTRING field a text whose
// first unit is 0. Otherwise clears the null bit and stores the value
// (value holds DatasetFieldSize bytes; a text may end early at its zero and is
// cut to the field's declared size).
void SetFieldData(const TQDBRecordLayout& layout, uint8_t* record, int32_t fieldNo, const void* value);

// The field as an engine value: NULL (with the field's type) when its bit is
// set, else its memory bytes, copied or borrowed from the record. BLOB fields
// hold only a reference in the record and raise "Unsupported data type '%s'".
void ReadFieldValue(const TQDBRecordLayout& layout, const uint8_t* record, int32_t fieldNo, TQDBVariant& out,
                    bool borrow);

}  // namespace qdb

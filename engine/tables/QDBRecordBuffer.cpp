// Offsets are summed in 64 bits and checked before they are narrowed, so a
// layout built from sizes read off a file can never describe a record larger
// than the engine can address. (Every value is at most 2^31 bytes, so the
// 64-bit sums cannot overflow for any number of fields a list can hold.)
#include "tables/QDBRecordBuffer.h"

#include <cstring>
#include <limits>
#include <string>

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "tables/QDBExtended.h"
#include "tables/QDBTableErrors.h"
#include "tables/QDBVariant.h"

namespace qdb {

namespace {

using S = TQDBStorageType;
using D = TQDBDeclaredType;

// Upper bound for a record's memory size, compared against the 64-bit sum of the bitmap and all
// field memory sizes once every field has been added.
constexpr int64_t kMaxRecordSize = std::numeric_limits<int32_t>::max();

// Rejects a negative number and any number at or past FieldCount before a bitmap bit or slot is
// touched; with 5 fields, 5 raises and 4 passes.
void CheckFieldNo(const TQDBRecordLayout& layout, int32_t fieldNo) {
    if (fieldNo < 0 || fieldNo >= layout.FieldCount())
        RaiseError(kErrInvalidFieldNumber, "Invalid field number - FieldNo = %d, FieldCount = %d", fieldNo,
                   layout.FieldCount());
}

}  // namespace

// Rounds up to whole bytes: 0 fields give 0, 8 give 1, 17 give (17 + 7) / 8 = 3.
int32_t NullBitmapSize(int32_t fieldCount) {
    return (fieldCount + 7) / 8;
}

// Field 10 is bit 10 % 8 = 2 of byte 10 / 8 = 1; fieldNo is not range-checked here, so callers
// check it first.
bool IsFieldNull(const uint8_t* record, int32_t fieldNo) {
    return (record[fieldNo / 8] >> (fieldNo % 8) & 1) != 0;
}

// Changes only this field's bit, so the other fields that share the byte keep their null flags.
void SetFieldNull(uint8_t* record, int32_t fieldNo, bool isNull) {
    const uint8_t bit = static_cast<uint8_t>(1u << (fieldNo % 8));
    if (isNull)
        record[fieldNo / 8] |= bit;
    else
        record[fieldNo / 8] &= static_cast<uint8_t>(~bit);
}

// Example: a field of 4 bytes in both forms and then a BLOB give a 1-byte bitmap, memory offsets 1
// and 5, stored offsets 1 and 5, a memory size of 1 + 4 + 10 = 15 and a stored size of 1 + 4 + 6 =
// 11.
TQDBRecordLayout::TQDBRecordLayout(std::span<const TQDBFieldShape> fields) {
    // Bounds the field count so that the narrowing to int32_t on the next line keeps its value.
    if (fields.size() > static_cast<size_t>(kMaxRecordSize))
        RaiseError(kErrInvalidRecordSize, "Invalid record size = %d", static_cast<int64_t>(fields.size()));
    m_bitmapSize = NullBitmapSize(static_cast<int32_t>(fields.size()));
    // Both running offsets start past the bitmap, which leads both forms.
    int64_t memory = m_bitmapSize;
    int64_t stored = m_bitmapSize;
    m_slots.reserve(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        const TQDBFieldShape& f = fields[i];
        // A field without a type yet takes no room.
        const bool typed = f.storage != S::None;
        const int64_t memorySize = typed ? StorageValueSize(f.storage, f.size) : 0;
        const int64_t storedSize = typed ? StoredValueSize(f.storage, f.size) : 0;
        // A negative declared size raises even for a field that has no storage type yet.
        if (f.size < 0)
            RaiseError(kErrInvalidFieldSize, "Invalid field size %d. FieldNo = %d", f.size,
                       static_cast<int64_t>(i));
        TQDBFieldSlot slot;
        slot.declared = f.declared;
        slot.storage = f.storage;
        // Each offset is the running sum before this field is added, so fields follow one another
        // with no padding between them.
        slot.memoryOffset = static_cast<int32_t>(memory);
        slot.memorySize = static_cast<int32_t>(memorySize);
        slot.storedOffset = static_cast<int32_t>(stored);
        slot.storedSize = static_cast<int32_t>(storedSize);
        m_slots.push_back(slot);
        memory += memorySize;
        stored += storedSize;
    }
    // Checked once, after every field has been summed.
    if (memory > kMaxRecordSize) RaiseError(kErrInvalidRecordSize, "Invalid record size = %d", memory);
    m_memorySize = static_cast<int32_t>(memory);
    m_storedSize = static_cast<int32_t>(stored);
}

void TQDBRecordLayout::MemoryToStored(const uint8_t* memory, uint8_t* stored) const {
    // The zero fill means no bytes left over from an earlier use of the target survive.
    std::memset(stored, 0, static_cast<size_t>(m_storedSize));
    std::memcpy(stored, memory, static_cast<size_t>(m_bitmapSize));
    for (const TQDBFieldSlot& s : m_slots)
        std::memcpy(stored + s.storedOffset, memory + s.memoryOffset, static_cast<size_t>(s.storedSize));
}

void TQDBRecordLayout::StoredToMemory(const uint8_t* stored, uint8_t* memory) const {
    // In each field, the memory bytes past its stored size stay zero, e.g. the last 4 of a BLOB's
    // 10.
    std::memset(memory, 0, static_cast<size_t>(m_memorySize));
    std::memcpy(memory, stored, static_cast<size_t>(m_bitmapSize));
    for (const TQDBFieldSlot& s : m_slots)
        std::memcpy(memory + s.memoryOffset, stored + s.storedOffset, static_cast<size_t>(s.storedSize));
}

// In memory a SHORTINT is one signed byte, but on the dataset side it travels as 2 bytes.
int32_t DatasetFieldSize(const TQDBFieldSlot& slot) {
    switch (slot.declared) {
        case D::ShortInt:
            return 2;
        case D::Cardinal:
        case D::Single:
        case D::Extended:
            return 8;
        default:
            return slot.memorySize;
    }
}

bool GetFieldData(const TQDBRecordLayout& layout, const uint8_t* record, int32_t fieldNo, void* dest) {
    CheckFieldNo(layout, fieldNo);
    // The null test comes before the dest test, so a call with a null dest still reports whether
    // the field is NULL.
    if (IsFieldNull(record, fieldNo)) return false;
    const TQDBFieldSlot& slot = layout.Slot(fieldNo);
    if (dest == nullptr || IsBlobStorage(slot.storage)) return true;
    const uint8_t* src = record + slot.memoryOffset;
    auto* out = static_cast<uint8_t*>(dest);
    switch (slot.declared) {
        case D::ShortInt:
            // Sign-extends the one stored byte, so 0xFF reads as -1.
            StoreLE<int16_t>(out, static_cast<int8_t>(src[0]));
            break;
        case D::Cardinal:
            // Zero-extends, so 0xFFFFFFFF arrives as 4294967295, not -1.
            StoreLE<int64_t>(out, LoadLE<uint32_t>(src));
            break;
        case D::Single:
            StoreLE<double>(out, LoadLE<float>(src));
            break;
        case D::Extended:
            StoreLE<double>(out, static_cast<double>(LoadExtended(src)));
            break;
        default:
            // Copies the full memory size; dest must hold that many bytes.
            std::memcpy(out, src, static_cast<size_t>(slot.memorySize));
            break;
    }
    return true;
}

void SetFieldData(const TQDBRecordLayout& layout, uint8_t* record, int32_t fieldNo, const void* value) {
    CheckFieldNo(layout, fieldNo);
    const TQDBFieldSlot& slot = layout.Slot(fieldNo);
    const auto* in = static_cast<const uint8_t*>(value);
    const bool ansiText = slot.declared == D::Char || slot.declared == D::String || slot.declared == D::Guid;
    const bool wideText = slot.declared == D::WideChar || slot.declared == D::WideString;
    // An empty text is stored as NULL.
    if (in == nullptr || (ansiText && in[0] == 0) || (wideText && LoadLE<uint16_t>(in) == 0)) {
        SetFieldNull(record, fieldNo, true);
        return;
    }
    // The null bit is cleared before the value is written, so the field reads as non-NULL from
    // here on.
    SetFieldNull(record, fieldNo, false);
    uint8_t* dst = record + slot.memoryOffset;
    if (IsStringStorage(slot.storage)) {
        // Up to the text's own end, cut to the declared size, zero behind.
        std::memset(dst, 0, static_cast<size_t>(slot.memorySize));
        if (IsWideStorage(slot.storage)) {
            // One unit stays free for the zero ending, so a 20-byte wide field holds at most 20 /
            // 2 - 1 = 9 units.
            const int32_t maxUnits = slot.memorySize / 2 - 1;
            for (int32_t i = 0; i < maxUnits; ++i) {
                const uint16_t c = LoadLE<uint16_t>(in + 2 * i);
                if (c == 0) break;
                StoreLE<uint16_t>(dst + 2 * i, c);
            }
        } else {
            // A 10-byte field takes at most 9 bytes; its last byte stays zero from the memset.
            const int32_t maxBytes = slot.memorySize - 1;
            for (int32_t i = 0; i < maxBytes && in[i] != 0; ++i) dst[i] = in[i];
        }
        return;
    }
    switch (slot.declared) {
        case D::ShortInt:
            // Keeps only the low byte, so 300 (0x12C) is stored as 44.
            dst[0] = static_cast<uint8_t>(LoadLE<int16_t>(in));
            break;
        case D::Cardinal:
            // Keeps only the low 32 bits of the 64-bit dataset value.
            StoreLE<uint32_t>(dst, static_cast<uint32_t>(LoadLE<int64_t>(in)));
            break;
        case D::Single:
            // Narrowing double to float can lose precision.
            StoreLE<float>(dst, static_cast<float>(LoadLE<double>(in)));
            break;
        case D::Extended:
            StoreExtended(dst, LoadLE<double>(in));
            break;
        default:
            std::memcpy(dst, in, static_cast<size_t>(slot.memorySize));
            break;
    }
}

void ReadFieldValue(const TQDBRecordLayout& layout, const uint8_t* record, int32_t fieldNo, TQDBVariant& out,
                    bool borrow) {
    CheckFieldNo(layout, fieldNo);
    const TQDBFieldSlot& slot = layout.Slot(fieldNo);
    // The BLOB test comes before the null test, so a NULL BLOB field raises too.
    if (IsBlobStorage(slot.storage))
        RaiseError(kErrUnsupportedDataType, "Unsupported data type '%s'",
                   std::string(StorageTypeName(slot.storage)));
    if (IsFieldNull(record, fieldNo)) {
        out.Clear(slot.storage);
        return;
    }
    // With borrow set, out refers into record, which must then stay valid as long as out is used.
    out.SetBuffer(slot.storage, record + slot.memoryOffset, slot.memorySize, borrow);
}

}  // namespace qdb

// The local cursor's record buffers: allocation and initialisation,
// bookmarks, field values by visible or physical number, key padding, the
// record comparison of the optimistic re-checks and the copy of a field from
// another cursor.
#include <algorithm>
#include <cstring>

#include "query/QDBCursorErrors.h"
#include "query/QDBLocalCursor.h"
#include "store/QDBExcept.h"
#include "store/QDBMemory.h"
#include "tables/QDBDatabaseData.h"
#include "tables/QDBTableErrors.h"

namespace qdb {

namespace {

// The stream write message's code.
constexpr int kErrStreamWrite = 10147;

}  // namespace

// Returns a record buffer of BufferSize bytes, zeroed by the memory manager; it is given back
// through FreeRecordBuffer.
uint8_t* TQDBLocalCursor::AllocRecordBuffer() {
    return static_cast<uint8_t*>(TQDBMemoryManager::Instance().AllocateZeroed(BufferSize));
}

// The caller's pointer is set to null before the memory is freed, so the caller's variable is left
// null rather than pointing at freed memory.
void TQDBLocalCursor::FreeRecordBuffer(uint8_t*& buffer) {
    void* p = buffer;
    buffer = nullptr;
    TQDBMemoryManager::Instance().Free(p);
}

void TQDBLocalCursor::InitRecordBuffer(uint8_t* buffer, bool applyDefaults) {
    if (!buffer) RaiseError(kErrCursorNoCurrentBuffer, "Pointer is nil");
    EngineGuard guard = Engine();
    // Default values are applied only when the caller asks for them and the cursor is not
    // Internal.
    Table().PrepareRecordBuffer(buffer, applyDefaults && !Internal);
    // A fresh buffer gets the fixed record ID {-1, 0xFFFF} with the Inserted flag in its bookmark
    // area. GetRecord later overwrites this with the real ID and the Current flag.
    WriteBookmark(buffer, TQDBRecordID{-1, 0xFFFF}, TQDBBookmarkFlag::Inserted);
}

// The bookmark sits after the record data: kRecordIDSize bytes of record ID at RecordDataSize,
// then one flag byte. BufferSize must therefore cover RecordDataSize + kRecordIDSize + 1 bytes.
void TQDBLocalCursor::WriteBookmark(uint8_t* buffer, const TQDBRecordID& id, TQDBBookmarkFlag flag) const {
    StoreRecordID(buffer + RecordDataSize, id);
    buffer[RecordDataSize + kRecordIDSize] = static_cast<uint8_t>(flag);
}

// Only the record ID is returned; the flag byte after it is not read.
TQDBRecordID TQDBLocalCursor::GetBookmark(const uint8_t* buffer) const {
    if (!buffer) RaiseError(kErrCursorNoCurrentBuffer, "Pointer is nil");
    return LoadRecordID(buffer + RecordDataSize);
}

// Only the position changes and both end flags are cleared. No record is read until the next
// GetRecord.
void TQDBLocalCursor::GotoBookmark(const TQDBRecordID& bookmark) {
    MoveTo(bookmark);
}

void TQDBLocalCursor::MoveTo(const TQDBRecordID& id) {
    Position = id;
    AtBOF = false;
    AtEOF = false;
}

// Visible numbers are translated by PhysicalFieldNo. Physical numbers are only range-checked: with
// 5 table fields, 4 passes and 5 or -1 raises kErrInvalidFieldNumber.
int32_t TQDBLocalCursor::CheckedPhysical(int32_t fieldNo, bool physical) const {
    if (!physical) return PhysicalFieldNo(fieldNo);
    if (fieldNo < 0 || fieldNo >= TableFieldDefs.Count()) {
        RaiseError(kErrInvalidFieldNumber, "Invalid field number - FieldNo = %d, FieldCount = %d", fieldNo,
                   TableFieldDefs.Count());
    }
    return fieldNo;
}

// The value is decoded from the current buffer through the table's record layout.
TQDBVariant TQDBLocalCursor::GetFieldValue(int32_t fieldNo, bool physical) const {
    const int32_t n = CheckedPhysical(fieldNo, physical);
    TQDBVariant value;
    ReadFieldValue(TableFieldDefs.Layout(), CheckedCurrentBuffer(), n, value, false);
    return value;
}

namespace {

// The bytes of text that fit into room bytes without cutting a character:
// a UTF-8 sequence or a UTF-16 surrogate pair is kept whole or dropped.
int32_t WholeCharacters(const uint8_t* text, int32_t size, int32_t room, bool wide) {
    // Example, narrow text: room 3, with "a" followed by a 3-byte sequence at bytes 1..3. Byte 3
    // and then byte 2 are continuation bytes, so cut steps back from 3 to 1 and only "a" is kept.
    // Reading text[cut] stays in bounds because size > room here.
    if (size <= room) return size;
    // A negative room is treated as 0, so nothing is kept.
    int32_t cut = std::max(room, 0);
    if (wide) {
        // An odd room is rounded down to whole 16-bit units: room 7 becomes 6.
        cut -= cut % 2;
        // A high surrogate whose low half does not fit goes as well.
        if (cut >= 2) {
            const uint16_t last = static_cast<uint16_t>(text[cut - 2] | (text[cut - 1] << 8));
            // Example: with cut 6 and a high surrogate in bytes 4..5, its low half would be lost,
            // so cut becomes 4.
            if (last >= 0xD800 && last < 0xDC00) cut -= 2;
        }
        return cut;
    }
    // Step back over continuation bytes to the start of the cut character.
    while (cut > 0 && (text[cut] & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace

// Writes a variant into a record's field slot. Blob fields are rejected. The value is converted to
// the slot's storage type, and a value that is null before or after conversion only sets the
// field's null bit; the slot's bytes are left as they were. Otherwise the slot is cleared, the
// bytes are copied and the null bit is cleared.
void StoreFieldValue(const TQDBRecordLayout& layout, uint8_t* record, int32_t fieldNo,
                     const TQDBVariant& value) {
    const TQDBFieldSlot& slot = layout.Slot(fieldNo);
    if (IsBlobStorage(slot.storage)) {
        RaiseError(kErrUnsupportedDataType, "Unsupported data type '%s'",
                   std::string(StorageTypeName(slot.storage)));
    }
    TQDBVariant converted = value;
    if (!converted.IsNull()) converted.ChangeType(slot.storage);
    if (converted.IsNull()) {
        SetFieldNull(record, fieldNo, true);
        return;
    }
    uint8_t* at = record + slot.memoryOffset;
    // The slot is zeroed first, so a shorter value leaves no bytes of the previous one, and a cut
    // string gets its terminator from these zeros.
    std::memset(at, 0, static_cast<size_t>(slot.memorySize));
    int32_t size = converted.DataSize();
    if (IsStringStorage(slot.storage)) {
        // Cut to the declared size, keeping room for the terminator.
        const bool wide = IsWideStorage(slot.storage);
        const int32_t unit = wide ? 2 : 1;
        // Trailing zero units are stripped: a wide "AB" with a 2-byte terminator has size 6 and
        // text 4.
        int32_t text = size;
        // The text itself, without its terminator.
        while (text >= unit && converted.Data()[text - 1] == 0 &&
               (unit == 1 || converted.Data()[text - 2] == 0)) {
            text -= unit;
        }
        // One unit is held back for the terminator. Example: a narrow slot of 10 bytes given 15
        // bytes of text keeps at most 9, and byte 9 stays zero.
        size = WholeCharacters(converted.Data(), text, slot.memorySize - unit, wide);
    } else if (size > slot.memorySize) {
        // Non-string values longer than the slot raise; shorter ones are copied and the rest of
        // the slot stays zero.
        RaiseError(kErrBufferSizeExceeded, "Buffer size exceeded");
    }
    // The max guards against a negative size reaching memcpy.
    std::memcpy(at, converted.Data(), static_cast<size_t>(std::max(size, 0)));
    SetFieldNull(record, fieldNo, false);
}

void TQDBLocalCursor::SetFieldValue(int32_t fieldNo, bool physical, const TQDBVariant& value) {
    const int32_t n = CheckedPhysical(fieldNo, physical);
    StoreFieldValue(TableFieldDefs.Layout(), CheckedCurrentBuffer(), n, value);
}

// Null fields are cleared whole, and string fields are cleared after their first terminator. As a
// result, two buffers holding the same key values also hold the same bytes in those slots. Fields
// of other types are left untouched.
void TQDBLocalCursor::PadKeyBuffer(uint8_t* buffer) const {
    if (!buffer) RaiseError(kErrCursorNoCurrentBuffer, "Pointer is nil");
    const TQDBRecordLayout& layout = TableFieldDefs.Layout();
    for (int32_t i = 0; i < layout.FieldCount(); ++i) {
        const TQDBFieldSlot& slot = layout.Slot(i);
        uint8_t* at = buffer + slot.memoryOffset;
        if (IsFieldNull(buffer, i)) {
            std::memset(at, 0, static_cast<size_t>(slot.memorySize));
            continue;
        }
        if (!IsStringStorage(slot.storage)) continue;
        const int32_t unit = IsWideStorage(slot.storage) ? 2 : 1;
        int32_t end = 0;
        // The scan moves one unit at a time. A string that fills the whole slot ends with end ==
        // memorySize, and then nothing is cleared.
        while (end + unit <= slot.memorySize && !(at[end] == 0 && (unit == 1 || at[end + 1] == 0)))
            end += unit;
        if (end < slot.memorySize) std::memset(at + end, 0, static_cast<size_t>(slot.memorySize - end));
    }
}

// Compares the first BitmapSize bytes (the null bitmap), then each field slot. Blob slots are
// compared over only kBlobStoredSize bytes. Bytes outside the bitmap and the slots, including the
// bookmark area, are not compared.
bool TQDBLocalCursor::SameRecordData(const uint8_t* a, const uint8_t* b) const {
    const TQDBRecordLayout& layout = TableFieldDefs.Layout();
    if (std::memcmp(a, b, static_cast<size_t>(layout.BitmapSize())) != 0) return false;
    for (int32_t i = 0; i < layout.FieldCount(); ++i) {
        const TQDBFieldSlot& slot = layout.Slot(i);
        const int32_t size = IsBlobStorage(slot.storage) ? kBlobStoredSize : slot.memorySize;
        if (std::memcmp(a + slot.memoryOffset, b + slot.memoryOffset, static_cast<size_t>(size)) != 0)
            return false;
    }
    return true;
}

void TQDBLocalCursor::CopyFieldValue(int32_t fieldNo, bool physical, TQDBCursor& source,
                                     int32_t sourceFieldNo) {
    EngineGuard guard = Engine();
    const int32_t target = CheckedPhysical(fieldNo, physical);
    // The physical flag applies to both field numbers; the source's number is translated by the
    // source cursor.
    const int32_t from = physical ? sourceFieldNo : source.PhysicalFieldNo(sourceFieldNo);
    if (from < 0 || from >= source.TableFieldDefs.Count()) {
        RaiseError(kErrInvalidFieldNumber, "Invalid field number - FieldNo = %d, FieldCount = %d",
                   sourceFieldNo, source.TableFieldDefs.Count());
    }
    const bool targetBlob = IsBlobStorage(TableFieldDefs.Field(target).StorageType());
    const bool sourceBlob = IsBlobStorage(source.TableFieldDefs.Field(from).StorageType());
    auto* local = dynamic_cast<TQDBLocalCursor*>(&source);
    // A blob can be copied only into a blob, and only from a local cursor. Any other mix of types
    // raises kErrCursorIncompatibleCopy.
    if (targetBlob || sourceBlob) {
        if (!(targetBlob && sourceBlob) || !local) {
            RaiseError(kErrCursorIncompatibleCopy, "Cannot copy field '%s' into field '%s'",
                       source.TableFieldDefs.Field(from).Name(), TableFieldDefs.Field(target).Name());
        }
        CopyBlobField(target, *local, from);
        return;
    }
    // Non-blob values go through a variant, so StoreFieldValue converts them to the target's type.
    // The target number is already physical, hence true.
    SetFieldValue(target, true, source.GetFieldValue(from, true));
}

// Copies a blob in one of two ways. The direct path is taken when the source is not shared, its
// value can be read whole, it is at most 64 KiB, and the target table accepts a direct write. If
// any of these steps fails, the value is copied through blob streams in 64 KiB chunks instead.
void TQDBLocalCursor::CopyBlobField(int32_t physicalFieldNo, TQDBLocalCursor& source,
                                    int32_t sourcePhysicalFieldNo) {
    if (!source.CurrentBuffer) RaiseError(kErrCursorNoSourceBuffer, "Pointer is nil");
    uint8_t* record = CheckedCurrentBuffer();
    // The source may belong to another database (a table copied into a new
    // file): its critical section is taken as well.
    EngineGuard sourceGuard = source.Engine();
    TQDBTableData& sourceTable = source.Table();
    // A value that can be read whole without a stream, and that the stream
    // below would write in one piece, is written without a stream too.
    constexpr size_t kChunk = 64 * 1024;
    std::string value;
    if (!source.Shared() &&
        sourceTable.ReadBlobValue(source, source.CurrentBuffer, sourcePhysicalFieldNo, value) &&
        value.size() <= kChunk &&
        Table().WriteBlobValue(record, physicalFieldNo, reinterpret_cast<const uint8_t*>(value.data()),
                               static_cast<int64_t>(value.size()))) {
        return;
    }
    std::unique_ptr<TQDBBlobFieldStream> in =
        sourceTable.OpenBlobStream(source, source.CurrentBuffer, sourcePhysicalFieldNo, false);
    std::unique_ptr<TQDBBlobFieldStream> out = Table().OpenBlobStream(*this, record, physicalFieldNo, true);
    TQDBCompressedBLOBStream& reader = in->Stream();
    TQDBCompressedBLOBStream& writer = out->Stream();
    // Reading starts at 0, so the whole value is copied whatever the stream's earlier position.
    reader.SetPosition(0);
    std::vector<uint8_t> chunk(kChunk);
    for (;;) {
        const int64_t n = reader.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
        // A read of zero or fewer bytes ends the copy.
        if (n <= 0) break;
        writer.WriteExact(chunk.data(), n, kErrStreamWrite);
    }
    // The target stream is saved into the record only after every chunk has been written.
    Table().SaveBlobStream(record, *out);
    // The source value was only read: its cache entry goes again.
    sourceTable.ReleaseBlobs(source.CurrentBuffer, false);
}

}  // namespace qdb

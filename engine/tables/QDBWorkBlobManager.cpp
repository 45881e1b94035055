// BLOB values of memory and temporary tables: pending values, references
// and holds, and the two places a value is kept.
#include "tables/QDBWorkBlobManager.h"

#include <cstring>

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "store/QDBStreams.h"
#include "tables/QDBBlobPage.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/QDBStreamIO.h"
#include "tables/QDBTableErrors.h"
#include "tables/QDBWorkTableErrors.h"

namespace qdb {

namespace {

// The reference takes the first 6 bytes of a BLOB field, least significant byte first, so it can
// hold values below 2^48.
constexpr int kReferenceBytes = 6;
// The pending handle starts right after the 6 reference bytes and takes 4 bytes.
constexpr int kPendingOffset = 6;
// Header of a value in the temporary stream: int32 block count at byte 0, int64 uncompressed size
// at byte 4, int64 image size at byte 12 (4 + 8 + 8 = 20).
constexpr int kTemporaryHeaderSize = 20;

// Raised when a reference names no stored value: an unknown memory handle, or a temporary position
// with no stream, out of range, or whose header size runs past the stream's end.
[[noreturn]] void BadReference() {
    RaiseError(kErrWorkBlobHandle, "Invalid BLOB reference");
}

}  // namespace

// ---- shared part ------------------------------------------------------------------------

void TQDBWorkBlobManager::Initialise(const TQDBFieldDefs& fields) {
    // Rebuilds both tables from scratch. m_fieldToBlob gets one slot per field, so FieldOf can
    // tell a wrong number from a non-BLOB field; e.g. fields (int, blob, blob) give m_fieldToBlob
    // = {-1, 0, 1}.
    m_fields.clear();
    m_fieldToBlob.assign(static_cast<size_t>(fields.Count()), -1);
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TQDBFieldDef& f = fields.Field(i);
        if (!IsBlobStorage(f.StorageType())) continue;
        m_fieldToBlob[static_cast<size_t>(i)] = static_cast<int32_t>(m_fields.size());
        // Offset is the field's memory offset in the layout; the 10-byte reference and pending
        // area starts there in a record buffer.
        m_fields.push_back(Field{i, fields.Layout().Slot(i).memoryOffset, f.BlobCompressionAlgorithm,
                                 f.BlobCompressionMode, f.BlobBlockSize});
    }
}

// Two-step lookup: the field number is range-checked against m_fieldToBlob, then a -1 slot means
// the field is not a BLOB.
const TQDBWorkBlobManager::Field& TQDBWorkBlobManager::FieldOf(int32_t fieldNo) const {
    if (fieldNo < 0 || fieldNo >= static_cast<int32_t>(m_fieldToBlob.size()))
        RaiseError(kErrFieldNumberNotFound, "Field #%d not found", fieldNo);
    const int32_t at = m_fieldToBlob[static_cast<size_t>(fieldNo)];
    if (at < 0) RaiseError(kErrNotBlobField, "Field #%d is not a BLOB field", fieldNo);
    return m_fields[static_cast<size_t>(at)];
}

uint64_t TQDBWorkBlobManager::LoadReference(const uint8_t* field) {
    uint64_t reference = 0;
    // Reads bytes 5 down to 0, shifting left each time; e.g. bytes {0x01, 0x02, 0, 0, 0, 0} give
    // 0x0201 = 513.
    for (int i = kReferenceBytes - 1; i >= 0; --i) reference = (reference << 8) | field[i];
    return reference;
}

void TQDBWorkBlobManager::StoreReference(uint8_t* field, uint64_t reference) {
    // Writes the low 48 bits, byte 0 first, matching LoadReference; higher bits are dropped.
    for (int i = 0; i < kReferenceBytes; ++i) field[i] = static_cast<uint8_t>(reference >> (8 * i));
}

uint32_t TQDBWorkBlobManager::LoadPending(const uint8_t* field) {
    return LoadLE<uint32_t>(field + kPendingOffset);
}

void TQDBWorkBlobManager::StorePending(uint8_t* field, uint32_t handle) {
    StoreLE<uint32_t>(field + kPendingOffset, handle);
}

// Block size, algorithm and mode always come from the field; block count and size are set only
// when a value is given, else they keep the descriptor's defaults.
TQDBBLOBDescriptor TQDBWorkBlobManager::Descriptor(const Field& field,
                                                   const TQDBBlobCacheEntry* value) const {
    TQDBBLOBDescriptor d;
    d.BlockSize = field.BlockSize;
    d.CompressionAlgorithm = field.Algorithm;
    d.CompressionMode = field.Mode;
    if (value) {
        d.BlockCount = value->BlockCount;
        d.BlobSize = value->UncompressedSize;
    }
    return d;
}

std::unique_ptr<TQDBBlobFieldStream> TQDBWorkBlobManager::OpenBlobStream(uint8_t* record, int32_t fieldNo,
                                                                         bool newValue) {
    const Field& f = FieldOf(fieldNo);
    // The block size is checked before the record is touched, so a zero block size fails even for
    // a new value.
    if (f.BlockSize <= 0) RaiseError(kErrBlobBlockSizeZero, "Stream block size = 0 is not allowed");
    // A new value, no record or a NULL field all give an empty writable stream (flag true) with no
    // image.
    if (newValue || !record || IsFieldNull(record, fieldNo)) {
        return std::make_unique<TQDBBlobFieldStream>(fieldNo, Descriptor(f, nullptr), true, nullptr, 0);
    }
    const uint8_t* field = record + f.Offset;
    TQDBBlobCacheEntry loaded;
    const TQDBBlobCacheEntry* value = nullptr;
    // A pending value comes before the stored reference, since it is newer content saved by
    // SaveBlobStream but not yet posted; handles are issued from 1 and skip 0, so a cleared handle
    // falls through.
    if (auto it = m_pending.find(LoadPending(field)); it != m_pending.end()) {
        value = &it->second;
    } else if (uint64_t reference = LoadReference(field); reference != 0) {
        // The stored value is copied into the local entry by the subclass's LoadValue; an unknown
        // reference raises there.
        LoadValue(reference, loaded);
        value = &loaded;
    }
    // A value of uncompressed size 0 is opened like a NULL field: an empty writable stream.
    if (!value || value->UncompressedSize == 0) {
        return std::make_unique<TQDBBlobFieldStream>(fieldNo, Descriptor(f, nullptr), true, nullptr, 0);
    }
    return std::make_unique<TQDBBlobFieldStream>(fieldNo, Descriptor(f, value), false, value->Data(),
                                                 value->StoredSize);
}

void TQDBWorkBlobManager::SaveBlobStream(uint8_t* record, TQDBBlobFieldStream& stream) {
    // FieldOf runs before the record check, so a wrong field number is reported first.
    const Field& f = FieldOf(stream.FieldNo());
    if (!record) RaiseError(kErrBlobPointerNil, "Pointer is nil");
    const TQDBBLOBDescriptor& d = stream.Stream().Descriptor();
    TQDBStream& raw = stream.Raw();
    TQDBBlobCacheEntry value;
    value.UncompressedSize = d.BlobSize;
    if (d.BlobSize > 0) {
        value.BlockCount = static_cast<int32_t>(d.BlockCount);
        // The raw stream holds the compressed image; it is read whole from position 0, and the
        // caller's position is restored afterwards.
        value.StoredSize = raw.GetSize();
        if (value.StoredSize > 0) {
            value.Bytes = TQDBMemBlock(value.StoredSize, false);
            const int64_t position = raw.GetPosition();
            raw.SetPositionChecked(0, kErrStreamRead);
            raw.ReadExact(value.Bytes.data(), value.StoredSize, kErrStreamRead);
            raw.SetPosition(position);
        }
    }
    // Modified marks a value written through a stream: StoreBlobs stores only modified values and
    // ReleaseBlobs keeps them unless asked to discard.
    value.Modified = true;
    uint8_t* field = record + f.Offset;
    uint32_t handle = LoadPending(field);
    // A handle still in the map is reused, so saving twice replaces the value in place; otherwise
    // a new handle is issued and, when the counter wraps to 0, it moves on to 1 so 0 keeps meaning
    // none.
    if (!m_pending.count(handle)) {
        handle = m_nextPending++;
        if (m_nextPending == 0) m_nextPending = 1;
        StorePending(field, handle);
    }
    // Taken before the move, as the moved-from entry no longer holds the size.
    const bool empty = value.UncompressedSize == 0;
    m_pending[handle] = std::move(value);
    // The NULL flag follows the value: an empty save sets it, a non-empty save clears it.
    SetFieldNull(record, f.FieldNo, empty);
}

void TQDBWorkBlobManager::ReleaseBlobs(uint8_t* record, bool discardModified) {
    if (!record) return;
    for (const Field& f : m_fields) {
        uint8_t* field = record + f.Offset;
        const uint32_t handle = LoadPending(field);
        if (handle == 0) continue;
        auto it = m_pending.find(handle);
        // A modified value is kept unless discardModified; any other handle is dropped, and a
        // handle with no map entry is just cleared.
        if (it != m_pending.end() && it->second.Modified && !discardModified) continue;
        if (it != m_pending.end()) m_pending.erase(it);
        StorePending(field, 0);
    }
}

void TQDBWorkBlobManager::StoreBlobs(uint8_t* record, const uint8_t* oldRecord) {
    if (!record) RaiseError(kErrBlobPointerNil, "Pointer is nil");
    // New values are stored first: a failure leaves the record and the old
    // holds as they were (a value stored before the failure stays unnamed
    // until the table goes).
    std::vector<uint64_t> references(m_fields.size(), 0);
    // fresh marks references just made by StoreValue, which already carry their one hold; kept
    // references get an extra hold in the second pass.
    std::vector<bool> fresh(m_fields.size(), false);
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const Field& f = m_fields[i];
        uint8_t* field = record + f.Offset;
        auto it = m_pending.find(LoadPending(field));
        // An empty modified value yields reference 0, so the field ends NULL; an unmodified or
        // missing pending value keeps the field's current reference.
        if (it != m_pending.end() && it->second.Modified) {
            if (it->second.UncompressedSize > 0) {
                references[i] = StoreValue(it->second);
                fresh[i] = true;
            }
        } else {
            // A NULL field gives 0 whatever its reference bytes hold.
            references[i] = IsFieldNull(record, f.FieldNo) ? 0 : LoadReference(field);
        }
    }
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const Field& f = m_fields[i];
        uint8_t* field = record + f.Offset;
        // Second pass, with no stores left that can fail: pending entry and handle are cleared and
        // the reference written.
        if (const uint32_t handle = LoadPending(field); handle != 0) m_pending.erase(handle);
        StorePending(field, 0);
        StoreReference(field, references[i]);
        if (references[i] == 0) {
            SetFieldNull(record, f.FieldNo, true);
        } else if (!fresh[i]) {
            // E.g. a memory value with Holds 1 kept by an updated record goes to 2 here; freeing
            // the old record then brings it back to 1.
            Hold(references[i]);
        }
    }
    // Old holds are given up last, after the new ones are taken, so a value both records name
    // never reaches zero in between.
    if (oldRecord) FreeBlobs(oldRecord);
}

void TQDBWorkBlobManager::FreeBlobs(const uint8_t* record) {
    if (!record) return;
    for (const Field& f : m_fields) {
        // Reference 0 (none or NULL) is skipped; every other reference gives up one hold.
        const uint64_t reference = LoadReference(record + f.Offset);
        if (reference != 0) Release(reference);
    }
}

void TQDBWorkBlobManager::FreeAll() {
    // Only pending values go here; the overrides also drop the stored values.
    m_pending.clear();
}

// ---- memory tables ------------------------------------------------------------------------

TQDBMemoryBlobManager::Value& TQDBMemoryBlobManager::Find(uint64_t reference) {
    auto it = m_values.find(reference);
    if (it == m_values.end()) BadReference();
    return it->second;
}

// The value gets its own copy of the image, starts with one hold, and takes a handle from
// m_nextHandle, which starts at 1, so it is never 0.
uint64_t TQDBMemoryBlobManager::StoreValue(const TQDBBlobCacheEntry& value) {
    Value copy;
    copy.Entry.BlockCount = value.BlockCount;
    copy.Entry.UncompressedSize = value.UncompressedSize;
    copy.Entry.StoredSize = value.StoredSize;
    if (value.StoredSize > 0) {
        copy.Entry.Bytes = TQDBMemBlock(value.StoredSize, false);
        std::memcpy(copy.Entry.Bytes.data(), value.Data(), static_cast<size_t>(value.StoredSize));
    }
    copy.Holds = 1;
    const uint64_t handle = m_nextHandle++;
    m_values.emplace(handle, std::move(copy));
    return handle;
}

// The caller receives its own copy of the bytes, not a view of the stored block.
void TQDBMemoryBlobManager::LoadValue(uint64_t reference, TQDBBlobCacheEntry& value) {
    const TQDBBlobCacheEntry& stored = Find(reference).Entry;
    value.BlockCount = stored.BlockCount;
    value.UncompressedSize = stored.UncompressedSize;
    value.StoredSize = stored.StoredSize;
    if (stored.StoredSize > 0) {
        value.Bytes = TQDBMemBlock(stored.StoredSize, false);
        std::memcpy(value.Bytes.data(), stored.Data(), static_cast<size_t>(stored.StoredSize));
    }
}

void TQDBMemoryBlobManager::Hold(uint64_t reference) {
    // Raises on an unknown reference, unlike Release.
    ++Find(reference).Holds;
}

void TQDBMemoryBlobManager::Release(uint64_t reference) {
    auto it = m_values.find(reference);
    if (it == m_values.end()) return;
    // An unknown reference is ignored; the value is erased when its last hold goes.
    if (--it->second.Holds <= 0) m_values.erase(it);
}

void TQDBMemoryBlobManager::FreeAll() {
    TQDBWorkBlobManager::FreeAll();
    // m_nextHandle is not reset, so handles issued before are not issued again.
    m_values.clear();
}

// ---- temporary tables -----------------------------------------------------------------------

TQDBTemporaryBlobManager::TQDBTemporaryBlobManager(bool memoryOnly) : m_memoryOnly(memoryOnly) {}

// Defined here so the unique_ptr to TQDBTemporaryStream, only declared in the header, is destroyed
// where its type is complete.
TQDBTemporaryBlobManager::~TQDBTemporaryBlobManager() = default;

uint64_t TQDBTemporaryBlobManager::StoreValue(const TQDBBlobCacheEntry& value) {
    if (!m_stream) m_stream = std::make_unique<TQDBTemporaryStream>(m_memoryOnly);
    // Values are appended at the stream's end, and the reference is that position + 1 so it is
    // never 0; e.g. a first value with a 100-byte image fills bytes 0..119 and gets reference 1,
    // the next starts at 120 and gets 121.
    const int64_t position = m_stream->GetSize();
    uint8_t header[kTemporaryHeaderSize];
    StoreLE<int32_t>(header, value.BlockCount);
    StoreLE<int64_t>(header + 4, value.UncompressedSize);
    StoreLE<int64_t>(header + 12, value.StoredSize);
    // The position is set explicitly because reads may have left it anywhere.
    m_stream->SetPositionChecked(position, kErrWorkStreamPosition);
    if (m_stream->Write(header, kTemporaryHeaderSize) != kTemporaryHeaderSize ||
        (value.StoredSize > 0 && m_stream->Write(value.Data(), value.StoredSize) != value.StoredSize)) {
        RaiseError(kErrWorkStreamWrite, "Error writing to stream");
    }
    return static_cast<uint64_t>(position) + 1;
}

void TQDBTemporaryBlobManager::LoadValue(uint64_t reference, TQDBBlobCacheEntry& value) {
    // No stream means nothing was ever stored, so every reference is invalid.
    if (!m_stream) BadReference();
    const int64_t position = static_cast<int64_t>(reference) - 1;
    if (position < 0 || position + kTemporaryHeaderSize > m_stream->GetSize()) BadReference();
    uint8_t header[kTemporaryHeaderSize];
    m_stream->SetPositionChecked(position, kErrWorkStreamPosition);
    m_stream->ReadExact(header, kTemporaryHeaderSize, kErrWorkStreamRead);
    value.BlockCount = LoadLE<int32_t>(header);
    value.UncompressedSize = LoadLE<int64_t>(header + 4);
    value.StoredSize = LoadLE<int64_t>(header + 12);
    // The image must fit in the bytes after the header; e.g. stream size 120 and position 0 allow
    // at most 100.
    if (value.StoredSize < 0 || value.StoredSize > m_stream->GetSize() - position - kTemporaryHeaderSize) {
        BadReference();
    }
    if (value.StoredSize > 0) {
        value.Bytes = TQDBMemBlock(value.StoredSize, false);
        m_stream->ReadExact(value.Bytes.data(), value.StoredSize, kErrWorkStreamRead);
    }
}

void TQDBTemporaryBlobManager::FreeAll() {
    TQDBWorkBlobManager::FreeAll();
    // Dropping the stream discards every stored value; the next StoreValue makes a new stream, so
    // references start again at 1.
    m_stream.reset();
}

}  // namespace qdb

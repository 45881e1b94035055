// The cache of BLOB values, the store and free steps over a record's BLOB
// fields, small values on shared pages, BLOB streams and the whole-table
// operations. Large values are in QDBBlobManagerLarge.cpp.
//
// Every page a reference or a page list names is fetched through
// FetchBlobPage, which accepts only live BLOB pages of this table; every
// change to pages follows the checks of the value it touches, so a damaged
// reference raises before anything is written.
#include "tables/QDBBlobManager.h"

#include <cstring>

#include "store/QDBByteIO.h"
#include "store/QDBDiskPageManager.h"
#include "store/QDBExcept.h"
#include "store/QDBFreeSpaceManager.h"
#include "store/QDBPage.h"
#include "store/QDBPageFormat.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/QDBRecordManager.h"
#include "tables/QDBRecordPage.h"
#include "tables/QDBStreamIO.h"
#include "tables/QDBTableErrors.h"
#include "tables/QDBTableMetadata.h"

namespace qdb {

namespace {
constexpr uint16_t kBlobPageType = PageTypeCode(TQDBPageType::TableBlob);
}

// ---- references and field streams ----

TQDBBlobReference TQDBBlobReference::Load(const uint8_t* field) {
    // The reference occupies the field's first six bytes: a little-endian 32-bit page number, then
    // a 16-bit ID at offset 4. The cache handle follows at offset 6 (see LoadHandle), so a BLOB
    // field in a memory record spans at least ten bytes.
    return TQDBBlobReference{LoadLE<int32_t>(field), LoadLE<int16_t>(field + 4)};
}

void TQDBBlobReference::Store(uint8_t* field) const {
    StoreLE<int32_t>(field, PageNo);
    StoreLE<int16_t>(field + 4, ID);
}

// The given bytes are copied into a private temporary stream and rewound to position 0 before the
// compressed stream is built over it, so reading starts at the beginning of the image. With null
// bytes or a size of 0, the raw stream stays empty, which suits a new value.
TQDBBlobFieldStream::TQDBBlobFieldStream(int32_t fieldNo, const TQDBBLOBDescriptor& descriptor, bool isNew,
                                         const uint8_t* bytes, int64_t size)
    : m_fieldNo(fieldNo), m_raw(std::make_unique<TQDBTemporaryStream>()) {
    if (bytes && size > 0) {
        m_raw->WriteExact(bytes, size, kErrStreamWrite);
        m_raw->SetPosition(0);
    }
    m_stream = std::make_unique<TQDBCompressedBLOBStream>(*m_raw, false, isNew, descriptor);
}

// ---- set-up ----

TQDBDiskBlobManager::TQDBDiskBlobManager(TQDBDiskPageManager& pageManager, int32_t tableID,
                                         std::string tableName)
    : m_pm(pageManager), m_tableID(tableID), m_tableName(std::move(tableName)), m_index(pageManager) {}

TQDBDiskBlobManager::~TQDBDiskBlobManager() = default;

// Builds m_fields from the fields whose storage is a BLOB, in field order, and a map from each
// field number to its slot in m_fields, or -1. For example, fields (integer, blob, string, blob)
// give the map (-1, 0, -1, 1) and two BlobField entries, for fields 1 and 3.
void TQDBDiskBlobManager::Initialise(const TQDBFieldDefs& fields) {
    std::vector<BlobField> blobs;
    std::vector<int32_t> map(static_cast<size_t>(fields.Count()), -1);
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TQDBFieldDef& f = fields.Field(i);
        if (!IsBlobStorage(f.StorageType())) continue;
        map[static_cast<size_t>(i)] = static_cast<int32_t>(blobs.size());
        blobs.push_back(BlobField{i, f.MemoryOffset(), f.BlobCompressionAlgorithm, f.BlobCompressionMode,
                                  f.BlobBlockSize});
    }
    m_fields = std::move(blobs);
    m_fieldToBlob = std::move(map);
    m_fieldCount = fields.Count();
    m_memoryRecordSize = fields.MemoryRecordSize();
}

// Every cache entry must be released before closing, through StoreBlobs, ReleaseBlob or
// ReleaseBlobs; any entry still held raises here.
void TQDBDiskBlobManager::Close() const {
    if (!m_entries.empty()) RaiseError(kErrBlobCacheNotReleased, "Blob cache not released");
}

void TQDBDiskBlobManager::CreatePageIndex(int32_t session) {
    m_index.CreateRoot(session);
}

// Only the root page number of the BLOB page index is persisted. ReadPageIndexRoot and
// LoadFromMetadata restore it from the stream or the metadata.
void TQDBDiskBlobManager::WritePageIndexRoot(TQDBStream& stream) const {
    WriteInt32(stream, m_index.RootPage());
}

void TQDBDiskBlobManager::ReadPageIndexRoot(TQDBStream& stream) {
    m_index.SetRootPage(ReadInt32(stream));
}

void TQDBDiskBlobManager::SaveToMetadata(TQDBTableMetadata& metadata) const {
    metadata.BlobPageIndexRoot = m_index.RootPage();
}

void TQDBDiskBlobManager::LoadFromMetadata(const TQDBTableMetadata& metadata) {
    m_index.SetRootPage(metadata.BlobPageIndexRoot);
}

// Unlike Field, an out-of-range or non-BLOB field number answers false instead of raising.
bool TQDBDiskBlobManager::IsBlobField(int32_t fieldNo) const {
    return fieldNo >= 0 && fieldNo < m_fieldCount && m_fieldToBlob[static_cast<size_t>(fieldNo)] >= 0;
}

const TQDBDiskBlobManager::BlobField& TQDBDiskBlobManager::Field(int32_t fieldNo) const {
    if (fieldNo < 0 || fieldNo >= m_fieldCount)
        RaiseError(kErrFieldNumberNotFound, "Field #%d not found", fieldNo);
    // Field raises for a number outside 0..m_fieldCount-1 and for a field that Initialise mapped
    // to -1.
    int32_t at = m_fieldToBlob[static_cast<size_t>(fieldNo)];
    if (at < 0) RaiseError(kErrNotBlobField, "Field #%d is not a BLOB field", fieldNo);
    return m_fields[static_cast<size_t>(at)];
}

// ---- the cache ----

uint32_t TQDBDiskBlobManager::LoadHandle(const uint8_t* field) {
    // The handle is stored in bytes 6..9 of the field. A handle of 0 means no cache entry, and
    // FindEntry answers null for it.
    return LoadLE<uint32_t>(field + 6);
}

void TQDBDiskBlobManager::StoreHandle(uint8_t* field, uint32_t handle) {
    StoreLE<uint32_t>(field + 6, handle);
}

// A handle that no longer names an entry (for example, one left in a copied buffer) also answers
// null, so callers treat it as uncached.
TQDBBlobCacheEntry* TQDBDiskBlobManager::FindEntry(uint32_t handle) {
    if (handle == 0) return nullptr;
    auto it = m_entries.find(handle);
    return it == m_entries.end() ? nullptr : it->second.get();
}

uint32_t TQDBDiskBlobManager::NewEntry() {
    while (m_nextHandle == 0 || m_entries.count(m_nextHandle)) ++m_nextHandle;
    uint32_t handle = m_nextHandle++;
    m_entries.emplace(handle, std::make_unique<TQDBBlobCacheEntry>());
    return handle;
}

void TQDBDiskBlobManager::EraseEntry(uint32_t handle) {
    m_entries.erase(handle);
}

// Answers the cached entry when the field's handle names one, so unsaved changes are seen.
// Otherwise it adds an entry, loads the stored value into it, unless the field is null or nothing
// is stored, in which case the entry stays empty, and only then writes the handle. The returned
// reference stays valid until that entry is erased.
const TQDBBlobCacheEntry& TQDBDiskBlobManager::ReadBlob(int32_t session, uint8_t* memoryRecord,
                                                        int32_t fieldNo) {
    const BlobField& f = Field(fieldNo);
    if (!memoryRecord) RaiseError(kErrBlobPointerNil, "Pointer is nil");
    uint8_t* field = memoryRecord + f.MemoryOffset;
    if (TQDBBlobCacheEntry* entry = FindEntry(LoadHandle(field))) return *entry;
    uint32_t handle = NewEntry();
    TQDBBlobCacheEntry& entry = *m_entries[handle];
    TQDBBlobReference ref = TQDBBlobReference::Load(field);
    if (!IsFieldNull(memoryRecord, fieldNo) && ref.IsStored()) {
        try {
            LoadValue(session, ref, entry);
        } catch (...) {
            EraseEntry(handle);
            throw;
        }
    }
    StoreHandle(field, handle);
    return entry;
}

void TQDBDiskBlobManager::ReadBlobToStream(int32_t session, uint8_t* memoryRecord, int32_t fieldNo,
                                           TQDBStream& target) {
    const TQDBBlobCacheEntry& entry = ReadBlob(session, memoryRecord, fieldNo);
    // Writes the stored image (compressed when the field compresses), not the decoded value. An
    // empty value writes nothing.
    if (entry.StoredSize > 0) target.WriteExact(entry.Data(), entry.StoredSize, kErrStreamWrite);
}

// The descriptor combines the field's block size and compression settings with the value's block
// count and uncompressed size. A negative uncompressed size raises before anything is decoded.
void TQDBDiskBlobManager::DecodeValue(const BlobField& f, int32_t blockCount, int64_t uncompressedSize,
                                      const uint8_t* image, int64_t storedSize, std::string& out) const {
    if (uncompressedSize < 0) RaiseError(kErrInvalidBlobSize, "Invalid blob field size");
    out.clear();
    // An empty value opens as a new, empty stream.
    if (storedSize == 0 && uncompressedSize == 0) return;
    TQDBBLOBDescriptor d;
    d.BlockSize = f.BlockSize;
    d.CompressionAlgorithm = f.Algorithm;
    d.CompressionMode = f.Mode;
    d.BlockCount = blockCount;
    d.BlobSize = uncompressedSize;
    DecodeBLOBImage(d, image, storedSize, out);
}

// Decodes a value into out without adding a cache entry. A cached entry is used first, since it
// may hold an unsaved change. True with an empty out covers a null record, a null field and an
// unstored reference. Large, ambiguous and negative-page references answer false, and this method
// does not read them.
bool TQDBDiskBlobManager::ReadValue(int32_t session, const uint8_t* memoryRecord, int32_t fieldNo,
                                    std::string& out) {
    const BlobField& f = Field(fieldNo);
    if (f.BlockSize <= 0) RaiseError(kErrBlobBlockSizeZero, "Stream block size = 0 is not allowed");
    out.clear();
    if (!memoryRecord || IsFieldNull(memoryRecord, fieldNo)) return true;
    const uint8_t* field = memoryRecord + f.MemoryOffset;
    if (const TQDBBlobCacheEntry* entry = FindEntry(LoadHandle(field))) {
        DecodeValue(f, entry->BlockCount, entry->UncompressedSize, entry->Data(), entry->StoredSize, out);
        return true;
    }
    const TQDBBlobReference ref = TQDBBlobReference::Load(field);
    if (!ref.IsStored()) return true;
    if (ref.PageNo < 0 || ref.ID == TQDBBlobReference::kLargeID ||
        ref.ID == TQDBBlobReference::kAmbiguousID) {
        return false;
    }
    // The entry is read where it lies, under the checks of loading it.
    TQDBPageHandle page = FetchBlobPage(session, ref.PageNo);
    TQDBSmallBlobPage view(page->Data(), page->DataSize(), m_tableName, ref.PageNo);
    const int32_t at = view.Find(ref.ID);
    if (at < 0) RaiseError(kErrBlobNotFound, "Cannot find blob field");
    const TQDBBlobHeader header = view.Header(at);
    DecodeValue(f, header.BlockCount, header.UncompressedSize, view.EntryData(at), header.StoredSize, out);
    return true;
}

void TQDBDiskBlobManager::WriteValue(uint8_t* memoryRecord, int32_t fieldNo, const uint8_t* data,
                                     int64_t size) {
    const BlobField& f = Field(fieldNo);
    if (f.BlockSize <= 0) RaiseError(kErrBlobBlockSizeZero, "Stream block size = 0 is not allowed");
    if (!memoryRecord) RaiseError(kErrBlobPointerNil, "Pointer is nil");
    if (size < 0 || (size > 0 && !data)) RaiseError(kErrInvalidBlobSize, "Invalid blob field size");
    // With algorithm 0, the stored image equals the value, so the stored and uncompressed sizes
    // are both size and the block count is 0.
    if (f.Algorithm == 0) {
        // A plain value is its own stream image.
        ReplaceBlob(memoryRecord, fieldNo, data, size, 0, size);
        return;
    }
    std::vector<uint8_t> image;
    // The block count returned by the encoder goes into the entry; the value reaches pages only in
    // StoreBlobs.
    const int64_t blocks = EncodeBLOBImage(Descriptor(fieldNo, nullptr), data, size, image);
    ReplaceBlob(memoryRecord, fieldNo, image.data(), static_cast<int64_t>(image.size()),
                static_cast<int32_t>(blocks), size);
}

// An uncompressed size of 0 makes the entry empty (no bytes, stored size 0, block count 0) and
// sets the field null; any other size clears the null flag. The entry is marked Modified, so
// ReleaseBlob keeps it unless told to discard it, and StoreBlobs writes it.
void TQDBDiskBlobManager::ReplaceBlob(uint8_t* memoryRecord, int32_t fieldNo, const uint8_t* streamBytes,
                                      int64_t storedSize, int32_t blockCount, int64_t uncompressedSize) {
    const BlobField& f = Field(fieldNo);
    if (!memoryRecord) RaiseError(kErrBlobPointerNil, "Pointer is nil");
    if (uncompressedSize < 0 || storedSize < 0) RaiseError(kErrInvalidBlobSize, "Invalid blob field size");
    if (storedSize > 0 && !streamBytes) RaiseError(kErrBlobPointerNil, "Pointer is nil");
    uint8_t* field = memoryRecord + f.MemoryOffset;
    const bool empty = uncompressedSize == 0;
    // The new bytes are taken before the entry changes, so a failed copy
    // leaves the old value in place.
    TQDBMemBlock bytes;
    if (!empty && storedSize > 0) {
        bytes = TQDBMemBlock(storedSize, false);
        std::memcpy(bytes.data(), streamBytes, static_cast<size_t>(storedSize));
    }
    TQDBBlobCacheEntry* entry = FindEntry(LoadHandle(field));
    // A field without a live entry gets a new one, and its handle is written into the field at
    // once.
    if (!entry) {
        uint32_t handle = NewEntry();
        entry = m_entries[handle].get();
        StoreHandle(field, handle);
    }
    entry->Bytes = std::move(bytes);
    entry->StoredSize = empty ? 0 : storedSize;
    entry->BlockCount = empty ? 0 : blockCount;
    entry->UncompressedSize = uncompressedSize;
    entry->Modified = true;
    SetFieldNull(memoryRecord, fieldNo, empty);
}

void TQDBDiskBlobManager::ReplaceBlobFromStream(uint8_t* memoryRecord, int32_t fieldNo,
                                                TQDBCompressedBLOBStream& stream, TQDBStream& raw) {
    // Called only to validate fieldNo; it raises before the stream is touched.
    Field(fieldNo);
    if (!memoryRecord) RaiseError(kErrBlobPointerNil, "Pointer is nil");
    const TQDBBLOBDescriptor& d = stream.Descriptor();
    // The whole raw stream is copied from position 0. The caller's position is restored
    // afterwards, so the open stream can still be used. Block count and uncompressed size come
    // from the compressed stream's descriptor, not from the raw size.
    int64_t size = raw.GetSize();
    TQDBMemBlock bytes;
    if (size > 0) {
        bytes = TQDBMemBlock(size, false);
        int64_t position = raw.GetPosition();
        raw.SetPositionChecked(0, kErrStreamRead);
        raw.ReadExact(bytes.data(), size, kErrStreamRead);
        raw.SetPosition(position);
    }
    ReplaceBlob(memoryRecord, fieldNo, bytes.data(), size, static_cast<int32_t>(d.BlockCount), d.BlobSize);
}

void TQDBDiskBlobManager::SaveBlobStream(uint8_t* memoryRecord, TQDBBlobFieldStream& stream) {
    ReplaceBlobFromStream(memoryRecord, stream.FieldNo(), stream.Stream(), stream.Raw());
}

// A modified entry is kept, handle and all, unless discardModified is set. Otherwise, the entry is
// erased and the handle cleared; a stale handle is cleared as well. A null record returns only
// after the field number has been validated.
void TQDBDiskBlobManager::ReleaseBlob(uint8_t* memoryRecord, int32_t fieldNo, bool discardModified) {
    const BlobField& f = Field(fieldNo);
    if (!memoryRecord) return;
    uint8_t* field = memoryRecord + f.MemoryOffset;
    uint32_t handle = LoadHandle(field);
    if (TQDBBlobCacheEntry* entry = FindEntry(handle)) {
        if (entry->Modified && !discardModified) return;
        EraseEntry(handle);
    }
    StoreHandle(field, 0);
}

void TQDBDiskBlobManager::ReleaseBlobs(uint8_t* memoryRecord, bool discardModified) {
    for (const BlobField& f : m_fields) ReleaseBlob(memoryRecord, f.FieldNo, discardModified);
}

// ---- streams ----

TQDBBLOBDescriptor TQDBDiskBlobManager::Descriptor(int32_t fieldNo, const TQDBBlobCacheEntry* entry) const {
    const BlobField& f = Field(fieldNo);
    TQDBBLOBDescriptor d;
    d.BlockSize = f.BlockSize;
    d.CompressionAlgorithm = f.Algorithm;
    d.CompressionMode = f.Mode;
    d.StartPosition = 0;
    if (entry) {
        d.BlockCount = entry->BlockCount;
        d.BlobSize = entry->UncompressedSize;
    }
    return d;
}

// A new value, a null record, a null field or an empty cached value opens a new, empty stream.
// Otherwise the stream starts from a copy of the cached stored bytes. Reading through ReadBlob
// leaves the value cached with its handle in the field.
std::unique_ptr<TQDBBlobFieldStream> TQDBDiskBlobManager::OpenBlobStream(int32_t session,
                                                                         uint8_t* memoryRecord,
                                                                         int32_t fieldNo, bool newValue) {
    const BlobField& f = Field(fieldNo);
    if (f.BlockSize <= 0) RaiseError(kErrBlobBlockSizeZero, "Stream block size = 0 is not allowed");
    const TQDBBlobCacheEntry* entry = nullptr;
    if (!newValue && memoryRecord && !IsFieldNull(memoryRecord, fieldNo)) {
        entry = &ReadBlob(session, memoryRecord, fieldNo);
        if (entry->UncompressedSize < 0) RaiseError(kErrInvalidBlobSize, "Invalid blob field size");
        if (entry->StoredSize == 0 && entry->UncompressedSize == 0) entry = nullptr;
    }
    if (!entry)
        return std::make_unique<TQDBBlobFieldStream>(fieldNo, Descriptor(fieldNo, nullptr), true, nullptr, 0);
    return std::make_unique<TQDBBlobFieldStream>(fieldNo, Descriptor(fieldNo, entry), false, entry->Data(),
                                                 entry->StoredSize);
}

// ---- pages and references ----

void TQDBDiskBlobManager::RaiseCorrupted(int32_t pageNo, std::string_view what) const {
    RaiseTableCorrupted(kErrBlobPageCorrupted, m_tableName, pageNo, what);
}

// Page numbers of 0 or below and free-space map pages are rejected before any fetch. After the
// fetch, the version, the type and, when owner checks are enabled, the owning table must match.
TQDBPageHandle TQDBDiskBlobManager::FetchBlobPage(int32_t session, int32_t pageNo) {
    if (pageNo <= 0 || m_pm.FreeSpace().IsFreeSpacePage(pageNo)) RaiseCorrupted(pageNo, "is not a BLOB page");
    TQDBPageHandle page = m_pm.GetPage(session, pageNo, true, kAnyPageType);
    // A page past the end of the file reads as a freed one.
    if (page->PageVersion() > kPageVersionWrap || page->PageType() != kBlobPageType ||
        (PageOwnerCheckEnabled(m_pm) && page->OwnerTableID() != m_tableID)) {
        RaiseCorrupted(pageNo, "is not a BLOB page of the table");
    }
    return page;
}

// Reads the page's start as a large value's header and locator, and calls it large only when these
// fields agree. The stored size must be non-negative, the count at least 1, the page number
// positive, and the position within the data. The count must also equal LargeBlobPageCount for
// that stored size.
bool TQDBDiskBlobManager::LooksLarge(int32_t session, int32_t pageNo) {
    TQDBPageHandle page = FetchBlobPage(session, pageNo);
    const int32_t dataSize = page->DataSize();
    TQDBBlobHeader header = TQDBBlobHeader::Load(page->Data());
    TQDBBlobLocator locator = TQDBBlobLocator::Load(page->Data() + TQDBBlobLocator::kOffset);
    return header.StoredSize >= 0 && locator.Count >= 1 && locator.PageNo > 0 &&
           locator.Position <= dataSize && LargeBlobPageCount(header.StoredSize, dataSize) == locator.Count;
}

TQDBDiskBlobManager::Kind TQDBDiskBlobManager::KindToTry(int32_t session, const TQDBBlobReference& ref) {
    if (ref.PageNo < 0) RaiseCorrupted(ref.PageNo, "is not a BLOB page");
    if (ref.ID == TQDBBlobReference::kLargeID) return Kind::Large;
    if (ref.ID != TQDBBlobReference::kAmbiguousID) return Kind::Small;
    // Only the ambiguous ID needs the page itself to choose between large and small.
    return LooksLarge(session, ref.PageNo) ? Kind::Large : Kind::Small;
}

// A reference with a definite ID runs the action once. An ambiguous one tries the likelier kind
// first, then the other if the first raises an EQDBException. When both fail, the first error is
// rethrown. Exceptions of other types pass through at once.
template <typename Action>
void TQDBDiskBlobManager::WithKind(int32_t session, const TQDBBlobReference& ref, Action&& action) {
    Kind kind = KindToTry(session, ref);
    if (ref.ID != TQDBBlobReference::kAmbiguousID) {
        action(kind);
        return;
    }
    try {
        action(kind);
    } catch (const EQDBException&) {
        std::exception_ptr first = std::current_exception();
        try {
            action(kind == Kind::Large ? Kind::Small : Kind::Large);
        } catch (const EQDBException&) {
            std::rethrow_exception(first);
        }
    }
}

void TQDBDiskBlobManager::LoadValue(int32_t session, const TQDBBlobReference& ref,
                                    TQDBBlobCacheEntry& entry) {
    WithKind(session, ref, [&](Kind kind) {
        if (kind == Kind::Large) {
            LoadLarge(session, ref, entry);
        } else {
            LoadSmall(session, ref, entry);
        }
    });
}

void TQDBDiskBlobManager::FreeValue(int32_t session, const TQDBBlobReference& ref) {
    WithKind(session, ref, [&](Kind kind) {
        if (kind == Kind::Large) {
            FreeLarge(session, ref);
        } else {
            FreeSmall(session, ref);
        }
    });
}

// The small-value paths call this before changing a page, so a table without a page index raises
// with nothing written.
void TQDBDiskBlobManager::CheckPageIndex() const {
    if (m_index.RootPage() < 0) {
        RaiseError(kErrBlobPageIndexMissing, "Table '%s' has no BLOB page index", m_tableName);
    }
}

// ---- small values ----

void TQDBDiskBlobManager::LoadSmall(int32_t session, const TQDBBlobReference& ref,
                                    TQDBBlobCacheEntry& entry) {
    TQDBPageHandle page = FetchBlobPage(session, ref.PageNo);
    TQDBSmallBlobPage view(page->Data(), page->DataSize(), m_tableName, ref.PageNo);
    int32_t at = view.Find(ref.ID);
    if (at < 0) RaiseError(kErrBlobNotFound, "Cannot find blob field");
    TQDBBlobHeader header = view.Header(at);
    TQDBMemBlock bytes;
    if (header.StoredSize > 0) {
        bytes = TQDBMemBlock(header.StoredSize, false);
        std::memcpy(bytes.data(), view.EntryData(at), static_cast<size_t>(header.StoredSize));
    }
    entry.Bytes = std::move(bytes);
    entry.StoredSize = header.StoredSize;
    entry.BlockCount = header.BlockCount;
    entry.UncompressedSize = header.UncompressedSize;
}

// The entry is found and the page index checked before Remove, so a missing entry or index changes
// nothing. The page handle is released before FreePage. The index then records 0 for a freed page
// and the remaining used bytes otherwise.
void TQDBDiskBlobManager::FreeSmall(int32_t session, const TQDBBlobReference& ref) {
    TQDBPageHandle page = FetchBlobPage(session, ref.PageNo);
    TQDBSmallBlobPage view(page->Data(), page->DataSize(), m_tableName, ref.PageNo);
    int32_t at = view.Find(ref.ID);
    if (at < 0) RaiseError(kErrBlobNotFound, "Cannot find blob field");
    CheckPageIndex();
    view.Remove(at);
    page.MarkDirty();
    const int32_t left = view.Count();
    // The index takes the bytes the page really holds now; a page without
    // entries is freed and leaves the index.
    const uint16_t used = static_cast<uint16_t>(view.UsedBytes());
    page.reset();
    if (left == 0) m_pm.FreePage(session, ref.PageNo);
    m_index.SetValue(session, ref.PageNo, left == 0 ? uint16_t(0) : used);
}

TQDBBlobReference TQDBDiskBlobManager::StoreSmall(int32_t session, const TQDBBlobCacheEntry& entry) {
    CheckPageIndex();
    // need counts the value plus its header. The callback accepts the first page where used + need
    // stays strictly below the data size less the count field. For example, with a data size of
    // 4096, used 3000 and need 1100, the sum 4100 is rejected.
    const int64_t dataSize = m_pm.DataSize();
    const int64_t need = entry.StoredSize + TQDBBlobHeader::kSize;
    int32_t indexValue = 0;
    int32_t pageNo = m_index.FindPageWithRoom(session, [&](int32_t, uint16_t used) {
        if (used + need >= dataSize - TQDBSmallBlobPage::kCountSize) return false;
        indexValue = used;
        return true;
    });
    TQDBPageHandle page;
    if (pageNo >= 0) {
        page = FetchBlobPage(session, pageNo);
    } else {
        page = m_pm.AddPage(session, kBlobPageType);
        page->SetOwnerTableID(m_tableID);
        TQDBSmallBlobPage::Format(page->Data());
        pageNo = page->PageNo();
        indexValue = 0;
    }
    TQDBSmallBlobPage view(page->Data(), page->DataSize(), m_tableName, pageNo);
    TQDBBlobHeader header;
    header.ID = view.NewID();
    header.BlockCount = entry.BlockCount;
    header.StoredSize = entry.StoredSize;
    header.UncompressedSize = entry.UncompressedSize;
    view.Add(header, entry.Data(), indexValue);
    page.MarkDirty();
    page.reset();
    // The index adds need to the page's used count; it is the same amount the acceptance test
    // above checked.
    m_index.AddValue(session, pageNo, static_cast<int32_t>(need));
    return TQDBBlobReference{pageNo, header.ID};
}

// Answers false for references that are not plain small ones, and for entries that lack room;
// StoreBlobs then frees the old value and stores the new one. A missing entry also answers false,
// so FreeValue on that path raises the not-found error.
bool TQDBDiskBlobManager::ReplaceSmallInPlace(int32_t session, const TQDBBlobReference& ref,
                                              const TQDBBlobCacheEntry& entry) {
    if (ref.PageNo <= 0 || ref.ID == TQDBBlobReference::kLargeID ||
        ref.ID == TQDBBlobReference::kAmbiguousID) {
        return false;
    }
    TQDBPageHandle page = FetchBlobPage(session, ref.PageNo);
    TQDBSmallBlobPage view(page->Data(), page->DataSize(), m_tableName, ref.PageNo);
    const int32_t at = view.Find(ref.ID);
    // A missing entry takes the way that reports it.
    if (at < 0 || !view.RoomToReplace(at, entry.StoredSize)) return false;
    const TQDBBlobHeader old = view.Header(at);
    // An identical header and image answers true with nothing written and the page left clean.
    if (old.StoredSize == entry.StoredSize && old.BlockCount == entry.BlockCount &&
        old.UncompressedSize == entry.UncompressedSize &&
        (entry.StoredSize == 0 ||
         std::memcmp(view.EntryData(at), entry.Data(), size_t(entry.StoredSize)) == 0)) {
        return true;  // the same image: nothing to write
    }
    CheckPageIndex();
    const int32_t usedBefore = view.UsedBytes();
    TQDBBlobHeader header;
    header.ID = ref.ID;
    header.BlockCount = entry.BlockCount;
    header.StoredSize = entry.StoredSize;
    header.UncompressedSize = entry.UncompressedSize;
    view.Replace(at, header, entry.Data());
    page.MarkDirty();
    const int32_t used = view.UsedBytes();
    page.reset();
    // The index is rewritten only when the page's used byte count changed.
    if (used != usedBefore) m_index.SetValue(session, ref.PageNo, static_cast<uint16_t>(used));
    return true;
}

// ---- a record's values ----

void TQDBDiskBlobManager::StoreBlobs(int32_t session, uint8_t* memoryRecord) {
    if (!memoryRecord) RaiseError(kErrBlobPointerNil, "Pointer is nil");
    const int64_t dataSize = m_pm.DataSize();
    for (const BlobField& f : m_fields) {
        uint8_t* field = memoryRecord + f.MemoryOffset;
        uint32_t handle = LoadHandle(field);
        TQDBBlobCacheEntry* entry = FindEntry(handle);
        if (!entry || !entry->Modified) continue;
        TQDBBlobReference ref = TQDBBlobReference::Load(field);
        if (ref.IsStored() && entry->StoredSize > 0 && entry->StoredSize + 24 < dataSize &&
            ReplaceSmallInPlace(session, ref, *entry)) {
            EraseEntry(handle);
            StoreHandle(field, 0);
            continue;
        }
        if (ref.IsStored()) {
            FreeValue(session, ref);
            // The reference is cleared before the new value is stored, so a failed store leaves no
            // reference to the freed value.
            TQDBBlobReference{}.Store(field);
        }
        if (entry->StoredSize > 0) {
            ref =
                entry->StoredSize + 24 < dataSize ? StoreSmall(session, *entry) : StoreLarge(session, *entry);
            ref.Store(field);
        }
        // After any write, the entry leaves the cache and the handle is cleared; an empty value
        // leaves the cleared reference and stores nothing.
        EraseEntry(handle);
        StoreHandle(field, 0);
    }
}

// Frees each stored value and clears its reference in the buffer; cache handles are left as they
// are.
void TQDBDiskBlobManager::FreeBlobs(int32_t session, uint8_t* memoryRecord) {
    if (!memoryRecord) RaiseError(kErrBlobPointerNil, "Pointer is nil");
    for (const BlobField& f : m_fields) {
        uint8_t* field = memoryRecord + f.MemoryOffset;
        TQDBBlobReference ref = TQDBBlobReference::Load(field);
        if (!ref.IsStored()) continue;
        FreeValue(session, ref);
        TQDBBlobReference{}.Store(field);
    }
}

// ---- the whole table ----

void TQDBDiskBlobManager::FreeAllValues(int32_t session, TQDBBaseRecordManager& records) {
    if (m_fields.empty()) return;
    TQDBMemBlock buffer(records.MemoryRecordSize());
    TQDBGetRecordRequest request;
    request.Mode = TQDBGetRecordMode::grmNext;
    request.First = true;
    request.Buffer = buffer.data();
    while (records.GetRecord(session, request) == TQDBGetRecordResult::Found) {
        FreeBlobs(session, buffer.data());
        request.First = false;
    }
}

// Values are freed while the old index is still present, because FreeSmall needs it. The index is
// then dropped, if it exists, and a new empty root is created.
void TQDBDiskBlobManager::Empty(int32_t session, TQDBBaseRecordManager& records) {
    FreeAllValues(session, records);
    if (m_index.RootPage() >= 0) m_index.Drop(session);
    m_index.CreateRoot(session);
}

// Like Empty, except that no new index root is created afterwards.
void TQDBDiskBlobManager::Drop(int32_t session, TQDBBaseRecordManager& records) {
    FreeAllValues(session, records);
    if (m_index.RootPage() >= 0) m_index.Drop(session);
}

}  // namespace qdb

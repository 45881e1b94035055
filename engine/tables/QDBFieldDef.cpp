// A field checks its own size when its type or size changes and then asks
// its list to lay the record out again; when the list refuses (the record
// would grow too large) the field takes its old type and size back.
#include "tables/QDBFieldDef.h"

#include <limits>
#include <string>

#include "store/QDBExcept.h"
#include "store/QDBStreams.h"
#include "tables/QDBStreamIO.h"
#include "tables/QDBTableErrors.h"

namespace qdb {

// The size is validated first. The new values are then assigned and the owner re-lays the record.
// If the layout raises, for example because the record is too large, all five values are restored
// before the exception is rethrown. A negative size gives memory -1 and raises the invalid-size
// error.
void TQDBFieldDef::ComputeSizes(TQDBDeclaredType declared, int32_t size) {
    const TQDBStorageType storage = DeclaredToStorage(declared);
    if (storage == TQDBStorageType::None)
        RaiseError(kErrUnsupportedDataType, "Unsupported data type '%s'", std::to_string(Code(declared)));
    // The int32 limit check matters because StorageValueSize returns 64 bits and the result is
    // narrowed just below.
    const int64_t memory = size < 0 ? -1 : StorageValueSize(storage, size);
    if (memory < 0 || memory > std::numeric_limits<int32_t>::max())
        RaiseError(kErrInvalidFieldSize, "Invalid field size %d. Field name = '%s'", size, Name());

    const TQDBDeclaredType oldDeclared = m_declared;
    const TQDBStorageType oldStorage = m_storage;
    const int32_t oldSize = m_size, oldMemory = m_memorySize, oldStored = m_storedSize;
    m_declared = declared;
    m_storage = storage;
    m_size = size;
    m_memorySize = static_cast<int32_t>(memory);
    m_storedSize = static_cast<int32_t>(StoredValueSize(storage, size));
    // Without an owner, as in AddField before Append, there is no layout to update.
    if (!m_owner) return;
    try {
        m_owner->UpdateLayout();
    } catch (...) {
        m_declared = oldDeclared;
        m_storage = oldStorage;
        m_size = oldSize;
        m_memorySize = oldMemory;
        m_storedSize = oldStored;
        throw;
    }
}

void TQDBFieldDef::SetDeclaredType(TQDBDeclaredType declared) {
    // The field keeps its current size under the new type. That size is checked again for the new
    // type.
    ComputeSizes(declared, m_size);
}

void TQDBFieldDef::SetSize(int32_t size) {
    // Before a type exists, only negative sizes are rejected. The size is kept raw, and the
    // computed sizes stay 0 until a type is set.
    if (m_declared == TQDBDeclaredType::None) {
        // No type yet: the size waits for one.
        if (size < 0)
            RaiseError(kErrInvalidFieldSize, "Invalid field size %d. Field name = '%s'", size, Name());
        m_size = size;
        return;
    }
    ComputeSizes(m_declared, size);
}

void TQDBFieldDef::SetType(TQDBDeclaredType declared, int32_t size) {
    ComputeSizes(declared, size);
}

void TQDBFieldDef::Assign(const TQDBMetaObjectDef& source) {
    TQDBMetaObjectDef::Assign(source);
    const auto* f = dynamic_cast<const TQDBFieldDef*>(&source);
    if (!f) return;
    DefaultValue = f->DefaultValue;
    BlobCompressionAlgorithm = f->BlobCompressionAlgorithm;
    BlobCompressionMode = f->BlobCompressionMode;
    BlobBlockSize = f->BlobBlockSize;
    Increment = f->Increment;
    InitialValue = f->InitialValue;
    MinValue = f->MinValue;
    MaxValue = f->MaxValue;
    Cycled = f->Cycled;
    // An untyped source leaves this field untyped with zero computed sizes. Its raw size is still
    // copied, and the layout is refreshed directly.
    if (f->m_declared == TQDBDeclaredType::None) {
        m_declared = TQDBDeclaredType::None;
        m_storage = TQDBStorageType::None;
        m_size = f->m_size;
        m_memorySize = m_storedSize = 0;
        if (m_owner) m_owner->UpdateLayout();
    } else {
        ComputeSizes(f->m_declared, f->m_size);
    }
}

void TQDBFieldDef::LoadFromStream(TQDBStream& stream) {
    TQDBMetaObjectDef::LoadFromStream(stream);
    // The reads must follow SaveToStream's order. The stored storage type is checked against the
    // one derived from the declared type, not trusted.
    const auto storage = static_cast<TQDBStorageType>(ReadUInt8(stream));
    const auto declared = static_cast<TQDBDeclaredType>(ReadUInt8(stream));
    const int32_t size = ReadInt32(stream);
    ComputeSizes(declared, size);
    if (storage != m_storage)
        RaiseError(kErrInvalidMetadata,
                   "Invalid metadata: field '%s' has storage type %d, its data type '%s' needs %d", Name(),
                   Code(storage), std::string(DeclaredTypeName(declared)), Code(m_storage));
    // Only BLOB storage types carry the compression and block-size fields. Other types leave the
    // current values.
    if (IsBlobStorage(m_storage)) {
        BlobCompressionAlgorithm = ReadUInt8(stream);
        BlobCompressionMode = ReadUInt8(stream);
        BlobBlockSize = ReadInt32(stream);
    }
    Increment = ReadInt64(stream);
    InitialValue = ReadInt64(stream);
    MinValue = ReadInt64(stream);
    MaxValue = ReadInt64(stream);
    Cycled = ReadUInt8(stream) != 0;
    DefaultValue.LoadFromStream(stream);
}

void TQDBFieldDef::SaveToStream(TQDBStream& stream) const {
    TQDBMetaObjectDef::SaveToStream(stream);
    WriteUInt8(stream, static_cast<uint8_t>(m_storage));
    WriteUInt8(stream, static_cast<uint8_t>(m_declared));
    WriteInt32(stream, m_size);
    // This mirrors LoadFromStream field for field. The computed sizes and offsets are not written.
    if (IsBlobStorage(m_storage)) {
        WriteUInt8(stream, BlobCompressionAlgorithm);
        WriteUInt8(stream, BlobCompressionMode);
        WriteInt32(stream, BlobBlockSize);
    }
    WriteInt64(stream, Increment);
    WriteInt64(stream, InitialValue);
    WriteInt64(stream, MinValue);
    WriteInt64(stream, MaxValue);
    WriteUInt8(stream, Cycled ? 1 : 0);
    DefaultValue.SaveToStream(stream);
}

std::unique_ptr<TQDBMetaObjectDef> TQDBFieldDefs::InternalAddCreated() {
    auto def = std::make_unique<TQDBFieldDef>();
    // Fields created through the list get their owner immediately, so later type changes re-lay
    // the record.
    def->m_owner = this;
    return def;
}

TQDBFieldDef& TQDBFieldDefs::AddField(std::string_view name, TQDBDeclaredType declared, int32_t size) {
    auto def = std::make_unique<TQDBFieldDef>();
    def->SetName(name);
    // The type is set before the owner, so it is validated without a layout pass.
    def->SetType(declared, size);
    def->m_owner = this;
    return static_cast<TQDBFieldDef&>(Append(std::move(def)));
}

void TQDBFieldDefs::UpdateLayout() {
    std::vector<TQDBFieldShape> shapes;
    shapes.reserve(m_items.size());
    for (const auto& item : m_items) {
        const auto& f = static_cast<const TQDBFieldDef&>(*item);
        // Untyped fields contribute size 0, whatever raw size they hold.
        shapes.push_back({f.m_declared, f.m_storage, f.m_declared == TQDBDeclaredType::None ? 0 : f.m_size});
    }
    // The layout is built before any field offset is written. If its constructor raises, the
    // fields and m_layout stay unchanged, which ComputeSizes relies on to restore state.
    TQDBRecordLayout layout(shapes);
    for (int32_t i = 0; i < Count(); ++i) {
        auto& f = static_cast<TQDBFieldDef&>(*m_items[static_cast<size_t>(i)]);
        f.m_memoryOffset = layout.Slot(i).memoryOffset;
        f.m_storedOffset = layout.Slot(i).storedOffset;
    }
    m_layout = std::move(layout);
}

void TQDBFieldDefs::CheckBlobBlockSizes() const {
    // The check stops at the first BLOB field whose block size is 0 or less.
    for (int32_t i = 0; i < Count(); ++i) {
        const TQDBFieldDef& f = Field(i);
        if (IsBlobStorage(f.StorageType()) && f.BlobBlockSize <= 0)
            RaiseError(kErrBlobBlockSize, "BLOB block size should be > 0 for field %s", f.Name());
    }
}

}  // namespace qdb

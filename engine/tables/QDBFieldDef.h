// Field definitions of a table and the field list with the record layout
// computed from it. Part of the tables layer; calls the store layer
// (streams, exception).
//
// Binary form of a field (after the common header): storage type (1),
// declared type (1), size (int32); for BLOB storage types only: compression
// algorithm (1), compression mode (1), block size (int32); increment,
// initial value, minimum value, maximum value (int64 each); cycled (1); the
// default value in the stored form of an engine value. Sizes and offsets are
// not stored; they are computed again on load.
#pragma once

#include <cstdint>
#include <string_view>

#include "tables/QDBMetaObjectDef.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/QDBTypes.h"
#include "tables/QDBVariant.h"

namespace qdb {

class TQDBFieldDefs;

// Block size of BLOB values that give none: the block size of uncompressed
// BLOB streams.
inline constexpr int32_t kDefaultBlobBlockSize = 102400;

class TQDBFieldDef : public TQDBMetaObjectDef {
public:
    TQDBFieldDef() = default;

    TQDBStorageType StorageType() const { return m_storage; }
    TQDBDeclaredType DeclaredType() const { return m_declared; }
    int32_t Size() const { return m_size; }
    // Sets the declared type and with it the storage type; a declared code
    // without a storage type raises "Unsupported data type '%s'". A size that
    // does not suit the type raises "Invalid field size %d. Field name = '%s'".
    void SetDeclaredType(TQDBDeclaredType declared);
    void SetSize(int32_t size);
    void SetType(TQDBDeclaredType declared, int32_t size);

    // Computed from the type and size (0 while there is no type yet).
    int32_t MemorySize() const { return m_memorySize; }
    int32_t StoredSize() const { return m_storedSize; }
    // Computed by the owning list from the fields before this one.
    int32_t MemoryOffset() const { return m_memoryOffset; }
    int32_t StoredOffset() const { return m_storedOffset; }

    TQDBVariant DefaultValue;
    uint8_t BlobCompressionAlgorithm = 0;
    uint8_t BlobCompressionMode = 0;
    int32_t BlobBlockSize = kDefaultBlobBlockSize;
    int64_t Increment = 1;
    int64_t InitialValue = 0;
    int64_t MinValue = 0;
    int64_t MaxValue = INT64_MAX;  // 0: no limit
    bool Cycled = false;

    void Assign(const TQDBMetaObjectDef& source) override;
    // Raises "Invalid metadata: field '%s' has storage type %d, its data type
    // '%s' needs %d" when the two stored types disagree, besides the errors
    // of SetType and of the stream.
    void LoadFromStream(TQDBStream& stream) override;
    void SaveToStream(TQDBStream& stream) const override;
    const char* ClassName() const override { return "TQDBFieldDef"; }

private:
    friend class TQDBFieldDefs;
    void ComputeSizes(TQDBDeclaredType declared, int32_t size);

    TQDBFieldDefs* m_owner = nullptr;
    TQDBStorageType m_storage = TQDBStorageType::None;
    TQDBDeclaredType m_declared = TQDBDeclaredType::None;
    int32_t m_size = 0;
    int32_t m_memorySize = 0;
    int32_t m_storedSize = 0;
    int32_t m_memoryOffset = 0;
    int32_t m_storedOffset = 0;
};

// The fields of a table in record order. The layout (offsets, record sizes)
// follows every change of the list and of a field's type or size.
class TQDBFieldDefs : public TQDBMetaObjectDefs {
public:
    TQDBFieldDef& Field(int32_t index) const { return static_cast<TQDBFieldDef&>(Item(index)); }
    TQDBFieldDef* FindField(std::string_view name) const { return static_cast<TQDBFieldDef*>(Find(name)); }
    TQDBFieldDef* FindFieldByID(int32_t id) const { return static_cast<TQDBFieldDef*>(FindByID(id)); }
    TQDBFieldDef& AddField() { return static_cast<TQDBFieldDef&>(Add()); }
    // A new field with name, type and size; see TQDBFieldDef::SetType.
    TQDBFieldDef& AddField(std::string_view name, TQDBDeclaredType declared, int32_t size = 0);

    const TQDBRecordLayout& Layout() const { return m_layout; }
    int32_t MemoryRecordSize() const { return m_layout.MemoryRecordSize(); }
    int32_t StoredRecordSize() const { return m_layout.StoredRecordSize(); }
    // Recomputes the layout; raises "Invalid record size = %d" when the
    // record grows past 2^31 - 1 bytes.
    void UpdateLayout();

    // Raises "BLOB block size should be > 0 for field %s" for the first BLOB
    // field whose block size is 0 or less (checked when a table is created).
    void CheckBlobBlockSizes() const;

    const char* ClassName() const override { return "TQDBFieldDefs"; }

protected:
    std::unique_ptr<TQDBMetaObjectDef> InternalAddCreated() override;
    void Changed() override { UpdateLayout(); }

private:
    TQDBRecordLayout m_layout;
};

}  // namespace qdb

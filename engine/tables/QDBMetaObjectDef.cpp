// The list keeps unique_ptrs in a vector; positions are checked before use.
#include "tables/QDBMetaObjectDef.h"

#include <algorithm>

#include "store/QDBExcept.h"
#include "store/QDBStreams.h"
#include "tables/QDBLocale.h"
#include "tables/QDBStreamIO.h"
#include "tables/QDBTableErrors.h"

namespace qdb {

// Equality is the default locale collation's SameText, so IndexOf and CheckNameFree match names in
// that collation's sense rather than byte for byte.
bool SameName(std::string_view a, std::string_view b) {
    return TQDBLocale::Default().Collation().SameText(a, b);
}

int32_t ReadMetadataCount(TQDBStream& stream) {
    const int32_t count = ReadInt32(stream);
    // A negative count is rejected before it drives the item loop of a list load.
    if (count < 0) RaiseError(kErrInvalidMetadata, "Invalid count %d in table metadata", count);
    return count;
}

void TQDBMetaObjectDef::SetName(std::string_view name) {
    // Stored through ToShortString so it fits the one-byte length of the binary form.
    m_name = ToShortString(name);
}

void TQDBMetaObjectDef::Assign(const TQDBMetaObjectDef& source) {
    m_name = source.m_name;
    m_objectID = source.m_objectID;
}

void TQDBMetaObjectDef::LoadFromStream(TQDBStream& stream) {
    // Field order must match SaveToStream: name first, then object ID.
    m_name = ReadShortString(stream);
    m_objectID = ReadInt32(stream);
}

void TQDBMetaObjectDef::SaveToStream(TQDBStream& stream) const {
    WriteShortString(stream, m_name);
    WriteInt32(stream, m_objectID);
}

TQDBMetaObjectDef& TQDBMetaObjectDefs::Item(int32_t index) const {
    // Delete and Move call this only for its bounds check.
    if (index < 0 || index >= Count()) RaiseError(kErrListIndex, "List index out of bounds (%d)", index);
    return *m_items[static_cast<size_t>(index)];
}

int32_t TQDBMetaObjectDefs::IndexOf(std::string_view name) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (SameName(m_items[static_cast<size_t>(i)]->Name(), name)) return i;
    return -1;
}

TQDBMetaObjectDef* TQDBMetaObjectDefs::Find(std::string_view name) const {
    const int32_t i = IndexOf(name);
    return i < 0 ? nullptr : m_items[static_cast<size_t>(i)].get();
}

int32_t TQDBMetaObjectDefs::IndexOfID(int32_t objectID) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (m_items[static_cast<size_t>(i)]->ObjectID() == objectID) return i;
    return -1;
}

TQDBMetaObjectDef* TQDBMetaObjectDefs::FindByID(int32_t objectID) const {
    const int32_t i = IndexOfID(objectID);
    return i < 0 ? nullptr : m_items[static_cast<size_t>(i)].get();
}

std::unique_ptr<TQDBMetaObjectDef> TQDBMetaObjectDefs::InternalAddCreated() {
    // Lists that build definitions must override this; Add, Insert and LoadFromStream all go
    // through it.
    RaiseError(kErrMethodNotOverridden, "The method '%s' not overrided in class '%s'", "InternalAddCreated",
               ClassName());
}

TQDBMetaObjectDef& TQDBMetaObjectDefs::Append(std::unique_ptr<TQDBMetaObjectDef> def) {
    m_items.push_back(std::move(def));
    Changed();
    return *m_items.back();
}

TQDBMetaObjectDef& TQDBMetaObjectDefs::Add() {
    return Append(InternalAddCreated());
}

TQDBMetaObjectDef& TQDBMetaObjectDefs::Insert(int32_t index) {
    // index may equal Count(), which appends.
    if (index < 0 || index > Count()) RaiseError(kErrListIndex, "List index out of bounds (%d)", index);
    auto def = InternalAddCreated();
    // The reference is taken before the pointer moves into the vector; the definition itself stays
    // where it is, so the reference remains valid.
    TQDBMetaObjectDef& ref = *def;
    m_items.insert(m_items.begin() + index, std::move(def));
    Changed();
    return ref;
}

void TQDBMetaObjectDefs::Delete(int32_t index) {
    Item(index);
    m_items.erase(m_items.begin() + index);
    Changed();
}

void TQDBMetaObjectDefs::Move(int32_t from, int32_t to) {
    Item(from);
    Item(to);
    if (from == to) return;
    // Erasing first and then inserting at to leaves the item at final position to: moving 0 to 2
    // in [A, B, C] gives [B, C, A].
    auto def = std::move(m_items[static_cast<size_t>(from)]);
    m_items.erase(m_items.begin() + from);
    m_items.insert(m_items.begin() + to, std::move(def));
    Changed();
}

void TQDBMetaObjectDefs::Clear() {
    m_items.clear();
    Changed();
}

void TQDBMetaObjectDefs::CheckNameFree(std::string_view name) const {
    // Unnamed definitions (constraints waiting for their name) never clash.
    if (!name.empty() && IndexOf(name) >= 0)
        RaiseError(kErrDuplicateFieldName, "Duplicate field name %s", std::string(name));
}

void TQDBMetaObjectDefs::Assign(const TQDBMetaObjectDefs& source) {
    // Self-assignment returns early, since Clear would otherwise empty the source before copying.
    if (this == &source) return;
    Clear();
    for (const auto& item : source.m_items) {
        // Each name is checked against those copied so far, so a duplicate within source raises
        // after the earlier definitions were added.
        CheckNameFree(item->Name());
        Add().Assign(*item);
    }
    Changed();
}

void TQDBMetaObjectDefs::LoadFromStream(TQDBStream& stream) {
    // Read into a new vector so that a damaged stream leaves the list as it was.
    std::vector<std::unique_ptr<TQDBMetaObjectDef>> items;
    const int32_t count = ReadMetadataCount(stream);
    for (int32_t i = 0; i < count; ++i) {
        // A stream error while reading throws before m_items is touched.
        auto def = InternalAddCreated();
        def->LoadFromStream(stream);
        items.push_back(std::move(def));
    }
    m_items.swap(items);
    try {
        Changed();
    } catch (...) {
        // If Changed rejects the new content, the old items are swapped back and Changed runs
        // again for them before the error goes on.
        m_items.swap(items);
        Changed();
        throw;
    }
}

void TQDBMetaObjectDefs::SaveToStream(TQDBStream& stream) const {
    // Count first, then each definition, the order LoadFromStream reads.
    WriteInt32(stream, Count());
    for (const auto& item : m_items) item->SaveToStream(stream);
}

}  // namespace qdb

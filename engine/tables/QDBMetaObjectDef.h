// The common base of a table's definitions (fields, indexes, constraints) and
// of the ordered lists that hold them, with their binary form. Part of the
// tables layer; calls the store layer (streams, exception).
//
// A definition has a name (at most 255 bytes; longer names are cut) and an
// object ID unique within its database (-1 until one is assigned). Lookups by
// name ignore letter case under the default locale.
//
// A list owns its definitions; references handed out stay valid until the
// definition is deleted or the list is cleared, loaded or assigned.
//
// Binary form of every definition: name length (1 byte), the name's bytes,
// the object ID (int32); subclasses append their own fields. A list writes
// its count (int32) and then each definition.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qdb {

class TQDBStream;

class TQDBMetaObjectDef {
public:
    TQDBMetaObjectDef() = default;
    virtual ~TQDBMetaObjectDef() = default;
    TQDBMetaObjectDef(const TQDBMetaObjectDef&) = delete;
    TQDBMetaObjectDef& operator=(const TQDBMetaObjectDef&) = delete;

    const std::string& Name() const { return m_name; }
    void SetName(std::string_view name);
    int32_t ObjectID() const { return m_objectID; }
    void SetObjectID(int32_t id) { m_objectID = id; }

    // Copies the definition; subclasses copy their own fields when source is
    // of their class.
    virtual void Assign(const TQDBMetaObjectDef& source);
    // Reads / writes the binary form; a short stream raises the stream read
    // error.
    virtual void LoadFromStream(TQDBStream& stream);
    virtual void SaveToStream(TQDBStream& stream) const;
    virtual const char* ClassName() const { return "TQDBMetaObjectDef"; }

private:
    std::string m_name;
    int32_t m_objectID = -1;
};

class TQDBMetaObjectDefs {
public:
    TQDBMetaObjectDefs() = default;
    virtual ~TQDBMetaObjectDefs() = default;
    TQDBMetaObjectDefs(const TQDBMetaObjectDefs&) = delete;
    TQDBMetaObjectDefs& operator=(const TQDBMetaObjectDefs&) = delete;

    int32_t Count() const { return static_cast<int32_t>(m_items.size()); }
    // index must be in 0..Count()-1, else "List index out of bounds (%d)".
    TQDBMetaObjectDef& Item(int32_t index) const;

    // Position of the first definition with this name (case ignored), -1 if none.
    int32_t IndexOf(std::string_view name) const;
    TQDBMetaObjectDef* Find(std::string_view name) const;
    int32_t IndexOfID(int32_t objectID) const;
    TQDBMetaObjectDef* FindByID(int32_t objectID) const;

    // Appends / inserts a new definition of the list's own class. A list that
    // cannot create definitions raises
    // "The method 'InternalAddCreated' not overrided in class '%s'".
    TQDBMetaObjectDef& Add();
    TQDBMetaObjectDef& Insert(int32_t index);
    void Delete(int32_t index);
    void Move(int32_t from, int32_t to);
    void Clear();

    // Clears this list, then copies every definition of source in order; a
    // name already present raises "Duplicate field name %s".
    virtual void Assign(const TQDBMetaObjectDefs& source);
    // Replaces the list's content; a damaged stream raises and leaves the
    // list as it was.
    virtual void LoadFromStream(TQDBStream& stream);
    virtual void SaveToStream(TQDBStream& stream) const;
    virtual const char* ClassName() const { return "TQDBMetaObjectDefs"; }

protected:
    // Creates an empty definition of the list's class.
    virtual std::unique_ptr<TQDBMetaObjectDef> InternalAddCreated();
    // Called after every change of the list's membership or order.
    virtual void Changed() {}
    // Appends a definition made elsewhere (typed lists of several classes).
    TQDBMetaObjectDef& Append(std::unique_ptr<TQDBMetaObjectDef> def);
    // Raises "Duplicate field name %s" when name is non-empty and present.
    void CheckNameFree(std::string_view name) const;

    std::vector<std::unique_ptr<TQDBMetaObjectDef>> m_items;
};

// Reads a count written before a list's items; a negative one raises
// "Invalid count %d in table metadata".
int32_t ReadMetadataCount(TQDBStream& stream);

// Locale upper-case comparison of two names.
bool SameName(std::string_view a, std::string_view b);

}  // namespace qdb

// The dataset layer's field and index definitions: what a dataset shows of
// its table's structure (name, dataset field type, size, required flag; an
// index's fields and options) and what a caller hands TQDBTable::CreateTable.
// A definition read from an open table also keeps the engine's own
// definition, so that copying a table (compaction, CopyTableTo, restructure)
// keeps every detail the dataset types cannot express (declared type, BLOB
// compression, defaults, auto-increment settings, index key sizes). Dataset
// layer; calls the tables layer (definitions, types).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tables/QDBConstraintDef.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBIndexDef.h"
#include "tables/QDBTypes.h"
#include "tables/QDBVariant.h"

namespace qdb {

// One field of a dataset's structure.
struct TQDBDataFieldDef {
    std::string Name;
    TFieldType DataType = TFieldType::ftUnknown;
    // Characters of a string field, bytes of a BYTES / VARBYTES field, 38 for
    // a GUID; 0 for the other types.
    int32_t Size = 0;
    // A NULL value is refused on post (a not-null constraint of the table).
    bool Required = false;
    // 1-based position among the data fields; 0 while not bound to a table.
    int32_t FieldNo = 0;

    // For a new table: the declared type to create, None = the first declared
    // type of DataType in the type table (ftString -> STRING, ftMemo ->
    // MEMO, ftAutoInc -> AUTOINC, ...). Lets a caller ask for CHAR, WIDEMEMO,
    // AUTOINCLARGEINT and the other types the dataset types share.
    TQDBDeclaredType DeclaredType = TQDBDeclaredType::None;
    // BLOB fields: compression algorithm (0 none, 1 zlib, 2 bzip2, 3 PPMd)
    // and mode (1..9 when compressed).
    uint8_t BlobCompressionAlgorithm = 0;
    uint8_t BlobCompressionMode = 0;
    // A default value for new records (NULL: none).
    TQDBVariant DefaultValue;

    // The engine's definition of the field when the definition was read from
    // a table; it takes precedence over the members above except Name and
    // Required when the table is created again.
    std::shared_ptr<const TQDBFieldDef> Physical;
    // The table's value-range check on the field, when it has one (kept by
    // copies of the table).
    std::shared_ptr<const TQDBConstraintDefCheck> Check;
};

class TQDBDataFieldDefs {
public:
    int32_t Count() const { return static_cast<int32_t>(m_items.size()); }
    bool Empty() const { return m_items.empty(); }
    TQDBDataFieldDef& operator[](int32_t i) { return m_items.at(static_cast<size_t>(i)); }
    const TQDBDataFieldDef& operator[](int32_t i) const { return m_items.at(static_cast<size_t>(i)); }
    // Appends a definition; a name already present (letter case ignored)
    // raises "Duplicate field name '%s'".
    TQDBDataFieldDef& Add(const std::string& name, TFieldType dataType, int32_t size = 0,
                          bool required = false);
    TQDBDataFieldDef& Add(const TQDBDataFieldDef& def);
    void Clear() { m_items.clear(); }
    // Position of a name (case ignored), -1 when absent.
    int32_t IndexOf(const std::string& name) const;
    const TQDBDataFieldDef* Find(const std::string& name) const;

    // Rebuilds the list from engine definitions (cursor or table): the
    // dataset type through the type table, GUID sized 38, Required from the
    // table's not-null constraints, Check from its check constraints.
    void AssignFromEngine(const TQDBFieldDefs& fields, const TQDBConstraintDefs& constraints);
    // The engine definitions and the not-null and check constraints a new
    // table is created with. A definition with ftUnknown and no declared type raises
    // "Unsupported data type '%s'" (as the field definitions do).
    void ToEngine(TQDBFieldDefs& fields, TQDBConstraintDefs& constraints) const;

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<TQDBDataFieldDef> m_items;
};

// Index options, as bit flags.
enum TIndexOption : uint32_t {
    ixPrimary = 1,
    ixUnique = 2,
    ixDescending = 4,
    ixCaseInsensitive = 8,
};
using TIndexOptions = uint32_t;

struct TQDBDataIndexDef {
    std::string Name;
    // Field names separated by ";".
    std::string Fields;
    TIndexOptions Options = 0;
    // Fields (of Fields) sorted descending / compared without letter case,
    // separated by ";"; ixDescending / ixCaseInsensitive apply to all.
    std::string DescFields;
    std::string CaseInsFields;

    // The engine's definition when read from a table (kept by copies).
    std::shared_ptr<const TQDBIndexDef> Physical;
};

class TQDBDataIndexDefs {
public:
    int32_t Count() const { return static_cast<int32_t>(m_items.size()); }
    bool Empty() const { return m_items.empty(); }
    TQDBDataIndexDef& operator[](int32_t i) { return m_items.at(static_cast<size_t>(i)); }
    const TQDBDataIndexDef& operator[](int32_t i) const { return m_items.at(static_cast<size_t>(i)); }
    TQDBDataIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options = 0);
    TQDBDataIndexDef& Add(const TQDBDataIndexDef& def);
    void Clear() { m_items.clear(); }
    int32_t IndexOf(const std::string& name) const;
    const TQDBDataIndexDef* Find(const std::string& name) const;
    // The first index whose leading fields are the given ";"-separated
    // fields (case ignored), or null.
    const TQDBDataIndexDef* FindForFields(const std::string& fields) const;

    // Temporary indexes are left out.
    void AssignFromEngine(const TQDBIndexDefs& indexes);
    void ToEngine(TQDBIndexDefs& indexes) const;

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<TQDBDataIndexDef> m_items;
};

// One engine index definition from a dataset index definition (columns from
// the ";"-separated lists; object ID left unassigned).
void DataIndexToEngine(const TQDBDataIndexDef& def, TQDBIndexDef& out);
// Splits a ";"-separated list of names, trimming blanks around each.
std::vector<std::string> SplitFieldNames(const std::string& list);

}  // namespace qdb

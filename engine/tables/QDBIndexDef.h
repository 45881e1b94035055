// Index definitions of a table, the index list, and the search for an index
// that fits a list of fields. Part of the tables layer; calls the store layer
// (streams, exception).
//
// Binary form of an index (after the common header): kind (1), unique (1),
// primary (1), column count (int32), root page (int32); per column: name
// length (1), the name's bytes, descending (1), case-insensitive (1),
// maximum indexed size (int32). Flags are written 255 for true and read as
// true when non-zero. The list writes the number of its non-temporary
// indexes and then those indexes; temporary indexes are never written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/QDBMetaObjectDef.h"

namespace qdb {

class TQDBFieldDefs;

// Bytes of a long value kept in an index key unless a column says otherwise.
inline constexpr int32_t kDefaultMaxIndexedSize = 20;

struct TQDBIndexColumn {
    std::string FieldName;  // matched case-insensitively
    bool Descending = false;
    bool CaseInsensitive = false;
    int32_t MaxIndexedSize = kDefaultMaxIndexedSize;
};

class TQDBIndexDef : public TQDBMetaObjectDef {
public:
    uint8_t Kind = 0;  // every index is a B-tree
    bool Unique = false;
    bool Primary = false;
    int32_t RootPage = -1;
    std::vector<TQDBIndexColumn> Columns;
    // A temporary index is built for one session and never saved.
    bool Temporary = false;
    int32_t Session = -1;
    // The table's change counter when the temporary index was last brought
    // up to date.
    int32_t ChangeStamp = 0;

    // Sets the columns from three parallel lists: field names, direction
    // words ("DESC" sets descending) and case words ("NO_CASE" sets
    // case-insensitive); every maximum indexed size becomes 20. Lists of
    // different lengths raise
    // "Error - different lists length. L1 = %d, L2 = %d".
    void SetColumns(const std::vector<std::string>& names, const std::vector<std::string>& directions,
                    const std::vector<std::string>& cases);

    void Assign(const TQDBMetaObjectDef& source) override;
    // Clears the temporary flag. A negative column count raises
    // "Invalid count %d in table metadata".
    void LoadFromStream(TQDBStream& stream) override;
    void SaveToStream(TQDBStream& stream) const override;
    const char* ClassName() const override { return "TQDBIndexDef"; }
};

class TQDBIndexDefs : public TQDBMetaObjectDefs {
public:
    TQDBIndexDef& Index(int32_t index) const { return static_cast<TQDBIndexDef&>(Item(index)); }
    TQDBIndexDef* FindIndex(std::string_view name) const { return static_cast<TQDBIndexDef*>(Find(name)); }
    TQDBIndexDef* FindIndexByID(int32_t id) const { return static_cast<TQDBIndexDef*>(FindByID(id)); }
    TQDBIndexDef& AddIndex() { return static_cast<TQDBIndexDef&>(Add()); }

    // The ID of the first index, in list order, that serves the given fields
    // (names, direction words "ASC"/"DESC"/"" and case words
    // "CASE"/"NO_CASE"/"", all of one length, else
    // "Error - different lists length. L1 = %d, L2 = %d"), or -1. An index
    // serves them when it has at least as many columns, belongs to session
    // when it is temporary, and column i names field i with the asked
    // direction; "NO_CASE" asks for a case-insensitive column, and for a
    // string field "CASE" asks for a case-sensitive one.
    int32_t FindIndexForFields(const std::vector<std::string>& names,
                               const std::vector<std::string>& directions,
                               const std::vector<std::string>& cases, const TQDBFieldDefs& fields,
                               int32_t session) const;

    // Adds the definition of a temporary index over the given fields, owned
    // by session and stamped with changeStamp, named "TEMPORARY_INDEX_" and a
    // random number below 1000000 that no index of the list uses yet. The
    // caller gives it its object ID and builds its tree.
    TQDBIndexDef& AddTemporaryIndex(const std::vector<std::string>& names,
                                    const std::vector<std::string>& directions,
                                    const std::vector<std::string>& cases, int32_t session,
                                    int32_t changeStamp);

    void SaveToStream(TQDBStream& stream) const override;
    const char* ClassName() const override { return "TQDBIndexDefs"; }

protected:
    std::unique_ptr<TQDBMetaObjectDef> InternalAddCreated() override;
};

// Raises "Error - different lists length. L1 = %d, L2 = %d" unless the three
// lists have one length.
void CheckSameLengths(size_t names, size_t directions, size_t cases);

}  // namespace qdb

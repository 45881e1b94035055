// Constraint definitions of a table (primary key, unique, not-null, check),
// the constraint list with its naming rules, the constraints that follow
// primary and unique indexes, and the checks run on a record before it is
// written. Part of the tables layer; calls the store layer (streams,
// exception).
//
// Binary form of a constraint, after the common header: owner ID, table ID
// and target ID (int32 each), then the owner, table and target names.
//   not-null and check: each name as one byte holding its length + 1, then
//   that many bytes (the name's length byte and its bytes); a check then
//   writes its minimum and maximum as stored engine values.
//   primary and unique: each name as an int32 holding its length + 1, then
//   that many bytes (length byte and bytes); the column count (int32); per
//   column the field ID (int32), an int32 holding the name length + 1 and
//   that many bytes.
// The list writes its count (int32), then per constraint its type code (1)
// and its definition.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/QDBMetaObjectDef.h"
#include "tables/QDBVariant.h"

namespace qdb {

class TQDBFieldDefs;
class TQDBIndexDef;
class TQDBIndexDefs;

enum class TQDBConstraintType : uint8_t { Primary = 0, Unique = 2, NotNull = 3, Check = 4 };

// A named reference to another object of the database.
struct TQDBObjectRef {
    std::string Name;
    int32_t ID = -1;
};

struct TQDBConstraintColumn {
    std::string FieldName;
    int32_t FieldID = -1;
};

// Answers for the unique and primary checks whether a record's key is still
// free in an index; the table layer implements it over its index trees.
class TQDBKeyProbe {
public:
    virtual ~TQDBKeyProbe() = default;
    // True when no other record holds the key that record (a memory record
    // buffer) has in index. oldRecord is the record's previous image for an
    // update and null for an insert; an update whose key did not change is
    // free.
    virtual bool KeyIsFree(const TQDBIndexDef& index, const uint8_t* record, const uint8_t* oldRecord) = 0;
};

// What a constraint check sees of the table.
struct TQDBCheckContext {
    const TQDBFieldDefs& Fields;
    const TQDBIndexDefs& Indexes;
    TQDBKeyProbe& Keys;
};

class TQDBConstraintDef : public TQDBMetaObjectDef {
public:
    virtual TQDBConstraintType ConstraintType() const = 0;

    TQDBObjectRef Owner;   // carried along, not used by the checks
    TQDBObjectRef Table;   // filled in when constraints are attached to a table
    TQDBObjectRef Target;  // the field (not-null, check) or the index (primary, unique)

    // Checks the memory record buffer record (oldRecord: the previous image
    // of an updated record, else null). A violation raises its message, or
    // answers false when quiet.
    virtual bool Check(const TQDBCheckContext& context, const uint8_t* record, const uint8_t* oldRecord,
                       bool quiet) const = 0;

    void Assign(const TQDBMetaObjectDef& source) override;
};

class TQDBConstraintDefNotNull : public TQDBConstraintDef {
public:
    TQDBConstraintType ConstraintType() const override { return TQDBConstraintType::NotNull; }
    // "Field #%d not found" when the target field is missing;
    // "Constraint '%s' violated. Value in field '%s' cannot be null".
    bool Check(const TQDBCheckContext& context, const uint8_t* record, const uint8_t* oldRecord,
               bool quiet) const override;
    void LoadFromStream(TQDBStream& stream) override;
    void SaveToStream(TQDBStream& stream) const override;
    const char* ClassName() const override { return "TQDBConstraintDefNotNull"; }
};

class TQDBConstraintDefCheck : public TQDBConstraintDef {
public:
    TQDBVariant Minimum;  // NULL: no lower bound
    TQDBVariant Maximum;  // NULL: no upper bound

    TQDBConstraintType ConstraintType() const override { return TQDBConstraintType::Check; }
    // A NULL field passes. "Field #%d not found" when the target field is
    // missing; "Constraint '%s' violated. Value in field '%s' cannot be lower
    // than '%s'" / "... cannot be greater than '%s'" with the bound as text.
    bool Check(const TQDBCheckContext& context, const uint8_t* record, const uint8_t* oldRecord,
               bool quiet) const override;
    void Assign(const TQDBMetaObjectDef& source) override;
    void LoadFromStream(TQDBStream& stream) override;
    void SaveToStream(TQDBStream& stream) const override;
    const char* ClassName() const override { return "TQDBConstraintDefCheck"; }
};

class TQDBConstraintDefUnique : public TQDBConstraintDef {
public:
    std::vector<TQDBConstraintColumn> Columns;

    TQDBConstraintType ConstraintType() const override { return TQDBConstraintType::Unique; }
    // "Index '%s' not found" when the target index is missing;
    // "Constraint unique '%s' violated. Duplicate found.".
    bool Check(const TQDBCheckContext& context, const uint8_t* record, const uint8_t* oldRecord,
               bool quiet) const override;
    void Assign(const TQDBMetaObjectDef& source) override;
    void LoadFromStream(TQDBStream& stream) override;
    void SaveToStream(TQDBStream& stream) const override;
    const char* ClassName() const override { return "TQDBConstraintDefUnique"; }

protected:
    // The target index, or "Index '%s' not found".
    const TQDBIndexDef& TargetIndex(const TQDBIndexDefs& indexes) const;
};

class TQDBConstraintDefPrimary : public TQDBConstraintDefUnique {
public:
    TQDBConstraintType ConstraintType() const override { return TQDBConstraintType::Primary; }
    // Every key column NULL: "Constraint '%s' violated. Value in field '%s'
    // cannot be null" with the column names joined by commas; a key already
    // held by another record: "Primary Key constraint '%s' violated.
    // Duplicate found.".
    bool Check(const TQDBCheckContext& context, const uint8_t* record, const uint8_t* oldRecord,
               bool quiet) const override;
    const char* ClassName() const override { return "TQDBConstraintDefPrimary"; }
};

class TQDBConstraintDefs : public TQDBMetaObjectDefs {
public:
    TQDBConstraintDef& Constraint(int32_t index) const {
        return static_cast<TQDBConstraintDef&>(Item(index));
    }

    TQDBConstraintDefNotNull& AddNotNull();
    TQDBConstraintDefCheck& AddCheck();
    TQDBConstraintDefUnique& AddUnique();
    TQDBConstraintDefPrimary& AddPrimary();
    // A new constraint of the given type code; codes 1 and 5..255 raise
    // "Not implemented yet".
    TQDBConstraintDef& AddOfType(uint8_t typeCode);

    // Attaches the constraints to a table: each takes the table's name and
    // ID; unnamed not-null and check constraints are named; primary and
    // unique constraints must find their index ("Index '%s' not found") and
    // every column's field ("Field '%s' not found"), whose ID they take;
    // not-null and check constraints take their field's name when they find it.
    void AttachToTable(std::string_view tableName, int32_t tableID, const TQDBFieldDefs& fields,
                       const TQDBIndexDefs& indexes);
    // Names an unnamed not-null or check constraint "$C_NotNull$<table>$<field>"
    // (or "$C_Check$..."); while that name is taken, a random number below
    // 65536 goes behind it (a new one each try).
    void NameUnnamed(TQDBConstraintDef& constraint);

    // The constraint that follows a primary or unique index: named "C_PK" or
    // "C_Unique" followed by "$" and each column's field name, targeting the
    // index, with its columns (field IDs looked up in fields) and objectID.
    // Other indexes add nothing and give null.
    TQDBConstraintDefUnique* AddForIndex(const TQDBIndexDef& index, const TQDBFieldDefs& fields,
                                         int32_t objectID);
    // Removes the first primary or unique constraint whose target is index;
    // false when there is none.
    bool RemoveForIndex(const TQDBIndexDef& index);

    // Runs every constraint in list order on record; the first violation
    // raises, or, when quiet, makes the answer false.
    bool CheckRecord(const TQDBCheckContext& context, const uint8_t* record, const uint8_t* oldRecord,
                     bool quiet) const;

    // Clears, then copies each constraint of source, created by its type.
    void Assign(const TQDBMetaObjectDefs& source) override;
    // An unknown type code raises "Unknown Constraint Type: '%d'".
    void LoadFromStream(TQDBStream& stream) override;
    void SaveToStream(TQDBStream& stream) const override;
    const char* ClassName() const override { return "TQDBConstraintDefs"; }
};

}  // namespace qdb

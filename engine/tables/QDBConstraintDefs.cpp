// The constraint list: creation by type code, attachment to a table, names
// for unnamed constraints, the constraints that follow primary and unique
// indexes, the record check in list order, and the list's binary form.
#include <random>
#include <string>

#include "store/QDBExcept.h"
#include "store/QDBStreams.h"
#include "tables/QDBConstraintDef.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBIndexDef.h"
#include "tables/QDBStreamIO.h"
#include "tables/QDBTableErrors.h"

namespace qdb {

namespace {

// A generated name leaves room for a five-digit suffix within 255 bytes.
constexpr size_t kMaxGeneratedBase = kMaxShortString - 5;

// Gives a uniform value in 0..bound-1. NameUnnamed passes 65536, so a suffix is 0..65535, at most
// five digits, which is what kMaxGeneratedBase leaves room for.
uint32_t RandomBelow(uint32_t bound) {
    // Each thread seeds its own engine once from std::random_device, so threads share no generator
    // state.
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(engine);
}

// Maps a stored type code to a new, empty constraint of the matching class. AddOfType and
// LoadFromStream both use it and raise different errors when it gives nullptr.
std::unique_ptr<TQDBConstraintDef> CreateConstraint(uint8_t typeCode) {
    switch (static_cast<TQDBConstraintType>(typeCode)) {
        case TQDBConstraintType::Primary:
            return std::make_unique<TQDBConstraintDefPrimary>();
        case TQDBConstraintType::Unique:
            return std::make_unique<TQDBConstraintDefUnique>();
        case TQDBConstraintType::NotNull:
            return std::make_unique<TQDBConstraintDefNotNull>();
        case TQDBConstraintType::Check:
            return std::make_unique<TQDBConstraintDefCheck>();
    }
    // A code outside the four known types leaves the switch and gives nullptr.
    return nullptr;
}

// Primary and unique constraints follow an index rather than a field. The code handles both as
// TQDBConstraintDefUnique, and the primary class binds to that type in AddForIndex.
bool IsKeyConstraint(const TQDBConstraintDef& c) {
    return c.ConstraintType() == TQDBConstraintType::Primary ||
           c.ConstraintType() == TQDBConstraintType::Unique;
}

}  // namespace

// Each Add method appends a new empty constraint and casts Append's result back to the class it
// just created, so the cast matches.
TQDBConstraintDefNotNull& TQDBConstraintDefs::AddNotNull() {
    return static_cast<TQDBConstraintDefNotNull&>(Append(std::make_unique<TQDBConstraintDefNotNull>()));
}

TQDBConstraintDefCheck& TQDBConstraintDefs::AddCheck() {
    return static_cast<TQDBConstraintDefCheck&>(Append(std::make_unique<TQDBConstraintDefCheck>()));
}

TQDBConstraintDefUnique& TQDBConstraintDefs::AddUnique() {
    return static_cast<TQDBConstraintDefUnique&>(Append(std::make_unique<TQDBConstraintDefUnique>()));
}

TQDBConstraintDefPrimary& TQDBConstraintDefs::AddPrimary() {
    return static_cast<TQDBConstraintDefPrimary&>(Append(std::make_unique<TQDBConstraintDefPrimary>()));
}

TQDBConstraintDef& TQDBConstraintDefs::AddOfType(uint8_t typeCode) {
    auto c = CreateConstraint(typeCode);
    // An unknown code raises kErrNotImplemented here, where LoadFromStream raises
    // kErrUnknownConstraintType for the same case.
    if (!c) RaiseError(kErrNotImplemented, "Not implemented yet");
    return static_cast<TQDBConstraintDef&>(Append(std::move(c)));
}

// Only NOT NULL and CHECK constraints get generated names here; key constraints are named in
// AddForIndex. Example: an unnamed CHECK on field Qty of table Orders becomes $C_Check$Orders$Qty.
void TQDBConstraintDefs::NameUnnamed(TQDBConstraintDef& constraint) {
    if (!constraint.Name().empty()) return;
    const char* kind = nullptr;
    if (constraint.ConstraintType() == TQDBConstraintType::NotNull) kind = "C_NotNull";
    if (constraint.ConstraintType() == TQDBConstraintType::Check) kind = "C_Check";
    if (!kind) return;
    std::string base = std::string("$") + kind + "$" + constraint.Table.Name + "$" + constraint.Target.Name;
    // The base is cut to kMaxGeneratedBase, so base plus a suffix of up to five digits stays
    // within the short-string limit.
    if (base.size() > kMaxGeneratedBase) base = ToShortString(base.substr(0, kMaxGeneratedBase));
    // The bare base is tried first. After that, base plus a random number is tried until IndexOf
    // finds no constraint of that name; a repeated draw just loops again.
    std::string name = base;
    while (IndexOf(name) >= 0) name = base + std::to_string(RandomBelow(65536));
    constraint.SetName(name);
}

// Binds every constraint to the given table. Key constraints must find their index, and each of
// their columns must find its field. Field constraints keep their old target when the field is
// missing, then get a generated name if they have none.
void TQDBConstraintDefs::AttachToTable(std::string_view tableName, int32_t tableID,
                                       const TQDBFieldDefs& fields, const TQDBIndexDefs& indexes) {
    for (int32_t i = 0; i < Count(); ++i) {
        TQDBConstraintDef& c = Constraint(i);
        c.Table.Name = ToShortString(tableName);
        c.Table.ID = tableID;
        if (IsKeyConstraint(c)) {
            // A target ID of zero or more wins, and the name is used only when the ID is negative.
            // Both are then refreshed from the index that was found.
            const TQDBIndexDef* index =
                c.Target.ID >= 0 ? indexes.FindIndexByID(c.Target.ID) : indexes.FindIndex(c.Target.Name);
            if (!index) RaiseError(kErrIndexNameNotFound, "Index '%s' not found", c.Target.Name);
            c.Target.Name = index->Name();
            c.Target.ID = index->ObjectID();
            // Every key column gets its field ID by name, so a column whose field is gone raises
            // kErrFieldNotFound.
            for (TQDBConstraintColumn& column : static_cast<TQDBConstraintDefUnique&>(c).Columns) {
                const TQDBFieldDef* field = fields.FindField(column.FieldName);
                if (!field) RaiseError(kErrFieldNotFound, "Field '%s' not found", column.FieldName);
                column.FieldID = field->ObjectID();
            }
        } else {
            const TQDBFieldDef* field =
                c.Target.ID >= 0 ? fields.FindFieldByID(c.Target.ID) : fields.FindField(c.Target.Name);
            // An unknown field is not an error here; Target keeps its old name and ID.
            if (field) {
                c.Target.Name = field->Name();
                c.Target.ID = field->ObjectID();
            }
            NameUnnamed(c);
        }
    }
}

// Builds the constraint that follows a primary or unique index and names it from the index's
// columns. Example: a primary index on A and B gives C_PK$A$B. Temporary indexes and indexes that
// are neither primary nor unique give nullptr and add nothing.
TQDBConstraintDefUnique* TQDBConstraintDefs::AddForIndex(const TQDBIndexDef& index,
                                                         const TQDBFieldDefs& fields, int32_t objectID) {
    if (index.Temporary || (!index.Primary && !index.Unique)) return nullptr;
    TQDBConstraintDefUnique& c = index.Primary ? AddPrimary() : AddUnique();
    std::string name = index.Primary ? "C_PK" : "C_Unique";
    for (const TQDBIndexColumn& column : index.Columns) {
        name += "$" + column.FieldName;
        const TQDBFieldDef* field = fields.FindField(column.FieldName);
        // A column whose field is not found is stored with field ID -1 instead of raising an
        // error; AttachToTable resolves it again by name.
        c.Columns.push_back({column.FieldName, field ? field->ObjectID() : -1});
    }
    c.SetName(name);
    c.SetObjectID(objectID);
    c.Target.Name = index.Name();
    c.Target.ID = index.ObjectID();
    return &c;
}

// Removes only the first key constraint that targets the index, and returns false when none does.
bool TQDBConstraintDefs::RemoveForIndex(const TQDBIndexDef& index) {
    for (int32_t i = 0; i < Count(); ++i) {
        const TQDBConstraintDef& c = Constraint(i);
        if (!IsKeyConstraint(c)) continue;
        // IDs are compared only when both sides have one (zero or more); otherwise the names are
        // compared with SameName.
        const bool byID = c.Target.ID >= 0 && index.ObjectID() >= 0;
        if (byID ? c.Target.ID == index.ObjectID() : SameName(c.Target.Name, index.Name())) {
            // Returning right after Delete means the loop never continues over shifted positions.
            Delete(i);
            return true;
        }
    }
    return false;
}

// Runs each constraint's Check in list order and stops at the first failure, so later constraints
// are not run for that record.
bool TQDBConstraintDefs::CheckRecord(const TQDBCheckContext& context, const uint8_t* record,
                                     const uint8_t* oldRecord, bool quiet) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (!Constraint(i).Check(context, record, oldRecord, quiet)) return false;
    return true;
}

// Copies another list by rebuilding each constraint from its type code. A source item that is not
// a constraint raises kErrNotImplemented.
void TQDBConstraintDefs::Assign(const TQDBMetaObjectDefs& source) {
    // Self-assignment must return before Clear, which would otherwise empty the source as well.
    if (this == &source) return;
    Clear();
    for (int32_t i = 0; i < source.Count(); ++i) {
        const auto* c = dynamic_cast<const TQDBConstraintDef*>(&source.Item(i));
        if (!c) RaiseError(kErrNotImplemented, "Not implemented yet");
        // Each name is checked against the constraints already copied in this loop, since Clear
        // emptied the list first.
        CheckNameFree(c->Name());
        AddOfType(static_cast<uint8_t>(c->ConstraintType())).Assign(*c);
    }
}

void TQDBConstraintDefs::LoadFromStream(TQDBStream& stream) {
    // Read into a new vector so that a damaged stream leaves the list as it was.
    std::vector<std::unique_ptr<TQDBMetaObjectDef>> items;
    // The stream holds a count, then for each constraint one type-code byte followed by that
    // constraint's own data, in the same order SaveToStream writes them.
    const int32_t count = ReadMetadataCount(stream);
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t code = ReadUInt8(stream);
        auto c = CreateConstraint(code);
        if (!c) RaiseError(kErrUnknownConstraintType, "Unknown Constraint Type: '%d'", code);
        c->LoadFromStream(stream);
        items.push_back(std::move(c));
    }
    // The list is replaced only after every item has loaded, and Changed() then reports the new
    // contents.
    m_items.swap(items);
    Changed();
}

void TQDBConstraintDefs::SaveToStream(TQDBStream& stream) const {
    // Each entry's type code goes before its body, so that LoadFromStream can create the right
    // class before reading it.
    WriteInt32(stream, Count());
    for (int32_t i = 0; i < Count(); ++i) {
        WriteUInt8(stream, static_cast<uint8_t>(Constraint(i).ConstraintType()));
        Constraint(i).SaveToStream(stream);
    }
}

}  // namespace qdb

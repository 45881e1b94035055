// The constraint classes: their binary form and their record checks. The
// list, naming and index-derived constraints are in QDBConstraintDefs.cpp.
//
// Names inside a constraint are stored as a count followed by a short
// string (its length byte and bytes), the count being one byte for not-null
// and check constraints and four for primary and unique ones. A count of 0
// stands for an empty name; a length byte that claims more bytes than the
// count holds is damage and is refused.
#include "tables/QDBConstraintDef.h"

#include <string>

#include "store/QDBExcept.h"
#include "store/QDBStreams.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBIndexDef.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/QDBStreamIO.h"
#include "tables/QDBTableErrors.h"

namespace qdb {

namespace {

// Turns a counted block back into a name: the first byte is the name's length and the bytes after
// it are the name, so {3,'a','b','c'} gives "abc". An empty block (a count of 0) gives an empty
// name, and any bytes past the stated length are ignored.
std::string NameFromCountedBytes(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return std::string();
    const size_t length = bytes[0];
    // The empty check above keeps bytes.size() - 1 from wrapping. Example: a block of 4 bytes
    // whose length byte says 5 fails 5 > 3 and is refused as damage.
    if (length > bytes.size() - 1)
        RaiseError(kErrInvalidMetadata, "Invalid name length %d in table metadata",
                   static_cast<int64_t>(length));
    return std::string(reinterpret_cast<const char*>(bytes.data() + 1), length);
}

std::string ReadByteCountedName(TQDBStream& s) {
    // The one-byte count used by not-null and check constraints caps the block at 255 bytes,
    // length byte included.
    return NameFromCountedBytes(ReadByteVector(s, ReadUInt8(s)));
}

std::string ReadIntCountedName(TQDBStream& s) {
    // The int32-counted form used by primary and unique constraints and by their column names.
    return NameFromCountedBytes(ReadByteVector(s, ReadMetadataCount(s)));
}

void WriteByteCountedName(TQDBStream& s, std::string_view name) {
    // The count byte holds the length + 1, so 254 bytes is the most it can carry.
    if (name.size() + 1 > 255) RaiseError(kErrNameTooLong, "Name is too long: '%s'", std::string(name));
    // The count covers the length byte that WriteShortString puts first, so "ID" goes out as 3, 2,
    // 'I', 'D'. An empty name goes out as 1, 0 and reads back as an empty name.
    WriteUInt8(s, static_cast<uint8_t>(name.size() + 1));
    WriteShortString(s, name);
}

void WriteIntCountedName(TQDBStream& s, std::string_view name) {
    // The int32 count could hold more, but the short string behind it allows at most
    // kMaxShortString bytes.
    if (name.size() > kMaxShortString)
        RaiseError(kErrNameTooLong, "Name is too long: '%s'", std::string(name));
    // As in the byte-counted form, the count is the length + 1 for the short string's own length
    // byte.
    WriteInt32(s, static_cast<int32_t>(name.size() + 1));
    WriteShortString(s, name);
}

void LoadRefIDs(TQDBStream& s, TQDBConstraintDef& c) {
    // Reads owner, table and target in the same order SaveRefIDs writes them; the names are read
    // later, in the same order.
    c.Owner.ID = ReadInt32(s);
    c.Table.ID = ReadInt32(s);
    c.Target.ID = ReadInt32(s);
}

void SaveRefIDs(TQDBStream& s, const TQDBConstraintDef& c) {
    WriteInt32(s, c.Owner.ID);
    WriteInt32(s, c.Table.ID);
    WriteInt32(s, c.Target.ID);
}

// The position of the constraint's target field, or "Field #%d not found".
int32_t TargetField(const TQDBConstraintDef& c, const TQDBFieldDefs& fields) {
    // The lookup goes by the target's field ID, not by its name. Primary keys instead find their
    // columns by name.
    const int32_t fieldNo = fields.IndexOfID(c.Target.ID);
    if (fieldNo < 0) RaiseError(kErrFieldNumberNotFound, "Field #%d not found", c.Target.ID);
    return fieldNo;
}

template <typename... Args>
bool Violated(bool quiet, int code, std::string_view format, Args&&... args) {
    // Callers return this result, so a quiet check answers false at the first broken rule and
    // stops there. A loud one raises with the formatted message.
    if (quiet) return false;
    RaiseError(code, format, std::forward<Args>(args)...);
}

}  // namespace

void TQDBConstraintDef::Assign(const TQDBMetaObjectDef& source) {
    // The base part is always copied. The three references are copied only when the source is
    // itself a constraint.
    TQDBMetaObjectDef::Assign(source);
    if (const auto* c = dynamic_cast<const TQDBConstraintDef*>(&source)) {
        Owner = c->Owner;
        Table = c->Table;
        Target = c->Target;
    }
}

bool TQDBConstraintDefNotNull::Check(const TQDBCheckContext& context, const uint8_t* record, const uint8_t*,
                                     bool quiet) const {
    const int32_t fieldNo = TargetField(*this, context.Fields);
    // Only the target field's null state matters here; its value is never read.
    if (IsFieldNull(record, fieldNo))
        return Violated(quiet, kErrConstraintNotNull,
                        "Constraint '%s' violated. Value in field '%s' cannot be null", Name(),
                        context.Fields.Field(fieldNo).Name());
    return true;
}

void TQDBConstraintDefNotNull::LoadFromStream(TQDBStream& stream) {
    TQDBConstraintDef::LoadFromStream(stream);
    LoadRefIDs(stream, *this);
    Owner.Name = ReadByteCountedName(stream);
    Table.Name = ReadByteCountedName(stream);
    Target.Name = ReadByteCountedName(stream);
}

void TQDBConstraintDefNotNull::SaveToStream(TQDBStream& stream) const {
    TQDBConstraintDef::SaveToStream(stream);
    SaveRefIDs(stream, *this);
    WriteByteCountedName(stream, Owner.Name);
    WriteByteCountedName(stream, Table.Name);
    WriteByteCountedName(stream, Target.Name);
}

bool TQDBConstraintDefCheck::Check(const TQDBCheckContext& context, const uint8_t* record, const uint8_t*,
                                   bool quiet) const {
    const int32_t fieldNo = TargetField(*this, context.Fields);
    // The NULL test comes before any value is read, so NULL passes whatever the bounds are.
    if (IsFieldNull(record, fieldNo)) return true;
    TQDBVariant value;
    ReadFieldValue(context.Fields.Layout(), record, fieldNo, value, true);
    const std::string& fieldName = context.Fields.Field(fieldNo).Name();
    // Minimum.Compare(value) > 0 means the bound is above the value. With a minimum of 10, a value
    // of 5 fails and a value of 10 passes, so the bound itself is allowed.
    if (!Minimum.IsNull() && Minimum.Compare(value) > 0)
        return Violated(quiet, kErrConstraintBelowMinimum,
                        "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'", Name(),
                        fieldName, Minimum.AsAnsiString());
    // Mirrors the minimum rule: with a maximum of 10, a value of 11 fails and 10 passes.
    if (!Maximum.IsNull() && Maximum.Compare(value) < 0)
        return Violated(quiet, kErrConstraintAboveMaximum,
                        "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'", Name(),
                        fieldName, Maximum.AsAnsiString());
    return true;
}

void TQDBConstraintDefCheck::Assign(const TQDBMetaObjectDef& source) {
    TQDBConstraintDef::Assign(source);
    if (const auto* c = dynamic_cast<const TQDBConstraintDefCheck*>(&source)) {
        Minimum = c->Minimum;
        Maximum = c->Maximum;
    }
}

void TQDBConstraintDefCheck::LoadFromStream(TQDBStream& stream) {
    TQDBConstraintDef::LoadFromStream(stream);
    LoadRefIDs(stream, *this);
    Owner.Name = ReadByteCountedName(stream);
    Table.Name = ReadByteCountedName(stream);
    Target.Name = ReadByteCountedName(stream);
    // The bounds follow the three names, matching SaveToStream. Each bound is stored even when it
    // is NULL.
    Minimum.LoadFromStream(stream);
    Maximum.LoadFromStream(stream);
}

void TQDBConstraintDefCheck::SaveToStream(TQDBStream& stream) const {
    TQDBConstraintDef::SaveToStream(stream);
    SaveRefIDs(stream, *this);
    WriteByteCountedName(stream, Owner.Name);
    WriteByteCountedName(stream, Table.Name);
    WriteByteCountedName(stream, Target.Name);
    Minimum.SaveToStream(stream);
    Maximum.SaveToStream(stream);
}

const TQDBIndexDef& TQDBConstraintDefUnique::TargetIndex(const TQDBIndexDefs& indexes) const {
    const TQDBIndexDef* index =
        Target.ID >= 0 ? indexes.FindIndexByID(Target.ID) : indexes.FindIndex(Target.Name);
    if (!index) RaiseError(kErrIndexNameNotFound, "Index '%s' not found", Target.Name);
    return *index;
}

bool TQDBConstraintDefUnique::Check(const TQDBCheckContext& context, const uint8_t* record,
                                    const uint8_t* oldRecord, bool quiet) const {
    const TQDBIndexDef& index = TargetIndex(context.Indexes);
    // oldRecord lets an update that keeps its own key pass. An insert passes null.
    if (!context.Keys.KeyIsFree(index, record, oldRecord))
        return Violated(quiet, kErrConstraintUniqueDuplicate,
                        "Constraint unique '%s' violated. Duplicate found.", Name());
    return true;
}

void TQDBConstraintDefUnique::Assign(const TQDBMetaObjectDef& source) {
    TQDBConstraintDef::Assign(source);
    if (const auto* c = dynamic_cast<const TQDBConstraintDefUnique*>(&source)) Columns = c->Columns;
}

void TQDBConstraintDefUnique::LoadFromStream(TQDBStream& stream) {
    TQDBConstraintDef::LoadFromStream(stream);
    LoadRefIDs(stream, *this);
    Owner.Name = ReadIntCountedName(stream);
    Table.Name = ReadIntCountedName(stream);
    Target.Name = ReadIntCountedName(stream);
    const int32_t count = ReadMetadataCount(stream);
    // Clearing first makes a reload replace the columns rather than add to them.
    Columns.clear();
    for (int32_t i = 0; i < count; ++i) {
        TQDBConstraintColumn column;
        column.FieldID = ReadInt32(stream);
        column.FieldName = ReadIntCountedName(stream);
        Columns.push_back(std::move(column));
    }
}

void TQDBConstraintDefUnique::SaveToStream(TQDBStream& stream) const {
    TQDBConstraintDef::SaveToStream(stream);
    SaveRefIDs(stream, *this);
    WriteIntCountedName(stream, Owner.Name);
    WriteIntCountedName(stream, Table.Name);
    WriteIntCountedName(stream, Target.Name);
    // The column count is written as the raw vector size. Each column name is then checked against
    // the short-string limit by WriteIntCountedName.
    WriteInt32(stream, static_cast<int32_t>(Columns.size()));
    for (const TQDBConstraintColumn& column : Columns) {
        WriteInt32(stream, column.FieldID);
        WriteIntCountedName(stream, column.FieldName);
    }
}

bool TQDBConstraintDefPrimary::Check(const TQDBCheckContext& context, const uint8_t* record,
                                     const uint8_t* oldRecord, bool quiet) const {
    // With no columns allNull starts false, so an empty key never fails the null rule. Otherwise
    // it stays true only while every column is NULL.
    bool allNull = !Columns.empty();
    std::string names;
    for (const TQDBConstraintColumn& column : Columns) {
        const int32_t fieldNo = context.Fields.IndexOf(column.FieldName);
        // A column missing from the fields raises even when quiet.
        if (fieldNo < 0) RaiseError(kErrFieldNotFound, "Field '%s' not found", column.FieldName);
        // Example: with key columns A and B, A NULL and B set, allNull becomes false. The record
        // moves on to the duplicate check, and names still collects "A,B".
        allNull = allNull && IsFieldNull(record, fieldNo);
        if (!names.empty()) names += ',';
        names += column.FieldName;
    }
    // Only a key whose columns are all NULL is refused here; a partly NULL key goes on to the
    // index test.
    if (allNull)
        return Violated(quiet, kErrConstraintNotNull,
                        "Constraint '%s' violated. Value in field '%s' cannot be null", Name(), names);
    // The same index lookup and key probe as the unique constraint, but with the primary-key
    // message.
    const TQDBIndexDef& index = TargetIndex(context.Indexes);
    if (!context.Keys.KeyIsFree(index, record, oldRecord))
        return Violated(quiet, kErrConstraintPrimaryDuplicate,
                        "Primary Key constraint '%s' violated. Duplicate found.", Name());
    return true;
}

}  // namespace qdb

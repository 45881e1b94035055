// Direction and case words are compared after ASCII upper-casing, so "desc"
// and "DESC" ask for the same thing.
#include "tables/QDBIndexDef.h"

#include <random>

#include "store/QDBExcept.h"
#include "store/QDBStreams.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBStreamIO.h"
#include "tables/QDBTableErrors.h"

namespace qdb {

namespace {

// True is written as 255. Any nonzero byte reads back as true.
constexpr uint8_t kTrue = 255;

// Only the letters a to z change. Other bytes, including non-ASCII ones, are kept.
std::string AsciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

uint32_t RandomBelow(uint32_t bound) {
    // Each thread seeds its own engine once. With a bound of 1000000, the results run from 0 to
    // 999999.
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(engine);
}

}  // namespace

// Directions are checked before cases. With 3 names and 2 directions, the message reads "L1 = 3,
// L2 = 2".
void CheckSameLengths(size_t names, size_t directions, size_t cases) {
    if (directions != names)
        RaiseError(kErrDifferentListsLength, "Error - different lists length. L1 = %d, L2 = %d",
                   static_cast<int64_t>(names), static_cast<int64_t>(directions));
    if (cases != names)
        RaiseError(kErrDifferentListsLength, "Error - different lists length. L1 = %d, L2 = %d",
                   static_cast<int64_t>(names), static_cast<int64_t>(cases));
}

void TQDBIndexDef::SetColumns(const std::vector<std::string>& names,
                              const std::vector<std::string>& directions,
                              const std::vector<std::string>& cases) {
    // The lengths are checked before anything is built, and Columns is replaced only at the end,
    // so a failure leaves the old columns.
    CheckSameLengths(names.size(), directions.size(), cases.size());
    std::vector<TQDBIndexColumn> columns;
    for (size_t i = 0; i < names.size(); ++i) {
        TQDBIndexColumn c;
        c.FieldName = ToShortString(names[i]);
        // Any word other than DESC means ascending. Any word other than NO_CASE means case
        // sensitive.
        c.Descending = AsciiUpper(directions[i]) == "DESC";
        c.CaseInsensitive = AsciiUpper(cases[i]) == "NO_CASE";
        c.MaxIndexedSize = kDefaultMaxIndexedSize;
        columns.push_back(std::move(c));
    }
    Columns = std::move(columns);
}

void TQDBIndexDef::Assign(const TQDBMetaObjectDef& source) {
    TQDBMetaObjectDef::Assign(source);
    const auto* x = dynamic_cast<const TQDBIndexDef*>(&source);
    if (!x) return;
    // Unlike LoadFromStream, this copies the temporary flag, the session and the change stamp.
    Kind = x->Kind;
    Unique = x->Unique;
    Primary = x->Primary;
    RootPage = x->RootPage;
    Columns = x->Columns;
    Temporary = x->Temporary;
    Session = x->Session;
    ChangeStamp = x->ChangeStamp;
}

void TQDBIndexDef::LoadFromStream(TQDBStream& stream) {
    TQDBMetaObjectDef::LoadFromStream(stream);
    Kind = ReadUInt8(stream);
    Unique = ReadUInt8(stream) != 0;
    Primary = ReadUInt8(stream) != 0;
    // The column count precedes the root page, matching SaveToStream.
    const int32_t count = ReadMetadataCount(stream);
    RootPage = ReadInt32(stream);
    Columns.clear();
    for (int32_t i = 0; i < count; ++i) {
        TQDBIndexColumn c;
        c.FieldName = ReadShortString(stream);
        c.Descending = ReadUInt8(stream) != 0;
        c.CaseInsensitive = ReadUInt8(stream) != 0;
        c.MaxIndexedSize = ReadInt32(stream);
        Columns.push_back(std::move(c));
    }
    // Session and ChangeStamp are not read. Temporary is cleared because SaveToStream writes only
    // non-temporary indexes.
    Temporary = false;
}

void TQDBIndexDef::SaveToStream(TQDBStream& stream) const {
    TQDBMetaObjectDef::SaveToStream(stream);
    WriteUInt8(stream, Kind);
    WriteUInt8(stream, Unique ? kTrue : 0);
    WriteUInt8(stream, Primary ? kTrue : 0);
    WriteInt32(stream, static_cast<int32_t>(Columns.size()));
    WriteInt32(stream, RootPage);
    for (const TQDBIndexColumn& c : Columns) {
        WriteShortString(stream, c.FieldName);
        WriteUInt8(stream, c.Descending ? kTrue : 0);
        WriteUInt8(stream, c.CaseInsensitive ? kTrue : 0);
        WriteInt32(stream, c.MaxIndexedSize);
    }
}

std::unique_ptr<TQDBMetaObjectDef> TQDBIndexDefs::InternalAddCreated() {
    return std::make_unique<TQDBIndexDef>();
}

// The names must match a leading part of an index's columns, so the index may have more columns
// than asked for. A temporary index matches only for its own session. The first fitting index in
// list order wins, and -1 means none fits.
int32_t TQDBIndexDefs::FindIndexForFields(const std::vector<std::string>& names,
                                          const std::vector<std::string>& directions,
                                          const std::vector<std::string>& cases, const TQDBFieldDefs& fields,
                                          int32_t session) const {
    CheckSameLengths(names.size(), directions.size(), cases.size());
    for (int32_t n = 0; n < Count(); ++n) {
        const TQDBIndexDef& index = Index(n);
        if (index.Columns.size() < names.size()) continue;
        if (index.Temporary && index.Session != session) continue;
        bool fits = true;
        for (size_t i = 0; i < names.size() && fits; ++i) {
            const TQDBIndexColumn& column = index.Columns[i];
            const std::string direction = AsciiUpper(directions[i]);
            const std::string caseWord = AsciiUpper(cases[i]);
            const TQDBFieldDef* field = fields.FindField(names[i]);
            const bool stringField = field && IsStringStorage(field->StorageType());
            // A direction word that is neither ASC nor DESC matches either direction. CASE
            // excludes a case-insensitive column only when the field has string storage, while
            // NO_CASE always needs a case-insensitive column. For example, names {A}, directions
            // {""}, cases {""} fit an index on (A DESC, B).
            fits = SameName(column.FieldName, names[i]) && !(direction == "ASC" && column.Descending) &&
                   !(direction == "DESC" && !column.Descending) &&
                   !(caseWord == "CASE" && stringField && column.CaseInsensitive) &&
                   !(caseWord == "NO_CASE" && !column.CaseInsensitive);
        }
        if (fits) return index.ObjectID();
    }
    return -1;
}

TQDBIndexDef& TQDBIndexDefs::AddTemporaryIndex(const std::vector<std::string>& names,
                                               const std::vector<std::string>& directions,
                                               const std::vector<std::string>& cases, int32_t session,
                                               int32_t changeStamp) {
    CheckSameLengths(names.size(), directions.size(), cases.size());
    std::string name;
    // Random numbered names are retried until one is not used by an existing index.
    do {
        name = "TEMPORARY_INDEX_" + std::to_string(RandomBelow(1000000));
    } while (IndexOf(name) >= 0);
    TQDBIndexDef& index = AddIndex();
    index.SetName(name);
    index.Temporary = true;
    index.Session = session;
    index.ChangeStamp = changeStamp;
    index.Unique = false;
    index.Primary = false;
    // The lengths were already checked at the top, so SetColumns cannot raise the length error
    // after the index has been added.
    index.SetColumns(names, directions, cases);
    return index;
}

void TQDBIndexDefs::SaveToStream(TQDBStream& stream) const {
    // Temporary indexes are counted out first, so the stored count matches the indexes written.
    int32_t saved = 0;
    for (int32_t i = 0; i < Count(); ++i)
        if (!Index(i).Temporary) ++saved;
    WriteInt32(stream, saved);
    for (int32_t i = 0; i < Count(); ++i)
        if (!Index(i).Temporary) Index(i).SaveToStream(stream);
}

}  // namespace qdb

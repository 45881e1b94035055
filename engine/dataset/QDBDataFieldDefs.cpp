// Dataset field and index definitions and their translation to and from the
// engine's definitions.
#include "dataset/QDBDataFieldDefs.h"

#include <algorithm>

#include "dataset/QDBDataSetErrors.h"
#include "tables/QDBMetaObjectDef.h"
#include "tables/QDBTableErrors.h"

namespace qdb {

namespace {

constexpr int32_t kGuidTextSize = 38;

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool ListHas(const std::vector<std::string>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& n) { return SameName(n, name); });
}

// The size a dataset shows for an engine field.
int32_t DataSize(const TQDBFieldDef& f) {
    if (f.DeclaredType() == TQDBDeclaredType::Guid) return kGuidTextSize;
    if (IsStringDeclared(f.DeclaredType()) || IsBytesDeclared(f.DeclaredType())) return f.Size();
    return 0;
}

}  // namespace

std::vector<std::string> SplitFieldNames(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string name = Trim(list.substr(start, end - start));
        if (!name.empty()) out.push_back(std::move(name));
        start = end + 1;
    }
    return out;
}

// ---- fields ------------------------------------------------------------------------

TQDBDataFieldDef& TQDBDataFieldDefs::Add(const std::string& name, TFieldType dataType, int32_t size,
                                         bool required) {
    TQDBDataFieldDef def;
    def.Name = name;
    def.DataType = dataType;
    def.Size = size;
    def.Required = required;
    return Add(def);
}

TQDBDataFieldDef& TQDBDataFieldDefs::Add(const TQDBDataFieldDef& def) {
    if (IndexOf(def.Name) >= 0) RaiseDatabaseError(FormatMessage(kTextDuplicateFieldName, def.Name));
    m_items.push_back(def);
    return m_items.back();
}

int32_t TQDBDataFieldDefs::IndexOf(const std::string& name) const {
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (SameName(m_items[i].Name, name)) return static_cast<int32_t>(i);
    }
    return -1;
}

const TQDBDataFieldDef* TQDBDataFieldDefs::Find(const std::string& name) const {
    const int32_t i = IndexOf(name);
    return i < 0 ? nullptr : &m_items[static_cast<size_t>(i)];
}

void TQDBDataFieldDefs::AssignFromEngine(const TQDBFieldDefs& fields, const TQDBConstraintDefs& constraints) {
    std::vector<std::string> notNull;
    std::vector<const TQDBConstraintDefCheck*> checks;
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        const TQDBConstraintDef& c = constraints.Constraint(i);
        if (c.ConstraintType() == TQDBConstraintType::NotNull) notNull.push_back(c.Target.Name);
        if (c.ConstraintType() == TQDBConstraintType::Check)
            checks.push_back(static_cast<const TQDBConstraintDefCheck*>(&c));
    }
    m_items.clear();
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TQDBFieldDef& f = fields.Field(i);
        TQDBDataFieldDef def;
        def.Name = f.Name();
        def.DataType = DeclaredToFieldType(f.DeclaredType());
        def.Size = DataSize(f);
        def.Required = ListHas(notNull, f.Name());
        def.FieldNo = i + 1;
        def.DeclaredType = f.DeclaredType();
        def.BlobCompressionAlgorithm = f.BlobCompressionAlgorithm;
        def.BlobCompressionMode = f.BlobCompressionMode;
        def.DefaultValue = f.DefaultValue;
        auto physical = std::make_shared<TQDBFieldDef>();
        physical->Assign(f);
        def.Physical = std::move(physical);
        for (const TQDBConstraintDefCheck* c : checks) {
            if (!SameName(c->Target.Name, f.Name())) continue;
            auto check = std::make_shared<TQDBConstraintDefCheck>();
            check->Assign(*c);
            def.Check = std::move(check);
            break;
        }
        m_items.push_back(std::move(def));
    }
}

void TQDBDataFieldDefs::ToEngine(TQDBFieldDefs& fields, TQDBConstraintDefs& constraints) const {
    fields.Clear();
    for (const TQDBDataFieldDef& def : m_items) {
        TQDBFieldDef& f = fields.AddField();
        if (def.Physical) {
            f.Assign(*def.Physical);
            f.SetObjectID(-1);
            f.SetName(def.Name);
        } else {
            f.SetName(def.Name);
            TQDBDeclaredType declared = def.DeclaredType != TQDBDeclaredType::None
                                            ? def.DeclaredType
                                            : FieldTypeToDeclared(def.DataType);
            if (declared == TQDBDeclaredType::None) {
                RaiseError(kErrUnsupportedDataType, "Unsupported data type '%s'",
                           std::to_string(static_cast<int>(def.DataType)));
            }
            const bool sized = IsStringDeclared(declared) || IsBytesDeclared(declared);
            int32_t size = sized ? def.Size : 0;
            if (declared == TQDBDeclaredType::Guid && size <= 0) size = kGuidTextSize;
            f.SetType(declared, size);
            f.BlobCompressionAlgorithm = def.BlobCompressionAlgorithm;
            f.BlobCompressionMode = def.BlobCompressionMode;
            f.DefaultValue = def.DefaultValue;
        }
        if (def.Required) {
            TQDBConstraintDefNotNull& c = constraints.AddNotNull();
            c.Target.Name = def.Name;
        }
        if (def.Check) {
            TQDBConstraintDefCheck& c = constraints.AddCheck();
            c.Assign(*def.Check);
            c.SetObjectID(-1);
            // A generated name follows the new table; a given one is kept.
            if (c.Name().rfind("$C_", 0) == 0) c.SetName("");
            c.Owner = TQDBObjectRef{};
            c.Table = TQDBObjectRef{};
            c.Target = TQDBObjectRef{def.Name, -1};
        }
    }
}

// ---- indexes -----------------------------------------------------------------------

TQDBDataIndexDef& TQDBDataIndexDefs::Add(const std::string& name, const std::string& fields,
                                         TIndexOptions options) {
    TQDBDataIndexDef def;
    def.Name = name;
    def.Fields = fields;
    def.Options = options;
    return Add(def);
}

TQDBDataIndexDef& TQDBDataIndexDefs::Add(const TQDBDataIndexDef& def) {
    m_items.push_back(def);
    return m_items.back();
}

int32_t TQDBDataIndexDefs::IndexOf(const std::string& name) const {
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (SameName(m_items[i].Name, name)) return static_cast<int32_t>(i);
    }
    return -1;
}

const TQDBDataIndexDef* TQDBDataIndexDefs::Find(const std::string& name) const {
    const int32_t i = IndexOf(name);
    return i < 0 ? nullptr : &m_items[static_cast<size_t>(i)];
}

const TQDBDataIndexDef* TQDBDataIndexDefs::FindForFields(const std::string& fields) const {
    const std::vector<std::string> wanted = SplitFieldNames(fields);
    if (wanted.empty()) return nullptr;
    for (const TQDBDataIndexDef& def : m_items) {
        const std::vector<std::string> have = SplitFieldNames(def.Fields);
        if (have.size() < wanted.size()) continue;
        if (std::equal(wanted.begin(), wanted.end(), have.begin(),
                       [](const std::string& a, const std::string& b) { return SameName(a, b); })) {
            return &def;
        }
    }
    return nullptr;
}

void TQDBDataIndexDefs::AssignFromEngine(const TQDBIndexDefs& indexes) {
    m_items.clear();
    for (int32_t i = 0; i < indexes.Count(); ++i) {
        const TQDBIndexDef& ix = indexes.Index(i);
        if (ix.Temporary) continue;
        TQDBDataIndexDef def;
        def.Name = ix.Name();
        std::string desc, caseIns;
        for (const TQDBIndexColumn& c : ix.Columns) {
            if (!def.Fields.empty()) def.Fields += ';';
            def.Fields += c.FieldName;
            if (c.Descending) desc += (desc.empty() ? "" : ";") + c.FieldName;
            if (c.CaseInsensitive) caseIns += (caseIns.empty() ? "" : ";") + c.FieldName;
        }
        def.DescFields = desc;
        def.CaseInsFields = caseIns;
        if (ix.Primary) def.Options |= ixPrimary;
        if (ix.Unique) def.Options |= ixUnique;
        auto physical = std::make_shared<TQDBIndexDef>();
        physical->Assign(ix);
        def.Physical = std::move(physical);
        m_items.push_back(std::move(def));
    }
}

void DataIndexToEngine(const TQDBDataIndexDef& def, TQDBIndexDef& out) {
    if (def.Physical) {
        out.Assign(*def.Physical);
        out.SetObjectID(-1);
        out.RootPage = -1;
        out.SetName(def.Name);
        return;
    }
    out.SetName(def.Name);
    out.Unique = (def.Options & (ixUnique | ixPrimary)) != 0;
    out.Primary = (def.Options & ixPrimary) != 0;
    const std::vector<std::string> desc = SplitFieldNames(def.DescFields);
    const std::vector<std::string> caseIns = SplitFieldNames(def.CaseInsFields);
    out.Columns.clear();
    for (const std::string& name : SplitFieldNames(def.Fields)) {
        TQDBIndexColumn column;
        column.FieldName = name;
        column.Descending = (def.Options & ixDescending) != 0 || ListHas(desc, name);
        column.CaseInsensitive = (def.Options & ixCaseInsensitive) != 0 || ListHas(caseIns, name);
        out.Columns.push_back(std::move(column));
    }
}

void TQDBDataIndexDefs::ToEngine(TQDBIndexDefs& indexes) const {
    indexes.Clear();
    for (const TQDBDataIndexDef& def : m_items) DataIndexToEngine(def, indexes.AddIndex());
}

}  // namespace qdb

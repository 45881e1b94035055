// The table component: opening its table through a cursor, the current
// index, the master link, and key search and ranges. The table-level
// operations are in QDBTableOperations.cpp.
#include "dataset/QDBTable.h"

#include <algorithm>

#include "dataset/QDBDataSetErrors.h"
#include "dataset/QDBDatabase.h"
#include "query/QDBLocalCursor.h"
#include "query/QDBLocalSession.h"
#include "tables/QDBMetaObjectDef.h"

namespace qdb {

namespace {

std::string Trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

// Follows the master dataset: every move or change of it renews the range.
class TQDBTable::MasterLink : public IQDBDataSetObserver {
public:
    explicit MasterLink(TQDBTable& detail) : m_detail(detail) {}
    void DataSetNotify(TQDBBaseDataSet& master, TQDBDataEvent event, TQDBField*) override {
        if (!m_detail.Active()) return;
        switch (event) {
            case TQDBDataEvent::deDataSetScroll:
            case TQDBDataEvent::deDataSetChange:
            case TQDBDataEvent::deRecordChange:
                break;
            case TQDBDataEvent::deUpdateState:
                if (master.Active()) return;
                break;
            default:
                return;
        }
        if (master.State() == TDataSetState::dsSetKey) return;
        m_detail.ApplyMasterRange();
        m_detail.First();
    }

private:
    TQDBTable& m_detail;
};

TQDBTable::TQDBTable(TQDBComponentOwner* owner) : TQDBDataSet(owner) {}

TQDBTable::~TQDBTable() {
    try {
        Close();
    } catch (...) {
    }
    if (m_master && m_masterLink) m_master->RemoveObserver(m_masterLink.get());
}

// ---- settings -------------------------------------------------------------------------

void TQDBTable::SetTableName(const std::string& name) {
    if (name == m_tableName) return;
    CheckInactive();
    m_tableName = name;
    FieldDefs.Clear();
    IndexDefs.Clear();
}

void TQDBTable::SetExclusive(bool exclusive) {
    CheckInactive();
    m_exclusive = exclusive;
}

void TQDBTable::SetIndexName(const std::string& name) {
    if (Active()) CheckBrowseMode();
    m_indexName = name;
    m_indexFieldNames.clear();
    if (!Active()) return;
    ChooseIndex();
    First();
    Notify(TQDBDataEvent::deDataSetChange);
}

void TQDBTable::SetIndexFieldNames(const std::string& names) {
    if (Active()) CheckBrowseMode();
    m_indexFieldNames = names;
    m_indexName.clear();
    if (!Active()) return;
    ChooseIndex();
    First();
    Notify(TQDBDataEvent::deDataSetChange);
}

bool TQDBTable::Exists() {
    if (DatabaseName().empty()) return false;
    try {
        SetHoldReason(hrOperation);
    } catch (const std::exception&) {
        return false;
    }
    bool exists = false;
    try {
        exists = Database()->TableExists(Trimmed(m_tableName));
    } catch (const std::exception&) {
        exists = false;
    }
    ClearHoldReason(hrOperation);
    return exists;
}

void TQDBTable::GetIndexNames(std::vector<std::string>& names) {
    names.clear();
    if (!Active()) UpdateIndexDefs();
    for (const TQDBDataIndexDef& def : IndexDefs) names.push_back(def.Name);
}

// ---- the cursor ----------------------------------------------------------------------------

std::unique_ptr<TQDBCursor> TQDBTable::CreateCursor() {
    const std::string name = Trimmed(m_tableName);
    if (name.empty()) RaiseDatabaseError(kTextMissingTableName);
    auto c = std::make_unique<TQDBLocalCursor>();
    c->Session = &EngineSession();
    c->TableName = name;
    c->Exclusive = m_exclusive;
    c->ReadOnly = ReadOnly() || Database()->ReadOnly;
    c->InMemory = InMemory();
    c->Repair = RepairOnOpen;
    c->OpenTable();
    return c;
}

void TQDBTable::CursorOpened() {
    IndexDefs.AssignFromEngine(Cursor()->IndexDefs);
    ChooseIndex();
    for (KeyState& k : m_keys) k = KeyState{};
    m_rangeApplied = false;
    if (m_master) ApplyMasterRange();
}

void TQDBTable::CursorClosing() {
    m_rangeApplied = false;
}

void TQDBTable::ChooseIndex() {
    TQDBCursor& c = CheckedCursor(kErrNoCursorTable);
    std::string index;
    if (!m_indexName.empty()) {
        if (!c.IndexDefs.FindIndex(m_indexName))
            RaiseDatabaseError(FormatMessage(kTextIndexNotFound, m_indexName));
        index = m_indexName;
    } else if (!m_indexFieldNames.empty()) {
        const std::vector<std::string> names = SplitFieldNames(m_indexFieldNames);
        // An index that fits, or a temporary one of this cursor.
        if (!names.empty()) c.AddIndexOnFields(names, {}, {}, index);
        if (index.empty()) RaiseDatabaseError(FormatMessage(kTextNoIndexForFields, m_indexFieldNames));
    }
    c.SetIndexName(index);
    RebuildIndexFields();
}

uint8_t* TQDBTable::StateBuffer() const {
    if (State() == TDataSetState::dsSetKey) return WorkBuffer(static_cast<int>(m_keyKind));
    return TQDBDataSet::StateBuffer();
}

// ---- master-detail ---------------------------------------------------------------------------

void TQDBTable::SetMasterSource(TQDBBaseDataSet* master) {
    if (master == m_master) return;
    for (TQDBBaseDataSet* m = master; m;) {
        if (m == this) RaiseDatabaseError(kTextCircularLink);
        auto* table = dynamic_cast<TQDBTable*>(m);
        m = table ? table->MasterSource() : nullptr;
    }
    if (m_master && m_masterLink) m_master->RemoveObserver(m_masterLink.get());
    m_master = master;
    if (m_master) {
        if (!m_masterLink) m_masterLink = std::make_unique<MasterLink>(*this);
        m_master->AddObserver(m_masterLink.get());
    }
    if (!Active()) return;
    if (m_master) {
        ApplyMasterRange();
    } else {
        CheckedCursor(kErrNoCursorTable).ClearRange();
    }
    First();
}

void TQDBTable::SetMasterFields(const std::string& fields) {
    m_masterFields = fields;
    if (!Active() || !m_master) return;
    ApplyMasterRange();
    First();
}

void TQDBTable::ApplyMasterRange() {
    TQDBCursor& c = CheckedCursor(kErrNoCursorTable);
    const std::vector<std::string> names = SplitFieldNames(m_masterFields);
    if (!m_master || names.empty()) {
        c.ClearRange();
        return;
    }
    if (IndexFields().size() < names.size())
        RaiseDatabaseError(FormatMessage(kTextNoMasterIndex, m_tableName));
    uint8_t* key = WorkBuffer(static_cast<int>(KeyKind::RangeStart));
    c.InitRecordBuffer(key, false);
    const bool masterEmpty = !m_master->Active() || m_master->IsEmpty();
    if (!masterEmpty) {
        for (size_t i = 0; i < names.size(); ++i) {
            SetBufferValue(IndexFields()[i], key, m_master->FieldByName(names[i]).AsVariant());
        }
    }
    c.PadKeyBuffer(key);
    const int32_t count = static_cast<int32_t>(names.size());
    // An empty master shows no detail records: a bound that nothing passes.
    c.SetRange(key, key, masterEmpty, masterEmpty, count, count);
}

// ---- key search and ranges ---------------------------------------------------------------------

void TQDBTable::BeginKey(KeyKind kind, bool clear) {
    CheckBrowseMode();
    TQDBCursor& c = CheckedCursor(kErrNoCursorTable);
    if (IndexFields().empty())
        RaiseError(
            20258,
            "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    m_keyKind = kind;
    KeyState& k = m_keys[static_cast<int>(kind)];
    if (clear) {
        c.InitRecordBuffer(WorkBuffer(static_cast<int>(kind)), false);
        k = KeyState{};
        KeyExclusive = false;
        KeyFieldCount = 0;
    } else {
        KeyExclusive = k.Exclusive;
        KeyFieldCount = k.FieldCount;
    }
    SetState(TDataSetState::dsSetKey);
}

void TQDBTable::SetKeyFieldValue(TQDBField& field, const TQDBVariant& value) {
    const int32_t visible = field.FieldNo() - 1;
    if (field.FieldKind() != TFieldKind::fkData ||
        std::find(IndexFields().begin(), IndexFields().end(), visible) == IndexFields().end()) {
        RaiseError(kErrFieldNotInIndex, "Field %s is not in the current index", field.FieldName());
    }
    SetFieldData(field, WorkBuffer(static_cast<int>(m_keyKind)), value);
}

void TQDBTable::PostKey() {
    if (State() != TDataSetState::dsSetKey) return;
    KeyState& k = m_keys[static_cast<int>(m_keyKind)];
    k.Exclusive = KeyExclusive;
    k.FieldCount = KeyFieldCount;
    k.Assigned = true;
    CheckedCursor(kErrNoCursorTable).PadKeyBuffer(WorkBuffer(static_cast<int>(m_keyKind)));
    SetState(TDataSetState::dsBrowse);
}

void TQDBTable::SetKey() {
    BeginKey(KeyKind::Search, true);
}

void TQDBTable::EditKey() {
    BeginKey(KeyKind::Search, false);
}

bool TQDBTable::GotoKey() {
    PostKey();
    CheckBrowseMode();
    TQDBCursor& c = CheckedCursor(kErrNoCursorTable);
    const KeyState& k = m_keys[0];
    DoBeforeScroll();
    if (!c.GotoKey(TQDBKeySearchKind::Equal, WorkBuffer(0), k.FieldCount)) return false;
    Resync();
    DoAfterScroll();
    return true;
}

void TQDBTable::GotoNearest() {
    PostKey();
    CheckBrowseMode();
    TQDBCursor& c = CheckedCursor(kErrNoCursorTable);
    const KeyState& k = m_keys[0];
    const TQDBKeySearchKind kind =
        k.Exclusive ? TQDBKeySearchKind::Greater : TQDBKeySearchKind::GreaterOrEqual;
    if (!c.GotoKey(kind, WorkBuffer(0), k.FieldCount)) {
        Last();
        return;
    }
    DoBeforeScroll();
    Resync();
    DoAfterScroll();
}

void TQDBTable::FillKey(KeyKind kind, const std::vector<TQDBHostVariant>& values) {
    BeginKey(kind, true);
    for (size_t i = 0; i < values.size() && i < IndexFields().size(); ++i) {
        TQDBVariant v;
        if (!std::holds_alternative<std::monostate>(values[i])) v.SetHostVariant(values[i]);
        SetBufferValue(IndexFields()[i], WorkBuffer(static_cast<int>(kind)), v);
    }
    KeyFieldCount = static_cast<int32_t>(std::min(values.size(), IndexFields().size()));
    PostKey();
}

bool TQDBTable::FindKey(const std::vector<TQDBHostVariant>& values) {
    FillKey(KeyKind::Search, values);
    return GotoKey();
}

void TQDBTable::FindNearest(const std::vector<TQDBHostVariant>& values) {
    FillKey(KeyKind::Search, values);
    GotoNearest();
}

void TQDBTable::SetRangeStart() {
    BeginKey(KeyKind::RangeStart, true);
}

void TQDBTable::SetRangeEnd() {
    BeginKey(KeyKind::RangeEnd, true);
}

void TQDBTable::EditRangeStart() {
    BeginKey(KeyKind::RangeStart, false);
}

void TQDBTable::EditRangeEnd() {
    BeginKey(KeyKind::RangeEnd, false);
}

void TQDBTable::ApplyRange() {
    PostKey();
    CheckBrowseMode();
    TQDBCursor& c = CheckedCursor(kErrNoCursorTable);
    const KeyState& start = m_keys[1];
    const KeyState& end = m_keys[2];
    const int32_t all = static_cast<int32_t>(IndexFields().size());
    c.SetRange(start.Assigned ? WorkBuffer(1) : nullptr, end.Assigned ? WorkBuffer(2) : nullptr,
               start.Exclusive, end.Exclusive, start.FieldCount > 0 ? start.FieldCount : all,
               end.FieldCount > 0 ? end.FieldCount : all);
    m_rangeApplied = true;
    First();
    Notify(TQDBDataEvent::deDataSetChange);
}

void TQDBTable::CancelRange() {
    CheckBrowseMode();
    CheckedCursor(kErrNoCursorTable).ClearRange();
    m_rangeApplied = false;
    m_keys[1] = KeyState{};
    m_keys[2] = KeyState{};
    if (m_master) ApplyMasterRange();
    First();
    Notify(TQDBDataEvent::deDataSetChange);
}

void TQDBTable::SetRange(const std::vector<TQDBHostVariant>& startValues,
                         const std::vector<TQDBHostVariant>& endValues) {
    FillKey(KeyKind::RangeStart, startValues);
    FillKey(KeyKind::RangeEnd, endValues);
    ApplyRange();
}

}  // namespace qdb

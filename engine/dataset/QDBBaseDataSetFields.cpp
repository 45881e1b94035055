// The dataset base: field values in the buffers, calculated and lookup
// fields, filtering and finding, bookmarks, notifications and the
// application's exception display.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <mutex>

#include "dataset/QDBBaseDataSet.h"
#include "dataset/QDBDataSetErrors.h"

namespace qdb {

namespace {

std::mutex& HandlerMutex() {
    static std::mutex m;
    return m;
}

TQDBExceptionHandler& Handler() {
    static TQDBExceptionHandler handler;
    return handler;
}

}  // namespace

void SetApplicationExceptionHandler(TQDBExceptionHandler handler) {
    std::lock_guard<std::mutex> guard(HandlerMutex());
    Handler() = std::move(handler);
}

void ShowApplicationException(const std::exception& e) {
    TQDBExceptionHandler handler;
    {
        std::lock_guard<std::mutex> guard(HandlerMutex());
        handler = Handler();
    }
    if (handler) {
        handler(e);
    } else {
        std::cerr << e.what() << '\n';
    }
}

// ---- temporary states -------------------------------------------------------------------

TQDBBaseDataSet::TempState::TempState(TQDBBaseDataSet& ds, TDataSetState state, uint8_t* buffer)
    : m_ds(ds), m_state(ds.m_state), m_buffer(ds.m_stateBuffer) {
    ds.m_state = state;
    ds.m_stateBuffer = buffer;
}

TQDBBaseDataSet::TempState::~TempState() {
    m_ds.m_state = m_state;
    m_ds.m_stateBuffer = m_buffer;
}

uint8_t* TQDBBaseDataSet::StateBuffer() const {
    switch (m_state) {
        case TDataSetState::dsFilter:
        case TDataSetState::dsCalcFields:
        case TDataSetState::dsNewValue:
            return m_stateBuffer;
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
            return m_active;
        case TDataSetState::dsBrowse:
            return m_hasRecord ? m_active : nullptr;
        default:
            return nullptr;
    }
}

void TQDBBaseDataSet::SetKeyFieldValue(TQDBField&, const TQDBVariant&) {
    RaiseError(kErrSetFieldState, kTextNotEditing);
}

// ---- field values ---------------------------------------------------------------------------

uint8_t* TQDBBaseDataSet::CalcArea(uint8_t* buffer) const {
    return buffer + RecordBufferSize();
}

void TQDBBaseDataSet::ClearCalcArea(uint8_t* buffer) {
    if (m_calcFieldsSize > 0) std::memset(CalcArea(buffer), 0, static_cast<size_t>(m_calcFieldsSize));
}

bool TQDBBaseDataSet::GetFieldValue(const TQDBField& field, TQDBVariant& value) {
    uint8_t* buffer = StateBuffer();
    if (!buffer) return false;
    if (field.FieldKind() == TFieldKind::fkData) {
        if (field.FieldNo() <= 0) return false;
        return GetFieldData(field, buffer, value);
    }
    if (field.CalcOffset() < 0 || field.CalcSize() == 0) return false;
    const uint8_t* at = CalcArea(buffer) + field.CalcOffset();
    if (at[0] == 0) return false;
    const TQDBStorageType type = field.CalcStorageType();
    const int32_t size = field.CalcSize() - 1;
    if (IsStringStorage(type)) {
        const int32_t unit = IsWideStorage(type) ? 2 : 1;
        int32_t len = 0;
        while (len + unit <= size && !(at[1 + len] == 0 && (unit == 1 || at[2 + len] == 0))) len += unit;
        std::vector<uint8_t> bytes(at + 1, at + 1 + len);
        bytes.insert(bytes.end(), static_cast<size_t>(unit), 0);
        value.SetBuffer(type, bytes.data(), static_cast<int32_t>(bytes.size()));
    } else {
        value.SetBuffer(type, at + 1, size);
    }
    return true;
}

void TQDBBaseDataSet::SetFieldValue(TQDBField& field, const TQDBVariant& value) {
    switch (m_state) {
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
        case TDataSetState::dsSetKey:
        case TDataSetState::dsCalcFields:
        case TDataSetState::dsFilter:
        case TDataSetState::dsNewValue:
            break;
        default:
            RaiseError(kErrSetFieldState, kTextNotEditing);
    }
    if (m_state == TDataSetState::dsSetKey) {
        SetKeyFieldValue(field, value);
        return;
    }
    uint8_t* buffer = StateBuffer();
    if (!buffer || (m_state == TDataSetState::dsFilter && buffer == m_read))
        RaiseError(kErrSetFieldState, kTextNotEditing);
    const bool quiet = m_state == TDataSetState::dsCalcFields || m_state == TDataSetState::dsFilter ||
                       m_state == TDataSetState::dsNewValue;
    if (field.FieldKind() != TFieldKind::fkData) {
        // Calculated values are set while the dataset computes them.
        if (m_state != TDataSetState::dsCalcFields || field.CalcSize() == 0)
            RaiseDatabaseError(FormatMessage(kTextFieldReadOnly, field.FieldName()));
        uint8_t* at = CalcArea(buffer) + field.CalcOffset();
        const int32_t size = field.CalcSize() - 1;
        std::memset(at, 0, static_cast<size_t>(size + 1));
        TQDBVariant v = value;
        if (!v.IsNull()) v.ChangeType(field.CalcStorageType());
        if (v.IsNull()) return;
        const TQDBStorageType type = field.CalcStorageType();
        const int32_t unit = IsWideStorage(type) ? 2 : 1;
        const int32_t n =
            IsStringStorage(type) ? std::min(v.DataSize(), size - unit) : std::min(v.DataSize(), size);
        std::memcpy(at + 1, v.Data(), static_cast<size_t>(std::max(n, 0)));
        at[0] = 1;
        return;
    }
    if (field.ReadOnly && !quiet) RaiseDatabaseError(FormatMessage(kTextFieldReadOnly, field.FieldName()));
    if (field.OnValidate && !quiet) {
        TQDBVariant old;
        const bool hadValue = GetFieldData(field, buffer, old);
        SetFieldData(field, buffer, value);
        try {
            field.OnValidate(field);
        } catch (...) {
            SetFieldData(field, buffer, hadValue ? old : TQDBVariant());
            throw;
        }
    } else {
        SetFieldData(field, buffer, value);
    }
    if (!quiet) FieldModified(field);
}

void TQDBBaseDataSet::FieldModified(TQDBField& field) {
    m_modified = true;
    if (field.OnChange) field.OnChange(field);
    Notify(TQDBDataEvent::deFieldChange, &field);
}

void TQDBBaseDataSet::GetFieldNames(std::vector<std::string>& names) const {
    names.clear();
    if (m_fields.Count() > 0) {
        for (const auto& f : m_fields) names.push_back(f->FieldName());
    } else {
        for (const TQDBDataFieldDef& def : FieldDefs) names.push_back(def.Name);
    }
}

// ---- calculated and lookup fields -------------------------------------------------------

void TQDBBaseDataSet::CalculateFields(uint8_t* buffer) {
    if (m_calcFieldsSize == 0) return;
    ClearCalcArea(buffer);
    TempState state(*this, TDataSetState::dsCalcFields, buffer);
    for (const auto& field : m_fields) {
        if (field->FieldKind() != TFieldKind::fkLookup || !field->LookupDataSet) continue;
        std::vector<TQDBHostVariant> keys;
        for (const std::string& name : SplitFieldNames(field->KeyFields))
            keys.push_back(FieldByName(name).Value());
        const std::vector<TQDBHostVariant> found =
            field->LookupDataSet->Lookup(field->LookupKeyFields, keys, field->LookupResultField);
        if (!found.empty()) field->SetValue(found.front());
    }
    if (AutoCalcFields && OnCalcFields) OnCalcFields(*this);
}

// ---- filtering and finding -----------------------------------------------------------------

bool TQDBBaseDataSet::FilterAccepts(uint8_t* buffer) {
    if (!OnFilterRecord) return true;
    CalculateFields(buffer);
    TempState state(*this, TDataSetState::dsFilter, buffer);
    bool accept = true;
    try {
        OnFilterRecord(*this, accept);
    } catch (const std::exception& e) {
        ShowApplicationException(e);
    }
    return accept;
}

void TQDBBaseDataSet::SetFilter(const std::string& filter) {
    if (Active()) CheckBrowseMode();
    const std::string previous = m_filter;
    m_filter = filter;
    if (Active() && m_filtered) {
        try {
            FilterChanged();
        } catch (...) {
            // A filter that does not parse leaves the one in force.
            m_filter = previous;
            throw;
        }
        First();
        Notify(TQDBDataEvent::deDataSetChange);
    }
}

void TQDBBaseDataSet::SetFilterOptions(TFilterOptions options) {
    if (Active()) CheckBrowseMode();
    const TFilterOptions previous = m_filterOptions;
    m_filterOptions = options;
    if (Active() && m_filtered) {
        try {
            FilterChanged();
        } catch (...) {
            m_filterOptions = previous;
            throw;
        }
        First();
        Notify(TQDBDataEvent::deDataSetChange);
    }
}

void TQDBBaseDataSet::SetFiltered(bool filtered) {
    if (!Active()) {
        m_filtered = filtered;
        return;
    }
    CheckBrowseMode();
    const bool changed = filtered != m_filtered;
    m_filtered = filtered;
    if (changed) {
        try {
            FilterChanged();
        } catch (...) {
            m_filtered = !filtered;
            throw;
        }
    }
    First();
    if (changed) Notify(TQDBDataEvent::deDataSetChange);
}

bool TQDBBaseDataSet::FindFirst() {
    CheckBrowseMode();
    m_found = FindRecord(true, true);
    return m_found;
}

bool TQDBBaseDataSet::FindLast() {
    CheckBrowseMode();
    m_found = FindRecord(true, false);
    return m_found;
}

bool TQDBBaseDataSet::FindNext() {
    CheckBrowseMode();
    m_found = FindRecord(false, true);
    return m_found;
}

bool TQDBBaseDataSet::FindPrior() {
    CheckBrowseMode();
    m_found = FindRecord(false, false);
    return m_found;
}

// ---- bookmarks -------------------------------------------------------------------------------

TQDBBookmark TQDBBaseDataSet::GetBookmark() const {
    if (!Active() || !m_hasRecord || m_state == TDataSetState::dsInsert) return std::nullopt;
    if (GetBookmarkFlag(m_active) != TBookmarkFlag::bfCurrent) return std::nullopt;
    return GetBookmarkData(m_active);
}

void TQDBBaseDataSet::GotoBookmark(const TQDBBookmark& bookmark) {
    if (!bookmark) return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(*bookmark);
    if (!ReadCurrent()) {
        if (m_hasRecord) InternalSetToRecord(m_active);
        RaiseDatabaseError("Record not found");
    }
    m_bof = m_eof = false;
    DoAfterScroll();
}

// ---- notifications ------------------------------------------------------------------------------

void TQDBBaseDataSet::AddObserver(IQDBDataSetObserver* observer) {
    if (!observer) return;
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void TQDBBaseDataSet::RemoveObserver(IQDBDataSetObserver* observer) {
    std::erase(m_observers, observer);
}

void TQDBBaseDataSet::DisableControls() {
    ++m_disableCount;
}

void TQDBBaseDataSet::EnableControls() {
    if (m_disableCount == 0) return;
    if (--m_disableCount > 0 || !m_changedWhileDisabled) return;
    m_changedWhileDisabled = false;
    Notify(TQDBDataEvent::deDataSetChange);
}

void TQDBBaseDataSet::Notify(TQDBDataEvent event, TQDBField* field) {
    if (m_disableCount > 0) {
        m_changedWhileDisabled = true;
        return;
    }
    if (m_observers.empty()) return;
    const std::vector<IQDBDataSetObserver*> observers = m_observers;
    for (IQDBDataSetObserver* observer : observers) {
        // One removed by an earlier observer of this round hears nothing more.
        if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) continue;
        observer->DataSetNotify(*this, event, field);
    }
}

}  // namespace qdb

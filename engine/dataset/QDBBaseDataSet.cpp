// The dataset base: opening and closing, navigation and the edit cycle. Field
// values, calculated fields, filtering, bookmarks and notifications are in
// QDBBaseDataSetFields.cpp.
#include "dataset/QDBBaseDataSet.h"

#include <cstring>

#include "dataset/QDBDataSetErrors.h"

namespace qdb {

TQDBBaseDataSet::TQDBBaseDataSet() = default;

TQDBBaseDataSet::~TQDBBaseDataSet() = default;

void TQDBBaseDataSet::CheckActive() const {
    if (!Active()) RaiseDatabaseError(kTextDataSetClosed);
}

void TQDBBaseDataSet::CheckInactive() const {
    if (Active()) RaiseDatabaseError(kTextDataSetOpen);
}

// Inserting into a dataset with no stored record still counts as not empty, because the new record
// is visible.
bool TQDBBaseDataSet::IsEmpty() const {
    if (!Active()) return true;
    return !m_hasRecord && m_state != TDataSetState::dsInsert;
}

bool TQDBBaseDataSet::CanModify() const {
    return Active() && GetCanModify();
}

void TQDBBaseDataSet::CheckCanModify() const {
    if (!CanModify()) RaiseDatabaseError(kTextReadOnlyDataSet);
}

// Fires deUpdateState only on a real change; other methods assign m_state directly when they send
// their own notifications later.
void TQDBBaseDataSet::SetState(TDataSetState state) {
    if (m_state == state) return;
    m_state = state;
    Notify(TQDBDataEvent::deUpdateState);
}

// ---- opening and closing -----------------------------------------------------------

void TQDBBaseDataSet::SetActive(bool active) {
    if (active == Active()) return;
    if (active) {
        OpenDataSet();
    } else {
        CloseDataSet();
    }
}

// Order matters here. The record source is opened, then fields and buffers are built from its
// FieldDefs, and only then is the first record read. A failure at any step returns the dataset to
// dsInactive, frees the buffers, closes the cursor if it opened, and rethrows the original error;
// errors from that cleanup are dropped.
void TQDBBaseDataSet::OpenDataSet() {
    Fire(BeforeOpen);
    try {
        InternalOpen();
        CreateFieldsAndBuffers();
        m_state = TDataSetState::dsBrowse;
        m_modified = false;
        FetchFirst();
    } catch (...) {
        m_state = TDataSetState::dsInactive;
        try {
            DestroyBuffers();
            if (IsCursorOpen()) InternalClose();
        } catch (...) {
        }
        throw;
    }
    Fire(AfterOpen);
    Notify(TQDBDataEvent::deUpdateState);
    Notify(TQDBDataEvent::deDataSetChange);
}

// A pending edit or insert is cancelled, not posted. dsSetKey is left silently, before BeforeClose
// fires. The state becomes inactive before the buffers are freed, so handlers called during
// InternalClose see a closed dataset.
void TQDBBaseDataSet::CloseDataSet() {
    if (m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert) Cancel();
    if (m_state == TDataSetState::dsSetKey) m_state = TDataSetState::dsBrowse;
    Fire(BeforeClose);
    m_state = TDataSetState::dsInactive;
    m_hasRecord = false;
    m_bof = m_eof = true;
    try {
        DestroyBuffers();
        InternalClose();
    } catch (...) {
        // Default field objects are dropped even when closing fails, so the next open rebuilds
        // them from the FieldDefs it reads.
        if (m_defaultFields) m_fields.Clear();
        throw;
    }
    if (m_defaultFields) m_fields.Clear();
    Fire(AfterClose);
    Notify(TQDBDataEvent::deUpdateState);
    Notify(TQDBDataEvent::deDataSetChange);
}

// The first persistent field discards the default fields and ends default mode, so after that only
// fields created this way are shown.
TQDBField& TQDBBaseDataSet::CreateField(const std::string& name, TFieldType dataType, int32_t size,
                                        TFieldKind kind) {
    CheckInactive();
    if (m_defaultFields) {
        m_fields.Clear();
        m_defaultFields = false;
    }
    m_fields.Add(std::make_unique<TQDBField>(*this, name, dataType, size, kind));
    return m_fields[m_fields.Count() - 1];
}

// In default mode there is one field per definition. Otherwise persistent data fields are matched
// by name, and a name missing from FieldDefs raises "field not found". Calculated and lookup
// fields get consecutive offsets in the calc area. For example, calc sizes 8 and 4 give offsets 0
// and 8, and m_calcFieldsSize becomes 12.
void TQDBBaseDataSet::CreateFieldsAndBuffers() {
    if (m_defaultFields) {
        m_fields.Clear();
        for (const TQDBDataFieldDef& def : FieldDefs) {
            auto field = std::make_unique<TQDBField>(*this, def.Name, def.DataType, def.Size);
            field->Required = def.Required;
            m_fields.Add(std::move(field));
        }
    }
    int32_t calcOffset = 0;
    for (const auto& field : m_fields) {
        if (field->FieldKind() == TFieldKind::fkData) {
            const int32_t i = FieldDefs.IndexOf(field->FieldName());
            if (i < 0) RaiseDatabaseError(FormatMessage(kTextFieldNotFound, field->FieldName()));
            field->Bind(i + 1, -1);
            // Default fields already copied Required from their definition; persistent fields keep
            // their own setting and only gain Required from the definition.
            if (m_defaultFields) continue;
            if (FieldDefs[i].Required) field->Required = true;
        } else {
            field->Bind(0, calcOffset);
            calcOffset += field->CalcSize();
        }
    }
    m_calcFieldsSize = calcOffset;
    // All four buffers share one size: the concrete record size plus the calc area that follows
    // it.
    const int32_t size = RecordBufferSize() + m_calcFieldsSize;
    m_active = AllocRecordBuffer(size);
    m_temp = AllocRecordBuffer(size);
    m_beforeInsert = AllocRecordBuffer(size);
    m_read = AllocRecordBuffer(size);
}

void TQDBBaseDataSet::DestroyBuffers() {
    if (m_active) FreeRecordBuffer(m_active);
    if (m_temp) FreeRecordBuffer(m_temp);
    if (m_beforeInsert) FreeRecordBuffer(m_beforeInsert);
    if (m_read) FreeRecordBuffer(m_read);
    // m_stateBuffer is cleared as well so that no state keeps pointing at freed memory.
    m_active = m_temp = m_beforeInsert = m_read = nullptr;
    m_stateBuffer = nullptr;
}

// ---- navigation ----------------------------------------------------------------------

void TQDBBaseDataSet::TakeTemp() {
    // Swapping, not copying, keeps the previously shown record in m_temp; calculated fields are
    // recomputed for the new active record.
    std::swap(m_active, m_temp);
    m_hasRecord = true;
    CalculateFields(m_active);
}

// The first record read forward from the start leaves Bof true and Eof false. An empty source
// gives both flags true and no record.
void TQDBBaseDataSet::FetchFirst() {
    InternalFirst();
    if (GetRecord(m_temp, TGetMode::gmNext, true) == TGetResult::grOK) {
        TakeTemp();
        m_bof = true;
        m_eof = false;
    } else {
        m_hasRecord = false;
        m_bof = m_eof = true;
    }
}

void TQDBBaseDataSet::FetchLast() {
    InternalLast();
    if (GetRecord(m_temp, TGetMode::gmPrior, true) == TGetResult::grOK) {
        TakeTemp();
        m_bof = false;
        m_eof = true;
    } else {
        m_hasRecord = false;
        m_bof = m_eof = true;
    }
}

// Starts from the shown record's position so that a cursor moved by other work does not skip
// records. On failure the flags are left to the caller.
bool TQDBBaseDataSet::Step(bool forward) {
    if (!m_hasRecord) return false;
    InternalSetToRecord(m_active);
    if (GetRecord(m_temp, forward ? TGetMode::gmNext : TGetMode::gmPrior, true) != TGetResult::grOK) {
        // The position goes back to the record still shown.
        InternalSetToRecord(m_active);
        return false;
    }
    TakeTemp();
    return true;
}

void TQDBBaseDataSet::DoBeforeScroll() {
    Fire(BeforeScroll);
}

void TQDBBaseDataSet::DoAfterScroll() {
    Fire(AfterScroll);
    Notify(TQDBDataEvent::deDataSetScroll);
}

void TQDBBaseDataSet::First() {
    CheckBrowseMode();
    DoBeforeScroll();
    FetchFirst();
    DoAfterScroll();
}

void TQDBBaseDataSet::Last() {
    CheckBrowseMode();
    DoBeforeScroll();
    FetchLast();
    DoAfterScroll();
}

void TQDBBaseDataSet::Next() {
    CheckBrowseMode();
    // At Eof nothing happens and no scroll events fire.
    if (m_eof) return;
    DoBeforeScroll();
    if (Step(true)) {
        m_bof = false;
    } else {
        m_eof = true;
    }
    DoAfterScroll();
}

void TQDBBaseDataSet::Prior() {
    CheckBrowseMode();
    if (m_bof) return;
    DoBeforeScroll();
    if (Step(false)) {
        m_eof = false;
    } else {
        m_bof = true;
    }
    DoAfterScroll();
}

int64_t TQDBBaseDataSet::MoveBy(int64_t distance) {
    CheckBrowseMode();
    // Returns the signed count actually moved. For example, MoveBy(5) with two records after the
    // current one steps twice, fails the third step, sets Eof and returns 2. MoveBy(-3) with
    // enough records before returns -3.
    if (distance == 0 || (distance > 0 && m_eof) || (distance < 0 && m_bof)) return 0;
    DoBeforeScroll();
    const bool forward = distance > 0;
    int64_t moved = 0;
    while (moved < (forward ? distance : -distance)) {
        if (!Step(forward)) {
            if (forward) {
                m_eof = true;
            } else {
                m_bof = true;
            }
            break;
        }
        if (forward) {
            m_bof = false;
        } else {
            m_eof = false;
        }
        ++moved;
    }
    DoAfterScroll();
    return forward ? moved : -moved;
}

bool TQDBBaseDataSet::ReadCurrent() {
    if (GetRecord(m_temp, TGetMode::gmCurrent, false) != TGetResult::grOK) return false;
    TakeTemp();
    return true;
}

// Both flags are cleared first. Taking the next record keeps them clear. Falling back to the prior
// record marks Eof, since nothing follows it.
void TQDBBaseDataSet::Resync() {
    m_bof = m_eof = false;
    if (ReadCurrent()) return;
    if (GetRecord(m_temp, TGetMode::gmNext, false) == TGetResult::grOK) {
        TakeTemp();
        return;
    }
    if (GetRecord(m_temp, TGetMode::gmPrior, false) == TGetResult::grOK) {
        TakeTemp();
        m_eof = true;
        return;
    }
    // Nothing left where the position was: start over.
    FetchFirst();
}

// CheckBrowseMode first posts or cancels any edit. The reread then stays on the shown record
// through Resync, or starts from the first record when there was none.
void TQDBBaseDataSet::Refresh() {
    CheckBrowseMode();
    Fire(BeforeRefresh);
    InternalRefresh();
    if (m_hasRecord) {
        InternalSetToRecord(m_active);
        Resync();
    } else {
        FetchFirst();
    }
    Fire(AfterRefresh);
    Notify(TQDBDataEvent::deDataSetChange);
}

// ---- editing -------------------------------------------------------------------------

void TQDBBaseDataSet::WithErrorEvent(const TDataSetErrorEvent& event, const std::function<void()>& step) {
    // Retries the step for as long as the handler answers daRetry. daAbort becomes a silent
    // EQDBAbort, and daFail (the default) rethrows the original error. With no handler the error
    // passes straight through.
    for (;;) {
        try {
            step();
            return;
        } catch (const EQDBException& e) {
            if (!event) throw;
            TDataAction action = TDataAction::daFail;
            event(*this, e, action);
            if (action == TDataAction::daRetry) continue;
            if (action == TDataAction::daAbort) throw EQDBAbort();
            throw;
        }
    }
}

// A modified edit or insert is posted, which can throw or fail required-field checks; an
// unmodified one is cancelled.
void TQDBBaseDataSet::CheckBrowseMode() {
    CheckActive();
    switch (m_state) {
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
            if (m_modified) {
                Post();
            } else {
                Cancel();
            }
            break;
        case TDataSetState::dsSetKey:
            SetState(TDataSetState::dsBrowse);
            break;
        default:
            break;
    }
}

void TQDBBaseDataSet::Insert() {
    BeginInsert(false);
}

void TQDBBaseDataSet::Append() {
    BeginInsert(true);
}

// Saves the active buffer, the record flag and Bof/Eof before InternalInsert so that a failing
// init or OnNewRecord can restore them exactly. The cancel path uses the same saved copy.
void TQDBBaseDataSet::BeginInsert(bool append) {
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeInsert);
    const int32_t size = RecordBufferSize() + m_calcFieldsSize;
    std::memcpy(m_beforeInsert, m_active, static_cast<size_t>(size));
    m_hadRecordBeforeInsert = m_hasRecord;
    const bool bof = m_bof, eof = m_eof;
    InternalInsert();
    try {
        InternalInitRecord(m_active);
        ClearCalcArea(m_active);
        m_state = TDataSetState::dsInsert;
        if (OnNewRecord) OnNewRecord(*this);
    } catch (...) {
        m_state = TDataSetState::dsBrowse;
        std::memcpy(m_active, m_beforeInsert, static_cast<size_t>(size));
        m_hasRecord = m_hadRecordBeforeInsert;
        m_bof = bof;
        m_eof = eof;
        try {
            InternalCancel();
        } catch (...) {
        }
        throw;
    }
    m_modified = false;
    // Append marks the new record as being past the last one; Insert keeps the flags as they were.
    if (append) {
        m_eof = true;
        m_bof = false;
    }
    Notify(TQDBDataEvent::deUpdateState);
    Fire(AfterInsert);
    Notify(TQDBDataEvent::deRecordChange);
}

void TQDBBaseDataSet::Edit() {
    // An edit or insert already in progress returns at once without any events.
    if (m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert) return;
    CheckBrowseMode();
    // Editing an empty dataset begins an insert.
    if (!m_hasRecord) {
        Insert();
        return;
    }
    CheckCanModify();
    Fire(BeforeEdit);
    WithErrorEvent(OnEditError, [&] {
        InternalSetToRecord(m_active);
        InternalEdit();
    });
    // Field values written to the record buffer by InternalEdit may differ from the shown ones, so
    // calculated fields are computed again before the edit starts.
    CalculateFields(m_active);
    m_modified = false;
    SetState(TDataSetState::dsEdit);
    Fire(AfterEdit);
    Notify(TQDBDataEvent::deRecordChange);
}

void TQDBBaseDataSet::CheckRequiredFields() {
    for (const auto& field : m_fields) {
        // Auto-increment fields are skipped because the table fills them; any other required data
        // field left NULL raises before BeforePost.
        if (!field->Required || field->FieldKind() != TFieldKind::fkData) continue;
        if (field->DataType() == TFieldType::ftAutoInc) continue;  // the table fills it
        if (field->IsNull()) RaiseDatabaseError(FormatMessage(kTextFieldRequired, field->FieldName()));
    }
}

// If InternalPost fails, the state and m_modified are untouched, so the user can correct the
// values and post again.
void TQDBBaseDataSet::Post() {
    CheckActive();
    if (m_state == TDataSetState::dsSetKey) {
        SetState(TDataSetState::dsBrowse);
        return;
    }
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert) return;
    CheckRequiredFields();
    Fire(BeforePost);
    WithErrorEvent(OnPostError, [&] { InternalPost(); });
    // The posted record becomes the current one (or its neighbour when it
    // does not pass the filter).
    m_modified = false;
    m_state = TDataSetState::dsBrowse;
    Resync();
    Notify(TQDBDataEvent::deUpdateState);
    Fire(AfterPost);
    Notify(TQDBDataEvent::deDataSetChange);
}

// Cancelling an insert restores the record saved by BeginInsert and repositions only if one
// existed. Cancelling an edit re-reads the stored record through Resync.
void TQDBBaseDataSet::Cancel() {
    CheckActive();
    if (m_state == TDataSetState::dsSetKey) {
        SetState(TDataSetState::dsBrowse);
        return;
    }
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert) return;
    const bool inserting = m_state == TDataSetState::dsInsert;
    Fire(BeforeCancel);
    InternalCancel();
    m_state = TDataSetState::dsBrowse;
    m_modified = false;
    if (inserting) {
        const int32_t size = RecordBufferSize() + m_calcFieldsSize;
        std::memcpy(m_active, m_beforeInsert, static_cast<size_t>(size));
        m_hasRecord = m_hadRecordBeforeInsert;
        if (m_hasRecord) InternalSetToRecord(m_active);
    } else {
        // The stored record's values come back.
        InternalSetToRecord(m_active);
        Resync();
    }
    Notify(TQDBDataEvent::deUpdateState);
    Fire(AfterCancel);
    Notify(TQDBDataEvent::deRecordChange);
}

void TQDBBaseDataSet::Delete() {
    CheckActive();
    // Deleting the record being inserted, or while key editing, only cancels; nothing is removed
    // from storage.
    if (m_state == TDataSetState::dsInsert || m_state == TDataSetState::dsSetKey) {
        Cancel();
        return;
    }
    if (!m_hasRecord) RaiseDatabaseError(kTextNoDataSetEmpty);
    CheckCanModify();
    // An edit in progress gives its record lock back before the delete takes its own.
    if (m_state == TDataSetState::dsEdit) Cancel();
    Fire(BeforeDelete);
    WithErrorEvent(OnDeleteError, [&] {
        InternalSetToRecord(m_active);
        InternalDelete();
    });
    Resync();
    Fire(AfterDelete);
    Notify(TQDBDataEvent::deDataSetChange);
}

// Values beyond the field count are ignored; fewer values leave the remaining fields at their
// defaults. A failing SetValue or Post leaves the dataset in dsInsert.
void TQDBBaseDataSet::AppendRecord(const std::vector<TQDBHostVariant>& values) {
    Append();
    for (size_t i = 0; i < values.size() && i < static_cast<size_t>(m_fields.Count()); ++i) {
        if (!std::holds_alternative<std::monostate>(values[i]))
            m_fields[static_cast<int32_t>(i)].SetValue(values[i]);
    }
    Post();
}

void TQDBBaseDataSet::InsertRecord(const std::vector<TQDBHostVariant>& values) {
    Insert();
    for (size_t i = 0; i < values.size() && i < static_cast<size_t>(m_fields.Count()); ++i) {
        if (!std::holds_alternative<std::monostate>(values[i]))
            m_fields[static_cast<int32_t>(i)].SetValue(values[i]);
    }
    Post();
}

}  // namespace qdb

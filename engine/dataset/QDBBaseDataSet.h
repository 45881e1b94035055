// TQDBBaseDataSet: the dataset base the components of this layer derive from
// — the active record buffer, the dataset states, the field objects, the
// navigation (First, Next, Prior, Last, MoveBy, Bof, Eof), bookmarks, the
// edit cycle (Append, Insert, Edit, Post, Cancel, Delete) with its Before /
// After event pairs, calculated and lookup fields, filtering with the
// OnFilterRecord callback, FindFirst / FindNext / FindPrior / FindLast, and
// the change-notification hook (IQDBDataSetObserver). It knows nothing of the
// engine cursor: a concrete dataset supplies the records through the
// protected Internal... overrides. Dataset layer; calls the tables layer
// (values, types) and the store layer (streams, exceptions).
//
// States and their transitions:
//   dsInactive --Open--> dsBrowse --Edit--> dsEdit --Post/Cancel--> dsBrowse
//                        dsBrowse --Insert/Append--> dsInsert --Post/Cancel--> dsBrowse
//                        dsBrowse --Close--> dsInactive (an edit or insert is cancelled first)
// dsSetKey, dsCalcFields, dsFilter and dsNewValue are entered for the length
// of one operation (key editing, computing calculated fields, judging a record
// for the filter, initialising a new record) and left again.
//
// Invariants:
//  1. While active, the active buffer holds the current record, or nothing
//     when the dataset is empty (Bof and Eof both true).
//  2. Every navigation starts by putting the concrete dataset's position on
//     the active record (InternalSetToRecord), so a moved cursor never makes
//     Next or Prior skip records.
//  3. A failed Post leaves the dataset in dsEdit / dsInsert with the values as
//     entered; Cancel then brings back the stored record (an edit) or the
//     record that was current before the insert.
//  4. Notifications go out after the change and after the After... event.
//
// Errors are EQDBException (EQDBDatabaseError for the base's own messages);
// an exception from an event handler passes to the caller, except from
// OnFilterRecord, where it goes to the application's exception display
// (SetApplicationExceptionHandler) and the record is accepted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dataset/QDBDataFieldDefs.h"
#include "dataset/QDBDataSetObserver.h"
#include "dataset/QDBField.h"
#include "store/QDBExcept.h"
#include "store/QDBStreams.h"
#include "tables/QDBRecordID.h"
#include "tables/QDBVariant.h"

namespace qdb {

enum class TDataSetState : uint8_t {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
};

enum class TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum class TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum class TDataAction : uint8_t { daFail, daAbort, daRetry };
// What a record buffer's bookmark stands for.
enum class TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
enum class TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

enum TLocateOption : uint32_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint32_t;
enum TFilterOption : uint32_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = uint32_t;

// A bookmark: the record ID of a record; empty = no bookmark.
using TQDBBookmark = std::optional<TQDBRecordID>;

// Where an exception raised inside a callback that must not throw (the
// record filter, a BLOB stream's field-change event) is shown. The default
// writes the message to standard error.
using TQDBExceptionHandler = std::function<void(const std::exception&)>;
void SetApplicationExceptionHandler(TQDBExceptionHandler handler);
void ShowApplicationException(const std::exception& e);

class TQDBBaseDataSet {
public:
    using TDataSetNotifyEvent = std::function<void(TQDBBaseDataSet&)>;
    using TFilterRecordEvent = std::function<void(TQDBBaseDataSet&, bool& accept)>;
    using TDataSetErrorEvent = std::function<void(TQDBBaseDataSet&, const EQDBException&, TDataAction&)>;

    TQDBBaseDataSet();
    // A concrete dataset closes itself in its own destructor (the overrides
    // are gone by the time this one runs).
    virtual ~TQDBBaseDataSet();
    TQDBBaseDataSet(const TQDBBaseDataSet&) = delete;
    TQDBBaseDataSet& operator=(const TQDBBaseDataSet&) = delete;

    // ---- opening and state --------------------------------------------------------

    bool Active() const { return m_state != TDataSetState::dsInactive; }
    void SetActive(bool active);
    void Open() { SetActive(true); }
    // Cancels a pending edit or insert first.
    void Close() { SetActive(false); }
    TDataSetState State() const { return m_state; }
    bool Bof() const { return m_bof; }
    bool Eof() const { return m_eof; }
    // True when closed or without a visible record.
    bool IsEmpty() const;
    // A field of the record being edited or inserted was set.
    bool Modified() const { return m_modified; }
    // The records can be changed (active and not read-only).
    bool CanModify() const;

    // ---- navigation ------------------------------------------------------------------

    void First();
    void Last();
    void Next();
    void Prior();
    // Moves distance records forward (negative: back); the records moved.
    int64_t MoveBy(int64_t distance);
    // Reads the current record again (and the set of records around it).
    void Refresh();
    // Visible records; 0 when closed.
    virtual int64_t RecordCount() = 0;
    // 1-based number of the active record, -1 when none (or inserting).
    virtual int64_t RecNo() = 0;
    virtual void SetRecNo(int64_t recNo) = 0;

    // Reads visible records without moving the active record and without any
    // notification or scroll event (for views that show many rows, such as an
    // item model): positions on the firstRecNo-th (1-based) visible record
    // and calls visit for it and the following ones, count at most, while the
    // field objects read the visited record (calculated fields included).
    // visit answers false to stop. Returns the records visited. Setting field
    // values inside visit is refused.
    virtual int64_t ReadRecords(int64_t firstRecNo, int64_t count,
                                const std::function<bool(int64_t recNo)>& visit) = 0;

    // ---- editing --------------------------------------------------------------------

    void Append();
    void Insert();
    // On an empty dataset Edit begins an insert.
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    // Append / insert, set the fields in order from values (monostate leaves
    // a field as it is), post.
    void AppendRecord(const std::vector<TQDBHostVariant>& values);
    void InsertRecord(const std::vector<TQDBHostVariant>& values);
    // Posts a pending edit or insert.
    void CheckBrowseMode();

    // ---- fields -------------------------------------------------------------------------

    TQDBFields& Fields() { return m_fields; }
    const TQDBFields& Fields() const { return m_fields; }
    int32_t FieldCount() const { return m_fields.Count(); }
    // Raises "Field '%s' not found".
    TQDBField& FieldByName(const std::string& name) const { return m_fields.FieldByName(name); }
    TQDBField* FindField(const std::string& name) const { return m_fields.FindField(name); }
    void GetFieldNames(std::vector<std::string>& names) const;
    // The value of a field by name; several names (";"-separated) are not
    // supported here: use Lookup.
    TQDBHostVariant FieldValues(const std::string& name) const { return FieldByName(name).Value(); }
    void SetFieldValues(const std::string& name, const TQDBHostVariant& value) {
        FieldByName(name).SetValue(value);
    }
    // A persistent field object, made while the dataset is closed. A dataset
    // with persistent fields shows only those (its data fields bound by name
    // at open); one without gets a default field for every field definition.
    TQDBField& CreateField(const std::string& name, TFieldType dataType, int32_t size = 0,
                           TFieldKind kind = TFieldKind::fkData);
    bool DefaultFields() const { return m_defaultFields; }
    // The structure of the dataset's table: filled at open (and by
    // TQDBTable::UpdateFieldDefs); what TQDBTable::CreateTable creates.
    TQDBDataFieldDefs FieldDefs;
    bool AutoCalcFields = true;

    // ---- bookmarks ------------------------------------------------------------------

    TQDBBookmark GetBookmark() const;
    void GotoBookmark(const TQDBBookmark& bookmark);
    // A missing bookmark compares greater than a present one, two missing
    // ones equal; otherwise by record number (-1, 0, 1).
    virtual int CompareBookmarks(const TQDBBookmark& a, const TQDBBookmark& b) = 0;
    virtual bool BookmarkValid(const TQDBBookmark& bookmark) = 0;

    // ---- filtering and searching ---------------------------------------------------

    const std::string& Filter() const { return m_filter; }
    void SetFilter(const std::string& filter);
    bool Filtered() const { return m_filtered; }
    // Always moves to the first record, also when the value does not change.
    void SetFiltered(bool filtered);
    TFilterOptions FilterOptions() const { return m_filterOptions; }
    void SetFilterOptions(TFilterOptions options);
    // Searches with the filter (applied for the search only when Filtered is
    // off); true when a record was found and became current.
    bool FindFirst();
    bool FindLast();
    bool FindNext();
    bool FindPrior();
    // The last Find... found a record.
    bool Found() const { return m_found; }
    // keyFields: ";"-separated; one value per field. False when nothing
    // matches (the current record stays).
    virtual bool Locate(const std::string& keyFields, const std::vector<TQDBHostVariant>& values,
                        TLocateOptions options = 0) = 0;
    // The values of resultFields (";"-separated) of the first record matching
    // the key, without moving; TQDBHostNull values when nothing matches.
    virtual std::vector<TQDBHostVariant> Lookup(const std::string& keyFields,
                                                const std::vector<TQDBHostVariant>& values,
                                                const std::string& resultFields) = 0;

    // ---- BLOB fields -----------------------------------------------------------------

    // A stream over a BLOB or memo field of the active record (owned by the
    // caller; its destruction ends the access). Writing needs edit or insert
    // state.
    virtual std::unique_ptr<TQDBStream> CreateBlobStream(TQDBField& field, TBlobStreamMode mode) = 0;

    // ---- notifications ---------------------------------------------------------------

    // The observer must stay alive until removed (or the dataset is gone).
    void AddObserver(IQDBDataSetObserver* observer);
    void RemoveObserver(IQDBDataSetObserver* observer);
    // Nested; while disabled no notification is delivered and the
    // After...Scroll events still fire.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_disableCount > 0; }

    // ---- events ------------------------------------------------------------------------

    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
    TDataSetNotifyEvent OnCalcFields, OnNewRecord;
    TFilterRecordEvent OnFilterRecord;
    TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

    // ---- used by the field objects -------------------------------------------------

    // The value of a field in the buffer of the current state: false for NULL
    // (and when there is no record).
    bool GetFieldValue(const TQDBField& field, TQDBVariant& value);
    // Stores a value into the buffer of the current state (checks the state,
    // runs OnValidate, then OnChange and the notification).
    void SetFieldValue(TQDBField& field, const TQDBVariant& value);

protected:
    // ---- what a concrete dataset provides -------------------------------------------

    // Opens the record source and fills FieldDefs.
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    // Bytes of a record buffer before the calculated-field area; the area
    // (CalcFieldsSize bytes) follows at that offset.
    virtual int32_t RecordBufferSize() const = 0;
    // A zeroed buffer of size bytes and its release.
    virtual uint8_t* AllocRecordBuffer(int32_t size) = 0;
    virtual void FreeRecordBuffer(uint8_t*& buffer) = 0;
    // Reads the current, next or prior record into buffer (with its
    // bookmark). doCheck: an error raises instead of answering grError.
    virtual TGetResult GetRecord(uint8_t* buffer, TGetMode mode, bool doCheck) = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    // A new record: every field NULL, defaults applied, flag bfInserted.
    virtual void InternalInitRecord(uint8_t* buffer) = 0;
    virtual void InternalInsert() {}
    // Starts an edit of the active buffer's record (locks, re-reads).
    virtual void InternalEdit() {}
    virtual void InternalPost() = 0;
    virtual void InternalCancel() {}
    virtual void InternalDelete() = 0;
    virtual void InternalRefresh() {}
    // Puts the position on the buffer's record.
    virtual void InternalSetToRecord(uint8_t* buffer) = 0;
    virtual void InternalGotoBookmark(const TQDBRecordID& bookmark) = 0;
    virtual TQDBBookmark GetBookmarkData(const uint8_t* buffer) const = 0;
    virtual TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) const = 0;
    virtual void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) = 0;
    // Data field values in a buffer (field.FieldNo() - 1 is the field's
    // position among the data fields).
    virtual bool GetFieldData(const TQDBField& field, const uint8_t* buffer, TQDBVariant& value) = 0;
    virtual void SetFieldData(const TQDBField& field, uint8_t* buffer, const TQDBVariant& value) = 0;
    // The filter changed (text, options or the switch); the dataset hands it
    // to its record source. Called while active; the base then moves first.
    virtual void FilterChanged() {}
    virtual bool GetCanModify() const { return true; }
    // The buffer field reads and writes go to in the current state; key
    // buffers of dsSetKey are the concrete dataset's.
    virtual uint8_t* StateBuffer() const;
    // A field set in dsSetKey (the concrete dataset decides).
    virtual void SetKeyFieldValue(TQDBField& field, const TQDBVariant& value);
    // Searches for FindFirst and its kin with the filter in force (switched
    // on for the search when Filtered is off): from the first / last record
    // when restart, else from the active record; true when one was found and
    // became current (with the scroll events).
    virtual bool FindRecord(bool restart, bool goForward) = 0;

    // ---- helpers for concrete datasets ---------------------------------------------

    uint8_t* ActiveBuffer() const { return m_active; }
    // A scratch buffer for filter, locate and lookup work.
    uint8_t* TempBuffer() const { return m_temp; }
    // The buffer ReadRecords reads into.
    uint8_t* ReadBuffer() const { return m_read; }
    int32_t CalcFieldsSize() const { return m_calcFieldsSize; }
    bool HasActiveRecord() const { return m_hasRecord; }
    // Runs the record filter (OnFilterRecord in dsFilter state) on buffer.
    bool FilterAccepts(uint8_t* buffer);
    bool HasRecordFilter() const { return static_cast<bool>(OnFilterRecord); }
    // Computes calculated and lookup fields of buffer.
    void CalculateFields(uint8_t* buffer);
    // Enters a state for one operation and comes back (RAII).
    class TempState {
    public:
        TempState(TQDBBaseDataSet& ds, TDataSetState state, uint8_t* buffer);
        ~TempState();
        TempState(const TempState&) = delete;
        TempState& operator=(const TempState&) = delete;

    private:
        TQDBBaseDataSet& m_ds;
        TDataSetState m_state;
        uint8_t* m_buffer;
    };
    void SetState(TDataSetState state);
    // Re-reads the current record at the position (after a post, delete or a
    // search moved it); when it is gone, the next, else the prior record,
    // else empty.
    void Resync();
    // Reads the record at the position into the active buffer; false when it
    // cannot be read.
    bool ReadCurrent();
    // Leaves edit or insert state by posting (used before filter changes).
    void LeaveEditState() { CheckBrowseMode(); }
    void CheckActive() const;
    void CheckInactive() const;
    void Notify(TQDBDataEvent event, TQDBField* field = nullptr);
    // A field of the edited record got a new value (Modified, OnChange, the
    // notification).
    void FieldModified(TQDBField& field);
    void DoBeforeScroll();
    void DoAfterScroll();
    void Fire(const TDataSetNotifyEvent& event) {
        if (event) event(*this);
    }
    // Buffers and field objects after InternalOpen; the reverse at close.
    void CreateFieldsAndBuffers();
    void DestroyBuffers();
    // Runs a data-changing step under an error event (retry / abort / fail).
    void WithErrorEvent(const TDataSetErrorEvent& event, const std::function<void()>& step);

private:
    void OpenDataSet();
    void CloseDataSet();
    void BeginInsert(bool append);
    // Reads the first / last record into the active buffer (empty when none).
    void FetchFirst();
    void FetchLast();
    // One step without events; false at the end.
    bool Step(bool forward);
    // Takes the record read into the temp buffer as the active one.
    void TakeTemp();
    void CheckRequiredFields();
    void ClearCalcArea(uint8_t* buffer);
    void CheckCanModify() const;
    uint8_t* CalcArea(uint8_t* buffer) const;

    TDataSetState m_state = TDataSetState::dsInactive;
    // The buffer fields read while the state is dsFilter / dsCalcFields /
    // dsNewValue.
    uint8_t* m_stateBuffer = nullptr;
    uint8_t* m_active = nullptr;
    uint8_t* m_temp = nullptr;
    uint8_t* m_read = nullptr;
    // A copy of the active buffer taken when an insert began, to go back to
    // on cancel.
    uint8_t* m_beforeInsert = nullptr;
    bool m_hadRecordBeforeInsert = false;
    bool m_hasRecord = false;
    bool m_bof = true;
    bool m_eof = true;
    bool m_modified = false;
    bool m_found = false;
    bool m_defaultFields = true;
    int32_t m_calcFieldsSize = 0;
    TQDBFields m_fields;
    std::string m_filter;
    bool m_filtered = false;
    TFilterOptions m_filterOptions = 0;
    std::vector<IQDBDataSetObserver*> m_observers;
    int m_disableCount = 0;
    bool m_changedWhileDisabled = false;

    friend class TQDBField;
    friend class TQDBBLOBStream;
};

}  // namespace qdb

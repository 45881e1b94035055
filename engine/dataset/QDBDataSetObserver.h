// The change-notification hook of a dataset: plain observers that a view (a
// Qt item model of the application, a detail table following its master)
// registers on a dataset to hear about changes after they happened. Dataset
// layer; calls nothing.
//
// Notifications are delivered on the dataset's thread, after the change and
// after the dataset's own After... event. An observer may remove itself (or
// another observer) while being notified; one added meanwhile first hears
// the next change. While the dataset's controls are disabled
// (DisableControls) nothing is delivered; the last EnableControls delivers
// one deDataSetChange.
#pragma once

namespace qdb {

class TQDBBaseDataSet;
class TQDBField;

enum class TQDBDataEvent {
    // A field of the active record was given a new value (field set).
    deFieldChange,
    // The active record's values changed as a whole: posted, cancelled, or
    // edit / insert began on a fresh buffer.
    deRecordChange,
    // The set of records may have changed: opened, refreshed, filtered,
    // ranged, a record posted or deleted.
    deDataSetChange,
    // The active record moved to another record.
    deDataSetScroll,
    // The state changed (State() tells the new one); also sent on open and
    // close.
    deUpdateState,
};

class IQDBDataSetObserver {
public:
    virtual ~IQDBDataSetObserver() = default;
    // field: the field for deFieldChange, null for the other events.
    virtual void DataSetNotify(TQDBBaseDataSet& dataset, TQDBDataEvent event, TQDBField* field) = 0;
};

}  // namespace qdb

// The dataset's BLOB stream over the cursor's stream of one field.
#include "dataset/QDBBLOBStream.h"

#include "dataset/QDBDataSet.h"
#include "dataset/QDBDataSetErrors.h"
#include "query/QDBCursor.h"
#include "query/QDBLocalBLOBStream.h"

namespace qdb {

namespace {

// Resolves the field's dataset as a TQDBDataSet, because the stream needs that class's cursor and
// state buffer; a field owned by any other dataset class raises kErrNoCursorBlob.
TQDBDataSet& OwningDataSet(TQDBField& field) {
    auto* ds = dynamic_cast<TQDBDataSet*>(&field.DataSet());
    if (!ds) RaiseError(kErrNoCursorBlob, kTextNilPointer);
    return *ds;
}

// Translates the dataset stream mode into the engine's open mode; bmReadWrite, and any value the
// switch does not list, ends in ReadWrite.
TQDBBlobOpenMode EngineMode(TBlobStreamMode mode) {
    switch (mode) {
        case TBlobStreamMode::bmRead:
            return TQDBBlobOpenMode::Read;
        case TBlobStreamMode::bmWrite:
            return TQDBBlobOpenMode::Write;
        case TBlobStreamMode::bmReadWrite:
            break;
    }
    return TQDBBlobOpenMode::ReadWrite;
}

}  // namespace

TQDBBLOBStream::TQDBBLOBStream(TQDBField& field, TBlobStreamMode mode)
    : m_field(field), m_dataset(OwningDataSet(field)), m_mode(mode), m_fieldNo(field.FieldNo() - 1) {
    const bool writing = mode != TBlobStreamMode::bmRead;
    // The read-only check comes before the state check, so a read-only dataset reports
    // kErrBlobStreamReadOnly even when it is also not editing.
    if (writing && m_dataset.ReadOnly()) RaiseError(kErrBlobStreamReadOnly, "Dataset is in read only mode");
    if (writing && m_dataset.State() != TDataSetState::dsEdit &&
        m_dataset.State() != TDataSetState::dsInsert) {
        RaiseError(kErrSetFieldState, kTextNotEditing);
    }
    if (m_fieldNo < 0 || !m_dataset.StateBuffer()) RaiseError(kErrNoCursorBlob, kTextNilPointer);
    TQDBCursor& cursor = m_dataset.CheckedCursor(kErrNoCursorBlob);
    // At most two attempts. The second one first calls Refresh, which leaves any pending edit
    // through CheckBrowseMode and re-reads the records. The state buffer is then fetched again
    // because the refresh can replace it.
    for (int attempt = 0; attempt < 2 && !m_stream; ++attempt) {
        if (attempt > 0) m_dataset.Refresh();
        uint8_t* record = m_dataset.StateBuffer();
        // In browse state the cursor is moved onto the shown record so the BLOB opened is that
        // record's; in edit or insert the record buffer alone tells the cursor which values to
        // use.
        if (m_dataset.State() == TDataSetState::dsBrowse) m_dataset.InternalSetToRecord(record);
        cursor.CurrentBuffer = record;
        m_stream = cursor.OpenBlob(m_fieldNo, EngineMode(mode));
    }
    if (!m_stream) RaiseError(kErrNoCursorBlob, kTextNilPointer);
    // A writing stream starts from an empty value: the field has changed.
    if (mode == TBlobStreamMode::bmWrite) m_modified = true;
}

// Points the cursor back at the current state buffer before closing, because other dataset work
// may have changed CurrentBuffer meanwhile. Errors are passed to ShowApplicationException so that
// no exception leaves the destructor.
TQDBBLOBStream::~TQDBBLOBStream() {
    try {
        if (TQDBCursor* cursor = m_dataset.Cursor()) {
            if (uint8_t* record = m_dataset.StateBuffer()) cursor->CurrentBuffer = record;
            cursor->CloseBlob(m_fieldNo);
        }
        if (m_modified) m_dataset.FieldModified(m_field);
    } catch (const std::exception& e) {
        ShowApplicationException(e);
    }
}

TQDBLocalBLOBStream& TQDBBLOBStream::Stream() {
    return *m_stream;
}

int64_t TQDBBLOBStream::Read(void* buffer, int64_t count) {
    return Stream().Read(buffer, count);
}

int64_t TQDBBLOBStream::Write(const void* buffer, int64_t count) {
    const int64_t n = Stream().Write(buffer, count);
    // Only a write that stored at least one byte marks the field changed; a zero-length write
    // leaves m_modified as it was.
    if (n > 0) m_modified = true;
    return n;
}

int64_t TQDBBLOBStream::Seek(int64_t offset, int origin) {
    return Stream().Seek(offset, origin);
}

int64_t TQDBBLOBStream::GetSize() {
    return Stream().GetSize();
}

void TQDBBLOBStream::SetSize(int64_t newSize) {
    Stream().SetSize(newSize);
    // Marks the field changed even when newSize equals the current size.
    m_modified = true;
}

}  // namespace qdb

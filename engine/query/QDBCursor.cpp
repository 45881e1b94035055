// What the cursor interface defines itself: the status texts and the buffer
// sizes of a record layout.
#include "query/QDBCursor.h"

#include <limits>

#include "query/QDBCursorErrors.h"
#include "store/QDBExcept.h"

namespace qdb {

// Maps a cursor status to its fixed message; any other status gives an empty view, and a caller
// such as the table copy then has no status text to show.
std::string_view CursorStatusText(int32_t status) {
    switch (status) {
        case kCursorAddFailed:
            return "Error adding record";
        case kCursorUpdateFailed:
            return "Error updating record";
        case kCursorDeleteFailed:
            return "Error deleting record";
        case kCursorUpdateModifiedByOther:
            return "Error updating record - record was modified by other process";
        case kCursorDeleteModifiedByOther:
            return "Error deleting record - record was modified by other process";
        case kCursorUpdateDeletedByOther:
            return "Error updating record - record was deleted by other process";
        case kCursorDeleteDeletedByOther:
            return "Error deleting record - record was deleted by other process";
        case kCursorUpdateInTemporaryMode:
            return "Cannot update record in temporary mode";
        case kCursorDeleteInTemporaryMode:
            return "Cannot delete record in temporary mode";
        case kCursorCancelInTemporaryMode:
            return "Cannot cancel operation in temporary mode";
        case kCursorRecordLocked:
            return "Record is locked";
        case kCursorTableLocked:
            return "Table is locked";
        default:
            return {};
    }
}

// The data size is where the last field slot ends. With offset 40 and size 8 it is 48, giving a
// buffer and calculated-field offset of 55. No fields gives 0 and 7; a buffer above the 32-bit
// maximum raises the overflow error.
TQDBRecordBufferSizes RecordBufferSizes(const TQDBRecordLayout& layout) {
    int64_t dataSize = 0;
    if (layout.FieldCount() > 0) {
        const TQDBFieldSlot& last = layout.Slot(layout.FieldCount() - 1);
        dataSize = int64_t(last.memoryOffset) + last.memorySize;
    }
    // The bookmark and its flag follow the data; every size must stay a
    // 32-bit integer, the largest (data + 7) included.
    const int64_t bufferSize = dataSize + 7;
    if (bufferSize > std::numeric_limits<int32_t>::max()) RaiseError(kErrCursorIntegerOverflow, "Integer overflow");
    TQDBRecordBufferSizes sizes;
    sizes.RecordDataSize = static_cast<int32_t>(dataSize);
    sizes.BufferSize = static_cast<int32_t>(bufferSize);
    sizes.CalcFieldsOffset = static_cast<int32_t>(bufferSize);
    return sizes;
}

}  // namespace qdb

// Native codes of the memory and temporary tables' messages (their page
// stores, record managers and BLOB values). Tables layer; calls nothing.
#pragma once

namespace qdb {

inline constexpr int kErrPageNotAllocated = 30920;    // "Not released page is allocated"
inline constexpr int kErrWorkInvalidPointer = 30921;  // "Invalid pointer"
inline constexpr int kErrWorkRecordSizeZero = 30922;  // "Invalid record size = 0"
inline constexpr int kErrWorkNoFields = 30923;        // "Error creating table - no fields were specified"
inline constexpr int kErrWorkRecordRead = 30925;      // "Error retreiving record"
inline constexpr int kErrWorkStreamWrite = 30926;     // "Error writing to stream"
inline constexpr int kErrWorkStreamPosition = 30927;  // "Cannot set stream position to %d. ..."
inline constexpr int kErrWorkNilPointer = 30928;      // "Nil pointer occured"
inline constexpr int kErrWorkNotImplemented = 30929;  // "Not implemented yet"
inline constexpr int kErrWorkPageStore = 30930;       // a saved page store that does not hold together
inline constexpr int kErrWorkTableExists = 30931;     // "Cannot create table. Table '%s' already exists"
inline constexpr int kErrWorkTableInUse =
    30932;  // "Cannot delete table '%s'. Table is open by another dataset"
inline constexpr int kErrWorkRenameInUse =
    30933;  // "Cannot rename table '%s'. Table is open by another dataset"
inline constexpr int kErrWorkBlobHandle = 30934;  // a BLOB reference that names no value
inline constexpr int kErrWorkStreamRead = 30935;  // the stream read message of the memory manager's streams

}  // namespace qdb

// Native codes of the engine cursor's messages and of the machinery beneath
// it (record bitmap, bits array). Query layer; calls nothing.
//
// Codes shared with other layers keep their numbers there (the field-number
// check 10110, the sequence and field-number messages of the table layer);
// codes the cursor adds for its own guards form the 308xx block.
#pragma once

namespace qdb {

// Table maintenance.
inline constexpr int kErrCursorDeleteUnknownTable = 20132;   // "Table '%s' not found"
inline constexpr int kErrCursorEmptyUnknownTable = 20133;    // "Table '%s' not found"
inline constexpr int kErrCursorRenameUnknownTable = 20134;   // "Table '%s' not found"
inline constexpr int kErrCursorMemoryTableMissing = 10028;   // "Table not found, table name = %s"
inline constexpr int kErrCursorRenameTargetExists = 30451;   // "Table %s already exists"
inline constexpr int kErrCursorRenameIntoItself = 30452;     // "Cannot rename table '%s' into itself"
inline constexpr int kErrCursorTableNotInList = 30396;       // "Table '%s' not exists." (the table list's)

// Indexes.
inline constexpr int kErrCursorIndexExists = 20022;    // "Cannot create index '%s'. Index already exists"
inline constexpr int kErrCursorIndexNotFound = 20021;  // "Cannot delete index '%s'. Index not found"
inline constexpr int kErrCursorNoActiveIndex = 20258;  // "No active index is set for Key search. ..."

// Projection.
inline constexpr int kErrProjectionListsLength = 10321;  // "Error - different lists length. L1 = %d, L2 = %d"
inline constexpr int kErrProjectionEmpty = 10322;  // "No fields were specified while setting projection"
inline constexpr int kErrProjectionUnknownField = 10323;  // "Cannot find field %s"

// BLOB streams.
inline constexpr int kErrBlobFieldAlreadyOpened =
    10115;  // "BLOB field already opened. FieldNo = %d, FieldName = %s"
inline constexpr int kErrReadOnlyStreamWrite = 10115;    // "Cannot write to read only stream"
inline constexpr int kErrReadOnlyStreamSetSize = 10116;  // "Cannot write to read only stream"

// Searches.
inline constexpr int kErrLocateCountMismatch =
    30112;  // "Count of FieldNames (%d) not equal counts of KeyValues (%d)"
inline constexpr int kErrCursorFieldNotFound = 30115;  // "Field '%s' not found"
inline constexpr int kErrUnknownComparison = 30117;    // "Unknown operator: '%s'"

// Bits array.
inline constexpr int kErrBitGet = 10394;     // "Invalid bit no = %d, number of bits = %d"
inline constexpr int kErrBitSet = 10395;     // "Invalid bit no = %d, number of bits = %d"
inline constexpr int kErrBitSelect = 10428;  // "Invalid bit no = %d, number of bits = %d"
inline constexpr int kErrBitRank = 10429;    // "Invalid bit no = %d, number of bits = %d"

// The cursor's own guards.
inline constexpr int kErrCursorIntegerOverflow = 30800;   // "Integer overflow"
inline constexpr int kErrCursorNoDatabase = 30802;        // "Nil pointer occured": no connected session
inline constexpr int kErrCursorNotOpen = 30803;           // "Nil pointer occured": no table object
inline constexpr int kErrCursorNoCurrentBuffer = 30804;   // "Pointer is nil": CurrentBuffer
inline constexpr int kErrCursorNoOldBuffer = 30805;       // "Pointer is nil": OldBuffer
inline constexpr int kErrBitsArrayStream = 30806;         // a bits array stream that does not hold together
inline constexpr int kErrCursorNoSourceBuffer = 30807;    // "Pointer is nil": the source cursor's buffer
inline constexpr int kErrCursorIncompatibleCopy = 30808;  // "Cannot copy field '%s' into field '%s'"

}  // namespace qdb

// Native codes of the table operations' messages.
#pragma once

namespace qdb {

inline constexpr int kErrNoFields = 30600;              // "Error creating table - no fields were specified"
inline constexpr int kErrTableLocked = 30601;           // "Cannot open table '%s'. Table is locked"
inline constexpr int kErrExclusiveByCursors = 30602;    // "... Probably the table is open by another cursors"
inline constexpr int kErrExclusiveByUser = 30603;       // "... Probably the table is open by another user"
inline constexpr int kErrDeleteOpenTable = 30604;       // "Cannot delete table '%s'. Table is open by another dataset"
inline constexpr int kErrRenameOpenTable = 30605;       // "Cannot rename table '%s'. Table is open by another dataset"
inline constexpr int kErrRenameFieldMissing = 30606;    // "Field '%s' not found"
inline constexpr int kErrRenameFieldExists = 30607;     // "Cannot rename field '%s'. Field '%s' already exists"
inline constexpr int kErrAutoincMaxExceeded = 30608;    // "Autoinc max value exceeded for field '%s'"
inline constexpr int kErrNoSequenceValue = 30609;       // "No SequenceLastValue in session for sequence '%s'. ..."
inline constexpr int kErrFieldNoNotFound = 30610;       // "Field #%d not found"
inline constexpr int kErrInvalidTableHeader = 30611;    // "Invalid table header data"
inline constexpr int kErrNilPointer = 30612;            // "Nil pointer occured"
inline constexpr int kErrReadTableLocked = 30613;       // "Table is locked"
inline constexpr int kErrBlobFieldBlockSize = 30614;     // "BLOB block size should be > 0 for field %s"
inline constexpr int kErrIndexEntryNotFound = 30615;    // "Index error: cannot delete entry. Entry not found"
inline constexpr int kErrTableStructureLocked = 20207;  // "Database tables are locked"
inline constexpr int kErrTableStructureUnlock = 20208;  // "Cannot unlock database tables"
inline constexpr int kErrTableNotOpen = 30616;          // the table has no open managers
inline constexpr int kErrUniqueIndexDuplicates = 30617; // building a unique index over duplicate keys
inline constexpr int kErrBlobCompressionMode = 30618;   // "Invalid BlobCompressionMode (must be in 1..9 range) ..."

}  // namespace qdb

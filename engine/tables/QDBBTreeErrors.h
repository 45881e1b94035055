// Native error codes raised by the B-tree indexes (index pages, tree
// algorithms, page indexes, record indexes). Part of the tables layer; calls
// nothing.
//
// One code per message, in a block of their own. The "corrupted" codes name
// pages whose bytes cannot describe a valid index page or route; they are
// raised before any such byte is used.
#pragma once

namespace qdb {

inline constexpr int kErrInternalIndex = 30700;         // "Internal index error"
inline constexpr int kErrIndexPageEmpty = 30701;        // "Index error: page is empty"
inline constexpr int kErrIndexInvalidPosition = 30702;  // "Index error: invalid position"
inline constexpr int kErrIndexInvalidPageNo = 30703;    // "Index error: invalid page number"
inline constexpr int kErrIndexInvalidParams = 30704;    // "Index error: invalid params"
inline constexpr int kErrInvalidPageNumber = 30705;     // "Invalid page number"
inline constexpr int kErrIndexEntryNotFound = 30706;    // "Index error: cannot delete entry. Entry not found"
inline constexpr int kErrEmptyIndex = 30707;            // "Cannot retreive record from empty index"
inline constexpr int kErrRecNoTooLarge = 30708;         // "Cannot set RecNo greater than RecordCount"
inline constexpr int kErrIndexPageFull = 30709;         // "Cannot add data item to page. Page is full"
inline constexpr int kErrInvalidKeyPath = 30710;        // "Invalid index key path"
inline constexpr int kErrRecordForIndex = 30711;        // "Cannot retreive record for index"
inline constexpr int kErrIndexFieldNotFound = 30712;    // "Cannot find index field '%s'"
inline constexpr int kErrIndexMissing = 30713;          // "Index not found"
inline constexpr int kErrGetRecordModeCurrent = 30714;  // "Invalid get record mode for index: grmCurrent"
inline constexpr int kErrIndexBlobField = 30715;        // "Cannot index BLOB field '%s'. ..."
inline constexpr int kErrIntegrity = 30716;             // "Index integrity violated. PageNo=%d EntryNo=%d"
inline constexpr int kErrIntegrityCircular = 30717;     // "... Circular links. PageNo=%d EntryNo=%d"
inline constexpr int kErrIntegrityLeafLink = 30718;     // "... Invlaid leaf link. PageNo=%d EntryNo=%d"
inline constexpr int kErrIndexKeyTooLarge = 30719;      // a key too large for two entries per page

// Corrupted index pages and routes.
inline constexpr int kErrCorruptKeySize = 30720;
inline constexpr int kErrCorruptEntryCount = 30721;
inline constexpr int kErrCorruptLink = 30723;
inline constexpr int kErrCorruptRouteRepeat = 30724;
inline constexpr int kErrCorruptRouteDepth = 30725;
inline constexpr int kErrCorruptSiblingLink = 30726;
inline constexpr int kErrCorruptEmptyNode = 30727;
inline constexpr int kErrCorruptLayout = 30728;
inline constexpr int kErrCorruptStalePath = 30729;
inline constexpr int kErrCorruptOrder = 30730;

}  // namespace qdb

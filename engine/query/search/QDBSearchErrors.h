// Native codes of the condition search's messages: the condition array and
// integer list, index bounds and the index walks. Query layer; calls nothing.
#pragma once

namespace qdb {

inline constexpr int kErrSearchConditionNumber = 10382;  // "Invalid condition number = %d, count = %d"
inline constexpr int kErrSearchInvalidCondition =
    10388;                                              // "Invalid scan condition - indexID = %d, count = %d"
inline constexpr int kErrSearchInvalidItem = 10413;     // "Invalid item number - ItemNo = %d, ItemCount = %d"
inline constexpr int kErrSearchNilItem = 10414;         // "Nil pointer occured": an empty slot
inline constexpr int kErrSearchIndexNoColumns = 20057;  // "Invalid index for search": a key bound
inline constexpr int kErrSearchRangeIndexNoColumns = 20255;  // "Invalid index for search": a range
inline constexpr int kErrSearchNoIndex = 20058;              // "Pointer is nil": a key bound's index
inline constexpr int kErrSearchRangeNoIndex = 20273;         // "Pointer is nil": a range's index
inline constexpr int kErrSearchRecordForIndex = 20253;       // "Cannot retreive record for index"

}  // namespace qdb

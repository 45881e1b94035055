// Comparison of engine values: the common type two values meet in, and the
// ordering of values by type, with NULL first. Index keys, expressions and
// constraint checks all order values through here. Part of the tables layer;
// calls the store layer (exception) and the locale's collation.
#pragma once

#include <cstdint>
#include <span>

#include "tables/QDBTypes.h"

namespace qdb {

class TQDBLocale;
class TQDBCollation;

// The storage type a (left, right) pair is brought to before it is compared
// or combined; None when the pair is incompatible. In date mode (comparisons)
// a text meeting a date, time or date-time is read as that type; outside it
// (arithmetic) the pair meets as text.
TQDBStorageType CommonType(TQDBStorageType left, TQDBStorageType right, bool dateMode);
// The same, raising "Cannot compare Incompatible DataTypes: '%s' and '%s'"
// with both type names for an incompatible pair.
TQDBStorageType CommonTypeChecked(TQDBStorageType left, TQDBStorageType right, bool dateMode);

// Orders two non-NULL values of one storage type given as value bytes: -1, 0
// or 1. Strings go through the collation (ignoreCase: secondary strength;
// charCount >= 0: only the first charCount code units). Raises "Unknown
// DataType: '%s'" for the types that have no order (BLOB, BYTES, VARBYTES)
// and for bytes too short for the type.
int CompareSameType(TQDBStorageType type, std::span<const uint8_t> a, std::span<const uint8_t> b,
                    bool ignoreCase, int32_t charCount, const TQDBCollation& collation);

// Orders two values with NULL handling: two NULLs are equal, a NULL is below
// every value. Values of different types (or memos) are converted to their
// common type first (date mode on); a value that does not convert raises
// "Value is Null".
int CompareValues(TQDBStorageType typeA, std::span<const uint8_t> a, bool nullA, TQDBStorageType typeB,
                  std::span<const uint8_t> b, bool nullB, bool ignoreCase, int32_t charCount,
                  const TQDBLocale& locale);

}  // namespace qdb

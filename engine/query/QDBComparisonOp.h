// The comparison codes of the cursor's FindByComparison, as the expression
// engine numbers its comparison operators. Query layer.
#pragma once

#include <cstdint>

namespace qdb {

enum class TQDBComparisonOp : uint8_t {
    Equal = 1,
    NotEqual = 2,
    Greater = 3,
    Less = 4,
    GreaterOrEqual = 5,
    LessOrEqual = 6,
};

// The operator of a code; codes outside 1..6 raise 30117 "Unknown operator:
// 'unknown'".
TQDBComparisonOp ComparisonOpFromCode(int code);

}  // namespace qdb

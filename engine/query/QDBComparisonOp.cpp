/*
 * Checks that the code lies in 1..6 and casts it to the matching operator; any other code raises
 * the unknown-operator error, whose text is always 'unknown'.
 */
#include "query/QDBComparisonOp.h"

#include "query/QDBCursorErrors.h"
#include "store/QDBExcept.h"

namespace qdb {

TQDBComparisonOp ComparisonOpFromCode(int code) {
    if (code < 1 || code > 6) RaiseError(kErrUnknownComparison, "Unknown operator: '%s'", "unknown");
    return static_cast<TQDBComparisonOp>(code);
}

}  // namespace qdb

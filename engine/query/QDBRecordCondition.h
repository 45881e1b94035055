// IQDBRecordCondition: a test on one record of a cursor's table. The
// cursor's filter and SQL search condition are record conditions, and so are
// the temporary searches of Locate and FindByComparison (expressions).
// Query layer; calls nothing.
#pragma once

#include <cstdint>

namespace qdb {

class IQDBRecordCondition {
public:
    virtual ~IQDBRecordCondition() = default;
    // record: a record buffer in the layout of the cursor's table (the
    // cursor's CurrentBuffer points at it while the test runs). True when the
    // record passes.
    virtual bool Passes(const uint8_t* record) = 0;
};

}  // namespace qdb

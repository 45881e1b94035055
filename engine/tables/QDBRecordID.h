// The record identifier as the table layer uses it (TQDBRecordID lives in the
// store layer, whose lock manager keeps record IDs too), and the record source
// through which an index reads a record by identifier. Tables layer.
#pragma once

#include <cstdint>

#include "store/QDBRecordID.h"

namespace qdb {

// Reads a table's record by identifier into a memory record buffer; the
// record index uses it to compare full values when stored key prefixes tie.
class IQDBRecordSource {
public:
    virtual ~IQDBRecordSource() = default;
    // False when the slot holds no record.
    virtual bool ReadRecord(int32_t session, const TQDBRecordID& id, uint8_t* memoryRecord) = 0;
};

}  // namespace qdb

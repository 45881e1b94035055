// A table's whole structure as the metadata stream holds it: the field list,
// the index list, the constraint list, then the root page of the record page
// index and the root page of the BLOB page index (int32 each). Part of the
// tables layer; calls the store layer (streams).
#pragma once

#include <cstdint>

#include "tables/QDBConstraintDef.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBIndexDef.h"

namespace qdb {

class TQDBStream;

class TQDBTableMetadata {
public:
    TQDBTableMetadata() = default;
    TQDBTableMetadata(const TQDBTableMetadata&) = delete;
    TQDBTableMetadata& operator=(const TQDBTableMetadata&) = delete;

    TQDBFieldDefs Fields;
    TQDBIndexDefs Indexes;
    TQDBConstraintDefs Constraints;
    int32_t RecordPageIndexRoot = -1;
    int32_t BlobPageIndexRoot = -1;

    // Writes at the stream's position.
    void SaveToStream(TQDBStream& stream) const;
    // Reads from the stream's position. A stream that ends early raises the
    // stream read error; each list is either fully loaded or left as it was,
    // but the lists before the damaged one are loaded, so a failed load
    // leaves an object to be discarded.
    void LoadFromStream(TQDBStream& stream);
};

}  // namespace qdb

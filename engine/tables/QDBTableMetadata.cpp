// The three lists and the two roots, one after another.
#include "tables/QDBTableMetadata.h"

#include "store/QDBStreams.h"
#include "tables/QDBStreamIO.h"

namespace qdb {

// The field, index and constraint lists come first and the two roots last, each root as int32;
// LoadFromStream reads in exactly this order, so both methods must change together.
void TQDBTableMetadata::SaveToStream(TQDBStream& stream) const {
    Fields.SaveToStream(stream);
    Indexes.SaveToStream(stream);
    Constraints.SaveToStream(stream);
    WriteInt32(stream, RecordPageIndexRoot);
    WriteInt32(stream, BlobPageIndexRoot);
}

void TQDBTableMetadata::LoadFromStream(TQDBStream& stream) {
    Fields.LoadFromStream(stream);
    Indexes.LoadFromStream(stream);
    Constraints.LoadFromStream(stream);
    // The roots are assigned only after all three lists have loaded, so a failed read leaves them
    // at their previous values.
    RecordPageIndexRoot = ReadInt32(stream);
    BlobPageIndexRoot = ReadInt32(stream);
}

}  // namespace qdb

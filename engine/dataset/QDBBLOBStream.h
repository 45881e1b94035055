// TQDBBLOBStream: a stream over one BLOB or memo field of a dataset's active
// record, wrapping the engine cursor's BLOB stream of that field. Reads,
// seeks and size changes pass to the cursor's stream; writing needs the
// dataset in edit or insert state. Destroying the stream ends the access: the
// cursor closes the field's stream (a written value goes into the record
// buffer, to be stored by Post), and a modified field fires its change event.
// Dataset layer; calls the query layer (cursor, BLOB stream).
#pragma once

#include <cstdint>

#include "dataset/QDBBaseDataSet.h"
#include "store/QDBStreams.h"

namespace qdb {

class TQDBDataSet;
class TQDBLocalBLOBStream;

class TQDBBLOBStream : public TQDBStream {
public:
    // A writing mode on a read-only dataset raises "Dataset is in read only
    // mode" (10106); bmWrite empties the value at once.
    TQDBBLOBStream(TQDBField& field, TBlobStreamMode mode);
    ~TQDBBLOBStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;

    bool Modified() const { return m_modified; }

private:
    TQDBLocalBLOBStream& Stream();

    TQDBField& m_field;
    TQDBDataSet& m_dataset;
    TBlobStreamMode m_mode;
    int32_t m_fieldNo;
    TQDBLocalBLOBStream* m_stream = nullptr;
    bool m_modified = false;
};

}  // namespace qdb

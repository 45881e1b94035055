// The cursor's BLOB stream: a thin pass-through with the read-only guard and
// the modified flag.
#include "query/QDBLocalBLOBStream.h"

#include "query/QDBCursorErrors.h"
#include "store/QDBExcept.h"

namespace qdb {

// Takes ownership of the field stream; the cursor and the record buffer are held by reference and
// pointer only, so both must outlive this stream.
TQDBLocalBLOBStream::TQDBLocalBLOBStream(TQDBLocalCursor& cursor, std::unique_ptr<TQDBBlobFieldStream> stream,
                                         TQDBBlobOpenMode mode, int32_t physicalFieldNo, uint8_t* record)
    : m_cursor(cursor), m_stream(std::move(stream)), m_mode(mode), m_fieldNo(physicalFieldNo), m_record(record) {}

int64_t TQDBLocalBLOBStream::Read(void* buffer, int64_t count) { return m_stream->Stream().Read(buffer, count); }

int64_t TQDBLocalBLOBStream::Write(const void* buffer, int64_t count) {
    // A read-mode stream raises before the field stream is touched, so neither the value nor the
    // modified flag changes.
    if (!Writable()) RaiseError(kErrReadOnlyStreamWrite, "Cannot write to read only stream");
    const int64_t written = m_stream->Stream().Write(buffer, count);
    // Only a write that actually moved bytes sets the flag; a zero-byte write leaves Modified()
    // false.
    if (written > 0) m_modified = true;
    return written;
}

int64_t TQDBLocalBLOBStream::Seek(int64_t offset, int origin) { return m_stream->Stream().Seek(offset, origin); }

int64_t TQDBLocalBLOBStream::GetSize() { return m_stream->Stream().GetSize(); }

void TQDBLocalBLOBStream::SetSize(int64_t newSize) {
    if (!Writable()) RaiseError(kErrReadOnlyStreamSetSize, "Cannot write to read only stream");
    m_stream->Stream().SetSize(newSize);
    // Unlike Write, any size change sets the flag, even one to the current size.
    m_modified = true;
}

}  // namespace qdb

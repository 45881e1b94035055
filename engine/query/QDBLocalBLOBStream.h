// TQDBLocalBLOBStream: one BLOB field of a cursor's current record opened as
// a stream (TQDBLocalCursor::OpenBlob). It wraps the table's field stream, a
// compressed BLOB stream over a private copy of the value's stream image;
// reads, seeks and sizes pass straight to it, and writes pass to it in the
// writing modes. Query layer; calls the tables layer (BLOB field streams) and
// the store layer (streams, exception).
//
// Ownership: the cursor that opened the stream owns it and frees it in
// CloseBlob, FreeBlobStreams or CloseTable; callers hold a borrowed pointer
// until then. The stream owns its field stream (and through it the
// compressed stream and its raw image).
#pragma once

#include <cstdint>
#include <memory>

#include "store/QDBStreams.h"
#include "tables/QDBBlobManager.h"

namespace qdb {

class TQDBLocalCursor;

enum class TQDBBlobOpenMode : uint8_t {
    Write = 0,      // starts from an empty value
    Read = 1,       // the stored value, read only
    ReadWrite = 2,  // the stored value, writable
};

class TQDBLocalBLOBStream : public TQDBStream {
public:
    // record: the record buffer the stream was opened on; a write-mode
    // stream stores its content there when it is closed.
    TQDBLocalBLOBStream(TQDBLocalCursor& cursor, std::unique_ptr<TQDBBlobFieldStream> stream, TQDBBlobOpenMode mode,
                        int32_t physicalFieldNo, uint8_t* record);

    int64_t Read(void* buffer, int64_t count) override;
    // Read mode: 10115 "Cannot write to read only stream". Marks the stream
    // modified when bytes were written.
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t GetSize() override;
    // Read mode: 10116 "Cannot write to read only stream". Marks the stream
    // modified.
    void SetSize(int64_t newSize) override;

    TQDBBlobOpenMode Mode() const { return m_mode; }
    // Write and read-write streams.
    bool Writable() const { return m_mode != TQDBBlobOpenMode::Read; }
    int32_t FieldNo() const { return m_fieldNo; }
    bool Modified() const { return m_modified; }
    uint8_t* Record() const { return m_record; }
    TQDBLocalCursor& Cursor() const { return m_cursor; }
    TQDBBlobFieldStream& FieldStream() { return *m_stream; }

private:
    TQDBLocalCursor& m_cursor;
    std::unique_ptr<TQDBBlobFieldStream> m_stream;
    TQDBBlobOpenMode m_mode;
    int32_t m_fieldNo;
    uint8_t* m_record;
    bool m_modified = false;
};

}  // namespace qdb

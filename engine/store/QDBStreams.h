// The engine's byte streams: TQDBStream, the abstract base with 64-bit size
// and position, block-wise copying with progress and the checked read, write
// and positioning helpers every engine layer uses; TQDBMemoryStream (a buffer
// from the memory manager); TQDBFileStream (a POSIX file); and
// TQDBTemporaryStream (memory that spills to a private, already-unlinked
// temporary file past 1 MiB). Store layer; calls only the memory manager and
// the exception helpers. None of these knows about pages or tables.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "store/QDBMemory.h"

namespace qdb {

// Seek origins.
constexpr int kSeekFromBeginning = 0;
constexpr int kSeekFromCurrent = 1;
constexpr int kSeekFromEnd = 2;

// Default piece size of CopyToStream / CopyFromStream.
constexpr int64_t kDefaultCopyBlockSize = 102400;

class TQDBStream {
public:
    using ProgressCallback = std::function<void(double percent)>;

    TQDBStream() = default;
    virtual ~TQDBStream() = default;
    TQDBStream(const TQDBStream&) = delete;
    TQDBStream& operator=(const TQDBStream&) = delete;

    // Reads up to count bytes at the position and advances past them; returns
    // the number read (0 at or beyond the end, or for count <= 0).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes count bytes at the position and advances; returns the number
    // written. A position beyond the end first extends the stream with zeros.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Moves the position (origin kSeekFrom*) and returns the new one. Positions
    // beyond the end are allowed; a negative result or an unknown origin leaves
    // the position unchanged and returns -1.
    virtual int64_t Seek(int64_t offset, int origin) = 0;
    virtual int64_t GetSize() = 0;
    // Truncates or extends (with zeros). A position beyond the new end moves to
    // the end. Failure raises EQDBException.
    virtual void SetSize(int64_t newSize) = 0;

    int64_t GetPosition() { return Seek(0, kSeekFromCurrent); }
    void SetPosition(int64_t position) { Seek(position, kSeekFromBeginning); }

    // The stream's own critical section, for owners that share one stream.
    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }

    int64_t CopyBlockSize() const { return m_copyBlockSize; }
    void SetCopyBlockSize(int64_t size) { m_copyBlockSize = size; }
    void SetProgressCallback(ProgressCallback callback) { m_progress = std::move(callback); }

    // Copies this stream's whole content, from position 0, into target at
    // target's position, in pieces of the copy block size. Progress: 0, then
    // bytes copied / size * 100 after each piece, then 100. Both positions are
    // restored afterwards. Errors: 10418 "Stream block size = 0 is not allowed"
    // (copy block size <= 0), 10146 read message on a short read, 10147 write
    // message on a short write.
    void CopyToStream(TQDBStream& target);
    // Empties this stream, then copies count bytes of source from sourceOffset
    // on, with the same pieces and progress. Afterwards source is back at its
    // position and this stream at 0. Errors: 10419 block size, 10148 read message (also for a
    // negative count or offset), 10149 write message.
    void CopyFromStream(TQDBStream& source, int64_t count, int64_t sourceOffset);

    // Reads exactly n bytes or raises nativeCode "Cannot read from stream.
    // Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d".
    void ReadExact(void* buffer, int64_t n, int nativeCode);
    // Writes exactly n bytes or raises nativeCode "Cannot write to stream.
    // Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d".
    void WriteExact(const void* buffer, int64_t n, int nativeCode);
    // Moves to position or raises nativeCode "Cannot set stream position to %d.
    // Position = %d, Size = %d".
    void SetPositionChecked(int64_t position, int nativeCode);

protected:
    void ReportProgress(double percent) {
        if (m_progress) m_progress(percent);
    }

private:
    std::recursive_mutex m_lock;
    int64_t m_copyBlockSize = kDefaultCopyBlockSize;
    ProgressCallback m_progress;
};

// Bytes in one memory-manager block. When a write or a size change needs more
// than the capacity, the capacity becomes twice the needed size (at most the
// largest block); setting the size to 0 frees the buffer.
class TQDBMemoryStream : public TQDBStream {
public:
    TQDBMemoryStream() = default;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t GetSize() override { return m_size; }
    // Errors: 10147 write message for a negative size; the memory manager's
    // errors when the buffer cannot grow.
    void SetSize(int64_t newSize) override;

    // The content, GetSize() bytes (nullptr while empty). Valid until the next
    // write or size change.
    const uint8_t* data() const { return m_block.data(); }
    int64_t Capacity() const { return m_block.size(); }

private:
    // Makes room for needed bytes, zeroing any bytes between the old size and
    // needed. Raises when the buffer cannot grow.
    void Reserve(int64_t needed);

    TQDBMemBlock m_block;
    int64_t m_size = 0;
    int64_t m_position = 0;
};

// How an existing file is opened (the mode number appears in the open error).
enum class TQDBFileOpenMode : int { Read = 0, Write = 1, ReadWrite = 2 };

// A POSIX file. Reads and writes are positional (pread/pwrite) at the
// stream's own position; a failed read or write returns 0 bytes.
class TQDBFileStream : public TQDBStream {
public:
    // Opens an existing file. Error: 10105 "Cannot open file. FileName = %s,
    // Mode = %d".
    static std::unique_ptr<TQDBFileStream> Open(const std::string& fileName, TQDBFileOpenMode mode);
    // Creates a file for reading and writing, replacing any file of that name.
    // A temporary one is created with mode 0600 and unlinked at once, so it
    // vanishes when the stream is freed. Error: 10104 "Cannot create file.
    // FileName = %s".
    static std::unique_ptr<TQDBFileStream> Create(const std::string& fileName, bool temporary);
    // A nameless file in folder, readable only by this process's user, gone
    // when the stream is freed: O_TMPFILE, or where the file system lacks it,
    // mkstemp with the prefix "QDB" and an immediate unlink.
    // Error: 10104 "Cannot create file. FileName = %s".
    static std::unique_ptr<TQDBFileStream> CreateTemporary(const std::string& folder);

    ~TQDBFileStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t GetSize() override;
    // Truncates or extends; keeps the position when it is still inside the
    // file, else moves it to the end. A failure raises 10147 (write message).
    void SetSize(int64_t newSize) override;

    const std::string& FileName() const { return m_fileName; }
    TQDBFileOpenMode Mode() const { return m_mode; }
    bool IsTemporary() const { return m_temporary; }
    int Handle() const { return m_fd; }

private:
    TQDBFileStream(int fd, std::string fileName, TQDBFileOpenMode mode, bool temporary);

    int m_fd;
    std::string m_fileName;
    TQDBFileOpenMode m_mode;
    bool m_temporary;
    int64_t m_position = 0;
};

// Memory until a write would take it past kSpillThreshold bytes, then a
// private temporary file (TQDBFileStream::CreateTemporary in the system
// temporary folder) that holds the same content and position and disappears
// when the stream is freed. With temporary files disabled it stays in memory
// whatever its size. Only writes spill; reads, seeks and size changes go to
// whichever stream is current. A failed spill raises 10104 and leaves the
// content in memory.
class TQDBTemporaryStream : public TQDBStream {
public:
    static constexpr int64_t kSpillThreshold = 1048576;

    explicit TQDBTemporaryStream(bool temporaryFilesDisabled = false);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;

    bool InMemory() const { return m_memory != nullptr; }
    bool TemporaryFilesDisabled() const { return m_temporaryFilesDisabled; }
    // The folder the spill file goes to.
    static std::string TemporaryFolder();

private:
    TQDBStream& Current();
    void Spill();

    bool m_temporaryFilesDisabled;
    std::unique_ptr<TQDBMemoryStream> m_memory;
    std::unique_ptr<TQDBFileStream> m_file;
};

}  // namespace qdb

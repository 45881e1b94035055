// TQDBFileIO: the operating-system calls that the database file and its
// journal are read and written with. The engine uses the system's calls
// (SystemFileIO); a caller may hand an open another implementation through
// TQDBOpenOptions, which is how failing disks, full file systems and crashes
// are reproduced in the tests. Store layer; calls only the operating system.
//
// Every call answers the way the POSIX call behind it does: a result of -1
// (or a short count) with errno set on failure. Byte-range locks and the
// share-mode lock of an open are not part of this interface: they are
// advisory and change nothing on disk.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qdb {

class TQDBFileIO {
public:
    virtual ~TQDBFileIO() = default;

    virtual int Open(const std::string& path, int flags, int mode);
    virtual int Close(int fd);
    virtual ssize_t PRead(int fd, void* buffer, size_t count, int64_t offset);
    // Reads into the count buffers one after another from offset in one call
    // (preadv); a short count is a partial read, as with PRead.
    virtual ssize_t PReadV(int fd, const struct iovec* buffers, int count, int64_t offset);
    virtual ssize_t PWrite(int fd, const void* buffer, size_t count, int64_t offset);
    // Writes the count buffers one after another from offset in one call
    // (pwritev); a short count is a partial write, as with PWrite.
    virtual ssize_t PWriteV(int fd, const struct iovec* buffers, int count, int64_t offset);
    virtual int Truncate(int fd, int64_t size);
    // Reserves disk space for [offset, offset + length), extending the file
    // when the range ends behind it, so that a full disk shows here and not
    // in a later write. Where the file system cannot reserve space the range
    // is written with zeros through PWrite instead.
    virtual int Allocate(int fd, int64_t offset, int64_t length);
    // Forces the file's data (and the metadata needed to read it) to disk.
    virtual int SyncData(int fd);
    // Forces the folder that holds path to disk, so that a file created or
    // removed in it stays created or removed after a power loss.
    virtual int SyncDirectory(const std::string& path);
    virtual int Unlink(const std::string& path);
    // 0 and the size, or -1 with errno.
    virtual int FileSize(int fd, int64_t& size);
};

// The operating system's calls.
TQDBFileIO& SystemFileIO();

}  // namespace qdb

// TQDBDatabaseFile: the raw database file. Positional reads and writes,
// size changes, flushing and non-blocking byte-range locks over one open file.
// Store layer; calls nothing else in the engine besides the error helpers.
//
// Byte-range locks are open-file-description locks, which belong to this one
// open file the way a lock belongs to one file handle: a second open of the
// same file (in this or another process) conflicts with them. Within one open
// file a region already locked cannot be locked again and only a locked region
// can be unlocked, so sessions of one process that share the file see each
// other's locks exactly as other processes do. When the file system cannot
// lock at all (ENOLCK, EOPNOTSUPP, EINVAL), that is remembered for the file
// and every later failed lock counts as success.
//
// Reads, writes, size changes and syncs go through a TQDBFileIO (the system's
// calls unless another was set before the file was opened).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "store/QDBFileIO.h"

namespace qdb {

enum class TQDBFileAccess : uint8_t { ReadOnly = 0, ReadWrite = 1 };
enum class TQDBFileShare : uint8_t { Exclusive = 0, ShareReadWrite = 1, ShareRead = 2 };

class TQDBDatabaseFile {
public:
    TQDBDatabaseFile() = default;
    ~TQDBDatabaseFile();
    TQDBDatabaseFile(const TQDBDatabaseFile&) = delete;
    TQDBDatabaseFile& operator=(const TQDBDatabaseFile&) = delete;

    // The calls the file is read and written with; set while closed.
    void SetIO(TQDBFileIO& io) { m_io = &io; }
    TQDBFileIO& IO() const { return *m_io; }

    // Creates a new, empty file for reading and writing, opened exclusively.
    // An existing file of that name is replaced, even a read-only one.
    // Errors: 30374 blank name, 30377 already open, 30361 the system refused.
    void CreateFile(const std::string& fileName);
    // Opens an existing file. access: 0 read, 1 read and write; share: 0 none,
    // 1 read and write, 2 read (others may only open it shared in a compatible
    // mode; an exclusive open conflicts with every other open).
    // Errors: 30366/30367 unknown mode, 30377 already open, 30364 refused.
    void OpenFile(const std::string& fileName, uint8_t access, uint8_t share);
    void CloseFile();

    bool IsOpened() const { return m_fd >= 0; }
    const std::string& FileName() const { return m_fileName; }
    bool IsReadOnly() const { return m_access == TQDBFileAccess::ReadOnly; }

    // The file pointer, kept for callers that work with one.
    bool Seek(int64_t position);
    void SetPosition(int64_t position, int nativeError = 30372);
    int64_t GetPosition() const;

    // Truncates or extends the file. Error 30370.
    void SetSize(int64_t size);
    // Error 30371.
    int64_t GetSize() const;

    // Reads up to count bytes at position. False on an I/O error; a short read
    // at the end of the file is not an error (bytesRead tells how many came).
    bool ReadBuffer(void* buffer, int64_t position, int64_t count, int64_t* bytesRead = nullptr);
    // The checked read of the page store: one retry after a failed read (the
    // region may have been locked for a moment), then the read error with the
    // caller's code. Requires the whole count unless allowShort is set, in
    // which case the missing tail is zero-filled.
    void ReadChecked(void* buffer, int64_t position, int64_t count, int nativeError, bool allowShort = false);
    // Reads into the buffers one after another from position, in as few
    // calls as the system allows. False on an I/O error; bytesRead tells how
    // many bytes came (fewer at the end of the file).
    bool ReadBuffers(const struct iovec* buffers, int count, int64_t position, int64_t* bytesRead);
    // Writes count bytes at position or raises the write error with the code.
    void WriteBuffer(const void* buffer, int64_t position, int64_t count, int nativeError);
    // Writes the buffers one after another from position, as few calls as the
    // system allows (a partial write goes on where it stopped), or raises the
    // write error with the code, naming the whole range.
    void WriteBuffers(const struct iovec* buffers, int count, int64_t position, int nativeError);
    // Error 30379.
    void FlushFileBuffers();
    // Reserves disk space for the bytes from `from` up to `to`, extending the
    // file to `to` when it is shorter; on failure the size is put back and
    // 30900 is raised (a full disk shows here, before anything is written).
    void ReserveSpace(int64_t from, int64_t to);

    // Counts every call that may change the file's bytes or size (writes,
    // size changes, reservations, opening): what was read before the count
    // moved may be stale.
    uint64_t ChangeCount() const { return m_changes; }

    bool LockByte(int64_t count, int64_t position);
    bool UnlockByte(int64_t count, int64_t position);
    bool IsByteLocked(int64_t position);
    bool IsRegionLocked(int64_t position, int64_t count);
    bool LocksUnsupported() const { return m_locksUnsupported; }

private:
    void CheckOpened(const char* operation) const;
    void CheckClosed(const char* operation) const;
    [[noreturn]] void RaiseIo(int nativeError, const char* what, int64_t position, int64_t count,
                              int err) const;
    bool OwnLockOverlaps(int64_t position, int64_t count) const;
    // fcntl OFD lock call; returns 0 or errno.
    int LockCall(int cmd, short type, int64_t position, int64_t count) const;

    TQDBFileIO* m_io = &SystemFileIO();
    int m_fd = -1;
    std::string m_fileName;
    TQDBFileAccess m_access = TQDBFileAccess::ReadOnly;
    TQDBFileShare m_share = TQDBFileShare::Exclusive;
    int64_t m_position = 0;
    uint64_t m_changes = 0;
    bool m_locksUnsupported = false;
    // Regions (position, count) this open file holds locked.
    std::set<std::pair<int64_t, int64_t>> m_ownLocks;
};

// True when the file exists and carries no owner write permission (the
// read-only attribute).
bool FileHasReadOnlyAttribute(const std::string& fileName);
bool FileExists(const std::string& fileName);

}  // namespace qdb

// POSIX implementation of the raw database file: pread/pwrite, ftruncate,
// fdatasync, flock for the open's share mode and open-file-description
// fcntl locks for byte ranges.
#include "store/QDBDatabaseFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "store/QDBExcept.h"

namespace qdb {

namespace {

// Errors from fcntl that mean byte-range locks are not available on this file, as opposed to a
// conflict with another lock. LockByte and IsRegionLocked then set m_locksUnsupported and stop
// treating the failure as a refusal.
bool IsLockUnsupportedError(int err) {
    return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL;
}

}  // namespace

// Closes the descriptor only while it is still open, and ignores the result of Close: the
// destructor raises nothing.
TQDBDatabaseFile::~TQDBDatabaseFile() {
    if (m_fd >= 0) m_io->Close(m_fd);
}

// m_fd below 0 is the closed state; the raise stops any operation that needs a descriptor.
void TQDBDatabaseFile::CheckOpened(const char* operation) const {
    if (m_fd < 0) RaiseError(30376, "Cannot perform this operation (%s) on a closed file", operation);
}

void TQDBDatabaseFile::CheckClosed(const char* operation) const {
    if (m_fd >= 0) RaiseError(30377, "Cannot perform this operation (%s) on a opened file", operation);
}

// The unlink removes any existing file, and a missing one (ENOENT) is accepted. O_EXCL then makes
// the open fail rather than reuse a file that appears between the two calls. The new file gets
// mode 0600.
void TQDBDatabaseFile::CreateFile(const std::string& fileName) {
    CheckClosed("CreateFile");
    if (fileName.empty()) RaiseError(30374, "Cannot create file with blank FileName");
    // Replace any existing file, whatever its permissions.
    if (::unlink(fileName.c_str()) != 0 && errno != ENOENT) {
        int err = errno;
        RaiseError(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s", fileName, err,
                   SystemErrorText(err));
    }
    int fd = m_io->Open(fileName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        int err = errno;
        RaiseError(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s", fileName, err,
                   SystemErrorText(err));
    }
    // A nonblocking exclusive flock: another holder makes it fail, and the new descriptor is
    // closed before the raise. ENOLCK and EOPNOTSUPP mean flock is not offered, and the file stays
    // open without the share lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
        int err = errno;
        m_io->Close(fd);
        RaiseError(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s", fileName, err,
                   SystemErrorText(err));
    }
    // The object's state is set only after every step above has succeeded, so a raise leaves it
    // closed. The own-lock set starts empty because byte locks belong to the new descriptor.
    m_fd = fd;
    ++m_changes;
    m_fileName = fileName;
    m_access = TQDBFileAccess::ReadWrite;
    m_share = TQDBFileShare::Exclusive;
    m_position = 0;
    m_locksUnsupported = false;
    m_ownLocks.clear();
}

void TQDBDatabaseFile::OpenFile(const std::string& fileName, uint8_t access, uint8_t share) {
    CheckClosed("OpenFile");
    // Access 0 is read-only and 1 is read-write. Share 0 is exclusive, and 1 and 2 both take a
    // shared flock. The enum casts below rely on these ranges.
    if (access > 1) RaiseError(30366, "Unknown Access mode: '%d'", access);
    if (share > 2) RaiseError(30367, "Unknown Share mode: '%d'", share);
    int flags = (access == 0 ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    int fd = m_io->Open(fileName, flags, 0);
    if (fd < 0) {
        int err = errno;
        RaiseError(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s", fileName, err,
                   SystemErrorText(err));
    }
    // The share mode: an exclusive open conflicts with every other open of the
    // file; shared opens coexist with each other.
    int how = (share == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB;
    // Handled as in CreateFile: a conflicting flock closes the descriptor and raises, and a
    // missing flock facility is tolerated.
    if (::flock(fd, how) != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
        int err = errno;
        m_io->Close(fd);
        RaiseError(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s", fileName, err,
                   SystemErrorText(err));
    }
    m_fd = fd;
    ++m_changes;
    m_fileName = fileName;
    m_access = static_cast<TQDBFileAccess>(access);
    m_share = static_cast<TQDBFileShare>(share);
    m_position = 0;
    m_locksUnsupported = false;
    m_ownLocks.clear();
}

// The file is marked closed and the lock set emptied before the close. A failing Close therefore
// still leaves the object closed when it raises.
void TQDBDatabaseFile::CloseFile() {
    if (m_fd < 0) return;
    int fd = m_fd;
    m_fd = -1;
    m_ownLocks.clear();
    if (m_io->Close(fd) != 0) {
        int err = errno;
        RaiseError(30365, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s", m_fileName, err,
                   SystemErrorText(err));
    }
}

// Seek only records the position and makes no system call; positions past the end are accepted.
// Reads and writes take explicit positions and update m_position after them.
bool TQDBDatabaseFile::Seek(int64_t position) {
    CheckOpened("Seek");
    if (position < 0) return false;
    m_position = position;
    return true;
}

// Raises with the caller's error code where Seek refuses a negative position. m_position is
// unchanged at that point, so the message shows the old one.
void TQDBDatabaseFile::SetPosition(int64_t position, int nativeError) {
    if (!Seek(position)) {
        RaiseError(nativeError,
                   "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",
                   position, m_fileName, m_position, GetSize());
    }
}

int64_t TQDBDatabaseFile::GetPosition() const {
    CheckOpened("GetPosition");
    return m_position;
}

// A negative size is reported as EINVAL without calling Truncate. m_changes rises even for a
// failed attempt. On success the position moves to the new end.
void TQDBDatabaseFile::SetSize(int64_t size) {
    CheckOpened("SetSize");
    ++m_changes;
    if (size < 0 || m_io->Truncate(m_fd, size) != 0) {
        int err = size < 0 ? EINVAL : errno;
        RaiseError(30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s", m_fileName,
                   size, err, SystemErrorText(err));
    }
    m_position = size;
}

int64_t TQDBDatabaseFile::GetSize() const {
    CheckOpened("GetSize");
    int64_t size = 0;
    if (m_io->FileSize(m_fd, size) != 0) {
        int err = errno;
        RaiseError(30371, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s", m_fileName,
                   err, SystemErrorText(err));
    }
    return size;
}

// Loops because a pread may return fewer bytes than asked, and EINTR is retried. At end of file it
// returns true with a short count. For example, 4096 bytes asked at 8192 in a 10000-byte file give
// 1808 bytes and m_position 10000. False means negative arguments or a read error, with errno left
// from the failing call.
bool TQDBDatabaseFile::ReadBuffer(void* buffer, int64_t position, int64_t count, int64_t* bytesRead) {
    CheckOpened("ReadBuffer");
    if (bytesRead) *bytesRead = 0;
    if (position < 0 || count < 0) return false;
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = m_io->PRead(m_fd, p + done, static_cast<size_t>(count - done), position + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;  // end of file
        done += n;
    }
    m_position = position + done;
    if (bytesRead) *bytesRead = done;
    return true;
}

// After a failed read it queries the locks over the range, which can set m_locksUnsupported, and
// then reads once more. A short read is zero-filled when allowed. Otherwise err stays 0, so
// RaiseIo reports the end of file.
void TQDBDatabaseFile::ReadChecked(void* buffer, int64_t position, int64_t count, int nativeError,
                                   bool allowShort) {
    int64_t got = 0;
    bool ok = ReadBuffer(buffer, position, count, &got);
    if (!ok) {
        IsRegionLocked(position, count);
        ok = ReadBuffer(buffer, position, count, &got);
    }
    int err = ok ? 0 : errno;
    if (ok && got < count) {
        if (allowShort) {
            std::fill(static_cast<uint8_t*>(buffer) + got, static_cast<uint8_t*>(buffer) + count, uint8_t(0));
            return;
        }
        ok = false;
        err = 0;
    }
    if (!ok) RaiseIo(nativeError, "Read from", position, count, err);
}

// A pwrite that returns 0 counts as EIO, so the loop cannot spin. m_position moves only when
// nothing was raised.
void TQDBDatabaseFile::WriteBuffer(const void* buffer, int64_t position, int64_t count, int nativeError) {
    CheckOpened("WriteBuffer");
    ++m_changes;
    const auto* p = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    int err = 0;
    if (position < 0 || count < 0) err = EINVAL;
    while (err == 0 && done < count) {
        ssize_t n = m_io->PWrite(m_fd, p + done, static_cast<size_t>(count - done), position + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
        } else if (n == 0) {
            err = EIO;
        } else {
            done += n;
        }
    }
    if (err != 0) RaiseIo(nativeError, "Write to", position, count, err);
    m_position = position + done;
}

namespace {

// Moves the buffers on by n bytes done; first becomes the first buffer with
// bytes left.
void Advance(std::vector<struct iovec>& buffers, size_t& first, size_t n) {
    // Example: buffers of 10 and 20 bytes with n 15 empty the first and leave 15 bytes of the
    // second, so first becomes 1. The last loop skips zero-length buffers, so a call with n 0 also
    // steps past leading empty ones.
    while (n > 0 && first < buffers.size()) {
        const size_t take = std::min(n, buffers[first].iov_len);
        buffers[first].iov_base = static_cast<uint8_t*>(buffers[first].iov_base) + take;
        buffers[first].iov_len -= take;
        n -= take;
        if (buffers[first].iov_len == 0) ++first;
    }
    while (first < buffers.size() && buffers[first].iov_len == 0) ++first;
}

}  // namespace

bool TQDBDatabaseFile::ReadBuffers(const struct iovec* buffers, int count, int64_t position,
                                   int64_t* bytesRead) {
    CheckOpened("ReadBuffer");
    *bytesRead = 0;
    if (position < 0) return false;
    std::vector<struct iovec> rest(buffers, buffers + count);
    size_t first = 0;
    // Skips leading empty buffers. If every buffer is empty, the loop never runs and 0 bytes are
    // read.
    Advance(rest, first, 0);
    int64_t done = 0;
    while (first < rest.size()) {
        // At most IOV_MAX buffers go to one call; the loop goes on with the rest at position +
        // done.
        const int n = static_cast<int>(std::min<size_t>(rest.size() - first, IOV_MAX));
        ssize_t got = m_io->PReadV(m_fd, rest.data() + first, n, position + done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;  // end of file
        done += got;
        Advance(rest, first, static_cast<size_t>(got));
    }
    m_position = position + done;
    *bytesRead = done;
    return true;
}

void TQDBDatabaseFile::WriteBuffers(const struct iovec* buffers, int count, int64_t position,
                                    int nativeError) {
    CheckOpened("WriteBuffer");
    ++m_changes;
    // The total serves only the error message, which reports the whole request rather than the
    // part left.
    int64_t total = 0;
    for (int i = 0; i < count; ++i) total += static_cast<int64_t>(buffers[i].iov_len);
    // The system takes at most IOV_MAX buffers a call; a call that writes
    // part of the bytes goes on from where it stopped.
    std::vector<struct iovec> rest(buffers, buffers + count);
    size_t first = 0;
    Advance(rest, first, 0);
    int64_t done = 0;
    int err = position < 0 ? EINVAL : 0;
    while (err == 0 && first < rest.size()) {
        const int n = static_cast<int>(std::min<size_t>(rest.size() - first, IOV_MAX));
        ssize_t written = m_io->PWriteV(m_fd, rest.data() + first, n, position + done);
        if (written < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (written == 0) {
            err = EIO;
            break;
        }
        done += written;
        Advance(rest, first, static_cast<size_t>(written));
    }
    if (err != 0) RaiseIo(nativeError, "Write to", position, total, err);
    m_position = position + done;
}

// Builds the error text with the file size read afresh, or -1 when closed or unreadable. An err of
// 0 stands for a read that stopped at the end of the file.
void TQDBDatabaseFile::RaiseIo(int nativeError, const char* what, int64_t position, int64_t count,
                               int err) const {
    int64_t size = -1;
    if (m_fd >= 0 && m_io->FileSize(m_fd, size) != 0) size = -1;
    std::string format = std::string("Cannot ") + what +
                         " file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
                         "ErrorCode:%d. ErrorMessage: %s";
    RaiseError(nativeError, format, m_fileName, position, count, m_position, size, err,
               err == 0 ? std::string("End of file reached") : SystemErrorText(err));
}

void TQDBDatabaseFile::FlushFileBuffers() {
    CheckOpened("FlushFileBuffers");
    if (m_io->SyncData(m_fd) != 0) {
        int err = errno;
        RaiseError(30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                   m_fileName, err, SystemErrorText(err));
    }
}

// If Allocate fails and the range reached past the old end, the file is cut back to its old size.
// For example, size 1000 with a failed reservation of 1000..5000 ends at 1000 again.
void TQDBDatabaseFile::ReserveSpace(int64_t from, int64_t to) {
    CheckOpened("ReserveSpace");
    ++m_changes;
    if (to <= from) return;
    int64_t before = GetSize();
    if (m_io->Allocate(m_fd, from, to - from) == 0) return;
    int err = errno;
    // Whatever part of the range was added goes again.
    if (before < to) m_io->Truncate(m_fd, before);
    RaiseError(30900,
               "Cannot reserve space in file: '%s' from %d to %d bytes. ErrorCode:%d. ErrorMessage: %s",
               m_fileName, from, to, err, SystemErrorText(err));
}

// Returns 0 or an errno. For F_OFD_GETLK the system reports F_UNLCK when nothing would conflict,
// and any conflicting lock becomes EAGAIN. OFD locks belong to the open file description, so two
// opens in one process also conflict, and l_pid must be 0.
int TQDBDatabaseFile::LockCall(int cmd, short type, int64_t position, int64_t count) const {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = position;
    fl.l_len = count;
    fl.l_pid = 0;
    if (::fcntl(m_fd, cmd, &fl) != 0) return errno;
    if (cmd == F_OFD_GETLK) return fl.l_type == F_UNLCK ? 0 : EAGAIN;
    return 0;
}

// Half-open ranges: a lock at 100 of length 10 covers 100..109. A query at 109 overlaps it, and
// one at 110 does not. F_OFD_GETLK ignores this description's own locks, so this set is the only
// record of them.
bool TQDBDatabaseFile::OwnLockOverlaps(int64_t position, int64_t count) const {
    for (const auto& [start, len] : m_ownLocks) {
        if (start < position + count && position < start + len) return true;
    }
    return false;
}

// The count comes before the position. A range overlapping an own lock, including the same range
// again, is refused. Once locks are marked unsupported, any failure returns true without a lock,
// until the next open resets the flag.
bool TQDBDatabaseFile::LockByte(int64_t count, int64_t position) {
    CheckOpened("LockByte");
    if (count <= 0 || position < 0) return false;
    if (OwnLockOverlaps(position, count)) return false;
    // A shared lock is enough to exclude others' locks on a file opened for
    // reading only, where an exclusive one is refused by the system.
    short type = m_access == TQDBFileAccess::ReadOnly ? F_RDLCK : F_WRLCK;
    int err = LockCall(F_OFD_SETLK, type, position, count);
    if (err == 0) {
        m_ownLocks.emplace(position, count);
        return true;
    }
    if (IsLockUnsupportedError(err)) m_locksUnsupported = true;
    return m_locksUnsupported;
}

// Only an exact (position, count) pair recorded by LockByte is found; a sub-range of a lock is
// not.
bool TQDBDatabaseFile::UnlockByte(int64_t count, int64_t position) {
    CheckOpened("UnlockByte");
    auto it = m_ownLocks.find({position, count});
    if (it == m_ownLocks.end()) return m_locksUnsupported;
    int err = LockCall(F_OFD_SETLK, F_UNLCK, position, count);
    if (err != 0) return m_locksUnsupported;
    m_ownLocks.erase(it);
    return true;
}

bool TQDBDatabaseFile::IsByteLocked(int64_t position) {
    return IsRegionLocked(position, 1);
}

// The query asks whether a write lock could be placed, so any other holder's lock, shared or
// exclusive, counts as locked. Unsupported locks give false, and other errors give true.
bool TQDBDatabaseFile::IsRegionLocked(int64_t position, int64_t count) {
    CheckOpened("IsRegionLocked");
    if (count <= 0) return false;
    if (OwnLockOverlaps(position, count)) return true;
    int err = LockCall(F_OFD_GETLK, F_WRLCK, position, count);
    if (err == 0) return false;
    if (IsLockUnsupportedError(err)) {
        m_locksUnsupported = true;
        return false;
    }
    return true;
}

// stat follows symbolic links. Any failure, such as no permission on a directory, counts as
// absent.
bool FileExists(const std::string& fileName) {
    struct stat st {};
    return ::stat(fileName.c_str(), &st) == 0;
}

// Only the owner's write bit is checked; a file that cannot be examined gives false.
bool FileHasReadOnlyAttribute(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return false;
    return (st.st_mode & S_IWUSR) == 0;
}

}  // namespace qdb

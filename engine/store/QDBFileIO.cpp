// The system's file calls behind TQDBFileIO.
#include "store/QDBFileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

namespace qdb {

int TQDBFileIO::Open(const std::string& path, int flags, int mode) {
    return ::open(path.c_str(), flags, mode);
}

int TQDBFileIO::Close(int fd) {
    return ::close(fd);
}

ssize_t TQDBFileIO::PRead(int fd, void* buffer, size_t count, int64_t offset) {
    return ::pread(fd, buffer, count, offset);
}

ssize_t TQDBFileIO::PReadV(int fd, const struct iovec* buffers, int count, int64_t offset) {
    return ::preadv(fd, buffers, count, offset);
}

ssize_t TQDBFileIO::PWrite(int fd, const void* buffer, size_t count, int64_t offset) {
    return ::pwrite(fd, buffer, count, offset);
}

ssize_t TQDBFileIO::PWriteV(int fd, const struct iovec* buffers, int count, int64_t offset) {
    return ::pwritev(fd, buffers, count, offset);
}

int TQDBFileIO::Truncate(int fd, int64_t size) {
    return ::ftruncate(fd, size);
}

int TQDBFileIO::Allocate(int fd, int64_t offset, int64_t length) {
    // A length of zero or less reserves nothing and succeeds.
    if (length <= 0) return 0;
    int rc;
    // fallocate is retried while a signal interrupts it.
    do {
        rc = ::fallocate(fd, 0, offset, length);
    } while (rc != 0 && errno == EINTR);
    // Success, or any failure other than "not supported", is returned as is; only EOPNOTSUPP and
    // ENOSYS reach the zero-writing path.
    if (rc == 0 || (errno != EOPNOTSUPP && errno != ENOSYS)) return rc;
    // The file system cannot reserve: zeros written make the blocks real.
    std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(length, 1 << 16)), 0);
    int64_t done = 0;
    while (done < length) {
        size_t n = static_cast<size_t>(std::min<int64_t>(length - done, int64_t(zeros.size())));
        ssize_t w = PWrite(fd, zeros.data(), n, offset + done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A zero-byte write would make the loop spin forever, so it is reported as a full disk.
        if (w == 0) {
            errno = ENOSPC;
            return -1;
        }
        done += w;
    }
    return 0;
}

int TQDBFileIO::SyncData(int fd) {
    return ::fdatasync(fd);
}

int TQDBFileIO::SyncDirectory(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare name such as "db.qdb" has no parent, so the current folder is synced.
    if (folder.empty()) folder = ".";
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = ::fsync(fd);
    // errno is saved before close, which may overwrite it.
    int err = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; the data is as safe as they allow.
    if (rc != 0 && (err == EINVAL || err == EROFS)) return 0;
    errno = err;
    return rc;
}

int TQDBFileIO::Unlink(const std::string& path) {
    return ::unlink(path.c_str());
}

int TQDBFileIO::FileSize(int fd, int64_t& size) {
    struct stat st {};
    // On failure size is left untouched.
    if (::fstat(fd, &st) != 0) return -1;
    size = st.st_size;
    return 0;
}

TQDBFileIO& SystemFileIO() {
    // One shared instance, built on the first call; C++ makes that initialization safe across
    // threads.
    static TQDBFileIO io;
    return io;
}

}  // namespace qdb

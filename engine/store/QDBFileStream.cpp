// TQDBFileStream over a POSIX descriptor, and TQDBTemporaryStream, which keeps
// its bytes in a TQDBMemoryStream until they outgrow the spill threshold and
// then moves them into a nameless file.
//
// Temporary files can hold decrypted data. They are therefore created 0600
// and never have a name anyone else could open: O_TMPFILE gives a file that
// never had one; where the file system refuses O_TMPFILE, mkstemp creates a
// fresh private file that is unlinked before the first byte is written. Either
// way the kernel drops the file when the descriptor is closed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "store/QDBExcept.h"
#include "store/QDBStreams.h"

namespace qdb {

namespace {

// A value outside the three modes yields -1, which Open treats as a failed open.
int OpenFlags(TQDBFileOpenMode mode) {
    switch (mode) {
        case TQDBFileOpenMode::Read: return O_RDONLY;
        case TQDBFileOpenMode::Write: return O_WRONLY;
        case TQDBFileOpenMode::ReadWrite: return O_RDWR;
    }
    return -1;
}

}  // namespace

// --- TQDBFileStream ---------------------------------------------------------

TQDBFileStream::TQDBFileStream(int fd, std::string fileName, TQDBFileOpenMode mode, bool temporary)
    : m_fd(fd), m_fileName(std::move(fileName)), m_mode(mode), m_temporary(temporary) {}

TQDBFileStream::~TQDBFileStream() {
    if (m_fd >= 0) ::close(m_fd);
}

std::unique_ptr<TQDBFileStream> TQDBFileStream::Open(const std::string& fileName, TQDBFileOpenMode mode) {
    int flags = OpenFlags(mode);
    // Without O_CREAT the file must already exist.
    int fd = flags < 0 ? -1 : ::open(fileName.c_str(), flags | O_CLOEXEC);
    if (fd < 0) RaiseError(10105, "Cannot open file. FileName = %s, Mode = %d", fileName, static_cast<int>(mode));
    return std::unique_ptr<TQDBFileStream>(new TQDBFileStream(fd, fileName, mode, false));
}

std::unique_ptr<TQDBFileStream> TQDBFileStream::Create(const std::string& fileName, bool temporary) {
    int fd;
    if (temporary) {
        // Replace whatever is there by a fresh private file (O_EXCL does not
        // follow a planted link), then drop the name so closing deletes it.
        ::unlink(fileName.c_str());
        fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // If the name cannot be dropped, the descriptor is closed and the call fails like a failed
        // create.
        if (fd >= 0 && ::unlink(fileName.c_str()) != 0) {
            ::close(fd);
            fd = -1;
        }
    } else {
        // An ordinary file is created or emptied, with 0666 narrowed by the process umask.
        fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
    if (fd < 0) RaiseError(10104, "Cannot create file. FileName = %s", fileName);
    return std::unique_ptr<TQDBFileStream>(
        new TQDBFileStream(fd, fileName, TQDBFileOpenMode::ReadWrite, temporary));
}

std::unique_ptr<TQDBFileStream> TQDBFileStream::CreateTemporary(const std::string& folder) {
    // O_TMPFILE opens the folder itself and yields an unnamed file; name stays empty on this path.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    std::string name;
    if (fd < 0) {
        std::string pattern = (std::filesystem::path(folder) / "QDBXXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        // mkostemp replaces the six X's with a unique suffix and creates the file exclusively.
        fd = ::mkostemp(buf.data(), O_CLOEXEC);
        if (fd >= 0) {
            name = buf.data();
            // If unlink or fchmod fails, the descriptor is closed, the name removed again and the
            // whole call fails.
            if (::unlink(buf.data()) != 0 || ::fchmod(fd, 0600) != 0) {
                ::close(fd);
                ::unlink(buf.data());
                fd = -1;
            }
        }
    }
    // The error names the folder, since there may be no file name.
    if (fd < 0) RaiseError(10104, "Cannot create file. FileName = %s", folder);
    return std::unique_ptr<TQDBFileStream>(new TQDBFileStream(fd, name, TQDBFileOpenMode::ReadWrite, true));
}

// pread works at the stream's own position, so the descriptor's offset is never used; only the
// bytes read advance m_position.
int64_t TQDBFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(m_fd, out + done, static_cast<size_t>(count - done), m_position + done);
        if (n < 0) {
            // Interrupted reads retry; any other error returns 0 and leaves the position
            // unchanged, even after some bytes arrived.
            if (errno == EINTR) continue;
            return 0;
        }
        // End of file stops the loop with a short count.
        if (n == 0) break;
        done += n;
    }
    m_position += done;
    return done;
}

// Mirrors Read, except that a zero-byte pwrite returns 0 instead of a short count.
int64_t TQDBFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(m_fd, in + done, static_cast<size_t>(count - done), m_position + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (n == 0) return 0;
        done += n;
    }
    m_position += done;
    return done;
}

int64_t TQDBFileStream::Seek(int64_t offset, int origin) {
    int64_t base;
    switch (origin) {
        case kSeekFromBeginning: base = 0; break;
        case kSeekFromCurrent: base = m_position; break;
        case kSeekFromEnd: base = GetSize(); break;
        default: return -1;
    }
    int64_t target;
    // Overflow and negative targets return -1 with the position kept; a target past the end is
    // accepted. With size 100, Seek(-30, kSeekFromEnd) gives 70 and Seek(-101, kSeekFromEnd) gives
    // -1.
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    m_position = target;
    return target;
}

int64_t TQDBFileStream::GetSize() {
    struct stat st;
    // An fstat failure reads as an empty file.
    if (::fstat(m_fd, &st) != 0) return 0;
    return st.st_size;
}

void TQDBFileStream::SetSize(int64_t newSize) {
    if (newSize < 0 || ::ftruncate(m_fd, newSize) != 0) {
        RaiseError(10147,
                   "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                   m_position, GetSize(), newSize, 0);
    }
    // The position is pulled back so it never points past the new end.
    if (m_position > newSize) m_position = newSize;
}

// --- TQDBTemporaryStream ----------------------------------------------------

TQDBTemporaryStream::TQDBTemporaryStream(bool temporaryFilesDisabled)
    : m_temporaryFilesDisabled(temporaryFilesDisabled), m_memory(std::make_unique<TQDBMemoryStream>()) {}

std::string TQDBTemporaryStream::TemporaryFolder() {
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    // Falls back to /tmp when the library cannot determine a temporary folder.
    return ec ? std::string("/tmp") : folder.string();
}

TQDBStream& TQDBTemporaryStream::Current() {
    // Exactly one stream is set: the memory stream from construction until Spill, the file
    // afterwards; nothing moves the data back to memory.
    if (m_memory) return *m_memory;
    return *m_file;
}

// Copies every buffered byte and keeps the position; the file is installed before the buffer is
// freed, so if anything before the move throws, the memory contents stay in use.
void TQDBTemporaryStream::Spill() {
    auto file = TQDBFileStream::CreateTemporary(TemporaryFolder());
    int64_t size = m_memory->GetSize();
    file->WriteExact(m_memory->data(), size, 10147);
    file->SetPosition(m_memory->GetPosition());
    m_file = std::move(file);
    m_memory.reset();
}

int64_t TQDBTemporaryStream::Read(void* buffer, int64_t count) { return Current().Read(buffer, count); }

int64_t TQDBTemporaryStream::Write(const void* buffer, int64_t count) {
    // Spills only from memory, only when temporary files are allowed, and only when this write
    // would exceed kSpillThreshold; subtracting keeps size plus count from overflowing. With m
    // bytes held, a write of kSpillThreshold - m bytes stays in memory and one byte more spills.
    if (m_memory && !m_temporaryFilesDisabled && count > 0 &&
        count > kSpillThreshold - m_memory->GetSize()) {
        Spill();
    }
    return Current().Write(buffer, count);
}

int64_t TQDBTemporaryStream::Seek(int64_t offset, int origin) { return Current().Seek(offset, origin); }

int64_t TQDBTemporaryStream::GetSize() { return Current().GetSize(); }

void TQDBTemporaryStream::SetSize(int64_t newSize) { Current().SetSize(newSize); }

}  // namespace qdb

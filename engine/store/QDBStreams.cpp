// TQDBStream's copying and checked helpers, and TQDBMemoryStream.
#include "store/QDBStreams.h"

#include <algorithm>
#include <cstring>

#include "store/QDBExcept.h"

namespace qdb {

namespace {

constexpr const char* kReadMessage =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
constexpr const char* kWriteMessage =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";

// Puts a stream back at a saved position when the copy ends, however it ends.
class PositionRestorer {
public:
    explicit PositionRestorer(TQDBStream& stream) : m_stream(stream), m_position(stream.GetPosition()) {}
    // Runs during stack unwinding as well, so positions come back after a raised error too.
    ~PositionRestorer() { m_stream.SetPosition(m_position); }
    PositionRestorer(const PositionRestorer&) = delete;
    PositionRestorer& operator=(const PositionRestorer&) = delete;

private:
    TQDBStream& m_stream;
    int64_t m_position;
};

// The position a seek asks for, or -1 when it is negative, overflows or the
// origin is unknown.
int64_t SeekTarget(int64_t offset, int origin, int64_t position, int64_t size) {
    int64_t base;
    switch (origin) {
        case kSeekFromBeginning: base = 0; break;
        case kSeekFromCurrent: base = position; break;
        case kSeekFromEnd: base = size; break;
        default: return -1;
    }
    int64_t target;
    // With size 100, a seek of -150 from the end gives -50, and the result is -1.
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    return target;
}

}  // namespace

// --- TQDBStream -------------------------------------------------------------

void TQDBStream::ReadExact(void* buffer, int64_t n, int nativeCode) {
    int64_t position = GetPosition();
    // n = 0 succeeds without calling Read; a negative n raises, reporting 0 bytes read. The
    // position is taken first so the message shows where the read began.
    int64_t got = n > 0 ? Read(buffer, n) : 0;
    if (got != n || n < 0) RaiseError(nativeCode, kReadMessage, position, GetSize(), n, got);
}

void TQDBStream::WriteExact(const void* buffer, int64_t n, int nativeCode) {
    int64_t position = GetPosition();
    int64_t put = n > 0 ? Write(buffer, n) : 0;
    if (put != n || n < 0) RaiseError(nativeCode, kWriteMessage, position, GetSize(), n, put);
}

void TQDBStream::SetPositionChecked(int64_t position, int nativeCode) {
    // Seek answers -1 for a bad target, which never equals position, so that case raises.
    if (Seek(position, kSeekFromBeginning) != position) {
        RaiseError(nativeCode, "Cannot set stream position to %d. Position = %d, Size = %d", position,
                   GetPosition(), GetSize());
    }
}

void TQDBStream::CopyToStream(TQDBStream& target) {
    if (m_copyBlockSize <= 0) RaiseError(10418, "Stream block size = 0 is not allowed");
    // The restorers are built first, so both positions come back on every path. The source is read
    // from 0 whatever its position; the target is written from its own position.
    PositionRestorer restoreSource(*this);
    PositionRestorer restoreTarget(target);
    int64_t size = GetSize();
    ReportProgress(0);
    if (size > 0) {
        // Size 250000 with the default block size gives pieces of 102400, 102400 and 45200, with
        // progress 40.96, 81.92 and 100, then 100 again.
        int64_t piece = std::min(m_copyBlockSize, size);
        TQDBMemBlock buffer(piece, false);
        SetPosition(0);
        int64_t copied = 0;
        while (copied < size) {
            int64_t n = std::min(piece, size - copied);
            ReadExact(buffer.data(), n, 10146);
            target.WriteExact(buffer.data(), n, 10147);
            copied += n;
            ReportProgress(double(copied) / double(size) * 100.0);
        }
    }
    ReportProgress(100);
}

void TQDBStream::CopyFromStream(TQDBStream& source, int64_t count, int64_t sourceOffset) {
    if (m_copyBlockSize <= 0) RaiseError(10419, "Stream block size = 0 is not allowed");
    if (count < 0 || sourceOffset < 0) RaiseError(10148, kReadMessage, sourceOffset, source.GetSize(), count, 0);
    PositionRestorer restoreSource(source);
    // Emptied before its restorer saves the position, so the saved and restored position is 0.
    SetSize(0);
    // Emptied first, so this stream ends at position 0, ready to be read.
    PositionRestorer restoreThis(*this);
    ReportProgress(0);
    if (count > 0) {
        int64_t piece = std::min(m_copyBlockSize, count);
        TQDBMemBlock buffer(piece, false);
        if (source.Seek(sourceOffset, kSeekFromBeginning) != sourceOffset) {
            RaiseError(10148, kReadMessage, sourceOffset, source.GetSize(), piece, 0);
        }
        SetPosition(0);
        int64_t copied = 0;
        while (copied < count) {
            int64_t n = std::min(piece, count - copied);
            source.ReadExact(buffer.data(), n, 10148);
            WriteExact(buffer.data(), n, 10149);
            copied += n;
            ReportProgress(double(copied) / double(count) * 100.0);
        }
    }
    ReportProgress(100);
}

// --- TQDBMemoryStream -------------------------------------------------------

void TQDBMemoryStream::Reserve(int64_t needed) {
    if (needed <= m_block.size()) return;
    int64_t capacity = needed;
    // Needed 3000 becomes capacity 6000; between half the largest block and the largest, it
    // becomes the largest.
    if (needed <= TQDBMemoryManager::kMaxBlockSize / 2) capacity = needed * 2;
    else if (needed <= TQDBMemoryManager::kMaxBlockSize) capacity = TQDBMemoryManager::kMaxBlockSize;
    // Beyond the largest block the allocation itself raises "GetMem error".
    if (m_block) {
        m_block.resize(capacity);
    } else {
        m_block = TQDBMemBlock(capacity, false);
    }
}

int64_t TQDBMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || m_position >= m_size) return 0;
    int64_t n = std::min(count, m_size - m_position);
    std::memcpy(buffer, m_block.data() + m_position, static_cast<size_t>(n));
    m_position += n;
    return n;
}

int64_t TQDBMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    int64_t end;
    // An end past the int64 limit writes nothing and returns 0.
    if (__builtin_add_overflow(m_position, count, &end)) return 0;
    if (end > m_size) {
        Reserve(end);
        // Bytes between the old end and a position beyond it read as zeros.
        if (m_position > m_size) {
            std::memset(m_block.data() + m_size, 0, static_cast<size_t>(m_position - m_size));
        }
        m_size = end;
    }
    std::memcpy(m_block.data() + m_position, buffer, static_cast<size_t>(count));
    m_position = end;
    return count;
}

int64_t TQDBMemoryStream::Seek(int64_t offset, int origin) {
    int64_t target = SeekTarget(offset, origin, m_position, m_size);
    if (target >= 0) m_position = target;
    return target;
}

void TQDBMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) RaiseError(10147, kWriteMessage, m_position, m_size, newSize, 0);
    // Size 0 frees the buffer; shrinking to any other size keeps the capacity; growing zeroes the
    // new bytes.
    if (newSize == 0) {
        m_block.reset();
    } else if (newSize > m_size) {
        Reserve(newSize);
        std::memset(m_block.data() + m_size, 0, static_cast<size_t>(newSize - m_size));
    }
    m_size = newSize;
    if (m_position > m_size) m_position = m_size;
}

}  // namespace qdb

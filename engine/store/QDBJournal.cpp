// The rollback journal: building one commit's journal in memory, writing it
// in one piece, and reading and validating a journal found beside a database.
//
// Every record's checksum covers a salt drawn afresh for each commit, so the
// records of an earlier, longer journal left behind in the file never pass
// for records of the current one.
#include "store/QDBJournal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <random>

#include "store/QDBByteIO.h"
#include "store/QDBCrc32.h"
#include "store/QDBExcept.h"
#include "store/QDBPageHeap.h"

namespace qdb {

namespace {

constexpr char kSignature[8] = {'Q', 'D', 'B', 'J', 'O', 'U', 'R', 'N'};
constexpr uint16_t kFormatVersion = 1;
// Header fields.
constexpr int kVersionAt = 8, kHeaderSizeAt = 10, kPageSizeAt = 12, kSaltAt = 16, kCounterAt = 24,
              kRecordCountAt = 28, kBaseAt = 32, kCheckCrcAt = 40, kSavedHeaderAt = 44, kHeaderCrcAt = 156;
constexpr int kStateOffsetInHeader = static_cast<int>(kHeaderStateOffset);

// The common CRC-32 (zlib's crc32, continued from crc): the engine's register
// update run on the inverted register, inverted again at the end. The
// engine's form folds with the carry-less multiply where the processor has
// it.
uint32_t Crc(const uint8_t* data, size_t size, uint32_t crc = 0) {
    return ~EngineCrc32(data, size, ~crc);
}

uint32_t RecordCrc(uint64_t salt, int32_t pageNo, const uint8_t* image, size_t size) {
    uint8_t prefix[12];
    StoreLE<uint64_t>(prefix, salt);
    StoreLE<int32_t>(prefix + 8, pageNo);
    return Crc(image, size, Crc(prefix, sizeof prefix));
}

uint64_t NewSalt() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    uint64_t salt;
    do {
        salt = rng();
    } while (salt == 0);
    return salt;
}

// Reads exactly count bytes at offset; false when the file is shorter or
// the read fails.
bool ReadExactly(TQDBFileIO& io, int fd, uint8_t* buffer, size_t count, int64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = io.PRead(fd, buffer + done, count - done, offset + int64_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Whether the header as stored now is the one the journal saved, as far as
// the commit can have changed it: the commit writes State 1 with the saved
// counts first and the new counts, counter and State 2 last. A last header
// write cut short may have changed the counts, and even the counter while
// leaving State at 1; all pages were written by then, and rolling back is
// still right. Everything else must be as saved.
bool SameDatabaseAndCommit(const uint8_t* saved, const uint8_t* current) {
    constexpr int kCountsAt = 30, kCounterAt = 38, kEncryptedAt = 43;
    if (std::memcmp(saved, current, kCountsAt) != 0 ||
        std::memcmp(saved + kEncryptedAt, current + kEncryptedAt, kFileHeaderSize - kEncryptedAt) != 0) {
        return false;
    }
    const uint32_t before = LoadLE<uint32_t>(saved + kCounterAt);
    const uint32_t now = LoadLE<uint32_t>(current + kCounterAt);
    return now == before || (now == before + 1u && current[kStateOffsetInHeader] == kStateCommitting);
}

}  // namespace

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// The largest journal buffer the process keeps for the next commit once its
// journal lets it go: a large commit's buffer costs a page fault per huge
// page the first time it is touched, which in a process that opens
// databases one after another is paid again for every commit.
constexpr size_t kKeptBufferLimit = size_t(256) << 20;

struct KeptBuffer {
    std::mutex lock;
    void* region = nullptr;
    size_t size = 0;
    // Every mapped buffer handed out, with the size it was mapped with.
    std::map<void*, size_t> mapped;
};

// Never destroyed, so that a journal outliving the other statics still
// finds it.
KeptBuffer& Kept() {
    static KeptBuffer* kept = new KeptBuffer;
    return *kept;
}

size_t HugeRounded(size_t n) {
    return (n + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

uint8_t* TQDBJournal::ByteAllocator::allocate(size_t n) {
    if (n >= kHugePage) {
        const size_t size = HugeRounded(n);
        KeptBuffer& kept = Kept();
        std::lock_guard<std::mutex> hold(kept.lock);
        // A kept buffer serves a request it holds without wasting more than
        // half of itself.
        void* p = nullptr;
        size_t mappedSize = size;
        if (kept.region && kept.size >= size && kept.size / 2 <= size) {
            p = kept.region;
            mappedSize = kept.size;
            kept.region = nullptr;
            kept.size = 0;
        } else {
            // A mapping of its own gets huge pages wherever the system has them.
            p = TQDBPageHeap::MapRegion(size);
            if (!p) throw std::bad_alloc();
        }
        kept.mapped[p] = mappedSize;
        return static_cast<uint8_t*>(p);
    }
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
}

void TQDBJournal::ByteAllocator::deallocate(uint8_t* p, size_t n) noexcept {
    if (n < kHugePage) {
        std::free(p);
        return;
    }
    KeptBuffer& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    auto it = kept.mapped.find(p);
    const size_t size = it != kept.mapped.end() ? it->second : HugeRounded(n);
    if (it != kept.mapped.end()) kept.mapped.erase(it);
    // The larger of the two is kept for the next commit, up to a limit.
    if (size <= kKeptBufferLimit && size >= kept.size) {
        TQDBPageHeap::UnmapRegion(kept.region, kept.size);
        kept.region = p;
        kept.size = size;
        return;
    }
    TQDBPageHeap::UnmapRegion(p, size);
}

TQDBJournal::TQDBJournal(TQDBFileIO& io) : m_io(&io) {}

TQDBJournal::~TQDBJournal() {
    Close();
}

void TQDBJournal::SetPath(const std::string& path) {
    if (path != m_path) Close();
    m_path = path;
}

void TQDBJournal::Start(const TQDBJournalIdentity& identity) {
    m_pageSize = identity.PageSize;
    m_index.clear();
    m_bytes.clear();
    m_bytes.resize(kJournalHeaderSize);
    std::fill(m_bytes.begin(), m_bytes.end(), uint8_t(0));
    uint8_t* h = m_bytes.data();
    std::memcpy(h, kSignature, sizeof kSignature);
    StoreLE<uint16_t>(h + kVersionAt, kFormatVersion);
    StoreLE<uint16_t>(h + kHeaderSizeAt, uint16_t(kJournalHeaderSize));
    StoreLE<uint16_t>(h + kPageSizeAt, identity.PageSize);
    StoreLE<uint64_t>(h + kSaltAt, NewSalt());
    std::memcpy(h + kCounterAt, identity.Header.data() + 38, 4);
    StoreLE<int64_t>(h + kBaseAt, identity.BasePosition);
    StoreLE<uint32_t>(h + kCheckCrcAt, identity.CheckBlockCrc);
    std::memcpy(h + kSavedHeaderAt, identity.Header.data(), kFileHeaderSize);
}

void TQDBJournal::Add(int32_t pageNo, const uint8_t* image) {
    if (uint8_t* slot = AddSlot(pageNo)) std::memcpy(slot, image, m_pageSize);
}

void TQDBJournal::Reserve(size_t count) {
    m_bytes.reserve(m_bytes.size() + count * (size_t(m_pageSize) + 8));
}

uint8_t* TQDBJournal::AddSlot(int32_t pageNo) {
    if (m_bytes.size() < size_t(kJournalHeaderSize) || m_index.count(pageNo)) return nullptr;
    const size_t at = m_bytes.size();
    m_bytes.resize(at + 4 + m_pageSize + 4);
    StoreLE<int32_t>(m_bytes.data() + at, pageNo);
    m_index.emplace(pageNo, at + 4);
    return m_bytes.data() + at + 4;
}

const uint8_t* TQDBJournal::Image(int32_t pageNo) const {
    auto it = m_index.find(pageNo);
    return it == m_index.end() ? nullptr : m_bytes.data() + it->second;
}

std::vector<int32_t> TQDBJournal::PageNumbers() const {
    std::vector<int32_t> out;
    out.reserve(m_index.size());
    for (const auto& [pageNo, at] : m_index) out.push_back(pageNo);
    std::sort(out.begin(), out.end());
    return out;
}

void TQDBJournal::RaiseWrite(int err) {
    RaiseError(
        30902,
        "Cannot write the journal '%s'. ErrorCode:%d. ErrorMessage: %s. The commit was not written; the "
        "database is unchanged",
        m_path, err, SystemErrorText(err));
}

void TQDBJournal::OpenForWriting() {
    if (m_fd >= 0) return;
    int fd = m_io->Open(m_path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool created = fd >= 0;
    if (!created && errno == EEXIST) fd = m_io->Open(m_path, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) RaiseWrite(errno);
    // A journal left by someone else keeps nobody else's permissions.
    if (!created) ::fchmod(fd, 0600);
    m_fd = fd;
    m_folderSynced = !created;
}

void TQDBJournal::Write(bool sync) {
    if (m_bytes.size() < size_t(kJournalHeaderSize)) RaiseWrite(EINVAL);
    OpenForWriting();
    uint8_t* h = m_bytes.data();
    const uint64_t salt = LoadLE<uint64_t>(h + kSaltAt);
    for (size_t at = kJournalHeaderSize; at < m_bytes.size(); at += size_t(m_pageSize) + 8) {
        uint8_t* r = m_bytes.data() + at;
        StoreLE<uint32_t>(r + 4 + m_pageSize, RecordCrc(salt, LoadLE<int32_t>(r), r + 4, m_pageSize));
    }
    StoreLE<int32_t>(h + kRecordCountAt, static_cast<int32_t>(m_index.size()));
    StoreLE<uint32_t>(h + kHeaderCrcAt, Crc(h, kHeaderCrcAt));
    size_t done = 0;
    while (done < m_bytes.size()) {
        ssize_t n = m_io->PWrite(m_fd, m_bytes.data() + done, m_bytes.size() - done, int64_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) RaiseWrite(errno);
        if (n == 0) RaiseWrite(ENOSPC);
        done += static_cast<size_t>(n);
    }
    if (!sync) return;
    if (m_io->SyncData(m_fd) != 0) RaiseWrite(errno);
    if (!m_folderSynced) {
        if (m_io->SyncDirectory(m_path) != 0) RaiseWrite(errno);
        m_folderSynced = true;
    }
}

bool TQDBJournal::Invalidate() {
    if (m_fd < 0) return true;
    uint8_t zeros[sizeof kSignature] = {};
    ssize_t n;
    do {
        n = m_io->PWrite(m_fd, zeros, sizeof zeros, 0);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof zeros);
}

void TQDBJournal::Close() {
    if (m_fd < 0) return;
    m_io->Close(m_fd);
    m_fd = -1;
}

void TQDBJournal::Discard() {
    Close();
    if (m_path.empty()) return;
    if (m_io->Unlink(m_path) == 0) m_io->SyncDirectory(m_path);
}

void TQDBJournal::RemoveIfSpent(bool syncFolder) {
    if (m_path.empty()) return;
    Close();
    int fd = m_io->Open(m_path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return;
    uint8_t signature[sizeof kSignature] = {};
    bool spent = !ReadExactly(*m_io, fd, signature, sizeof signature, 0) ||
                 std::memcmp(signature, kSignature, sizeof kSignature) != 0;
    m_io->Close(fd);
    if (!spent) return;
    if (m_io->Unlink(m_path) == 0 && syncFolder) m_io->SyncDirectory(m_path);
}

TQDBJournalContents TQDBJournal::Read(TQDBFileIO& io, const std::string& path,
                                      const TQDBJournalIdentity& current) {
    TQDBJournalContents out;
    int fd = io.Open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        if (errno != ENOENT) {
            out.State = TQDBJournalState::Invalid;
            out.Reason = "cannot be opened: " + SystemErrorText(errno);
        }
        return out;
    }
    struct Closer {
        TQDBFileIO& io;
        int fd;
        ~Closer() { io.Close(fd); }
    } closer{io, fd};
    auto invalid = [&](std::string reason) {
        out.State = TQDBJournalState::Invalid;
        out.Reason = std::move(reason);
        out.Pages.clear();
        return out;
    };
    int64_t size = 0;
    if (io.FileSize(fd, size) != 0) return invalid("cannot be read: " + SystemErrorText(errno));
    uint8_t h[kJournalHeaderSize];
    if (size < int64_t(sizeof kSignature) || !ReadExactly(io, fd, h, sizeof kSignature, 0))
        return out;  // empty
    if (std::memcmp(h, kSignature, sizeof kSignature) != 0) {
        // A cleared signature is a spent journal; anything else is not ours.
        static const uint8_t kCleared[sizeof kSignature] = {};
        if (std::memcmp(h, kCleared, sizeof kSignature) == 0) return out;
        return invalid("not a journal file");
    }
    if (size < kJournalHeaderSize || !ReadExactly(io, fd, h, sizeof h, 0))
        return invalid("cut short in its header");
    if (LoadLE<uint32_t>(h + kHeaderCrcAt) != Crc(h, kHeaderCrcAt))
        return invalid("header checksum does not match");
    if (LoadLE<uint16_t>(h + kVersionAt) != kFormatVersion ||
        LoadLE<uint16_t>(h + kHeaderSizeAt) != kJournalHeaderSize) {
        return invalid("unknown journal format");
    }
    const uint16_t pageSize = LoadLE<uint16_t>(h + kPageSizeAt);
    const uint64_t salt = LoadLE<uint64_t>(h + kSaltAt);
    const int32_t count = LoadLE<int32_t>(h + kRecordCountAt);
    out.CommitCounter = LoadLE<int32_t>(h + kCounterAt);
    std::memcpy(out.SavedHeader.data(), h + kSavedHeaderAt, kFileHeaderSize);
    const int64_t recordSize = int64_t(pageSize) + 8;
    if (count < 0 || pageSize < kMinPageSize) return invalid("header fields out of range");
    if (size < kJournalHeaderSize + int64_t(count) * recordSize)
        return invalid("cut short in its page records");
    // Tied to this database image, as it was when the commit began.
    if (pageSize != current.PageSize || LoadLE<int64_t>(h + kBaseAt) != current.BasePosition ||
        LoadLE<uint32_t>(h + kCheckCrcAt) != current.CheckBlockCrc) {
        out.State = TQDBJournalState::Stale;
        out.Reason = "belongs to another database";
        return out;
    }
    if (!SameDatabaseAndCommit(out.SavedHeader.data(), current.Header.data())) {
        out.State = TQDBJournalState::Stale;
        out.Reason = "belongs to another commit";
        return out;
    }
    const int32_t savedPageCount = LoadLE<int32_t>(out.SavedHeader.data() + 30);
    std::vector<uint8_t> record(static_cast<size_t>(recordSize));
    out.Pages.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        if (!ReadExactly(io, fd, record.data(), record.size(),
                         kJournalHeaderSize + int64_t(i) * recordSize)) {
            return invalid("cut short in its page records");
        }
        const int32_t pageNo = LoadLE<int32_t>(record.data());
        const uint8_t* image = record.data() + 4;
        if (LoadLE<uint32_t>(image + pageSize) != RecordCrc(salt, pageNo, image, pageSize)) {
            return invalid("page record " + std::to_string(i) + " is damaged");
        }
        if (pageNo < 0 || pageNo >= savedPageCount)
            return invalid("page record " + std::to_string(i) + " names no page");
        out.Pages.emplace_back(pageNo, std::vector<uint8_t>(image, image + pageSize));
    }
    out.State = TQDBJournalState::Waiting;
    return out;
}

}  // namespace qdb

// The disk page manager: file creation and opening, the fixed areas, page
// I/O with encryption, file growth, byte locks, and the cache overrides. The
// commit, the journal and recovery are in QDBDiskCommit.cpp.
#include "store/QDBDiskPageManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "store/QDBCrc32.h"
#include "store/QDBExcept.h"
#include "store/QDBFreeSpaceManager.h"
#include "store/QDBSecurity.h"

namespace qdb {

namespace {

// Bytes read per step of the scan for an image stored behind other bytes; with the 18-byte overlap
// each step moves on 9982 bytes, so the windows start at 0, 9982, 19964 and so on.
constexpr int64_t kScanWindow = 10000;

// Pages whose data area is never encrypted: the free-space maps and the
// pages of the direct internal files (lock targets).
bool IsPlainPageType(uint16_t type) {
    // ReadPage and EncryptsPage both use this test, so a page written plain is also read plain;
    // the type comes from the page header, which is not part of the encrypted data area.
    return type == PageTypeCode(TQDBPageType::EAM) || type == PageTypeCode(TQDBPageType::PFS) ||
           type == PageTypeCode(TQDBPageType::ActiveSessionList) ||
           type == PageTypeCode(TQDBPageType::TableLocks);
}

// Whether a file can be written: the first byte is read and written back in
// place through a handle of its own. Empty when it can, else why not.
std::string WriteProbe(TQDBFileIO& io, const std::string& fileName, bool multiUser) {
    // A descriptor of its own keeps the probe's lock and close apart from m_file, and closing it
    // at the end releases the lock the probe took.
    int fd = io.Open(fileName, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return "the file cannot be opened for writing: " + SystemErrorText(errno);
    std::string why;
    // Only single-user opens test for another holder; LOCK_NB fails at once instead of waiting,
    // and ENOLCK or EOPNOTSUPP (no lock support on the file system) count as no conflict.
    if (!multiUser && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
        why = "another process has the file open";
    }
    uint8_t byte = 0;
    // The byte read is written back unchanged, so a probe that succeeds leaves the content as it
    // was; an empty file has no byte to read and gives the "cannot be read" reason.
    if (why.empty() && io.PRead(fd, &byte, 1, 0) != 1)
        why = "the file cannot be read: " + SystemErrorText(errno);
    if (why.empty() && io.PWrite(fd, &byte, 1, 0) != 1)
        why = "the file cannot be written: " + SystemErrorText(errno);
    io.Close(fd);
    return why;
}

}  // namespace

// Starts with the default page size; CreateDatabaseFile and OpenDatabaseFile replace it through
// ApplyGeometry.
TQDBDiskPageManager::TQDBDiskPageManager() : TQDBPageManager(kDefaultPageSize, kPageHeaderSize) {}

TQDBDiskPageManager::~TQDBDiskPageManager() = default;

// The same I/O object serves the file, the journal and WriteProbe (through m_io); swapping it
// while a file is open is refused with 10461.
void TQDBDiskPageManager::SetFileIO(TQDBFileIO& io) {
    if (m_file.IsOpened()) RaiseError(10461, "Error - database file %s is in use.", m_file.FileName());
    m_io = &io;
    m_file.SetIO(io);
    m_journal.SetIO(io);
}

// The free-space manager exists only from a successful create or open until close or a failed open
// resets it.
TQDBDatabaseFreeSpaceManager& TQDBDiskPageManager::FreeSpace() {
    if (!m_freeSpace) RaiseError(10459, "Error - database file is not opened.");
    return *m_freeSpace;
}

// Only the page size varies between files; the page header size is always kPageHeaderSize.
void TQDBDiskPageManager::ApplyGeometry(uint16_t pageSize) {
    SetPageGeometry(pageSize, kPageHeaderSize);
}

void TQDBDiskPageManager::CreateFreeSpaceManager() {
    m_freeSpace = std::make_unique<TQDBDatabaseFreeSpaceManager>(*this);
}

// Each caller passes its own code, so a read or write on a closed file reports the error of that
// operation.
void TQDBDiskPageManager::CheckFileOpen(int nativeError) const {
    if (!m_file.IsOpened()) RaiseError(nativeError, "Error - database file is not opened.");
}

// At least one try and no negative pause; with the defaults, 4500 tries 20 ms apart, a lock is
// waited for about 90 seconds of pauses.
void TQDBDiskPageManager::SetLockRetry(int tries, int pauseMs) {
    m_lockTries = std::max(1, tries);
    m_lockPauseMs = std::max(0, pauseMs);
}

// Retry pauses after every failed try, the last one included.
void TQDBDiskPageManager::PauseForRetry() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(m_lockPauseMs));
}

// Checks every argument before anything touches the disk, then resets all per-file state, so an
// object reused after a close carries nothing from the earlier file; the fixed areas lie at base
// position 0.
void TQDBDiskPageManager::CreateDatabaseFile(const std::string& fileName, const TQDBPassword& password,
                                             uint16_t pagesPerExtent, uint16_t pageSize) {
    if (m_file.IsOpened()) RaiseError(10461, "Error - database file %s is in use.", m_file.FileName());
    if (pageSize < kMinPageSize) {
        RaiseError(20237, "Invalid page size = %d. The smallest page size is %d bytes", pageSize,
                   kMinPageSize);
    }
    // A zero extent size is rejected here just as the open check rejects it in a stored header.
    if (pagesPerExtent == 0) RaiseError(20237, "Invalid number of pages per extent = %d", pagesPerExtent);
    if (password.CryptoAlgorithm >= kCryptoAlgorithmCount) {
        RaiseError(20237, "Unknown encryption algorithm: %d", password.CryptoAlgorithm);
    }
    ApplyGeometry(pageSize);
    m_password = password;
    // Ciphers are built lazily from m_password, so any kept from an earlier password must go
    // before the new one is used.
    ForgetCiphers();
    m_file.CreateFile(fileName);
    m_journal.SetPath(TQDBJournal::PathFor(fileName));
    m_readOnly = false;
    m_readOnlyReason.clear();
    m_damaged = false;
    m_broken = false;
    m_brokenReason.clear();
    m_savedImages.clear();
    m_haveSavedHeader = false;
    // A created file is single-user and exclusive, so LockDatabase takes no byte lock for it.
    m_multiUser = false;
    m_exclusive = true;
    m_databaseLockCount = 0;
    m_basePosition = 0;
    m_checkBlockPosition = kCheckBlockOffset;
    m_lockBlockPosition = kLockBlockOffset;
    m_counterPosition = kObjectIdCounterOffset;
    m_firstPagePosition = kFirstPageOffset;
    m_lockBlockSize = kLockBlockSize;

    m_header = TQDBFileHeader::NewHeader();
    // Any non-empty password makes the file encrypted.
    m_header.Encrypted = password.Password.empty() ? 0x00 : 0xFF;
    m_header.PageSize = pageSize;
    m_header.PagesPerExtent = pagesPerExtent;
    m_checkBlock.fill(0);
    if (m_header.Encrypted) {
        if (!FillPasswordCheckBlock(qdb::CheckBlock(m_checkBlock), password)) {
            // The file is closed before the error is raised, so the object is left with no open
            // file.
            m_file.CloseFile();
            RaiseError(20237, "Cannot set up encryption algorithm %d", password.CryptoAlgorithm);
        }
    } else {
        // An unencrypted check block holds only its own size in its first two bytes; the open
        // compares check block position plus this size with the lock block position, so the field
        // must be right in both cases.
        StoreLE<uint16_t>(m_checkBlock.data(), kCheckBlockSize);
    }
    // The fixed areas go out in file order: header, check block, lock block, then the object-ID
    // counter.
    WriteHeader();
    WriteCheckBlock();
    WriteLockBlock();
    // The counter is written under its byte lock, like every NextObjectID; when the lock is not
    // had after the retries the write is skipped and no error is raised.
    if (Retry([&] { return m_file.LockByte(1, m_counterPosition); })) {
        uint8_t zero[4] = {};
        try {
            m_file.WriteBuffer(zero, m_counterPosition, 4, 30406);
        } catch (...) {
            m_file.UnlockByte(1, m_counterPosition);
            throw;
        }
        m_file.UnlockByte(1, m_counterPosition);
    }
    CreateFreeSpaceManager();
}

// Leaves m_basePosition at 0 when no image is found, so ReadHeader then reads at 0 and the open
// reports the missing signature.
void TQDBDiskPageManager::FindBasePosition() {
    m_basePosition = 0;
    uint8_t head[kFileSignatureSize + kFileHeaderSize] = {};
    int64_t got = 0;
    // At least 18 bytes must have been read so that the 16-bit header size at offset 16 lies
    // inside what was read.
    if (m_file.ReadBuffer(head, 0, sizeof head, &got) && got >= 18 &&
        std::memcmp(head, kFileSignature, kFileSignatureSize) == 0 &&
        LoadLE<uint16_t>(head + 16) == kFileHeaderSize) {
        return;
    }
    int64_t size = m_file.GetSize();
    std::vector<uint8_t> window(kScanWindow);
    // Consecutive windows overlap by the 18 bytes a hit needs (signature and
    // header size), so a hit that crosses a window border is still found.
    for (int64_t pos = 0; pos < size; pos += kScanWindow - 18) {
        int64_t n = 0;
        if (!m_file.ReadBuffer(window.data(), pos, kScanWindow, &n)) break;
        for (int64_t i = 0; i + 18 <= n; ++i) {
            // A one-byte test screens each position before the full signature compare and the
            // header-size check.
            if (window[i] == 'T' && std::memcmp(&window[i], kFileSignature, kFileSignatureSize) == 0 &&
                LoadLE<uint16_t>(&window[i + 16]) == kFileHeaderSize) {
                m_basePosition = pos + i;
                return;
            }
        }
        // A short read means the end of the file was reached, so there is no further window to
        // read.
        if (n < kScanWindow) break;
    }
}

// Decides the access mode, opens the file, reads the header and recovers an interrupted commit
// under the database lock, then validates the header and the blocks; any failure after OpenFile
// closes everything again before the error goes on.
TQDBOpenResult TQDBDiskPageManager::OpenDatabaseFile(const std::string& fileName, TQDBPassword& password,
                                                     bool multiUser, bool exclusive, bool readOnly) {
    if (m_file.IsOpened()) RaiseError(10462, "Error - database file %s is in use.", m_file.FileName());
    m_password = password;
    ForgetCiphers();
    m_readOnlyReason = readOnly ? "opened read-only" : "";
    // Only an existing file is downgraded to read-only; for a missing one OpenFile reports the
    // error.
    if (!readOnly && FileExists(fileName)) {
        if (FileHasReadOnlyAttribute(fileName)) {
            readOnly = true;
            // With no write permission the open is also made single-user.
            multiUser = false;
            m_readOnlyReason = "the file has no write permission";
        } else if (std::string why = WriteProbe(*m_io, fileName, multiUser); !why.empty()) {
            readOnly = true;
            m_readOnlyReason = why;
        }
    }
    m_multiUser = multiUser;
    m_readOnly = readOnly;
    m_damaged = false;
    m_broken = false;
    m_brokenReason.clear();
    m_savedImages.clear();
    m_haveSavedHeader = false;
    // Read-only gives access 0 with sharing; an exclusive writable open gives share 0 and forces
    // single-user; anything else is 1 and 1.
    uint8_t access = 1, share = 1;
    if (readOnly) {
        access = 0;
        share = 1;
    } else if (exclusive) {
        share = 0;
        m_multiUser = false;
    }
    m_file.OpenFile(fileName, access, share);
    m_journal.SetPath(TQDBJournal::PathFor(fileName));
    // Exclusive means the file itself is open exclusively (a read-only open
    // always shares it).
    m_exclusive = share == 0;
    m_databaseLockCount = 0;
    TQDBOpenResult result;
    try {
        // The header is read under the database lock of an image at the start
        // of the file; where the image really begins is not known yet. An
        // interrupted commit is rolled back under the same lock, before
        // anything else reads the file.
        const int64_t openLockPosition = kLockBlockOffset + kDatabaseLockByteOffset;
        // The lock byte is taken at the base-0 lock block position, since the real base position
        // is found only under it; no lock after the retries raises 20230, and the outer catch then
        // closes the file.
        if (!Retry([&] { return m_file.LockByte(1, openLockPosition); }))
            RaiseError(20230, "Database is locked");
        try {
            FindBasePosition();
            ReadHeader();
            // Only a plausible header sets the positions and runs recovery; for any other header
            // the checks after the lock raise the matching error.
            if (m_header.HasSignature() && m_header.HeaderSize == kFileHeaderSize &&
                m_header.PageSize >= kMinPageSize) {
                m_checkBlockPosition = m_basePosition + m_header.HeaderSize;
                m_lockBlockPosition = m_checkBlockPosition + kCheckBlockSize;
                ReadCheckBlock();
                // The page geometry and the counter and page positions are set before
                // RecoverUnderLock runs, so the recovery works with the positions of this file.
                ApplyGeometry(m_header.PageSize);
                m_counterPosition = m_lockBlockPosition + kLockBlockSize;
                m_firstPagePosition = m_counterPosition + kObjectIdCounterSize;
                result.RolledBack = RecoverUnderLock(readOnly);
            }
        } catch (...) {
            m_file.UnlockByte(1, openLockPosition);
            throw;
        }
        m_file.UnlockByte(1, openLockPosition);
        // Taken from the header as it stands after any rollback: a state other than consistent or
        // a version below kOldFormatVersion calls for a repair.
        result.RepairNeeded = m_header.State != kStateConsistent || m_header.Version < kOldFormatVersion;

        if (!m_header.HasSignature()) {
            RaiseError(10470, "Invalid file format. Found signature: '%s', expected: '%s'",
                       m_header.SignatureText(), std::string(kFileSignature));
        }
        // LastUsedPage must lie from -1 to max(PageCount, 1) - 1: a PageCount of 0 allows -1 or 0,
        // and a PageCount of 10 allows -1 to 9.
        if (m_header.HeaderSize != kFileHeaderSize || m_header.PageSize < kMinPageSize ||
            m_header.PagesPerExtent == 0 || m_header.PageCount < 0 || m_header.LastUsedPage < -1 ||
            m_header.LastUsedPage >= std::max(m_header.PageCount, 1)) {
            RaiseError(20237, "Invalid database format");
        }
        // The geometry and positions are set again from m_header as it stands after recovery,
        // because the early block above runs only for a plausible header.
        ApplyGeometry(m_header.PageSize);

        m_checkBlockPosition = m_basePosition + m_header.HeaderSize;
        m_lockBlockPosition = m_checkBlockPosition + kCheckBlockSize;
        ReadCheckBlock();
        if (m_header.Encrypted) {
            // The algorithm comes from byte 2 of the check block, not from the caller, and is
            // handed back through password at the end.
            m_password.CryptoAlgorithm = m_checkBlock[2];
            if (!VerifyPasswordCheckBlock(ConstCheckBlock(m_checkBlock), m_password.Password)) {
                RaiseError(30445, "Cannot open database because incorrect password");
            }
        }
        // The size stored in the check block must lead exactly to the lock block; for example, a
        // block at 100 holding size 64 needs the lock block at 164.
        if (m_checkBlockPosition + LoadLE<uint16_t>(m_checkBlock.data()) != m_lockBlockPosition) {
            RaiseError(20237, "Invalid database format");
        }
        ReadLockBlockSize();
        if (m_lockBlockSize != kLockBlockSize) RaiseError(20237, "Invalid database format");
        m_counterPosition = m_lockBlockPosition + m_lockBlockSize;
        m_firstPagePosition = m_counterPosition + kObjectIdCounterSize;
        CreateFreeSpaceManager();
    } catch (...) {
        m_freeSpace.reset();
        m_journal.Close();
        try {
            m_file.CloseFile();
        } catch (...) {
        }
        throw;
    }
    password.CryptoAlgorithm = m_password.CryptoAlgorithm;
    result.ReadOnly = m_readOnly;
    result.ReadOnlyReason = m_readOnlyReason;
    result.MultiUser = m_multiUser;
    return result;
}

// Only a writable object that holds no database lock removes a spent journal, and it tries the
// lock once (no Retry); if the lock is not had, the journal stays as it is.
void TQDBDiskPageManager::CloseDatabaseFile() {
    // A spent journal goes with the last writer; one that still matters
    // (a commit failed) stays for the next open to roll back.
    if (m_file.IsOpened() && !m_readOnly && m_databaseLockCount == 0) {
        if (LockDatabase()) {
            m_journal.RemoveIfSpent(false);
            UnlockDatabase();
        }
    }
    // The journal is closed before the file, and the ciphers and the write scratch are released,
    // so a later open starts with none of them.
    m_journal.Close();
    m_freeSpace.reset();
    m_databaseLockCount = 0;
    ForgetCiphers();
    m_writeScratch.reset();
    if (m_file.IsOpened()) m_file.CloseFile();
}

// Each algorithm's cipher is built once and kept; one that is not Valid stays kept and yields
// nullptr on every call until ForgetCiphers runs.
const TQDBPageCipher* TQDBDiskPageManager::PageCipher(uint8_t algorithm) {
    if (algorithm >= kCryptoAlgorithmCount) return nullptr;
    std::unique_ptr<TQDBPageCipher>& cipher = m_ciphers[algorithm];
    if (!cipher) cipher = std::make_unique<TQDBPageCipher>(algorithm, m_password.Password);
    return cipher->Valid() ? cipher.get() : nullptr;
}

void TQDBDiskPageManager::ForgetCiphers() {
    for (auto& cipher : m_ciphers) cipher.reset();
}

// When saved, the header of the last completed commit is used instead of reading the disk.
void TQDBDiskPageManager::ReadHeader() {
    CheckFileOpen(10459);
    if (m_haveSavedHeader) {
        // Broken: the header of the last completed commit, not the one the
        // failed commit left on disk.
        m_storedHeader = m_savedHeader;
    } else {
        m_file.ReadChecked(m_storedHeader.data(), m_basePosition, kFileHeaderSize, 10464, true);
    }
    m_header = TQDBFileHeader::Load(m_storedHeader.data());
}

// m_storedHeader is updated only after the write succeeded, so it always matches the last header
// bytes written or read.
void TQDBDiskPageManager::WriteHeader() {
    CheckFileOpen(10460);
    uint8_t buf[kFileHeaderSize];
    m_header.Store(buf);
    // Bytes the header layout does not describe are kept as stored.
    std::memcpy(buf + 44, m_storedHeader.data() + 44, kFileHeaderSize - 44);
    m_file.WriteBuffer(buf, m_basePosition, kFileHeaderSize, 10462);
    std::memcpy(m_storedHeader.data(), buf, kFileHeaderSize);
}

void TQDBDiskPageManager::ReadCheckBlock() {
    CheckFileOpen(30436);
    m_file.ReadChecked(m_checkBlock.data(), m_checkBlockPosition, kCheckBlockSize, 30439);
}

void TQDBDiskPageManager::WriteCheckBlock() {
    CheckFileOpen(30437);
    m_file.WriteBuffer(m_checkBlock.data(), m_checkBlockPosition, kCheckBlockSize, 30438);
}

void TQDBDiskPageManager::ReadLockBlockSize() {
    CheckFileOpen(30441);
    uint8_t buf[2];
    m_file.ReadChecked(buf, m_lockBlockPosition, 2, 30442);
    m_lockBlockSize = LoadLE<uint16_t>(buf);
}

void TQDBDiskPageManager::WriteLockBlock() {
    CheckFileOpen(30443);
    // The lock block is written zero-filled apart from its size in the first two bytes, which
    // ReadLockBlockSize reads back on open.
    uint8_t buf[kLockBlockSize] = {};
    StoreLE<uint16_t>(buf, kLockBlockSize);
    m_file.WriteBuffer(buf, m_lockBlockPosition, kLockBlockSize, 30444);
}

// Computed in 64 bits: page 1,000,000 of 8192 bytes lies 8,192,000,000 bytes past the first page,
// beyond the int32 range.
int64_t TQDBDiskPageManager::PagePosition(int32_t pageNo) const {
    if (pageNo < 0) RaiseError(10471, "Invalid PageNo = %d", pageNo);
    return m_firstPagePosition + int64_t(pageNo) * PageSize();
}

bool TQDBDiskPageManager::IsFreeSpacePageNo(int32_t pageNo) const {
    return m_freeSpace && m_freeSpace->IsFreeSpacePage(pageNo);
}

// Tries three sources in order: the broken state's saved image, the read-ahead window, then one
// direct read; a short read returns false.
bool TQDBDiskPageManager::ReadStoredPage(int32_t pageNo, uint8_t* buffer) {
    if (!m_savedImages.empty()) {
        auto it = m_savedImages.find(pageNo);
        if (it != m_savedImages.end()) {
            std::memcpy(buffer, it->second.data(), PageSize());
            return true;
        }
    }
    // Only where this object sees every change of the file can a page read
    // ahead of its use be trusted.
    if (SoleWriter() && !m_broken && ReadAheadPage(pageNo, buffer)) return true;
    int64_t got = 0;
    return m_file.ReadBuffer(buffer, PagePosition(pageNo), PageSize(), &got) && got == PageSize();
}

// Worked example: LastMiss 100 and a miss at 105 read pages 105 to 120; a miss at 50 reads 49 to
// 51; a non-upward miss at 0 reads 0 to 2. A window counts only while the file's change count is
// the one it was read at.
bool TQDBDiskPageManager::ReadAheadPage(int32_t pageNo, uint8_t* buffer) {
    // A walk upwards (a miss a little above the last one) reads on ahead; any
    // other miss reads the pages on either side of the missed one, where the
    // pages of a record and of its small values were allocated.
    constexpr int32_t kAhead = 16;
    constexpr int32_t kAround = 3;
    const size_t pageSize = PageSize();
    ReadAhead& ra = m_readAhead;
    const bool current = ra.Count > 0 && ra.FileChanges == m_file.ChangeCount();
    if (!current || pageNo < ra.First || pageNo >= ra.First + ra.Count) {
        const bool upwards = ra.LastMiss >= 0 && pageNo > ra.LastMiss && pageNo - ra.LastMiss <= kAhead;
        const int32_t first = upwards ? pageNo : std::max(pageNo - 1, 0);
        const int32_t window = upwards ? kAhead : kAround;
        // The buffer is always sized for the larger window, so both window kinds fit without
        // further resizing.
        ra.Bytes.resize(size_t(kAhead) * pageSize);
        // Count is zeroed before the read so that a failed read leaves no window that looks
        // current; LastMiss is still updated.
        ra.Count = 0;
        ra.LastMiss = pageNo;
        int64_t got = 0;
        // A failed read of the window leaves the page to a read of its own.
        if (!m_file.ReadBuffer(ra.Bytes.data(), PagePosition(first), int64_t(window) * int64_t(pageSize),
                               &got)) {
            return false;
        }
        ra.First = first;
        // Only whole pages count: 2.5 pages read near the end of the file give Count 2.
        ra.Count = static_cast<int32_t>(got / int64_t(pageSize));
        ra.FileChanges = m_file.ChangeCount();
        // A page past what the file held makes the caller fall back to its own direct read.
        if (pageNo >= ra.First + ra.Count) return false;
    }
    std::memcpy(buffer, ra.Bytes.data() + size_t(pageNo - ra.First) * pageSize, pageSize);
    return true;
}

// With saved images each page goes through ReadStoredPage so that it can take its image; otherwise
// one vectored read serves all. Example: 4 pages of 4096 bytes with 10000 bytes read return
// firstPage + 2.
int32_t TQDBDiskPageManager::ReadStoredPages(int32_t firstPage, uint8_t* const* buffers, size_t count) {
    if (!m_savedImages.empty()) {
        for (size_t i = 0; i < count; ++i) {
            const int32_t pageNo = firstPage + static_cast<int32_t>(i);
            if (!ReadStoredPage(pageNo, buffers[i])) return pageNo;
        }
        return -1;
    }
    std::vector<struct iovec> pages(count);
    for (size_t i = 0; i < count; ++i) pages[i] = {buffers[i], size_t(PageSize())};
    int64_t got = 0;
    if (!m_file.ReadBuffers(pages.data(), static_cast<int>(count), PagePosition(firstPage), &got))
        return firstPage;
    if (got < int64_t(count) * PageSize()) return firstPage + static_cast<int32_t>(got / PageSize());
    return -1;
}

// Offset and count are not checked here; ReadPageBytes checks them before calling.
void TQDBDiskPageManager::ReadStoredBytes(void* buffer, int32_t pageNo, int64_t count, int64_t offset,
                                          int nativeError) {
    if (!m_savedImages.empty()) {
        auto it = m_savedImages.find(pageNo);
        if (it != m_savedImages.end()) {
            std::memcpy(buffer, it->second.data() + offset, static_cast<size_t>(count));
            return;
        }
    }
    m_file.ReadChecked(buffer, PagePosition(pageNo) + offset, count, nativeError);
}

bool TQDBDiskPageManager::ReadPage(TQDBPage& page) {
    uint8_t* buffer = page.Buffer();
    bool ok = ReadStoredPage(page.PageNo(), buffer);
    // Set on failure as well, so the page counts as read either way.
    page.FreshlyRead = true;
    if (!ok) {
        // Nothing of what the buffer held before (a reused buffer holds
        // another page's image) may pass for this page.
        std::memset(buffer, 0, static_cast<size_t>(PageSize()));
        page.InitHeader();
        page.SetPageVersion(kFreedPageVersion);
        return false;
    }
    // Only the data area is decrypted, and never for free-space map pages or plain page types,
    // matching what the write side encrypts.
    if (m_header.Encrypted && !IsFreeSpacePageNo(page.PageNo()) && !IsPlainPageType(page.PageType())) {
        // The page names the algorithm it was written with.
        const TQDBPageCipher* cipher = PageCipher(page.PageCryptoAlgorithm());
        bool decrypted = cipher && cipher->Decrypt(page.Data(), DataSize());
        // The CRC of the decrypted data must equal the page's DataCRC; a wrong key, corrupt data
        // or an unknown algorithm all end in 30446.
        if (!decrypted || EngineCrc32(page.Data(), DataSize()) != page.DataCRC()) {
            RaiseError(30446, "Decrypt page error. Check CRC failed. PageNo: %d", page.PageNo());
        }
    }
    return true;
}

// The write-side test: the same rules as ReadPage, plus the page's own MayEncrypt flag.
bool TQDBDiskPageManager::EncryptsPage(TQDBPage& page) const {
    return m_header.Encrypted && page.MayEncrypt && !IsFreeSpacePageNo(page.PageNo()) &&
           !IsPlainPageType(page.PageType());
}

void TQDBDiskPageManager::WritePage(TQDBPage& page) {
    // A single page takes the same encryption and write path as a batch, through a one-element
    // array.
    TQDBPage* one = &page;
    WritePages(&one, 1);
}

void TQDBDiskPageManager::ReadPageBytes(void* buffer, int32_t pageNo, int64_t count, int64_t offset) {
    // offset + count may not pass the page end: a 4096-byte page with offset 4090 and count 8
    // reaches 4098 and raises 10476.
    if (offset < 0 || count < 0 || offset + count > PageSize()) {
        RaiseError(10476, "Error - invalid page offset = %d, page size = %d", offset + count, PageSize());
    }
    // Reads go through the saved images, so the broken state still reports the last completed
    // commit.
    ReadStoredBytes(buffer, pageNo, count, offset, 10474);
}

void TQDBDiskPageManager::WritePageBytes(const void* buffer, int32_t pageNo, int64_t count, int64_t offset) {
    if (offset < 0 || count < 0 || offset + count > PageSize()) {
        RaiseError(10477, "Error - invalid page offset = %d, page size = %d", offset + count, PageSize());
    }
    // The write goes straight to the file, with no saved images consulted and no writability check
    // here.
    m_file.WriteBuffer(buffer, PagePosition(pageNo) + offset, count, 10475);
}

int32_t TQDBDiskPageManager::ReadPageVersion(int32_t pageNo) {
    uint8_t buf[4];
    // Read raw through ReadStoredBytes, so a broken object still reports the version of the last
    // completed commit.
    ReadStoredBytes(buf, pageNo, 4, kPageVersionOffset, 20197);
    return LoadLE<int32_t>(buf);
}

void TQDBDiskPageManager::WritePageVersion(int32_t pageNo, int32_t version) {
    uint8_t buf[4];
    StoreLE<int32_t>(buf, version);
    m_file.WriteBuffer(buf, PagePosition(pageNo) + kPageVersionOffset, 4, 20198);
}

void TQDBDiskPageManager::AddPagesToFile(int32_t n) {
    if (n <= 0) return;
    // The sum is formed in 64 bits: PageCount 2147483640 plus 10 exceeds INT32_MAX and raises
    // 30430 instead of wrapping.
    int64_t newCount = int64_t(m_header.PageCount) + n;
    if (newCount > INT32_MAX)
        RaiseError(30430, "Page: %d cannot be addressed. TotalPageCount=%d", newCount, m_header.PageCount);
    // Space is reserved for the new range first, and only then is the in-memory count raised; the
    // header is not written here.
    m_file.ReserveSpace(m_firstPagePosition + int64_t(m_header.PageCount) * PageSize(),
                        m_firstPagePosition + newCount * PageSize());
    m_header.PageCount = static_cast<int32_t>(newCount);
    SetPageCount(m_header.PageCount);
}

void TQDBDiskPageManager::RemovePagesFromFile(int32_t n) {
    // Out-of-range counts return without changing anything, and so does a cut range holding a page
    // reserved by a running transaction.
    if (n <= 0 || n > m_header.PageCount) return;
    CheckWritable();
    int32_t newCount = m_header.PageCount - n;
    if (m_freeSpace && m_freeSpace->ReservedCount() > 0) {
        for (int32_t p = newCount; p < m_header.PageCount; ++p) {
            if (m_freeSpace->IsReserved(p)) return;
        }
    }
    m_header.PageCount = newCount;
    // Example: PageCount 10 and n = 3 give newCount 7, and a LastUsedPage of 8 becomes 6.
    if (m_header.LastUsedPage >= newCount) m_header.LastUsedPage = newCount - 1;
    WriteHeader();
    m_file.SetSize(m_firstPagePosition + int64_t(newCount) * PageSize());
    SetPageCount(newCount);
    // The free-space manager learns of the cut last, after the header, the file size and the base
    // count.
    if (m_freeSpace) m_freeSpace->FileCut(newCount);
}

void TQDBDiskPageManager::TrimFile() {
    // Cuts every page after the last used one: PageCount 10 with LastUsedPage 6 gives n = 3; a
    // LastUsedPage of -1 cuts all pages.
    int32_t n = m_header.PageCount - 1 - m_header.LastUsedPage;
    if (n > 0) RemovePagesFromFile(n);
}

int32_t TQDBDiskPageManager::PagesInFile() {
    int64_t bytes = m_file.GetSize() - m_firstPagePosition;
    if (bytes <= 0) return 0;
    // A partial page at the end is not counted, and the result is capped at INT32_MAX; a file that
    // ends before the first page gives 0.
    return static_cast<int32_t>(std::min<int64_t>(bytes / PageSize(), INT32_MAX));
}

void TQDBDiskPageManager::ReserveFileSpace(int32_t fromPage, int32_t toPage) {
    CheckWritable();
    // The end is the position just past page toPage - 1, computed from page 0 so toPage itself
    // goes through no page-number check.
    m_file.ReserveSpace(PagePosition(fromPage), PagePosition(0) + int64_t(toPage) * PageSize());
}

bool TQDBDiskPageManager::LockPageReservation(int32_t pageNo) {
    // The reservation lock is one byte at a fixed offset inside the page, so each page has its
    // own.
    return m_file.LockByte(1, PagePosition(pageNo) + kPageReservationLockOffset);
}

void TQDBDiskPageManager::UnlockPageReservation(int32_t pageNo) {
    m_file.UnlockByte(1, PagePosition(pageNo) + kPageReservationLockOffset);
}

bool TQDBDiskPageManager::IsPageReservedElsewhere(int32_t pageNo) {
    return m_file.IsRegionLocked(PagePosition(pageNo) + kPageReservationLockOffset, 1);
}

bool TQDBDiskPageManager::IsTailReservedElsewhere(int32_t firstPage) {
    // Every page from firstPage on is free, so the only locks there are
    // reservations.
    const int64_t from = PagePosition(firstPage);
    // The length reaches the end of the offset range, so pages added later are covered too.
    return m_file.IsRegionLocked(from, INT64_MAX - from);
}

int32_t TQDBDiskPageManager::NextObjectID() {
    CheckFileOpen(30399);
    // A broken object gets no new IDs: CheckWritable raises; a read-only one still does.
    if (m_broken) CheckWritable();
    if (!Retry([&] { return m_file.LockByte(1, m_counterPosition); })) {
        RaiseError(30401, "Cannot get NextObjectID. File area is Locked.");
    }
    uint32_t value = 0;
    try {
        uint8_t buf[4];
        m_file.ReadChecked(buf, m_counterPosition, 4, 30400);
        // The stored counter is unsigned, so 0xFFFFFFFF plus one wraps to 0.
        value = LoadLE<uint32_t>(buf) + 1;
        if (!m_readOnly) {
            StoreLE<uint32_t>(buf, value);
            m_file.WriteBuffer(buf, m_counterPosition, 4, 30404);
        } else {
            // A read-only object cannot store the counter, so it adds a random 0 to 9999 to the
            // value it read; the generator is seeded once per thread.
            thread_local std::mt19937 rng{std::random_device{}()};
            value += std::uniform_int_distribution<uint32_t>(0, 9999)(rng);
        }
    } catch (...) {
        m_file.UnlockByte(1, m_counterPosition);
        throw;
    }
    m_file.UnlockByte(1, m_counterPosition);
    return static_cast<int32_t>(value);
}

bool TQDBDiskPageManager::LockDatabase() {
    // The lock is counted: nested calls only raise the count, and only the first takes the byte,
    // in one attempt (LockDatabaseOrRaise adds the retries).
    if (m_databaseLockCount > 0) {
        ++m_databaseLockCount;
        return true;
    }
    // An exclusive open keeps every other open of the file out, so there is
    // nobody to lock against.
    if (!m_exclusive && !m_file.LockByte(1, m_lockBlockPosition + kDatabaseLockByteOffset)) return false;
    m_databaseLockCount = 1;
    return true;
}

bool TQDBDiskPageManager::UnlockDatabase() {
    // Calling without the lock returns false; only the last unlock releases the byte, and an
    // exclusive open returns true without touching the file.
    if (m_databaseLockCount == 0) return false;
    if (--m_databaseLockCount > 0) return true;
    return m_exclusive || m_file.UnlockByte(1, m_lockBlockPosition + kDatabaseLockByteOffset);
}

void TQDBDiskPageManager::LockDatabaseOrRaise(int nativeError) {
    CheckFileOpen(10459);
    if (!Retry([&] { return LockDatabase(); })) RaiseError(nativeError, "Database is locked");
}

bool TQDBDiskPageManager::LockTables() {
    // One attempt with no retry; when recovery fails, the tables lock is released before the error
    // goes on.
    if (!m_file.LockByte(1, m_lockBlockPosition + kTablesLockByteOffset)) return false;
    // The table list and the tables' files are read next: what a process
    // that died while committing left there is rolled back first.
    try {
        RecoverInterruptedCommit();
    } catch (...) {
        m_file.UnlockByte(1, m_lockBlockPosition + kTablesLockByteOffset);
        throw;
    }
    return true;
}
bool TQDBDiskPageManager::UnlockTables() {
    return m_file.UnlockByte(1, m_lockBlockPosition + kTablesLockByteOffset);
}

// Offsets are relative to the page start, so locks on page bytes move with the page position.
bool TQDBDiskPageManager::LockPageByte(int32_t pageNo, int64_t offset) {
    return m_file.LockByte(1, PagePosition(pageNo) + offset);
}
bool TQDBDiskPageManager::UnlockPageByte(int32_t pageNo, int64_t offset) {
    return m_file.UnlockByte(1, PagePosition(pageNo) + offset);
}
bool TQDBDiskPageManager::IsPageByteLocked(int32_t pageNo, int64_t offset) {
    return m_file.IsByteLocked(PagePosition(pageNo) + offset);
}
bool TQDBDiskPageManager::IsPageRegionLocked(int32_t pageNo, int64_t offset, int64_t count) {
    return m_file.IsRegionLocked(PagePosition(pageNo) + offset, count);
}

int32_t TQDBDiskPageManager::GetPageCount() {
    // Another writer may have changed the header, so it is re-read under the database lock first.
    if (!SoleWriter()) RefreshHeaderLocked(20213);
    // The larger of the two counts wins: a header with 100 pages and maps that cover 104 give 104.
    int32_t count = std::max(m_header.PageCount, m_freeSpace ? m_freeSpace->FilePages() : 0);
    SetPageCount(count);
    return count;
}

bool TQDBDiskPageManager::IsPageValid(int32_t session, TQDBPage& page) {
    // Single-user pages are always valid; in multi-user mode the page's stamp for the session must
    // equal the cache's current stamp, and a missing stamp on either side means not valid.
    if (!m_multiUser) return true;
    int32_t current = 0, stored = 0;
    return m_tablePagesCache.CurrentStamp(session, current) && page.ValidationStamp(session, stored) &&
           stored == current;
}

void TQDBDiskPageManager::MarkPageValid(int32_t session, TQDBPage& page) {
    if (!m_multiUser) return;
    int32_t current = 0;
    if (m_tablePagesCache.CurrentStamp(session, current)) page.SetValidationStamp(session, current);
}

void TQDBDiskPageManager::RefreshPage(TQDBPage& page) {
    // A version that cannot be read counts as freed, so the page keeps its image and only its
    // version is updated.
    int32_t stored = kFreedPageVersion;
    try {
        stored = ReadPageVersion(page.PageNo());
    } catch (const EQDBException&) {
        stored = kFreedPageVersion;
    }
    // The full image is read again only when the stored version is real and differs from the
    // cached one.
    if (stored != kFreedPageVersion && stored != page.PageVersion()) {
        ReadPageImage(page);
    } else {
        page.SetPageVersion(stored);
    }
}

void TQDBDiskPageManager::CheckPageNumber(int32_t pageNo) {
    if (pageNo < 0) RaiseError(10471, "Invalid PageNo = %d", pageNo);
    // Rejects pages that hold free-space maps, so callers never handle them as data pages.
    FreeSpace().CheckNotFreeSpacePage(pageNo);
}

void TQDBDiskPageManager::FreePage(int32_t session, int32_t pageNo) {
    TQDBPageManager::FreePage(session, pageNo);
}

void TQDBDiskPageManager::AllocatePageNumber(TQDBPage& page) {
    // Refuses on a read-only or broken object; the number comes from the free-space manager, and
    // nothing is written to disk here.
    CheckWritable();
    page.SetPageNo(FreeSpace().AllocatePage());
    page.AllocateBuffer();
    page.InitHeader();
}

void TQDBDiskPageManager::ReleasePageNumber(int32_t pageNo) {
    // Only a rollback gives page numbers back here: the page was reserved,
    // never committed, so nothing on disk changes.
    FreeSpace().Release(pageNo);
}

void TQDBDiskPageManager::ReadPageImage(TQDBPage& page) {
    // ReadPage's result is dropped: a failed read leaves the page zeroed with the freed version
    // instead of raising.
    ReadPage(page);
}
void TQDBDiskPageManager::WritePageImage(TQDBPage& page) {
    WritePage(page);
}

}  // namespace qdb

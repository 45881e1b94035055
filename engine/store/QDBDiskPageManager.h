// TQDBDiskPageManager: the page manager of a database file. It owns the raw
// file, the in-memory copies of the file header, password-check block and
// lock-block size, the free-space manager and, in multi-user mode, the
// validation stamps of cached pages. It creates and opens the file, reads
// and writes (encrypting and decrypting) pages, grows and trims the file and
// takes the database, tables and object-ID byte locks. Store layer.
//
// Positions: every area lies at the base position H plus its offset; H is 0
// unless the database image is stored behind other bytes of the file.
//
// Commits (QDBDiskCommit.cpp) are crash-safe through the rollback journal
// beside the file (TQDBJournal):
//  1. Under the database lock the commit's writes are planned: the session's
//     pages, the freed-page marks, the free-space map pages and the header
//     counts (TQDBDatabaseFreeSpaceManager::PrepareCommit).
//  2. The stored image of every planned page that holds committed data goes
//     into the journal, which is written (and synced, for a flushed commit)
//     before the file changes. A failure up to here leaves the file as it
//     was and the database usable.
//  3. The header is written with State 1, then the pages in ascending order;
//     a flushed commit syncs them; then the header with the new counts,
//     CommitCounter + 1 and State 2 (synced when flushed); then the journal
//     is invalidated. Pages allocated fresh carry no old image.
//  4. A failure in step 3 leaves the database object broken: it refuses
//     further changes, serves reads of the pages the commit touched from the
//     journal's images (so it still reads the last completed commit) and
//     expects to be opened again, when the journal is rolled back. A failed
//     sync after the last header write means the commit may or may not be
//     durable; the journal stays, since it can no longer undo anything.
//  5. Opening a file whose journal is valid for its header puts the old
//     images back before anything else reads it; a read-only open refuses.
//     In multi-user mode a process also rolls back the journal of another
//     process's interrupted commit when it finds State 1 under the database
//     lock or after taking a table lock.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/QDBCipher.h"
#include "store/QDBDatabaseFile.h"
#include "store/QDBFileIO.h"
#include "store/QDBJournal.h"
#include "store/QDBPageFormat.h"
#include "store/QDBPageManager.h"
#include "store/QDBTablePagesCacheManager.h"

namespace qdb {

class TQDBDatabaseFreeSpaceManager;
struct TQDBMapChanges;

// What OpenDatabaseFile found and decided.
struct TQDBOpenResult {
    bool RepairNeeded = false;
    bool ReadOnly = false;
    bool MultiUser = false;
    // The journal of an interrupted commit was rolled back.
    bool RolledBack = false;
    // Why the database is read-only (empty when it is not).
    std::string ReadOnlyReason;
};

// What a look at a database file finds without opening the database.
struct TQDBFileInspection {
    int64_t BasePosition = 0;
    int64_t FileSize = 0;
    TQDBFileHeader Header;
    std::string JournalPath;
    // The journal beside the file, judged against its header.
    TQDBJournalContents Journal;
};

class TQDBDiskPageManager : public TQDBPageManager {
public:
    // Reads the header and the journal beside the file, shared and read-only,
    // with no password and without rolling anything back. Errors: the open
    // and read errors, 10470 when the file has no signature.
    static TQDBFileInspection InspectFile(const std::string& fileName);

    TQDBDiskPageManager();
    ~TQDBDiskPageManager() override;

    // The calls the database file and its journal are read and written
    // with; set before the file is created or opened (the system's calls by
    // default).
    void SetFileIO(TQDBFileIO& io);
    // Commits go through the journal (the default). Off, a commit overwrites
    // pages in place with no way back: only for files that are thrown away
    // when anything fails.
    void SetJournalEnabled(bool on) { m_journalEnabled = on; }
    bool JournalEnabled() const { return m_journalEnabled; }
    // Every commit is flushed, whatever its caller asked for.
    void SetFlushedCommits(bool on) { m_flushedCommits = on; }
    bool FlushedCommits() const { return m_flushedCommits; }
    const std::string& JournalPath() const { return m_journal.Path(); }

    // Creates the file: header, check block, lock block and the object-ID
    // counter (380 bytes, no pages yet). Error 10461 when already open.
    void CreateDatabaseFile(const std::string& fileName, const TQDBPassword& password,
                            uint16_t pagesPerExtent = kDefaultPagesPerExtent,
                            uint16_t pageSize = kDefaultPageSize);
    // Opens an existing file; password.CryptoAlgorithm comes back as the
    // stored one. readOnly/multiUser are requests; the result tells what
    // happened. Errors: 10462 already open, 20230 locked, 10470 no signature,
    // 30445 wrong password, 20237 bad block sizes, and the read errors.
    TQDBOpenResult OpenDatabaseFile(const std::string& fileName, TQDBPassword& password, bool multiUser,
                                    bool exclusive, bool readOnly);
    void CloseDatabaseFile();
    bool IsOpen() const { return m_file.IsOpened(); }

    const std::string& FileName() const { return m_file.FileName(); }
    const TQDBPassword& Password() const { return m_password; }
    bool IsEncrypted() const { return m_header.Encrypted != 0; }
    bool IsReadOnly() const { return m_readOnly; }
    const std::string& ReadOnlyReason() const { return m_readOnlyReason; }
    // A write or sync of a commit failed: the object refuses changes until
    // the file is opened again (the reason says what failed).
    bool IsBroken() const { return m_broken; }
    const std::string& BrokenReason() const { return m_brokenReason; }
    // Raises 30906 (read-only, with the reason) or 30905 (broken) before any
    // change is tried.
    void CheckWritable();
    bool IsMultiUser() const { return m_multiUser; }
    // The file is open exclusively: no other open of it exists.
    bool IsExclusive() const { return m_exclusive; }
    // No other process can write the file (it is open single-user or
    // exclusively, and writable here): what this object keeps in memory of the
    // header and the free-space maps cannot go stale.
    bool SoleWriter() const { return !m_multiUser && !m_readOnly; }
    int64_t BasePosition() const { return m_basePosition; }
    TQDBFileHeader& Header() { return m_header; }
    const uint8_t* CheckBlock() const { return m_checkBlock.data(); }
    TQDBDatabaseFile& File() { return m_file; }
    TQDBDatabaseFreeSpaceManager& FreeSpace();
    TQDBDiskTablePagesCacheManager& TablePagesCache() { return m_tablePagesCache; }

    void ReadHeader();
    void WriteHeader();
    void ReadCheckBlock();
    void WriteCheckBlock();
    void ReadLockBlockSize();
    void WriteLockBlock();

    // Reads the page image of page.PageNo() (decrypting and checking it);
    // false, with PageVersion set to the freed marker, when the read failed or
    // came up short. Error 30446 when an encrypted page fails its CRC.
    bool ReadPage(TQDBPage& page);
    // Advances PageVersion and writes the page, its data area encrypted (the
    // cached image stays plain).
    void WritePage(TQDBPage& page);
    // The same for count pages in ascending page order: the pages to encrypt
    // are encrypted side by side (TQDBPageCipher::EncryptPages), and pages
    // with adjacent numbers go out in one write call. A failure raises the
    // write error (10469) of the run that failed; the runs before it are
    // written.
    void WritePages(TQDBPage* const* pages, size_t count);
    // The cipher of an algorithm code under the database's password, made
    // on first use and kept until the file is closed; nullptr for an unknown
    // code.
    const TQDBPageCipher* PageCipher(uint8_t algorithm);
    // Raw bytes at an offset inside a page, bypassing cache and encryption.
    void ReadPageBytes(void* buffer, int32_t pageNo, int64_t count, int64_t offset);
    void WritePageBytes(const void* buffer, int32_t pageNo, int64_t count, int64_t offset);
    int32_t ReadPageVersion(int32_t pageNo);
    void WritePageVersion(int32_t pageNo, int32_t version);

    void AddPagesToFile(int32_t n);
    // Cuts n pages from the end (0 < n <= PageCount, and none of them
    // reserved by a running transaction; otherwise nothing happens): the
    // header is written first, so that a crash leaves a longer file, never a
    // header that counts pages the file lacks.
    void RemovePagesFromFile(int32_t n);
    void TrimFile();
    int32_t NextObjectID();

    // Pages the file holds (whole pages behind page 0's position).
    int32_t PagesInFile();
    // Reserves disk space for the pages fromPage .. toPage - 1 (30900).
    void ReserveFileSpace(int32_t fromPage, int32_t toPage);
    // Under the database lock: reads the header as stored and, in multi-user
    // mode, rolls back another process's interrupted commit first.
    void RefreshHeader();
    // The same, taking the database lock for it (nativeError when it is not had).
    void RefreshHeaderLocked(int nativeError);
    // Multi-user: rolls back the commit of a process that died while
    // committing, when State says a commit is under way and the database lock
    // is free. Cheap when nothing was interrupted (one byte read).
    void RecoverInterruptedCommit();
    // Reservation locks of pages taken by running transactions (multi-user).
    bool LockPageReservation(int32_t pageNo);
    void UnlockPageReservation(int32_t pageNo);
    bool IsPageReservedElsewhere(int32_t pageNo);
    bool IsTailReservedElsewhere(int32_t firstPage);

    bool LockDatabase();
    bool UnlockDatabase();
    bool LockTables();
    bool UnlockTables();
    // Raises "Database is locked" with the code when the lock is not had.
    void LockDatabaseOrRaise(int nativeError);

    bool LockPageByte(int32_t pageNo, int64_t offset);
    bool UnlockPageByte(int32_t pageNo, int64_t offset);
    bool IsPageByteLocked(int32_t pageNo, int64_t offset);
    bool IsPageRegionLocked(int32_t pageNo, int64_t offset, int64_t count);

    // The database lock's retry rule: tries and the pause between them.
    void SetLockRetry(int tries, int pauseMs);
    // Retries fn (a lock attempt) by the retry rule; true when it succeeded.
    template <typename Fn>
    bool Retry(Fn&& fn) {
        for (int i = 0; i < m_lockTries; ++i) {
            if (fn()) return true;
            PauseForRetry();
        }
        return false;
    }

    int32_t GetPageCount() override;
    bool IsPageValid(int32_t session, TQDBPage& page) override;
    void MarkPageValid(int32_t session, TQDBPage& page) override;
    void FreePage(int32_t session, int32_t pageNo) override;
    // A commit, flushed when the flushed-commits switch is on.
    void Commit(int32_t session) override;
    // The journaled commit (see the file comment); flushed: the journal, the
    // pages and the header reach the disk before it returns. Errors: 30905 /
    // 30906 before anything is written, 30902 journal not written (file
    // unchanged), 30903 a write of the file failed (broken, the commit did
    // not happen), 30904 the final sync failed (broken, durability unknown),
    // 20236 "Database is locked", and the map errors of PrepareCommit.
    void CommitAndFlush(int32_t session, bool flush);

    // Position of page pageNo in the file. Error 10471 for an invalid number.
    int64_t PagePosition(int32_t pageNo) const;

protected:
    void AllocatePageNumber(TQDBPage& page) override;
    void ReleasePageNumber(int32_t pageNo) override;
    void ReadPageImage(TQDBPage& page) override;
    void WritePageImage(TQDBPage& page) override;
    void RefreshPage(TQDBPage& page) override;
    void CheckPageNumber(int32_t pageNo) override;

private:
    void CheckFileOpen(int nativeError) const;
    void ForgetCiphers();
    // Whether the page's data area is stored encrypted.
    bool EncryptsPage(TQDBPage& page) const;
    void FindBasePosition();
    void PauseForRetry() const;
    bool IsFreeSpacePageNo(int32_t pageNo) const;
    void ApplyGeometry(uint16_t pageSize);
    void CreateFreeSpaceManager();
    // Raw PageSize bytes of a page as stored (the broken state's saved
    // images first); false when the read failed or came up short.
    bool ReadStoredPage(int32_t pageNo, uint8_t* buffer);
    // Where no other process writes the file, a page read from the file
    // brings its neighbours along (ReadAhead); the stored image of a page
    // found there is used while the file has not changed since.
    bool ReadAheadPage(int32_t pageNo, uint8_t* buffer);
    // The same for pages firstPage, firstPage + 1, ... into the buffers, in
    // one read where the file serves them; the number of the first page that
    // could not be read whole, or -1 when all were.
    int32_t ReadStoredPages(int32_t firstPage, uint8_t* const* buffers, size_t count);
    void ReadStoredBytes(void* buffer, int32_t pageNo, int64_t count, int64_t offset, int nativeError);

    // QDBDiskCommit.cpp
    TQDBJournalIdentity JournalIdentity() const;
    // Under the database lock, with the header read: rolls back a waiting
    // journal (true) or notes a damaged file. readOnly refuses a waiting one.
    bool RecoverUnderLock(bool readOnly);
    void ApplyJournal(const TQDBJournalContents& journal);
    void WriteCommit(int32_t session, bool flush);
    // keepSavedImages: reads of the pages in the journal come from its images
    // and the header from the one saved before the commit.
    void EnterBrokenState(const std::string& reason, bool keepSavedImages);

    TQDBDatabaseFile m_file;
    TQDBFileIO* m_io = &SystemFileIO();
    TQDBJournal m_journal;
    bool m_journalEnabled = true;
    bool m_flushedCommits = false;
    TQDBFileHeader m_header;
    // The header bytes as last read or written.
    std::array<uint8_t, kFileHeaderSize> m_storedHeader{};
    std::string m_readOnlyReason;
    // The file was found with an interrupted commit and no journal to undo
    // it: commits keep State 1 until it is repaired.
    bool m_damaged = false;
    bool m_broken = false;
    std::string m_brokenReason;
    // While broken: the images of the last completed commit for every page
    // the failed commit may have overwritten, and its header.
    std::unordered_map<int32_t, std::vector<uint8_t>> m_savedImages;
    bool m_haveSavedHeader = false;
    std::array<uint8_t, kFileHeaderSize> m_savedHeader{};
    std::array<uint8_t, kCheckBlockSize> m_checkBlock{};
    uint16_t m_lockBlockSize = kLockBlockSize;
    TQDBPassword m_password;
    bool m_multiUser = false;
    bool m_exclusive = false;
    bool m_readOnly = false;
    int m_databaseLockCount = 0;
    int m_lockTries = 4500;
    int m_lockPauseMs = 20;
    int64_t m_basePosition = 0;
    int64_t m_checkBlockPosition = kCheckBlockOffset;
    int64_t m_lockBlockPosition = kLockBlockOffset;
    int64_t m_counterPosition = kObjectIdCounterOffset;
    int64_t m_firstPagePosition = kFirstPageOffset;
    std::unique_ptr<TQDBDatabaseFreeSpaceManager> m_freeSpace;
    std::array<std::unique_ptr<TQDBPageCipher>, kCryptoAlgorithmCount> m_ciphers;
    // The stored images of the pages last read together: Count pages from
    // First, read when the file's change count was FileChanges. A page the
    // cache misses is read with its neighbours in one call (the pages of a
    // record and of its values are mostly allocated side by side, and a walk
    // in storage order goes on to the next pages); they serve the next misses
    // until a page outside them is missed.
    struct ReadAhead {
        int32_t First = 0;
        int32_t Count = 0;
        uint64_t FileChanges = 0;
        int32_t LastMiss = -1;
        std::vector<uint8_t> Bytes;
    } m_readAhead;
    // The encrypted images of the pages being written (QDBDiskCommit.cpp).
    TQDBMemBlock m_writeScratch;
    TQDBDiskTablePagesCacheManager m_tablePagesCache;
};

}  // namespace qdb

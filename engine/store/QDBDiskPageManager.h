// TQDBDiskPageManager: the page manager of a database file. It owns the raw
// file, the in-memory copies of the file header, password-check block and
// lock-block size, the free-space manager and, in multi-user mode, the
// validation stamps of cached pages. It creates and opens the file, reads
// and writes (encrypting and decrypting) pages, grows and trims the file and
// takes the database, tables and object-ID byte locks. Store layer.
//
// Positions: every area lies at the base position H plus its offset; H is 0
// unless the database image is stored behind other bytes of the file.
#pragma once

#include "store/QDBCipher.h"
#include "store/QDBDatabaseFile.h"
#include "store/QDBPageFormat.h"
#include "store/QDBPageManager.h"
#include "store/QDBTablePagesCacheManager.h"

#include <array>
#include <memory>
#include <string>

namespace qdb {

class TQDBDatabaseFreeSpaceManager;

// What OpenDatabaseFile found and decided.
struct TQDBOpenResult {
    bool RepairNeeded = false;
    bool ReadOnly = false;
    bool MultiUser = false;
};

class TQDBDiskPageManager : public TQDBPageManager {
public:
    TQDBDiskPageManager();
    ~TQDBDiskPageManager() override;

    // Creates the file: header, check block, lock block and the object-ID
    // counter (380 bytes, no pages yet). Error 10461 when already open.
    void CreateDatabaseFile(const std::string& fileName, const TQDBPassword& password,
                            uint16_t pagesPerExtent = kDefaultPagesPerExtent, uint16_t pageSize = kDefaultPageSize);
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
    // Raw bytes at an offset inside a page, bypassing cache and encryption.
    void ReadPageBytes(void* buffer, int32_t pageNo, int64_t count, int64_t offset);
    void WritePageBytes(const void* buffer, int32_t pageNo, int64_t count, int64_t offset);
    int32_t ReadPageVersion(int32_t pageNo);
    void WritePageVersion(int32_t pageNo, int32_t version);

    void AddPagesToFile(int32_t n);
    void RemovePagesFromFile(int32_t n);
    void TrimFile();
    int32_t NextObjectID();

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
    void Commit(int32_t session) override;
    // Commit and, when asked, force the file's buffers to disk.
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
    void FindBasePosition();
    void PauseForRetry() const;
    bool IsFreeSpacePageNo(int32_t pageNo) const;
    void ApplyGeometry(uint16_t pageSize);
    void CreateFreeSpaceManager();

    TQDBDatabaseFile m_file;
    TQDBFileHeader m_header;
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
    TQDBMemBlock m_scratch;  // the encrypted image of the page being written
    TQDBDiskTablePagesCacheManager m_tablePagesCache;
};

}  // namespace qdb

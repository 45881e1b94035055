// Internal files: byte streams the engine keeps inside the database file in
// chains of pages of one type, linked through the page header's NextPage and
// ending with -1. The first page's data area starts with a 10-byte header
// (header size 10, stored size, uncompressed size, compression code); the
// stream's bytes follow and continue at offset 0 of each following page's
// data area. Store layer.
//
//  - TQDBInternalDBTransactedAccessFile: every page goes through the page
//    cache under a session, so changes stay private until the session
//    commits. System directory, table list, table metadata and headers.
//  - TQDBInternalDBDirectAccessFile: pages created once at full size, then
//    read and written byte-wise straight to the file, never encrypted; their
//    bytes are lock targets. Active sessions and table locks files.
#pragma once

#include "store/QDBPageFormat.h"

#include <cstdint>
#include <vector>

namespace qdb {

class TQDBPageManager;
class TQDBDiskPageManager;

constexpr int kInternalFileHeaderSize = 10;

// The 10-byte header at the start of the first page's data area.
struct TQDBInternalFileHeader {
    int32_t FileSize = 0;          // stored bytes (after compression)
    int32_t UncompressedSize = 0;  // bytes before compression
    uint8_t CompressionAlgorithm = 0;
};

// Pages a stream of n stored bytes occupies (at least one).
int32_t InternalFilePageCount(int64_t storedSize, int dataSize);

class TQDBInternalDBTransactedAccessFile {
public:
    TQDBInternalDBTransactedAccessFile(TQDBPageManager& pageManager, uint16_t pageType);

    // Adds the first page through the cache; it becomes the start page.
    // Error 30383 when the file is already open.
    void Create(int32_t session);
    // Remembers the start page; nothing is read.
    void Open(int32_t startPage);
    void Close() { m_startPage = kNoPage; }
    bool IsOpen() const { return m_startPage != kNoPage; }
    int32_t StartPage() const { return m_startPage; }

    TQDBInternalFileHeader GetSize(int32_t session, bool verify = true);
    // Adjusts the chain to hold size stored bytes and writes the header.
    void SetSize(int32_t session, int32_t size, uint8_t algorithm, int32_t uncompressedSize);
    // Reads count bytes of the (uncompressed) stream. Errors: 30387 count above
    // the stream's size, 30388 the chain holds fewer bytes than it says,
    // 20189 decompression failed.
    void ReadFile(int32_t session, void* buffer, int32_t count, bool verify = true);
    // The whole stream.
    std::vector<uint8_t> ReadAll(int32_t session, bool verify = true);
    // Replaces the stream, compressed as a whole when algorithm is not 0
    // (error 20187 when that fails).
    void WriteFile(int32_t session, const void* buffer, int32_t count, uint8_t algorithm = 0, uint8_t mode = 0);
    // Frees every page of the chain through the cache; the file is closed.
    void Delete(int32_t session);

private:
    void CheckOpen(const char* operation) const;
    int32_t NextInChain(int32_t pageNo, int32_t next) const;
    // The first count stored bytes of the chain (30388 when it is shorter).
    void ReadChain(int32_t session, uint8_t* out, int32_t count, bool verify);
    // The stream of a compressed file (20189 unless it expands to exactly
    // the uncompressed size the header claims).
    static std::vector<uint8_t> Expand(const TQDBInternalFileHeader& header,
                                       const std::vector<uint8_t>& packed);

    TQDBPageManager& m_pm;
    uint16_t m_pageType;
    int32_t m_startPage = kNoPage;
};

class TQDBInternalDBDirectAccessFile {
public:
    TQDBInternalDBDirectAccessFile(TQDBDiskPageManager& pageManager, uint16_t pageType);

    // Creates the whole chain for size bytes under the system session; the
    // pages reach the file with that session's next commit. Error 20157 when
    // already open.
    void Create(int32_t size);
    // Reads the chain from the file. Error 20155 for a page of another type.
    void Open(int32_t startPage);
    void Close();
    bool IsOpen() const { return m_startPage != kNoPage; }
    int32_t StartPage() const { return m_startPage; }
    // The in-memory size (see Open).
    int32_t Size() const { return m_size; }
    // The stored FileSize, read from the file.
    int32_t GetSize();

    void DirectReadBuffer(void* buffer, int32_t count, int32_t position);
    void DirectWriteBuffer(const void* buffer, int32_t count, int32_t position);

    bool LockFile();
    bool UnlockFile();
    bool LockByte(int32_t position);
    bool UnlockByte(int32_t position);
    bool IsByteLocked(int32_t position);
    bool IsRegionLocked(int32_t position, int32_t count);

    // Frees every page of the chain (system session).
    void Delete();

private:
    void CheckOpen(const char* operation) const;
    // Page number and offset inside the page of a stream position.
    void Locate(int32_t position, int32_t& pageNo, int64_t& pageOffset) const;
    void CheckRange(int32_t count, int32_t position) const;
    // Runs fn(page, offset in page) on the file byte holding the position.
    template <typename Fn>
    bool AtByte(const char* operation, int32_t position, Fn&& fn);

    TQDBDiskPageManager& m_pm;
    uint16_t m_pageType;
    int32_t m_startPage = kNoPage;
    int32_t m_size = 0;
    std::vector<int32_t> m_chain;
};

}  // namespace qdb

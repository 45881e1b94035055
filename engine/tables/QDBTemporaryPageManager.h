// TQDBTemporaryPageManager: the page store of the engine's work data: the
// indexes of temporary tables and the temporary indexes of disk tables. Its
// pages are like those of the memory page store (4 096 bytes, no page
// header), but only the first M of them stay in memory, M being a tenth of
// the available memory in pages, taken when the store is made; pages from M
// on live in a private temporary file at offset page number x page size. The
// file is created on first need, readable by this process's user only and
// gone when the store is freed; it grows to 1.5 times the needed size
// whenever it is too short. A memory-only store keeps every page in memory.
// Tables layer; calls the store layer (page manager, file streams, memory
// manager, exception).
//
// The caller holds the lock of the database object the store belongs to.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "store/QDBPageManager.h"
#include "tables/QDBMemoryPageManager.h"

namespace qdb {

class TQDBFileStream;

class TQDBTemporaryPageManager : public TQDBPageManager {
public:
    explicit TQDBTemporaryPageManager(bool memoryOnly = false);
    ~TQDBTemporaryPageManager() override;

    bool MemoryOnly() const { return m_memoryOnly; }
    // M: pages numbered below it live in memory.
    int32_t MemoryShare() const { return m_memoryShare; }
    bool HasFile() const { return m_file != nullptr; }
    int32_t PagesInUse() const;
    int32_t GetPageCount() override;

protected:
    void AllocatePageNumber(TQDBPage& page) override;
    void ReleasePageNumber(int32_t pageNo) override;
    // A page at or above M before the file exists raises "Invalid pointer";
    // file failures raise the stream messages.
    void ReadPageImage(TQDBPage& page) override;
    void WritePageImage(TQDBPage& page) override;
    void CheckPageNumber(int32_t pageNo) override;

private:
    bool InMemory(int32_t pageNo) const { return m_memoryOnly || pageNo < m_memoryShare; }
    bool FilePageInUse(int32_t pageNo) const;
    void EnsureFile(int64_t neededSize);

    bool m_memoryOnly;
    int32_t m_memoryShare;
    TQDBMemoryPageManager m_memory;  // used as a raw store only
    std::unique_ptr<TQDBFileStream> m_file;
    std::vector<uint8_t> m_fileBits;  // bit n: page M + n in use
    int32_t m_filePagesInUse = 0;
    int32_t m_highestFilePage = -1;
    int64_t m_fileFreeHint = 0;  // no free file page below it
};

}  // namespace qdb

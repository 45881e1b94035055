// TQDBMemoryPageManager: the page store of memory tables. Pages live in RAM
// only: a growable array of page images plus a bit set of the pages in use;
// a page has no page header, all of its bytes are data. The page cache of
// TQDBPageManager works on top of it exactly as for a database file, so the
// B-trees of memory tables are the same code as those of disk tables; a
// commit copies a session's pages into the array. Tables layer; calls the
// store layer (page manager, memory manager, streams, exception).
//
// Page numbers start at 0. Allocation takes the lowest page whose bit is
// clear, else the page after the highest one ever used; the array grows by
// kGrowStep pages at a time. Freeing clears the bit and keeps the image for
// reuse. Reading a page whose bit is clear raises "Not released page is
// allocated".
//
// Saved form (SaveToStream / LoadFromStream), little-endian:
//   int32 page array length, int32 highest page used (-1: none),
//   int32 growth step, uint16 page size, uint16 reserved (0),
//   int32 pages in use, the bit set (ceil(length / 8) bytes, bit n of byte
//   n div 8, least significant first), then every page image of the array.
//
// The caller holds the lock of the database object the store belongs to.
#pragma once

#include <cstdint>
#include <vector>

#include "store/QDBMemory.h"
#include "store/QDBPageManager.h"

namespace qdb {

class TQDBStream;

class TQDBMemoryPageManager : public TQDBPageManager {
public:
    static constexpr int32_t kGrowStep = 50;
    static constexpr uint16_t kPageSize = 4096;

    explicit TQDBMemoryPageManager(uint16_t pageSize = kPageSize);

    // ---- the raw store (the temporary page store keeps its memory share here) ----

    // Marks the lowest free page used and returns its number; its image is
    // zero-filled.
    int32_t TakePageNumber();
    // Clears the page's bit; the image stays for the next taker.
    void GivePageNumber(int32_t pageNo);
    bool IsInUse(int32_t pageNo) const;
    // Copies a page image (page size bytes). Reading a page not in use raises
    // "Not released page is allocated".
    void ReadImage(int32_t pageNo, uint8_t* dest) const;
    void WriteImage(int32_t pageNo, const uint8_t* source);

    int32_t PagesInUse() const { return m_inUse; }
    // The highest page number ever used; -1 before the first.
    int32_t HighestPage() const { return m_highest; }
    int32_t Capacity() const { return static_cast<int32_t>(m_images.size()); }
    int32_t GetPageCount() override { return m_highest + 1; }

    // Writes the saved form. Pages held uncommitted by a session are not in
    // it.
    void SaveToStream(TQDBStream& stream) override;
    // Replaces the store with a saved form (the cached pages are dropped).
    // A form that does not hold together raises 30930 "Invalid memory page
    // store data" and leaves the store as it was; one of another page size
    // raises the same. Error 20097 while a session holds uncommitted pages.
    void LoadFromStream(TQDBStream& stream) override;

protected:
    void AllocatePageNumber(TQDBPage& page) override;
    void ReleasePageNumber(int32_t pageNo) override;
    void ReadPageImage(TQDBPage& page) override;
    void WritePageImage(TQDBPage& page) override;
    void CheckPageNumber(int32_t pageNo) override;

private:
    void Grow(int32_t needed);
    uint8_t* Image(int32_t pageNo) const;
    void SetBit(int32_t pageNo, bool used);

    std::vector<TQDBMemBlock> m_images;  // allocated on first use
    std::vector<uint8_t> m_bits;         // one bit per array entry
    int32_t m_highest = -1;
    int32_t m_inUse = 0;
    int32_t m_firstFreeHint = 0;  // no free page below it
};

}  // namespace qdb

// TQDBPage: one cached page image (40-byte page header, then the data area)
// with its cache bookkeeping, and TQDBPageHandle, the RAII hold on a page
// fetched from a page manager. Store layer.
#pragma once

#include <cstdint>
#include <vector>

#include "store/QDBByteIO.h"
#include "store/QDBMemory.h"
#include "store/QDBPageFormat.h"

namespace qdb {

class TQDBPageManager;
class TQDBSortedPageList;

class TQDBPage {
public:
    TQDBPage(TQDBPageManager& manager, int32_t pageNo, int32_t session);
    TQDBPage(const TQDBPage&) = delete;
    TQDBPage& operator=(const TQDBPage&) = delete;

    TQDBPageManager& Manager() const { return m_manager; }
    int32_t PageNo() const { return m_pageNo; }
    void SetPageNo(int32_t pageNo) { m_pageNo = pageNo; }

    // The page image; allocated zero-filled (page size bytes) on first need.
    uint8_t* Buffer() {
        if (!m_buffer) AllocateBuffer();
        return m_buffer;
    }
    bool HasBuffer() const { return m_buffer != nullptr; }
    int BufferSize() const { return m_bufferSize; }
    void AllocateBuffer();
    void FreeBuffer();
    // Takes an owned block of at least the page size as the page image (its
    // contents are kept), and gives an owned image back (empty when the image
    // is borrowed or missing).
    void AdoptBuffer(TQDBMemBlock block);
    TQDBMemBlock TakeBuffer();
    // Uses caller-owned memory as the page image (memory tables); the page
    // does not free it.
    void SetExternalBuffer(uint8_t* buffer, int size);
    // Grows the buffer to newSize bytes keeping its contents; a borrowed
    // buffer is replaced by an owned copy. Errors: 20038 no buffer, 20039 a
    // size below the page size.
    void EnlargeBuffer(int newSize);

    uint8_t* Data() { return Buffer() + m_headerSize; }
    int DataSize() const { return m_pageSize - m_headerSize; }
    int HeaderSize() const { return m_headerSize; }
    int PageSize() const { return m_pageSize; }

    // Page header fields (a disk page's header is 40 bytes at the buffer start).
    void InitHeader();
    int32_t PageVersion() { return LoadLE<int32_t>(Buffer() + kPageVersionOffset); }
    void SetPageVersion(int32_t v) { StoreLE<int32_t>(Buffer() + kPageVersionOffset, v); }
    uint16_t PageType() { return LoadLE<uint16_t>(Buffer() + kPageTypeOffset); }
    void SetPageType(uint16_t t) { StoreLE<uint16_t>(Buffer() + kPageTypeOffset, t); }
    int32_t NextPage() { return LoadLE<int32_t>(Buffer() + kPageNextPageOffset); }
    void SetNextPage(int32_t p) { StoreLE<int32_t>(Buffer() + kPageNextPageOffset, p); }
    uint32_t DataCRC() { return LoadLE<uint32_t>(Buffer() + kPageDataCrcOffset); }
    void SetDataCRC(uint32_t c) { StoreLE<uint32_t>(Buffer() + kPageDataCrcOffset, c); }
    uint8_t PageCryptoAlgorithm() { return Buffer()[kPageCryptoAlgorithmOffset]; }
    void SetPageCryptoAlgorithm(uint8_t a) { Buffer()[kPageCryptoAlgorithmOffset] = a; }
    int32_t OwnerTableID() { return LoadLE<int32_t>(Buffer() + kPageOwnerTableOffset); }
    void SetOwnerTableID(int32_t id) { StoreLE<int32_t>(Buffer() + kPageOwnerTableOffset, id); }

    bool Dirty = false;
    int32_t UseCount = 0;
    int32_t Session = -1;
    bool FreshlyRead = false;
    bool MayEncrypt = true;
    TQDBSortedPageList* List = nullptr;
    // The neighbours in its list's order of use (kept by the list).
    TQDBPage* LruPrev = nullptr;
    TQDBPage* LruNext = nullptr;

    // Multi-user validation: per session (index session + 2) the table change
    // stamp under which this copy was last validated.
    bool ValidationStamp(int32_t session, int32_t& stamp) const;
    void SetValidationStamp(int32_t session, int32_t stamp);
    void ClearValidationStamps() { m_stamps.clear(); }

private:
    struct Stamp {
        int32_t value = -1;
        bool present = false;
    };
    TQDBPageManager& m_manager;
    int32_t m_pageNo;
    int m_pageSize;  // the manager's geometry when the page was made
    int m_headerSize;
    TQDBMemBlock m_owned;
    uint8_t* m_buffer = nullptr;
    int m_bufferSize = 0;
    std::vector<Stamp> m_stamps;
};

// Holds one use of a page; releases it through its manager exactly once.
class TQDBPageHandle {
public:
    TQDBPageHandle() = default;
    explicit TQDBPageHandle(TQDBPage* page) : m_page(page) {}
    ~TQDBPageHandle() { reset(); }
    TQDBPageHandle(TQDBPageHandle&& other) noexcept : m_page(other.m_page) { other.m_page = nullptr; }
    TQDBPageHandle& operator=(TQDBPageHandle&& other) noexcept;
    TQDBPageHandle(const TQDBPageHandle&) = delete;
    TQDBPageHandle& operator=(const TQDBPageHandle&) = delete;

    TQDBPage* get() const { return m_page; }
    TQDBPage* operator->() const { return m_page; }
    TQDBPage& operator*() const { return *m_page; }
    explicit operator bool() const { return m_page != nullptr; }
    // Releases the page now.
    void reset();
    // Gives up the hold without releasing (the caller releases).
    TQDBPage* release() {
        TQDBPage* p = m_page;
        m_page = nullptr;
        return p;
    }
    // Marks the page changed; it reaches the file with its session's commit.
    void MarkDirty() { m_page->Dirty = true; }

private:
    TQDBPage* m_page = nullptr;
};

}  // namespace qdb

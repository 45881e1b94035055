// Internal files: chain walking for the transacted kind through the page
// cache, and byte-wise access along the recorded chain for the direct kind.
#include "store/QDBInternalFile.h"

#include "store/QDBByteIO.h"
#include "store/QDBCompression.h"
#include "store/QDBDiskPageManager.h"
#include "store/QDBExcept.h"
#include "store/QDBPageManager.h"

#include <algorithm>
#include <cstring>

namespace qdb {

namespace {

// Byte 0, which StoreHeader fills with the header size, is not read back. FileSize sits at 1,
// UncompressedSize at 5 (both little-endian) and the algorithm at 9.
TQDBInternalFileHeader LoadHeader(const uint8_t* data) {
    TQDBInternalFileHeader h;
    h.FileSize = LoadLE<int32_t>(data + 1);
    h.UncompressedSize = LoadLE<int32_t>(data + 5);
    h.CompressionAlgorithm = data[9];
    return h;
}

void StoreHeader(uint8_t* data, const TQDBInternalFileHeader& h) {
    data[0] = kInternalFileHeaderSize;
    StoreLE<int32_t>(data + 1, h.FileSize);
    StoreLE<int32_t>(data + 5, h.UncompressedSize);
    data[9] = h.CompressionAlgorithm;
}

}  // namespace

// Stored bytes plus the internal header, rounded up to whole data areas, with a minimum of one. A
// negative size counts as 0, so even an empty file keeps its first page. With a header of H bytes
// and a dataSize of 4056, 4056 - H stored bytes fit in one page and one byte more needs two.
int32_t InternalFilePageCount(int64_t storedSize, int dataSize) {
    if (storedSize < 0) storedSize = 0;
    return static_cast<int32_t>(std::max<int64_t>(1, (storedSize + kInternalFileHeaderSize + dataSize - 1) / dataSize));
}

// ---------------------------------------------------------------------------
// Transacted internal file

TQDBInternalDBTransactedAccessFile::TQDBInternalDBTransactedAccessFile(TQDBPageManager& pageManager,
                                                                       uint16_t pageType)
    : m_pm(pageManager), m_pageType(pageType) {}

void TQDBInternalDBTransactedAccessFile::CheckOpen(const char* operation) const {
    if (!IsOpen()) RaiseError(30389, "Cannot perform this operation (%s) on closed internal file", operation);
}

// Raises 30388, naming the start page, when a page that should have a successor has none.
int32_t TQDBInternalDBTransactedAccessFile::NextInChain(int32_t pageNo, int32_t next) const {
    if (next < 0) {
        RaiseError(30388, "Internal file chain is broken: page %d of the file starting at page %d has no successor",
                   pageNo, m_startPage);
    }
    return next;
}

// The first page is added for the given session and given a default header; its number becomes the
// start page.
void TQDBInternalDBTransactedAccessFile::Create(int32_t session) {
    if (IsOpen()) RaiseError(30383, "Cannot create Internal file. File already exists. StartPageNo=%d", m_startPage);
    TQDBPageHandle page = m_pm.AddPage(session, m_pageType);
    StoreHeader(page->Data(), TQDBInternalFileHeader{});
    page.MarkDirty();
    m_startPage = page->PageNo();
}

// Only the start page is recorded and nothing is read, so a wrong start page surfaces on the first
// operation that reads it.
void TQDBInternalDBTransactedAccessFile::Open(int32_t startPage) { m_startPage = startPage; }

TQDBInternalFileHeader TQDBInternalDBTransactedAccessFile::GetSize(int32_t session, bool verify) {
    CheckOpen("GetSize");
    TQDBPageHandle page = m_pm.GetPage(session, m_startPage, verify, m_pageType);
    return LoadHeader(page->Data());
}

// Only ever lengthens the chain: a smaller size just rewrites the header, and later pages stay
// chained for reuse. When the stored FileSize is negative, the new size is taken as the old one,
// so nothing is appended.
void TQDBInternalDBTransactedAccessFile::SetSize(int32_t session, int32_t size, uint8_t algorithm,
                                                 int32_t uncompressedSize) {
    CheckOpen("SetSize");
    const int dataSize = m_pm.DataSize();
    TQDBPageHandle first = m_pm.GetPage(session, m_startPage, true, m_pageType);
    TQDBInternalFileHeader header = LoadHeader(first->Data());
    int32_t oldPages = InternalFilePageCount(header.FileSize < 0 ? size : header.FileSize, dataSize);
    int32_t newPages = InternalFilePageCount(size, dataSize);
    if (newPages > oldPages) {
        // Walk to the page holding the end of the current size, then append.
        TQDBPageHandle last;
        int32_t lastNo = m_startPage;
        // Follows oldPages - 1 links to reach the page that holds the end of the current size.
        for (int32_t i = 1; i < oldPages; ++i) {
            TQDBPageHandle p = m_pm.GetPage(session, lastNo, true, m_pageType);
            lastNo = NextInChain(lastNo, p->NextPage());
        }
        // When the tail is the first page, no second handle is taken for it; `first` serves as the
        // tail.
        last = lastNo == m_startPage ? TQDBPageHandle() : m_pm.GetPage(session, lastNo, true, m_pageType);
        TQDBPage* tail = last ? last.get() : first.get();
        // Pages still chained behind the tail (from an earlier, larger size)
        // are reused before new ones are added.
        for (int32_t i = oldPages; i < newPages; ++i) {
            int32_t next = tail->NextPage();
            TQDBPageHandle added = next >= 0 ? m_pm.GetPage(session, next, true, m_pageType)
                                             : m_pm.AddPage(session, m_pageType);
            if (next < 0) {
                // Set directly on the page because the tail may be either handle.
                tail->SetNextPage(added->PageNo());
                tail->Dirty = true;
            }
            // The previous tail's handle is dropped before the next one is kept, so at most the
            // first page and one tail are held.
            if (last) last.reset();
            last = std::move(added);
            tail = last.get();
        }
    }
    // The header on the first page is rewritten last, after the chain is long enough.
    header.FileSize = size;
    header.UncompressedSize = uncompressedSize;
    header.CompressionAlgorithm = algorithm;
    StoreHeader(first->Data(), header);
    first.MarkDirty();
}

// Copies `count` bytes, starting after the internal header on the first page and then taking whole
// data areas. Each page handle is released before the next one is fetched. A chain that ends early
// raises 30388.
void TQDBInternalDBTransactedAccessFile::ReadChain(int32_t session, uint8_t* out, int32_t count,
                                                   bool verify) {
    const int dataSize = m_pm.DataSize();
    TQDBPageHandle page = m_pm.GetPage(session, m_startPage, verify, m_pageType);
    int32_t done = 0;
    int offset = kInternalFileHeaderSize;
    while (done < count) {
        int32_t n = std::min<int32_t>(count - done, dataSize - offset);
        std::memcpy(out + done, page->Data() + offset, static_cast<size_t>(n));
        done += n;
        offset = 0;
        if (done < count) {
            int32_t next = page->NextPage();
            if (next < 0)
                RaiseError(30388, "Cannot Read internal file. FileSize=%d. ReadSize=%d", done, count);
            page.reset();
            page = m_pm.GetPage(session, next, verify, m_pageType);
        }
    }
}

std::vector<uint8_t> TQDBInternalDBTransactedAccessFile::Expand(const TQDBInternalFileHeader& header,
                                                                const std::vector<uint8_t>& packed) {
    // The uncompressed size is only a claim: the stream is expanded into
    // memory that grows with what it really holds (never past the claim),
    // and must come out at exactly the claimed size.
    std::vector<uint8_t> plain;
    const size_t claimed = static_cast<size_t>(header.UncompressedSize);
    // A zero claim, a failed decompression or a result of a different size all raise 20189.
    if (claimed == 0 ||
        !DecompressBuffer(header.CompressionAlgorithm, packed.data(), packed.size(),
                          std::min(claimed, packed.size() * 4), plain, claimed) ||
        plain.size() != claimed) {
        RaiseError(20189, "Table file decompression error. Probably table is corrupted");
    }
    return plain;
}

// The requested count is checked against the uncompressed size (30387). Uncompressed data is read
// straight into the buffer. Compressed data is read whole, expanded, and then its first `count`
// bytes are copied out.
void TQDBInternalDBTransactedAccessFile::ReadFile(int32_t session, void* buffer, int32_t count, bool verify) {
    CheckOpen("ReadFile");
    TQDBInternalFileHeader header = GetSize(session, verify);
    if (count < 0 || header.UncompressedSize < count) {
        RaiseError(30387, "Cannot Read internal file. FileSize=%d. ReadSize=%d", header.UncompressedSize,
                   count);
    }
    bool compressed = header.CompressionAlgorithm != 0;
    if (header.FileSize < 0 || (!compressed && header.FileSize < count)) {
        RaiseError(30388, "Cannot Read internal file. FileSize=%d. ReadSize=%d", header.FileSize, count);
    }
    if (!compressed) {
        ReadChain(session, static_cast<uint8_t*>(buffer), count, verify);
        return;
    }
    std::vector<uint8_t> packed(static_cast<size_t>(header.FileSize));
    ReadChain(session, packed.data(), header.FileSize, verify);
    std::vector<uint8_t> plain = Expand(header, packed);
    std::memcpy(buffer, plain.data(), static_cast<size_t>(count));
}

std::vector<uint8_t> TQDBInternalDBTransactedAccessFile::ReadAll(int32_t session, bool verify) {
    TQDBInternalFileHeader header = GetSize(session, verify);
    // A size the chain cannot hold is refused before anything is allocated.
    int64_t limit = int64_t(m_pm.GetPageCount()) * m_pm.DataSize();
    int64_t stored = header.CompressionAlgorithm ? header.FileSize : header.UncompressedSize;
    if (header.UncompressedSize < 0 || stored < 0 || stored > limit) {
        RaiseError(30388, "Cannot Read internal file. FileSize=%d. ReadSize=%d", header.FileSize,
                   header.UncompressedSize);
    }
    if (header.CompressionAlgorithm == 0) {
        if (header.FileSize < header.UncompressedSize) {
            RaiseError(30388, "Cannot Read internal file. FileSize=%d. ReadSize=%d", header.FileSize,
                       header.UncompressedSize);
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(header.UncompressedSize));
        ReadChain(session, bytes.data(), header.UncompressedSize, verify);
        return bytes;
    }
    std::vector<uint8_t> packed(static_cast<size_t>(header.FileSize));
    ReadChain(session, packed.data(), header.FileSize, verify);
    return Expand(header, packed);
}

// A nonzero algorithm compresses the data first (20187 on failure or when the result passes the
// int32 range); `mode` is only passed to the compressor. SetSize then makes the chain long enough
// before the pages are filled. Every page is marked dirty, including a first page that gets no
// data.
void TQDBInternalDBTransactedAccessFile::WriteFile(int32_t session, const void* buffer, int32_t count,
                                                   uint8_t algorithm, uint8_t mode) {
    CheckOpen("WriteFile");
    const uint8_t* stored = static_cast<const uint8_t*>(buffer);
    int32_t storedSize = count;
    std::vector<uint8_t> packed;
    if (algorithm != 0) {
        if (!CompressBuffer(algorithm, mode, stored, static_cast<size_t>(count), packed) || packed.size() > INT32_MAX) {
            RaiseError(20187, "Table file compression error");
        }
        stored = packed.data();
        storedSize = static_cast<int32_t>(packed.size());
    }
    SetSize(session, storedSize, algorithm, count);
    const int dataSize = m_pm.DataSize();
    int32_t done = 0;
    int offset = kInternalFileHeaderSize;
    int32_t pageNo = m_startPage;
    int32_t pages = InternalFilePageCount(storedSize, dataSize);
    for (int32_t i = 0; i < pages; ++i) {
        TQDBPageHandle page = m_pm.GetPage(session, pageNo, true, m_pageType);
        int32_t n = std::min<int32_t>(storedSize - done, dataSize - offset);
        if (n > 0) std::memcpy(page->Data() + offset, stored + done, static_cast<size_t>(n));
        done += n;
        offset = 0;
        page.MarkDirty();
        // The next link is only followed when another page is due, so the last page needs no
        // successor.
        if (i + 1 < pages) pageNo = NextInChain(pageNo, page->NextPage());
    }
}

// Frees the pages from the start page along the links. The page count plus one bounds the number
// of steps, so even a cyclic chain ends. The handle is released in the inner block before the page
// is freed.
void TQDBInternalDBTransactedAccessFile::Delete(int32_t session) {
    CheckOpen("Delete");
    int32_t pageNo = m_startPage;
    int32_t limit = m_pm.GetPageCount();
    for (int32_t i = 0; pageNo >= 0 && i <= limit; ++i) {
        int32_t next;
        {
            TQDBPageHandle page = m_pm.GetPage(session, pageNo, true, m_pageType);
            next = page->NextPage();
        }
        m_pm.FreePage(session, pageNo);
        pageNo = next;
    }
    m_startPage = kNoPage;
}

// ---------------------------------------------------------------------------
// Direct internal file

TQDBInternalDBDirectAccessFile::TQDBInternalDBDirectAccessFile(TQDBDiskPageManager& pageManager, uint16_t pageType)
    : m_pm(pageManager), m_pageType(pageType) {}

void TQDBInternalDBDirectAccessFile::CheckOpen(const char* operation) const {
    if (!IsOpen()) RaiseError(20156, "Cannot perform this operation (%s) on closed internal file", operation);
}

// Adds all pages at once under the system session and links each one to the next. The header
// records both sizes as `size` and no compression. The chain is kept in memory for Locate.
void TQDBInternalDBDirectAccessFile::Create(int32_t size) {
    if (IsOpen()) RaiseError(20157, "Cannot create Internal file. File already exists. StartPageNo=%d", m_startPage);
    const int dataSize = m_pm.DataSize();
    int32_t pages = InternalFilePageCount(size, dataSize);
    std::vector<int32_t> chain;
    TQDBPageHandle prev = m_pm.AddPage(kSystemSession, m_pageType);
    // These pages are marked not to be encrypted, since the methods below read and write their
    // bytes directly at file offsets.
    prev->MayEncrypt = false;
    StoreHeader(prev->Data(), TQDBInternalFileHeader{size, size, 0});
    chain.push_back(prev->PageNo());
    for (int32_t i = 1; i < pages; ++i) {
        TQDBPageHandle page = m_pm.AddPage(kSystemSession, m_pageType);
        page->MayEncrypt = false;
        prev->SetNextPage(page->PageNo());
        prev->Dirty = true;
        chain.push_back(page->PageNo());
        prev = std::move(page);
    }
    m_startPage = chain.front();
    m_chain = std::move(chain);
    m_size = size;
}

// Checks the start page's type (20155) and bounds its FileSize by the page count times the data
// size (30388). It then follows the links the size needs, checking that each one is inside the
// committed page count and has the right type, and records the chain.
void TQDBInternalDBDirectAccessFile::Open(int32_t startPage) {
    const int dataSize = m_pm.DataSize();
    uint8_t head[kPageHeaderSize + kInternalFileHeaderSize];
    m_pm.ReadPageBytes(head, startPage, sizeof head, 0);
    uint16_t type = LoadLE<uint16_t>(head + kPageTypeOffset);
    if (type != m_pageType) RaiseError(20155, "Invalid PageType found: %d but wanted: %d", type, m_pageType);
    TQDBInternalFileHeader header = LoadHeader(head + kPageHeaderSize);
    int32_t pageCount = m_pm.Header().PageCount;
    if (header.FileSize < 0 || int64_t(header.FileSize) > int64_t(pageCount) * dataSize) {
        RaiseError(30388, "Cannot Read internal file. FileSize=%d. ReadSize=%d", header.FileSize, header.FileSize);
    }
    std::vector<int32_t> chain{startPage};
    int32_t next = LoadLE<int32_t>(head + kPageNextPageOffset);
    int32_t pages = InternalFilePageCount(header.FileSize, dataSize);
    int32_t size = header.FileSize;
    // A first page with no successor makes the file one page long, sized to that page's data area
    // after the header, whatever FileSize says.
    if (next < 0) {
        size = dataSize - kInternalFileHeaderSize;
    } else {
        for (int32_t i = 1; i < pages; ++i) {
            if (next < 0 || next >= pageCount) {
                RaiseError(30388, "Cannot Read internal file. FileSize=%d. ReadSize=%d", header.FileSize,
                           (i * dataSize) - kInternalFileHeaderSize);
            }
            uint8_t pageHead[kPageHeaderSize];
            m_pm.ReadPageBytes(pageHead, next, kPageHeaderSize, 0);
            uint16_t t = LoadLE<uint16_t>(pageHead + kPageTypeOffset);
            if (t != m_pageType) RaiseError(20155, "Invalid PageType found: %d but wanted: %d", t, m_pageType);
            chain.push_back(next);
            next = LoadLE<int32_t>(pageHead + kPageNextPageOffset);
        }
    }
    m_startPage = startPage;
    m_chain = std::move(chain);
    m_size = size;
}

void TQDBInternalDBDirectAccessFile::Close() {
    m_startPage = kNoPage;
    m_chain.clear();
    m_size = 0;
}

// Reads the size stored on disk, at byte 1 of the internal header, rather than m_size.
int32_t TQDBInternalDBDirectAccessFile::GetSize() {
    CheckOpen("GetSize");
    uint8_t buf[4];
    m_pm.ReadPageBytes(buf, m_startPage, 4, kPageHeaderSize + 1);
    return LoadLE<int32_t>(buf);
}

// The position is shifted by the internal header size and then split into a chain index and an
// offset that includes the page header. For example, with a dataSize of 4056 and a shifted
// position of 5000, this gives the chain's second page at kPageHeaderSize + 944.
void TQDBInternalDBDirectAccessFile::Locate(int32_t position, int32_t& pageNo, int64_t& pageOffset) const {
    const int dataSize = m_pm.DataSize();
    int64_t at = int64_t(position) + kInternalFileHeaderSize;
    size_t index = static_cast<size_t>(at / dataSize);
    if (index >= m_chain.size()) {
        RaiseError(20159, "Seek position bigger then file size. FileSize=%d. Position=%d", m_size, position);
    }
    pageNo = m_chain[index];
    pageOffset = kPageHeaderSize + at % dataSize;
}

// A position equal to the size is allowed, for an empty range at the end; any range must end at or
// before m_size (20159).
void TQDBInternalDBDirectAccessFile::CheckRange(int32_t count, int32_t position) const {
    if (position < 0 || position > m_size) {
        RaiseError(20159, "Seek position bigger then file size. FileSize=%d. Position=%d", m_size, position);
    }
    if (count < 0 || int64_t(position) + count > m_size) {
        RaiseError(20159, "Seek position bigger then file size. FileSize=%d. Position=%d", m_size,
                   static_cast<int64_t>(position) + count);
    }
}

// Reads in pieces, each running from the located offset to the end of that page's data area.
void TQDBInternalDBDirectAccessFile::DirectReadBuffer(void* buffer, int32_t count, int32_t position) {
    CheckOpen("DirectReadBuffer");
    CheckRange(count, position);
    const int dataSize = m_pm.DataSize();
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        int32_t pageNo;
        int64_t offset;
        Locate(position, pageNo, offset);
        // The bytes left in the page's data area; at data byte 944 of a 4056-byte area that is
        // 3112.
        int32_t n = static_cast<int32_t>(std::min<int64_t>(count, kPageHeaderSize + dataSize - offset));
        m_pm.ReadPageBytes(out, pageNo, n, offset);
        out += n;
        position += n;
        count -= n;
    }
}

// A write must fit both the size on disk (20158) and the size known when the file was opened
// (20159), so it never extends the file.
void TQDBInternalDBDirectAccessFile::DirectWriteBuffer(const void* buffer, int32_t count, int32_t position) {
    CheckOpen("DirectWriteBuffer");
    int32_t stored = GetSize();
    if (count < 0 || int64_t(position) + count > stored) {
        RaiseError(20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d", stored, position,
                   count);
    }
    CheckRange(count, position);
    const int dataSize = m_pm.DataSize();
    auto* in = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        int32_t pageNo;
        int64_t offset;
        Locate(position, pageNo, offset);
        int32_t n = static_cast<int32_t>(std::min<int64_t>(count, kPageHeaderSize + dataSize - offset));
        m_pm.WritePageBytes(in, pageNo, n, offset);
        in += n;
        position += n;
        count -= n;
    }
}

// Locks byte 0 of the start page, which is in its page header. That byte is never a data byte,
// since data offsets start at kPageHeaderSize.
bool TQDBInternalDBDirectAccessFile::LockFile() {
    CheckOpen("LockFile");
    return m_pm.LockPageByte(m_startPage, 0);
}

bool TQDBInternalDBDirectAccessFile::UnlockFile() {
    CheckOpen("UnlockFile");
    return m_pm.UnlockPageByte(m_startPage, 0);
}

// The shared path of the one-byte operations: the file must be open, the byte must be inside the
// file, and its page and offset are passed to `fn`.
template <typename Fn>
bool TQDBInternalDBDirectAccessFile::AtByte(const char* operation, int32_t position, Fn&& fn) {
    CheckOpen(operation);
    CheckRange(1, position);
    int32_t pageNo;
    int64_t offset;
    Locate(position, pageNo, offset);
    return fn(pageNo, offset);
}

bool TQDBInternalDBDirectAccessFile::LockByte(int32_t position) {
    return AtByte("LockByte", position, [&](int32_t page, int64_t offset) { return m_pm.LockPageByte(page, offset); });
}

bool TQDBInternalDBDirectAccessFile::UnlockByte(int32_t position) {
    return AtByte("UnlockByte", position,
                  [&](int32_t page, int64_t offset) { return m_pm.UnlockPageByte(page, offset); });
}

bool TQDBInternalDBDirectAccessFile::IsByteLocked(int32_t position) {
    return AtByte("IsByteLocked", position,
                  [&](int32_t page, int64_t offset) { return m_pm.IsPageByteLocked(page, offset); });
}

// Checks each page's piece of the region in turn and returns true at the first locked piece.
bool TQDBInternalDBDirectAccessFile::IsRegionLocked(int32_t position, int32_t count) {
    CheckOpen("IsRegionLocked");
    CheckRange(count, position);
    const int dataSize = m_pm.DataSize();
    while (count > 0) {
        int32_t pageNo;
        int64_t offset;
        Locate(position, pageNo, offset);
        int32_t n = static_cast<int32_t>(std::min<int64_t>(count, kPageHeaderSize + dataSize - offset));
        if (m_pm.IsPageRegionLocked(pageNo, offset, n)) return true;
        position += n;
        count -= n;
    }
    return false;
}

// Frees every page recorded in the chain under the system session, then closes the file.
void TQDBInternalDBDirectAccessFile::Delete() {
    CheckOpen("Delete");
    for (int32_t pageNo : m_chain) m_pm.FreePage(kSystemSession, pageNo);
    Close();
}

}  // namespace qdb

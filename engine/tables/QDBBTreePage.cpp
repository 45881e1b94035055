// Index page access. The layout (entry size, where entries start) is worked
// out once when the page is taken and checked against the data area in 64-bit
// arithmetic, so later accesses only need the position check. An insert that
// overflows the page grows the page image in memory by the missing bytes; the
// split that follows brings the entries back within the data area before the
// page is written.
#include "tables/QDBBTreePage.h"

#include <cstring>

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "store/QDBPageFormat.h"
#include "store/QDBPageManager.h"
#include "tables/QDBBTreeErrors.h"

namespace qdb {

TQDBBTreePage::TQDBBTreePage(TQDBPageHandle handle, const TQDBBTreeShape& shape)
    : m_handle(std::move(handle)), m_shape(&shape) {
    const uint8_t* h = Header();
    // The key size is stored in 16 bits, so shapes whose KeySize exceeds 65535 never match.
    const int32_t keySize = LoadLE<uint16_t>(h + kBTreeKeySizeOffset);
    if (keySize != shape.KeySize) {
        RaiseError(kErrCorruptKeySize, "%s is corrupted: page %d has key size %d, expected %d", shape.Title,
                   PageNo(), keySize, shape.KeySize);
    }
    ComputeLayout();
    // The extension size shares its bytes with the high half of the entry
    // count, so a count that fits the page also leaves the extension at 0.
    const int32_t count = LoadLE<int32_t>(h + kBTreeEntryCountOffset);
    // The 64-bit product keeps a huge count from wrapping. For example, 2^30 entries of 8 bytes
    // overflows int32 but here correctly exceeds DataSize().
    if (count < 0 || m_entriesOffset + int64_t(count) * m_entrySize > DataSize()) {
        RaiseError(kErrCorruptEntryCount, "%s is corrupted: page %d has entry count %d, at most %d fit",
                   shape.Title, PageNo(), count, (DataSize() - kBTreeHeaderSize) / m_entrySize);
    }
}

void TQDBBTreePage::ComputeLayout() {
    const uint8_t* h = Header();
    // An entry is the key followed by either the leaf data or the node's child number, plus the
    // counts data when the header's counts flag is set.
    m_entrySize = m_shape->KeySize + (IsLeaf() ? m_shape->LeafDataSize : kBTreeNodeDataSize);
    if (h[kBTreeCountsFlagOffset] != 0) m_entrySize += kBTreeCountsDataSize;
    // Entries start after the fixed header plus the 16-bit extension size stored in it.
    m_entriesOffset = kBTreeHeaderSize + LoadLE<uint16_t>(h + kBTreeExtensionOffset);
}

void TQDBBTreePage::Initialize(TQDBPage& page, bool root, bool leaf, int32_t keySize) {
    uint8_t* h = page.Data();
    // Zeroing the whole header also leaves the entry count, counts flag and extension at 0, so a
    // new page has no entries.
    std::memset(h, 0, kBTreeHeaderSize);
    h[kBTreeRootFlagOffset] = root ? 1 : 0;
    h[kBTreeLeafFlagOffset] = leaf ? 1 : 0;
    StoreLE<int32_t>(h + kBTreePrevPageOffset, kNoPage);
    StoreLE<int32_t>(h + kBTreeNextPageOffset, kNoPage);
    h[kBTreeInitFlagOffset] = root ? 1 : 0;
    // The key size is truncated to 16 bits, matching the width the constructor reads back.
    StoreLE<uint16_t>(h + kBTreeKeySizeOffset, static_cast<uint16_t>(keySize));
}

int32_t TQDBBTreePage::PrevPage() const {
    return LoadLE<int32_t>(Header() + kBTreePrevPageOffset);
}
int32_t TQDBBTreePage::NextPage() const {
    return LoadLE<int32_t>(Header() + kBTreeNextPageOffset);
}
int32_t TQDBBTreePage::Count() const {
    return LoadLE<int32_t>(Header() + kBTreeEntryCountOffset);
}

uint8_t* TQDBBTreePage::MutableHeader() {
    // Every header or entry write passes through here, so each change marks the page dirty.
    m_handle.MarkDirty();
    return m_handle->Data();
}

const uint8_t* TQDBBTreePage::Entry(int32_t i) const {
    if (i < 0 || i >= Count()) RaiseError(kErrIndexInvalidPosition, "Index error: invalid position");
    return Header() + m_entriesOffset + int64_t(i) * m_entrySize;
}

uint8_t* TQDBBTreePage::MutableEntry(int32_t i) {
    if (i < 0 || i >= Count()) RaiseError(kErrIndexInvalidPosition, "Index error: invalid position");
    return MutableHeader() + m_entriesOffset + int64_t(i) * m_entrySize;
}

bool TQDBBTreePage::Overflows() const {
    return m_entriesOffset + int64_t(Count()) * m_entrySize > DataSize();
}

// The entries fill under half of the area past the entries offset. Example: DataSize 4096, offset
// 32, entry 40; 50 entries give 4000 < 4064 and underflow, while 51 give 4080 and do not.
bool TQDBBTreePage::Underflows() const {
    return 2 * int64_t(Count()) * m_entrySize < DataSize() - m_entriesOffset;
}

bool TQDBBTreePage::FitsWith(int32_t otherCount) const {
    // The test is strict, so a combined page must still leave at least one byte of the data area
    // free.
    return (int64_t(Count()) + otherCount) * m_entrySize + m_entriesOffset < DataSize();
}

bool TQDBBTreePage::SameLayout(const TQDBBTreePage& other) const {
    return IsLeaf() == other.IsLeaf() && m_entrySize == other.m_entrySize &&
           m_entriesOffset == other.m_entriesOffset;
}

void TQDBBTreePage::SetRoot(bool root) {
    MutableHeader()[kBTreeRootFlagOffset] = root ? 1 : 0;
}

void TQDBBTreePage::SetLeaf(bool leaf) {
    // Changing the leaf flag changes the entry size, so existing entries would be misread; hence
    // the page must be empty, and the layout is then recomputed.
    if (Count() != 0) RaiseError(kErrInternalIndex, "Internal index error");
    MutableHeader()[kBTreeLeafFlagOffset] = leaf ? 1 : 0;
    ComputeLayout();
}

void TQDBBTreePage::SetPrevPage(int32_t pageNo) {
    StoreLE<int32_t>(MutableHeader() + kBTreePrevPageOffset, pageNo);
}
void TQDBBTreePage::SetNextPage(int32_t pageNo) {
    StoreLE<int32_t>(MutableHeader() + kBTreeNextPageOffset, pageNo);
}
void TQDBBTreePage::SetCount(int32_t count) {
    StoreLE<int32_t>(MutableHeader() + kBTreeEntryCountOffset, count);
}

int64_t TQDBBTreePage::Room() const {
    // Room counts the bytes the current buffer holds past the handle's header, which can exceed
    // DataSize() once Insert has enlarged it.
    return int64_t(m_handle->BufferSize()) - m_handle->HeaderSize();
}

void TQDBBTreePage::Insert(int32_t pos, const uint8_t* src, int32_t n) {
    const int32_t count = Count();
    if (pos < 0 || pos > count || n < 0)
        RaiseError(kErrIndexInvalidPosition, "Index error: invalid position");
    const int64_t needed = m_entriesOffset + (int64_t(count) + n) * m_entrySize;
    // The buffer grows to exactly the handle header plus the header, extension and all entries
    // after the insert.
    if (needed > Room()) m_handle->EnlargeBuffer(static_cast<int>(m_handle->HeaderSize() + needed));
    uint8_t* base = MutableHeader() + m_entriesOffset;
    // The tail moves up by n entries first; the ranges overlap, hence memmove.
    std::memmove(base + int64_t(pos + n) * m_entrySize, base + int64_t(pos) * m_entrySize,
                 size_t(count - pos) * size_t(m_entrySize));
    std::memcpy(base + int64_t(pos) * m_entrySize, src, size_t(n) * size_t(m_entrySize));
    SetCount(count + n);
}

void TQDBBTreePage::Remove(int32_t pos, int32_t n) {
    const int32_t count = Count();
    // An empty page raises even when n is 0.
    if (count == 0) RaiseError(kErrIndexPageEmpty, "Index error: page is empty");
    if (pos < 0 || n < 0 || pos + int64_t(n) > count)
        RaiseError(kErrIndexInvalidPosition, "Index error: invalid position");
    uint8_t* base = MutableHeader() + m_entriesOffset;
    std::memmove(base + int64_t(pos) * m_entrySize, base + int64_t(pos + n) * m_entrySize,
                 size_t(count - pos - n) * size_t(m_entrySize));
    SetCount(count - n);
}

void TQDBBTreePage::CopyHeaderFrom(const TQDBBTreePage& other) {
    // Only the header and extension are copied. Setting the count to 0 discards the source's
    // count, and the layout follows the copied leaf and counts flags.
    std::memcpy(MutableHeader(), other.Header(), size_t(other.m_entriesOffset));
    SetCount(0);
    ComputeLayout();
}

void TQDBBTreePage::CopyContentFrom(const TQDBBTreePage& other) {
    const int64_t bytes = other.m_entriesOffset + int64_t(other.Count()) * other.m_entrySize;
    if (bytes > Room()) m_handle->EnlargeBuffer(static_cast<int>(m_handle->HeaderSize() + bytes));
    // Root flag, links, count and entries are all taken from other, so any header field that must
    // differ is set afterwards.
    std::memcpy(MutableHeader(), other.Header(), size_t(bytes));
    ComputeLayout();
}

TQDBBTreePage FetchBTreePage(TQDBPageManager& pm, int32_t session, int32_t pageNo,
                             const TQDBBTreeShape& shape) {
    // Negative numbers are rejected before the page manager is asked for the page.
    if (pageNo < 0) RaiseError(kErrCorruptLink, "%s is corrupted: a link names page %d", shape.Title, pageNo);
    return TQDBBTreePage(pm.GetPage(session, pageNo, true, PageTypeCode(TQDBPageType::TableIndex)), shape);
}

}  // namespace qdb

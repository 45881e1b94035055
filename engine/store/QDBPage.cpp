// Page objects: buffer ownership, the page header's initial values and the
// per-session validation stamps.
#include "store/QDBPage.h"

#include "store/QDBExcept.h"
#include "store/QDBPageManager.h"

#include <cstring>

namespace qdb {

// The page size and header size are copied from the manager now, so the page keeps that geometry
// even if the manager's changes later.
TQDBPage::TQDBPage(TQDBPageManager& manager, int32_t pageNo, int32_t session)
    : m_manager(manager), m_pageNo(pageNo), m_pageSize(manager.PageSize()), m_headerSize(manager.PageHeaderSize()) {
    Session = session;
}

void TQDBPage::AllocateBuffer() {
    // Any buffer counts, owned or external, so an external image is never replaced here.
    if (m_buffer) return;
    m_owned = TQDBMemBlock(PageSize(), true);
    m_buffer = m_owned.data();
    m_bufferSize = PageSize();
}

void TQDBPage::FreeBuffer() {
    m_owned.reset();
    m_buffer = nullptr;
    m_bufferSize = 0;
}

void TQDBPage::AdoptBuffer(TQDBMemBlock block) {
    // Move-assigning over an owned block frees it, and a guard error from that free is kept as the
    // manager's pending error instead of being raised. The size comes from the block and may be
    // larger than the page size.
    m_owned = std::move(block);
    m_buffer = m_owned.data();
    m_bufferSize = static_cast<int>(m_owned.size());
}

TQDBMemBlock TQDBPage::TakeBuffer() {
    // An external buffer is not handed out, so the caller gets only memory the page owned.
    if (!m_owned || m_owned.data() != m_buffer) return TQDBMemBlock();
    m_buffer = nullptr;
    m_bufferSize = 0;
    return std::move(m_owned);
}

void TQDBPage::SetExternalBuffer(uint8_t* buffer, int size) {
    m_owned.reset();
    m_buffer = buffer;
    m_bufferSize = size;
}

void TQDBPage::EnlargeBuffer(int newSize) {
    if (!m_buffer) RaiseError(20038, "Invalid page buffer. Buffer is Nil");
    if (newSize < PageSize()) RaiseError(20039, "Invalid page modification");
    // An owned buffer is reallocated, and the growth is zeroed. A borrowed buffer is copied into a
    // new zeroed block, and its memory is left to its owner.
    if (m_owned && m_owned.data() == m_buffer) {
        m_owned.resize(newSize);
    } else {
        TQDBMemBlock copy(newSize, true);
        std::memcpy(copy.data(), m_buffer, static_cast<size_t>(m_bufferSize));
        m_owned = std::move(copy);
    }
    m_buffer = m_owned.data();
    m_bufferSize = newSize;
}

void TQDBPage::InitHeader() {
    uint8_t* b = Buffer();
    std::memset(b, 0, static_cast<size_t>(HeaderSize()));
    // A header shorter than the full page header stays all zeros.
    if (HeaderSize() < kPageHeaderSize) return;
    std::memcpy(b + kPageSignatureOffset, kPageSignature, 4);
    SetPageVersion(0);
    SetPageType(0);
    SetNextPage(kNoPage);
    SetDataCRC(0);
    SetPageCryptoAlgorithm(0);
    SetOwnerTableID(-1);
    StoreLE<int32_t>(b + kPageReserved26Offset, -1);
}

bool TQDBPage::ValidationStamp(int32_t session, int32_t& stamp) const {
    // Stamps are indexed by session + 2, so session -2 uses slot 0 and session 3 uses slot 5. On
    // false, stamp is left untouched.
    size_t i = static_cast<size_t>(session + 2);
    if (session < -2 || i >= m_stamps.size() || !m_stamps[i].present) return false;
    stamp = m_stamps[i].value;
    return true;
}

void TQDBPage::SetValidationStamp(int32_t session, int32_t stamp) {
    if (session < -2) return;
    size_t i = static_cast<size_t>(session + 2);
    // Slots added between the old size and the new one stay marked not present.
    if (i >= m_stamps.size()) m_stamps.resize(i + 1);
    m_stamps[i] = Stamp{stamp, true};
}

TQDBPageHandle& TQDBPageHandle::operator=(TQDBPageHandle&& other) noexcept {
    if (this != &other) {
        reset();
        m_page = other.m_page;
        other.m_page = nullptr;
    }
    return *this;
}

void TQDBPageHandle::reset() {
    if (m_page) {
        TQDBPage* p = m_page;
        // The handle is emptied before ReleasePage, so it is empty even if ReleasePage raises.
        m_page = nullptr;
        p->Manager().ReleasePage(p);
    }
}

}  // namespace qdb

// Page indexes over the shared tree algorithms. Values are checked in 64-bit
// arithmetic before anything is written, so a rejected change leaves the
// index as it was. The free-room search reads only the last and the first
// leaf, through the route the walk keeps.
#include "tables/QDBBTreePageIndex.h"

#include <algorithm>

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "tables/QDBBTreeErrors.h"

namespace qdb {

namespace {

int Order(int32_t a, int32_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A step that does not move past the page number it started from can only
// come from entries out of order; callers walk page by page with Next and
// Prior, so it must not be answered (it would make such a walk endless).
void CheckStep(const TQDBBTree& tree, const TQDBKeyPath& path, int32_t from, int32_t to, bool forward) {
    if (forward ? to > from : to < from) return;
    RaiseError(kErrCorruptOrder, "%s is corrupted: page %d holds page number %d out of order (after %d)",
               tree.Shape().Title, path.Leaf().PageNo, to, from);
}

}  // namespace

int TQDBPageKeyRef::Compare(const uint8_t* entry, bool) const {
    return Order(m_pageNo, LoadLE<int32_t>(entry));
}

int TQDBPageKeyRef::CompareKeys(const uint8_t* a, const uint8_t* b) const {
    return Order(LoadLE<int32_t>(a), LoadLE<int32_t>(b));
}

bool TQDBPageKeyRef::InOrder(const uint8_t* a, const uint8_t* b) const {
    return CompareKeys(a, b) < 0;
}

TQDBBTreePageIndex::TQDBBTreePageIndex(TQDBPageManager& pageManager)
    : TQDBBTreePageIndex(pageManager, "Page index") {}

TQDBBTreePageIndex::TQDBBTreePageIndex(TQDBPageManager& pageManager, std::string title)
    : m_tree(pageManager,
             TQDBBTreeShape{TQDBPageKeyRef::kKeySize, TQDBPageKeyRef::kDataSize, std::move(title)}) {}

TQDBBTreePageIndex::~TQDBBTreePageIndex() = default;

void TQDBBTreePageIndex::CreateRoot(int32_t session) {
    m_tree.CreateRoot(session);
}

void TQDBBTreePageIndex::ReadAt(int32_t session, const TQDBKeyPath& path, int32_t& pageNo,
                                uint16_t& value) const {
    uint8_t entry[TQDBPageKeyRef::kKeySize + TQDBPageKeyRef::kDataSize];
    m_tree.ReadEntry(session, path, entry);
    pageNo = LoadLE<int32_t>(entry);
    value = LoadLE<uint16_t>(entry + TQDBPageKeyRef::kKeySize);
}

bool TQDBBTreePageIndex::First(int32_t session, int32_t& pageNo, uint16_t& value) {
    TQDBKeyPath path;
    if (!m_tree.First(session, path)) return false;
    ReadAt(session, path, pageNo, value);
    return true;
}

bool TQDBBTreePageIndex::Last(int32_t session, int32_t& pageNo, uint16_t& value) {
    TQDBKeyPath path;
    if (!m_tree.Last(session, path)) return false;
    ReadAt(session, path, pageNo, value);
    return true;
}

bool TQDBBTreePageIndex::Next(int32_t session, int32_t& pageNo, uint16_t& value) {
    TQDBKeyPath path;
    if (!m_tree.Seek(session, TQDBPageKeyRef(pageNo), TQDBSeekBias::Upper, path)) return false;
    const int32_t from = pageNo;
    ReadAt(session, path, pageNo, value);
    CheckStep(m_tree, path, from, pageNo, true);
    return true;
}

bool TQDBBTreePageIndex::Prior(int32_t session, int32_t& pageNo, uint16_t& value) {
    TQDBKeyPath path;
    m_tree.Seek(session, TQDBPageKeyRef(pageNo), TQDBSeekBias::Lower, path);
    if (!m_tree.Prior(session, path)) return false;
    const int32_t from = pageNo;
    ReadAt(session, path, pageNo, value);
    CheckStep(m_tree, path, from, pageNo, false);
    return true;
}

bool TQDBBTreePageIndex::Locate(int32_t session, int32_t pageNo, TQDBKeyPath& path) const {
    if (!m_tree.Seek(session, TQDBPageKeyRef(pageNo), TQDBSeekBias::Lower, path)) return false;
    int32_t found = 0;
    uint16_t value = 0;
    ReadAt(session, path, found, value);
    return found == pageNo;
}

bool TQDBBTreePageIndex::Find(int32_t session, int32_t pageNo, uint16_t& value) {
    TQDBKeyPath path;
    if (!Locate(session, pageNo, path)) return false;
    int32_t found = 0;
    ReadAt(session, path, found, value);
    return true;
}

void TQDBBTreePageIndex::Store(int32_t session, int32_t pageNo, int64_t value, bool found,
                               const TQDBKeyPath& path) {
    if (value < 0 || value > 0xFFFF) RaiseError(kErrIndexInvalidParams, "Index error: invalid params");
    if (value == 0) {
        if (found) m_tree.DeleteAt(session, path);
        return;
    }
    uint8_t entry[TQDBPageKeyRef::kKeySize + TQDBPageKeyRef::kDataSize];
    StoreLE<int32_t>(entry, pageNo);
    StoreLE<uint16_t>(entry + TQDBPageKeyRef::kKeySize, static_cast<uint16_t>(value));
    if (found) {
        m_tree.WriteLeafData(session, path, entry + TQDBPageKeyRef::kKeySize);
    } else {
        m_tree.Insert(session, TQDBPageKeyRef(pageNo), entry);
    }
}

void TQDBBTreePageIndex::AddValue(int32_t session, int32_t pageNo, int32_t amount) {
    TQDBKeyPath path;
    uint16_t old = 0;
    const bool found = Locate(session, pageNo, path);
    if (found) {
        int32_t ignored = 0;
        ReadAt(session, path, ignored, old);
    }
    Store(session, pageNo, int64_t(old) + amount, found, path);
}

void TQDBBTreePageIndex::SetValue(int32_t session, int32_t pageNo, uint16_t value, bool subtract) {
    TQDBKeyPath path;
    const bool found = Locate(session, pageNo, path);
    if (!subtract) {
        Store(session, pageNo, value, found, path);
        return;
    }
    if (!found) RaiseError(kErrIndexInvalidPageNo, "Index error: invalid page number");
    int32_t ignored = 0;
    uint16_t old = 0;
    ReadAt(session, path, ignored, old);
    Store(session, pageNo, int64_t(old) - value, found, path);
}

int32_t TQDBBTreePageIndex::FindPageWithRoom(int32_t session,
                                             const std::function<bool(int32_t, uint16_t)>& test) {
    // The entries of one leaf, read from the page in one go: backward from
    // the last leaf's end, forward from the first leaf's start.
    auto scan = [&](int32_t leafNo, bool backward) -> int32_t {
        TQDBBTreePage leaf = FetchBTreePage(m_tree.PageManager(), session, leafNo, m_tree.Shape());
        const int32_t n = leaf.Count();
        for (int32_t k = 0; k < n; ++k) {
            const uint8_t* entry = leaf.Entry(backward ? n - 1 - k : k);
            const int32_t pageNo = LoadLE<int32_t>(entry);
            if (test(pageNo, LoadLE<uint16_t>(entry + TQDBPageKeyRef::kKeySize))) return pageNo;
        }
        return -1;
    };
    TQDBKeyPath path;
    if (!m_tree.Last(session, path)) return -1;
    const int32_t lastLeaf = path.Leaf().PageNo;
    int32_t found = scan(lastLeaf, true);
    if (found >= 0) return found;
    m_tree.First(session, path);
    if (path.Leaf().PageNo == lastLeaf) return -1;  // one leaf: already examined
    return scan(path.Leaf().PageNo, false);
}

int64_t TQDBBTreePageIndex::SumValues(int32_t session) {
    // Leaf by leaf: every entry of a leaf read from the page in one go, then
    // on from the leaf's last entry to the next leaf.
    TQDBKeyPath path;
    int64_t sum = 0;
    for (bool more = m_tree.First(session, path); more; more = m_tree.Next(session, path)) {
        TQDBKeyPathLevel& at = path.Leaf();
        {
            TQDBBTreePage leaf = FetchBTreePage(m_tree.PageManager(), session, at.PageNo, m_tree.Shape());
            const int32_t n = std::min(leaf.Count(), at.Count);
            for (int32_t k = at.Position; k < n; ++k) {
                sum += LoadLE<uint16_t>(leaf.Entry(k) + TQDBPageKeyRef::kKeySize);
            }
        }
        if (at.Count <= 0) break;
        at.Position = at.Count - 1;
    }
    return sum;
}

void TQDBBTreePageIndex::Drop(int32_t session) {
    m_tree.Drop(session);
}

void TQDBBTreePageIndex::CheckIntegrity(int32_t session) {
    m_tree.CheckIntegrity(session, TQDBPageKeyRef());
}

}  // namespace qdb

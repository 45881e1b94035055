// Leaf and node entry handling. Node entries are built in a small local
// buffer (key, then the child number) and inserted like any other entry, so
// the page's own bookkeeping (growth, count) stays in one place.
#include "tables/QDBBTreeController.h"

#include <cstring>
#include <vector>

#include "store/QDBByteIO.h"
#include "store/QDBExcept.h"
#include "tables/QDBBTreeErrors.h"

namespace qdb {

// Rejecting node pages here means every Data and SetData offset past the key lands in leaf data,
// never in a child number.
TQDBBTreeLeafController::TQDBBTreeLeafController(TQDBBTreePage& page) : TQDBBTreeController(page) {
    if (!page.IsLeaf()) RaiseError(kErrInternalIndex, "Internal index error");
}

// The caller keeps size within the leaf-data part of the entry; MutableEntry raises for i outside
// [0, Count()) and marks the page dirty.
void TQDBBTreeLeafController::SetData(int32_t i, const uint8_t* data, int32_t size) {
    std::memcpy(m_page.MutableEntry(i) + m_page.KeySize(), data, size_t(size));
}

// The entries must be sorted so that EntryBeforeTarget holds on a prefix. Example with results
// 1,1,0,0,-1: Lower treats r > 0 as before and returns 2; Upper treats r >= 0 as before and
// returns 4.
int32_t TQDBBTreeLeafController::Search(const IQDBBTreeComparer& cmp, TQDBSeekBias bias) const {
    return PartitionPoint(0, Count(), [&](int32_t i) {
        const int r = cmp.Compare(Entry(i), true);
        // kUndecided only has meaning in a node. In a leaf, the value 2 would pass as an ordinary
        // "goes after", so it is raised instead.
        if (r == IQDBBTreeComparer::kUndecided) RaiseError(kErrInternalIndex, "Internal index error");
        return EntryBeforeTarget(r, bias);
    });
}

TQDBBTreeNodeController::TQDBBTreeNodeController(TQDBBTreePage& page) : TQDBBTreeController(page) {
    if (page.IsLeaf()) RaiseError(kErrInternalIndex, "Internal index error");
}

int32_t TQDBBTreeNodeController::Child(int32_t i) const {
    const int32_t child = LoadLE<int32_t>(Entry(i) + m_page.KeySize());
    // Negative numbers and the node's own number are rejected before a caller can fetch them.
    if (child < 0 || child == m_page.PageNo()) {
        RaiseError(kErrCorruptLink, "%s is corrupted: entry %d of page %d leads to page %d", m_page.Title(),
                   i, m_page.PageNo(), child);
    }
    return child;
}

void TQDBBTreeNodeController::CheckNotEmpty() const {
    if (Count() == 0) {
        RaiseError(kErrCorruptEmptyNode, "%s is corrupted: node page %d has no entries", m_page.Title(),
                   m_page.PageNo());
    }
}

void TQDBBTreeNodeController::SetKey(int32_t i, const uint8_t* key) {
    std::memcpy(m_page.MutableEntry(i), key, size_t(m_page.KeySize()));
}

void TQDBBTreeNodeController::InsertEntry(int32_t pos, const uint8_t* key, int32_t child) {
    // The buffer is zero-filled so that any bytes of the entry past the key and the 4-byte child,
    // such as counts data when the page carries it, start at zero.
    std::vector<uint8_t> entry(size_t(m_page.EntrySize()), 0);
    std::memcpy(entry.data(), key, size_t(m_page.KeySize()));
    StoreLE<int32_t>(entry.data() + m_page.KeySize(), child);
    m_page.Insert(pos, entry.data(), 1);
}

int32_t TQDBBTreeNodeController::FindChild(int32_t child) const {
    for (int32_t i = 0; i < Count(); ++i) {
        // This is a linear scan because entries are ordered by key, not by child number. It reads
        // the raw number without Child's checks, so a corrupt value simply fails to match.
        if (LoadLE<int32_t>(Entry(i) + m_page.KeySize()) == child) return i;
    }
    return -1;
}

}  // namespace qdb

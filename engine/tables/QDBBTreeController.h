// Entry handling on one index page, by kind of page: TQDBBTreeLeafController
// for leaves (key + the tree's leaf data), TQDBBTreeNodeController for nodes
// (key + child page number). A controller works on a page held by the caller
// and never outlives it. Tables layer; calls the store layer through
// TQDBBTreePage only.
#pragma once

#include <cstdint>

#include "tables/QDBBTreeComparer.h"
#include "tables/QDBBTreePage.h"

namespace qdb {

class TQDBBTreeController {
public:
    int32_t Count() const { return m_page.Count(); }
    const uint8_t* Entry(int32_t i) const { return m_page.Entry(i); }
    TQDBBTreePage& Page() const { return m_page; }

    // The first position p in [first, last) for which before(p) is false,
    // last when before holds everywhere; before must hold on a prefix of the
    // range (binary search).
    template <typename Before>
    static int32_t PartitionPoint(int32_t first, int32_t last, Before before) {
        while (first < last) {
            const int32_t mid = first + (last - first) / 2;
            if (before(mid)) {
                first = mid + 1;
            } else {
                last = mid;
            }
        }
        return first;
    }

protected:
    explicit TQDBBTreeController(TQDBBTreePage& page) : m_page(page) {}
    TQDBBTreePage& m_page;
};

class TQDBBTreeLeafController : public TQDBBTreeController {
public:
    // Raises "Internal index error" when the page is a node.
    explicit TQDBBTreeLeafController(TQDBBTreePage& page);

    const uint8_t* Data(int32_t i) const { return Entry(i) + m_page.KeySize(); }
    // Overwrites the leaf data of entry i.
    void SetData(int32_t i, const uint8_t* data, int32_t size);
    // The search position of the item: the first entry the item does not go
    // after (Lower) or goes before (Upper); Count() when there is none.
    int32_t Search(const IQDBBTreeComparer& cmp, TQDBSeekBias bias) const;
    // Inserts one entry (key and leaf data, EntrySize() bytes) before pos.
    void InsertEntry(int32_t pos, const uint8_t* entry) { m_page.Insert(pos, entry, 1); }
};

class TQDBBTreeNodeController : public TQDBBTreeController {
public:
    // Raises "Internal index error" when the page is a leaf.
    explicit TQDBBTreeNodeController(TQDBBTreePage& page);

    // The child page of entry i. Raises a corrupted error for a negative
    // number or one that names the node itself.
    int32_t Child(int32_t i) const;
    // Raises the corrupted empty-node error when the node has no entries
    // (nothing to descend into).
    void CheckNotEmpty() const;
    void SetKey(int32_t i, const uint8_t* key);
    // Inserts (key, child) before pos.
    void InsertEntry(int32_t pos, const uint8_t* key, int32_t child);
    // The position of the entry leading to child, -1 when none does.
    int32_t FindChild(int32_t child) const;
};

}  // namespace qdb

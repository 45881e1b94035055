// Insert and split.
//
// An entry goes into its leaf first, the page image growing in memory when
// the page is full; an overflowing page is then split:
//  - the root moves its first N div 2 entries to a new left page and the rest
//    to a new right page, becomes a node (whatever it was) and keeps two
//    entries: an all-zero key for the left page and the right page's first
//    key for the right page. Its page number never changes.
//  - any other page moves its upper N - N div 2 entries to a new page linked
//    in after it, and the new page's first key goes into the parent right
//    behind the split page's entry; the parent may split in turn.
// New pages start as a copy of the split page's header. The path from the
// descent stays valid above the level being split, which is all a split
// needs.
#include <cstring>
#include <vector>

#include "store/QDBExcept.h"
#include "store/QDBPageFormat.h"
#include "store/QDBPageManager.h"
#include "tables/QDBBTree.h"
#include "tables/QDBBTreeController.h"
#include "tables/QDBBTreeErrors.h"

namespace qdb {

TQDBBTreePage TQDBBTree::NewPage(int32_t session) {
    TQDBPageHandle handle = m_pm.AddPage(session, PageTypeCode(TQDBPageType::TableIndex));
    handle.MarkDirty();
    TQDBBTreePage::Initialize(*handle, false, true, m_shape.KeySize);
    return TQDBBTreePage(std::move(handle), m_shape);
}

TQDBBTreePage TQDBBTree::FetchSibling(int32_t session, const TQDBBTreePage& page, int32_t siblingNo,
                                      bool isPrevious) {
    if (siblingNo == page.PageNo()) {
        RaiseError(kErrCorruptSiblingLink, "%s is corrupted: page %d is linked to itself", m_shape.Title,
                   page.PageNo());
    }
    TQDBBTreePage sibling = Fetch(session, siblingNo);
    const int32_t back = isPrevious ? sibling.NextPage() : sibling.PrevPage();
    if (back != page.PageNo()) {
        RaiseError(kErrCorruptSiblingLink,
                   "%s is corrupted: page %d links to page %d, which links to page %d", m_shape.Title,
                   page.PageNo(), siblingNo, back);
    }
    if (!sibling.SameLayout(page)) {
        RaiseError(kErrCorruptLayout, "%s is corrupted: sibling pages %d and %d differ in their layout",
                   m_shape.Title, page.PageNo(), siblingNo);
    }
    return sibling;
}

void TQDBBTree::Insert(int32_t session, const IQDBBTreeComparer& cmp, const uint8_t* entry) {
    TQDBKeyPath path;
    Descend(session, cmp, TQDBSeekBias::Lower, path);
    InsertAt(session, path, entry);
}

void TQDBBTree::InsertAt(int32_t session, const TQDBKeyPath& path, const uint8_t* entry) {
    if (path.Empty()) RaiseError(kErrInvalidKeyPath, "Invalid index key path");
    const int level = path.Depth() - 1;
    TQDBBTreePage leaf = Fetch(session, path.Leaf().PageNo);
    TQDBBTreeLeafController ctl(leaf);
    const int32_t pos = path.Leaf().Position;
    if (pos < 0 || pos > leaf.Count()) RaiseError(kErrIndexInvalidPosition, "Index error: invalid position");
    std::vector<uint8_t> padded(size_t(leaf.EntrySize()), 0);
    std::memcpy(padded.data(), entry, size_t(LeafEntrySize()));
    ctl.InsertEntry(pos, padded.data());
    // A new first entry of a leaf lowers the smallest key of its subtree.
    if (pos == 0) SetSeparator(session, path, level, entry);
    if (leaf.Overflows()) Split(session, path, level, std::move(leaf));
}

void TQDBBTree::Split(int32_t session, const TQDBKeyPath& path, int level, TQDBBTreePage page) {
    if (level == 0) {
        SplitRoot(session, std::move(page));
        return;
    }
    const int32_t count = page.Count();
    const int32_t half = count / 2;
    TQDBBTreePage right = NewPage(session);
    right.CopyHeaderFrom(page);
    right.SetRoot(false);
    right.Insert(0, page.Entry(half), count - half);
    page.Remove(half, count - half);

    const int32_t oldNext = page.NextPage();
    right.SetPrevPage(page.PageNo());
    right.SetNextPage(oldNext);
    if (oldNext != kNoPage) {
        TQDBBTreePage after = FetchSibling(session, page, oldNext, false);
        after.SetPrevPage(right.PageNo());
    }
    page.SetNextPage(right.PageNo());

    const std::vector<uint8_t> key(right.Entry(0), right.Entry(0) + m_shape.KeySize);
    const int32_t pageNo = page.PageNo();
    const int32_t rightNo = right.PageNo();
    page.Release();
    right.Release();

    const TQDBKeyPathLevel& up = path.Level(level - 1);
    TQDBBTreePage parent = Fetch(session, up.PageNo);
    TQDBBTreeNodeController node(parent);
    if (up.Position >= node.Count() || node.Child(up.Position) != pageNo) {
        RaiseError(kErrCorruptStalePath, "%s is corrupted: entry %d of page %d does not lead to page %d",
                   m_shape.Title, up.Position, up.PageNo, pageNo);
    }
    node.InsertEntry(up.Position + 1, key.data(), rightNo);
    if (parent.Overflows()) Split(session, path, level - 1, std::move(parent));
}

void TQDBBTree::SplitRoot(int32_t session, TQDBBTreePage root) {
    const int32_t count = root.Count();
    const int32_t half = count / 2;
    TQDBBTreePage left = NewPage(session);
    TQDBBTreePage right = NewPage(session);
    left.CopyHeaderFrom(root);
    right.CopyHeaderFrom(root);
    left.SetRoot(false);
    right.SetRoot(false);
    left.Insert(0, root.Entry(0), half);
    right.Insert(0, root.Entry(half), count - half);
    left.SetPrevPage(kNoPage);
    left.SetNextPage(right.PageNo());
    right.SetPrevPage(left.PageNo());
    right.SetNextPage(kNoPage);

    const std::vector<uint8_t> zero(size_t(m_shape.KeySize), 0);
    const std::vector<uint8_t> key(right.Entry(0), right.Entry(0) + m_shape.KeySize);
    root.Remove(0, count);
    root.SetLeaf(false);
    TQDBBTreeNodeController node(root);
    node.InsertEntry(0, zero.data(), left.PageNo());
    node.InsertEntry(1, key.data(), right.PageNo());
}

}  // namespace qdb

// Tree creation and removal, descent, walking and entry numbers.
//
// Walking follows the route kept in the key path rather than the leaves'
// sibling links: moving to the next leaf climbs to the deepest level that has
// a further entry and descends its first edge. Every step re-reads the pages
// it passes and checks the path's positions against them, and a route can
// hold a page only once, so a damaged tree yields an error, never a loop.
//
// Descent: in a node the child is the last one whose smallest entry comes
// before the target (child 0 when none does); when the item can match only
// one entry, the last one whose smallest entry is not above the item. The separator keys decide that
// almost always; only when the comparer cannot place the item by a separator
// (a truncated prefix tie, a record identifier tie) is the first entry of that
// child's subtree read. Equal keys may straddle children; this rule finds the
// exact run boundary all the same.
#include "tables/QDBBTree.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "store/QDBExcept.h"
#include "store/QDBPageFormat.h"
#include "store/QDBPageManager.h"
#include "tables/QDBBTreeController.h"
#include "tables/QDBBTreeErrors.h"

namespace qdb {

TQDBBTree::TQDBBTree(TQDBPageManager& pageManager, TQDBBTreeShape shape)
    : m_pm(pageManager), m_shape(std::move(shape)) {
    // The check requires room for two of the widest entries. With 3000 bytes of room after the
    // header, KeySize 1000 and LeafDataSize 600, widest is at least 1600, and 3000 < 3200 raises.
    const int64_t room = int64_t(m_pm.DataSize()) - kBTreeHeaderSize;
    const int64_t widest = int64_t(m_shape.KeySize) + std::max(m_shape.LeafDataSize, kBTreeNodeDataSize);
    // Keys of zero bytes or over 0xFFFF bytes are rejected whatever the page size.
    if (m_shape.KeySize <= 0 || m_shape.KeySize > 0xFFFF || m_shape.LeafDataSize < 0 || room < 2 * widest) {
        RaiseError(kErrIndexKeyTooLarge,
                   "%s: a key of %d bytes does not fit twice in a page of %d data bytes", m_shape.Title,
                   m_shape.KeySize, int(m_pm.DataSize()));
    }
}

int32_t TQDBBTree::RootOrRaise() const {
    // m_root is -1 before CreateRoot and after Drop.
    if (m_root < 0) RaiseError(kErrInvalidPageNumber, "Invalid page number");
    return m_root;
}

TQDBBTreePage TQDBBTree::Fetch(int32_t session, int32_t pageNo) const {
    return FetchBTreePage(m_pm, session, pageNo, m_shape);
}

void TQDBBTree::CreateRoot(int32_t session) {
    TQDBPageHandle handle = m_pm.AddPage(session, PageTypeCode(TQDBPageType::TableIndex));
    TQDBBTreePage::Initialize(*handle, true, true, m_shape.KeySize);
    // MarkDirty keeps the new root in the session's changes.
    handle.MarkDirty();
    m_root = handle->PageNo();
}

// The seen set keeps a page reached twice through a damaged node from being listed or freed twice.
// Children are pushed right to left, so popping visits them left to right with the root first.
std::vector<int32_t> TQDBBTree::CollectPages(int32_t session) const {
    std::vector<int32_t> pages;
    std::unordered_set<int32_t> seen;
    std::vector<int32_t> stack{RootOrRaise()};
    seen.insert(m_root);
    while (!stack.empty()) {
        const int32_t pageNo = stack.back();
        stack.pop_back();
        pages.push_back(pageNo);
        TQDBBTreePage page = Fetch(session, pageNo);
        if (page.IsLeaf()) continue;
        TQDBBTreeNodeController node(page);
        for (int32_t i = node.Count() - 1; i >= 0; --i) {
            const int32_t child = node.Child(i);
            if (seen.insert(child).second) stack.push_back(child);
        }
    }
    return pages;
}

void TQDBBTree::Drop(int32_t session) {
    if (m_root < 0) return;
    for (int32_t pageNo : CollectPages(session)) m_pm.FreePage(session, pageNo);
    m_root = -1;
}

void TQDBBTree::Empty(int32_t session) {
    const std::vector<int32_t> pages = CollectPages(session);
    // Starting at 1 skips pages[0], the root, so the root number stays the same while every other
    // page is freed.
    for (size_t i = 1; i < pages.size(); ++i) m_pm.FreePage(session, pages[i]);
    TQDBPageHandle handle = m_pm.GetPage(session, m_root, true, PageTypeCode(TQDBPageType::TableIndex));
    handle.MarkDirty();
    TQDBBTreePage::Initialize(*handle, true, true, m_shape.KeySize);
}

// ---- walking ----

void TQDBBTree::DescendEdge(int32_t session, TQDBKeyPath& path, int32_t pageNo, bool leftmost) const {
    for (;;) {
        TQDBBTreePage page = Fetch(session, pageNo);
        const int32_t count = page.Count();
        if (page.IsLeaf()) {
            // An empty leaf, which only the root may be, gets position 0 even for the last edge,
            // because count - 1 would be -1.
            path.Push(pageNo, leftmost ? 0 : std::max(count - 1, 0), count, m_shape.Title.c_str());
            return;
        }
        TQDBBTreeNodeController node(page);
        // CheckNotEmpty stops count - 1 from becoming Child(-1) on a node with no entries.
        node.CheckNotEmpty();
        const int32_t pos = leftmost ? 0 : count - 1;
        path.Push(pageNo, pos, count, m_shape.Title.c_str());
        pageNo = node.Child(pos);
    }
}

TQDBBTreePage TQDBBTree::FetchLevel(int32_t session, TQDBKeyPath& path, int level) const {
    TQDBKeyPathLevel& lv = path.Level(level);
    TQDBBTreePage page = Fetch(session, lv.PageNo);
    lv.Count = page.Count();
    // A position equal to the count is accepted here, since a leaf path may stand past its last
    // entry.
    if (lv.Position < 0 || lv.Position > lv.Count) {
        RaiseError(kErrIndexInvalidPosition, "Index error: invalid position");
    }
    return page;
}

bool TQDBBTree::MoveLeaf(int32_t session, TQDBKeyPath& path, bool forward) const {
    // The climb starts at the leaf's parent. It stops at the deepest node that has a further child
    // in the walking direction.
    for (int level = path.Depth() - 2; level >= 0; --level) {
        TQDBBTreePage page = FetchLevel(session, path, level);
        TQDBBTreeNodeController node(page);
        TQDBKeyPathLevel& lv = path.Level(level);
        // A node position must name a child, so position == count is corrupt at node levels,
        // unlike leaves.
        if (lv.Position >= lv.Count) RaiseError(kErrIndexInvalidPosition, "Index error: invalid position");
        const bool more = forward ? lv.Position + 1 < lv.Count : lv.Position > 0;
        if (!more) continue;
        lv.Position += forward ? 1 : -1;
        const int32_t child = node.Child(lv.Position);
        // The node is released before descending so no page stays held across the walk down.
        page.Release();
        // Truncate drops the levels below the moved node, and DescendEdge rebuilds them down the
        // first edge (forward) or the last edge (back).
        path.Truncate(level + 1);
        DescendEdge(session, path, child, forward);
        return true;
    }
    return false;
}

bool TQDBBTree::SkipEmptyLeaves(int32_t session, TQDBKeyPath& path, bool forward) const {
    if (path.Leaf().Count > 0) return true;
    // The copy lets the path be restored when no non-empty leaf follows. This gives First and Last
    // their root-leaf, position 0 result on an empty tree.
    const TQDBKeyPath start = path;
    while (MoveLeaf(session, path, forward)) {
        if (path.Leaf().Count > 0) return true;
    }
    path = start;
    return false;
}

bool TQDBBTree::First(int32_t session, TQDBKeyPath& path) const {
    path.Clear();
    DescendEdge(session, path, RootOrRaise(), true);
    return SkipEmptyLeaves(session, path, true);
}

bool TQDBBTree::Last(int32_t session, TQDBKeyPath& path) const {
    path.Clear();
    DescendEdge(session, path, RootOrRaise(), false);
    return SkipEmptyLeaves(session, path, false);
}

bool TQDBBTree::Next(int32_t session, TQDBKeyPath& path) const {
    if (path.Empty()) RaiseError(kErrInvalidKeyPath, "Invalid index key path");
    {
        TQDBBTreePage leaf = FetchLevel(session, path, path.Depth() - 1);
        TQDBKeyPathLevel& lv = path.Leaf();
        if (lv.Position + 1 < lv.Count) {
            ++lv.Position;
            return true;
        }
        // At position == count, past the end, Next answers false without moving. From count - 1 it
        // goes on to the next leaf.
        if (lv.Position >= lv.Count) return false;  // past the end already
    }
    const TQDBKeyPath start = path;
    while (MoveLeaf(session, path, true)) {
        if (path.Leaf().Count > 0) return true;
    }
    path = start;
    return false;
}

bool TQDBBTree::Prior(int32_t session, TQDBKeyPath& path) const {
    if (path.Empty()) RaiseError(kErrInvalidKeyPath, "Invalid index key path");
    {
        TQDBBTreePage leaf = FetchLevel(session, path, path.Depth() - 1);
        TQDBKeyPathLevel& lv = path.Leaf();
        // From a past-the-end path (position == count > 0) this step lands on count - 1, the last
        // entry.
        if (lv.Position > 0) {
            --lv.Position;
            return true;
        }
    }
    const TQDBKeyPath start = path;
    while (MoveLeaf(session, path, false)) {
        if (path.Leaf().Count > 0) return true;
    }
    path = start;
    return false;
}

// ---- descent ----

bool TQDBBTree::ChildMinBefore(int32_t session, const TQDBBTreeNodeController& node, int32_t i,
                               const IQDBBTreeComparer& cmp, TQDBSeekBias bias,
                               const TQDBKeyPath& route) const {
    // Only an undecided answer on the separator costs the extra descent below.
    const int r = cmp.Compare(node.Entry(i), false);
    if (r != IQDBBTreeComparer::kUndecided) return EntryBeforeTarget(r, bias);
    // The separator cannot place the item: compare with the first entry of
    // the child's subtree instead.
    TQDBKeyPath edge = route;
    // The descent works on a copy, so the caller's route is not extended.
    DescendEdge(session, edge, node.Child(i), true);
    TQDBBTreePage leaf = Fetch(session, edge.Leaf().PageNo);
    // A leaf with no entries under a node contradicts the rule that only the root may be empty.
    if (leaf.Count() == 0) {
        RaiseError(kErrCorruptEmptyNode, "%s is corrupted: page %d below entry %d of page %d has no entries",
                   m_shape.Title, leaf.PageNo(), i, node.Page().PageNo());
    }
    const int r2 = cmp.Compare(leaf.Entry(0), true);
    // A leaf entry must always be placeable, so an undecided answer here raises an internal error
    // rather than a corruption error.
    if (r2 == IQDBBTreeComparer::kUndecided) RaiseError(kErrInternalIndex, "Internal index error");
    return EntryBeforeTarget(r2, bias);
}

void TQDBBTree::Descend(int32_t session, const IQDBBTreeComparer& cmp, TQDBSeekBias bias,
                        TQDBKeyPath& path) const {
    path.Clear();
    int32_t pageNo = RootOrRaise();
    // When only one entry can match, nodes search with the Upper bias, giving the last child whose
    // smallest entry is not above the item. Leaves still use the caller's bias.
    const TQDBSeekBias nodeBias = cmp.MatchesOneEntry() ? TQDBSeekBias::Upper : bias;
    for (;;) {
        TQDBBTreePage page = Fetch(session, pageNo);
        const int32_t count = page.Count();
        if (page.IsLeaf()) {
            const int32_t pos = TQDBBTreeLeafController(page).Search(cmp, bias);
            path.Push(pageNo, pos, count, m_shape.Title.c_str());
            return;
        }
        TQDBBTreeNodeController node(page);
        node.CheckNotEmpty();
        // The route so far plus this node guards the boundary descents.
        path.Push(pageNo, 0, count, m_shape.Title.c_str());
        // Subtracting 1 turns the first child not before the target into the last child that is.
        // With 4 entries, where children 1 and 2 come before the target and 3 does not, 3 - 1
        // picks child 2. When child 1 already fails, the result is child 0.
        const int32_t child =
            TQDBBTreeController::PartitionPoint(
                1, count, [&](int32_t i) { return ChildMinBefore(session, node, i, cmp, nodeBias, path); }) -
            1;
        path.Leaf().Position = child;
        pageNo = node.Child(child);
    }
}

bool TQDBBTree::Seek(int32_t session, const IQDBBTreeComparer& cmp, TQDBSeekBias bias,
                     TQDBKeyPath& path) const {
    Descend(session, cmp, bias, path);
    // A position equal to the leaf's count means the target lies behind this leaf, so the walk
    // moves on to the first entry of the next non-empty leaf.
    if (path.Leaf().Position < path.Leaf().Count) return true;
    const TQDBKeyPath end = path;
    while (MoveLeaf(session, path, true)) {
        if (path.Leaf().Count > 0) return true;
    }
    // When no later entry exists, the path is restored to stand past the end, which is where Prior
    // finds the last entry.
    path = end;
    return false;
}

bool TQDBBTree::IsOnEntry(int32_t session, const TQDBKeyPath& path) const {
    if (path.Empty()) return false;
    TQDBBTreePage leaf = Fetch(session, path.Leaf().PageNo);
    // The count is read from the page rather than taken from the path, which may be stale.
    return path.Leaf().Position >= 0 && path.Leaf().Position < leaf.Count();
}

bool TQDBBTree::RouteIsCurrent(int32_t session, TQDBKeyPath& path) const {
    if (path.Empty() || path.Level(0).PageNo != RootOrRaise()) return false;
    // A path kept across changes may name freed or reused pages. Their fetch errors count as "not
    // current" instead of propagating.
    try {
        for (int level = 0; level < path.Depth(); ++level) {
            TQDBKeyPathLevel& lv = path.Level(level);
            TQDBBTreePage page = Fetch(session, lv.PageNo);
            lv.Count = page.Count();
            if (lv.Position < 0 || lv.Position >= lv.Count) return false;
            const bool last = level + 1 == path.Depth();
            // A leaf must appear exactly at the path's last level. A leaf met earlier, or a node
            // at the end, means the tree's depth has changed.
            if (page.IsLeaf() != last) return false;
            if (!last && TQDBBTreeNodeController(page).Child(lv.Position) != path.Level(level + 1).PageNo)
                return false;
        }
    } catch (const EQDBException&) {
        return false;
    }
    return true;
}

void TQDBBTree::ReadEntry(int32_t session, const TQDBKeyPath& path, uint8_t* out) const {
    if (path.Empty()) RaiseError(kErrInvalidKeyPath, "Invalid index key path");
    TQDBBTreePage leaf = Fetch(session, path.Leaf().PageNo);
    TQDBBTreeLeafController ctl(leaf);
    std::memcpy(out, ctl.Entry(path.Leaf().Position), size_t(LeafEntrySize()));
}

void TQDBBTree::WriteLeafData(int32_t session, const TQDBKeyPath& path, const uint8_t* data) {
    if (path.Empty()) RaiseError(kErrInvalidKeyPath, "Invalid index key path");
    TQDBBTreePage leaf = Fetch(session, path.Leaf().PageNo);
    TQDBBTreeLeafController(leaf).SetData(path.Leaf().Position, data, m_shape.LeafDataSize);
}

// ---- entry numbers ----

void TQDBBTree::RouteByPositions(int32_t session, TQDBKeyPath& path) const {
    // Existing page numbers in the path are ignored. Each level is re-derived from its parent's
    // child at the stored position, starting from the root.
    int32_t pageNo = RootOrRaise();
    for (int level = 0; level < path.Depth(); ++level) {
        TQDBBTreePage page = Fetch(session, pageNo);
        TQDBKeyPathLevel& lv = path.Level(level);
        const bool last = level == path.Depth() - 1;
        if (page.IsLeaf() != last || lv.Position < 0 || lv.Position >= page.Count()) {
            RaiseError(kErrInvalidKeyPath, "Invalid index key path");
        }
        lv.PageNo = pageNo;
        lv.Count = page.Count();
        if (!last) pageNo = TQDBBTreeNodeController(page).Child(lv.Position);
    }
}

int64_t TQDBBTree::CountEntries(int32_t session) const {
    TQDBKeyPath path;
    path.Clear();
    DescendEdge(session, path, RootOrRaise(), true);
    int64_t total = path.Leaf().Count;
    while (MoveLeaf(session, path, true)) total += path.Leaf().Count;
    return total;
}

int64_t TQDBBTree::NumberOfPath(int32_t session, const TQDBKeyPath& target) const {
    if (target.Empty()) RaiseError(kErrInvalidKeyPath, "Invalid index key path");
    TQDBKeyPath path;
    DescendEdge(session, path, RootOrRaise(), true);
    int64_t before = 0;
    for (;;) {
        // The target's leaf is matched by page number alone, as leaves are visited in key order.
        if (path.Leaf().PageNo == target.Leaf().PageNo) {
            if (target.Leaf().Position < 0 || target.Leaf().Position >= path.Leaf().Count)
                RaiseError(kErrIndexInvalidPosition, "Index error: invalid position");
            // With leaves of 5 and 3 entries, a target at position 1 of the second leaf gives 5 +
            // 1 + 1 = 7.
            return before + target.Leaf().Position + 1;
        }
        before += path.Leaf().Count;
        // Running off the last leaf means the target's page is not a leaf of this tree.
        if (!MoveLeaf(session, path, true)) RaiseError(kErrInvalidKeyPath, "Invalid index key path");
    }
}

void TQDBBTree::PathOfNumber(int32_t session, int64_t number, TQDBKeyPath& path) const {
    path.Clear();
    DescendEdge(session, path, RootOrRaise(), true);
    // The range check comes after DescendEdge, so a tree without a root raises the root error
    // first.
    if (number < 1) RaiseError(kErrIndexInvalidParams, "Index error: invalid params");
    int64_t before = 0;
    bool any = false;
    for (;;) {
        const int32_t count = path.Leaf().Count;
        any = any || count > 0;
        // Number 7 over leaves of 5 and 3 entries: 7 <= 5 fails, before becomes 5, then 7 <= 8
        // holds and the position is 7 - 5 - 1 = 1.
        if (number <= before + count) {
            path.Leaf().Position = static_cast<int32_t>(number - before - 1);
            return;
        }
        before += count;
        if (!MoveLeaf(session, path, true)) break;
    }
    // An empty tree and a number past the last entry raise different errors.
    if (!any) RaiseError(kErrEmptyIndex, "Cannot retreive record from empty index");
    RaiseError(kErrRecNoTooLarge, "Cannot set RecNo greater than RecordCount");
}

}  // namespace qdb

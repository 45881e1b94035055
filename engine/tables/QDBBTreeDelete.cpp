// Delete and merge.
//
// After an entry leaves its leaf, a page other than the root whose entries
// fill less than half of its room is merged with a sibling of its level:
//  1. into the previous page when the entries of both fit one page with room
//     to spare; the previous page takes over the next link;
//  2. otherwise into the next page under the same test, in front of its
//     entries; the next page takes over the previous link and its separator
//     becomes the merged page's smallest key;
// and the emptied page is freed and its entry removed from the parent, which
// may underflow in turn. A page that lost its last entry always goes (there
// is nothing to move), so no empty page is ever left below the root.
//
// Entry 0 of a node is never compared, so its key may be stale or zero; when
// a node's entry 0 is about to become an inner entry of a merged page it first
// takes its separator. Removing the first entry of any page raises the
// smallest key of that subtree: the separator above is rewritten (one entry,
// at the deepest level where the route does not take entry 0).
//
// A root node left with a single child takes that child's whole content and
// the child is freed, so the tree loses a level and the root keeps its number.
// Siblings are found through their links and checked against the route and
// against their back links before anything moves.
#include <cstring>
#include <vector>

#include "store/QDBExcept.h"
#include "store/QDBPageFormat.h"
#include "store/QDBPageManager.h"
#include "tables/QDBBTree.h"
#include "tables/QDBBTreeController.h"
#include "tables/QDBBTreeErrors.h"

namespace qdb {

void TQDBBTree::DeleteAt(int32_t session, const TQDBKeyPath& path) {
    if (path.Empty()) RaiseError(kErrInvalidKeyPath, "Invalid index key path");
    const int level = path.Depth() - 1;
    {
        TQDBBTreePage leaf = Fetch(session, path.Leaf().PageNo);
        TQDBBTreeLeafController ctl(leaf);
        const int32_t pos = path.Leaf().Position;
        leaf.Remove(pos, 1);
        if (pos == 0 && leaf.Count() > 0) {
            const std::vector<uint8_t> key(leaf.Entry(0), leaf.Entry(0) + m_shape.KeySize);
            leaf.Release();
            SetSeparator(session, path, level, key.data());
        }
    }
    Rebalance(session, path, level);
}

bool TQDBBTree::SeparatorKey(int32_t session, const TQDBKeyPath& path, int level,
                             std::vector<uint8_t>& key) const {
    for (int l = level - 1; l >= 0; --l) {
        const TQDBKeyPathLevel& lv = path.Level(l);
        if (lv.Position == 0) continue;
        TQDBBTreePage page = Fetch(session, lv.PageNo);
        const uint8_t* entry = TQDBBTreeNodeController(page).Entry(lv.Position);
        key.assign(entry, entry + m_shape.KeySize);
        return true;
    }
    return false;
}

void TQDBBTree::SetSeparator(int32_t session, const TQDBKeyPath& path, int level, const uint8_t* key) {
    for (int l = level - 1; l >= 0; --l) {
        const TQDBKeyPathLevel& lv = path.Level(l);
        if (lv.Position == 0) continue;
        TQDBBTreePage page = Fetch(session, lv.PageNo);
        TQDBBTreeNodeController(page).SetKey(lv.Position, key);
        return;
    }
}

void TQDBBTree::NextSiblingPath(int32_t session, const TQDBKeyPath& path, int level, TQDBKeyPath& out) const {
    const int32_t expected = [&] {
        TQDBBTreePage page = Fetch(session, path.Level(level).PageNo);
        return page.NextPage();
    }();
    out = path;
    out.Truncate(level + 1);
    for (int l = level - 1; l >= 0; --l) {
        TQDBBTreePage page = Fetch(session, out.Level(l).PageNo);
        TQDBBTreeNodeController node(page);
        TQDBKeyPathLevel& lv = out.Level(l);
        lv.Count = node.Count();
        if (lv.Position + 1 >= lv.Count) continue;
        ++lv.Position;
        int32_t pageNo = node.Child(lv.Position);
        page.Release();
        out.Truncate(l + 1);
        for (;;) {
            TQDBBTreePage p = Fetch(session, pageNo);
            const int depth = out.Depth();
            out.Push(pageNo, 0, p.Count(), m_shape.Title.c_str());
            if (depth == level) break;
            TQDBBTreeNodeController n(p);
            n.CheckNotEmpty();
            pageNo = n.Child(0);
        }
        if (out.Level(level).PageNo == expected) return;
        break;
    }
    RaiseError(kErrCorruptSiblingLink, "%s is corrupted: page %d links to page %d, which does not follow it",
               m_shape.Title, path.Level(level).PageNo, expected);
}

void TQDBBTree::Rebalance(int32_t session, const TQDBKeyPath& path, int level) {
    if (level == 0) {
        CollapseRoot(session);
        return;
    }
    TQDBBTreePage page = Fetch(session, path.Level(level).PageNo);
    if (!page.Underflows()) return;
    if (MergeIntoPrevious(session, path, level, page)) return;
    MergeIntoNext(session, path, level, page);
}

bool TQDBBTree::MergeIntoPrevious(int32_t session, const TQDBKeyPath& path, int level, TQDBBTreePage& page) {
    const int32_t prevNo = page.PrevPage();
    if (prevNo == kNoPage) return false;
    TQDBBTreePage prev = FetchSibling(session, page, prevNo, true);
    const int32_t moved = page.Count();
    if (moved > 0 && !prev.FitsWith(moved)) return false;

    if (moved > 0) {
        if (!page.IsLeaf()) {
            std::vector<uint8_t> sep;
            if (!SeparatorKey(session, path, level, sep)) {
                RaiseError(kErrCorruptSiblingLink,
                           "%s is corrupted: page %d is first on its level but links to %d", m_shape.Title,
                           page.PageNo(), prevNo);
            }
            TQDBBTreeNodeController(page).SetKey(0, sep.data());
        }
        prev.Insert(prev.Count(), page.Entry(0), moved);
    }
    const int32_t nextNo = page.NextPage();
    prev.SetNextPage(nextNo);
    if (nextNo != kNoPage) {
        TQDBBTreePage next = FetchSibling(session, page, nextNo, false);
        next.SetPrevPage(prevNo);
    }
    const int32_t pageNo = page.PageNo();
    prev.Release();
    page.Release();
    m_pm.FreePage(session, pageNo);
    RemoveFromParent(session, path, level);
    return true;
}

bool TQDBBTree::MergeIntoNext(int32_t session, const TQDBKeyPath& path, int level, TQDBBTreePage& page) {
    const int32_t nextNo = page.NextPage();
    if (nextNo == kNoPage) return false;
    TQDBBTreePage next = FetchSibling(session, page, nextNo, false);
    const int32_t moved = page.Count();
    if (moved > 0 && !next.FitsWith(moved)) return false;

    if (moved > 0) {
        TQDBKeyPath nextPath;
        NextSiblingPath(session, path, level, nextPath);
        // The smallest key of the merged page becomes the next page's.
        std::vector<uint8_t> smallest;
        if (page.IsLeaf()) {
            smallest.assign(page.Entry(0), page.Entry(0) + m_shape.KeySize);
        } else {
            if (!SeparatorKey(session, path, level, smallest))
                smallest.assign(page.Entry(0), page.Entry(0) + m_shape.KeySize);
            TQDBBTreeNodeController(page).SetKey(0, smallest.data());
            std::vector<uint8_t> nextSep;
            if (!SeparatorKey(session, nextPath, level, nextSep)) {
                RaiseError(kErrCorruptSiblingLink,
                           "%s is corrupted: page %d follows page %d but is first on its level",
                           m_shape.Title, nextNo, page.PageNo());
            }
            TQDBBTreeNodeController(next).SetKey(0, nextSep.data());
        }
        next.Insert(0, page.Entry(0), moved);
        SetSeparator(session, nextPath, level, smallest.data());
    }
    const int32_t prevNo = page.PrevPage();
    next.SetPrevPage(prevNo);
    next.Release();
    if (prevNo != kNoPage) {
        TQDBBTreePage prev = FetchSibling(session, page, prevNo, true);
        prev.SetNextPage(nextNo);
    }
    const int32_t pageNo = page.PageNo();
    page.Release();
    m_pm.FreePage(session, pageNo);
    RemoveFromParent(session, path, level);
    return true;
}

void TQDBBTree::RemoveFromParent(int32_t session, const TQDBKeyPath& path, int level) {
    const int32_t childNo = path.Level(level).PageNo;
    const TQDBKeyPathLevel& up = path.Level(level - 1);
    {
        TQDBBTreePage parent = Fetch(session, up.PageNo);
        TQDBBTreeNodeController node(parent);
        if (up.Position >= node.Count() || node.Child(up.Position) != childNo) {
            RaiseError(kErrCorruptStalePath, "%s is corrupted: entry %d of page %d does not lead to page %d",
                       m_shape.Title, up.Position, up.PageNo, childNo);
        }
        parent.Remove(up.Position, 1);
        if (up.Position == 0 && parent.Count() > 0) {
            const std::vector<uint8_t> key(parent.Entry(0), parent.Entry(0) + m_shape.KeySize);
            parent.Release();
            SetSeparator(session, path, level - 1, key.data());
        }
    }
    Rebalance(session, path, level - 1);
}

void TQDBBTree::CollapseRoot(int32_t session) {
    for (int round = 0; round < TQDBKeyPath::kMaxLevels; ++round) {
        TQDBBTreePage root = Fetch(session, m_root);
        if (root.IsLeaf() || root.Count() != 1) return;
        const int32_t childNo = TQDBBTreeNodeController(root).Child(0);
        TQDBBTreePage child = Fetch(session, childNo);
        root.CopyContentFrom(child);
        root.SetRoot(true);
        child.Release();
        m_pm.FreePage(session, childNo);
    }
    RaiseError(kErrCorruptRouteDepth, "%s is corrupted: the route to page %d is deeper than %d levels",
               m_shape.Title, m_root, TQDBKeyPath::kMaxLevels);
}

}  // namespace qdb

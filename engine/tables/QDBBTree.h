// TQDBBTree: the page algorithms shared by every B-tree of the engine —
// descent and search, walking, insert with splits, delete with merges, entry
// numbers and the integrity check — over index pages reached through a
// fixed root page. The record index and the two page indexes wrap one each
// and supply the comparisons. Tables layer; calls the store layer (page
// manager).
//
// Invariants kept by every change (a tree read from a file is checked
// against them as it is used, never assumed):
//  1. The root page number never changes: a root split moves the root's
//     entries into two new pages; a root node left with one child takes that
//     child's content.
//  2. All leaves are at one depth; pages of one level are linked through
//     their previous/next fields in key order, the first and last with -1.
//  3. Leaf entries are in order across the whole leaf level.
//  4. In a node, the key of entry i >= 1 is the smallest key of the subtree
//     of child i (the separator). The key of entry 0 is never compared; it
//     may be all zero bytes.
//  5. Only the root may be empty; a page that loses its last entry is merged
//     away at once.
//
// Pages are held only for the length of one call. Every operation takes the
// caller's session; page changes stay in that session until it commits.
// Errors: "Invalid page number" when the tree has no root; corrupted errors
// (see QDBBTreePage.h) for pages whose bytes cannot be a tree page or route.
#pragma once

#include <cstdint>
#include <vector>

#include "tables/QDBBTreeComparer.h"
#include "tables/QDBBTreePage.h"
#include "tables/QDBKeyPath.h"

namespace qdb {

class TQDBPageManager;
class TQDBBTreeNodeController;

// What the integrity check needs to know about keys.
class IQDBBTreeChecker {
public:
    virtual ~IQDBBTreeChecker() = default;
    // Orders two stored keys as nodes do (a truncated prefix tie is equal).
    virtual int CompareKeys(const uint8_t* a, const uint8_t* b) const = 0;
    // True when leaf entry b (key and leaf data) may follow leaf entry a.
    virtual bool InOrder(const uint8_t* a, const uint8_t* b) const = 0;
};

class TQDBBTree {
public:
    // Raises kErrIndexKeyTooLarge when fewer than two leaf or node entries
    // of this shape fit one page of the page manager. The page manager must
    // outlive the tree.
    TQDBBTree(TQDBPageManager& pageManager, TQDBBTreeShape shape);
    TQDBBTree(const TQDBBTree&) = delete;
    TQDBBTree& operator=(const TQDBBTree&) = delete;

    const TQDBBTreeShape& Shape() const { return m_shape; }
    TQDBPageManager& PageManager() const { return m_pm; }
    int32_t Root() const { return m_root; }
    void SetRoot(int32_t root) { m_root = root; }
    // Bytes of a leaf entry as callers exchange it: key, then leaf data.
    int32_t LeafEntrySize() const { return m_shape.KeySize + m_shape.LeafDataSize; }

    // Allocates the root page as an empty leaf and takes its number.
    void CreateRoot(int32_t session);
    // Frees every page of the tree; the root becomes -1. No-op without root.
    void Drop(int32_t session);
    // Frees every page but the root and makes the root an empty leaf.
    void Empty(int32_t session);

    // Walking. Each answers false when there is no such entry; Next and
    // Prior then leave the path unchanged. First and Last leave an empty
    // tree's path at the root leaf, position 0.
    bool First(int32_t session, TQDBKeyPath& path) const;
    bool Last(int32_t session, TQDBKeyPath& path) const;
    bool Next(int32_t session, TQDBKeyPath& path) const;
    // From a path past the end (see Seek) this gives the last entry.
    bool Prior(int32_t session, TQDBKeyPath& path) const;

    // The route to the item's target under the bias (QDBBTreeComparer.h):
    // the leaf position may equal the leaf's count when the target lies
    // behind that leaf's entries. Insert positions come from here.
    void Descend(int32_t session, const IQDBBTreeComparer& cmp, TQDBSeekBias bias, TQDBKeyPath& path) const;
    // The same, moved onto the entry that is the target. False when no entry
    // is (everything goes before the item): the path then stands past the
    // last entry, where Prior finds the last one.
    bool Seek(int32_t session, const IQDBBTreeComparer& cmp, TQDBSeekBias bias, TQDBKeyPath& path) const;
    // True when the path stands on an entry of its leaf.
    bool IsOnEntry(int32_t session, const TQDBKeyPath& path) const;
    // True when the path is a route of this tree as it is now: it starts at
    // the root, every node entry on it leads to the next page on it and it
    // ends on a leaf entry. Refreshes the path's counts. A path kept from
    // before changes (whose pages may even have gone) gives false, not an
    // error.
    bool RouteIsCurrent(int32_t session, TQDBKeyPath& path) const;

    // Copies the entry at the path (LeafEntrySize bytes) to out. Raises
    // "Index error: invalid position" when the path does not stand on an
    // entry.
    void ReadEntry(int32_t session, const TQDBKeyPath& path, uint8_t* out) const;
    // Overwrites the leaf data of the entry at the path.
    void WriteLeafData(int32_t session, const TQDBKeyPath& path, const uint8_t* data);

    // Inserts the entry (LeafEntrySize bytes) where the comparer places it
    // (lower bound), splitting pages as they overflow.
    void Insert(int32_t session, const IQDBBTreeComparer& cmp, const uint8_t* entry);
    // Inserts at the leaf position of a path from Descend.
    void InsertAt(int32_t session, const TQDBKeyPath& path, const uint8_t* entry);
    // Removes the entry at the path (from Seek), merging pages that
    // underflow. "Index error: page is empty" on an empty leaf.
    void DeleteAt(int32_t session, const TQDBKeyPath& path);

    // Fills in the pages of a path that holds only positions (one level per
    // level of the tree, root first): each level's page is the child its
    // parent's position leads to, and its count is read from the page. Raises
    // "Invalid index key path" when the depth is not the tree's or a position
    // lies outside its page.
    void RouteByPositions(int32_t session, TQDBKeyPath& path) const;

    // Entries of the tree, counted leaf by leaf.
    int64_t CountEntries(int32_t session) const;
    // The 1-based number of the entry at the path in key order.
    int64_t NumberOfPath(int32_t session, const TQDBKeyPath& path) const;
    // The path of entry number (1-based). "Cannot retreive record from empty
    // index" on an empty tree, "Cannot set RecNo greater than RecordCount"
    // past the last entry, "Index error: invalid params" below 1.
    void PathOfNumber(int32_t session, int64_t number, TQDBKeyPath& path) const;

    // Walks the whole tree; raises the first integrity fault found:
    // "Index integrity violated. PageNo=%d EntryNo=%d" for order faults,
    // "... Circular links. ..." for a page repeated on a route and
    // "... Invlaid leaf link. ..." for sibling links that do not match the
    // order of the level.
    void CheckIntegrity(int32_t session, const IQDBBTreeChecker& checker) const;

    // Pages of the tree, root first, each once (the order is a depth-first
    // walk). Raises the corrupted errors of the pages met.
    std::vector<int32_t> CollectPages(int32_t session) const;

private:
    int32_t RootOrRaise() const;
    TQDBBTreePage Fetch(int32_t session, int32_t pageNo) const;
    // Appends the pages from pageNo down the first (leftmost) or last edge
    // to the leaf.
    void DescendEdge(int32_t session, TQDBKeyPath& path, int32_t pageNo, bool leftmost) const;
    // Moves the path to the first entry of the next leaf (forward) or the
    // last of the previous one; false at the end of the tree.
    bool MoveLeaf(int32_t session, TQDBKeyPath& path, bool forward) const;
    bool SkipEmptyLeaves(int32_t session, TQDBKeyPath& path, bool forward) const;
    // Refreshes the count of level i from its page and checks the position.
    TQDBBTreePage FetchLevel(int32_t session, TQDBKeyPath& path, int level) const;
    // Whether the first entry of child i of the node comes before the
    // item's target.
    bool ChildMinBefore(int32_t session, const TQDBBTreeNodeController& node, int32_t i,
                        const IQDBBTreeComparer& cmp, TQDBSeekBias bias, const TQDBKeyPath& route) const;

    // Structure changes (QDBBTreeInsert.cpp, QDBBTreeDelete.cpp).
    void Split(int32_t session, const TQDBKeyPath& path, int level, TQDBBTreePage page);
    void SplitRoot(int32_t session, TQDBBTreePage root);
    void Rebalance(int32_t session, const TQDBKeyPath& path, int level);
    void RemoveFromParent(int32_t session, const TQDBKeyPath& path, int level);
    void CollapseRoot(int32_t session);
    bool MergeIntoPrevious(int32_t session, const TQDBKeyPath& path, int level, TQDBBTreePage& page);
    bool MergeIntoNext(int32_t session, const TQDBKeyPath& path, int level, TQDBBTreePage& page);
    // The separator of the page at this level of the path: the key of the
    // entry at the deepest level above whose position is not 0. False when
    // the page is the first of its level.
    bool SeparatorKey(int32_t session, const TQDBKeyPath& path, int level, std::vector<uint8_t>& key) const;
    // Writes key as the separator of the page at this level of the path.
    void SetSeparator(int32_t session, const TQDBKeyPath& path, int level, const uint8_t* key);
    // The path of the next page of the same level, built from the route.
    void NextSiblingPath(int32_t session, const TQDBKeyPath& path, int level, TQDBKeyPath& out) const;
    TQDBBTreePage NewPage(int32_t session);
    // A sibling of page, checked to link back to it and to share its layout.
    TQDBBTreePage FetchSibling(int32_t session, const TQDBBTreePage& page, int32_t siblingNo,
                               bool isPrevious);

    TQDBPageManager& m_pm;
    TQDBBTreeShape m_shape;
    int32_t m_root = -1;
};

}  // namespace qdb

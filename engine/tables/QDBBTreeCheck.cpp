// The integrity check: one depth-first walk over the whole tree, children
// left to right, so the pages of every level are met in key order. On the
// way it checks
//  - that no page appears twice on the route from the root (circular links);
//  - the sibling links: each page's previous link names the page met before
//    it on its level and that page's next link names it; the last page of a
//    level links to nothing (invalid leaf link, reported at the parent entry
//    that leads to the page);
//  - that all leaves lie at one depth and every node has entries;
//  - key order: leaf entries in order across the whole leaf level (the use
//    decides what "in order" means for equal keys), node keys from entry 1
//    on in order, every key of child i-1 not above entry i's key and every
//    key of child i not below it (checked on the subtree's smallest and
//    largest key).
// Faults raise the index integrity messages with the page and entry number.
#include <optional>
#include <vector>

#include "store/QDBExcept.h"
#include "tables/QDBBTree.h"
#include "tables/QDBBTreeController.h"
#include "tables/QDBBTreeErrors.h"

namespace qdb {

namespace {

[[noreturn]] void Violated(int32_t pageNo, int32_t entryNo) {
    RaiseError(kErrIntegrity, "Index integrity violated. PageNo=%d EntryNo=%d", pageNo, entryNo);
}

[[noreturn]] void BadLink(int32_t pageNo, int32_t entryNo) {
    RaiseError(kErrIntegrityLeafLink, "Index integrity violated. Invlaid leaf link. PageNo=%d EntryNo=%d",
               pageNo, entryNo);
}

struct LevelState {
    int32_t lastPage = -1;
    int32_t lastNext = -1;
    int32_t parentPage = -1;  // where the last page was reached from
    int32_t parentEntry = 0;
};

struct Bounds {
    std::vector<uint8_t> smallest;
    std::vector<uint8_t> largest;
};

class Walker {
public:
    Walker(const TQDBBTree& tree, int32_t session, const IQDBBTreeChecker& checker)
        : m_tree(tree), m_session(session), m_checker(checker), m_keySize(tree.Shape().KeySize) {}

    void Run() {
        TQDBKeyPath route;
        Visit(route, m_tree.Root(), m_tree.Root(), 0);
        for (const LevelState& st : m_levels) {
            if (st.lastPage != -1 && st.lastNext != -1) BadLink(st.parentPage, st.parentEntry);
        }
    }

private:
    std::optional<Bounds> Visit(TQDBKeyPath& route, int32_t pageNo, int32_t parentNo, int32_t entryNo) {
        TQDBBTreePage page = FetchBTreePage(m_tree.PageManager(), m_session, pageNo, m_tree.Shape());
        route.Push(pageNo, 0, page.Count(), m_tree.Shape().Title.c_str());
        const size_t level = size_t(route.Depth() - 1);
        if (m_levels.size() <= level) m_levels.resize(level + 1);
        LevelState& st = m_levels[level];
        if (page.PrevPage() != st.lastPage) BadLink(parentNo, entryNo);
        if (st.lastPage != -1 && st.lastNext != pageNo) BadLink(parentNo, entryNo);
        st = LevelState{pageNo, page.NextPage(), parentNo, entryNo};

        std::optional<Bounds> bounds =
            page.IsLeaf() ? VisitLeaf(page, static_cast<int>(level)) : VisitNode(route, page);
        route.Truncate(route.Depth() - 1);
        return bounds;
    }

    std::optional<Bounds> VisitLeaf(TQDBBTreePage& page, int level) {
        if (m_leafDepth == -1) m_leafDepth = level;
        if (m_leafDepth != level) Violated(page.PageNo(), 0);
        TQDBBTreeLeafController leaf(page);
        const int32_t count = leaf.Count();
        const size_t entrySize = size_t(m_tree.LeafEntrySize());
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* entry = leaf.Entry(i);
            if (!m_lastEntry.empty() && !m_checker.InOrder(m_lastEntry.data(), entry))
                Violated(page.PageNo(), i);
            m_lastEntry.assign(entry, entry + entrySize);
        }
        if (count == 0) return std::nullopt;
        return Bounds{Key(leaf.Entry(0)), Key(leaf.Entry(count - 1))};
    }

    std::optional<Bounds> VisitNode(TQDBKeyPath& route, TQDBBTreePage& page) {
        TQDBBTreeNodeController node(page);
        const int32_t count = node.Count();
        if (count == 0) Violated(page.PageNo(), 0);
        for (int32_t i = 1; i + 1 < count; ++i) {
            if (m_checker.CompareKeys(node.Entry(i), node.Entry(i + 1)) > 0) Violated(page.PageNo(), i + 1);
        }
        std::optional<Bounds> all;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t child = node.Child(i);
            if (route.Contains(child)) {
                RaiseError(kErrIntegrityCircular,
                           "Index integrity violated. Circular links. PageNo=%d EntryNo=%d", page.PageNo(),
                           i);
            }
            std::optional<Bounds> sub = Visit(route, child, page.PageNo(), i);
            if (!sub) continue;
            if (i >= 1 && m_checker.CompareKeys(sub->smallest.data(), node.Entry(i)) < 0)
                Violated(page.PageNo(), i);
            if (i + 1 < count && m_checker.CompareKeys(sub->largest.data(), node.Entry(i + 1)) > 0)
                Violated(page.PageNo(), i + 1);
            if (!all) {
                all = std::move(sub);
            } else {
                all->largest = std::move(sub->largest);
            }
        }
        return all;
    }

    std::vector<uint8_t> Key(const uint8_t* entry) const { return {entry, entry + m_keySize}; }

    const TQDBBTree& m_tree;
    int32_t m_session;
    const IQDBBTreeChecker& m_checker;
    int32_t m_keySize;
    std::vector<LevelState> m_levels;
    int m_leafDepth = -1;
    std::vector<uint8_t> m_lastEntry;
};

}  // namespace

void TQDBBTree::CheckIntegrity(int32_t session, const IQDBBTreeChecker& checker) const {
    RootOrRaise();
    Walker(*this, session, checker).Run();
}

}  // namespace qdb

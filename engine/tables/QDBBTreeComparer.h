// How the tree algorithms order a searched item against the entries of index
// pages. Each use of the tree (record index, page indexes) supplies its own
// comparer; the algorithms never look inside keys themselves. Tables layer;
// calls nothing.
#pragma once

#include <cstdint>

namespace qdb {

// Which end of a run of equal entries a search aims at.
enum class TQDBSeekBias {
    Lower,  // the first entry the item does not go after (first equal, or the insertion point)
    Upper,  // the first entry the item goes before (one past the last equal)
};

class IQDBBTreeComparer {
public:
    // A node result: the separator key alone cannot place the item (a
    // truncated prefix tie, or a record-identifier tie-break); the tree then
    // compares the item with the first leaf entry of that child.
    static constexpr int kUndecided = 2;

    virtual ~IQDBBTreeComparer() = default;
    // Orders the item against one entry: negative when the item goes before
    // it, 0 when equal, positive when it goes after. entry points at the
    // entry's key followed by its data (leaf: the tree's leaf data; node: the
    // child page number). In a node the result may be kUndecided; in a leaf
    // it never is.
    virtual int Compare(const uint8_t* entry, bool leaf) const = 0;
    // True when at most one entry of the tree can compare equal to the item
    // (page numbers; a key together with its record identifier). Nodes then
    // choose the child whose smallest entry is not above the item, so an
    // exact match is reached without reading the leaf before it.
    virtual bool MatchesOneEntry() const { return false; }
};

// True when an entry with comparison result r comes before the item's
// target position under the bias.
inline bool EntryBeforeTarget(int r, TQDBSeekBias bias) {
    return bias == TQDBSeekBias::Lower ? r > 0 : r >= 0;
}

}  // namespace qdb

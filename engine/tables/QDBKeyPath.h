// TQDBKeyPath: a position in a B-tree as the route from the root to one
// entry: per level the page number, the entry position on that page and the
// page's entry count, root first, leaf last. Tables layer; calls the store
// layer (exception) only.
//
// A path is a snapshot: it stays meaningful while the tree is not changed.
// The tree operations that take a path re-read its pages and check the
// positions against them before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qdb {

// Plain data: a path holds kMaxLevels of these and sets each as it is
// reached, so nothing is spent on the levels below a short route.
struct TQDBKeyPathLevel {
    int32_t PageNo;
    int32_t Position;
    int32_t Count;
};

class TQDBKeyPath {
public:
    static constexpr int kMaxLevels = 32;

    TQDBKeyPath() = default;
    // Copies carry the route's levels only.
    TQDBKeyPath(const TQDBKeyPath& other) : m_depth(other.m_depth) { CopyLevels(other); }
    TQDBKeyPath& operator=(const TQDBKeyPath& other) {
        if (this != &other) {
            m_depth = other.m_depth;
            CopyLevels(other);
        }
        return *this;
    }

    int Depth() const { return m_depth; }
    bool Empty() const { return m_depth == 0; }
    void Clear() { m_depth = 0; }
    // A path of depth levels whose pages are yet to be found (page -1,
    // position 0, count 0), for a route given by positions only. "Invalid
    // index key path" outside 1..kMaxLevels.
    void SetBlank(int depth);
    // Drops the levels below depth.
    void Truncate(int depth);

    const TQDBKeyPathLevel& Level(int i) const { return m_levels[static_cast<std::size_t>(i)]; }
    TQDBKeyPathLevel& Level(int i) { return m_levels[static_cast<std::size_t>(i)]; }
    const TQDBKeyPathLevel& Leaf() const { return Level(m_depth - 1); }
    TQDBKeyPathLevel& Leaf() { return Level(m_depth - 1); }

    // Appends a level. title names the tree in errors: a route deeper than
    // kMaxLevels and a page that is already on the route are corrupted trees.
    void Push(int32_t pageNo, int32_t position, int32_t count, const char* title);
    bool Contains(int32_t pageNo) const;

    // Orders two paths of one tree: level by level by position. Raises
    // "Invalid index key path" when they run through different pages where
    // their positions agree so far.
    static int Compare(const TQDBKeyPath& a, const TQDBKeyPath& b);

    // The path as a fraction of the tree in [0, 1]: read from the leaf up as
    // a mixed-radix number, each level adding position * scale and
    // multiplying the scale by its entry count. A leaf position equal to the
    // leaf's count (past the last entry) reads as the end of that leaf.
    double RelativePosition() const;

private:
    void CopyLevels(const TQDBKeyPath& other) {
        std::memcpy(m_levels, other.m_levels, sizeof(TQDBKeyPathLevel) * static_cast<std::size_t>(m_depth));
    }

    // Levels at and past m_depth hold nothing meaningful and are never read.
    TQDBKeyPathLevel m_levels[kMaxLevels];
    int m_depth = 0;
};

}  // namespace qdb

// Key paths: route bookkeeping, comparison and the relative position used by
// estimates.
#include "tables/QDBKeyPath.h"

#include "store/QDBExcept.h"
#include "tables/QDBBTreeErrors.h"

namespace qdb {

// Only ever shortens the path: a depth below zero or at or past the current depth leaves it as it
// is, so levels past m_depth never come back into view.
void TQDBKeyPath::Truncate(int depth) {
    if (depth >= 0 && depth < m_depth) m_depth = depth;
}

void TQDBKeyPath::SetBlank(int depth) {
    // Blank levels carry page -1, so Contains matches no real page number until the route's pages
    // are filled in; depth 0 is refused here, since Clear is the way to an empty path.
    if (depth < 1 || depth > kMaxLevels) RaiseError(kErrInvalidKeyPath, "Invalid index key path");
    for (int i = 0; i < depth; ++i) m_levels[size_t(i)] = TQDBKeyPathLevel{-1, 0, 0};
    m_depth = depth;
}

bool TQDBKeyPath::Contains(int32_t pageNo) const {
    for (int i = 0; i < m_depth; ++i) {
        if (m_levels[size_t(i)].PageNo == pageNo) return true;
    }
    return false;
}

void TQDBKeyPath::Push(int32_t pageNo, int32_t position, int32_t count, const char* title) {
    // The depth cap keeps the write below inside m_levels, and the repeat check stops a damaged
    // tree whose pages point back up the route from being followed forever.
    if (m_depth >= kMaxLevels) {
        RaiseError(kErrCorruptRouteDepth, "%s is corrupted: the route to page %d is deeper than %d levels",
                   title, pageNo, kMaxLevels);
    }
    if (Contains(pageNo)) {
        RaiseError(kErrCorruptRouteRepeat,
                   "%s is corrupted: page %d appears twice on the route from the root", title, pageNo);
    }
    m_levels[size_t(m_depth)] = TQDBKeyPathLevel{pageNo, position, count};
    ++m_depth;
}

int TQDBKeyPath::Compare(const TQDBKeyPath& a, const TQDBKeyPath& b) {
    // Empty paths and paths of different depth have no common levels to compare, so they raise the
    // error rather than order.
    if (a.m_depth == 0 || a.m_depth != b.m_depth) RaiseError(kErrInvalidKeyPath, "Invalid index key path");
    for (int i = 0; i < a.m_depth; ++i) {
        const TQDBKeyPathLevel& la = a.Level(i);
        const TQDBKeyPathLevel& lb = b.Level(i);
        if (la.PageNo != lb.PageNo) RaiseError(kErrInvalidKeyPath, "Invalid index key path");
        // The first level whose positions differ decides the order; for example, positions (0, 3)
        // and (0, 5) give -1 at the second level, and deeper levels are not read.
        if (la.Position != lb.Position) return la.Position < lb.Position ? -1 : 1;
    }
    return 0;
}

double TQDBKeyPath::RelativePosition() const {
    double value = 0;
    double scale = 1;
    // Worked example: root at position 1 of 4 entries, leaf at position 2 of 10. The leaf adds 2 *
    // 1 and the scale becomes 10; the root adds 1 * 10 and the scale becomes 40; the result is 12
    // / 40 = 0.3. Levels with no entries, such as blank ones, are skipped; if every level is
    // skipped the value is 0.
    for (int i = m_depth - 1; i >= 0; --i) {
        const TQDBKeyPathLevel& level = Level(i);
        if (level.Count <= 0) continue;
        value += double(level.Position) * scale;
        scale *= double(level.Count);
    }
    return value / scale;
}

}  // namespace qdb

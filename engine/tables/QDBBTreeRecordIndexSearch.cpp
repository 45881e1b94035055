// Record index searches by condition and direction, entry numbers in index
// order and range estimates.
//
// Every condition reduces to one seek and at most one step:
//
//   condition  forward                               backward
//   none       first entry                           last entry
//   =          lower bound, if equal                 before the upper bound, if equal
//   <          first entry, if below the key         before the lower bound
//   >          upper bound                           last entry, if above the key
//   <=         first entry, if not above the key     before the upper bound
//   >=         lower bound                           last entry, if not below the key
//
// (lower bound: the first entry not below the key; upper bound: the first
// entry above it.)
#include <cmath>
#include <vector>

#include "tables/QDBBTreeRecordIndex.h"
#include "tables/QDBRecordKeySearch.h"

namespace qdb {

bool TQDBBTreeRecordIndex::Search(int32_t session, const uint8_t* searchRecord, int32_t columnCount,
                                  const std::vector<int32_t>& compareLengths, TQDBIndexCondition condition,
                                  TQDBSearchDirection direction, TQDBKeyPath& path) const {
    const TQDBRecordKeySearch item(m_keyRef, searchRecord, columnCount, compareLengths, std::nullopt,
                                   m_source, session);
    TQDBBTree& tree = Tree();
    std::vector<uint8_t> entry(size_t(tree.LeafEntrySize()));
    // The item against the entry at the path.
    auto order = [&] {
        tree.ReadEntry(session, path, entry.data());
        return item.Compare(entry.data(), true);
    };
    const bool forward = direction == TQDBSearchDirection::Forward;
    using C = TQDBIndexCondition;
    switch (condition) {
        case C::None:
            return forward ? tree.First(session, path) : tree.Last(session, path);
        case C::Equal:
            if (forward) return tree.Seek(session, item, TQDBSeekBias::Lower, path) && order() == 0;
            tree.Seek(session, item, TQDBSeekBias::Upper, path);
            return tree.Prior(session, path) && order() == 0;
        case C::Less:
            if (forward) return tree.First(session, path) && order() > 0;
            tree.Seek(session, item, TQDBSeekBias::Lower, path);
            return tree.Prior(session, path);
        case C::Greater:
            if (forward) return tree.Seek(session, item, TQDBSeekBias::Upper, path);
            return tree.Last(session, path) && order() < 0;
        case C::LessOrEqual:
            if (forward) return tree.First(session, path) && order() >= 0;
            tree.Seek(session, item, TQDBSeekBias::Upper, path);
            return tree.Prior(session, path);
        case C::GreaterOrEqual:
            if (forward) return tree.Seek(session, item, TQDBSeekBias::Lower, path);
            return tree.Last(session, path) && order() <= 0;
    }
    return false;
}

void TQDBBTreeRecordIndex::ResolvePath(int32_t session, TQDBKeyPath& path) const {
    Tree().RouteByPositions(session, path);
}

int64_t TQDBBTreeRecordIndex::RecordCount(int32_t session) const {
    return Tree().CountEntries(session);
}

int64_t TQDBBTreeRecordIndex::RecordNo(int32_t session, const TQDBKeyPath& path) const {
    return Tree().NumberOfPath(session, path);
}

void TQDBBTreeRecordIndex::PathOfRecordNo(int32_t session, int64_t recNo, TQDBKeyPath& path) const {
    Tree().PathOfNumber(session, recNo, path);
}

int64_t TQDBBTreeRecordIndex::EstimateRecords(int32_t session, const TQDBIndexBound* lower,
                                              const TQDBIndexBound* upper, int64_t recordCount) const {
    TQDBBTree& tree = Tree();
    auto position = [&](const TQDBIndexBound& bound, bool lowerEnd) {
        const TQDBRecordKeySearch item(m_keyRef, bound.Record, bound.ColumnCount, {}, std::nullopt, m_source,
                                       session);
        // Inclusive lower and exclusive upper ends start at the first equal
        // entry; the others just behind the last one.
        const bool atFirstEqual = lowerEnd == bound.Inclusive;
        TQDBKeyPath path;
        tree.Descend(session, item, atFirstEqual ? TQDBSeekBias::Lower : TQDBSeekBias::Upper, path);
        return path.RelativePosition();
    };
    const double from = lower ? position(*lower, true) : 0.0;
    const double to = upper ? position(*upper, false) : 1.0;
    const double estimate = std::round((to - from) * double(recordCount));
    if (estimate <= 0) return 0;
    if (estimate >= double(recordCount)) return recordCount;
    return static_cast<int64_t>(estimate);
}

}  // namespace qdb

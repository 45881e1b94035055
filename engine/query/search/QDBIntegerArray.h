// TQDBIntegerArray: a growable list of 32-bit integers (append, delete at a
// position, membership). Its capacity grows by a step that starts at a given
// size and doubles on each growth up to a maximum, and shrinks when the count
// falls more than the shrink step below the capacity. The condition search
// lists the distinct index IDs of a condition array with it. Query layer;
// calls the store layer (exception).
//
// Errors: "Invalid item number - ItemNo = %d, ItemCount = %d" (10413) for a
// position outside the list.
#pragma once

#include <cstdint>
#include <vector>

namespace qdb {

class TQDBIntegerArray {
public:
    // initialStep, maxStep: the first and the largest growth; shrinkStep:
    // how far the count may fall below the capacity before it shrinks.
    explicit TQDBIntegerArray(int32_t initialStep = 8, int32_t maxStep = 1024, int32_t shrinkStep = 64);

    int32_t Count() const { return static_cast<int32_t>(m_items.size()); }
    int32_t Capacity() const { return m_capacity; }
    int32_t Item(int32_t i) const;
    void Append(int32_t value);
    void Delete(int32_t i);
    bool Contains(int32_t value) const;
    // Appends value unless it is there already; true when it was appended.
    bool AppendUnique(int32_t value);

private:
    void CheckIndex(int32_t i) const;

    std::vector<int32_t> m_items;
    int32_t m_capacity = 0;
    int32_t m_step;
    int32_t m_maxStep;
    int32_t m_shrinkStep;
};

}  // namespace qdb

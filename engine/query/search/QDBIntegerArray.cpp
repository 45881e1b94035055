// The integer list: growth and shrinking of its capacity, and its accessors.
#include "query/search/QDBIntegerArray.h"

#include <algorithm>

#include "query/search/QDBSearchErrors.h"
#include "store/QDBExcept.h"

namespace qdb {

// Each step is raised to at least 1, so growth always adds a positive amount and the shrink test
// keeps a positive margin.
TQDBIntegerArray::TQDBIntegerArray(int32_t initialStep, int32_t maxStep, int32_t shrinkStep)
    : m_step(std::max(initialStep, 1)),
      m_maxStep(std::max(maxStep, 1)),
      m_shrinkStep(std::max(shrinkStep, 1)) {}

void TQDBIntegerArray::CheckIndex(int32_t i) const {
    if (i < 0 || i >= Count()) {
        RaiseError(kErrSearchInvalidItem, "Invalid item number - ItemNo = %d, ItemCount = %d", i, Count());
    }
}

int32_t TQDBIntegerArray::Item(int32_t i) const {
    CheckIndex(i);
    return m_items[static_cast<size_t>(i)];
}

void TQDBIntegerArray::Append(int32_t value) {
    // The capacity is tracked apart from the vector and grows by the current step. With the
    // defaults 8 and 1024 it goes 8, then 24, then 56, the step doubling each time until it stays
    // at 1024.
    if (Count() == m_capacity) {
        m_capacity += m_step;
        m_step = std::min(m_step * 2, m_maxStep);
        m_items.reserve(static_cast<size_t>(m_capacity));
    }
    m_items.push_back(value);
}

void TQDBIntegerArray::Delete(int32_t i) {
    CheckIndex(i);
    m_items.erase(m_items.begin() + i);
    // With shrinkStep 64 and capacity 200, a shrink happens only once the count is below 136; the
    // capacity then becomes the count plus 64.
    if (m_capacity - Count() > m_shrinkStep) {
        m_capacity = Count() + m_shrinkStep;
        m_items.shrink_to_fit();
    }
}

bool TQDBIntegerArray::Contains(int32_t value) const {
    return std::find(m_items.begin(), m_items.end(), value) != m_items.end();
}

bool TQDBIntegerArray::AppendUnique(int32_t value) {
    // Contains is a linear search, so each unique append costs a pass over the list.
    if (Contains(value)) return false;
    Append(value);
    return true;
}

}  // namespace qdb

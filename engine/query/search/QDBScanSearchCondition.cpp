// Scan conditions, the condition array, fresh key buffers and the detaching
// of covered conjuncts.
#include "query/search/QDBScanSearchCondition.h"

#include <algorithm>
#include <cstring>

#include "query/QDBExpression.h"
#include "query/search/QDBIntegerArray.h"
#include "query/search/QDBSearchErrors.h"
#include "store/QDBExcept.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBRecordBuffer.h"

namespace qdb {

// Maps a comparison result (negative, zero or positive) to whether the kind accepts it; None
// accepts every order.
bool ScanKindHolds(TQDBScanKind kind, int order) {
    switch (kind) {
        case TQDBScanKind::Equal:
            return order == 0;
        case TQDBScanKind::Less:
            return order < 0;
        case TQDBScanKind::Greater:
            return order > 0;
        case TQDBScanKind::LessOrEqual:
            return order <= 0;
        case TQDBScanKind::GreaterOrEqual:
            return order >= 0;
        case TQDBScanKind::None:
            break;
    }
    return true;
}

// ---- one condition ------------------------------------------------------------------------

TQDBScanSearchCondition::TQDBScanSearchCondition(const TQDBScanSearchCondition& other) {
    *this = other;
}

// Copies every descriptive field, but an owned or borrowed key of other becomes a fresh owned
// copy, so this condition does not depend on other's buffer. A null or empty key leaves this
// condition without a key.
TQDBScanSearchCondition& TQDBScanSearchCondition::operator=(const TQDBScanSearchCondition& other) {
    if (this == &other) return *this;
    Condition = other.Condition;
    Expression = other.Expression;
    Kind = other.Kind;
    FieldCount = other.FieldCount;
    IndexID = other.IndexID;
    Derived = other.Derived;
    Partial = other.Partial;
    CoveredExpressions = other.CoveredExpressions;
    CoveredNodes = other.CoveredNodes;
    CoveredRejectsNull = other.CoveredRejectsNull;
    // Any previous key of this condition is dropped first, so a keyless other does not leave a
    // stale key behind.
    m_ownKey.reset();
    m_key = nullptr;
    m_keySize = 0;
    m_borrowed = false;
    if (other.m_key && other.m_keySize > 0) {
        TQDBMemBlock copy(other.m_keySize, false);
        std::memcpy(copy.data(), other.m_key, static_cast<size_t>(other.m_keySize));
        TakeKey(std::move(copy), other.m_keySize);
    }
    return *this;
}

// Any owned buffer is freed; the caller must keep key alive for as long as this condition reads
// it.
void TQDBScanSearchCondition::BorrowKey(const uint8_t* key, int32_t size) {
    m_ownKey.reset();
    m_key = key;
    m_keySize = size;
    m_borrowed = true;
}

void TQDBScanSearchCondition::TakeKey(TQDBMemBlock key, int32_t size) {
    m_ownKey = std::move(key);
    // m_key points into the block now held in m_ownKey, so it stays valid as long as this
    // condition owns it.
    m_key = m_ownKey.data();
    m_keySize = size;
    m_borrowed = false;
}

uint8_t* TQDBScanSearchCondition::WritableKey() {
    // Copy on write: the first write to a borrowed key copies it into an owned block of at least
    // one byte, so the lender's bytes are never changed.
    if (m_borrowed) {
        TQDBMemBlock copy(std::max(m_keySize, 1), false);
        if (m_keySize > 0) std::memcpy(copy.data(), m_key, static_cast<size_t>(m_keySize));
        TakeKey(std::move(copy), m_keySize);
    }
    return m_ownKey.data();
}

void TQDBScanSearchCondition::AddCovered(TQDBExpression* expression, TQDBExprNode* node, bool rejectsNull) {
    // The three Covered vectors run in parallel, and index i describes one conjunct. A repeated
    // expression and node pair is merged instead of appended.
    for (size_t i = 0; i < CoveredNodes.size(); ++i) {
        if (CoveredNodes[i] == node && CoveredExpressions[i] == expression) {
            // Covered without reserve by one of two merged bounds is covered.
            CoveredRejectsNull[i] = CoveredRejectsNull[i] && rejectsNull;
            return;
        }
    }
    CoveredExpressions.push_back(expression);
    CoveredNodes.push_back(node);
    CoveredRejectsNull.push_back(rejectsNull);
}

void TQDBScanSearchCondition::AddCoveredOf(const TQDBScanSearchCondition& other) {
    // Each covered entry of other goes through AddCovered, so entries both conditions cover fold
    // into one.
    for (size_t i = 0; i < other.CoveredNodes.size(); ++i) {
        AddCovered(other.CoveredExpressions[i], other.CoveredNodes[i], other.CoveredRejectsNull[i]);
    }
}

// ---- the array ----------------------------------------------------------------------------

TQDBScanSearchCondition& TQDBScanSearchConditionArray::Item(int32_t i) const {
    // An out-of-range position and an empty slot raise separate errors.
    if (i < 0 || i >= Count()) {
        RaiseError(kErrSearchInvalidItem, "Invalid item number - ItemNo = %d, ItemCount = %d", i, Count());
    }
    const auto& item = m_items[static_cast<size_t>(i)];
    if (!item) RaiseError(kErrSearchNilItem, "Nil pointer occured");
    return *item;
}

TQDBScanSearchCondition& TQDBScanSearchConditionArray::AddExpression(IQDBRecordCondition* condition,
                                                                     TQDBExpression* expression) {
    auto entry = std::make_unique<TQDBScanSearchCondition>();
    entry->Condition = condition;
    entry->Expression = expression;
    return Add(std::move(entry));
}

TQDBScanSearchCondition& TQDBScanSearchConditionArray::AddCopy(const TQDBScanSearchCondition& condition) {
    // A condition with neither a record condition nor an index cannot be evaluated, so it is
    // refused.
    if (!condition.Condition && condition.IndexID < 0) {
        RaiseError(kErrSearchInvalidCondition, "Invalid scan condition - indexID = %d, count = %d",
                   condition.IndexID, condition.FieldCount);
    }
    // The copy constructor gives the stored entry its own copy of the key.
    return Add(std::make_unique<TQDBScanSearchCondition>(condition));
}

TQDBScanSearchCondition& TQDBScanSearchConditionArray::AddSharingKey(const TQDBScanSearchCondition& condition) {
    if (!condition.Condition && condition.IndexID < 0) {
        RaiseError(kErrSearchInvalidCondition, "Invalid scan condition - indexID = %d, count = %d",
                   condition.IndexID, condition.FieldCount);
    }
    // Every field is copied except the key, which is borrowed. The source must keep its key alive,
    // and a later WritableKey on the copy makes the copy its own.
    auto copy = std::make_unique<TQDBScanSearchCondition>();
    copy->Condition = condition.Condition;
    copy->Expression = condition.Expression;
    copy->Kind = condition.Kind;
    copy->FieldCount = condition.FieldCount;
    copy->IndexID = condition.IndexID;
    copy->Derived = condition.Derived;
    copy->Partial = condition.Partial;
    copy->CoveredExpressions = condition.CoveredExpressions;
    copy->CoveredNodes = condition.CoveredNodes;
    copy->CoveredRejectsNull = condition.CoveredRejectsNull;
    if (condition.KeyBuffer() && condition.KeySize() > 0) copy->BorrowKey(condition.KeyBuffer(), condition.KeySize());
    return Add(std::move(copy));
}

TQDBScanSearchCondition& TQDBScanSearchConditionArray::Add(
    std::unique_ptr<TQDBScanSearchCondition> condition) {
    m_items.push_back(std::move(condition));
    return *m_items.back();
}

void TQDBScanSearchConditionArray::Delete(int32_t i) {
    // Item validates the position and raises before anything is erased.
    Item(i);
    m_items.erase(m_items.begin() + i);
}

// out is not cleared: each key-bound condition's index ID is appended only if out does not already
// hold it.
void TQDBScanSearchConditionArray::IndexIDs(TQDBIntegerArray& out) const {
    for (const auto& item : m_items) {
        if (item && item->IsKeyBound()) out.AppendUnique(item->IndexID);
    }
}

TQDBMemBlock NewKeyBuffer(const TQDBIndexUseContext& context) {
    // The buffer gets at least one byte. The leading null-bitmap bytes get every bit set, capped
    // at the buffer size so a short buffer is not overrun.
    TQDBMemBlock key(std::max(context.KeyBufferSize, 1));
    const int32_t nulls = NullBitmapSize(context.Fields->Count());
    std::memset(key.data(), 0xFF, static_cast<size_t>(std::min(nulls, context.KeyBufferSize)));
    return key;
}

// ---- detached conjuncts --------------------------------------------------------------------

struct TQDBDetachedConjuncts::Entry {
    TQDBExpression* expression;
    // The unique node pointer owns the detached subtree until Restore hands it back.
    TQDBExprNodePtr node;
};

TQDBDetachedConjuncts::TQDBDetachedConjuncts() = default;

// The destructor reattaches, so conjuncts return to their expressions on any exit, including an
// exception.
TQDBDetachedConjuncts::~TQDBDetachedConjuncts() {
    Restore();
}

void TQDBDetachedConjuncts::Detach(const TQDBScanSearchCondition& bound, bool nullsExcluded) {
    for (size_t i = 0; i < bound.CoveredNodes.size(); ++i) {
        // A conjunct flagged as rejecting null is detached only when nullsExcluded is true;
        // otherwise it stays in the expression.
        if (bound.CoveredRejectsNull[i] && !nullsExcluded) continue;
        TQDBExpression* expression = bound.CoveredExpressions[i];
        TQDBExprNodePtr node = expression->DetachConjunct(bound.CoveredNodes[i]);
        // A null result records nothing, so Restore reattaches only what was actually taken.
        if (node) m_entries.push_back(std::make_unique<Entry>(Entry{expression, std::move(node)}));
    }
}

void TQDBDetachedConjuncts::Restore() {
    // Back in the reverse order, so that a root taken first comes back first.
    while (!m_entries.empty()) {
        std::unique_ptr<Entry> entry = std::move(m_entries.back());
        m_entries.pop_back();
        // Ownership of the subtree moves back into its expression.
        entry->expression->AttachConjunct(std::move(entry->node));
    }
}

}  // namespace qdb

// The conditions of one condition search (TQDBConditionalSearch.h): a scan
// condition is either an expression entry (a condition the records are
// tested with) or a key bound (a key and a comparison on one index); the
// condition array holds the conditions of one search in order and owns them.
// Query layer; calls the tables layer (index and field definitions, record
// buffers) and the store layer (memory, exception).
//
// Key bounds. A bound's key is a record buffer in the cursor's layout holding
// the key values in the index's key fields; the bound compares the first
// FieldCount index columns with the index's key comparison, in index order
// (a descending column has its comparison turned round already). A bound
// derived from a conjunct of an expression of the same search is Derived,
// and the (expression, conjunct node) pairs it stands for are its covered
// conjuncts: when the bound is chosen to drive the scan, those conjuncts are
// taken out of their expressions for the scan (TQDBDetachedConjuncts) so that
// they are not evaluated again for every record; a strict comparison on the
// side of the index where NULL keys sort goes only when the other chosen
// bound keeps NULL keys out.
//
// Errors: "Invalid scan condition - indexID = %d, count = %d" (10388) for a
// copy that is neither an expression entry nor a bound on an index; "Invalid
// item number - ItemNo = %d, ItemCount = %d" (10413) and "Nil pointer
// occured" (10414) for a position outside the array or an empty slot.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "store/QDBMemory.h"

namespace qdb {

class IQDBRecordCondition;
class TQDBExpression;
class TQDBExprNode;
class TQDBIndexDef;
class TQDBFieldDefs;
class TQDBIntegerArray;

// The comparison of a key bound: a record passes when its key stands in this
// relation to the bound's key.
enum class TQDBScanKind : uint8_t {
    None = 0,  // an expression entry
    Equal = 1,
    Less = 2,
    Greater = 3,
    LessOrEqual = 4,
    GreaterOrEqual = 5,
};

// Whether a record key ordered `order` (negative, zero, positive) against a
// bound's key passes a bound of this kind.
bool ScanKindHolds(TQDBScanKind kind, int order);

class TQDBScanSearchCondition {
public:
    TQDBScanSearchCondition() = default;
    // A copy owns a copy of the key (never borrowed) and both covered lists.
    TQDBScanSearchCondition(const TQDBScanSearchCondition& other);
    TQDBScanSearchCondition& operator=(const TQDBScanSearchCondition& other);

    // Expression entries: the condition, and the expression when it is one
    // (only expressions can give bounds or lose covered conjuncts).
    IQDBRecordCondition* Condition = nullptr;
    TQDBExpression* Expression = nullptr;
    TQDBScanKind Kind = TQDBScanKind::None;
    // Leading index columns the bound compares.
    int32_t FieldCount = 0;
    // The index the bound applies to; -1 for an expression entry.
    int32_t IndexID = -1;
    bool Derived = false;
    // String columns compare only as many characters as the bound's value has.
    bool Partial = false;
    std::vector<TQDBExpression*> CoveredExpressions;
    std::vector<TQDBExprNode*> CoveredNodes;
    // At the same place: the conjunct is false for NULL while the bound lets
    // NULL keys in (a strict comparison on the NULL side of the index), so it
    // leaves its expression only when the range scanned keeps NULL keys out.
    std::vector<bool> CoveredRejectsNull;

    bool IsKeyBound() const { return Kind != TQDBScanKind::None; }
    const uint8_t* KeyBuffer() const { return m_key; }
    int32_t KeySize() const { return m_keySize; }
    // The key belongs to someone else (a cursor's range, distinct or key
    // buffer) and must outlive the condition.
    bool BorrowedBuffer() const { return m_borrowed; }
    void BorrowKey(const uint8_t* key, int32_t size);
    void TakeKey(TQDBMemBlock key, int32_t size);
    // The key for writing; a borrowed key is copied first.
    uint8_t* WritableKey();
    // Records a conjunct the bound stands for (once).
    void AddCovered(TQDBExpression* expression, TQDBExprNode* node, bool rejectsNull = false);
    // Takes over the covered conjuncts of another bound.
    void AddCoveredOf(const TQDBScanSearchCondition& other);

private:
    TQDBMemBlock m_ownKey;
    const uint8_t* m_key = nullptr;
    int32_t m_keySize = 0;
    bool m_borrowed = false;
};

class TQDBScanSearchConditionArray {
public:
    TQDBScanSearchConditionArray() = default;
    TQDBScanSearchConditionArray(const TQDBScanSearchConditionArray&) = delete;
    TQDBScanSearchConditionArray& operator=(const TQDBScanSearchConditionArray&) = delete;

    int32_t Count() const { return static_cast<int32_t>(m_items.size()); }
    TQDBScanSearchCondition& Item(int32_t i) const;
    // An expression entry: kind None, no key, no index. expression: the same
    // condition as an expression, or null.
    TQDBScanSearchCondition& AddExpression(IQDBRecordCondition* condition, TQDBExpression* expression);
    TQDBScanSearchCondition& AddCopy(const TQDBScanSearchCondition& condition);
    // A copy that borrows the condition's key (which must outlive the array's
    // use of it); a change to the key copies it first.
    TQDBScanSearchCondition& AddSharingKey(const TQDBScanSearchCondition& condition);
    TQDBScanSearchCondition& Add(std::unique_ptr<TQDBScanSearchCondition> condition);
    void Delete(int32_t i);
    // The distinct index IDs of the key bounds, in order of first appearance.
    void IndexIDs(TQDBIntegerArray& out) const;
    // Replaces the items (the merge's result).
    void Assign(std::vector<std::unique_ptr<TQDBScanSearchCondition>> items) { m_items = std::move(items); }
    std::vector<std::unique_ptr<TQDBScanSearchCondition>> TakeAll() { return std::move(m_items); }

private:
    std::vector<std::unique_ptr<TQDBScanSearchCondition>> m_items;
};

// What an expression node needs to offer a bound on one index: the index, the
// table's physical fields, the session (a temporary index of another session
// is not used) and the size of a fresh key buffer (a record buffer of the
// cursor).
struct TQDBIndexUseContext {
    const TQDBIndexDef* Index = nullptr;
    const TQDBFieldDefs* Fields = nullptr;
    int32_t Session = -1;
    int32_t KeyBufferSize = 0;
};

// A fresh key buffer for the context: every field NULL.
TQDBMemBlock NewKeyBuffer(const TQDBIndexUseContext& context);

// The conjuncts of chosen bounds, taken out of their expressions while it
// lives: each covered node is removed from its expression's root (the
// expression becomes empty when the node was the root; a node that is not a
// top-level conjunct stays where it is). Going away puts every node back, as
// an operand of the root AND or as the root, whether the scan succeeded or
// raised.
class TQDBDetachedConjuncts {
public:
    TQDBDetachedConjuncts();
    ~TQDBDetachedConjuncts();
    TQDBDetachedConjuncts(const TQDBDetachedConjuncts&) = delete;
    TQDBDetachedConjuncts& operator=(const TQDBDetachedConjuncts&) = delete;

    // nullsExcluded: the range scanned keeps NULL keys out, so conjuncts
    // that reject NULL go too.
    void Detach(const TQDBScanSearchCondition& bound, bool nullsExcluded);
    void Restore();

private:
    struct Entry;
    std::vector<std::unique_ptr<Entry>> m_entries;
};

}  // namespace qdb

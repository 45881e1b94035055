// The access path of a condition search: which key bounds drive the scan.
//
// Costs are in pages. A candidate (a bound, or two adjacent bounds on one
// index) costs the index pages of its estimated entries, N * E / D (E: the
// entry size, key and record reference; D: the page data size), plus the
// record pages N * R / D (R: the stored record size) when records must be
// read (a residual condition remains once the candidate's conjuncts are out,
// a callback is set, or the cursor walks another order), plus the index
// pages again when the cursor walks another index (its own position of every
// record is looked up). A full scan costs M * R / D in storage order and M in
// an index's order (a record page per record), M being the records ahead of
// the cursor (a disk table answers half its count wherever the cursor is).
#include <algorithm>

#include "query/QDBExpression.h"
#include "query/QDBLocalCursor.h"
#include "query/search/QDBConditionalSearch.h"
#include "tables/QDBBTreeRecordIndex.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBIndexDef.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/QDBRecordManager.h"
#include "tables/QDBTableData.h"

namespace qdb {

namespace {

// The order in which two bounds are met moving forward: lower bounds first,
// then equalities, then upper bounds.
int TravelRank(TQDBScanKind kind) {
    switch (kind) {
        case TQDBScanKind::Greater:
        case TQDBScanKind::GreaterOrEqual:
            return 0;
        case TQDBScanKind::Equal:
            return 1;
        default:
            return 2;
    }
}

// The two ends of a range for the estimate, from the bounds that make it.
void AddToRange(const TQDBScanSearchCondition& bound, TQDBIndexBound& lower, bool& hasLower,
                TQDBIndexBound& upper, bool& hasUpper) {
    const TQDBIndexBound end{bound.KeyBuffer(), bound.FieldCount,
                             bound.Kind == TQDBScanKind::Equal ||
                                 bound.Kind == TQDBScanKind::GreaterOrEqual ||
                                 bound.Kind == TQDBScanKind::LessOrEqual};
    if (bound.Kind == TQDBScanKind::Equal || bound.Kind == TQDBScanKind::Greater ||
        bound.Kind == TQDBScanKind::GreaterOrEqual) {
        lower = end;
        hasLower = true;
    }
    if (bound.Kind == TQDBScanKind::Equal || bound.Kind == TQDBScanKind::Less ||
        bound.Kind == TQDBScanKind::LessOrEqual) {
        upper = end;
        hasUpper = true;
    }
}

}  // namespace

bool TQDBConditionalSearch::ExcludesNullKeys(const TQDBScanSearchCondition& bound) const {
    const TQDBKeyColumn& first = IndexOf(bound.IndexID).KeyRef().Column(0);
    const bool nullKey = IsFieldNull(bound.KeyBuffer(), first.FieldNo);
    // NULL keys sort first in an ascending column and last in a descending
    // one; a bound away from that end, on a key that is not NULL, or past
    // the NULL key itself, keeps them out.
    using K = TQDBScanKind;
    if (!first.Descending) {
        return bound.Kind == K::Greater ||
               (!nullKey && (bound.Kind == K::GreaterOrEqual || bound.Kind == K::Equal));
    }
    return bound.Kind == K::Less || (!nullKey && (bound.Kind == K::LessOrEqual || bound.Kind == K::Equal));
}

void TQDBConditionalSearch::DetachCovered(TQDBDetachedConjuncts& detached, int32_t first,
                                          int32_t second) const {
    bool nullsExcluded = false;
    for (int32_t i : {first, second}) {
        if (i >= 0) nullsExcluded = nullsExcluded || ExcludesNullKeys(m_conditions.Item(i));
    }
    for (int32_t i : {first, second}) {
        if (i >= 0) detached.Detach(m_conditions.Item(i), nullsExcluded);
    }
}

bool TQDBConditionalSearch::ResidualNeedsRecords() const {
    if (m_cursor.m_filterCallback) return true;
    for (int32_t i = 0; i < m_conditions.Count(); ++i) {
        if (Chosen(i)) continue;
        const TQDBScanSearchCondition& c = m_conditions.Item(i);
        if (c.IsKeyBound()) return true;
        if (!c.Expression || !c.Expression->IsEmpty()) return true;
    }
    return false;
}

double TQDBConditionalSearch::IndexCost(int32_t first, int32_t second) {
    const TQDBScanSearchCondition& a = m_conditions.Item(first);
    TQDBBTreeRecordIndex& index = IndexOf(a.IndexID);
    TQDBIndexBound lower, upper;
    bool hasLower = false, hasUpper = false;
    AddToRange(a, lower, hasLower, upper, hasUpper);
    if (second >= 0) AddToRange(m_conditions.Item(second), lower, hasLower, upper, hasUpper);
    const int64_t count = m_table.RecordCount(m_cursor);
    const double n = double(
        index.EstimateRecords(m_session, hasLower ? &lower : nullptr, hasUpper ? &upper : nullptr, count));
    int32_t remainder = 0;
    const int32_t perPage = index.EstimatedEntriesPerPage(&remainder);
    const double keySize = index.KeyRef().KeySize();
    const double pageData = double(perPage) * (keySize + 4) + remainder;
    if (pageData <= 0) return double(count);
    const double entry = keySize + kRecordIDSize;
    const double recordSize = m_table.RecordManager() ? m_table.RecordManager()->StoredRecordSize() : 0;
    const bool otherOrder = m_cursor.IndexID >= 0 && m_cursor.IndexID != a.IndexID;
    bool readRecords = otherOrder || m_cursor.m_filterCallback != nullptr;
    if (!readRecords) {
        // What would be left to test once the candidate's conjuncts are out.
        TQDBDetachedConjuncts detached;
        DetachCovered(detached, first, second);
        for (int32_t i = 0; i < m_conditions.Count() && !readRecords; ++i) {
            if (i == first || i == second) continue;
            const TQDBScanSearchCondition& c = m_conditions.Item(i);
            readRecords = c.IsKeyBound() ? !c.Derived : (!c.Expression || !c.Expression->IsEmpty());
        }
    }
    double cost = n * entry / pageData;
    if (readRecords) cost += n * recordSize / pageData;
    if (otherOrder) cost += n * entry / pageData;
    return cost;
}

double TQDBConditionalSearch::FullScanCost() {
    TQDBBaseRecordManager* records = m_table.RecordManager();
    const int64_t count = m_table.RecordCount(m_cursor);
    const int64_t ahead = records ? count - records->ApproxRecNo(m_session, m_cursor.Position) : count;
    if (m_cursor.IndexID >= 0) return double(ahead);
    const double pageData = records ? double(records->RecordsPerPage()) * records->StoredRecordSize() : 0;
    if (pageData <= 0 || !records) return double(ahead);
    return double(ahead) * records->StoredRecordSize() / pageData;
}

void TQDBConditionalSearch::ChooseAccessPath() {
    m_start = -1;
    m_end = -1;
    const int32_t count = m_conditions.Count();
    // A unique one-column index answers an equality with one key.
    for (int32_t i = 0; i < count && m_start < 0; ++i) {
        const TQDBScanSearchCondition& c = m_conditions.Item(i);
        if (c.Kind != TQDBScanKind::Equal) continue;
        const TQDBIndexDef* def = m_cursor.IndexDefs.FindIndexByID(c.IndexID);
        if (!def || def->Columns.size() != 1) continue;
        const TQDBFieldDef* field = m_cursor.TableFieldDefs.FindField(def->Columns[0].FieldName);
        if (def->Unique || def->Primary || (field && IsAutoIncDeclared(field->DeclaredType()))) m_start = i;
    }
    if (m_start < 0) {
        // A lone bound on the cursor's own index.
        int32_t bounds = 0;
        int32_t last = -1;
        for (int32_t i = 0; i < count; ++i) {
            if (m_conditions.Item(i).IsKeyBound()) {
                ++bounds;
                last = i;
            }
        }
        if (bounds == 1 && m_cursor.IndexID >= 0 && m_conditions.Item(last).IndexID == m_cursor.IndexID)
            m_start = last;
    }
    if (m_start < 0) {
        m_plan.Estimated = true;
        double best = double(m_table.RecordCount(m_cursor));
        for (int32_t i = 0; i < count;) {
            const TQDBScanSearchCondition& c = m_conditions.Item(i);
            if (!c.IsKeyBound()) {
                ++i;
                continue;
            }
            const int32_t next = i + 1 < count && m_conditions.Item(i + 1).IsKeyBound() &&
                                         m_conditions.Item(i + 1).IndexID == c.IndexID
                                     ? i + 1
                                     : -1;
            const double cost = IndexCost(i, next);
            if (cost < best) {
                best = cost;
                m_start = i;
                m_end = next;
            }
            i = next >= 0 ? next + 1 : i + 1;
        }
        if (m_start >= 0 && FullScanCost() < best) {
            m_start = -1;
            m_end = -1;
        }
    }
    if (m_start >= 0 && m_end >= 0) {
        // Put the two in the order they are met in the direction of travel.
        const bool swap =
            TravelRank(m_conditions.Item(m_start).Kind) > TravelRank(m_conditions.Item(m_end).Kind);
        if (swap != !m_request->Forward) std::swap(m_start, m_end);
    }
}

void TQDBConditionalSearch::RemoveUnchosenDerived() {
    for (int32_t i = m_conditions.Count() - 1; i >= 0; --i) {
        const TQDBScanSearchCondition& c = m_conditions.Item(i);
        if (!c.IsKeyBound() || !c.Derived || Chosen(i)) continue;
        m_conditions.Delete(i);
        if (m_start > i) --m_start;
        if (m_end > i) --m_end;
    }
}

}  // namespace qdb

// The scans of a condition search.
//
//   chosen bound      cursor's index   scan
//   none              any              sequential, in the cursor's order
//   on index X        X                index walk in the cursor's order
//   on index X        none / another   index walk over the range, nearest
//                                      passing record in the cursor's order
//
// An index walk covers the entries between the chosen bounds: the range is
// found with four searches of the index (the first and the last entry each
// bound admits), so no entry's key is compared on the way, and records are
// read only when the residual test needs them. A walk over the whole range
// marks every passing record in a given bitmap and leaves it valid.
#include <cstring>

#include "query/QDBExpression.h"
#include "query/QDBLocalCursor.h"
#include "query/search/QDBConditionalSearch.h"
#include "query/search/QDBRecordBitmap.h"
#include "query/search/QDBSearchErrors.h"
#include "store/QDBExcept.h"
#include "tables/QDBBTreeRecordIndex.h"
#include "tables/QDBIndexDef.h"
#include "tables/QDBRecordManager.h"
#include "tables/QDBTableData.h"

namespace qdb {

namespace {

TQDBIndexCondition ConditionOf(TQDBScanKind kind) {
    switch (kind) {
        case TQDBScanKind::Equal:
            return TQDBIndexCondition::Equal;
        case TQDBScanKind::Less:
            return TQDBIndexCondition::Less;
        case TQDBScanKind::Greater:
            return TQDBIndexCondition::Greater;
        case TQDBScanKind::LessOrEqual:
            return TQDBIndexCondition::LessOrEqual;
        case TQDBScanKind::GreaterOrEqual:
            return TQDBIndexCondition::GreaterOrEqual;
        case TQDBScanKind::None:
            break;
    }
    return TQDBIndexCondition::None;
}

TQDBGetRecordRequest StepRequest(bool forward, bool fromEnd, const TQDBRecordID& from, uint8_t* buffer) {
    TQDBGetRecordRequest r;
    r.Mode = forward ? TQDBGetRecordMode::grmNext : TQDBGetRecordMode::grmPrior;
    r.First = fromEnd && forward;
    r.Last = fromEnd && !forward;
    r.RecordID = from;
    r.Buffer = buffer;
    return r;
}

}  // namespace

bool TQDBConditionalSearch::ReadRecord(const TQDBRecordID& id) {
    m_haveRecord = m_cursor.ReadStored(id, m_record.data());
    m_recordID = id;
    if (m_haveRecord) ++m_plan.RecordsRead;
    return m_haveRecord;
}

bool TQDBConditionalSearch::Residual(const uint8_t* record) {
    for (int32_t i = 0; i < m_conditions.Count(); ++i) {
        if (Chosen(i)) continue;
        TQDBScanSearchCondition& c = m_conditions.Item(i);
        if (c.IsKeyBound()) {
            const int order = IndexOf(c.IndexID).CompareRecordKeys(record, c.KeyBuffer(), c.FieldCount);
            if (!ScanKindHolds(c.Kind, order)) return false;
        } else if (!c.Condition->Passes(record)) {
            return false;
        }
    }
    if (m_cursor.m_filterCallback &&
        !m_cursor.m_filterCallback(m_cursor.Owner, const_cast<uint8_t*>(record))) {
        return false;
    }
    return true;
}

bool TQDBConditionalSearch::Scan(TQDBRecordID& found) {
    if (m_start < 0) {
        m_plan.path = TQDBSearchPlan::Path::Sequential;
        return SequentialScan(found);
    }
    const TQDBScanSearchCondition& start = m_conditions.Item(m_start);
    m_plan.IndexID = start.IndexID;
    m_plan.StartKind = start.Kind;
    m_plan.StartFieldCount = start.FieldCount;
    if (m_end >= 0) m_plan.EndKind = m_conditions.Item(m_end).Kind;
    if (start.IndexID == m_cursor.IndexID) {
        m_plan.path = TQDBSearchPlan::Path::IndexOwnOrder;
        return IndexWalkOwnOrder(found);
    }
    m_plan.path = TQDBSearchPlan::Path::IndexNearest;
    return IndexWalkNearest(found);
}

// ---- sequential -------------------------------------------------------------------------------------

bool TQDBConditionalSearch::SequentialScan(TQDBRecordID& found) {
    const TQDBSearchRequest& request = *m_request;
    if (!request.FromEnd && !m_cursor.Position.IsValid()) return false;
    const int32_t indexID = m_cursor.IndexID;
    TQDBRecordBitmap* bitmap = request.Bitmap;
    // The walk starts from the cursor's own place in its index when it knows it.
    TQDBIndexPositionCache cache(m_cursor.PositionCache);
    TQDBGetRecordRequest step =
        StepRequest(request.Forward, request.FromEnd, m_cursor.Position, m_record.data());
    while (m_table.GetRecord(m_cursor, indexID, step, indexID >= 0 ? &cache : nullptr) ==
           TQDBGetRecordResult::Found) {
        step.First = false;
        step.Last = false;
        ++m_plan.RecordsRead;
        ++m_plan.EntriesVisited;
        m_haveRecord = true;
        m_recordID = step.RecordID;
        if (!Residual(m_record.data())) continue;
        if (bitmap) {
            bitmap->Mark(bitmap->IndexOrdered() ? bitmap->PositionOfPath(cache.Path())
                                                : bitmap->PositionOfRecord(step.RecordID));
        }
        if (request.Fill) continue;
        found = step.RecordID;
        if (indexID >= 0) m_cursor.PositionCache = cache;
        return true;
    }
    m_haveRecord = false;
    return false;
}

// ---- index walks -----------------------------------------------------------------------------------------

bool TQDBConditionalSearch::RangeOfBounds(const TQDBBTreeRecordIndex& index, TQDBKeyPath& low,
                                          TQDBKeyPath& high) const {
    bool first = true;
    for (int32_t i : {m_start, m_end}) {
        if (i < 0) continue;
        const TQDBScanSearchCondition& bound = m_conditions.Item(i);
        const std::vector<int32_t> lengths =
            bound.Partial ? index.KeyRef().PrefixLengths(bound.KeyBuffer(), bound.FieldCount)
                          : std::vector<int32_t>{};
        const TQDBIndexCondition condition = ConditionOf(bound.Kind);
        TQDBKeyPath lo, hi;
        if (!index.Search(m_session, bound.KeyBuffer(), bound.FieldCount, lengths, condition,
                          TQDBSearchDirection::Forward, lo)) {
            return false;
        }
        // A whole key of a unique index names one entry at most.
        const TQDBIndexDef* def = m_cursor.IndexDefs.FindIndexByID(bound.IndexID);
        const bool single = bound.Kind == TQDBScanKind::Equal && def && (def->Unique || def->Primary) &&
                            bound.FieldCount == index.KeyRef().ColumnCount() && !bound.Partial;
        if (single) {
            hi = lo;
        } else if (!index.Search(m_session, bound.KeyBuffer(), bound.FieldCount, lengths, condition,
                                 TQDBSearchDirection::Backward, hi)) {
            return false;
        }
        // The range is where the two bounds' ranges overlap.
        if (first || TQDBKeyPath::Compare(lo, low) > 0) low = lo;
        if (first || TQDBKeyPath::Compare(hi, high) < 0) high = hi;
        first = false;
    }
    return !first && TQDBKeyPath::Compare(low, high) <= 0;
}

bool TQDBConditionalSearch::EntryInRange(const TQDBBTreeRecordIndex& index, const TQDBKeyPath& path,
                                         const TQDBKeyPath& last, bool forward, TQDBRecordID& id) {
    const int beyond = TQDBKeyPath::Compare(path, last);
    if (forward ? beyond > 0 : beyond < 0) return false;
    ++m_plan.EntriesVisited;
    id = index.RecordAt(m_session, path);
    return true;
}

bool TQDBConditionalSearch::IndexWalkOwnOrder(TQDBRecordID& found) {
    const TQDBSearchRequest& request = *m_request;
    const bool forward = request.Forward;
    TQDBBTreeRecordIndex& index = IndexOf(m_conditions.Item(m_start).IndexID);
    TQDBRecordBitmap* bitmap = request.Bitmap;
    TQDBKeyPath low, high;
    if (!RangeOfBounds(index, low, high)) return false;
    TQDBKeyPath path = forward ? low : high;
    const TQDBKeyPath& last = forward ? high : low;
    bool complete = request.FromEnd;
    if (!request.FromEnd) {
        // Onward from the current record, unless it lies before the range.
        TQDBKeyPath current;
        if (!m_cursor.PositionCache.Find(index, m_session, m_cursor.Position, current)) {
            if (!m_cursor.ReadStored(m_cursor.Position, m_record.data())) return false;
            if (!index.FindRecord(m_session, m_cursor.Position, current, m_record.data())) return false;
        }
        const int order = TQDBKeyPath::Compare(current, path);
        if (forward ? order >= 0 : order <= 0) {
            path = current;
            if (!(forward ? index.Next(m_session, path) : index.Prior(m_session, path))) return false;
            complete = false;
        }
    }
    TQDBRecordID id;
    while (EntryInRange(index, path, last, forward, id)) {
        bool passes = true;
        if (m_needRecords) passes = ReadRecord(id) && Residual(m_record.data());
        if (passes) {
            if (bitmap) bitmap->Mark(bitmap->PositionOfPath(path));
            if (!request.Fill) {
                found = id;
                m_cursor.PositionCache.Store(index, m_session, id, path);
                return true;
            }
        }
        if (!(forward ? index.Next(m_session, path) : index.Prior(m_session, path))) break;
    }
    // A walk over the whole range has marked every passing record.
    if (bitmap && complete) bitmap->MarkValid();
    return false;
}

bool TQDBConditionalSearch::IndexWalkNearest(TQDBRecordID& found) {
    const TQDBSearchRequest& request = *m_request;
    const bool forward = request.Forward;
    const TQDBScanSearchCondition& start = m_conditions.Item(m_start);
    TQDBBTreeRecordIndex& index = IndexOf(start.IndexID);
    const int32_t orderID = m_cursor.IndexID;
    TQDBBTreeRecordIndex* order = orderID >= 0 ? &IndexOf(orderID) : nullptr;
    TQDBRecordBitmap* bitmap = request.Bitmap;
    // The walk visits the whole range, so a given bitmap is filled afresh.
    if (bitmap) bitmap->Reset(orderID, m_session);
    // The cursor's own place, to find the nearest record after (or before) it.
    TQDBKeyPath currentPath;
    if (!request.FromEnd) {
        if (!m_cursor.Position.IsValid()) return false;
        if (order && !m_cursor.PositionCache.Find(*order, m_session, m_cursor.Position, currentPath)) {
            TQDBMemBlock current(m_cursor.BufferSize);
            if (!m_cursor.ReadStored(m_cursor.Position, current.data())) return false;
            if (!order->FindRecord(m_session, m_cursor.Position, currentPath, current.data())) {
                RaiseError(kErrSearchRecordForIndex, "Cannot retreive record for index");
            }
        }
    }
    // An equality on a one-column index meets its records in storage order,
    // so without a bitmap to fill (or with at most one record) the first
    // passing one is the answer in storage order.
    const TQDBIndexDef* def = m_cursor.IndexDefs.FindIndexByID(start.IndexID);
    const bool firstIsNearest = !order && request.FromEnd && !request.Fill &&
                                start.Kind == TQDBScanKind::Equal && index.KeyRef().ColumnCount() == 1 &&
                                (!bitmap || (def && (def->Unique || def->Primary)));
    TQDBKeyPath low, high;
    if (!RangeOfBounds(index, low, high)) {
        if (bitmap) bitmap->MarkValid();
        return false;
    }
    TQDBKeyPath path = forward ? low : high;
    const TQDBKeyPath& last = forward ? high : low;
    bool have = false;
    TQDBRecordID best;
    TQDBKeyPath bestPath;
    TQDBRecordID id;
    while (EntryInRange(index, path, last, forward, id)) {
        bool passes = true;
        if (m_needRecords || order) {
            passes = ReadRecord(id);
            if (passes && m_needRecords) passes = Residual(m_record.data());
        }
        if (passes) {
            TQDBKeyPath orderPath;
            if (order && !order->FindRecord(m_session, id, orderPath, m_record.data())) {
                RaiseError(kErrSearchRecordForIndex, "Cannot retreive record for index");
            }
            if (bitmap) {
                bitmap->Mark(order ? bitmap->PositionOfPath(orderPath) : bitmap->PositionOfRecord(id));
            }
            if (!request.Fill) {
                // Nearest in the cursor's order: from the end the first (or
                // last) of all, else the first after (or last before) the
                // current record.
                auto before = [&](const TQDBRecordID& a, const TQDBKeyPath& ap, const TQDBRecordID& b,
                                  const TQDBKeyPath& bp) {
                    return order ? TQDBKeyPath::Compare(ap, bp) < 0
                                 : TQDBBaseRecordManager::Compare(a, b) < 0;
                };
                bool ahead = true;
                if (!request.FromEnd) {
                    ahead = forward ? before(m_cursor.Position, currentPath, id, orderPath)
                                    : before(id, orderPath, m_cursor.Position, currentPath);
                }
                if (ahead && (!have || (forward ? before(id, orderPath, best, bestPath)
                                                : before(best, bestPath, id, orderPath)))) {
                    have = true;
                    best = id;
                    bestPath = orderPath;
                }
                if (have && firstIsNearest) break;
            }
        }
        if (!(forward ? index.Next(m_session, path) : index.Prior(m_session, path))) break;
    }
    if (bitmap && !(have && firstIsNearest)) bitmap->MarkValid();
    if (!have) return false;
    found = best;
    if (order) m_cursor.PositionCache.Store(*order, m_session, best, bestPath);
    return true;
}

}  // namespace qdb

// The merge of the key bounds of one search. Two bounds P (already merged)
// and Q (next in the array) on one index are compared by their keys over the
// smaller of their field counts (rc: P's key against Q's); the table below
// says what becomes of them. "P" keeps P and drops Q (P implies Q), "Q"
// replaces P by Q, "more" and "fewer" keep the one with the larger or the
// smaller field count (P when the counts are equal), "=" makes P an equality
// (">=" and "<=" on one key), "empty" is a contradiction, "none" keeps both.
// "P if larger" reads: P when P's field count is not below Q's, else none;
// "empty if smaller": empty when P's count is not above Q's, else none.
//
//   P \ Q  "="                 "<"                 ">"                 "<="                ">="
//   "="    0: more, else empty <0: P, else empty   >0: P, else empty   <0: P; 0: P if      <0: empty; 0: P if
//                                                                      larger; >0: empty   larger; >0: P
//   "<"    >0: Q, else empty   <0: P; 0: fewer;    >0: none, else      <=0: P; >0: Q       <0: empty; 0:
//   empty
//                              >0: Q               empty                                   if smaller; >0:
//                              none
//   ">"    <0: Q, else empty   <0: none, else      >0: P; 0: fewer;    >0: empty; 0: empty >=0: P; <0: Q
//                              empty               <0: Q               if smaller; <0: none
//   "<="   <0: empty; >0: Q;   <0: P; >0: Q;       <0: empty; 0: empty <0: P; 0: more;     <0: empty; 0 and
//          0: Q if Q larger    0: none             if Q smaller; >0:   >0: Q               equal counts: =;
//                                                  none                                    else none
//   ">="   >0: empty; <0: Q;   >0: empty; 0: empty <=0: Q; >0: P       >0: empty; 0 and    >0: P; <0: Q;
//          0: Q if Q larger    if Q smaller; <0:                       equal counts: =;    0: more
//                              none                                    else none
//
// An equality and a strict inequality merge only when the equality compares
// at least as many columns. A bound that absorbs another takes over its
// covered conjuncts (it implies them); an equality made of ">=" and "<="
// stands for both, and is derived only when both were.
#include "query/search/QDBConditionalSearch.h"
#include "query/search/QDBIntegerArray.h"

namespace qdb {

namespace {

enum class Outcome { KeepP, KeepQ, More, Fewer, MakeEqual, Empty, None };

using K = TQDBScanKind;

Outcome Merge(K p, K q, int rc, int32_t pc, int32_t qc) {
    const bool pLarger = pc >= qc;
    const bool pSmaller = pc <= qc;
    const bool qLarger = qc >= pc;
    const bool qSmaller = qc <= pc;
    const bool equalCounts = pc == qc;
    switch (p) {
        case K::Equal:
            switch (q) {
                case K::Equal:
                    return rc == 0 ? Outcome::More : Outcome::Empty;
                case K::Less:
                    return rc < 0 ? Outcome::KeepP : Outcome::Empty;
                case K::Greater:
                    return rc > 0 ? Outcome::KeepP : Outcome::Empty;
                case K::LessOrEqual:
                    return rc < 0    ? Outcome::KeepP
                           : rc == 0 ? (pLarger ? Outcome::KeepP : Outcome::None)
                                     : Outcome::Empty;
                case K::GreaterOrEqual:
                    return rc < 0    ? Outcome::Empty
                           : rc == 0 ? (pLarger ? Outcome::KeepP : Outcome::None)
                                     : Outcome::KeepP;
                default:
                    break;
            }
            break;
        case K::Less:
            switch (q) {
                case K::Equal:
                    return rc > 0 ? Outcome::KeepQ : Outcome::Empty;
                case K::Less:
                    return rc < 0 ? Outcome::KeepP : rc == 0 ? Outcome::Fewer : Outcome::KeepQ;
                case K::Greater:
                    return rc > 0 ? Outcome::None : Outcome::Empty;
                case K::LessOrEqual:
                    return rc <= 0 ? Outcome::KeepP : Outcome::KeepQ;
                case K::GreaterOrEqual:
                    return rc < 0    ? Outcome::Empty
                           : rc == 0 ? (pSmaller ? Outcome::Empty : Outcome::None)
                                     : Outcome::None;
                default:
                    break;
            }
            break;
        case K::Greater:
            switch (q) {
                case K::Equal:
                    return rc < 0 ? Outcome::KeepQ : Outcome::Empty;
                case K::Less:
                    return rc < 0 ? Outcome::None : Outcome::Empty;
                case K::Greater:
                    return rc > 0 ? Outcome::KeepP : rc == 0 ? Outcome::Fewer : Outcome::KeepQ;
                case K::LessOrEqual:
                    return rc > 0    ? Outcome::Empty
                           : rc == 0 ? (pSmaller ? Outcome::Empty : Outcome::None)
                                     : Outcome::None;
                case K::GreaterOrEqual:
                    return rc >= 0 ? Outcome::KeepP : Outcome::KeepQ;
                default:
                    break;
            }
            break;
        case K::LessOrEqual:
            switch (q) {
                case K::Equal:
                    return rc < 0   ? Outcome::Empty
                           : rc > 0 ? Outcome::KeepQ
                                    : (qLarger ? Outcome::KeepQ : Outcome::None);
                case K::Less:
                    return rc < 0 ? Outcome::KeepP : rc > 0 ? Outcome::KeepQ : Outcome::None;
                case K::Greater:
                    return rc < 0    ? Outcome::Empty
                           : rc == 0 ? (qSmaller ? Outcome::Empty : Outcome::None)
                                     : Outcome::None;
                case K::LessOrEqual:
                    return rc < 0 ? Outcome::KeepP : rc == 0 ? Outcome::More : Outcome::KeepQ;
                case K::GreaterOrEqual:
                    return rc < 0                     ? Outcome::Empty
                           : (rc == 0 && equalCounts) ? Outcome::MakeEqual
                                                      : Outcome::None;
                default:
                    break;
            }
            break;
        case K::GreaterOrEqual:
            switch (q) {
                case K::Equal:
                    return rc > 0   ? Outcome::Empty
                           : rc < 0 ? Outcome::KeepQ
                                    : (qLarger ? Outcome::KeepQ : Outcome::None);
                case K::Less:
                    return rc > 0    ? Outcome::Empty
                           : rc == 0 ? (qSmaller ? Outcome::Empty : Outcome::None)
                                     : Outcome::None;
                case K::Greater:
                    return rc <= 0 ? Outcome::KeepQ : Outcome::KeepP;
                case K::LessOrEqual:
                    return rc > 0                     ? Outcome::Empty
                           : (rc == 0 && equalCounts) ? Outcome::MakeEqual
                                                      : Outcome::None;
                case K::GreaterOrEqual:
                    return rc > 0 ? Outcome::KeepP : rc < 0 ? Outcome::KeepQ : Outcome::More;
                default:
                    break;
            }
            break;
        default:
            break;
    }
    return Outcome::None;
}

bool Strict(K k) {
    return k == K::Less || k == K::Greater;
}

bool Mergeable(const TQDBScanSearchCondition& p, const TQDBScanSearchCondition& q) {
    if (p.Kind == K::Equal && Strict(q.Kind)) return p.FieldCount >= q.FieldCount;
    if (q.Kind == K::Equal && Strict(p.Kind)) return q.FieldCount >= p.FieldCount;
    return true;
}

int Sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

using Owned = std::unique_ptr<TQDBScanSearchCondition>;

// Q takes P's place, taking over what P stood for.
void Replace(Owned& p, Owned& q) {
    q->AddCoveredOf(*p);
    p = std::move(q);
}

}  // namespace

bool MergeKeyBounds(TQDBScanSearchConditionArray& conditions, const TQDBKeyOrder& order) {
    // One condition has nothing to merge with (a key lookup's usual case).
    if (conditions.Count() <= 1) return true;
    TQDBIntegerArray ids;
    conditions.IndexIDs(ids);
    std::vector<Owned> items = conditions.TakeAll();
    std::vector<Owned> merged;
    for (int32_t n = 0; n < ids.Count(); ++n) {
        const int32_t id = ids.Item(n);
        const size_t firstOfIndex = merged.size();
        for (Owned& q : items) {
            if (!q || !q->IsKeyBound() || q->IndexID != id) continue;
            bool absorbed = false;
            for (size_t i = firstOfIndex; i < merged.size() && !absorbed; ++i) {
                Owned& p = merged[i];
                if (!Mergeable(*p, *q)) continue;
                const int rc =
                    Sign(order(id, p->KeyBuffer(), q->KeyBuffer(), std::min(p->FieldCount, q->FieldCount)));
                switch (Merge(p->Kind, q->Kind, rc, p->FieldCount, q->FieldCount)) {
                    case Outcome::KeepP:
                        p->AddCoveredOf(*q);
                        absorbed = true;
                        break;
                    case Outcome::KeepQ:
                        Replace(p, q);
                        absorbed = true;
                        break;
                    case Outcome::More:
                        if (q->FieldCount > p->FieldCount) {
                            Replace(p, q);
                        } else {
                            p->AddCoveredOf(*q);
                        }
                        absorbed = true;
                        break;
                    case Outcome::Fewer:
                        if (q->FieldCount < p->FieldCount) {
                            Replace(p, q);
                        } else {
                            p->AddCoveredOf(*q);
                        }
                        absorbed = true;
                        break;
                    case Outcome::MakeEqual:
                        p->Kind = K::Equal;
                        p->Derived = p->Derived && q->Derived;
                        p->AddCoveredOf(*q);
                        absorbed = true;
                        break;
                    case Outcome::Empty:
                        for (Owned& rest : items) {
                            if (rest) merged.push_back(std::move(rest));
                        }
                        conditions.Assign(std::move(merged));
                        return false;
                    case Outcome::None:
                        break;
                }
            }
            if (absorbed) {
                q.reset();
            } else {
                merged.push_back(std::move(q));
            }
        }
    }
    // Equal bounds once only.
    for (bool removed = true; removed;) {
        removed = false;
        for (size_t i = 0; i < merged.size() && !removed; ++i) {
            for (size_t j = i + 1; j < merged.size() && !removed; ++j) {
                TQDBScanSearchCondition& a = *merged[i];
                const TQDBScanSearchCondition& b = *merged[j];
                if (a.IndexID != b.IndexID || a.Kind != b.Kind || a.FieldCount != b.FieldCount) continue;
                if (order(a.IndexID, a.KeyBuffer(), b.KeyBuffer(), a.FieldCount) != 0) continue;
                a.Derived = a.Derived && b.Derived;
                a.AddCoveredOf(b);
                merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(j));
                removed = true;
            }
        }
    }
    for (Owned& item : items) {
        if (item && !item->IsKeyBound()) merged.push_back(std::move(item));
    }
    conditions.Assign(std::move(merged));
    return true;
}

}  // namespace qdb

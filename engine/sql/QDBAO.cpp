// Table and join operators.
#include "sql/QDBAO.h"

#include <algorithm>
#include <cstring>

#include "query/QDBExpression.h"
#include "query/QDBLocalCursor.h"
#include "sql/QDBSQLErrors.h"
#include "sql/QDBSQLHost.h"
#include "sql/QDBSQLQuery.h"
#include "store/QDBExcept.h"

namespace qdb {

namespace {

// Values whose index order and value comparison agree, so a merge over two
// temporary indexes pairs them correctly.
bool MergeableType(TQDBDeclaredType t) {
    // Only numeric, date-time and logical storage types qualify; a pair with any other type on
    // either side sends Execute to the nested loop.
    const TQDBStorageType s = DeclaredToStorage(t);
    return IsNumericStorage(s) || IsDateTimeStorage(s) || s == TQDBStorageType::Logical;
}

// With no target yet, the conjunct becomes the root of a fresh expression. Otherwise it is wrapped
// as the root of a temporary expression, which is merged into the target with Merge.
std::unique_ptr<TQDBExpression> AndInto(std::unique_ptr<TQDBExpression> target,
                                        std::unique_ptr<TQDBExprNode> conjunct) {
    if (!target) {
        target = std::make_unique<TQDBExpression>();
        target->SetRoot(std::move(conjunct));
        return target;
    }
    TQDBExpression other;
    other.SetRoot(std::move(conjunct));
    target->Merge(other);
    return target;
}

}  // namespace

// The scope points into the table's column list and cursor, so it stays usable only while m_table
// holds this table; a later call re-points it.
void TQDBAO::SetTable(std::unique_ptr<TQDBSQLTable> table, const TQDBSQLPlanScope* outer,
                      TQDBSQLCursorCommand* owner) {
    m_table = std::move(table);
    m_scope.Columns = &m_table->Columns();
    m_scope.Cursor = &m_table->Cursor();
    m_scope.Outer = outer;
    m_scope.Owner = owner;
}

// ---- table operator --------------------------------------------------------------------------

TQDBAOTable::TQDBAOTable(IQDBSQLHost& host, TQDBTableReference& ref, const TQDBSQLPlanScope* outer,
                         TQDBSQLCursorCommand* owner, bool live)
    : m_outer(outer) {
    // A derived table is run first, and its result table is taken over and requalified under the
    // alias. If the subquery used the outer scope, that is passed on to the owner, when there is
    // one.
    if (ref.RefKind == TQDBTableReference::Kind::Derived) {
        ref.Derived->Run(host, outer, false);
        if (ref.Derived->UsedOuterScope() && owner) owner->MarkUsedOuterScope();
        std::unique_ptr<TQDBSQLTable> result = ref.Derived->TakeResultTable();
        result->Requalify(ref.Alias);
        SetTable(std::move(result), outer, owner);
        return;
    }
    // A named database is opened through the host, and m_external keeps that session so the table
    // can be opened in it.
    TQDBLocalSession* session = &host.Session();
    if (!ref.DatabaseName.empty()) {
        m_external = host.OpenExternal(ref.DatabaseName, ref.Password);
        session = m_external.get();
    }
    // The table is in memory when either the reference or the host asks for it; the fourth
    // argument is the inverse of live.
    SetTable(TQDBSQLTable::OpenBase(*session, ref.TableName, ref.InMemory || host.InMemory(), !live,
                                    ref.RangeName()),
             outer, owner);
}

TQDBAOTable::~TQDBAOTable() {
    // The cursor goes before the session it works in.
    m_table.reset();
}

// The first call meets a null m_condition and starts a new expression; later calls merge into it.
void TQDBAOTable::AddCondition(std::unique_ptr<TQDBExprNode> conjunct) {
    m_condition = AndInto(std::move(m_condition), std::move(conjunct));
}

// The condition is bound against this table's scope and then moved into the cursor, which leaves
// m_condition empty. A second Execute therefore does nothing.
void TQDBAOTable::Execute(IQDBSQLHost& host) {
    if (!m_condition || !m_table) return;
    BindExpression(*m_condition, m_scope, host, ConditionSubqueries);
    m_table->Cursor().SetSearchCondition(std::move(m_condition));
}

// ---- join operator ---------------------------------------------------------------------------

TQDBAOJoin::TQDBAOJoin(std::unique_ptr<TQDBAO> left, std::unique_ptr<TQDBAO> right, TQDBJoinType type,
                       const TQDBSQLPlanScope* outer, TQDBSQLCursorCommand* owner)
    : m_left(std::move(left)), m_right(std::move(right)), m_type(type), m_outer(outer), m_owner(owner) {
    // Output columns are all left columns, then all right columns; right column i sits at left
    // count + i, the layout Emit writes.
    m_columns = m_left->Columns();
    for (const TQDBSQLColumn& c : m_right->Columns()) m_columns.push_back(c);
    MakeUniqueNames(m_columns);
    // A scope over the columns, so conditions can be checked against them
    // before the output table exists.
    m_scope.Columns = &m_columns;
    m_scope.Outer = outer;
    m_scope.Owner = owner;
}

TQDBAOJoin::~TQDBAOJoin() = default;

// Leaves are collected depth first, left subtree before right.
void TQDBAOJoin::Leaves(std::vector<TQDBAOTable*>& out) {
    m_left->Leaves(out);
    m_right->Leaves(out);
}

// A null conjunct is allowed, so a call can add only the subqueries.
void TQDBAOJoin::AddCondition(std::unique_ptr<TQDBExprNode> conjunct,
                              std::vector<TQDBSQLSubquery*> subqueries) {
    if (conjunct) m_condition = AndInto(std::move(m_condition), std::move(conjunct));
    for (TQDBSQLSubquery* sub : subqueries) m_conditionSubqueries.push_back(sub);
}

// A missing side's columns are not copied. The condition is tested only when both rows are
// present, so outer-join padding rows are always posted. A failed condition returns false without
// PostRow.
bool TQDBAOJoin::Emit(const uint8_t* leftRow, const uint8_t* rightRow) {
    TQDBSQLTable& out = *m_table;
    TQDBSQLTable& left = LeftRows();
    TQDBSQLTable& right = RightRows();
    out.BeginRow();
    const int32_t leftCount = static_cast<int32_t>(m_left->Columns().size());
    if (leftRow) {
        for (int32_t i = 0; i < leftCount; ++i) out.CopyValue(i, left, i);
    }
    if (rightRow) {
        const int32_t rightCount = static_cast<int32_t>(m_right->Columns().size());
        for (int32_t i = 0; i < rightCount; ++i) out.CopyValue(leftCount + i, right, i);
    }
    if (leftRow && rightRow && m_condition && !m_condition->EvaluateAsBoolean()) return false;
    out.PostRow();
    return true;
}

// The children must run before the work table is made. m_leftRows and m_rightRows start as the
// children's tables, SortMerge may swap in copies, and the copies are dropped before the output is
// rewound.
void TQDBAOJoin::Execute(IQDBSQLHost& host) {
    m_host = &host;
    m_left->Execute(host);
    m_right->Execute(host);
    SetTable(TQDBSQLTable::CreateWork(host, m_columns), m_outer, m_owner);
    m_leftRows = &m_left->Table();
    m_rightRows = &m_right->Table();
    if (m_condition) BindExpression(*m_condition, m_scope, host, m_conditionSubqueries);
    // Equality pairs make a cross join of a comma list an inner one.
    bool merge = !m_pairs.empty();
    for (const Pair& p : m_pairs) {
        merge = merge && MergeableType(m_left->Columns()[static_cast<size_t>(p.Left)].Type) &&
                MergeableType(m_right->Columns()[static_cast<size_t>(p.Right)].Type);
    }
    if (merge) {
        SortMerge();
    } else {
        // Only this path fills m_loopPairs, so PairsHold checks nothing in a sort-merge.
        if (!m_pairs.empty()) {
            // The pairs become conditions of the nested loop.
            for (const Pair& p : m_pairs) m_loopPairs.push_back(p);
        }
        NestedLoop();
    }
    m_leftCopy.reset();
    m_rightCopy.reset();
    m_table->Rewind();
}

// A NULL on either side fails the pair; an empty pair list holds trivially.
bool TQDBAOJoin::PairsHold() {
    for (const Pair& p : m_loopPairs) {
        const TQDBVariant a = LeftRows().Value(p.Left);
        const TQDBVariant b = RightRows().Value(p.Right);
        if (a.IsNull() || b.IsNull() || a.Compare(b) != 0) return false;
    }
    return true;
}

// Every left row is tested against every right row. matched is indexed by the right row's read
// ordinal, which EmitUnmatchedRight replays.
void TQDBAOJoin::NestedLoop() {
    TQDBSQLTable& left = LeftRows();
    TQDBSQLTable& right = RightRows();
    // The right rows are read once (their conditions tested once) and kept
    // as record images for every left row.
    const size_t rowSize = static_cast<size_t>(right.Cursor().BufferSize);
    std::vector<std::vector<uint8_t>> rightRows;
    right.Rewind();
    while (right.Next()) rightRows.emplace_back(right.Buffer(), right.Buffer() + rowSize);
    std::vector<bool> matched(rightRows.size(), false);
    left.Rewind();
    while (left.Next()) {
        bool any = false;
        for (size_t ordinal = 0; ordinal < rightRows.size(); ++ordinal) {
            // Each stored image is copied back into the right cursor's buffer, so PairsHold and
            // Emit read that row's values.
            std::memcpy(right.Buffer(), rightRows[ordinal].data(), rowSize);
            if (PairsHold() && Emit(left.Buffer(), right.Buffer())) {
                any = true;
                matched[ordinal] = true;
            }
        }
        // A left row with no posted match is padded only for Left and Full joins.
        if (!any && (m_type == TQDBJoinType::Left || m_type == TQDBJoinType::Full))
            Emit(left.Buffer(), nullptr);
    }
    if (m_type == TQDBJoinType::Right || m_type == TQDBJoinType::Full) EmitUnmatchedRight(matched);
}

// The right rows are reread in the same order as before. An ordinal past the end of matched counts
// as unmatched, which covers right rows that SortMerge never reached or skipped after its last
// group.
void TQDBAOJoin::EmitUnmatchedRight(const std::vector<bool>& matched) {
    TQDBSQLTable& right = RightRows();
    right.Rewind();
    size_t ordinal = 0;
    while (right.Next()) {
        if (ordinal >= matched.size() || !matched[ordinal]) Emit(nullptr, right.Buffer());
        ++ordinal;
    }
}

// Key positions are compared in turn, and the first nonzero result decides. A comparison error is
// raised again naming that pair's left and right columns; both vectors are assumed to be as long
// as m_pairs.
int TQDBAOJoin::CompareKeys(const std::vector<TQDBVariant>& left,
                            const std::vector<TQDBVariant>& right) const {
    for (size_t i = 0; i < left.size(); ++i) {
        int c;
        try {
            c = left[i].Compare(right[i]);
        } catch (const EQDBException& e) {
            const Pair& p = m_pairs[i];
            RaiseError(kErrSqlCompareValues, "Cannot compare values for fields: %s, %s. Error: %s",
                       m_left->Columns()[static_cast<size_t>(p.Left)].Name,
                       m_right->Columns()[static_cast<size_t>(p.Right)].Name, e.Message());
        }
        if (c != 0) return c;
    }
    return 0;
}

// Rows are copied column by column into a new work table, in the order the source reads them.
std::unique_ptr<TQDBSQLTable> TQDBAOJoin::CopyRows(TQDBSQLTable& source) {
    std::unique_ptr<TQDBSQLTable> copy = TQDBSQLTable::CreateWork(*m_host, source.Columns());
    const int32_t count = static_cast<int32_t>(source.Columns().size());
    source.Rewind();
    while (source.Next()) {
        copy->BeginRow();
        for (int32_t i = 0; i < count; ++i) copy->CopyValue(i, source, i);
        copy->PostRow();
    }
    return copy;
}

void TQDBAOJoin::SortMerge() {
    // A base table read in the order of an index jumps between its pages;
    // its rows are read once in storage order into a work table, whose
    // pages stay in memory, and that is ordered instead.
    if (!m_left->Table().IsWork()) {
        m_leftCopy = CopyRows(m_left->Table());
        m_leftRows = m_leftCopy.get();
    }
    if (!m_right->Table().IsWork()) {
        m_rightCopy = CopyRows(m_right->Table());
        m_rightRows = m_rightCopy.get();
    }
    TQDBSQLTable& left = LeftRows();
    TQDBSQLTable& right = RightRows();
    // The nth left key and nth right key come from the same pair, so CompareKeys lines them up by
    // position.
    std::vector<int32_t> leftKeys, rightKeys;
    for (const Pair& p : m_pairs) {
        leftKeys.push_back(p.Left);
        rightKeys.push_back(p.Right);
    }
    left.OrderBy(leftKeys, {});
    right.OrderBy(rightKeys, {});
    // Returns the row's key values and reports whether any of them is NULL.
    auto keysOf = [](TQDBSQLTable& t, const std::vector<int32_t>& columns, bool& hasNull) {
        std::vector<TQDBVariant> keys;
        hasNull = false;
        for (int32_t c : columns) {
            keys.push_back(t.Value(c));
            hasNull = hasNull || keys.back().IsNull();
        }
        return keys;
    };
    const bool keepLeft = m_type == TQDBJoinType::Left || m_type == TQDBJoinType::Full;
    const int32_t rowSize = right.Cursor().BufferSize;
    std::vector<bool> matched;
    size_t rightOrdinal = 0;
    left.Rewind();
    right.Rewind();
    bool leftHas = left.Next();
    bool rightHas = right.Next();
    // Both sides are ordered by their keys, and the smaller side advances. For example, left keys
    // 1,2,2 against right keys 2,3: left 1 is unmatched, then both left 2 rows join the single
    // right 2.
    while (leftHas && rightHas) {
        bool leftNull = false, rightNull = false;
        std::vector<TQDBVariant> lk = keysOf(left, leftKeys, leftNull);
        std::vector<TQDBVariant> rk = keysOf(right, rightKeys, rightNull);
        // A right row with a NULL key is skipped but still counted, so it can come out as
        // unmatched later.
        if (rightNull) {  // NULL keys never match
            ++rightOrdinal;
            rightHas = right.Next();
            continue;
        }
        // A left row with a NULL key can never match, so it is padded only when left rows are
        // kept.
        if (leftNull) {
            if (keepLeft) Emit(left.Buffer(), nullptr);
            leftHas = left.Next();
            continue;
        }
        const int order = CompareKeys(lk, rk);
        if (order < 0) {
            if (keepLeft) Emit(left.Buffer(), nullptr);
            leftHas = left.Next();
            continue;
        }
        if (order > 0) {
            ++rightOrdinal;
            rightHas = right.Next();
            continue;
        }
        // The run of right rows with this key, kept as record images.
        std::vector<std::vector<uint8_t>> group;
        const size_t groupStart = rightOrdinal;
        while (rightHas) {
            bool isNull = false;
            if (CompareKeys(keysOf(right, rightKeys, isNull), lk) != 0) break;
            group.emplace_back(right.Buffer(), right.Buffer() + rowSize);
            ++rightOrdinal;
            rightHas = right.Next();
        }
        std::vector<uint8_t> pending(right.Buffer(), right.Buffer() + rowSize);
        // matched grows to cover every right ordinal through this group's end; skipped rows get
        // false.
        if (matched.size() < rightOrdinal) matched.resize(rightOrdinal, false);
        while (leftHas) {
            bool isNull = false;
            // Each left row with this key is paired with every group row, and Emit may still
            // reject a pair through m_condition.
            if (CompareKeys(keysOf(left, leftKeys, isNull), lk) != 0) break;
            bool any = false;
            for (size_t g = 0; g < group.size(); ++g) {
                std::memcpy(right.Buffer(), group[g].data(), static_cast<size_t>(rowSize));
                if (Emit(left.Buffer(), right.Buffer())) {
                    any = true;
                    matched[groupStart + g] = true;
                }
            }
            if (!any && keepLeft) Emit(left.Buffer(), nullptr);
            leftHas = left.Next();
        }
        // The saved next right row is put back, so the next round's keysOf reads it.
        std::memcpy(right.Buffer(), pending.data(), static_cast<size_t>(rowSize));
    }
    // Once the right side is used up, any left rows still unread have no partner.
    while (leftHas && keepLeft) {
        Emit(left.Buffer(), nullptr);
        leftHas = left.Next();
    }
    if (m_type == TQDBJoinType::Right || m_type == TQDBJoinType::Full) EmitUnmatchedRight(matched);
}

}  // namespace qdb

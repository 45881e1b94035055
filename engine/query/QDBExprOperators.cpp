// Expressions against the relational operators of the SQL engine: binding
// fields to operator columns, the join split, equi-join extraction and the
// resolution of select-list names.
#include <algorithm>

#include "query/QDBCursorErrors.h"
#include "query/QDBExprErrors.h"
#include "query/QDBExprNodes.h"
#include "query/QDBExprOperator.h"
#include "query/QDBExpression.h"
#include "store/QDBExcept.h"
#include "tables/QDBMetaObjectDef.h"

namespace qdb {

namespace {

// Counts the columns of op that match the field's qualifier and name, so callers can tell none,
// one and several apart; a null op counts as 0 matches.
size_t Matches(const IQDBExprOperator* op, const TQDBExprNodeField& field) {
    return op ? op->FindColumns(field.Qualifier(), field.Name()).size() : 0;
}

// Null unless the node is a field node, so FieldPair gives a non-null side only where that side is
// a bare field.
const TQDBExprNodeField* AsField(const TQDBExprNode& node) {
    return dynamic_cast<const TQDBExprNodeField*>(&node);
}

// The two fields of "field = field", or nulls.
std::pair<const TQDBExprNodeField*, const TQDBExprNodeField*> FieldPair(const TQDBExprNode& node) {
    // Only an unquantified "=" with exactly two children qualifies; "<>", "= ANY (...)" and any
    // other node give the null pair.
    const auto* comparison = dynamic_cast<const TQDBExprNodeComparison*>(&node);
    if (!comparison || comparison->Op != TQDBExprOp::Equal ||
        comparison->Quantifier != TQDBQuantifier::None || comparison->ChildCount() != 2) {
        return {nullptr, nullptr};
    }
    return {AsField(comparison->Child(0)), AsField(comparison->Child(1))};
}

}  // namespace

// ---- defaults -----------------------------------------------------------------------------------

void TQDBExprNode::BindToOperator(IQDBExprOperator* left, IQDBExprOperator* right) {
    // Default for nodes other than fields: passes both operators down, so every field in the
    // subtree is bound against the same left and right.
    for (auto& child : Children) child->BindToOperator(left, right);
}

bool TQDBExprNode::RefersOnlyToOperator(const IQDBExprOperator& op) const {
    // A node without children yields true, because all_of over an empty range is true.
    return std::all_of(Children.begin(), Children.end(),
                       [&](const TQDBExprNodePtr& child) { return child->RefersOnlyToOperator(op); });
}

bool TQDBExprNode::IsEquiJoin(const IQDBExprOperator&, const IQDBExprOperator&) const {
    return false;
}

// Returns how many fields in the subtree were renamed after select-list items, summed over the
// children.
int32_t TQDBExprNode::ResolveSelectList(const std::vector<TQDBSelectListItem>& items) {
    int32_t n = 0;
    for (auto& child : Children) n += child->ResolveSelectList(items);
    return n;
}

// ---- fields ---------------------------------------------------------------------------------------

void TQDBExprNodeField::SetName(std::string name, std::string qualifier) {
    m_name = std::move(name);
    m_qualifier = std::move(qualifier);
}

void TQDBExprNodeField::BindToOperator(IQDBExprOperator* left, IQDBExprOperator* right) {
    // The field must match exactly one column across both operators: no match, or two matches on
    // one side, or one match on each side, raises before any state is touched.
    std::vector<int32_t> inLeft = left ? left->FindColumns(m_qualifier, m_name) : std::vector<int32_t>{};
    std::vector<int32_t> inRight = right ? right->FindColumns(m_qualifier, m_name) : std::vector<int32_t>{};
    const size_t found = inLeft.size() + inRight.size();
    if (found == 0)
        RaiseError(kErrExprOperatorFieldNotFound, "Field '%s' not found", m_qualifier + "." + m_name);
    if (found > 1) RaiseError(kErrExprAmbiguousField, "Ambiguous field reference to '%s'", FullName());
    // With exactly one match, an empty left list means the match is on the right.
    m_operator = inLeft.empty() ? right : left;
    m_column = inLeft.empty() ? inRight.front() : inLeft.front();
    // Drops any earlier cursor binding, so the operator and column are the field's only source
    // from here on.
    m_cursor = nullptr;
    m_defs = nullptr;
    m_physical = -1;
    m_declared = m_operator->ColumnType(m_column);
    // The storage type follows from the operator's declared type, and Value is reset to that
    // storage type.
    m_storage = DeclaredToStorage(m_declared);
    m_size = m_operator->ColumnSize(m_column);
    Value.Clear(m_storage);
}

bool TQDBExprNodeField::RefersOnlyToOperator(const IQDBExprOperator& op) const {
    // An ambiguous match still counts, and so does a field that also matches the other operator.
    return !op.FindColumns(m_qualifier, m_name).empty();
}

int32_t TQDBExprNodeField::ResolveSelectList(const std::vector<TQDBSelectListItem>& items) {
    // Only an unqualified name can refer to a select-list display name; "t.x" is left as written.
    if (!m_qualifier.empty()) return 0;
    for (const TQDBSelectListItem& item : items) {
        // The first item whose display name matches wins; items without a display name are
        // skipped.
        if (item.DisplayName.empty() || !SameName(item.DisplayName, m_name)) continue;
        // A computed item has no source field, so the reference takes the display name itself,
        // unqualified; a plain item redirects to its source, e.g. "t.amount AS total" turns ORDER
        // BY total into t.amount.
        if (item.Computed) {
            SetName(item.DisplayName, std::string());
        } else {
            SetName(item.FieldName, item.Qualifier);
        }
        return 1;
    }
    return 0;
}

// ---- comparisons ------------------------------------------------------------------------------------

bool TQDBExprNodeComparison::IsEquiJoin(const IQDBExprOperator& left, const IQDBExprOperator& right) const {
    const auto [a, b] = FieldPair(*this);
    if (!a || !b) return false;
    const size_t aLeft = Matches(&left, *a), aRight = Matches(&right, *a);
    const size_t bLeft = Matches(&left, *b), bRight = Matches(&right, *b);
    // For "l.a = r.b": aLeft 1, aRight 0, bRight 1, bLeft 0, which gives true; the mirrored order
    // also gives true; a field matching both sides or neither side gives false.
    return (aLeft > 0 && aRight == 0 && bRight > 0 && bLeft == 0) ||
           (aRight > 0 && aLeft == 0 && bLeft > 0 && bRight == 0);
}

// ---- the expression ----------------------------------------------------------------------------------

void TQDBExpression::BindToOperator(IQDBExprOperator* left, IQDBExprOperator* right) {
    // Cursor and record are cleared before the empty-root check, so even an empty expression is
    // left unbound from any cursor.
    m_cursor = nullptr;
    m_record = nullptr;
    if (!m_root) return;
    m_root->BindToOperator(left, right);
    // Prepare runs after binding, once every field has its column type.
    m_root->Prepare();
}

std::unique_ptr<TQDBExpression> TQDBExpression::SplitForJoin(const IQDBExprOperator& side) {
    // Returns null when no top-level conjunct refers only to side; otherwise the moved conjuncts
    // leave this expression and go to the new one.
    std::unique_ptr<TQDBExpression> moved;
    for (TQDBExprNode* conjunct : Conjuncts()) {
        if (!conjunct->RefersOnlyToOperator(side)) continue;
        if (!moved) {
            // Created on the first match only, and given this expression's options and Subqueries
            // so the moved conjuncts evaluate under the same settings.
            moved = std::make_unique<TQDBExpression>();
            moved->CaseInsensitive = CaseInsensitive;
            moved->PartialCompare = PartialCompare;
            moved->NullsAreValues = NullsAreValues;
            moved->DatabaseName = DatabaseName;
            moved->Subqueries = Subqueries;
        }
        moved->AttachConjunct(DetachConjunct(conjunct));
    }
    return moved;
}

std::vector<TQDBEquiJoinPair> TQDBExpression::ExtractEquiJoins(const IQDBExprOperator& left,
                                                               const IQDBExprOperator& right) {
    std::vector<TQDBEquiJoinPair> pairs;
    for (TQDBExprNode* conjunct : Conjuncts()) {
        const auto [a, b] = FieldPair(*conjunct);
        if (!a || !b) continue;
        const size_t aLeft = Matches(&left, *a), aRight = Matches(&right, *a);
        const size_t bLeft = Matches(&left, *b), bRight = Matches(&right, *b);
        // A field matching both operators raises rather than being placed on either side.
        if (aLeft > 0 && aRight > 0)
            RaiseError(kErrExprAmbiguousField, "Ambiguous field reference to '%s'", a->FullName());
        if (bLeft > 0 && bRight > 0) {
            RaiseError(kErrExprAmbiguousSecondField, "Ambiguous field reference to '%s'", b->FullName());
        }
        const TQDBExprNodeField* l = nullptr;
        const TQDBExprNodeField* r = nullptr;
        // Orients the pair so LeftColumn always indexes left: for "r.b = l.a", a matches the right
        // and b the left, so l becomes b and r becomes a.
        if (aLeft > 0 && bRight > 0) {
            l = a;
            r = b;
        } else if (aRight > 0 && bLeft > 0) {
            l = b;
            r = a;
        } else {
            // Both fields on one side, or a field matching neither side: the conjunct stays in
            // this expression.
            continue;
        }
        TQDBEquiJoinPair pair;
        pair.LeftQualifier = l->Qualifier();
        pair.LeftName = l->Name();
        // The count above was positive, so the list is not empty; front takes the first of several
        // matches on that side.
        pair.LeftColumn = left.FindColumns(l->Qualifier(), l->Name()).front();
        pair.RightQualifier = r->Qualifier();
        pair.RightName = r->Name();
        pair.RightColumn = right.FindColumns(r->Qualifier(), r->Name()).front();
        // The conjunct leaves this expression and is held by the pair.
        pair.Conjunct = DetachConjunct(conjunct);
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

int32_t TQDBExpression::ResolveSelectList(const std::vector<TQDBSelectListItem>& items) {
    return m_root ? m_root->ResolveSelectList(items) : 0;
}

void TQDBExpression::RequireRow() {
    // Forwards to the root; an empty expression does nothing.
    if (m_root) m_root->RequireRow();
}

}  // namespace qdb

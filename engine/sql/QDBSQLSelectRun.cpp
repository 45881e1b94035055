// Running queries: the plan of one SELECT (FROM operators, the WHERE pushed
// down to the tables, equality conditions turned into join columns, the
// finishing stages) and of a set-operation tree.
#include <algorithm>
#include <set>

#include "query/QDBExprNodes.h"
#include "query/QDBExpression.h"
#include "query/QDBLocalCursor.h"
#include "sql/QDBAO.h"
#include "sql/QDBSQLErrors.h"
#include "sql/QDBSQLHost.h"
#include "sql/QDBSQLQuery.h"
#include "sql/QDBSQLStages.h"
#include "sql/QDBSQLSubquery.h"
#include "store/QDBExcept.h"
#include "tables/QDBMetaObjectDef.h"

namespace qdb {

namespace {

// The references of a node, as written (sub-SELECTs are opaque).
void WrittenReferences(TQDBExprNode& node, std::vector<std::pair<std::string, std::string>>& out) {
    // A field node adds its own qualifier and name and its children are not visited. Any other
    // node, including one that reports IsField but is not a TQDBExprNodeField, falls through to
    // its children. The list therefore keeps the order in which references appear, and a name
    // written twice appears twice.
    if (node.IsField()) {
        if (auto* f = dynamic_cast<TQDBExprNodeField*>(&node)) {
            out.emplace_back(f->Qualifier(), f->Name());
            return;
        }
    }
    for (auto& child : node.Children) WrittenReferences(*child, out);
}

// A conjunct counts as holding a sub-SELECT if it is a sub-SELECT node, a boolean node that
// reports one, or a comparison whose quantifier is not None, checked at any depth. The planner
// keeps such conjuncts out of join columns and out of leaf pushdown, except for a single plain
// table.
bool HasSubquery(TQDBExprNode& node) {
    if (dynamic_cast<TQDBExprNodeSubquery*>(&node)) return true;
    if (auto* b = dynamic_cast<TQDBExprNodeBoolean*>(&node); b && b->HasSubquery()) return true;
    if (auto* c = dynamic_cast<TQDBExprNodeComparison*>(&node); c && c->Quantifier != TQDBQuantifier::None) {
        return true;
    }
    for (auto& child : node.Children) {
        if (HasSubquery(*child)) return true;
    }
    return false;
}

// The leaves a node's references resolve in; -1 in the list for a
// reference no leaf defines (an outer one).
std::set<int> ReferencedLeaves(TQDBExprNode& node, const std::vector<TQDBAOTable*>& leaves) {
    std::vector<std::pair<std::string, std::string>> refs;
    WrittenReferences(node, refs);
    std::set<int> result;
    // Each reference is checked against every leaf, and the first leaf that defines it wins. An
    // unqualified name found in a second leaf raises the ambiguity error. A qualified one keeps
    // the first leaf. Example: leaves [a, b] both holding "id": "id" raises, while "b.id" defined
    // only by b gives {1}.
    for (const auto& [qualifier, name] : refs) {
        int found = -1;
        for (size_t i = 0; i < leaves.size(); ++i) {
            if (FindColumn(leaves[i]->Columns(), qualifier, name) >= 0) {
                if (found >= 0 && qualifier.empty()) {
                    RaiseError(kErrSqlAmbiguousField, "Ambiguous field reference to '%s'", name);
                }
                if (found < 0) found = static_cast<int>(i);
            }
        }
        result.insert(found);
    }
    return result;
}

// The join of a plan whose two sides hold the two leaves (null when none).
TQDBAOJoin* JoinBetween(TQDBAO& plan, TQDBAOTable* a, TQDBAOTable* b) {
    // A non-join plan gives null. The search descends into whichever side holds both leaves. It
    // stops at the first join whose two sides split them, which is the lowest join that brings the
    // two leaves together.
    auto* join = dynamic_cast<TQDBAOJoin*>(&plan);
    if (!join) return nullptr;
    std::vector<TQDBAOTable*> left, right;
    join->Left().Leaves(left);
    join->Right().Leaves(right);
    auto in = [](const std::vector<TQDBAOTable*>& v, TQDBAOTable* t) {
        return std::find(v.begin(), v.end(), t) != v.end();
    };
    if ((in(left, a) && in(right, b)) || (in(left, b) && in(right, a))) return join;
    if (in(left, a) && in(left, b)) return JoinBetween(join->Left(), a, b);
    if (in(right, a) && in(right, b)) return JoinBetween(join->Right(), a, b);
    return nullptr;
}

// A conjunct "field = field" whose fields lie on the two sides of a join
// becomes a pair of join columns; true when it did.
bool TakeEquiPair(TQDBExprNode& node, TQDBAOJoin& join) {
    // Only a plain equality with no quantifier, exactly two children, both bare fields and a
    // case-sensitive comparison qualifies. Anything else stays a general condition.
    auto* cmp = dynamic_cast<TQDBExprNodeComparison*>(&node);
    if (!cmp || cmp->Op != TQDBExprOp::Equal || cmp->Quantifier != TQDBQuantifier::None ||
        cmp->ChildCount() != 2) {
        return false;
    }
    auto* a = dynamic_cast<TQDBExprNodeField*>(&cmp->Child(0));
    auto* b = dynamic_cast<TQDBExprNodeField*>(&cmp->Child(1));
    if (!a || !b || cmp->CaseInsensitive) return false;
    // First try a on the left side and b on the right. Each field must also be missing from the
    // opposite side, so a name that both sides define cannot be bound to either. AddEquiPair
    // always receives the left-side column first.
    const int32_t al = FindColumn(join.Left().Columns(), a->Qualifier(), a->Name());
    const int32_t br = FindColumn(join.Right().Columns(), b->Qualifier(), b->Name());
    if (al >= 0 && br >= 0 && FindColumn(join.Right().Columns(), a->Qualifier(), a->Name()) < 0 &&
        FindColumn(join.Left().Columns(), b->Qualifier(), b->Name()) < 0) {
        join.AddEquiPair(al, br);
        return true;
    }
    // Same test with the operands swapped, so "r.x = l.y" gives the same pair as "l.y = r.x".
    const int32_t bl = FindColumn(join.Left().Columns(), b->Qualifier(), b->Name());
    const int32_t ar = FindColumn(join.Right().Columns(), a->Qualifier(), a->Name());
    if (bl >= 0 && ar >= 0 && FindColumn(join.Left().Columns(), a->Qualifier(), a->Name()) < 0 &&
        FindColumn(join.Right().Columns(), b->Qualifier(), b->Name()) < 0) {
        join.AddEquiPair(bl, ar);
        return true;
    }
    return false;
}

// Detaches every top-level conjunct of an expression.
std::vector<std::unique_ptr<TQDBExprNode>> TakeConjuncts(TQDBExpression& expression) {
    std::vector<std::unique_ptr<TQDBExprNode>> out;
    for (TQDBExprNode* c : expression.Conjuncts()) {
        // Detached nodes are owned by the returned vector. A conjunct for which DetachConjunct
        // returns null is dropped.
        if (auto node = expression.DetachConjunct(c)) out.push_back(std::move(node));
    }
    return out;
}

void MarkNullSupplying(TQDBAO& side) {
    // Every leaf under the side is flagged. WHERE pushdown in Run refuses such leaves, because
    // filtering the optional side before an outer join would change which rows get null-extended
    // instead of removing them.
    std::vector<TQDBAOTable*> leaves;
    side.Leaves(leaves);
    for (TQDBAOTable* leaf : leaves) leaf->NullSupplying = true;
}

// A reference to a computed select-list value by its alias (in HAVING): the
// value of the item's own expression, which the grouping keeps up to date.
class TQDBSQLAliasRef : public TQDBExprNode {
public:
    // Holds only a reference to the select item's expression, which must outlive this node.
    // Evaluate returns the item's current value. Binding and record buffers are no-ops because the
    // item itself is bound through the select list.
    explicit TQDBSQLAliasRef(TQDBExpression& item) : m_item(item) {}
    const TQDBVariant& Evaluate() override { return m_item.Evaluate(); }
    void BindToCursor(TQDBLocalCursor&) override {}
    void SetRecordBuffer(const uint8_t*) override {}
    TQDBDeclaredType GetResultType() override { return m_item.ResultType(); }
    int32_t GetResultSize() override { return m_item.ResultSize(); }

private:
    TQDBExpression& m_item;
};

// Replaces the references of a condition that name a select-list alias and
// no column of the FROM items: an alias of a plain field becomes that
// field; an alias of a computed value (only where allowed) reads the item.
void ResolveAliases(std::unique_ptr<TQDBExprNode>& slot, std::vector<TQDBSelectItem>& items,
                    const TQDBSQLColumns& columns, bool computed) {
    // Only unqualified field references are considered. A name that some FROM column has keeps its
    // column meaning, and the first matching alias wins. Example: with "SELECT price*qty AS
    // total", the HAVING condition "total > 10" gets an alias reader, while the same reference in
    // WHERE (computed false) is left as written.
    TQDBExprNode* node = slot.get();
    if (!node) return;
    if (auto* field = dynamic_cast<TQDBExprNodeField*>(node); field && field->Qualifier().empty()) {
        if (FindColumn(columns, "", field->Name()) >= 0) return;
        for (TQDBSelectItem& item : items) {
            if (item.AllFields || item.Alias.empty() || !SameName(item.Alias, field->Name())) continue;
            TQDBExprNode* root = item.Expr->Root();
            if (auto* target = dynamic_cast<TQDBExprNodeField*>(root)) {
                slot = std::make_unique<TQDBExprNodeField>(target->Name(), target->Qualifier());
            } else if (computed) {
                slot = std::make_unique<TQDBSQLAliasRef>(*item.Expr);
            }
            return;
        }
        return;
    }
    for (auto& child : node->Children) ResolveAliases(child, items, columns, computed);
}

void ResolveAliases(TQDBExpression& expression, std::vector<TQDBSelectItem>& items,
                    const TQDBSQLColumns& columns, bool computed) {
    // The root is taken out and put back because the recursive form may replace the slot itself.
    // This happens, for example, when the whole condition is a single alias name.
    std::unique_ptr<TQDBExprNode> root = expression.TakeRoot();
    ResolveAliases(root, items, columns, computed);
    expression.SetRoot(std::move(root));
}

class TQDBSelectPlanner {
public:
    TQDBSelectPlanner(TQDBSQLSelect& select, IQDBSQLHost& host, const TQDBSQLPlanScope* outer, bool live)
        : m_select(select), m_host(host), m_outer(outer), m_live(live) {}

    // A non-join reference becomes a table leaf. Nested leaves are always built with liveLeaf
    // false, so only a bare top-level table can be live. Outer-join sides are marked
    // null-supplying before the join is built.
    std::unique_ptr<TQDBAO> BuildFrom(TQDBTableReference& ref, bool liveLeaf) {
        if (ref.RefKind != TQDBTableReference::Kind::Join) {
            return std::make_unique<TQDBAOTable>(m_host, ref, m_outer, &m_select, liveLeaf);
        }
        std::unique_ptr<TQDBAO> left = BuildFrom(*ref.Left, false);
        std::unique_ptr<TQDBAO> right = BuildFrom(*ref.Right, false);
        if (ref.JoinType == TQDBJoinType::Left || ref.JoinType == TQDBJoinType::Full)
            MarkNullSupplying(*right);
        if (ref.JoinType == TQDBJoinType::Right || ref.JoinType == TQDBJoinType::Full)
            MarkNullSupplying(*left);
        auto join =
            std::make_unique<TQDBAOJoin>(std::move(left), std::move(right), ref.JoinType, m_outer, &m_select);
        // USING names come first and NATURAL adds every name the two sides share by source name.
        // Each name becomes one pair of join columns.
        std::vector<std::string> common = ref.Using;
        if (ref.Natural) {
            for (const TQDBSQLColumn& l : join->Left().Columns()) {
                for (const TQDBSQLColumn& r : join->Right().Columns()) {
                    if (SameName(l.SourceName, r.SourceName)) common.push_back(l.SourceName);
                }
            }
        }
        for (const std::string& name : common) {
            const int32_t l = FindColumn(join->Left().Columns(), "", name);
            const int32_t r = FindColumn(join->Right().Columns(), "", name);
            // The name is looked up unqualified on both sides. A side without it raises 10331
            // naming the reference's range name.
            if (l < 0 || r < 0) {
                RaiseError(10331,
                           "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, "
                           "FieldExists = %d",
                           ref.RangeName(), name, 0, 0);
            }
            join->AddEquiPair(l, r);
        }
        if (ref.On) {
            // ON equalities between the two sides become join columns. Every other conjunct, and
            // any equality holding a sub-SELECT, is added as a general condition with no
            // sub-queries of its own.
            for (auto& conjunct : TakeConjuncts(*ref.On)) {
                if (!HasSubquery(*conjunct) && TakeEquiPair(*conjunct, *join)) continue;
                join->AddCondition(std::move(conjunct), {});
            }
            // Sub-SELECTs of ON are bound with the join's condition.
            join->AddCondition(nullptr, ref.OnSubqueries);
        }
        return join;
    }

    void Run() {
        // ---- FROM ----
        const bool singleTable =
            m_select.From.size() == 1 && m_select.From[0]->RefKind == TQDBTableReference::Kind::Table;
        // A lone table reference may give a live result, and later gets every WHERE conjunct.
        std::vector<std::unique_ptr<TQDBAO>> fromItems;
        for (auto& ref : m_select.From) fromItems.push_back(BuildFrom(*ref, singleTable && m_live));
        const std::vector<size_t> order = JoinOrder(fromItems);
        // "*" shows the columns in FROM order, whatever the join order.
        std::vector<int32_t> offsets(fromItems.size(), 0);
        // Columns of the joined plan are the FROM items' columns concatenated in join order, and
        // offsets[k] is where item k starts. Example: items a(2), b(3), c(1) with order [0,2,1]
        // give offsets 0, 3, 2 and star order 0,1,3,4,5,2.
        int32_t offset = 0;
        for (size_t k : order) {
            offsets[k] = offset;
            offset += static_cast<int32_t>(fromItems[k]->Columns().size());
        }
        m_starOrder.clear();
        for (size_t k = 0; k < fromItems.size(); ++k) {
            for (int32_t c = 0; c < static_cast<int32_t>(fromItems[k]->Columns().size()); ++c) {
                m_starOrder.push_back(offsets[k] + c);
            }
        }
        std::unique_ptr<TQDBAO> plan;
        // Comma-separated items form a left-deep chain of Cross joins in the chosen order. Only
        // Cross joins later accept WHERE equalities as join columns.
        for (size_t k : order) {
            plan = plan ? std::make_unique<TQDBAOJoin>(std::move(plan), std::move(fromItems[k]),
                                                       TQDBJoinType::Cross, m_outer, &m_select)
                        : std::move(fromItems[k]);
        }
        // The leaves are collected in the plan's own order, and ReferencedLeaves indexes into this
        // list. WHERE aliases may only stand for plain fields, whereas HAVING may also read
        // computed items.
        std::vector<TQDBAOTable*> leaves;
        plan->Leaves(leaves);
        // Conditions may name select-list aliases.
        if (m_select.Where) ResolveAliases(*m_select.Where, m_select.Items, plan->Columns(), false);
        if (m_select.Having) ResolveAliases(*m_select.Having, m_select.Items, plan->Columns(), true);

        // ---- WHERE: to the tables, to the joins, or left for the rows ----
        std::vector<std::unique_ptr<TQDBExprNode>> residual;
        if (m_select.Where) {
            for (auto& conjunct : TakeConjuncts(*m_select.Where)) {
                // With one FROM item that is one table, every conjunct goes to it, sub-SELECTs
                // included. Otherwise a conjunct with a sub-SELECT is always left for the row
                // filter.
                if (m_select.From.size() == 1 && leaves.size() == 1 && !leaves[0]->NullSupplying) {
                    leaves[0]->AddCondition(std::move(conjunct));
                    continue;
                }
                if (!HasSubquery(*conjunct)) {
                    std::set<int> used = ReferencedLeaves(*conjunct, leaves);
                    // Outer references are dropped from the set. A conjunct using one leaf plus
                    // values of an outer query can still be pushed to that leaf.
                    used.erase(-1);
                    if (used.size() == 1 && !leaves[static_cast<size_t>(*used.begin())]->NullSupplying) {
                        leaves[static_cast<size_t>(*used.begin())]->AddCondition(std::move(conjunct));
                        continue;
                    }
                    // A conjunct over exactly two leaves may become join columns of the lowest
                    // join between them, but only when that join is a Cross join. An equality in
                    // WHERE is not an ON condition of an outer join.
                    if (used.size() == 2) {
                        TQDBAOJoin* join = JoinBetween(*plan, leaves[static_cast<size_t>(*used.begin())],
                                                       leaves[static_cast<size_t>(*used.rbegin())]);
                        if (join && join->Type() == TQDBJoinType::Cross && TakeEquiPair(*conjunct, *join))
                            continue;
                    }
                }
                residual.push_back(std::move(conjunct));
            }
        }
        // Leftovers on a lone table are also moved to the leaf, so no row filter remains for that
        // case.
        if (singleTable && !residual.empty()) {
            for (auto& conjunct : residual) leaves[0]->AddCondition(std::move(conjunct));
            residual.clear();
        }
        // A single leaf also receives the select's sub-queries, so the conditions pushed into it
        // can bind them.
        if (leaves.size() == 1) leaves[0]->ConditionSubqueries = m_select.Subqueries;
        // The plan is executed before the filter is bound, because the filter is bound to the
        // scope of the plan's result table.
        plan->Execute(m_host);
        m_plan = std::move(plan);
        TQDBSQLTable& source = m_plan->Table();
        const TQDBSQLPlanScope& scope = m_plan->Scope();
        std::unique_ptr<TQDBExpression> filter;
        // Residual conjuncts are joined back into one conjunction. The stages evaluate it per
        // source row; without residuals the filter stays null and every row passes.
        for (auto& conjunct : residual) {
            if (!filter) filter = std::make_unique<TQDBExpression>();
            filter->AttachConjunct(std::move(conjunct));
        }
        if (filter) BindExpression(*filter, scope, m_host, m_select.Subqueries);

        // ---- the select list ----
        std::vector<TQDBOutputItem> items = OutputItems(scope);
        // A query is grouped when it has a GROUP BY or any select item contains an aggregate, e.g.
        // "SELECT COUNT(*) FROM t" forms one group.
        const bool grouped =
            !m_select.GroupBy.empty() ||
            std::any_of(m_select.Items.begin(), m_select.Items.end(), [](const TQDBSelectItem& i) {
                return i.Expr && i.Expr->Root() && i.Expr->Root()->HasAggregate();
            });
        if (m_select.Having) BindExpression(*m_select.Having, scope, m_host, m_select.Subqueries);

        // A live result needs no grouping and no computed output item. CanStayLive also rules out
        // TOP, INTO, HAVING and a database-qualified table.
        if (!grouped && CanStayLive(items)) {
            FinishLive(items);
            return;
        }
        TQDBStageInput input;
        input.Host = &m_host;
        input.Source = &source;
        input.Scope = &scope;
        input.Filter = filter.get();
        std::unique_ptr<TQDBSQLTable> result;
        // TOP can be applied while projecting only when neither DISTINCT nor ORDER BY has to see
        // all rows first. First is clamped to at least 1 and Count to at least 0. Example: TOP 5
        // with TopFirst 3 skips rows 1–2 and writes rows 3–7.
        const bool topInStage = !m_select.Distinct && m_select.TopCount && m_select.OrderBy.empty();
        if (topInStage) {
            input.First = std::max<int64_t>(m_select.TopFirst.value_or(1), 1);
            input.Count = std::max<int64_t>(*m_select.TopCount, 0);
        }
        // On the grouped path, First and Count set above count kept groups, not source rows.
        if (grouped) {
            result = TQDBAOGroupBy::Run(input, GroupColumns(scope, items), items, m_select.Having.get());
        } else {
            if (m_select.Having) RaiseError(kErrSqlHavingNotApplicable, "Having condition is not applicable");
            // With TOP, ORDER BY and no DISTINCT, the base table may be sorted at the source so
            // the projection stops after Count rows. The copied rows are still passed through
            // OrderRows before the result is stored.
            if (!topInStage && m_select.TopCount && !m_select.Distinct && PreorderSource(source, items)) {
                input.First = std::max<int64_t>(m_select.TopFirst.value_or(1), 1);
                input.Count = std::max<int64_t>(*m_select.TopCount, 0);
                result = TQDBAOTableExpr::Run(input, items);
                OrderRows(*result, m_select.OrderBy);
                Done(std::move(result));
                return;
            }
            result = TQDBAOTableExpr::Run(input, items);
        }
        // The FROM plan's tables are no longer needed.
        m_plan.reset();
        // DISTINCT runs before ORDER BY and TOP, so TOP counts distinct rows and the final order
        // is set after duplicates are gone.
        if (m_select.Distinct) result = DistinctRows(m_host, *result);
        OrderRows(*result, m_select.OrderBy);
        if (m_select.TopCount && !topInStage) {
            result = TQDBAOSQLTopRowCount::Run(m_host, *result,
                                               std::max<int64_t>(m_select.TopFirst.value_or(1), 1),
                                               std::max<int64_t>(*m_select.TopCount, 0));
        }
        Done(std::move(result));
    }

    // Moves the result out, so it returns the table only once after Run.
    std::unique_ptr<TQDBSQLTable> Result() { return std::move(m_result); }
    bool Live() const { return m_resultLive; }

private:
    // The order in which comma-separated FROM items are joined: FROM order,
    // except that an item tied by a WHERE equality to the items joined so
    // far goes before one that would only add a cross product.
    std::vector<size_t> JoinOrder(const std::vector<std::unique_ptr<TQDBAO>>& items) {
        // With fewer than three items or no WHERE, the order is FROM order.
        std::vector<size_t> order;
        if (items.size() < 3 || !m_select.Where) {
            for (size_t k = 0; k < items.size(); ++k) order.push_back(k);
            return order;
        }
        std::vector<std::pair<size_t, size_t>> links;
        // A field maps to an item only if exactly one FROM item defines it. A name found in two
        // items, or a non-field operand, gives -1.
        auto itemOf = [&](TQDBExprNode& node) -> int {
            auto* field = dynamic_cast<TQDBExprNodeField*>(&node);
            if (!field) return -1;
            int found = -1;
            for (size_t k = 0; k < items.size(); ++k) {
                if (FindColumn(items[k]->Columns(), field->Qualifier(), field->Name()) < 0) continue;
                if (found >= 0) return -1;
                found = static_cast<int>(k);
            }
            return found;
        };
        // Only equalities between fields of two different items count as links. The quantifier is
        // not checked here.
        for (TQDBExprNode* conjunct : m_select.Where->Conjuncts()) {
            auto* cmp = dynamic_cast<TQDBExprNodeComparison*>(conjunct);
            if (!cmp || cmp->Op != TQDBExprOp::Equal || cmp->ChildCount() != 2) continue;
            const int a = itemOf(cmp->Child(0));
            const int b = itemOf(cmp->Child(1));
            if (a >= 0 && b >= 0 && a != b) links.emplace_back(a, b);
        }
        std::vector<bool> taken(items.size(), false);
        // Item 0 always starts the order. Each step takes the lowest-index untaken item linked to
        // one already taken, else the lowest untaken one. Example: FROM a, b, c WHERE a.x = c.y
        // gives [0, 2, 1].
        order.push_back(0);
        taken[0] = true;
        while (order.size() < items.size()) {
            size_t next = items.size();
            for (size_t k = 0; k < items.size() && next == items.size(); ++k) {
                if (taken[k]) continue;
                for (auto [a, b] : links) {
                    if ((a == k && taken[b]) || (b == k && taken[a])) {
                        next = k;
                        break;
                    }
                }
            }
            for (size_t k = 0; k < items.size() && next == items.size(); ++k) {
                if (!taken[k]) next = k;
            }
            order.push_back(next);
            taken[next] = true;
        }
        return order;
    }

    std::vector<TQDBOutputItem> OutputItems(const TQDBSQLPlanScope& scope) {
        std::vector<TQDBOutputItem> items;
        const TQDBSQLColumns& columns = *scope.Columns;
        // A copied column keeps the scope column's type and size but takes the given name as both
        // Name and SourceName.
        auto addColumn = [&](int32_t c, const std::string& name) {
            TQDBOutputItem item;
            item.SourceColumn = c;
            item.Column = columns[static_cast<size_t>(c)];
            item.Column.Name = name;
            item.Column.SourceName = name;
            items.push_back(std::move(item));
        };
        if (m_select.SelectsAll()) {
            for (int32_t c : m_starOrder) addColumn(c, columns[static_cast<size_t>(c)].SourceName);
            return items;
        }
        for (TQDBSelectItem& item : m_select.Items) {
            // "q.*" copies every scope column whose qualifier matches, in scope order. A qualifier
            // that matches none raises kErrSqlInvalidTableReference.
            if (item.AllFields) {
                bool any = false;
                for (int32_t c = 0; c < static_cast<int32_t>(columns.size()); ++c) {
                    if (!SameName(columns[static_cast<size_t>(c)].Qualifier, item.Qualifier)) continue;
                    addColumn(c, columns[static_cast<size_t>(c)].SourceName);
                    any = true;
                }
                if (!any) {
                    RaiseError(
                        kErrSqlInvalidTableReference,
                        "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
                        item.Qualifier, item.Qualifier, item.Qualifier);
                }
                continue;
            }
            TQDBExprNode* root = item.Expr->Root();
            // A bare field that resolves becomes a column copy under the item's name. It keeps its
            // table qualifier only without an alias. A field that does not resolve falls through
            // and is bound as an expression.
            if (root && root->IsField() && dynamic_cast<TQDBExprNodeField*>(root)) {
                auto* field = static_cast<TQDBExprNodeField*>(root);
                const int32_t c = FindColumn(columns, field->Qualifier(), field->Name());
                if (c >= 0) {
                    addColumn(c, item.Name);
                    if (item.Alias.empty())
                        items.back().Column.Qualifier = columns[static_cast<size_t>(c)].Qualifier;
                    else
                        items.back().Column.Qualifier.clear();
                    continue;
                }
            }
            // A computed item is bound against the plan scope and typed by its result. A string of
            // unknown size gets 255, and a blob is stored as a 4096-wide string.
            BindExpression(*item.Expr, scope, m_host, m_select.Subqueries);
            TQDBOutputItem out;
            out.Value = item.Expr.get();
            out.Column.Name = item.Name;
            out.Column.SourceName = item.Name;
            out.Column.Type = item.Expr->ResultType();
            out.Column.Size = item.Expr->ResultSize();
            if (IsStringDeclared(out.Column.Type) && out.Column.Size <= 0) out.Column.Size = 255;
            if (IsBlobDeclared(out.Column.Type)) {
                // A computed value is kept as text.
                out.Column.Type = TQDBDeclaredType::String;
                out.Column.Size = 4096;
            }
            items.push_back(std::move(out));
        }
        return items;
    }

    std::vector<int32_t> GroupColumns(const TQDBSQLPlanScope& scope,
                                      const std::vector<TQDBOutputItem>& items) {
        std::vector<int32_t> columns;
        // Each GROUP BY name must resolve against the plan's columns. The reported i is the number
        // of group columns found before it.
        for (const TQDBSortSpec& g : m_select.GroupBy) {
            const int32_t c = FindColumn(*scope.Columns, g.Qualifier, g.Name);
            if (c < 0) {
                RaiseError(kErrSqlGroupFieldMissing,
                           "Invalid field for GROUP BY. Table name = '%s', FieldName = '%s', i = %d, "
                           "FieldExists = %d",
                           g.Qualifier, g.Name, static_cast<int64_t>(columns.size()), 0);
            }
            columns.push_back(c);
        }
        // Every value that is not an aggregate must be a group column.
        for (const TQDBOutputItem& item : items) {
            // A copied column must be one of the group columns by index. Otherwise it raises
            // kErrSqlNotInGroupBy with the column's qualifier and source name.
            if (item.SourceColumn >= 0) {
                if (std::find(columns.begin(), columns.end(), item.SourceColumn) == columns.end()) {
                    const TQDBSQLColumn& c = (*scope.Columns)[static_cast<size_t>(item.SourceColumn)];
                    RaiseError(
                        kErrSqlNotInGroupBy,
                        "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', "
                        "FieldNo = %d, Found field name = '%s'",
                        c.Qualifier, c.SourceName, item.SourceColumn, item.Column.Name);
                }
                continue;
            }
            if (!OnlyGroupFields(*item.Value->Root(), *scope.Columns, columns)) {
                RaiseError(
                    kErrSqlExprNotInGroupBy,
                    "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. Possibly "
                    "expression is not aggregate, but it uses fields not included into group fields",
                    item.Column.Name, item.Column.Name);
            }
        }
        return columns;
    }

    // Fields outside aggregates are group columns.
    static bool OnlyGroupFields(TQDBExprNode& node, const TQDBSQLColumns& columns,
                                const std::vector<int32_t>& group) {
        // An aggregate subtree is accepted without looking inside. A bound field must match a
        // group column by Name. Nodes without children, such as constants, are accepted.
        if (dynamic_cast<TQDBExprNodeAggregated*>(&node)) return true;
        if (auto* bound = dynamic_cast<TQDBSQLBoundField*>(&node)) {
            for (int32_t g : group) {
                if (SameName(columns[static_cast<size_t>(g)].Name, bound->Name())) return true;
            }
            return false;
        }
        for (auto& child : node.Children) {
            if (!OnlyGroupFields(*child, columns, group)) return false;
        }
        return true;
    }

    // ORDER BY over copies of source columns of a base table: the table's
    // cursor is ordered instead of the copy, so TOP stops early.
    bool PreorderSource(TQDBSQLTable& source, const std::vector<TQDBOutputItem>& items) {
        // Applies only when the plan is a single table leaf. The ORDER BY entries resolve against
        // the output columns; chosen[i] belongs to OrderBy[i] and must be a copied column. The
        // source is sorted only after all entries pass, so a computed entry returns false with the
        // source untouched.
        if (m_select.OrderBy.empty() || !dynamic_cast<TQDBAOTable*>(m_plan.get())) return false;
        TQDBSQLColumns outputs;
        for (const TQDBOutputItem& item : items) outputs.push_back(item.Column);
        std::vector<int32_t> sourceColumns;
        std::vector<bool> descending;
        const std::vector<int32_t> chosen = OrderColumns(outputs, m_select.OrderBy);
        for (size_t i = 0; i < chosen.size(); ++i) {
            const int32_t from = items[static_cast<size_t>(chosen[i])].SourceColumn;
            if (from < 0) return false;
            sourceColumns.push_back(from);
            descending.push_back(m_select.OrderBy[i].Descending);
        }
        source.OrderBy(sourceColumns, descending);
        return true;
    }

    bool CanStayLive(const std::vector<TQDBOutputItem>& items) const {
        if (!m_live || m_select.TopCount || m_select.Into.Given || m_select.Having) return false;
        // The checks are repeated on the plan itself: it must still be one table leaf from a
        // single, non-database-qualified FROM table.
        auto* leaf = dynamic_cast<TQDBAOTable*>(m_plan.get());
        if (!leaf || m_select.From.size() != 1 ||
            m_select.From[0]->RefKind != TQDBTableReference::Kind::Table ||
            !m_select.From[0]->DatabaseName.empty()) {
            return false;
        }
        return std::all_of(items.begin(), items.end(),
                           [](const TQDBOutputItem& i) { return i.SourceColumn >= 0; });
    }

    void FinishLive(const std::vector<TQDBOutputItem>& items) {
        // The table leaves the plan and becomes the result. ORDER BY positions in the shown
        // columns are mapped back to source columns before the cursor is ordered.
        std::unique_ptr<TQDBSQLTable> table = m_plan->TakeTable();
        TQDBLocalCursor& cursor = table->Cursor();
        TQDBSQLColumns shown;
        for (const TQDBOutputItem& item : items) shown.push_back(item.Column);
        std::vector<int32_t> order = OrderColumns(shown, m_select.OrderBy);
        for (int32_t& c : order) c = items[static_cast<size_t>(c)].SourceColumn;
        std::vector<bool> descending;
        for (const TQDBSortSpec& s : m_select.OrderBy) descending.push_back(s.Descending);
        if (!order.empty()) table->OrderBy(order, descending);
        // DISTINCT is set on the cursor with the source column names and empty direction and case
        // lists.
        if (m_select.Distinct) {
            std::vector<std::string> names, directions, cases;
            for (const TQDBOutputItem& item : items) {
                names.push_back(table->Columns()[static_cast<size_t>(item.SourceColumn)].Name);
            }
            cursor.SetDistinct(names, directions, cases);
        }
        // With a select list, the cursor projects the source names under the shown names. The
        // result's columns then take the names the cursor's field definitions report.
        if (!m_select.SelectsAll()) {
            std::vector<std::string> sources, names;
            TQDBSQLColumns columns;
            for (const TQDBOutputItem& item : items) {
                sources.push_back(table->Columns()[static_cast<size_t>(item.SourceColumn)].Name);
                names.push_back(item.Column.Name);
                columns.push_back(item.Column);
            }
            cursor.SetProjection(sources, names);
            for (int32_t i = 0; i < static_cast<int32_t>(columns.size()); ++i) {
                columns[static_cast<size_t>(i)].Name = cursor.FieldDefs.Field(i).Name();
            }
            table->Columns() = std::move(columns);
        }
        table->Rewind();
        m_result = std::move(table);
        m_resultLive = true;
    }

    void Done(std::unique_ptr<TQDBSQLTable> result) {
        // The plan is released before the result is stored and rewound to its first row.
        m_plan.reset();
        result->Rewind();
        m_result = std::move(result);
    }

    TQDBSQLSelect& m_select;
    IQDBSQLHost& m_host;
    const TQDBSQLPlanScope* m_outer;
    bool m_live;
    std::unique_ptr<TQDBAO> m_plan;
    std::vector<int32_t> m_starOrder;
    std::unique_ptr<TQDBSQLTable> m_result;
    bool m_resultLive = false;
};

}  // namespace

// ---- the command side ----------------------------------------------------------------------------

TQDBSQLCursorCommand::~TQDBSQLCursorCommand() = default;

// A live result is requested only without INTO. With INTO, the rows are copied into the target
// table and the result table is dropped.
void TQDBSQLCursorCommand::Execute(IQDBSQLHost& host) {
    m_rows = 0;
    Run(host, nullptr, host.RequestLive() && !Into.Given);
    if (Into.Given && m_result) {
        CopyIntoTable(host, *m_result, Into);
        m_result.reset();
    }
}

// Clears the previous result, live flag and outer-scope mark before the subclass plans, so a
// command can be run again.
void TQDBSQLCursorCommand::Run(IQDBSQLHost& host, const TQDBSQLPlanScope* outer, bool live) {
    m_result.reset();
    m_live = false;
    m_usedOuter = false;
    RunPlan(host, outer, live);
}

void TQDBSQLCursorCommand::SetResult(std::unique_ptr<TQDBSQLTable> result, bool live) {
    m_result = std::move(result);
    m_live = live;
}

TQDBLocalCursor* TQDBSQLCursorCommand::Result() const {
    return m_result ? &m_result->Cursor() : nullptr;
}

// Hands the cursor to the caller. Null when there is no result.
std::unique_ptr<TQDBLocalCursor> TQDBSQLCursorCommand::TakeResult() {
    if (!m_result) return nullptr;
    return m_result->ReleaseCursor();
}

// The planner is local to this call, so its plan tables are gone once the result has been taken.
void TQDBSQLSelect::RunPlan(IQDBSQLHost& host, const TQDBSQLPlanScope* outer, bool live) {
    TQDBSelectPlanner planner(*this, host, outer, live);
    planner.Run();
    SetResult(planner.Result(), planner.Live());
}

void TQDBSQLUnion::RunPlan(IQDBSQLHost& host, const TQDBSQLPlanScope* outer, bool) {
    struct Runner {
        IQDBSQLHost& host;
        const TQDBSQLPlanScope* outer;
        TQDBSQLUnion& owner;
        // Every leaf query runs non-live, and its use of the outer scope is passed up to the set
        // operation. Operands run left first, then right.
        std::unique_ptr<TQDBSQLTable> Run(TQDBQueryExprNode& node) {
            if (node.Operator == TQDBQueryExprNode::Op::Leaf) {
                node.Leaf->Run(host, outer, false);
                if (node.Leaf->UsedOuterScope()) owner.MarkUsedOuterScope();
                return node.Leaf->TakeResultTable();
            }
            std::unique_ptr<TQDBSQLTable> left = Run(*node.Left);
            std::unique_ptr<TQDBSQLTable> right = Run(*node.Right);
            // The left side is narrowed against the right first, then the right against the
            // already narrowed left. With no list, both therefore end up with the names they
            // share, in left order.
            if (node.Corresponding) {
                left = Corresponding(*left, *right, node.CorrespondingColumns, true);
                right = Corresponding(*right, *left, node.CorrespondingColumns, false);
            }
            // After any narrowing, both sides must have the same number of columns. Types are
            // widened later, column by column.
            if (left->Columns().size() != right->Columns().size()) {
                RaiseError(kErrSqlUnionListLength, "Error - different lists length. L1 = %d, L2 = %d",
                           static_cast<int64_t>(left->Columns().size()),
                           static_cast<int64_t>(right->Columns().size()));
            }
            return TQDBAOUnion::Run(host, node.Operator, node.All, *left, *right);
        }
        // The listed columns (or those both sides have), in list order.
        std::unique_ptr<TQDBSQLTable> Corresponding(TQDBSQLTable& table, TQDBSQLTable& other,
                                                    const std::vector<std::string>& listed, bool) {
            // Names come from the list, or from the columns of this table that the other table
            // also has by source name, in this table's order. An empty result raises. Each listed
            // name must exist here.
            std::vector<std::string> names = listed;
            if (names.empty()) {
                for (const TQDBSQLColumn& c : table.Columns()) {
                    if (FindColumn(other.Columns(), "", c.SourceName) >= 0) names.push_back(c.SourceName);
                }
            }
            if (names.empty()) {
                RaiseError(kErrSqlUnionEmptyList, "Empty field list, item count = %d",
                           static_cast<int64_t>(0));
            }
            std::vector<TQDBOutputItem> items;
            for (const std::string& name : names) {
                const int32_t c = FindColumn(table.Columns(), "", name);
                if (c < 0) RaiseError(kErrSqlFieldNotFound, "Field '%s' not found", name);
                TQDBOutputItem item;
                item.SourceColumn = c;
                item.Column = table.Columns()[static_cast<size_t>(c)];
                items.push_back(std::move(item));
            }
            TQDBStageInput input;
            input.Host = &host;
            input.Source = &table;
            return TQDBAOTableExpr::Run(input, items);
        }
    } runner{host, outer, *this};
    // ORDER BY applies to the combined result, which is never live.
    std::unique_ptr<TQDBSQLTable> result = runner.Run(*Root);
    OrderRows(*result, OrderBy);
    result->Rewind();
    SetResult(std::move(result), false);
}

}  // namespace qdb

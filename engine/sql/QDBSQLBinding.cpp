// Name resolution and binding of expressions over operator rows.
#include "sql/QDBSQLBinding.h"

#include "query/QDBExprNodes.h"
#include "query/QDBExpression.h"
#include "query/QDBLocalCursor.h"
#include "sql/QDBSQLErrors.h"
#include "sql/QDBSQLQuery.h"
#include "sql/QDBSQLSubquery.h"
#include "store/QDBExcept.h"
#include "tables/QDBMetaObjectDef.h"

namespace qdb {

namespace {

// The reference a node stands for, if it is one.
bool AsReference(TQDBExprNode* node, std::unique_ptr<TQDBExprNode>* slot, std::vector<TQDBFieldRef>& out) {
    // Already-bound fields and outer fields count by their written names, so binding the same
    // expression again finds them again; slot is where a replacement goes, and it is null for the
    // root.
    if (auto* bound = dynamic_cast<TQDBSQLBoundField*>(node)) {
        out.push_back(TQDBFieldRef{slot, bound->WrittenQualifier, bound->WrittenName});
        return true;
    }
    if (auto* outer = dynamic_cast<TQDBSQLOuterField*>(node)) {
        out.push_back(TQDBFieldRef{slot, outer->WrittenQualifier, outer->WrittenName});
        return true;
    }
    if (node->IsField()) {
        if (auto* field = dynamic_cast<TQDBExprNodeField*>(node)) {
            out.push_back(TQDBFieldRef{slot, field->Qualifier(), field->Name()});
            return true;
        }
    }
    return false;
}

// Depth-first, and it never descends into a reference node, so no collected slot lies inside
// another reference.
void CollectRefs(std::unique_ptr<TQDBExprNode>& slot, std::vector<TQDBFieldRef>& out) {
    TQDBExprNode* node = slot.get();
    if (!node || AsReference(node, &slot, out)) return;
    for (auto& child : node->Children) CollectRefs(child, out);
}

std::string FullName(const TQDBFieldRef& ref) {
    return ref.Qualifier.empty() ? ref.Name : ref.Qualifier + "." + ref.Name;
}

}  // namespace

// Returns the first matching index or -1; the qualifier filters only when one is given. With
// columns a.ID and b.ID, an unqualified "ID" raises the ambiguity error, while "b.ID" gives 1; a
// second match under the same qualifier is ignored.
int32_t FindColumn(const TQDBSQLColumns& columns, const std::string& qualifier, const std::string& name) {
    int32_t found = -1;
    for (int32_t i = 0; i < static_cast<int32_t>(columns.size()); ++i) {
        const TQDBSQLColumn& c = columns[static_cast<size_t>(i)];
        if (!SameName(c.SourceName, name)) continue;
        if (!qualifier.empty() && !SameName(c.Qualifier, qualifier)) continue;
        if (found >= 0) {
            // The same name from two FROM items needs a qualifier.
            if (!SameName(columns[static_cast<size_t>(found)].Qualifier, c.Qualifier)) {
                RaiseError(kErrSqlAmbiguousField, "Ambiguous field reference to '%s'", name);
            }
            continue;
        }
        found = i;
    }
    return found;
}

std::vector<TQDBFieldRef> FieldReferences(TQDBExpression& expression) {
    std::vector<TQDBFieldRef> refs;
    TQDBExprNode* root = expression.Root();
    // The root has no owning slot here, so a root reference is recorded with a null Slot and later
    // replaced through SetRoot.
    if (!root || AsReference(root, nullptr, refs)) return refs;
    for (auto& child : root->Children) CollectRefs(child, refs);
    return refs;
}

bool BindExpression(TQDBExpression& expression, const TQDBSQLPlanScope& scope, IQDBSQLHost& host,
                    const std::vector<TQDBSQLSubquery*>& subqueries) {
    bool usedOuter = false;
    for (const TQDBFieldRef& ref : FieldReferences(expression)) {
        const TQDBSQLPlanScope* s = &scope;
        int32_t column = -1;
        int level = 0;
        // level counts the scopes stepped outward; the innermost scope that knows the name wins.
        for (; s; s = s->Outer, ++level) {
            column = FindColumn(*s->Columns, ref.Qualifier, ref.Name);
            if (column >= 0) break;
        }
        if (!s) RaiseError(kErrSqlFieldNotFound, "Field '%s' not found", FullName(ref));
        std::unique_ptr<TQDBExprNode> replacement;
        if (level == 0) {
            // A reference found in the own scope is renamed to the column's output Name and keeps
            // its written names.
            replacement = std::make_unique<TQDBSQLBoundField>((*s->Columns)[static_cast<size_t>(column)].Name,
                                                              ref.Qualifier, ref.Name);
        } else {
            replacement = std::make_unique<TQDBSQLOuterField>(*s, column, ref.Qualifier, ref.Name);
            usedOuter = true;
            // Every query between this scope and the one that resolved the
            // reference reads the outer row.
            for (const TQDBSQLPlanScope* in = &scope; in && in->Owner != s->Owner; in = in->Outer) {
                if (in->Owner) in->Owner->MarkUsedOuterScope();
            }
        }
        if (ref.Slot) {
            *ref.Slot = std::move(replacement);
        } else {
            expression.SetRoot(std::move(replacement));
        }
    }
    // Subqueries are bound with this scope as their outer scope, after the field references are
    // replaced; then the root is bound to this scope's cursor and prepared.
    for (TQDBSQLSubquery* sub : subqueries) sub->Bind(host, &scope);
    if (TQDBExprNode* root = expression.Root()) {
        root->BindToCursor(*scope.Cursor);
        root->Prepare();
    }
    return usedOuter;
}

bool ResolvesIn(TQDBExprNode& node, const TQDBSQLColumns& columns) {
    std::vector<TQDBFieldRef> refs;
    // A subtree counts as resolving only if every reference in it does, so a constant counts; an
    // ambiguous name raises through FindColumn.
    if (AsReference(&node, nullptr, refs)) return FindColumn(columns, refs[0].Qualifier, refs[0].Name) >= 0;
    for (auto& child : node.Children) {
        if (!ResolvesIn(*child, columns)) return false;
    }
    return true;
}

// ---- outer-row values ------------------------------------------------------------------------

TQDBSQLOuterField::TQDBSQLOuterField(const TQDBSQLPlanScope& scope, int32_t column,
                                     std::string writtenQualifier, std::string writtenName)
    : WrittenQualifier(std::move(writtenQualifier)),
      WrittenName(std::move(writtenName)),
      m_scope(scope),
      m_column(column) {}

const TQDBVariant& TQDBSQLOuterField::Evaluate() {
    // The outer cursor's current row is read at every evaluation, so the value follows the outer
    // row as it moves.
    TQDBLocalCursor& cursor = *m_scope.Cursor;
    const int32_t physical = cursor.PhysicalFieldNo(m_column);
    const TQDBStorageType storage = cursor.TableFieldDefs.Field(physical).StorageType();
    // Memo columns are read from the current buffer at the physical field number; other columns
    // are read by column number.
    if (storage == TQDBStorageType::Memo || storage == TQDBStorageType::WideMemo) {
        Value = cursor.ReadMemoValue(cursor.CurrentBuffer, physical);
    } else {
        Value = cursor.GetFieldValue(m_column, false);
    }
    return Value;
}

TQDBDeclaredType TQDBSQLOuterField::GetResultType() {
    return (*m_scope.Columns)[static_cast<size_t>(m_column)].Type;
}

int32_t TQDBSQLOuterField::GetResultSize() {
    const TQDBSQLColumn& c = (*m_scope.Columns)[static_cast<size_t>(m_column)];
    // A size is given only for string types; any other type reports 0.
    return IsStringDeclared(c.Type) ? c.Size : 0;
}

}  // namespace qdb

// Index conditions: which comparisons an index column can serve, and the
// key bounds they give the condition search (search/QDBScanSearchCondition.h).
//
// A bound replaces its conjunct only where the two cannot disagree, so the
// rules are strict about values. The comparison's constant has already been
// brought to the type the comparison meets in (Prepare); the key needs it as
// the field's own type. When the two types differ, the value must survive
// the trip there and back unchanged, and an ordering comparison must also
// order the same way as the key (both text, both numbers, both dates);
// "RootID = '42'" on an integer field therefore uses the key 42, while
// "RootID = '042'" (a text comparison nothing can satisfy) and "RootID >
// '5'" (a text order) use no index. A strict comparison is false for NULL,
// but NULL keys sort first in an ascending column (last in a descending
// one), so the conjunct of a bound that reaches the NULL keys leaves its
// expression only when the other bound of the range keeps them out.
#include <algorithm>

#include "query/QDBCursor.h"
#include "query/QDBExprNodes.h"
#include "query/QDBExpression.h"
#include "query/search/QDBScanSearchCondition.h"
#include "store/QDBExcept.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBIndexDef.h"
#include "tables/QDBMetaObjectDef.h"

namespace qdb {

namespace {

// A condition on one field as an index sees it: field op constant (the
// constant may stand on either side), or IS [NOT] NULL.
struct IndexOperand {
    const TQDBExprNodeField* field = nullptr;
    const TQDBExprNodeConst* constant = nullptr;  // none for IS [NOT] NULL
    TQDBExprOp op = TQDBExprOp::None;             // field op constant
    bool isNull = false;
    bool isNotNull = false;
    bool strict = true;
    bool caseInsensitive = false;
    bool partial = false;
};

// What the operand gives on one index column.
struct IndexUse {
    TQDBScanKind kind = TQDBScanKind::None;
    TQDBVariant key;  // NULL for a NULL key
    // The node is false for NULL where the bound lets NULL keys in.
    bool rejectsNull = false;
    int32_t physical = -1;
};

enum class Family { Text, Number, Date, Other };

Family FamilyOf(TQDBStorageType t) {
    if (IsStringStorage(t)) return Family::Text;
    if (IsNumericStorage(t)) return Family::Number;
    if (IsDateTimeStorage(t)) return Family::Date;
    return Family::Other;
}

std::optional<IndexOperand> ComparisonOperand(const TQDBExprNodeComparison& node) {
    if (node.ChildCount() != 2 || node.Quantifier != TQDBQuantifier::None) return std::nullopt;
    IndexOperand o;
    const auto* left = dynamic_cast<const TQDBExprNodeField*>(&node.Child(0));
    const auto* right = dynamic_cast<const TQDBExprNodeField*>(&node.Child(1));
    if (left && !right) {
        o.field = left;
        o.constant = dynamic_cast<const TQDBExprNodeConst*>(&node.Child(1));
        o.op = node.Op;
    } else if (right && !left) {
        o.field = right;
        o.constant = dynamic_cast<const TQDBExprNodeConst*>(&node.Child(0));
        o.op = SwappedComparison(node.Op);
    }
    if (!o.field || !o.constant) return std::nullopt;
    o.strict = node.Flavour == TQDBCompareFlavour::Strict;
    o.caseInsensitive = node.CaseInsensitive;
    o.partial = node.Partial;
    return o;
}

std::optional<IndexOperand> NullTestOperand(const TQDBExprNodeBoolean& node) {
    if ((node.Op != TQDBExprOp::IsNull && node.Op != TQDBExprOp::IsNotNull) || node.ChildCount() != 1) {
        return std::nullopt;
    }
    const auto* field = dynamic_cast<const TQDBExprNodeField*>(&node.Child(0));
    if (!field) return std::nullopt;
    IndexOperand o;
    o.field = field;
    o.op = TQDBExprOp::Equal;
    o.isNull = node.Op == TQDBExprOp::IsNull;
    o.isNotNull = !o.isNull;
    return o;
}

// The constant as a value of the field's type, when it means the same there.
std::optional<TQDBVariant> KeyValue(const TQDBVariant& constant, TQDBStorageType fieldType, bool ordering,
                                    int32_t fieldSize) {
    TQDBVariant key(constant);
    if (constant.Type() != fieldType) {
        const Family from = FamilyOf(constant.Type());
        if (from == Family::Other || (ordering && from != FamilyOf(fieldType))) return std::nullopt;
        try {
            key.ChangeType(fieldType);
            if (key.IsNull()) return std::nullopt;
            TQDBVariant back(key);
            back.ChangeType(constant.Type());
            if (back.IsNull() || back.Compare(constant) != 0) return std::nullopt;
        } catch (const EQDBException&) {
            return std::nullopt;
        }
    }
    if (IsStringStorage(fieldType)) {
        const size_t length =
            IsWideStorage(fieldType) ? key.AsWideString().size() : key.AsAnsiString().size();
        if (length > static_cast<size_t>(std::max(fieldSize, 0))) return std::nullopt;
    }
    return key;
}

TQDBScanKind KindOf(TQDBExprOp op) {
    switch (op) {
        case TQDBExprOp::Equal:
            return TQDBScanKind::Equal;
        case TQDBExprOp::Less:
            return TQDBScanKind::Less;
        case TQDBExprOp::Greater:
            return TQDBScanKind::Greater;
        case TQDBExprOp::LessOrEqual:
            return TQDBScanKind::LessOrEqual;
        case TQDBExprOp::GreaterOrEqual:
            return TQDBScanKind::GreaterOrEqual;
        default:
            return TQDBScanKind::None;
    }
}

TQDBScanKind Reversed(TQDBScanKind kind) {
    switch (kind) {
        case TQDBScanKind::Less:
            return TQDBScanKind::Greater;
        case TQDBScanKind::Greater:
            return TQDBScanKind::Less;
        case TQDBScanKind::LessOrEqual:
            return TQDBScanKind::GreaterOrEqual;
        case TQDBScanKind::GreaterOrEqual:
            return TQDBScanKind::LessOrEqual;
        default:
            return kind;
    }
}

std::optional<IndexUse> UseOf(const IndexOperand& o, const TQDBIndexUseContext& context, int32_t column) {
    const TQDBIndexDef* index = context.Index;
    if (!index || !context.Fields || column < 0 || column >= static_cast<int32_t>(index->Columns.size())) {
        return std::nullopt;
    }
    if (index->Temporary && index->Session != context.Session) return std::nullopt;
    if (!o.field->BoundToCursor() || o.partial) return std::nullopt;
    const int32_t physical = o.field->PhysicalFieldNo();
    if (physical < 0 || physical >= context.Fields->Count()) return std::nullopt;
    const TQDBFieldDef& def = context.Fields->Field(physical);
    const TQDBIndexColumn& col = index->Columns[static_cast<size_t>(column)];
    if (!SameName(col.FieldName, def.Name())) return std::nullopt;
    const TQDBStorageType type = def.StorageType();
    if (IsBlobStorage(type)) return std::nullopt;
    TQDBScanKind kind = KindOf(o.op);
    if (kind == TQDBScanKind::None || (column > 0 && kind != TQDBScanKind::Equal)) return std::nullopt;
    if (column > 0 && o.isNotNull) return std::nullopt;
    IndexUse use;
    use.physical = physical;
    use.key = TQDBVariant(type);
    if (o.isNull || o.isNotNull) {
        if (o.isNotNull) kind = TQDBScanKind::Greater;
    } else {
        if (IsStringStorage(type) && col.CaseInsensitive != o.caseInsensitive) return std::nullopt;
        const TQDBVariant& constant = o.constant->Value;
        if (constant.IsNull()) {
            // NULL as the lowest value: the key order says the same.
            if (o.strict) return std::nullopt;
        } else {
            std::optional<TQDBVariant> key =
                KeyValue(constant, type, kind != TQDBScanKind::Equal, def.Size());
            if (!key) return std::nullopt;
            use.key = std::move(*key);
            // In value order NULL keys come first: an upper bound reaches them.
            const bool reachesNulls = kind == TQDBScanKind::Less || kind == TQDBScanKind::LessOrEqual;
            use.rejectsNull = o.strict && reachesNulls;
        }
    }
    use.kind = col.Descending ? Reversed(kind) : kind;
    return use;
}

std::unique_ptr<TQDBScanSearchCondition> NewBound(const IndexUse& use, const TQDBIndexUseContext& context) {
    auto bound = std::make_unique<TQDBScanSearchCondition>();
    bound->Kind = use.kind;
    bound->FieldCount = 1;
    bound->IndexID = context.Index->ObjectID();
    bound->Derived = true;
    TQDBMemBlock key = NewKeyBuffer(context);
    StoreFieldValue(context.Fields->Layout(), key.data(), use.physical, use.key);
    bound->TakeKey(std::move(key), context.KeyBufferSize);
    return bound;
}

void AddBound(const std::optional<IndexOperand>& o, TQDBExprNode& node,
              TQDBScanSearchConditionArray& conditions, TQDBExpression& owner,
              const TQDBIndexUseContext& context) {
    if (!o) return;
    const std::optional<IndexUse> use = UseOf(*o, context, 0);
    if (!use) return;
    std::unique_ptr<TQDBScanSearchCondition> bound = NewBound(*use, context);
    bound->AddCovered(&owner, &node, use->rejectsNull);
    conditions.Add(std::move(bound));
}

bool ExtendBound(const std::optional<IndexOperand>& o, TQDBExprNode& node, TQDBScanSearchCondition& bound,
                 TQDBExpression& owner, const TQDBIndexUseContext& context) {
    if (!o || bound.Kind != TQDBScanKind::Equal || !context.Index ||
        bound.IndexID != context.Index->ObjectID()) {
        return false;
    }
    const std::optional<IndexUse> use = UseOf(*o, context, bound.FieldCount);
    if (!use || use->kind != TQDBScanKind::Equal) return false;
    StoreFieldValue(context.Fields->Layout(), bound.WritableKey(), use->physical, use->key);
    ++bound.FieldCount;
    bound.AddCovered(&owner, &node, use->rejectsNull);
    return true;
}

}  // namespace

// ---- defaults ----------------------------------------------------------------------------------

bool TQDBExprNode::CanUseIndex(const TQDBIndexUseContext&, int32_t) const {
    return false;
}

void TQDBExprNode::AddScanCondition(TQDBScanSearchConditionArray&, TQDBExpression&,
                                    const TQDBIndexUseContext&) {}

bool TQDBExprNode::AddToScanCondition(TQDBScanSearchCondition&, TQDBExpression&, const TQDBIndexUseContext&) {
    return false;
}

void TQDBExprNode::RequireRow() {
    for (auto& child : Children) child->RequireRow();
}

// ---- comparisons -----------------------------------------------------------------------------------

bool TQDBExprNodeComparison::CanUseIndex(const TQDBIndexUseContext& context, int32_t column) const {
    const std::optional<IndexOperand> o = ComparisonOperand(*this);
    return o && UseOf(*o, context, column).has_value();
}

void TQDBExprNodeComparison::AddScanCondition(TQDBScanSearchConditionArray& conditions, TQDBExpression& owner,
                                              const TQDBIndexUseContext& context) {
    AddBound(ComparisonOperand(*this), *this, conditions, owner, context);
}

bool TQDBExprNodeComparison::AddToScanCondition(TQDBScanSearchCondition& bound, TQDBExpression& owner,
                                                const TQDBIndexUseContext& context) {
    return ExtendBound(ComparisonOperand(*this), *this, bound, owner, context);
}

// ---- AND, IS NULL, IS NOT NULL ----------------------------------------------------------------------

bool TQDBExprNodeBoolean::CanUseIndex(const TQDBIndexUseContext& context, int32_t column) const {
    if (Op == TQDBExprOp::And) {
        return std::any_of(Children.begin(), Children.end(),
                           [&](const TQDBExprNodePtr& child) { return child->CanUseIndex(context, column); });
    }
    const std::optional<IndexOperand> o = NullTestOperand(*this);
    return o && UseOf(*o, context, column).has_value();
}

void TQDBExprNodeBoolean::AddScanCondition(TQDBScanSearchConditionArray& conditions, TQDBExpression& owner,
                                           const TQDBIndexUseContext& context) {
    if (Op == TQDBExprOp::And) {
        for (auto& child : Children) child->AddScanCondition(conditions, owner, context);
        return;
    }
    AddBound(NullTestOperand(*this), *this, conditions, owner, context);
}

bool TQDBExprNodeBoolean::AddToScanCondition(TQDBScanSearchCondition& bound, TQDBExpression& owner,
                                             const TQDBIndexUseContext& context) {
    if (Op == TQDBExprOp::And) {
        for (auto& child : Children) {
            if (child->AddToScanCondition(bound, owner, context)) return true;
        }
        return false;
    }
    return ExtendBound(NullTestOperand(*this), *this, bound, owner, context);
}

}  // namespace qdb

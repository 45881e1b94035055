// The node base (defaults that walk the children), the operator names,
// constants, and field nodes: how a name is resolved in a cursor's visible
// fields and how a field's value is read from a record buffer.
#include "query/QDBExprNode.h"

#include <algorithm>

#include "query/QDBCursorErrors.h"
#include "query/QDBExprErrors.h"
#include "query/QDBExprNodes.h"
#include "query/QDBExprOperator.h"
#include "query/QDBLocalCursor.h"
#include "store/QDBExcept.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBMetaObjectDef.h"
#include "tables/QDBRecordBuffer.h"
#include "tables/QDBTableErrors.h"
#include "tables/QDBValueCompare.h"
#include "tables/QDBValueConvert.h"

namespace qdb {

// ---- operators ---------------------------------------------------------------------------------

std::string OperatorName(TQDBExprOp op) {
    // Codes without an entry here, such as IN, BETWEEN, EXISTS and the math or date functions,
    // print as "unknown" in messages.
    switch (op) {
        case TQDBExprOp::Equal:
            return "=";
        case TQDBExprOp::NotEqual:
            return "<>";
        case TQDBExprOp::Greater:
            return ">";
        case TQDBExprOp::Less:
            return "<";
        case TQDBExprOp::GreaterOrEqual:
            return ">=";
        case TQDBExprOp::LessOrEqual:
            return "<=";
        case TQDBExprOp::Not:
            return "NOT";
        case TQDBExprOp::And:
            return "AND";
        case TQDBExprOp::Or:
            return "OR";
        case TQDBExprOp::Like:
            return "LIKE";
        case TQDBExprOp::NotLike:
            return "NOT LIKE";
        case TQDBExprOp::IsNull:
            return "IS NULL";
        case TQDBExprOp::IsNotNull:
            return "IS NOT NULL";
        case TQDBExprOp::Sum:
            return "+";
        case TQDBExprOp::Negate:
            return "-";
        case TQDBExprOp::Multiply:
            return "*";
        case TQDBExprOp::Divide:
            return "/";
        case TQDBExprOp::Concat:
            return "||";
        case TQDBExprOp::Upper:
            return "UPPER";
        case TQDBExprOp::Lower:
            return "LOWER";
        case TQDBExprOp::Trim:
            return "TRIM";
        case TQDBExprOp::LTrim:
            return "LTRIM";
        case TQDBExprOp::RTrim:
            return "RTRIM";
        case TQDBExprOp::AggSum:
            return "SUM";
        case TQDBExprOp::AggAvg:
            return "AVG";
        case TQDBExprOp::AggMin:
            return "MIN";
        case TQDBExprOp::AggMax:
            return "MAX";
        case TQDBExprOp::AggCount:
            return "COUNT";
        case TQDBExprOp::AggCountAll:
            return "COUNT(*)";
        default:
            return "unknown";
    }
}

bool IsComparisonOp(TQDBExprOp op) {
    // Depends on Equal through LessOrEqual being the contiguous codes 1 to 6 of the enum.
    return op >= TQDBExprOp::Equal && op <= TQDBExprOp::LessOrEqual;
}

// Reads the sign of a comparison result, for example Greater with order 1 gives true and
// LessOrEqual with order 1 gives false. A non-comparison code raises "Unknown operator" with its
// name.
bool ComparisonHolds(TQDBExprOp op, int order) {
    switch (op) {
        case TQDBExprOp::Equal:
            return order == 0;
        case TQDBExprOp::NotEqual:
            return order != 0;
        case TQDBExprOp::Greater:
            return order > 0;
        case TQDBExprOp::Less:
            return order < 0;
        case TQDBExprOp::GreaterOrEqual:
            return order >= 0;
        case TQDBExprOp::LessOrEqual:
            return order <= 0;
        default:
            RaiseError(kErrUnknownComparison, "Unknown operator: '%s'", OperatorName(op));
    }
}

// Used when operands change sides: "5 > f" holds exactly when "f < 5" does. Equal, NotEqual and
// non-comparison codes come back unchanged.
TQDBExprOp SwappedComparison(TQDBExprOp op) {
    switch (op) {
        case TQDBExprOp::Greater:
            return TQDBExprOp::Less;
        case TQDBExprOp::Less:
            return TQDBExprOp::Greater;
        case TQDBExprOp::GreaterOrEqual:
            return TQDBExprOp::LessOrEqual;
        case TQDBExprOp::LessOrEqual:
            return TQDBExprOp::GreaterOrEqual;
        default:
            return op;
    }
}

// ---- base --------------------------------------------------------------------------------------

TQDBExprNode& TQDBExprNode::AddChild(std::unique_ptr<TQDBExprNode> child) {
    // Ownership moves into Children; the returned reference lets the caller keep building the
    // child it just added.
    Children.push_back(std::move(child));
    return *Children.back();
}

void TQDBExprNode::Prepare() {
    for (auto& child : Children) child->Prepare();
}

// NULL becomes nullopt, so an unknown truth value stays apart from false.
std::optional<bool> TQDBExprNode::EvaluateLogical() {
    const TQDBVariant& v = Evaluate();
    if (v.IsNull()) return std::nullopt;
    return v.AsLogical();
}

// The base node has no sub-values.
bool TQDBExprNode::GetSubValue(int32_t, TQDBVariant&) {
    return false;
}

// A leaf answers false; an inner node answers true when any descendant is an aggregate.
bool TQDBExprNode::HasAggregate() const {
    for (const auto& child : Children)
        if (child->HasAggregate()) return true;
    return false;
}

// ResetAggregate, Accumulate, BindToCursor and SetRecordBuffer all simply forward to each child in
// order, so only nodes that override them act on their own.
void TQDBExprNode::ResetAggregate() {
    for (auto& child : Children) child->ResetAggregate();
}

void TQDBExprNode::Accumulate() {
    for (auto& child : Children) child->Accumulate();
}

void TQDBExprNode::BindToCursor(TQDBLocalCursor& cursor) {
    for (auto& child : Children) child->BindToCursor(cursor);
}

void TQDBExprNode::SetRecordBuffer(const uint8_t* record) {
    for (auto& child : Children) child->SetRecordBuffer(record);
}

// Folds the children's storage types from left to right, starting with the first child's type. A
// node with no children, or a pair of types with no common type, ends with None and raises.
TQDBDeclaredType TQDBExprNode::GetResultType() {
    TQDBStorageType common = TQDBStorageType::None;
    for (auto& child : Children) {
        const TQDBStorageType t = DeclaredToStorage(child->GetResultType());
        common = common == TQDBStorageType::None ? t : CommonType(common, t, false);
        if (common == TQDBStorageType::None) break;
    }
    if (common == TQDBStorageType::None) RaiseError(kErrExprUnknownType, "Cannot determine expression type");
    return StorageToDeclared(common);
}

int32_t TQDBExprNode::GetResultSize() {
    // GetResultType runs first and may raise. A string result takes the widest child; for example,
    // children of 10 and 25 characters give 25.
    if (!IsStringDeclared(GetResultType())) return 0;
    int32_t size = 0;
    for (auto& child : Children) size = std::max(size, child->GetResultSize());
    return size;
}

// A node without children answers true here and in RefersToTable.
bool TQDBExprNode::RefersOnlyTo(const TQDBLocalCursor& cursor) const {
    for (const auto& child : Children)
        if (!child->RefersOnlyTo(cursor)) return false;
    return true;
}

bool TQDBExprNode::RefersToTable(std::string_view table) const {
    for (const auto& child : Children)
        if (!child->RefersToTable(table)) return false;
    return true;
}

void TQDBExprNode::SetLogicalResult(std::optional<bool> value) {
    if (value) {
        // Both branches set the LOGICAL type, so an unknown result is a NULL LOGICAL value, as the
        // node contract requires.
        Value.Clear(TQDBStorageType::Logical);
        Value.SetLogical(*value);
    } else {
        Value.Clear(TQDBStorageType::Logical);
    }
}

// ---- constants -------------------------------------------------------------------------------

TQDBExprNodeConst::TQDBExprNodeConst(TQDBVariant value, TQDBDeclaredType declared) : m_declared(declared) {
    // A declared type other than None overrides the type derived from the value's storage.
    Value = std::move(value);
}

TQDBDeclaredType TQDBExprNodeConst::GetResultType() {
    if (m_declared != TQDBDeclaredType::None) return m_declared;
    const TQDBDeclaredType t = StorageToDeclared(Value.Type());
    if (t == TQDBDeclaredType::None) RaiseError(kErrExprUnknownType, "Cannot determine expression type");
    return t;
}

int32_t TQDBExprNodeConst::GetResultSize() {
    // A NULL or non-string constant has size 0. Wide strings are measured in wide characters,
    // others in bytes of the ANSI string.
    if (!IsStringStorage(Value.Type()) || Value.IsNull()) return 0;
    if (IsWideStorage(Value.Type())) return static_cast<int32_t>(Value.AsWideString().size());
    return static_cast<int32_t>(Value.AsAnsiString().size());
}

void TQDBExprNodeConst::SetValue(TQDBVariant value) {
    Value = std::move(value);
    // Drops the declared type, so the result type follows the new value from now on.
    m_declared = TQDBDeclaredType::None;
}

// ---- fields ----------------------------------------------------------------------------------

TQDBExprNodeField::TQDBExprNodeField(std::string name, std::string qualifier)
    : m_name(std::move(name)), m_qualifier(std::move(qualifier)) {}

std::string TQDBExprNodeField::FullName() const {
    // Gives "T.F" for a qualified name and "F" otherwise, as printed in messages.
    return m_qualifier.empty() ? m_name : m_qualifier + "." + m_name;
}

int32_t TQDBExprNodeField::Resolve(const TQDBLocalCursor& cursor) const {
    // A qualifier naming another table gives -1; otherwise the result of the visible-field lookup,
    // where callers treat any negative value as not found.
    if (!m_qualifier.empty() && !SameName(m_qualifier, cursor.TableName)) return -1;
    return cursor.FieldDefs.IndexOf(m_name);
}

void TQDBExprNodeField::BindToCursor(TQDBLocalCursor& cursor) {
    const int32_t visible = Resolve(cursor);
    if (visible < 0) RaiseError(kErrCursorFieldNotFound, "Field '%s' not found", FullName());
    // Visible and physical numbering differ, so the visible index is mapped to the table's
    // physical field before the range check.
    const int32_t physical = cursor.PhysicalFieldNo(visible);
    if (physical < 0 || physical >= cursor.TableFieldDefs.Count()) {
        RaiseError(kErrInvalidFieldNumber, "Invalid field number - FieldNo = %d, FieldCount = %d", physical,
                   cursor.TableFieldDefs.Count());
    }
    const TQDBFieldDef& def = cursor.TableFieldDefs.Field(physical);
    // Clearing any operator binding makes Evaluate read from the cursor. Type, storage and size
    // are cached here, so later calls do not look up the definition again.
    m_operator = nullptr;
    m_column = -1;
    m_cursor = &cursor;
    m_defs = &cursor.TableFieldDefs;
    m_physical = physical;
    m_declared = def.DeclaredType();
    m_storage = def.StorageType();
    m_size = def.Size();
    Value.Clear(m_storage);
}

const TQDBVariant& TQDBExprNodeField::Evaluate() {
    // An operator binding takes precedence and supplies the column's value directly.
    if (m_operator) {
        Value = m_operator->ColumnValue(m_column);
        return Value;
    }
    if (!m_defs) RaiseError(kErrExprNotBound, "Dataset and AO not assigned");
    // A buffer given through SetRecordBuffer wins; otherwise the cursor's current record is read.
    const uint8_t* record = m_record ? m_record : m_cursor->CurrentBuffer;
    if (!record) RaiseError(kErrExprNoRecord, "Pointer is nil");
    const TQDBRecordLayout& layout = m_defs->Layout();
    // Guards against a layout with fewer fields than the one the node was bound against.
    if (m_physical >= layout.FieldCount()) {
        RaiseError(kErrInvalidFieldNumber, "Invalid field number - FieldNo = %d, FieldCount = %d", m_physical,
                   layout.FieldCount());
    }
    if (IsFieldNull(record, m_physical)) {
        // A NULL memo is given the matching string type, so a NULL looks like a NULL of the type a
        // non-NULL memo read would have.
        Value.Clear(m_storage == TQDBStorageType::Memo       ? TQDBStorageType::String
                    : m_storage == TQDBStorageType::WideMemo ? TQDBStorageType::WideString
                                                             : m_storage);
    } else if (m_storage == TQDBStorageType::Memo || m_storage == TQDBStorageType::WideMemo) {
        // Memo contents are read through the cursor, which is handed m_memo.
        Value = m_cursor->ReadMemoValue(record, m_physical, &m_memo);
    } else {
        ReadFieldValue(layout, record, m_physical, Value, true);
    }
    return Value;
}

TQDBDeclaredType TQDBExprNodeField::GetResultType() {
    // The type and size are the ones cached when the field was bound.
    if (!Bound()) RaiseError(kErrExprNotBound, "Dataset and AO not assigned");
    return m_declared;
}

int32_t TQDBExprNodeField::GetResultSize() {
    if (!Bound()) RaiseError(kErrExprNotBound, "Dataset and AO not assigned");
    return IsStringDeclared(m_declared) ? m_size : 0;
}

bool TQDBExprNodeField::RefersOnlyTo(const TQDBLocalCursor& cursor) const {
    // True exactly when the name resolves among the cursor's visible fields.
    return Resolve(cursor) >= 0;
}

bool TQDBExprNodeField::RefersToTable(std::string_view table) const {
    // An unqualified field is judged by its bound cursor's table; an unbound one answers false.
    if (!m_qualifier.empty()) return SameName(m_qualifier, table);
    return m_cursor && SameName(m_cursor->TableName, table);
}

}  // namespace qdb

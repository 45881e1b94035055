// CAST, CASE and COALESCE, aggregates, system values (ROWNUM and
// LASTAUTOINC) and scalar sub-SELECTs.
#include <algorithm>

#include "query/QDBExprErrors.h"
#include "query/QDBExprNodes.h"
#include "query/QDBLocalCursor.h"
#include "query/QDBLocalSession.h"
#include "store/QDBExcept.h"
#include "tables/QDBMetaObjectDef.h"
#include "tables/QDBTableDataErrors.h"
#include "tables/QDBValueCompare.h"

namespace qdb {

namespace {

// Characters a string CAST keeps when no size child is given or the size evaluates to NULL; memo
// operands also report this as their text size.
constexpr int32_t kDefaultCastSize = 4096;

// Returns the byte index where character number chars (0-based) starts, taking every byte that is
// not a continuation byte as a character start; e.g. for "añb" (bytes a, C3, B1, b) and chars 2 it
// returns 3; with no more than chars characters it returns s.size(), which the caller reads as
// nothing to cut.
size_t Utf8Offset(std::string_view s, int64_t chars) {
    // Starting at -1 makes the first character start count as 0, so chars 0 returns the first
    // byte.
    int64_t seen = -1;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++seen == chars) return i;
    }
    return s.size();
}

// The types SUM keeps as its result type; every other operand type is summed as LargeInt.
bool IsFloatOrMoney(TQDBDeclaredType t) {
    return t == TQDBDeclaredType::Single || t == TQDBDeclaredType::Double ||
           t == TQDBDeclaredType::Extended || t == TQDBDeclaredType::Currency;
}

}  // namespace

// ---- CAST ------------------------------------------------------------------------------------

int32_t TQDBExprNodeCast::StringLimit() {
    if (ChildCount() < 2) return kDefaultCastSize;
    // The size child is evaluated on each call, so it can be any expression and not only a
    // literal.
    const TQDBVariant& size = Child(1).Evaluate();
    // A negative size becomes 0, which cuts a string target to empty text.
    return size.IsNull() ? kDefaultCastSize : std::max(size.AsInteger(), 0);
}

// Converts the operand into the target's storage type on the node's own Value, then cuts string
// targets to StringLimit characters: UTF-16 code units for wide strings, UTF-8 code points for
// ANSI strings.
const TQDBVariant& TQDBExprNodeCast::Evaluate() {
    const TQDBStorageType target = DeclaredToStorage(Target);
    const TQDBVariant& operand = Child(0).Evaluate();
    // NULL stays NULL but takes the target type, so later code sees a typed NULL.
    if (operand.IsNull()) {
        Value.Clear(target);
        return Value;
    }
    Value.Assign(operand);
    Value.ChangeType(target);
    // ChangeType can leave a NULL; there is nothing to cut then.
    if (IsStringStorage(target) && !Value.IsNull()) {
        const int32_t limit = StringLimit();
        if (IsWideStorage(target)) {
            const std::u16string w = Value.AsWideString();
            // Length in code units; e.g. "abcdef" with limit 3 keeps "abc".
            if (static_cast<int64_t>(w.size()) > limit)
                Value.SetWideString(w.substr(0, static_cast<size_t>(limit)));
        } else {
            const std::string a = Value.AsAnsiString();
            // e.g. "añbc" with limit 2: the third character starts at byte 3, so "añ" (3 bytes) is
            // kept; a multi-byte character is never split.
            const size_t cut = Utf8Offset(a, limit);
            if (cut < a.size()) Value.SetAnsiString(std::string_view(a).substr(0, cut));
        }
    }
    return Value;
}

// 0 for non-string targets; an explicit size child wins; otherwise the operand's text width from
// TextResultSize.
int32_t TQDBExprNodeCast::GetResultSize() {
    if (!IsStringDeclared(Target)) return 0;
    if (ChildCount() > 1) return StringLimit();
    return TextResultSize(Child(0));
}

// Integer types give the length of their longest decimal text, sign included, e.g. SmallInt -32768
// is 6 and Cardinal 4294967295 is 10; text and binary types report their own result size.
int32_t TextResultSize(TQDBExprNode& node) {
    using D = TQDBDeclaredType;
    const D operand = node.GetResultType();
    switch (operand) {
        case D::Guid:
            return 38;
        case D::Char:
        case D::String:
        case D::WideChar:
        case D::WideString:
        case D::Bytes:
        case D::VarBytes:
        case D::Blob:
        case D::Graphic:
            return node.GetResultSize();
        case D::ShortInt:
        case D::AutoIncShortInt:
            return 4;
        case D::SmallInt:
        case D::AutoIncSmallInt:
            return 6;
        case D::Integer:
        case D::AutoInc:
        case D::AutoIncInteger:
            return 11;
        case D::LargeInt:
        case D::AutoIncLargeInt:
            return 20;
        case D::Byte:
        case D::AutoIncByte:
            return 3;
        case D::Word:
        case D::AutoIncWord:
            return 5;
        case D::Cardinal:
        case D::AutoIncCardinal:
            return 10;
        case D::Single:
        case D::Double:
        case D::Extended:
        case D::Date:
        case D::Time:
        case D::DateTime:
        case D::TimeStamp:
            return 26;
        case D::Logical:
            return 5;
        case D::Currency:
            return 21;
        case D::Memo:
        case D::FormattedMemo:
        case D::WideMemo:
            // Memo types report the default CAST size.
            return kDefaultCastSize;
        default:
            // Every type not listed raises this error.
            RaiseError(kErrFnCastUnsupported, "Unsupported data type '%s'",
                       std::string(DeclaredTypeName(operand)));
    }
}

// ---- CASE and COALESCE -------------------------------------------------------------------------

std::vector<TQDBExprNode*> TQDBExprNodeCase::Results() const {
    std::vector<TQDBExprNode*> out;
    // For COALESCE every item can be the result.
    if (m_kind == Kind::Coalesce) {
        for (const auto& child : Children) out.push_back(child.get());
        return out;
    }
    // A simple CASE's child 0 is the input, so its pairs start at 1; the THEN results sit at first
    // + 1, first + 3, and so on; e.g. input, w1, t1, w2, t2, else: 6 children, pairsEnd 5, i = 2
    // and 4 give t1 and t2, then the ELSE.
    const size_t first = m_kind == Kind::Simple ? 1 : 0;
    // The ELSE result, when present, is the last child and is kept out of the pairs.
    const size_t pairsEnd = ChildCount() - (HasElse ? 1 : 0);
    for (size_t i = first + 1; i < pairsEnd; i += 2) out.push_back(Children[i].get());
    if (HasElse) out.push_back(Children.back().get());
    return out;
}

// Picks one branch node, evaluates only that branch and converts its value to the storage of
// GetResultType, so every branch yields values of one storage type.
const TQDBVariant& TQDBExprNodeCase::Evaluate() {
    TQDBExprNode* chosen = nullptr;
    const size_t pairsEnd = ChildCount() - (HasElse ? 1 : 0);
    if (m_kind == Kind::Coalesce) {
        for (auto& child : Children) {
            // The first non-NULL item wins and the items after it are not evaluated; the winner is
            // evaluated again below.
            if (!child->Evaluate().IsNull()) {
                chosen = child.get();
                break;
            }
        }
    } else if (m_kind == Kind::Simple) {
        const TQDBVariant& input = Child(0).Evaluate();
        // i + 1 < pairsEnd keeps a WHEN without its THEN from being read.
        for (size_t i = 1; i + 1 < pairsEnd; i += 2) {
            const TQDBVariant& when = Child(i).Evaluate();
            // Two NULLs count as equal here and NULL never equals a non-NULL value; otherwise
            // Compare decides.
            const bool equal = input.IsNull() || when.IsNull() ? input.IsNull() && when.IsNull()
                                                               : input.Compare(when, true) == 0;
            if (equal) {
                chosen = &Child(i + 1);
                break;
            }
        }
    } else {
        for (size_t i = 0; i + 1 < pairsEnd; i += 2) {
            const std::optional<bool> holds = Child(i).EvaluateLogical();
            // An unknown result (empty optional) counts as not holding, like false.
            if (holds && *holds) {
                chosen = &Child(i + 1);
                break;
            }
        }
    }
    // No branch matched: the ELSE result, if there is one.
    if (!chosen && HasElse) chosen = Children.back().get();
    const TQDBStorageType common = DeclaredToStorage(GetResultType());
    // No match and no ELSE: a NULL of the common type.
    if (!chosen) {
        Value.Clear(common);
        return Value;
    }
    Value.Assign(chosen->Evaluate());
    // NULL results also take the common type; non-NULL values are converted only when their
    // storage differs.
    if (Value.IsNull()) {
        Value.Clear(common);
    } else if (Value.Type() != common) {
        Value.ChangeType(common);
    }
    return Value;
}

// Folds the storage types of all results with CommonType; the first result's declared type is kept
// while later results share its storage, and becomes StorageToDeclared of the merged storage once
// one differs.
TQDBDeclaredType TQDBExprNodeCase::GetResultType() {
    TQDBStorageType common = TQDBStorageType::None;
    TQDBDeclaredType declared = TQDBDeclaredType::None;
    for (TQDBExprNode* result : Results()) {
        const TQDBDeclaredType t = result->GetResultType();
        const TQDBStorageType s = DeclaredToStorage(t);
        if (common == TQDBStorageType::None) {
            common = s;
            declared = t;
        } else if (s != common) {
            common = CommonType(common, s, false);
            declared = StorageToDeclared(common);
        }
        // None means the types cannot be combined, so the loop stops and the error below is
        // raised.
        if (common == TQDBStorageType::None) break;
    }
    // Also raised when there are no result nodes at all.
    if (common == TQDBStorageType::None) RaiseError(kErrExprUnknownType, "Cannot determine expression type");
    return declared;
}

int32_t TQDBExprNodeCase::GetResultSize() {
    if (!IsStringDeclared(GetResultType())) return 0;
    // Branches of other types are cast to the common string type.
    int32_t size = 0;
    // Widest text over all branches, e.g. a String(10) branch and an Integer branch give max(10,
    // 11) = 11.
    for (TQDBExprNode* result : Results()) size = std::max(size, TextResultSize(*result));
    return size;
}

// ---- aggregates ---------------------------------------------------------------------------------

void TQDBExprNodeAggregated::ResetAggregate() {
    // Clears the count, the running value and the DISTINCT set so the next group starts empty,
    // then lets the base class reset its children.
    m_count = 0;
    m_sum.Clear();
    m_seen.clear();
    TQDBExprNode::ResetAggregate();
}

void TQDBExprNodeAggregated::Accumulate() {
    // COUNT(*) counts the record without evaluating any child.
    if (Op == TQDBExprOp::AggCountAll) {
        ++m_count;
        return;
    }
    const TQDBVariant& v = Child(0).Evaluate();
    // Every other aggregate skips NULL values, and they are not counted.
    if (v.IsNull()) return;
    // DISTINCT keeps a copy of each value taken; a value that Compare finds equal to one already
    // kept is skipped.
    if (Distinct && !m_seen.insert(TQDBVariant(v)).second) return;
    switch (Op) {
        // COUNT needs only the ++m_count below.
        case TQDBExprOp::AggCount:
            break;
        case TQDBExprOp::AggSum:
            if (!IsNumericStorage(v.Type())) {
                RaiseError(kErrExprSumNotNumeric, "Not numeric argument in numeric operator '%s'",
                           std::string("SUM"));
            }
            // The first value is converted to the result type, so later values are added in that
            // type; e.g. SmallInt values are summed as LargeInt.
            if (m_count == 0) {
                m_sum.Assign(v);
                m_sum.ChangeType(DeclaredToStorage(GetResultType()));
            } else {
                m_sum.Add(v);
            }
            break;
        case TQDBExprOp::AggAvg: {
            if (!IsNumericStorage(v.Type())) {
                RaiseError(kErrExprAvgNotNumeric, "Not numeric argument in numeric operator '%s'",
                           std::string("AVG"));
            }
            // AVG sums as a Float double whatever the operand type; the division by m_count
            // happens in Evaluate.
            TQDBVariant d(TQDBStorageType::Float);
            d.SetDouble(v.AsDouble());
            if (m_count == 0) {
                m_sum = d;
            } else {
                m_sum.Add(d);
            }
            break;
        }
        case TQDBExprOp::AggMin:
        case TQDBExprOp::AggMax: {
            // MIN and MAX keep the current extreme in m_sum; the first value is taken as it is and
            // a tie keeps the earlier value.
            const int order = m_count == 0 ? 0 : v.Compare(m_sum, true);
            if (m_count == 0 || (Op == TQDBExprOp::AggMin ? order < 0 : order > 0)) m_sum.Assign(v);
            break;
        }
        default:
            RaiseError(kErrExprUnknownAggregateOp, "Unknown operator: '%s'", OperatorName(Op));
    }
    // m_count is the number of values taken; it serves COUNT, the AVG divisor and the first-value
    // tests above.
    ++m_count;
}

// Reads the group's state without changing it, so it can be called at any point within a group.
const TQDBVariant& TQDBExprNodeAggregated::Evaluate() {
    switch (Op) {
        case TQDBExprOp::AggCount:
        case TQDBExprOp::AggCountAll:
            Value.Clear(TQDBStorageType::Integer);
            // Clamped to INT32_MAX because the result is a 32-bit Integer.
            Value.SetInteger(static_cast<int32_t>(std::min<int64_t>(m_count, INT32_MAX)));
            break;
        case TQDBExprOp::AggAvg:
            Value.Clear(TQDBStorageType::Float);
            // An empty group stays a NULL Float; e.g. values 1, 2 and 4 give 7.0 / 3.
            if (m_count > 0) Value.SetDouble(m_sum.AsDouble() / static_cast<double>(m_count));
            break;
        case TQDBExprOp::AggSum:
        case TQDBExprOp::AggMin:
        case TQDBExprOp::AggMax:
            // An empty group gives NULL of the result type for SUM, MIN and MAX.
            if (m_count > 0) {
                Value.Assign(m_sum);
            } else {
                Value.Clear(DeclaredToStorage(GetResultType()));
            }
            break;
        default:
            RaiseError(kErrExprUnknownAggregateOp, "Unknown operator: '%s'", OperatorName(Op));
    }
    return Value;
}

TQDBDeclaredType TQDBExprNodeAggregated::GetResultType() {
    switch (Op) {
        case TQDBExprOp::AggCount:
        case TQDBExprOp::AggCountAll:
            return TQDBDeclaredType::Integer;
        case TQDBExprOp::AggAvg:
            return TQDBDeclaredType::Double;
        case TQDBExprOp::AggSum: {
            const TQDBDeclaredType t = Child(0).GetResultType();
            // SUM of Single, Double, Extended or Currency keeps that type; any other operand type
            // gives LargeInt.
            return IsFloatOrMoney(t) ? t : TQDBDeclaredType::LargeInt;
        }
        case TQDBExprOp::AggMin:
        case TQDBExprOp::AggMax:
            return Child(0).GetResultType();
        default:
            RaiseError(kErrExprUnknownAggregateOp, "Unknown operator: '%s'", OperatorName(Op));
    }
}

int32_t TQDBExprNodeAggregated::GetResultSize() {
    // Only MIN and MAX take their argument's size; every other aggregate reports 0.
    return Op == TQDBExprOp::AggMin || Op == TQDBExprOp::AggMax ? Child(0).GetResultSize() : 0;
}

// ---- system values -------------------------------------------------------------------------------

const TQDBVariant& TQDBExprNodeSystem::Evaluate() {
    // ROWNUM counts its own evaluations since Reset, so the value is 1, 2, 3, ... on successive
    // calls, clamped to INT32_MAX.
    if (Op == TQDBExprOp::RowNum) {
        Value.Clear(TQDBStorageType::Integer);
        Value.SetInteger(static_cast<int32_t>(std::min<int64_t>(++m_rowCounter, INT32_MAX)));
        return Value;
    }
    if (Op != TQDBExprOp::LastAutoInc) {
        RaiseError(kErrExprUnknownSystemOp, "Unknown operator: '%s'", OperatorName(Op));
    }
    // LASTAUTOINC needs BindToCursor to have been called first.
    if (!m_cursor) RaiseError(kErrExprNotBound, "Dataset and AO not assigned");
    const AutoincField& field = FindField();
    // The session keeps last values by object ID; a cursor without a session yields none, which
    // leads to the error below.
    const TQDBSessionNamedObjectSequenceValue* last =
        m_cursor->Session ? m_cursor->Session->FindSequenceValueByID(field.objectID) : nullptr;
    if (!last) {
        RaiseError(kErrNoSequenceValue,
                   "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first", field.name);
    }
    // The value takes the field's storage type and is set from the 64-bit last value.
    Value.Clear(field.type);
    Value.SetLargeInt(last->LastValue);
    return Value;
}

const TQDBExprNodeSystem::AutoincField& TQDBExprNodeSystem::FindField() {
    // m_field caches the look-up; BindToCursor resets it, so binding to another cursor looks the
    // field up again.
    if (m_field) return *m_field;
    // The field is looked up once: in the bound cursor's own table, or in a
    // cursor opened on the other table for as long as the look-up takes.
    auto find = [&](const TQDBLocalCursor& cursor) {
        const int32_t fieldNo = cursor.TableFieldDefs.IndexOf(FieldName);
        // A negative index means the table has no such field.
        if (fieldNo < 0) RaiseError(kErrFnLastAutoIncUnknownField, "Field '%s' not found", FieldName);
        const TQDBFieldDef& def = cursor.TableFieldDefs.Field(fieldNo);
        // ID, name and type are copied out, so nothing refers to the temporary cursor once it is
        // gone.
        m_field = AutoincField{def.ObjectID(), def.Name(), def.StorageType()};
    };
    // The bound cursor serves only when its table name matches, its InMemory flag matches and it
    // is open.
    if (SameName(m_cursor->TableName, TableName) && m_cursor->InMemory == InMemory && m_cursor->IsOpen) {
        find(*m_cursor);
    } else {
        // The temporary cursor shares the bound cursor's session and is opened before its field
        // definitions are read.
        TQDBLocalCursor other;
        other.Session = m_cursor->Session;
        other.TableName = TableName;
        other.InMemory = InMemory;
        other.OpenTable();
        find(other);
    }
    return *m_field;
}

TQDBDeclaredType TQDBExprNodeSystem::GetResultType() {
    if (Op == TQDBExprOp::RowNum) return TQDBDeclaredType::Integer;
    // Unlike FindField, this only looks at the bound cursor's own table; any other case, or an
    // unknown field, gives LargeInt.
    if (m_cursor && SameName(m_cursor->TableName, TableName)) {
        if (const TQDBFieldDef* field = m_cursor->TableFieldDefs.FindField(FieldName))
            return field->DeclaredType();
    }
    return TQDBDeclaredType::LargeInt;
}

// ---- scalar sub-SELECTs -------------------------------------------------------------------------

TQDBExprNodeSubquery::TQDBExprNodeSubquery(std::unique_ptr<IQDBSubquery> subquery)
    : m_subquery(std::move(subquery)) {}

void TQDBExprNodeSubquery::Run() {
    // An uncorrelated sub-SELECT runs once; a correlated one runs again on each call because its
    // result follows the outer record.
    if (m_run && !m_subquery->Correlated()) return;
    m_subquery->Execute();
    m_run = true;
}

const TQDBVariant& TQDBExprNodeSubquery::Evaluate() {
    Run();
    // The field count is checked after running, on every evaluation.
    if (m_subquery->FieldCount() != 1) {
        RaiseError(kErrSubqueryFieldCount,
                   "Subquery must have only one result field, but subquery's FieldCount=%d",
                   m_subquery->FieldCount());
    }
    const int64_t rows = m_subquery->RowCount();
    // Only with RowRequired (set by RequireRow) do zero or several rows raise errors; otherwise
    // the first row is used and the rest are ignored.
    if (RowRequired && rows == 0)
        RaiseError(kErrSubqueryNoRows, "Subquery must have one row, but it contains 0 rows");
    if (RowRequired && rows > 1) RaiseError(kErrSubqueryManyRows, "Subquery must have only one row");
    if (rows == 0) {
        // No rows: a NULL typed from the first field's type.
        Value.Clear(DeclaredToStorage(m_subquery->FieldType(0)));
    } else {
        Value = m_subquery->RowValue(0, 0);
    }
    return Value;
}

bool TQDBExprNodeSubquery::GetSubValue(int32_t n, TQDBVariant& out) {
    Run();
    // Out-of-range n or no rows returns false and leaves out unchanged.
    if (n < 0 || n >= m_subquery->FieldCount() || m_subquery->RowCount() == 0) return false;
    out = m_subquery->RowValue(0, n);
    return true;
}

TQDBDeclaredType TQDBExprNodeSubquery::GetResultType() {
    // Type and size are read from the first field without running the sub-SELECT.
    return m_subquery->FieldType(0);
}

int32_t TQDBExprNodeSubquery::GetResultSize() {
    return m_subquery->FieldSize(0);
}

}  // namespace qdb

// Expressions: the entry points that parse or build a tree, binding,
// evaluation and the operations on top-level conjuncts.
#include "query/QDBExpression.h"

#include <cctype>

#include "query/QDBCursorErrors.h"
#include "query/QDBExprErrors.h"
#include "query/QDBComparisonOp.h"
#include "query/QDBLexer.h"
#include "query/QDBLocalCursor.h"
#include "store/QDBExcept.h"
#include "store/QDBSystemDirectory.h"

namespace qdb {

namespace {

// Strips leading and trailing whitespace; for example " name " gives "name", and an all-blank
// string gives "". Each char is cast to unsigned char so std::isspace never gets a negative value.
std::string Trimmed(std::string_view s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(s[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
    return std::string(s.substr(begin, end - begin));
}

bool IsAnd(const TQDBExprNode* node) {
    // Both the op and the node class must match, so only a boolean AND counts. A null node gives
    // false, which lets callers pass m_root unchecked.
    return node && node->Op == TQDBExprOp::And && dynamic_cast<const TQDBExprNodeBoolean*>(node);
}

// A number given for a date or time field is a date-time day count.
TQDBVariant SearchValue(TQDBStorageType fieldType, const TQDBVariant& value) {
    // NULL values, non-numeric values and fields that are not date or time pass through unchanged.
    // A number such as 1.5 for a DATETIME field goes to SetDateTime(1.5) as the day count,
    // fraction kept.
    if (value.IsNull() || !IsNumericStorage(value.Type()) || !IsDateTimeStorage(fieldType)) return value;
    TQDBVariant out(fieldType);
    const double dayCount = value.AsDouble();
    if (fieldType == TQDBStorageType::Date) {
        out.SetDate(dayCount);
    } else if (fieldType == TQDBStorageType::Time) {
        out.SetTime(dayCount);
    } else {
        out.SetDateTime(dayCount);
    }
    return out;
}

// "field = value" (or another operator) as a search builds it.
TQDBExprNodePtr SearchComparison(TQDBLocalCursor& cursor, const std::string& name, TQDBExprOp op,
                                 const TQDBVariant& value, bool caseInsensitive, bool partial) {
    // The visible field is looked up here only for its storage type, which SearchValue needs. The
    // field node itself gets the name with an empty qualifier and is resolved later by
    // BindToCursor. The NullsAsValues flavour is not Strict, so index planning may use a NULL
    // value as a key and never marks the bound as rejecting NULL.
    const int32_t visible = cursor.FieldDefs.IndexOf(name);
    if (visible < 0) RaiseError(kErrCursorFieldNotFound, "Field '%s' not found", UpperName(name));
    const TQDBStorageType type = cursor.FieldDefs.Field(visible).StorageType();
    auto node = std::make_unique<TQDBExprNodeComparison>(
        op, std::make_unique<TQDBExprNodeField>(name, std::string()),
        std::make_unique<TQDBExprNodeConst>(SearchValue(type, value)), TQDBCompareFlavour::NullsAsValues);
    node->CaseInsensitive = caseInsensitive;
    node->Partial = partial;
    return node;
}

}  // namespace

// Defined here rather than in the header because m_lexer is a unique_ptr to TQDBLexer, which the
// header only forward-declares.
TQDBExpression::TQDBExpression() = default;
TQDBExpression::~TQDBExpression() = default;

void TQDBExpression::SetRoot(TQDBExprNodePtr root) {
    // m_record is cleared so the next Passes hands its buffer to the new tree, even when the
    // record pointer is unchanged.
    m_root = std::move(root);
    m_record = nullptr;
}

TQDBExprNodePtr TQDBExpression::TakeRoot() {
    // Leaves m_root null, so the expression becomes IsEmpty.
    return std::move(m_root);
}

TQDBExprParseOptions TQDBExpression::Options() const {
    // Reads the flags as they are at call time, which is why the Parse methods set them before
    // building a parser.
    TQDBExprParseOptions options;
    options.CaseInsensitive = CaseInsensitive;
    options.PartialCompare = PartialCompare;
    options.NullsAreValues = NullsAreValues;
    options.Subqueries = Subqueries;
    return options;
}

// ---- parsing -------------------------------------------------------------------------------------

void TQDBExpression::ParseFilter(std::string_view text, TQDBLocalCursor& cursor, bool caseInsensitive,
                                 bool partialCompare) {
    // The lexer moves into m_lexer only after every check passes; if an error is raised, the local
    // unique_ptr frees it.
    auto lexer = std::make_unique<TQDBLexer>(text);
    if (lexer->StatementCount() == 0) RaiseError(kErrExprBlankCommand, "Blank SQL command");
    CaseInsensitive = caseInsensitive;
    PartialCompare = partialCompare;
    TQDBExprParser parser(*lexer, Options());
    TQDBExprNodePtr root = parser.Condition();
    const TQDBToken& token = lexer->CurrentToken();
    if (!root) parser.NothingRead();
    // After the condition, the current token must be the statement end; anything else is a
    // trailing token.
    if (token.kind != TQDBTokenKind::None) parser.UnexpectedToken();
    if (lexer->StatementCount() > 1) {
        // The end token of the first statement stands where its ";" was.
        RaiseError(kErrExprUnexpectedToken, "Unexpected token '%s' found at line %d, column %d",
                   std::string(";"), token.line, token.column);
    }
    // The steps run in this order: keep the lexer, set the root, flatten the root AND, then bind.
    // Binding runs Prepare over the flattened tree.
    m_lexer = std::move(lexer);
    SetRoot(std::move(root));
    FlattenRootAnd();
    BindToCursor(&cursor);
}

void TQDBExpression::CheckNotAtEnd(const TQDBLexer& lexer, int code) {
    const TQDBToken& token = lexer.CurrentToken();
    if (token.kind == TQDBTokenKind::None) {
        RaiseError(code, "Unexpected end of SQL command found at line %d, column %d", token.line,
                   token.column);
    }
}

void TQDBExpression::ParseCondition(TQDBLexer& lexer) {
    // Unlike ParseFilter, the tree is neither bound nor Prepared here, and the lexer is not kept.
    // The caller binds it later, for example with BindToOperator.
    CheckNotAtEnd(lexer, kErrExprConditionEnd);
    TQDBExprParser parser(lexer, Options());
    TQDBExprNodePtr root = parser.Condition();
    if (!root) parser.NothingRead();
    SetRoot(std::move(root));
    FlattenRootAnd();
}

void TQDBExpression::ParseValue(TQDBLexer& lexer) {
    CheckNotAtEnd(lexer, kErrExprValueEnd);
    TQDBExprParser parser(lexer, Options());
    // Reads a value with parser.Value(); ParseOperand does the same and differs only in the
    // end-of-statement error code.
    TQDBExprNodePtr root = parser.Value();
    if (!root) parser.UnexpectedToken();
    SetRoot(std::move(root));
}

void TQDBExpression::ParseOperand(TQDBLexer& lexer) {
    CheckNotAtEnd(lexer, kErrExprSubSelectEnd);
    TQDBExprParser parser(lexer, Options());
    TQDBExprNodePtr root = parser.Value();
    if (!root) parser.UnexpectedToken();
    SetRoot(std::move(root));
}

void TQDBExpression::FlattenRootAnd() {
    // Flattens one level only. For example, AND[AND[A,B],C] becomes AND[A,B,C], but
    // AND[AND[A,AND[B,C]],D] becomes AND[A,AND[B,C],D]. Conjuncts then sees the lifted operands as
    // separate top-level conjuncts.
    if (!IsAnd(m_root.get())) return;
    std::vector<TQDBExprNodePtr> operands;
    for (auto& child : m_root->Children) {
        if (IsAnd(child.get())) {
            for (auto& grandchild : child->Children) operands.push_back(std::move(grandchild));
        } else {
            operands.push_back(std::move(child));
        }
    }
    m_root->Children = std::move(operands);
}

// ---- building ------------------------------------------------------------------------------------

void TQDBExpression::BuildForLocate(TQDBLocalCursor& cursor, const std::string& fieldNames,
                                    const std::vector<TQDBVariant>& values, bool partialKey,
                                    bool caseInsensitive) {
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        const size_t end = fieldNames.find(';', start);
        // When find returns npos, end - start is huge and substr stops at the string's end, so the
        // last piece is taken whole. For example, "a; b" gives "A" and "B", while "a;" gives "A"
        // and an empty name.
        names.push_back(UpperName(Trimmed(std::string_view(fieldNames).substr(start, end - start))));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The count check runs before any field lookup, so a mismatch raises 30112 rather than 30115.
    if (names.size() != values.size()) {
        RaiseError(kErrLocateCountMismatch, "Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                   static_cast<int64_t>(names.size()), static_cast<int64_t>(values.size()));
    }
    CaseInsensitive = caseInsensitive;
    PartialCompare = partialKey;
    NullsAreValues = false;
    TQDBExprNodePtr root;
    // A single field gets no AND root, so Conjuncts returns the comparison itself.
    if (names.size() == 1) {
        root = SearchComparison(cursor, names[0], TQDBExprOp::Equal, values[0], caseInsensitive, partialKey);
    } else {
        root = std::make_unique<TQDBExprNodeBoolean>(TQDBExprOp::And);
        for (size_t i = 0; i < names.size(); ++i) {
            root->AddChild(SearchComparison(cursor, names[i], TQDBExprOp::Equal, values[i], caseInsensitive,
                                            partialKey));
        }
    }
    SetRoot(std::move(root));
    BindToCursor(&cursor);
}

void TQDBExpression::BuildForKeySearch(TQDBLocalCursor& cursor, const std::string& fieldName,
                                       int comparisonCode, const TQDBVariant& value) {
    // The code goes through ComparisonOpFromCode and is cast to an expression op. The field name
    // is only trimmed here, not upper-cased as in BuildForLocate, and the node's case and partial
    // flags are both false.
    const auto op = static_cast<TQDBExprOp>(ComparisonOpFromCode(comparisonCode));
    NullsAreValues = false;
    SetRoot(SearchComparison(cursor, Trimmed(fieldName), op, value, false, false));
    BindToCursor(&cursor);
}

// ---- binding and evaluation ----------------------------------------------------------------------

void TQDBExpression::BindToCursor(TQDBLocalCursor* cursor) {
    // Raises on a null cursor before any state changes; the cursor and record pointers are set
    // before the early return for an empty tree.
    if (!cursor) RaiseError(kErrExprNoCursor, "Value is Null");
    m_cursor = cursor;
    m_record = nullptr;
    if (!m_root) return;
    m_root->BindToCursor(*cursor);
    // A null record buffer makes field nodes read the cursor's current buffer. Prepare runs last
    // because constant conversion needs the resolved field types.
    m_root->SetRecordBuffer(nullptr);
    m_root->Prepare();
}

void TQDBExpression::SetRecordBuffer(const uint8_t* record) {
    m_record = record;
    if (m_root) m_root->SetRecordBuffer(record);
}

const TQDBVariant& TQDBExpression::Evaluate() {
    if (!m_root) RaiseError(kErrExprValueIsNull, "Value is Null");
    return m_root->Evaluate();
}

bool TQDBExpression::EvaluateAsBoolean() {
    const TQDBVariant& v = Evaluate();
    // The short circuit keeps AsLogical from being called on NULL, so NULL counts as false.
    return !v.IsNull() && v.AsLogical();
}

bool TQDBExpression::Passes(const uint8_t* record) {
    if (IsEmpty()) return true;
    // The tree is walked to hand over a new buffer only when the pointer changes. Structural
    // changes clear m_record, which forces a fresh hand-over.
    if (record != m_record) SetRecordBuffer(record);
    return EvaluateAsBoolean();
}

// ---- structure -------------------------------------------------------------------------------------

void TQDBExpression::Merge(TQDBExpression& other) {
    // No binding or Prepare is done here. If this expression is empty, the other tree becomes the
    // root as it is.
    TQDBExprNodePtr tree = other.TakeRoot();
    if (!tree) return;
    AttachConjunct(std::move(tree));
}

bool TQDBExpression::IsEmpty() const {
    return !m_root || (IsAnd(m_root.get()) && m_root->Children.empty());
}

std::vector<TQDBExprNode*> TQDBExpression::Conjuncts() const {
    std::vector<TQDBExprNode*> out;
    if (IsAnd(m_root.get())) {
        // The raw pointers stay owned by the tree and are only valid until a conjunct is detached
        // or the root is replaced.
        for (const auto& child : m_root->Children) out.push_back(child.get());
    } else if (m_root) {
        out.push_back(m_root.get());
    }
    return out;
}

TQDBExprNodePtr TQDBExpression::DetachConjunct(TQDBExprNode* conjunct) {
    if (!conjunct || !m_root) return nullptr;
    // Only top-level conjuncts are found; a node nested deeper gives null. Erase keeps the
    // remaining operands in their order.
    if (m_root.get() == conjunct) return std::move(m_root);
    if (!IsAnd(m_root.get())) return nullptr;
    auto& children = m_root->Children;
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (it->get() == conjunct) {
            TQDBExprNodePtr out = std::move(*it);
            children.erase(it);
            return out;
        }
    }
    return nullptr;
}

void TQDBExpression::AttachConjunct(TQDBExprNodePtr conjunct) {
    // For example, root A plus B becomes AND[A,B], and a further C gives AND[A,B,C]. A null
    // conjunct changes nothing.
    if (!conjunct) return;
    if (!m_root) {
        m_root = std::move(conjunct);
    } else if (IsAnd(m_root.get())) {
        m_root->AddChild(std::move(conjunct));
    } else {
        auto node = std::make_unique<TQDBExprNodeBoolean>(TQDBExprOp::And);
        node->AddChild(std::move(m_root));
        node->AddChild(std::move(conjunct));
        m_root = std::move(node);
    }
    m_record = nullptr;
}

void TQDBExpression::GetFieldName(std::string& name, std::string& qualifier) const {
    // Succeeds only when the whole root is a field node, as after ParseValue of a bare column
    // name.
    const auto* field = dynamic_cast<const TQDBExprNodeField*>(m_root.get());
    if (!field) RaiseError(kErrExprNodeNotField, "Node is not field");
    name = field->Name();
    qualifier = field->Qualifier();
}

TQDBDeclaredType TQDBExpression::ResultType() const {
    if (!m_root) RaiseError(kErrExprValueIsNull, "Value is Null");
    return m_root->GetResultType();
}

int32_t TQDBExpression::ResultSize() const {
    if (!m_root) RaiseError(kErrExprValueIsNull, "Value is Null");
    return m_root->GetResultSize();
}

}  // namespace qdb

// The parser's token helpers, its error messages and the condition
// grammar: OR and AND chains, NOT, IS TRUE / FALSE / UNKNOWN, parentheses
// and the predicates.
//
// A predicate reads its left value once and then chooses its form by the
// token that follows, which gives the same tree as trying each form from
// the start but reads the value only once.
#include "query/QDBExprParser.h"

#include <algorithm>

#include "query/QDBExprErrors.h"
#include "store/QDBExcept.h"
#include "tables/QDBUnicode.h"

namespace qdb {

TQDBExprParser::Nesting::Nesting(TQDBExprParser& parser) : m_parser(parser) {
    // A constructor that throws does not run its destructor, so the count is undone here before
    // raising to keep m_nesting balanced.
    if (++m_parser.m_nesting > kMaxNesting) {
        --m_parser.m_nesting;
        m_parser.TooDeep();
    }
}

TQDBExprParser::TQDBExprParser(TQDBLexer& lexer, const TQDBExprParseOptions& options)
    : m_lexer(lexer), m_options(options), m_furthest(lexer.ReadPosition()) {}

void TQDBExprParser::NothingRead() {
    // m_furthest at or past the token count means the statement ran out; the read position is
    // moved there so Cur() names the end token's line and column.
    if (static_cast<size_t>(m_furthest) >= m_lexer.Tokens().size()) {
        // The end token carries the place where the statement ends.
        m_lexer.SetReadPosition(m_furthest);
        RaiseError(kErrExprUnexpectedEnd, "Unexpected end of SQL command found at line %d, column %d",
                   Cur().line, Cur().column);
    }
    // Otherwise the current token is named as the place where a condition was expected.
    RaiseError(kErrExprBooleanExpected, "Boolean expression expected, but '%s' found at line %d, column %d",
               Cur().text, Cur().line, Cur().column);
}

// ---- tokens and messages ---------------------------------------------------------------------

TQDBExprOp TQDBExprParser::ComparisonAhead() const {
    // Only checks the current token and never advances; None means no comparison symbol follows.
    static const std::pair<std::string_view, TQDBExprOp> kOps[] = {
        {"=", TQDBExprOp::Equal}, {"<>", TQDBExprOp::NotEqual},       {">", TQDBExprOp::Greater},
        {"<", TQDBExprOp::Less},  {">=", TQDBExprOp::GreaterOrEqual}, {"<=", TQDBExprOp::LessOrEqual},
    };
    for (const auto& [symbol, op] : kOps)
        if (Sym(symbol)) return op;
    return TQDBExprOp::None;
}

bool TQDBExprParser::SubSelectAhead() const {
    const std::span<const TQDBToken> tokens = m_lexer.Tokens();
    size_t i = static_cast<size_t>(Pos());
    // Skips a run of opening parentheses, so "((SELECT" gives true and "(a" gives false; the read
    // position does not move.
    if (i >= tokens.size() || tokens[i].kind != TQDBTokenKind::OpenParen) return false;
    while (i < tokens.size() && tokens[i].kind == TQDBTokenKind::OpenParen) ++i;
    return i < tokens.size() && tokens[i].IsKeyword(TQDBKeyword::Select);
}

void TQDBExprParser::TokenExpected(int code, std::string_view expected) const {
    RaiseError(code, "Token '%s' expected, but '%s' found at line %d, column %d", std::string(expected),
               Cur().text, Cur().line, Cur().column);
}

void TQDBExprParser::UnexpectedToken() const {
    // At the end of the tokens the message reports the end of the statement rather than quoting
    // the end token.
    if (AtEnd()) {
        RaiseError(kErrExprUnexpectedEnd, "Unexpected end of SQL command found at line %d, column %d",
                   Cur().line, Cur().column);
    }
    RaiseError(kErrExprUnexpectedToken, "Unexpected token '%s' found at line %d, column %d", Cur().text,
               Cur().line, Cur().column);
}

void TQDBExprParser::ArgumentExpected(int code, std::string_view function) const {
    RaiseError(code, "Argument expected for function '%s' at line %d, column %d", std::string(function),
               Cur().line, Cur().column);
}

void TQDBExprParser::FoundError(int code, std::string_view text) const {
    // text becomes part of the format string, so any '%' in it is read as a directive.
    RaiseError(code, std::string(text) + ", but '%s' found at line %d, column %d", Cur().text, Cur().line,
               Cur().column);
}

void TQDBExprParser::FoundError(int code, std::string_view text, std::string_view argument) const {
    // The format takes argument first, so text must hold exactly one %s, which receives argument,
    // ahead of ", but '%s' found".
    RaiseError(code, std::string(text) + ", but '%s' found at line %d, column %d", std::string(argument),
               Cur().text, Cur().line, Cur().column);
}

void TQDBExprParser::TooDeep() const {
    RaiseError(kErrExprTooDeep, "Expression is nested too deeply at line %d, column %d", Cur().line,
               Cur().column);
}

TQDBExprNodePtr TQDBExprParser::Finish(TQDBExprNodePtr node) const {
    // A node's height is one more than its tallest child: two children of height 1 and 3 give 4; a
    // tree taller than kMaxHeight raises.
    int32_t height = 0;
    for (const auto& child : node->Children) height = std::max(height, child->Height);
    node->Height = height + 1;
    if (node->Height > kMaxHeight) TooDeep();
    return node;
}

// ---- conditions ---------------------------------------------------------------------------------

TQDBExprNodePtr TQDBExprParser::Condition() {
    // Each Condition counts one nesting level, so every parenthesized condition adds to the depth
    // limit.
    Nesting nesting(*this);
    return Chain(TQDBKeyword::Or, TQDBExprOp::Or, kErrExprFactorAfterOr);
}

TQDBExprNodePtr TQDBExprParser::Term() {
    return Chain(TQDBKeyword::And, TQDBExprOp::And, kErrExprFactorAfterAnd);
}

// One node collects every operand of the chain; OR and AND evaluate them
// from the left, so this is the same as nesting binary nodes to the left,
// without the depth.
TQDBExprNodePtr TQDBExprParser::Chain(TQDBKeyword keyword, TQDBExprOp op, int missingCode) {
    // OR takes terms and AND takes factors, which binds AND tighter: "a OR b AND c" becomes OR(a,
    // AND(b, c)).
    TQDBExprNodePtr first = op == TQDBExprOp::Or ? Term() : Factor();
    // A single operand comes back unwrapped, and a null first operand passes up so the caller can
    // rewind.
    if (!first || !Kw(keyword)) return first;
    auto chain = std::make_unique<TQDBExprNodeBoolean>(op);
    chain->AddChild(std::move(first));
    while (Kw(keyword)) {
        Next();
        TQDBExprNodePtr next = op == TQDBExprOp::Or ? Term() : Factor();
        // Once the keyword is consumed, a missing operand is an error rather than a rewind, e.g.
        // "a AND )".
        if (!next) FoundError(missingCode, "Boolean expression expected");
        chain->AddChild(std::move(next));
    }
    return Finish(std::move(chain));
}

TQDBExprNodePtr TQDBExprParser::Factor() {
    if (!Kw(TQDBKeyword::Not)) return Test();
    // NOT recurses into Factor, so each NOT in "NOT NOT ..." adds one nesting level and long
    // chains hit the depth limit.
    Nesting nesting(*this);
    const int32_t start = Pos();
    Next();
    TQDBExprNodePtr operand = Factor();
    // Nothing after NOT parsed: rewinds to the NOT itself so the caller sees no condition at all.
    if (!operand) {
        Restore(start);
        return nullptr;
    }
    auto node = std::make_unique<TQDBExprNodeBoolean>(TQDBExprOp::Not);
    node->AddChild(std::move(operand));
    return Finish(std::move(node));
}

TQDBExprNodePtr TQDBExprParser::Test() {
    TQDBExprNodePtr primary = Primary();
    if (!primary || !Kw(TQDBKeyword::Is)) return primary;
    Next();
    bool negate = false;
    if (Kw(TQDBKeyword::Not)) {
        negate = true;
        Next();
    }
    TQDBExprOp wrap = TQDBExprOp::None;
    // IS TRUE and IS NOT FALSE keep the operand, IS NOT TRUE and IS FALSE wrap it in NOT, and IS
    // [NOT] UNKNOWN becomes a null test.
    if (Kw(TQDBKeyword::True)) {
        wrap = negate ? TQDBExprOp::Not : TQDBExprOp::None;
    } else if (Kw(TQDBKeyword::False)) {
        wrap = negate ? TQDBExprOp::None : TQDBExprOp::Not;
    } else if (Kw(TQDBKeyword::Unknown)) {
        wrap = negate ? TQDBExprOp::IsNotNull : TQDBExprOp::IsNull;
    } else {
        TokenExpected(kErrExprTruthWordExpected, "TRUE, FALSE or UNKNOWN");
    }
    Next();
    if (wrap == TQDBExprOp::None) return primary;
    auto node = std::make_unique<TQDBExprNodeBoolean>(wrap);
    node->AddChild(std::move(primary));
    return Finish(std::move(node));
}

TQDBExprNodePtr TQDBExprParser::Primary() {
    // A parenthesis not leading to SELECT is tried as a nested condition first; for "(a + 1) > 2"
    // that attempt stops at the ")", rewinds, and Predicate reads the parenthesis as part of the
    // value.
    if (Is(TQDBTokenKind::OpenParen) && !SubSelectAhead()) {
        const int32_t start = Pos();
        Next();
        TQDBExprNodePtr inner = Condition();
        if (inner && Is(TQDBTokenKind::CloseParen)) {
            Next();
            return inner;
        }
        Restore(start);
    }
    return Predicate();
}

TQDBExprNodePtr TQDBExprParser::Predicate() {
    const int32_t start = Pos();
    // A logical parameter stands like TRUE or FALSE; the value's type is read from the token at
    // parse time.
    const bool logicalParameter =
        Is(TQDBTokenKind::Parameter) && Cur().value && Cur().value->Type() == TQDBStorageType::Logical;
    if (Kw(TQDBKeyword::True) || Kw(TQDBKeyword::False) || logicalParameter) {
        // A truth value standing alone; one that is compared is an operand.
        Next();
        // Peeks one token past the truth value and always rewinds: no comparison symbol means it
        // is the whole condition, otherwise it is read again below as a left operand, e.g. "TRUE =
        // flag".
        const bool alone = ComparisonAhead() == TQDBExprOp::None;
        Restore(start);
        if (alone) return PrimaryValue();
    }
    if (Kw(TQDBKeyword::Exists)) {
        Next();
        // EXISTS not followed by a subselect rewinds to before EXISTS and yields nothing.
        if (!SubSelectAhead()) {
            Restore(start);
            return nullptr;
        }
        return std::make_unique<TQDBExprNodeBoolean>(TQDBExprOp::Exists, SubSelect());
    }
    // The left value is read once here; PredicateAfter chooses the form by the token after it.
    TQDBExprNodePtr left = Value();
    if (!left) return nullptr;
    return PredicateAfter(std::move(left), start);
}

TQDBExprNodePtr TQDBExprParser::PredicateAfter(TQDBExprNodePtr left, int32_t start) {
    auto fail = [&]() -> TQDBExprNodePtr {
        // Rewinds to before the left value, so a partly read predicate leaves the position as it
        // was and the caller can try another reading.
        Restore(start);
        return nullptr;
    };
    const TQDBExprOp comparison = ComparisonAhead();
    if (comparison != TQDBExprOp::None) {
        Next();
        TQDBQuantifier quantifier = TQDBQuantifier::None;
        if (Kw(TQDBKeyword::All)) quantifier = TQDBQuantifier::All;
        if (Kw(TQDBKeyword::Any) || Kw(TQDBKeyword::Some)) quantifier = TQDBQuantifier::Any;
        // ALL, ANY or SOME after the symbol require a subselect; "a = ANY (1, 2)" fails back to
        // the start.
        if (quantifier != TQDBQuantifier::None) {
            Next();
            if (!SubSelectAhead()) return fail();
            std::unique_ptr<IQDBSubquery> subquery = SubSelect();
            auto node = std::make_unique<TQDBExprNodeComparison>(comparison, std::move(left), quantifier,
                                                                 std::move(subquery));
            node->CaseInsensitive = m_options.CaseInsensitive;
            return Finish(std::move(node));
        }
        TQDBExprNodePtr right = Value();
        if (!right) return fail();
        return MakeComparison(comparison, std::move(left), std::move(right));
    }
    bool negate = false;
    // NOT here negates LIKE, BETWEEN and IN; "a NOT IS NULL" is refused by the !negate test on IS.
    if (Kw(TQDBKeyword::Not)) {
        negate = true;
        Next();
    }
    if (Kw(TQDBKeyword::Like)) {
        const int32_t likePos = Pos();
        Next();
        TQDBExprNodePtr pattern = Value();
        if (!pattern) return fail();
        auto node = std::make_unique<TQDBExprNodeBoolean>(negate ? TQDBExprOp::NotLike : TQDBExprOp::Like);
        node->CaseInsensitive = m_options.CaseInsensitive;
        // The escape can be a string literal or a parameter; a null parameter leaves it empty and
        // so raises the length error below, and any other token fails the predicate.
        if (Kw(TQDBKeyword::Escape)) {
            Next();
            const TQDBToken& token = Cur();
            std::u16string escape;
            if (token.kind == TQDBTokenKind::String) {
                escape = Utf8ToUtf16(token.text);
            } else if (token.kind == TQDBTokenKind::Parameter && token.value && !token.value->IsNull()) {
                escape = token.value->AsWideString();
            } else if (token.kind != TQDBTokenKind::Parameter) {
                Restore(likePos);
                return fail();
            }
            // Accepts one UTF-16 unit, or two units whose first is a high surrogate.
            const bool pair = escape.size() == 2 && escape[0] >= 0xD800 && escape[0] < 0xDC00;
            if (escape.size() != 1 && !pair) {
                RaiseError(
                    kErrExprEscapeLength,
                    "Invalid escape character length (should be a single character) at line %d, column %d",
                    token.line, token.column);
            }
            // Combines a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600.
            node->Escape =
                pair ? static_cast<char32_t>(0x10000 + ((escape[0] - 0xD800) << 10) + (escape[1] - 0xDC00))
                     : static_cast<char32_t>(escape[0]);
            Next();
        }
        node->AddChild(std::move(left));
        node->AddChild(std::move(pattern));
        return Finish(std::move(node));
    }
    if (Kw(TQDBKeyword::Between)) {
        Next();
        TQDBExprNodePtr low = Value();
        // BETWEEN consumes its own AND, so in "a BETWEEN 1 AND 2 AND b" the range ends at 2 and
        // Term takes the second AND.
        if (!low || !Kw(TQDBKeyword::And)) return fail();
        Next();
        TQDBExprNodePtr high = Value();
        if (!high) return fail();
        auto node =
            std::make_unique<TQDBExprNodeBoolean>(negate ? TQDBExprOp::NotBetween : TQDBExprOp::Between);
        node->AddChild(std::move(left));
        node->AddChild(std::move(low));
        node->AddChild(std::move(high));
        return Finish(std::move(node));
    }
    if (Kw(TQDBKeyword::In)) {
        Next();
        return InPredicate(std::move(left), negate, start);
    }
    if (!negate && Kw(TQDBKeyword::Is)) {
        Next();
        bool isNot = false;
        if (Kw(TQDBKeyword::Not)) {
            isNot = true;
            Next();
        }
        // Anything but [NOT] NULL after IS fails the whole predicate back to its start.
        if (!Kw(TQDBKeyword::Null)) return fail();
        Next();
        auto node = std::make_unique<TQDBExprNodeBoolean>(isNot ? TQDBExprOp::IsNotNull : TQDBExprOp::IsNull);
        node->AddChild(std::move(left));
        return Finish(std::move(node));
    }
    return fail();
}

TQDBExprNodePtr TQDBExprParser::InPredicate(TQDBExprNodePtr left, bool negate, int32_t start) {
    // start is the predicate's start, so each failure below also rewinds past the left value and
    // the IN keyword.
    const TQDBExprOp op = negate ? TQDBExprOp::NotIn : TQDBExprOp::In;
    if (SubSelectAhead()) {
        auto node = std::make_unique<TQDBExprNodeBoolean>(op, SubSelect());
        node->AddChild(std::move(left));
        return Finish(std::move(node));
    }
    if (!Is(TQDBTokenKind::OpenParen)) {
        Restore(start);
        return nullptr;
    }
    Next();
    auto node = std::make_unique<TQDBExprNodeBoolean>(op);
    node->AddChild(std::move(left));
    for (;;) {
        TQDBExprNodePtr item = Value();
        // The list needs at least one value, so "a IN ()" fails.
        if (!item) {
            Restore(start);
            return nullptr;
        }
        node->AddChild(std::move(item));
        if (!Is(TQDBTokenKind::Comma)) break;
        Next();
    }
    if (!Is(TQDBTokenKind::CloseParen)) {
        Restore(start);
        return nullptr;
    }
    Next();
    return Finish(std::move(node));
}

TQDBExprNodePtr TQDBExprParser::MakeComparison(TQDBExprOp op, TQDBExprNodePtr left,
                                               TQDBExprNodePtr right) const {
    bool partial = false;
    // With partial compare on, a string constant ending in "*" compares by
    // prefix, whatever it is compared with.
    if (m_options.PartialCompare) {
        // Checks both sides: with partial compare on, "name = 'Sm*'" leaves the constant 'Sm' and
        // marks the comparison partial; a lone '*' leaves an empty string.
        for (TQDBExprNode* side : {left.get(), right.get()}) {
            auto* text = dynamic_cast<TQDBExprNodeConst*>(side);
            if (!text || text->Value.IsNull() || !IsStringStorage(text->Value.Type())) continue;
            std::u16string value = text->Value.AsWideString();
            if (value.empty() || value.back() != u'*') continue;
            value.pop_back();
            // The stripped value keeps the constant's storage type, wide or narrow.
            TQDBVariant stripped(text->Value.Type());
            if (IsWideStorage(stripped.Type())) {
                stripped.SetWideString(value);
            } else {
                stripped.SetAnsiString(Utf16ToUtf8(value));
            }
            text->SetValue(std::move(stripped));
            partial = true;
        }
    }
    const bool leftField = left->IsField();
    const bool fieldSide = leftField || right->IsField();
    // The constant is looked for on the side opposite a field; with a field on the left, the right
    // side is examined.
    auto* constant = dynamic_cast<TQDBExprNodeConst*>(leftField ? right.get() : left.get());
    TQDBCompareFlavour flavour = TQDBCompareFlavour::Strict;
    if (fieldSide && constant) {
        const TQDBStorageType type = constant->Value.Type();
        const bool textOrDate = IsStringStorage(type) || IsDateTimeStorage(type);
        // "field = ''" asks for NULL.
        if (constant->Value.IsNull() && textOrDate &&
            (op == TQDBExprOp::Equal || op == TQDBExprOp::NotEqual)) {
            // The constant is dropped and the field alone goes under the null test; "<>" becomes
            // IsNotNull.
            auto node = std::make_unique<TQDBExprNodeBoolean>(
                op == TQDBExprOp::Equal ? TQDBExprOp::IsNull : TQDBExprOp::IsNotNull);
            node->AddChild(leftField ? std::move(left) : std::move(right));
            return Finish(std::move(node));
        }
        // Only when a field meets a constant: a text or date constant, or a null one, compares
        // with nulls as values; all other comparisons stay strict.
        if (m_options.NullsAreValues && (textOrDate || constant->Value.IsNull())) {
            flavour = TQDBCompareFlavour::NullsAsValues;
        }
    }
    auto node = std::make_unique<TQDBExprNodeComparison>(op, std::move(left), std::move(right), flavour);
    node->CaseInsensitive = m_options.CaseInsensitive;
    node->Partial = partial;
    return Finish(std::move(node));
}

std::unique_ptr<IQDBSubquery> TQDBExprParser::SubSelect() {
    // Each opening parenthesis before SELECT is consumed and counted, so "((SELECT ...))" needs
    // two closing parentheses after the subquery.
    int depth = 0;
    while (Is(TQDBTokenKind::OpenParen)) {
        ++depth;
        Next();
    }
    if (!m_options.Subqueries) {
        RaiseError(kErrExprSubqueryNotAllowed, "Sub-query is not allowed here at line %d, column %d",
                   Cur().line, Cur().column);
    }
    // The subquery parser reads from the same lexer, so it leaves the position after the
    // subquery's own tokens.
    std::unique_ptr<IQDBSubquery> subquery = m_options.Subqueries->ParseSubquery(m_lexer);
    for (; depth > 0; --depth) {
        if (!Is(TQDBTokenKind::CloseParen)) {
            RaiseError(kErrExprExistsCloseParen, "Missing symbol ')' at line %d, column %d", Cur().line,
                       Cur().column);
        }
        Next();
    }
    return subquery;
}

}  // namespace qdb

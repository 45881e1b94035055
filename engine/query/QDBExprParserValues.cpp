// The value grammar: sums and concatenations, products, signs, literals,
// date literals, field references and parenthesised values.
//
// Numbers: an integer token is a LARGEINT constant, an INTEGER one when its
// magnitude is below 2,147,483,647; an integer too long for 64 bits and a
// token with "." or an exponent are DOUBLE constants. A quoted text is a
// STRING constant; the empty text is a NULL STRING constant.
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "query/QDBExprErrors.h"
#include "query/QDBExprParser.h"
#include "store/QDBExcept.h"
#include "tables/QDBDateTime.h"

namespace qdb {

namespace {

// A word names a field only when it is bracketed, back-quoted, or starts with a letter, "_" or a
// byte of 0x80 or above (any non-ASCII byte of UTF-8 text). An empty word never does.
bool IsIdentifierWord(const TQDBToken& token) {
    if (token.kind == TQDBTokenKind::BracketedName) return true;
    if (token.kind != TQDBTokenKind::Word || token.text.empty()) return false;
    if (token.backQuoted) return true;
    const unsigned char c = static_cast<unsigned char>(token.text[0]);
    return std::isalpha(c) || c == '_' || c >= 0x80;
}

}  // namespace

bool TQDBExprParser::IsStringish(const TQDBExprNode& node) {
    // Constants, including parameters, decide by storage type, so a STRING constant counts and a
    // DATE constant does not. Other nodes decide by operation only, so a field never counts,
    // whatever its type.
    if (node.IsConstant()) return IsStringStorage(node.Value.Type());
    switch (node.Op) {
        case TQDBExprOp::Concat:
        case TQDBExprOp::Upper:
        case TQDBExprOp::Lower:
        case TQDBExprOp::Trim:
        case TQDBExprOp::LTrim:
        case TQDBExprOp::RTrim:
        case TQDBExprOp::Substring:
        case TQDBExprOp::ToString:
            return true;
        default:
            return false;
    }
}

TQDBExprNodePtr TQDBExprParser::Value() {
    // Every value counts as a nesting level, including one in parentheses and each function
    // argument.
    Nesting nesting(*this);
    TQDBExprNodePtr first = Product();
    if (!first) return nullptr;
    struct Item {
        TQDBExprNodePtr node;
        bool minus;
        bool bars;   // joined to the chain by "||"
        int32_t at;  // the read position of the operator before it
    };
    std::vector<Item> items;
    // The first item has no operator before it. Its position is never used to move back, because a
    // cut always falls at a later item.
    items.push_back({std::move(first), false, false, Pos()});
    for (;;) {
        const bool minus = Sym("-");
        const bool bars = Sym("||");
        // An operator is consumed only if a product follows it. Otherwise the position goes back
        // before the operator and the value ends, which leaves the "+" of "a + )" for the caller.
        if (!minus && !bars && !Sym("+")) break;
        const int32_t at = Pos();
        Next();
        TQDBExprNodePtr next = Product();
        if (!next) {
            Restore(at);
            break;
        }
        items.push_back({std::move(next), minus, bars, at});
    }
    // A chain is a concatenation from its first "||" or text operand on; a
    // concatenation admits only "||" and "+", so a "-" in it ends the value
    // there and is left to whoever reads on (where it is the grammar's
    // error). What stands before that "-" is read again by the same rule.
    auto isConcat = [&](size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (items[i].bars || IsStringish(*items[i].node)) return true;
        }
        return false;
    };
    size_t count = items.size();
    // The first pass cuts at the first "-" when the whole chain is a concatenation. The second
    // pass finds no "-" before that cut and stops. Take "'a' || b - 1": the items are 'a', b and
    // 1, the "-" stands before item 2, so count becomes 2 and the value is 'a' || b, with "- 1"
    // left unread. "a + b - c" has no text operand and stays a sum.
    for (;;) {
        size_t firstMinus = 0;
        for (size_t i = 1; i < count && firstMinus == 0; ++i)
            if (items[i].minus) firstMinus = i;
        if (firstMinus == 0 || !isConcat(count)) break;
        count = firstMinus;
    }
    if (count < items.size()) {
        // Moves the lexer back to the "-", so the next reader sees it as its current token.
        Restore(items[count].at);
        items.resize(count);
    }
    // A single item is returned as it is, without a chain node.
    if (items.size() == 1) return std::move(items[0].node);
    // The chain is classified again after the cut. In "a + b - 'x'" the text operand is cut off,
    // so a + b becomes a sum.
    const bool concat = isConcat(items.size());
    TQDBExprNodePtr chain;
    if (concat) {
        chain = std::make_unique<TQDBExprNodeStringFunction>(TQDBExprOp::Concat);
    } else {
        chain = std::make_unique<TQDBExprNodeArithmetic>(TQDBExprOp::Sum);
    }
    for (Item& item : items) {
        // Only sums can still hold minus items here. Subtraction becomes the addition of a
        // negation: "a - b + c" becomes Sum(a, Negate(b), c).
        if (item.minus) {
            auto negation = std::make_unique<TQDBExprNodeArithmetic>(TQDBExprOp::Negate);
            negation->AddChild(std::move(item.node));
            item.node = Finish(std::move(negation));
        }
        chain->AddChild(std::move(item.node));
    }
    return Finish(std::move(chain));
}

TQDBExprNodePtr TQDBExprParser::Product() {
    // Products are built left-associatively: "a / b * c" gives Multiply(Divide(a, b), c). They
    // bind tighter than "+", "-" and "||", because each item of Value is a whole product.
    TQDBExprNodePtr left = Signed();
    if (!left) return nullptr;
    for (;;) {
        const TQDBExprOp op = Sym("*")   ? TQDBExprOp::Multiply
                              : Sym("/") ? TQDBExprOp::Divide
                                         : TQDBExprOp::None;
        if (op == TQDBExprOp::None) break;
        const int32_t at = Pos();
        Next();
        TQDBExprNodePtr right = Signed();
        // Without a right operand, the "*" or "/" is put back and the product ends before it.
        if (!right) {
            Restore(at);
            break;
        }
        auto node = std::make_unique<TQDBExprNodeArithmetic>(op);
        node->AddChild(std::move(left));
        node->AddChild(std::move(right));
        left = Finish(std::move(node));
    }
    return left;
}

TQDBExprNodePtr TQDBExprParser::Signed() {
    const bool minus = Sym("-");
    // With no sign, the token is read directly as a primary value. Only one sign is read, so "--5"
    // starts no value.
    if (!minus && !Sym("+")) return PrimaryValue();
    const int32_t at = Pos();
    Next();
    TQDBExprNodePtr operand = PrimaryValue();
    if (!operand) {
        // A sign with nothing readable after it is put back, and nothing is read.
        Restore(at);
        return nullptr;
    }
    if (!minus) return operand;
    // A minus before a non-null numeric constant is folded into the constant: "-5" becomes the
    // INTEGER constant -5, not Negate(5). A null or non-numeric operand, such as "-NULL" or
    // "-'x'", gets a Negate node instead.
    if (auto* constant = dynamic_cast<TQDBExprNodeConst*>(operand.get());
        constant && IsNumericStorage(constant->Value.Type()) && !constant->Value.IsNull()) {
        TQDBVariant negated(constant->Value);
        negated.Invert();
        constant->SetValue(std::move(negated));
        return operand;
    }
    auto node = std::make_unique<TQDBExprNodeArithmetic>(TQDBExprOp::Negate);
    node->AddChild(std::move(operand));
    return Finish(std::move(node));
}

TQDBExprNodePtr TQDBExprParser::PrimaryValue() {
    switch (Cur().kind) {
        case TQDBTokenKind::Integer:
        case TQDBTokenKind::Float:
        case TQDBTokenKind::String:
        case TQDBTokenKind::Parameter:
            return Literal();
        case TQDBTokenKind::Word:
        case TQDBTokenKind::BracketedName:
            return FieldReference();
        case TQDBTokenKind::OpenParen: {
            // A "(" that leads to SELECT is a sub-query, which SubSelect reads together with its
            // parentheses.
            if (SubSelectAhead()) {
                auto node = std::make_unique<TQDBExprNodeSubquery>(SubSelect());
                return node;
            }
            // Conditions in parentheses were tried before a value is: what
            // follows a value here can only be its ")".
            const int32_t at = Pos();
            Next();
            TQDBExprNodePtr inner = Value();
            // A "(" with no value after it is put back, and nothing is read.
            if (!inner) {
                Restore(at);
                return nullptr;
            }
            if (!Is(TQDBTokenKind::CloseParen)) TokenExpected(kErrExprCloseParenExpected, ")");
            Next();
            return inner;
        }
        case TQDBTokenKind::Keyword:
            break;
        default:
            return nullptr;
    }
    switch (Cur().keyword) {
        case TQDBKeyword::Date:
        case TQDBKeyword::Time:
        case TQDBKeyword::Timestamp:
            return DateLiteral();
        case TQDBKeyword::True:
        case TQDBKeyword::False: {
            // TRUE and FALSE become LOGICAL constants.
            TQDBVariant v(TQDBStorageType::Logical);
            v.SetLogical(Kw(TQDBKeyword::True));
            Next();
            return std::make_unique<TQDBExprNodeConst>(std::move(v));
        }
        case TQDBKeyword::Null:
            Next();
            // NULL is a variant built from the INTEGER storage type alone. Signed tests such a
            // constant with IsNull.
            return std::make_unique<TQDBExprNodeConst>(TQDBVariant(TQDBStorageType::Integer));
        default:
            // Any other keyword is tried as a function, which returns null for a keyword that
            // starts none.
            return Function();
    }
}

TQDBExprNodePtr TQDBExprParser::Literal() {
    const TQDBToken& token = Cur();
    TQDBVariant value;
    switch (token.kind) {
        case TQDBTokenKind::Integer: {
            int64_t n = 0;
            const char* end = token.text.data() + token.text.size();
            // from_chars must consume the whole token. A token too long for 64 bits fails here and
            // falls through to the DOUBLE reading.
            const auto [ptr, ec] = std::from_chars(token.text.data(), end, n);
            if (ec == std::errc() && ptr == end) {
                // "2147483646" becomes an INTEGER constant; "2147483647" and anything larger
                // becomes LARGEINT.
                if (n < 2147483647) {
                    value.Clear(TQDBStorageType::Integer);
                    value.SetInteger(static_cast<int32_t>(n));
                } else {
                    value.Clear(TQDBStorageType::LargeInt);
                    value.SetLargeInt(n);
                }
                break;
            }
            [[fallthrough]];
        }
        case TQDBTokenKind::Float: {
            double d = 0;
            const char* end = token.text.data() + token.text.size();
            const auto [ptr, ec] = std::from_chars(token.text.data(), end, d);
            // A token that neither parse consumes whole raises an error instead of returning null.
            if (ec != std::errc() || ptr != end) {
                RaiseError(kErrLexInvalidNumericSymbol, "Invalid numeric symbol '%s' at line %d, column %d",
                           token.text, token.line, token.column);
            }
            value.Clear(TQDBStorageType::Float);
            value.SetDouble(d);
            break;
        }
        case TQDBTokenKind::String:
            value.Clear(TQDBStorageType::String);
            value.SetAnsiString(token.text);
            break;
        case TQDBTokenKind::Parameter:
            // A parameter token gives the value it carries. Without one, the constant keeps a
            // default-constructed variant.
            if (token.value) value = *token.value;
            break;
        default:
            return nullptr;
    }
    // The token is consumed only after the value is built. The default case returns before this
    // point, so the position stays unchanged.
    Next();
    return std::make_unique<TQDBExprNodeConst>(std::move(value));
}

TQDBExprNodePtr TQDBExprParser::DateLiteral() {
    const TQDBKeyword kind = Cur().keyword;
    // The keyword is consumed first, so each error below points at the token that should hold the
    // date or time text.
    Next();
    const TQDBToken& token = Cur();
    TQDBVariant value;
    TQDBDeclaredType declared = TQDBDeclaredType::None;
    if (kind == TQDBKeyword::Date) {
        if (token.kind != TQDBTokenKind::String) {
            RaiseError(kErrExprDateLiteralKind,
                       "Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d",
                       token.text, token.line, token.column);
        }
        // The text is parsed to a day number and stored as a DATE value. A string that does not
        // parse raises with the expected form.
        const std::optional<int32_t> day = ParseFixedDate(token.text);
        if (!day) TokenExpected(kErrExprDateLiteralForm, "YYYY-MM-DD");
        value.Clear(TQDBStorageType::Date);
        value.SetDate(DayNumberToDateTime(*day));
        declared = TQDBDeclaredType::Date;
    } else if (kind == TQDBKeyword::Time) {
        if (token.kind != TQDBTokenKind::String) {
            RaiseError(kErrExprTimeLiteralKind,
                       "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d",
                       token.text, token.line, token.column);
        }
        // The text is parsed to milliseconds and stored as a TIME value.
        const std::optional<int32_t> ms = ParseFixedTime(token.text);
        if (!ms) TokenExpected(kErrExprTimeLiteralForm, "HH:MM:SS");
        value.Clear(TQDBStorageType::Time);
        value.SetTime(MSecsToDateTime(*ms));
        declared = TQDBDeclaredType::Time;
    } else {
        if (token.kind != TQDBTokenKind::String) {
            RaiseError(kErrExprTimestampLiteralKind,
                       "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d",
                       token.text, token.line, token.column);
        }
        const std::optional<TQDBTimeStamp> ts = ParseFixedDateTime(token.text);
        if (!ts) TokenExpected(kErrExprTimestampLiteralForm, "YYYY-MM-DD");
        value.Clear(TQDBStorageType::DateTime);
        value.SetTimeStamp(*ts);
        declared = TQDBDeclaredType::DateTime;
    }
    Next();
    // The declared type is stored with the constant, alongside its storage type.
    return std::make_unique<TQDBExprNodeConst>(std::move(value), declared);
}

TQDBExprNodePtr TQDBExprParser::FieldReference() {
    // A token that is not an identifier word starts no field reference.
    if (!IsIdentifierWord(Cur())) return nullptr;
    const int32_t at = Pos();
    std::string name = Cur().text;
    std::string qualifier;
    Next();
    // "t.name" makes t the qualifier and name the field. After the dot a keyword is also accepted,
    // so "t.date" is read.
    if (Is(TQDBTokenKind::Dot)) {
        Next();
        if (!IsIdentifierWord(Cur()) && !Is(TQDBTokenKind::Keyword)) {
            // A dot not followed by a name undoes the whole reference, including the first word.
            Restore(at);
            return nullptr;
        }
        qualifier = std::move(name);
        name = Cur().text;
        Next();
    }
    // A name followed by "(" reads as a call, not a field. The position goes back to the name and
    // nothing is read.
    if (Is(TQDBTokenKind::OpenParen)) {
        Restore(at);
        return nullptr;
    }
    return std::make_unique<TQDBExprNodeField>(std::move(name), std::move(qualifier));
}

}  // namespace qdb

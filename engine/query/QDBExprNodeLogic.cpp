// Comparisons and Boolean operators.
//
// A comparison orders its operands with the engine value comparison (common
// type first, collation for strings) and is never NULL: the strict flavour
// makes a NULL operand false, the NULLs-as-values flavour orders NULL below
// everything else. AND, OR and NOT follow three-valued logic.
//
// LIKE is matched over code points with the usual two-pointer walk that
// remembers the last "%" and moves its start on when the rest fails; it
// takes time proportional to the product of the two lengths at worst, so a
// hostile pattern cannot make it run away.
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <span>

#include "query/QDBCursorErrors.h"
#include "query/QDBExprErrors.h"
#include "query/QDBExprNodes.h"
#include "query/QDBLocalCursor.h"
#include "store/QDBExcept.h"
#include "tables/QDBLocale.h"
#include "tables/QDBValueCompare.h"
#include "tables/QDBValueConvert.h"

namespace qdb {

namespace {

// Maps a comparison to its logical complement, which ALL uses to look for a row where the
// comparison fails. Non-comparison operators raise.
TQDBExprOp Negated(TQDBExprOp op) {
    switch (op) {
        case TQDBExprOp::Equal:
            return TQDBExprOp::NotEqual;
        case TQDBExprOp::NotEqual:
            return TQDBExprOp::Equal;
        case TQDBExprOp::Greater:
            return TQDBExprOp::LessOrEqual;
        case TQDBExprOp::Less:
            return TQDBExprOp::GreaterOrEqual;
        case TQDBExprOp::GreaterOrEqual:
            return TQDBExprOp::Less;
        case TQDBExprOp::LessOrEqual:
            return TQDBExprOp::Greater;
        default:
            RaiseError(kErrUnknownComparison, "Unknown operator: '%s'", OperatorName(op));
    }
}

// Length of a value as text of the given string type (code units).
int64_t TextLength(const TQDBVariant& v, TQDBStorageType common) {
    if (IsWideStorage(common)) return static_cast<int64_t>(v.AsWideString().size());
    return static_cast<int64_t>(v.AsAnsiString().size());
}

// The characters of a value as text of the given string type, into out
// (whose buffer is reused). UTF-8 is decoded directly; a byte that starts no
// well-formed sequence stands for U+FFFD.
void CodePoints(const TQDBVariant& v, TQDBStorageType common, std::u32string& out) {
    out.clear();
    if (IsWideStorage(common)) {
        const std::u16string w = v.AsWideString();
        for (size_t i = 0; i < w.size(); ++i) {
            char32_t c = w[i];
            // A high surrogate followed by a low one is joined into one code point: D83D DE00
            // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate is kept as its
            // own value.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
            }
            out.push_back(c);
        }
        return;
    }
    std::string copy;
    std::string_view text;
    // ANSI text values are read in place from their bytes. Any other type is first converted into
    // the local copy, which text then views, so copy must stay alive through the decoding loop.
    if (IsAnsiTextStorage(v.Type())) {
        text = AnsiValueText(v.Bytes());
    } else {
        copy = v.AsAnsiString();
        text = copy;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = p[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        // The lead byte gives the number of continuation bytes and its payload bits. A
        // continuation byte, or C0 or C1, used as a lead gets 0, which marks the sequence as not
        // well formed.
        const int extra = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
        char32_t c = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : b & 0x1F;
        bool ok = extra > 0;
        // Each continuation byte must exist and have the form 10xxxxxx. For C3 A9 this gives (0x03
        // << 6) | 0x29 = 0xE9.
        for (int k = 1; ok && k <= extra; ++k) {
            if (i + static_cast<size_t>(k) >= n || (p[i + static_cast<size_t>(k)] & 0xC0) != 0x80) {
                ok = false;
            } else {
                c = (c << 6) | (p[i + static_cast<size_t>(k)] & 0x3F);
            }
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        const char32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        if (ok && (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))) ok = false;
        if (ok) {
            out.push_back(c);
            i += static_cast<size_t>(extra) + 1;
        } else {
            out.push_back(0xFFFD);
            // Only the bad lead byte is skipped, so decoding resumes at the very next byte.
            ++i;
        }
    }
}

std::string Utf8Of(char32_t c) {
    std::string out;
    // Encodes one code point as UTF-8 through ICU, for the collation call in SameChar.
    icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(out);
    return out;
}

// ASCII pairs compare directly, case-folded only when ignoreCase is set. Any other pair goes to
// the default locale's collation, so characters that the collation ranks as equal also match.
bool SameChar(char32_t a, char32_t b, bool ignoreCase) {
    if (a == b) return true;
    if (a < 128 && b < 128) {
        return ignoreCase && std::tolower(static_cast<int>(a)) == std::tolower(static_cast<int>(b));
    }
    return TQDBLocale::Default().Collation().CompareAnsi(Utf8Of(a), Utf8Of(b), ignoreCase) == 0;
}

std::vector<TQDBLikeItem> CompilePattern(const std::u32string& pattern, std::optional<char32_t> escape) {
    std::vector<TQDBLikeItem> items;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char32_t c = pattern[i];
        // An escape makes the next character a literal, even when it is % or _. An escape in the
        // last position has nothing to escape and is read like any other character.
        if (escape && c == *escape && i + 1 < pattern.size()) {
            items.push_back({TQDBLikeItem::Kind::Char, pattern[++i]});
        } else if (c == U'%') {
            items.push_back({TQDBLikeItem::Kind::Any, 0});
        } else if (c == U'_') {
            items.push_back({TQDBLikeItem::Kind::One, 0});
        } else {
            items.push_back({TQDBLikeItem::Kind::Char, c});
        }
    }
    return items;
}

// star is the last % seen, and mark is the value position it has absorbed up to. On a mismatch,
// the % swallows one more character and matching restarts after it. For 'abc' LIKE 'a%c': a
// matches, % sets mark to 1, c fails on b, mark becomes 2, and c then matches, using up the
// pattern.
bool Match(const std::u32string& value, const std::vector<TQDBLikeItem>& pattern, bool ignoreCase) {
    size_t i = 0;
    size_t j = 0;
    size_t star = SIZE_MAX;
    size_t mark = 0;
    while (i < value.size()) {
        if (j < pattern.size() &&
            (pattern[j].kind == TQDBLikeItem::Kind::One || (pattern[j].kind == TQDBLikeItem::Kind::Char &&
                                                            SameChar(pattern[j].ch, value[i], ignoreCase)))) {
            ++i;
            ++j;
        } else if (j < pattern.size() && pattern[j].kind == TQDBLikeItem::Kind::Any) {
            star = j++;
            mark = i;
        } else if (star != SIZE_MAX) {
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (j < pattern.size() && pattern[j].kind == TQDBLikeItem::Kind::Any) ++j;
    // Any trailing % items, which match an empty rest, have just been skipped, so 'ab' LIKE 'ab%'
    // holds.
    return j == pattern.size();
}

}  // namespace

// ---- comparisons -------------------------------------------------------------------------------

TQDBExprNodeComparison::TQDBExprNodeComparison(TQDBExprOp op, TQDBExprNodePtr left, TQDBExprNodePtr right,
                                               TQDBCompareFlavour flavour)
    : TQDBExprNode(op), Flavour(flavour) {
    AddChild(std::move(left));
    AddChild(std::move(right));
}

TQDBExprNodeComparison::TQDBExprNodeComparison(TQDBExprOp op, TQDBExprNodePtr left, TQDBQuantifier quantifier,
                                               std::unique_ptr<IQDBSubquery> subquery)
    : TQDBExprNode(op),
      Flavour(TQDBCompareFlavour::Strict),
      Quantifier(quantifier),
      m_subquery(std::move(subquery)) {
    AddChild(std::move(left));
}

void TQDBExprNodeComparison::Prepare() {
    TQDBExprNode::Prepare();
    // Quantified comparisons have a single child and skip both steps below.
    if (ChildCount() != 2) return;
    // A constant facing a field is brought once to the type the two meet in,
    // instead of at every record.
    for (size_t side = 0; side < 2; ++side) {
        auto* field = dynamic_cast<TQDBExprNodeField*>(&Child(side));
        auto* constant = dynamic_cast<TQDBExprNodeConst*>(&Child(1 - side));
        if (!field || !constant || !field->Bound() || constant->Value.IsNull()) continue;
        TQDBStorageType fieldType = field->StorageType();
        // Memo fields are typed as their plain string counterparts when finding the meeting type.
        if (fieldType == TQDBStorageType::Memo) fieldType = TQDBStorageType::String;
        if (fieldType == TQDBStorageType::WideMemo) fieldType = TQDBStorageType::WideString;
        TQDBStorageType target = CommonType(fieldType, constant->Value.Type(), true);
        // An ANSI field meets a wide constant as ANSI text.
        if (IsAnsiTextStorage(fieldType) && IsWideStorage(constant->Value.Type()))
            target = TQDBStorageType::String;
        if (target == TQDBStorageType::None || target == constant->Value.Type()) continue;
        TQDBVariant converted(constant->Value);
        converted.ChangeType(target);
        // A constant that the conversion would turn NULL is left as it was.
        if (!converted.IsNull()) constant->SetValue(std::move(converted));
    }
    // Operands whose types never meet are refused now, before any record is
    // read ("Cannot compare Incompatible DataTypes: '%s' and '%s'"). A NULL
    // constant meets anything; a type that cannot be told yet is left to the
    // evaluation.
    TQDBStorageType types[2] = {TQDBStorageType::None, TQDBStorageType::None};
    for (size_t side = 0; side < 2; ++side) {
        TQDBExprNode& operand = Child(side);
        if (operand.IsConstant() && operand.Value.IsNull()) return;
        try {
            // If a child's type cannot be told yet, the call raises here and the check is
            // abandoned.
            types[side] = DeclaredToStorage(operand.GetResultType());
        } catch (const EQDBException&) {
            return;
        }
    }
    if (types[0] != TQDBStorageType::None && types[1] != TQDBStorageType::None) {
        // Raises the incompatible-types error when the two types have no common type; the returned
        // type itself is not needed.
        CommonTypeChecked(types[0], types[1], true);
    }
}

bool TQDBExprNodeComparison::Compare(const TQDBVariant& left, TQDBExprOp op, const TQDBVariant& right) const {
    const bool leftNull = left.IsNull();
    const bool rightNull = right.IsNull();
    if (leftNull || rightNull) {
        if (Flavour == TQDBCompareFlavour::Strict) return false;
        // In the NULLs-as-values flavour, NULL equals NULL and ranks below any value, so NULL < 5
        // holds and so does NULL = NULL.
        return ComparisonHolds(op, leftNull && rightNull ? 0 : leftNull ? -1 : 1);
    }
    int32_t charCount = -1;
    // When Partial is set and the operands meet as text, charCount is the shorter operand's length
    // in code units of the common type. It is passed on to the value comparison; otherwise it
    // stays -1.
    if (Partial) {
        const TQDBStorageType common = CommonType(left.Type(), right.Type(), true);
        if (IsStringStorage(common)) {
            charCount = static_cast<int32_t>(std::min(TextLength(left, common), TextLength(right, common)));
        }
    }
    return ComparisonHolds(op, left.Compare(right, CaseInsensitive, charCount));
}

const TQDBVariant& TQDBExprNodeComparison::Evaluate() {
    if (!IsComparisonOp(Op)) RaiseError(kErrUnknownComparison, "Unknown operator: '%s'", OperatorName(Op));
    const TQDBVariant& left = Child(0).Evaluate();
    if (Quantifier == TQDBQuantifier::None) {
        SetLogicalResult(Compare(left, Op, Child(1).Evaluate()));
        return Value;
    }
    // A subquery runs once and its rows are reused. If it is correlated, it runs again at each
    // evaluation.
    if (!m_subqueryRun || m_subquery->Correlated()) {
        m_subquery->Execute();
        m_subqueryRun = true;
    }
    const int64_t rows = m_subquery->RowCount();
    bool result = false;
    if (Quantifier == TQDBQuantifier::Any) {
        // ANY stops at the first row for which the comparison holds; a subquery with no rows gives
        // false.
        for (int64_t r = 0; r < rows && !result; ++r) result = Compare(left, Op, m_subquery->RowValue(r, 0));
    } else {
        // ALL holds when there is at least one row and no row satisfies the complement. For x >
        // ALL over rows 1 and 3, x = 4 passes because neither 4 <= 1 nor 4 <= 3 holds. A NULL row
        // makes the strict complement false, so it does not stop the loop. An empty subquery gives
        // false.
        const TQDBExprOp negated = Negated(Op);
        result = rows > 0;
        for (int64_t r = 0; r < rows && result; ++r)
            result = !Compare(left, negated, m_subquery->RowValue(r, 0));
    }
    SetLogicalResult(result);
    return Value;
}

// ---- Boolean operators -------------------------------------------------------------------------

TQDBExprNodeBoolean::TQDBExprNodeBoolean(TQDBExprOp op, std::unique_ptr<IQDBSubquery> subquery)
    : TQDBExprNode(op), m_subquery(std::move(subquery)) {}

// A NULL on the left gives an unknown result. For a non-correlated subquery, the answer for the
// last left value is cached and reused when the next value has the same type and compares equal.
std::optional<bool> TQDBExprNodeBoolean::EvaluateIn() {
    const TQDBVariant& left = Child(0).Evaluate();
    if (left.IsNull()) return std::nullopt;
    if (m_subquery) {
        const bool correlated = m_subquery->Correlated();
        if (!correlated && m_lastLookup && m_lastLookup->Type() == left.Type() &&
            m_lastLookup->Compare(left) == 0) {
            return m_lastAnswer;
        }
        if (!m_subqueryRun || correlated) {
            m_subquery->Execute();
            m_subqueryRun = true;
        }
        bool found = false;
        const int64_t rows = m_subquery->RowCount();
        for (int64_t r = 0; r < rows && !found; ++r) {
            const TQDBVariant v = m_subquery->RowValue(r, 0);
            // NULL rows never match, so a value absent from the rows gives false rather than
            // unknown.
            found = !v.IsNull() && left.Compare(v) == 0;
        }
        if (!correlated) {
            m_lastLookup = TQDBVariant(left);
            m_lastAnswer = found;
        }
        return found;
    }
    // With a list instead of a subquery, items are evaluated in order, NULL items are skipped, and
    // the first equal item ends the search.
    for (size_t i = 1; i < ChildCount(); ++i) {
        const TQDBVariant& item = Child(i).Evaluate();
        if (!item.IsNull() && left.Compare(item, true) == 0) return true;
    }
    return false;
}

std::optional<bool> TQDBExprNodeBoolean::EvaluateLike() {
    const TQDBVariant& value = Child(0).Evaluate();
    const TQDBVariant& pattern = Child(1).Evaluate();
    if (value.IsNull() || pattern.IsNull()) return std::nullopt;
    const TQDBStorageType common = CommonType(value.Type(), pattern.Type(), true);
    if (!IsStringStorage(common)) {
        RaiseError(kErrExprNotStringArgument, "Not string argument in function '%s'", std::string("LIKE"));
    }
    // The pattern is compiled again only when it changes, which a constant
    // pattern never does.
    const std::span<const uint8_t> patternBytes = pattern.Bytes();
    // The cache key is the pattern's storage type, its raw bytes, and whether it is read as wide
    // text.
    if (m_patternType != pattern.Type() || m_patternBytes.size() != patternBytes.size() ||
        !std::equal(patternBytes.begin(), patternBytes.end(), m_patternBytes.begin()) ||
        IsWideStorage(common) != m_patternWide) {
        std::u32string characters;
        CodePoints(pattern, common, characters);
        m_pattern = CompilePattern(characters, Escape);
        m_patternBytes.assign(patternBytes.begin(), patternBytes.end());
        m_patternType = pattern.Type();
        m_patternWide = IsWideStorage(common);
    }
    // The value is decoded into a member buffer, so repeated evaluations reuse its storage.
    CodePoints(value, common, m_likeValue);
    return Match(m_likeValue, m_pattern, CaseInsensitive);
}

const TQDBVariant& TQDBExprNodeBoolean::Evaluate() {
    std::optional<bool> result;
    switch (Op) {
        case TQDBExprOp::Not: {
            const std::optional<bool> v = Child(0).EvaluateLogical();
            if (v) result = !*v;
            break;
        }
        case TQDBExprOp::And: {
            bool unknown = false;
            result = true;
            // The first false child ends AND with false. Otherwise any unknown child makes the
            // result unknown, so TRUE AND NULL is unknown while FALSE AND NULL is false.
            for (auto& child : Children) {
                const std::optional<bool> v = child->EvaluateLogical();
                if (!v) {
                    unknown = true;
                } else if (!*v) {
                    result = false;
                    break;
                }
            }
            if (*result && unknown) result.reset();
            break;
        }
        case TQDBExprOp::Or: {
            bool unknown = false;
            result = false;
            // OR mirrors AND: the first true child gives true, and a false result that met an
            // unknown child becomes unknown.
            for (auto& child : Children) {
                const std::optional<bool> v = child->EvaluateLogical();
                if (!v) {
                    unknown = true;
                } else if (*v) {
                    result = true;
                    break;
                }
            }
            if (!*result && unknown) result.reset();
            break;
        }
        case TQDBExprOp::In:
        case TQDBExprOp::NotIn:
            result = EvaluateIn();
            // NOT IN negates only a known answer, so an unknown answer stays unknown.
            if (result && Op == TQDBExprOp::NotIn) result = !*result;
            break;
        case TQDBExprOp::Exists:
            if (!m_subquery) RaiseError(kErrExprUnknownBooleanOp, "Unknown operator: '%s'", OperatorName(Op));
            if (!m_subqueryRun || m_subquery->Correlated()) {
                m_subquery->Execute();
                m_subqueryRun = true;
            }
            // EXISTS is never unknown: it holds when the subquery returns at least one row.
            result = m_subquery->RowCount() > 0;
            break;
        case TQDBExprOp::Between:
        case TQDBExprOp::NotBetween: {
            const TQDBVariant& x = Child(0).Evaluate();
            const TQDBVariant& low = Child(1).Evaluate();
            const TQDBVariant& high = Child(2).Evaluate();
            if (!x.IsNull() && !low.IsNull() && !high.IsNull()) {
                // BETWEEN includes both bounds, so 5 BETWEEN 1 AND 5 holds. A NULL among the three
                // operands leaves the result unknown, for NOT BETWEEN too.
                result = x.Compare(low, true) >= 0 && x.Compare(high, true) <= 0;
                if (Op == TQDBExprOp::NotBetween) result = !*result;
            }
            break;
        }
        case TQDBExprOp::Like:
        case TQDBExprOp::NotLike:
            result = EvaluateLike();
            if (result && Op == TQDBExprOp::NotLike) result = !*result;
            break;
        case TQDBExprOp::IsNull:
            result = Child(0).Evaluate().IsNull();
            break;
        case TQDBExprOp::IsNotNull:
            result = !Child(0).Evaluate().IsNull();
            break;
        default:
            RaiseError(kErrExprUnknownBooleanOp, "Unknown operator: '%s'", OperatorName(Op));
    }
    SetLogicalResult(result);
    return Value;
}

}  // namespace qdb

// The function table of the parser: which keyword starts which function,
// the arguments each reads, and the native code of each missing token or
// argument.
#include "query/QDBExprErrors.h"
#include "query/QDBExprParser.h"
#include "store/QDBExcept.h"

namespace qdb {

namespace {

// Pairs a keyword with the arithmetic operation of a one-argument math function, so Function can
// match every such function by one table scan instead of a case each.
struct MathName {
    TQDBKeyword keyword;
    TQDBExprOp op;
};

// Fifteen keywords, each read by MathFunction with exactly one value in parentheses. A keyword
// listed here is matched before the switch in Function, so a case for it there would never be
// reached.
constexpr MathName kMath[] = {
    {TQDBKeyword::Abs, TQDBExprOp::Abs},     {TQDBKeyword::Acos, TQDBExprOp::Acos},
    {TQDBKeyword::Asin, TQDBExprOp::Asin},   {TQDBKeyword::Atan, TQDBExprOp::Atan},
    {TQDBKeyword::Ceil, TQDBExprOp::Ceil},   {TQDBKeyword::Cos, TQDBExprOp::Cos},
    {TQDBKeyword::Exp, TQDBExprOp::Exp},     {TQDBKeyword::Floor, TQDBExprOp::Floor},
    {TQDBKeyword::Log, TQDBExprOp::Log},     {TQDBKeyword::Rand, TQDBExprOp::Rand},
    {TQDBKeyword::Round, TQDBExprOp::Round}, {TQDBKeyword::Sign, TQDBExprOp::Sign},
    {TQDBKeyword::Sin, TQDBExprOp::Sin},     {TQDBKeyword::Sqr, TQDBExprOp::Sqr},
    {TQDBKeyword::Sqrt, TQDBExprOp::Sqrt},
};

}  // namespace

// ---- helpers ------------------------------------------------------------------------------------

void TQDBExprParser::ExpectOpen(int code) {
    // Raises with the caller's native code, so each function reports its own missing "(". On
    // success the "(" is consumed and the read position is on the first argument.
    if (!Is(TQDBTokenKind::OpenParen)) TokenExpected(code, "(");
    Next();
}

void TQDBExprParser::ExpectClose(int code) {
    // Works like ExpectOpen for ")". An extra argument or a stray token before the ")" lands here:
    // "LENGTH(a b)" raises at "b".
    if (!Is(TQDBTokenKind::CloseParen)) TokenExpected(code, ")");
    Next();
}

TQDBExprNodePtr TQDBExprParser::RequiredValue(int code, std::string_view function) {
    // Value returns null with the read position unchanged when no value starts here. The error
    // therefore points at the token where the argument should begin, such as the ")" of
    // "LENGTH()".
    TQDBExprNodePtr v = Value();
    if (!v) ArgumentExpected(code, function);
    return v;
}

std::string TQDBExprParser::FormatLiteral(int code) {
    // Only a quoted string token is a format. A parameter or a concatenation raises, because the
    // caller turns the format into a TDateFormater while parsing.
    if (!Is(TQDBTokenKind::String)) FoundError(code, "Const DateFormat string expected");
    // The text is copied before Next, which moves the current token on.
    std::string format = Cur().text;
    Next();
    return format;
}

// ---- dispatch -----------------------------------------------------------------------------------

TQDBExprNodePtr TQDBExprParser::Function() {
    // The keyword and its printed name are taken once here. The name is passed on only for error
    // messages.
    const TQDBKeyword keyword = Cur().keyword;
    const std::string name(KeywordName(keyword));
    // Math functions are matched first, by table; every other function is matched by the switch.
    for (const MathName& m : kMath)
        if (m.keyword == keyword) return MathFunction(m.op, name);
    switch (keyword) {
        case TQDBKeyword::Power:
            return PowerFunction();
        case TQDBKeyword::Position:
        case TQDBKeyword::Pos:
            return PosFunction();
        case TQDBKeyword::Extract:
            return ExtractFunction();
        case TQDBKeyword::Length:
            return LengthFunction();
        case TQDBKeyword::LastAutoInc:
            return LastAutoIncFunction();
        case TQDBKeyword::RowNum:
            // ROWNUM and the current date and time keywords take no parentheses: only the keyword
            // itself is consumed.
            Next();
            return std::make_unique<TQDBExprNodeSystem>(TQDBExprOp::RowNum);
        case TQDBKeyword::Upper:
            return CaseMappingFunction(TQDBExprOp::Upper, name);
        case TQDBKeyword::Lower:
            return CaseMappingFunction(TQDBExprOp::Lower, name);
        case TQDBKeyword::Trim:
            return CaseMappingFunction(TQDBExprOp::Trim, name);
        case TQDBKeyword::Ltrim:
            return CaseMappingFunction(TQDBExprOp::LTrim, name);
        case TQDBKeyword::Rtrim:
            return CaseMappingFunction(TQDBExprOp::RTrim, name);
        case TQDBKeyword::Substring:
            return SubstringFunction();
        case TQDBKeyword::ToString:
            return ToStringFunction();
        case TQDBKeyword::ToDate:
            return ToDateFunction();
        case TQDBKeyword::SysDate:
        case TQDBKeyword::Now:
        case TQDBKeyword::CurrentTimestamp:
            Next();
            return std::make_unique<TQDBExprNodeDateFunction>(TQDBExprOp::Now);
        case TQDBKeyword::CurrentDate:
            Next();
            return std::make_unique<TQDBExprNodeDateFunction>(TQDBExprOp::CurrentDate);
        case TQDBKeyword::CurrentTime:
            Next();
            return std::make_unique<TQDBExprNodeDateFunction>(TQDBExprOp::CurrentTime);
        case TQDBKeyword::Cast:
            return CastFunction();
        case TQDBKeyword::Coalesce:
            return CoalesceFunction();
        case TQDBKeyword::Case:
            return CaseExpression();
        case TQDBKeyword::MimeToBin:
            return MimeToBinFunction();
        case TQDBKeyword::Count:
            return Aggregate(TQDBExprOp::AggCount, name);
        case TQDBKeyword::Sum:
            return Aggregate(TQDBExprOp::AggSum, name);
        case TQDBKeyword::Avg:
            return Aggregate(TQDBExprOp::AggAvg, name);
        case TQDBKeyword::Min:
            return Aggregate(TQDBExprOp::AggMin, name);
        case TQDBKeyword::Max:
            return Aggregate(TQDBExprOp::AggMax, name);
        // The null return leaves the keyword unread, so PrimaryValue, and through it Value, report
        // that nothing was read with the position unchanged.
        default:
            // Other keywords name no function and start no value.
            return nullptr;
    }
}

// ---- numeric functions ----------------------------------------------------------------------------

TQDBExprNodePtr TQDBExprParser::MathFunction(TQDBExprOp op, const std::string& name) {
    // Consumes the function keyword; every function reader starts on it.
    Next();
    ExpectOpen(kErrFnMathOpen);
    auto node = std::make_unique<TQDBExprNodeArithmetic>(op);
    // The name in messages is the keyword's printed name from Function, so each math function is
    // reported under its own spelling.
    node->AddChild(RequiredValue(kErrFnMathArgument, name));
    ExpectClose(kErrFnMathClose);
    return Finish(std::move(node));
}

TQDBExprNodePtr TQDBExprParser::PowerFunction() {
    Next();
    ExpectOpen(kErrFnPowerOpen);
    auto node = std::make_unique<TQDBExprNodeArithmetic>(TQDBExprOp::Power);
    node->AddChild(RequiredValue(kErrFnPowerFirst, "POWER"));
    // A missing comma gets its own message here rather than the "Token expected" form used for the
    // parentheses.
    if (!Is(TQDBTokenKind::Comma)) {
        RaiseError(kErrFnPowerComma, "comma (\",\") expected but not found at line %d, column %d", Cur().line,
                   Cur().column);
    }
    // Consumes the comma. The second argument is then a full value, as in "POWER(2, n + 1)".
    Next();
    node->AddChild(RequiredValue(kErrFnPowerSecond, "POWER"));
    ExpectClose(kErrFnPowerClose);
    return Finish(std::move(node));
}

// ---- string functions -----------------------------------------------------------------------------

TQDBExprNodePtr TQDBExprParser::PosFunction() {
    Next();
    ExpectOpen(kErrFnPosOpen);
    auto node = std::make_unique<TQDBExprNodeStringFunction>(TQDBExprOp::Pos);
    node->AddChild(RequiredValue(kErrFnPosFirst, "POS"));
    // Accepts both "POS(a, b)" and "POSITION(a IN b)". Both keywords reach this reader, so either
    // separator works with either keyword. The quotes inside the expected text combine with those
    // of the message to print "',' or 'IN'".
    if (!Is(TQDBTokenKind::Comma) && !Kw(TQDBKeyword::In)) TokenExpected(kErrFnPosSeparator, ",' or 'IN");
    Next();
    node->AddChild(RequiredValue(kErrFnPosSecond, "POS"));
    ExpectClose(kErrFnPosClose);
    return Finish(std::move(node));
}

TQDBExprNodePtr TQDBExprParser::LengthFunction() {
    Next();
    ExpectOpen(kErrFnLengthOpen);
    auto node = std::make_unique<TQDBExprNodeStringFunction>(TQDBExprOp::Length);
    node->AddChild(RequiredValue(kErrFnLengthArgument, "LENGTH"));
    ExpectClose(kErrFnLengthClose);
    return Finish(std::move(node));
}

TQDBExprNodePtr TQDBExprParser::CaseMappingFunction(TQDBExprOp op, const std::string& name) {
    Next();
    ExpectOpen(kErrFnCaseOpen);
    // The position of the argument's first token, kept for the error below.
    const int32_t at = Pos();
    // The function name and the argument's first token, with its line and column, are captured
    // before Value moves past them. The node keeps them as a record of where its argument began.
    TQDBExprNodeStringFunction::ArgumentToken token{name, Cur().text, Cur().line, Cur().column};
    TQDBExprNodePtr arg = Value();
    // Constants show their type already; the type of anything else is known
    // once the expression is bound, and Prepare checks it then.
    if (!arg || (arg->IsConstant() && !arg->Value.IsNull() && !IsStringStorage(arg->Value.Type()))) {
        // Moving back to the argument's start makes FoundError cite its first token. "UPPER(5)"
        // reports "5", while "UPPER(NULL)" and "UPPER(a)" pass this check.
        Restore(at);
        FoundError(kErrFnStringArgument, "String argument expected for function '%s'", name);
    }
    auto node = std::make_unique<TQDBExprNodeStringFunction>(op);
    node->Argument = std::move(token);
    node->AddChild(std::move(arg));
    ExpectClose(kErrFnCaseClose);
    return Finish(std::move(node));
}

TQDBExprNodePtr TQDBExprParser::SubstringFunction() {
    Next();
    ExpectOpen(kErrFnSubstringOpen);
    auto node = std::make_unique<TQDBExprNodeStringFunction>(TQDBExprOp::Substring);
    node->AddChild(RequiredValue(kErrFnSubstringArgument, "SUBSTRING"));
    // Accepts the comma form "SUBSTRING(s, 2, 3)" and the keyword form "SUBSTRING(s FROM 2 FOR
    // 3)". The two forms may mix, so "SUBSTRING(s, 2 FOR 3)" is also read.
    if (!Is(TQDBTokenKind::Comma) && !Kw(TQDBKeyword::From))
        TokenExpected(kErrFnSubstringFrom, ",' or 'from");
    Next();
    node->AddChild(RequiredValue(kErrFnSubstringStart, "SUBSTRING"));
    // The length is optional. The node has two children (string and start) without it and three
    // children with it.
    if (Is(TQDBTokenKind::Comma) || Kw(TQDBKeyword::For)) {
        Next();
        node->AddChild(RequiredValue(kErrFnSubstringLength, "SUBSTRING"));
        ExpectClose(kErrFnSubstringClose);
    } else if (!Is(TQDBTokenKind::CloseParen)) {
        // Raised when the start value is followed by neither a separator nor ")".
        TokenExpected(kErrFnSubstringClose, ")' or ',' or 'FOR");
    } else {
        Next();
    }
    return Finish(std::move(node));
}

TQDBExprNodePtr TQDBExprParser::MimeToBinFunction() {
    Next();
    ExpectOpen(kErrFnMimeOpen);
    // Only a literal quoted string is accepted. Its text becomes a blob node with no children, so
    // a parameter or an expression raises here.
    if (!Is(TQDBTokenKind::String)) {
        FoundError(kErrFnMimeArgument, "String argument expected for function '%s'", "MimeToBin()");
    }
    auto node = std::make_unique<TQDBExprNodeBlob>(Cur().text);
    Next();
    ExpectClose(kErrFnMimeClose);
    return node;
}

// ---- date functions ------------------------------------------------------------------------------

TQDBExprNodePtr TQDBExprParser::ExtractFunction() {
    Next();
    ExpectOpen(kErrFnExtractOpen);
    // The date parts that EXTRACT accepts. Any other token where the part belongs raises below.
    static const std::pair<TQDBKeyword, TQDBDatePart> kParts[] = {
        {TQDBKeyword::Year, TQDBDatePart::Year},     {TQDBKeyword::Month, TQDBDatePart::Month},
        {TQDBKeyword::Day, TQDBDatePart::Day},       {TQDBKeyword::Hour, TQDBDatePart::Hour},
        {TQDBKeyword::Minute, TQDBDatePart::Minute}, {TQDBKeyword::Second, TQDBDatePart::Second},
    };
    auto node = std::make_unique<TQDBExprNodeDateFunction>(TQDBExprOp::Extract);
    bool found = false;
    // Every entry is tested against the same current token. At most one keyword can match, so Part
    // ends as that part.
    for (const auto& [keyword, part] : kParts) {
        if (Kw(keyword)) {
            node->Part = part;
            found = true;
        }
    }
    if (!found) TokenExpected(kErrFnExtractPart, "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND");
    Next();
    if (!Kw(TQDBKeyword::From)) TokenExpected(kErrFnExtractFrom, "FROM");
    Next();
    // The operand is a single primary value, not a full value. "EXTRACT(YEAR FROM d)" works, but
    // "EXTRACT(YEAR FROM d + 1)" raises at "+", where ")" is expected; "(d + 1)" has to be written
    // instead. A sign is not read either, so "-d" raises.
    TQDBExprNodePtr arg = PrimaryValue();
    if (!arg) ArgumentExpected(kErrFnExtractArgument, "EXTRACT");
    node->AddChild(std::move(arg));
    ExpectClose(kErrFnExtractClose);
    return Finish(std::move(node));
}

TQDBExprNodePtr TQDBExprParser::ToStringFunction() {
    Next();
    ExpectOpen(kErrFnToStringOpen);
    auto node = std::make_unique<TQDBExprNodeDateFunction>(TQDBExprOp::ToString);
    node->AddChild(RequiredValue(kErrFnToStringArgument, "TOSTRING"));
    // TOSTRING accepts "," or FROM between the value and its format; TODATE accepts only ",".
    if (!Is(TQDBTokenKind::Comma) && !Kw(TQDBKeyword::From))
        TokenExpected(kErrFnToStringSeparator, ",' or 'FROM");
    Next();
    // The format must be a string literal. It is parsed once, here, into a formatter that the node
    // owns.
    node->Format = std::make_unique<TDateFormater>(FormatLiteral(kErrFnToStringFormat));
    ExpectClose(kErrFnToStringClose);
    return Finish(std::move(node));
}

TQDBExprNodePtr TQDBExprParser::ToDateFunction() {
    Next();
    ExpectOpen(kErrFnToDateOpen);
    auto node = std::make_unique<TQDBExprNodeDateFunction>(TQDBExprOp::ToDate);
    node->AddChild(RequiredValue(kErrFnToDateArgument, "TODATE"));
    // Unlike TOSTRING, TODATE accepts only a comma before the format.
    if (!Is(TQDBTokenKind::Comma)) TokenExpected(kErrFnToDateComma, ",");
    Next();
    node->Format = std::make_unique<TDateFormater>(FormatLiteral(kErrFnToDateFormat));
    ExpectClose(kErrFnToDateClose);
    return Finish(std::move(node));
}

// ---- system values -------------------------------------------------------------------------------

TQDBExprNodePtr TQDBExprParser::LastAutoIncFunction() {
    Next();
    ExpectOpen(kErrFnLastAutoIncOpen);
    // Table and field names may be plain words, bracketed names or keywords, so a table named like
    // a keyword is still read.
    auto nameToken = [&]() {
        return Is(TQDBTokenKind::Word) || Is(TQDBTokenKind::BracketedName) || Is(TQDBTokenKind::Keyword);
    };
    auto node = std::make_unique<TQDBExprNodeSystem>(TQDBExprOp::LastAutoInc);
    // MEMORY is refused as a table name because after the name it marks an in-memory table.
    // "LASTAUTOINC(t MEMORY, id)" reads table t, in memory, and field id.
    if (!nameToken() || Kw(TQDBKeyword::Memory)) ArgumentExpected(kErrFnLastAutoIncTable, "LASTAUTOINC");
    node->TableName = Cur().text;
    Next();
    if (Kw(TQDBKeyword::Memory)) {
        node->InMemory = true;
        Next();
    }
    if (!Is(TQDBTokenKind::Comma)) TokenExpected(kErrFnLastAutoIncComma, ",");
    Next();
    if (!nameToken()) ArgumentExpected(kErrFnLastAutoIncField, "LASTAUTOINC");
    node->FieldName = Cur().text;
    Next();
    ExpectClose(kErrFnLastAutoIncClose);
    return node;
}

// ---- CAST, COALESCE, CASE ------------------------------------------------------------------------

TQDBExprNodePtr TQDBExprParser::CastFunction() {
    Next();
    ExpectOpen(kErrFnCastToken);
    TQDBExprNodePtr operand = RequiredValue(kErrFnCastArgument, "CAST");
    // A comma can take the place of AS, so "CAST(x, INTEGER)" is read like "CAST(x AS INTEGER)".
    // All CAST token errors share the code kErrFnCastToken.
    if (!Is(TQDBTokenKind::Comma) && !Kw(TQDBKeyword::As)) TokenExpected(kErrFnCastToken, "AS");
    Next();
    // The type name is copied before the check, because the error message quotes it even when it
    // names no type.
    const std::string typeName = Cur().text;
    // Only a word or keyword token can name a type. Any other token, such as a string, yields None
    // and raises below.
    const TQDBDeclaredType target = Is(TQDBTokenKind::Word) || Is(TQDBTokenKind::Keyword)
                                        ? DeclaredTypeByName(typeName)
                                        : TQDBDeclaredType::None;
    // BLOB values live outside any value an expression can hold.
    if (target == TQDBDeclaredType::None || target == TQDBDeclaredType::Blob ||
        target == TQDBDeclaredType::Graphic) {
        RaiseError(kErrFnCastType, "Cannot convert an expression to specified type: '%s'", typeName);
    }
    Next();
    auto node = std::make_unique<TQDBExprNodeCast>(target);
    node->AddChild(std::move(operand));
    // An optional parenthesised value after the type, as in "CAST(x AS VARCHAR(20))", becomes the
    // node's second child. The inner ")" closes that value and the outer one closes the CAST.
    if (Is(TQDBTokenKind::OpenParen)) {
        Next();
        node->AddChild(RequiredValue(kErrFnCastArgument, "CAST"));
        ExpectClose(kErrFnCastToken);
    }
    ExpectClose(kErrFnCastToken);
    return Finish(std::move(node));
}

TQDBExprNodePtr TQDBExprParser::CoalesceFunction() {
    Next();
    if (!Is(TQDBTokenKind::OpenParen)) TokenExpected(kErrFnCoalesceToken, "(");
    Next();
    // "COALESCE()" gets its own code. A trailing comma with nothing after it raises through
    // RequiredValue instead.
    if (Is(TQDBTokenKind::CloseParen)) {
        RaiseError(kErrFnCoalesceEmpty, "COALESCE arguments are missed at line %d, column %d", Cur().line,
                   Cur().column);
    }
    auto node = std::make_unique<TQDBExprNodeCase>(TQDBExprNodeCase::Kind::Coalesce);
    // Reads one or more values separated by commas; each becomes a child, in order.
    for (;;) {
        node->AddChild(RequiredValue(kErrFnCoalesceToken, "COALESCE"));
        if (!Is(TQDBTokenKind::Comma)) break;
        Next();
    }
    if (!Is(TQDBTokenKind::CloseParen)) TokenExpected(kErrFnCoalesceToken, ")");
    Next();
    return Finish(std::move(node));
}

TQDBExprNodePtr TQDBExprParser::CaseExpression() {
    // CASE counts as one nesting level because its WHEN, THEN and ELSE parts can hold further CASE
    // expressions. The level is released when this function returns or raises.
    Nesting nesting(*this);
    Next();
    // A WHEN right after CASE makes a searched CASE. Anything else is read as the input value of a
    // simple CASE.
    const bool searched = Kw(TQDBKeyword::When);
    auto node = std::make_unique<TQDBExprNodeCase>(searched ? TQDBExprNodeCase::Kind::Searched
                                                            : TQDBExprNodeCase::Kind::Simple);
    if (!searched) {
        TQDBExprNodePtr input = Value();
        if (!input) FoundError(kErrFnCaseInput, "Input expression for CASE function expected");
        node->AddChild(std::move(input));
        // This check guarantees that a simple CASE has at least one WHEN. A searched CASE starts
        // on WHEN, so every CASE gets at least one pair.
        if (!Kw(TQDBKeyword::When)) TokenExpected(kErrFnCaseWhenToken, "WHEN");
    }
    // The children are, in order: the input (simple form only), then one when-and-result pair per
    // WHEN, and last the ELSE result if there is one. The when is a condition in the searched form
    // and a value in the simple form. "CASE a WHEN 1 THEN 'x' ELSE 'y' END" gives a, 1, 'x', 'y'.
    while (Kw(TQDBKeyword::When)) {
        Next();
        if (searched) {
            TQDBExprNodePtr condition = Condition();
            if (!condition)
                FoundError(kErrFnCaseSearchCondition, "Search Condition for CASE function expected");
            node->AddChild(std::move(condition));
        } else {
            TQDBExprNodePtr when = Value();
            if (!when) FoundError(kErrFnCaseWhenValue, "When Expression for CASE function expected");
            node->AddChild(std::move(when));
        }
        if (!Kw(TQDBKeyword::Then))
            TokenExpected(searched ? kErrFnCaseSearchThenToken : kErrFnCaseThenToken, "THEN");
        Next();
        node->AddChild(RequiredValue(searched ? kErrFnCaseSearchThenValue : kErrFnCaseThenValue, "CASE"));
    }
    if (Kw(TQDBKeyword::Else)) {
        Next();
        TQDBExprNodePtr otherwise = Value();
        if (!otherwise)
            FoundError(kErrFnCaseElseValue, "'Else Result Expression' for CASE function expected");
        node->AddChild(std::move(otherwise));
        // Marks the last child as the ELSE result.
        node->HasElse = true;
    }
    if (!Kw(TQDBKeyword::End)) TokenExpected(kErrFnCaseEndToken, "END");
    Next();
    return Finish(std::move(node));
}

// ---- aggregates ----------------------------------------------------------------------------------

TQDBExprNodePtr TQDBExprParser::Aggregate(TQDBExprOp op, const std::string& name) {
    Next();
    ExpectOpen(kErrFnAggregateOpen);
    // COUNT(*) is checked before DISTINCT, so "COUNT(DISTINCT *)" does not take this form:
    // DISTINCT is consumed, then "*" starts no value and the argument error is raised. "SUM(*)"
    // raises the same way.
    if (op == TQDBExprOp::AggCount && Sym("*")) {
        Next();
        if (!Is(TQDBTokenKind::CloseParen)) TokenExpected(kErrFnCountAllClose, ")");
        Next();
        // The COUNT(*) node has no child.
        return std::make_unique<TQDBExprNodeAggregated>(TQDBExprOp::AggCountAll);
    }
    auto node = std::make_unique<TQDBExprNodeAggregated>(op);
    // DISTINCT is kept as a flag on the node, not as a child.
    if (Kw(TQDBKeyword::Distinct)) {
        node->Distinct = true;
        Next();
    }
    node->AddChild(RequiredValue(kErrFnAggregateArgument, name));
    ExpectClose(kErrFnAggregateClose);
    return Finish(std::move(node));
}

}  // namespace qdb

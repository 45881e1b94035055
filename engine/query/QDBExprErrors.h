// Native codes of the expression engine's messages: the parser's syntax
// errors, the per-function token and argument errors, and the evaluation
// errors of the node classes. Query layer; calls nothing.
//
// Codes that the expression engine shares with other parts of the query
// layer (the cursor's field lookup 30115, the comparison operator 30117,
// Locate's count check 30112) are defined where they were first used
// (QDBCursorErrors.h). The engine's own guards use the 3085x block.
#pragma once

namespace qdb {

// Entry points and the token reader.
inline constexpr int kErrExprUnexpectedToken = 30064;    // "Unexpected token '%s' found at ..."
inline constexpr int kErrExprBooleanExpected = 30066;    // "Boolean expression expected, but '%s' found ..."
inline constexpr int kErrExprTruthWordExpected = 30067;  // "Token '%s' expected ..." (TRUE, FALSE or UNKNOWN)
inline constexpr int kErrExprFactorAfterAnd = 30069;     // "Boolean expression expected ..." after AND
inline constexpr int kErrExprFactorAfterOr = 30070;      // "Boolean expression expected ..." after OR
inline constexpr int kErrExprCloseParenExpected = 30071;  // "Token '%s' expected ..." for "(" value ")"
inline constexpr int kErrExprValueIsNull = 30110;         // "Value is Null": evaluating an empty expression
inline constexpr int kErrExprConditionEnd = 30118;        // "Unexpected end of SQL command found at ..."
inline constexpr int kErrExprBlankCommand = 30119;        // "Blank SQL command"
inline constexpr int kErrExprValueEnd = 30136;            // "Unexpected end of SQL command found at ..."
inline constexpr int kErrExprSubSelectEnd = 30497;        // "Unexpected end of SQL command found at ..."
inline constexpr int kErrExprExistsCloseParen = 30492;    // "Missing symbol ')' at line %d, column %d"
inline constexpr int kErrExprEscapeLength = 20294;        // "Invalid escape character length ..."

// Date, time and timestamp literals.
inline constexpr int kErrExprDateLiteralKind = 20283;       // "Date string expected \"YYYY-MM-DD\", ..."
inline constexpr int kErrExprDateLiteralForm = 20284;       // "Token '%s' expected ..." "YYYY-MM-DD"
inline constexpr int kErrExprTimeLiteralKind = 20285;       // "Time string expected \"HH:MM:SS\", ..."
inline constexpr int kErrExprTimeLiteralForm = 20286;       // "Token '%s' expected ..." "HH:MM:SS"
inline constexpr int kErrExprTimestampLiteralKind = 20287;  // "Time string expected \"HH:MM:SS\", ..."
inline constexpr int kErrExprTimestampLiteralForm = 20288;  // "Token '%s' expected ..." "YYYY-MM-DD"

// Functions: opening parenthesis, arguments, separators, closing parenthesis.
inline constexpr int kErrFnMathOpen = 20261;
inline constexpr int kErrFnMathArgument = 20262;
inline constexpr int kErrFnMathClose = 20263;
inline constexpr int kErrFnPowerOpen = 20264;
inline constexpr int kErrFnPowerFirst = 20265;
inline constexpr int kErrFnPowerSecond = 20266;
inline constexpr int kErrFnPowerComma = 20267;  // "comma (\",\") expected but not found at ..."
inline constexpr int kErrFnPowerClose = 20268;
inline constexpr int kErrFnCoalesceToken = 20275;
inline constexpr int kErrFnCoalesceEmpty = 20276;  // "COALESCE arguments are missed at ..."
inline constexpr int kErrFnExtractOpen = 20277;
inline constexpr int kErrFnExtractPart = 20278;
inline constexpr int kErrFnExtractFrom = 20279;
inline constexpr int kErrFnExtractArgument = 20280;
inline constexpr int kErrFnExtractClose = 20281;
inline constexpr int kErrFnCountAllClose = 30073;
inline constexpr int kErrFnAggregateOpen = 30074;
inline constexpr int kErrFnAggregateArgument = 30075;
inline constexpr int kErrFnAggregateClose = 30102;
inline constexpr int kErrFnCastToken = 30076;
inline constexpr int kErrFnCastType = 30077;  // "Cannot convert an expression to specified type: '%s'"
inline constexpr int kErrFnCastArgument = 30465;
inline constexpr int kErrFnCastUnsupported = 30466;  // "Unsupported data type '%s'"
inline constexpr int kErrFnPosOpen = 30078;
inline constexpr int kErrFnPosFirst = 30079;
inline constexpr int kErrFnPosSeparator = 30080;
inline constexpr int kErrFnPosSecond = 30081;
inline constexpr int kErrFnPosClose = 30082;
inline constexpr int kErrFnLengthOpen = 30083;
inline constexpr int kErrFnLengthArgument = 30084;
inline constexpr int kErrFnLengthClose = 30085;
inline constexpr int kErrFnLastAutoIncOpen = 30086;
inline constexpr int kErrFnLastAutoIncTable = 30087;
inline constexpr int kErrFnLastAutoIncField = 30088;
inline constexpr int kErrFnLastAutoIncClose = 30089;
inline constexpr int kErrFnLastAutoIncComma = 30334;
inline constexpr int kErrFnLastAutoIncUnknownField = 30337;  // "Field '%s' not found"
inline constexpr int kErrFnCaseOpen = 30090;                 // UPPER, LOWER, TRIM, LTRIM, RTRIM: "("
inline constexpr int kErrFnCaseClose = 30091;                // ... ")"
inline constexpr int kErrFnStringArgument = 30092;  // "String argument expected for function '%s', ..."
inline constexpr int kErrFnToStringOpen = 30093;
inline constexpr int kErrFnToStringArgument = 30094;
inline constexpr int kErrFnToStringSeparator = 30095;
inline constexpr int kErrFnToStringFormat = 30096;  // "Const DateFormat string expected, but '%s' found ..."
inline constexpr int kErrFnToStringClose = 30097;
inline constexpr int kErrFnSubstringOpen = 30098;
inline constexpr int kErrFnSubstringArgument = 30099;
inline constexpr int kErrFnSubstringFrom = 30100;
inline constexpr int kErrFnSubstringStart = 30101;
inline constexpr int kErrFnSubstringClose = 30103;
inline constexpr int kErrFnSubstringLength = 30104;
inline constexpr int kErrFnToDateOpen = 30105;
inline constexpr int kErrFnToDateArgument = 30106;
inline constexpr int kErrFnToDateComma = 30107;
inline constexpr int kErrFnToDateFormat = 30108;
inline constexpr int kErrFnToDateClose = 30109;
inline constexpr int kErrFnCaseInput = 30467;
inline constexpr int kErrFnCaseWhenToken = 30468;
inline constexpr int kErrFnCaseWhenValue = 30469;
inline constexpr int kErrFnCaseThenToken = 30470;
inline constexpr int kErrFnCaseThenValue = 30471;
inline constexpr int kErrFnCaseSearchCondition = 30472;
inline constexpr int kErrFnCaseSearchThenToken = 30473;
inline constexpr int kErrFnCaseSearchThenValue = 30474;
inline constexpr int kErrFnCaseElseValue = 30475;
inline constexpr int kErrFnCaseEndToken = 30476;
inline constexpr int kErrFnMimeOpen = 30479;
inline constexpr int kErrFnMimeArgument = 30480;
inline constexpr int kErrFnMimeClose = 30481;
inline constexpr int kErrFnAmPmWord = 30129;  // "AM/PM word expected, but '%s' found"

// Evaluation and binding.
inline constexpr int kErrExprUnknownBooleanOp = 30116;     // "Unknown operator: '%s'"
inline constexpr int kErrExprNotStringArgument = 30120;    // "Not string argument in function '%s'"
inline constexpr int kErrExprUnknownArithmeticOp = 30121;  // "Unknown operator: '%s'"
inline constexpr int kErrExprUnknownDateOp = 30130;        // "Unknown operator: '%s'"
inline constexpr int kErrExprUnknownStringOp = 30131;      // "Unknown operator: '%s'"
inline constexpr int kErrExprSumNotNumeric = 30132;        // "Not numeric argument in numeric operator '%s'"
inline constexpr int kErrExprAvgNotNumeric = 30133;        // "Not numeric argument in numeric operator '%s'"
inline constexpr int kErrExprUnknownAggregateOp = 30134;   // "Unknown operator: '%s'"
inline constexpr int kErrExprUnknownSystemOp = 30338;      // "Unknown operator: '%s'"
inline constexpr int kErrExprNotBound = 30196;             // "Dataset and AO not assigned"
inline constexpr int kErrExprOperatorFieldNotFound = 30197;  // "Field '%s' not found" against operators
inline constexpr int kErrExprAmbiguousField = 10404;         // "Ambiguous field reference to '%s'"
inline constexpr int kErrExprAmbiguousSecondField = 10405;   // the same for a pair's second field
inline constexpr int kErrExprUnexpectedEnd = 30063;          // "Unexpected end of SQL command found at ..."
inline constexpr int kErrExprNodeNotField = 30198;         // "Node is not field"
inline constexpr int kErrExprNoCursor = 30202;             // "Value is Null": binding to no cursor
inline constexpr int kErrSubqueryFieldCount = 20246;       // "Subquery must have only one result field, ..."
inline constexpr int kErrSubqueryManyRows = 20247;         // "Subquery must have only one row"
inline constexpr int kErrSubqueryNoRows = 20249;  // "Subquery must have one row, but it contains 0 rows"

// The expression engine's own guards.
inline constexpr int kErrExprUnknownType = 30850;  // "Cannot determine expression type"
inline constexpr int kErrExprTooDeep = 30851;      // "Expression is nested too deeply at line %d, column %d"
inline constexpr int kErrExprIntegerOverflow = 30852;     // "Integer overflow in function '%s'"
inline constexpr int kErrExprNoRecord = 30853;            // "Pointer is nil": a bound field without a record
inline constexpr int kErrExprSubqueryNotAllowed = 30854;  // "Sub-query is not allowed here at ..."

}  // namespace qdb

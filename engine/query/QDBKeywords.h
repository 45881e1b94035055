// The SQL keyword table: the 283 reserved words of the query language, in
// the fixed order that gives each its index, and the lookup the lexer uses
// to tell keywords from identifiers. Part of the query layer; calls nothing.
//
// Index 0 (ABSOLUTE) is part of the table but is never reported as a
// keyword, so ABSOLUTE stays an ordinary identifier. END-EXEC contains a "-"
// and therefore never comes out of the lexer as one word.
#pragma once

#include <cstdint>
#include <string_view>

namespace qdb {

// Keyword indices, in table order (the trailing comment gives the index of
// the first name on each line). None (283) means "no keyword".
// clang-format off
enum class TQDBKeyword : uint16_t {
    Absolute, Action, Add, All, Allocate, Alter, And, Any, Are, As, Asc, Assertion, At,  // 0
    Authorization, Avg, Begin, Between, Bit, BitLength, Both, By, Cascade, Cascaded, Case, Cast,  // 13
    Catalog, Char, Character, CharLength, CharacterLength, Check, Close, Coalesce, Collate,  // 25
    Collation, Column, Commit, Connect, Connection, Constraint, Constraints, Continue, Convert,  // 34
    Corresponding, Count, Create, Cross, Current, CurrentDate, CurrentTime, CurrentTimestamp,  // 43
    CurrentUser, Cursor, Date, Day, Deallocate, Dec, Decimal, Declare, Default, Deferrable,  // 51
    Deferred, Delete, Desc, Describe, Descriptor, Diagnostics, Disconnect, Distinct, Domain,  // 61
    Double, Drop, Else, End, EndExec, Escape, Except, Exception, Exec, Execute, Exists, External,  // 70
    Extract, False, Fetch, First, Float, For, Foreign, Found, From, Full, Get, Global, Go, GoTo,  // 82
    Grant, Group, Having, Hour, Identity, Immediate, In, Indicator, Initially, Inner, Input,  // 96
    Insensitive, Insert, Int, Integer, Intersect, Interval, Into, Is, Isolation, Join, Key,  // 107
    Language, Last, Leading, Left, Level, Like, Local, Lower, Match, Max, Memory, Min, Minus,  // 118
    Minute, Module, Month, Names, National, Natural, NChar, Next, No, Not, Null, Nullif,  // 131
    Numeric, OctetLength, Of, On, Only, Open, Option, Or, Order, Outer, Output, Overlaps, Pad,  // 143
    Partial, Position, Precision, Prepare, Preserve, Primary, Prior, Privileges, Procedure,  // 156
    Public, Read, Real, References, Relative, Restrict, Revoke, Right, Rollback, Rows, Schema,  // 165
    Scroll, Second, Section, Select, Session, SessionUser, Set, Size, Smallint, Some, Space,  // 176
    Sql, SqlCode, SqlError, SqlState, Substring, Sum, SystemUser, Table, Temporary, Then, Time,  // 187
    Timestamp, TimezoneHour, TimezoneMinute, To, Top, Trailing, Transaction, Translate,  // 198
    Translation, Trim, True, Union, Unique, Unknown, Update, Upper, Usage, User, Using, Value,  // 206
    Values, Varchar, Varying, View, When, Whenever, Where, With, Work, Write, Year, Zone,  // 218
    Password, BlobBlockSize, BlobCompressionMode, BlobCompressionAlgorithm, LastAutoInc, Modify,  // 230
    New, Index, NoCase, Ltrim, Rtrim, Pos, Length, SysDate, Now, ToDate, ToString, AutoIndexes,  // 236
    NoAutoIndexes, Increment, LastValue, MaxValue, MinValue, Cycled, NoMaxValue, NoMinValue,  // 248
    NoCycled, InitialValue, StartValue, Rename, Start, Flush, AutoInc, MimeToBin, RowNum, If,  // 256
    Truncate, Abs, Acos, Asin, Atan, Ceil, Cos, Exp, Floor, Log, Power, Rand, Round, Sign, Sin,  // 266
    Sqr, Sqrt,  // 281
    None,
};
// clang-format on

// Number of table entries, ABSOLUTE included.
inline constexpr int kKeywordCount = 283;
static_assert(static_cast<int>(TQDBKeyword::None) == kKeywordCount);

// The upper-case name of a table entry; "" for None or a value outside the table.
std::string_view KeywordName(TQDBKeyword keyword);

// The keyword a word spells, letter case ignored (ASCII letters only: the
// table holds nothing else). Entry 0 never matches, and neither does a word
// that is not in the table: both give None.
TQDBKeyword FindKeyword(std::string_view word);

}  // namespace qdb

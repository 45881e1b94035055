// The keyword table and its lookup.
#include "query/QDBKeywords.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace qdb {

namespace {

// Table order fixes the indices; QDBKeywords.h lists the same names as enum
// members in the same order.
// clang-format off
constexpr std::string_view kKeywordNames[] = {
    "ABSOLUTE", "ACTION", "ADD", "ALL", "ALLOCATE", "ALTER", "AND", "ANY", "ARE", "AS", "ASC",  // 0
    "ASSERTION", "AT", "AUTHORIZATION", "AVG", "BEGIN", "BETWEEN", "BIT", "BIT_LENGTH", "BOTH",  // 11
    "BY", "CASCADE", "CASCADED", "CASE", "CAST", "CATALOG", "CHAR", "CHARACTER", "CHAR_LENGTH",  // 20
    "CHARACTER_LENGTH", "CHECK", "CLOSE", "COALESCE", "COLLATE", "COLLATION", "COLUMN", "COMMIT",  // 29
    "CONNECT", "CONNECTION", "CONSTRAINT", "CONSTRAINTS", "CONTINUE", "CONVERT", "CORRESPONDING",  // 37
    "COUNT", "CREATE", "CROSS", "CURRENT", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",  // 44
    "CURRENT_USER", "CURSOR", "DATE", "DAY", "DEALLOCATE", "DEC", "DECIMAL", "DECLARE",  // 51
    "DEFAULT", "DEFERRABLE", "DEFERRED", "DELETE", "DESC", "DESCRIBE", "DESCRIPTOR",  // 59
    "DIAGNOSTICS", "DISCONNECT", "DISTINCT", "DOMAIN", "DOUBLE", "DROP", "ELSE", "END",  // 66
    "END-EXEC", "ESCAPE", "EXCEPT", "EXCEPTION", "EXEC", "EXECUTE", "EXISTS", "EXTERNAL",  // 74
    "EXTRACT", "FALSE", "FETCH", "FIRST", "FLOAT", "FOR", "FOREIGN", "FOUND", "FROM", "FULL",  // 82
    "GET", "GLOBAL", "GO", "GOTO", "GRANT", "GROUP", "HAVING", "HOUR", "IDENTITY", "IMMEDIATE",  // 92
    "IN", "INDICATOR", "INITIALLY", "INNER", "INPUT", "INSENSITIVE", "INSERT", "INT", "INTEGER",  // 102
    "INTERSECT", "INTERVAL", "INTO", "IS", "ISOLATION", "JOIN", "KEY", "LANGUAGE", "LAST",  // 111
    "LEADING", "LEFT", "LEVEL", "LIKE", "LOCAL", "LOWER", "MATCH", "MAX", "MEMORY", "MIN",  // 120
    "MINUS", "MINUTE", "MODULE", "MONTH", "NAMES", "NATIONAL", "NATURAL", "NCHAR", "NEXT", "NO",  // 130
    "NOT", "NULL", "NULLIF", "NUMERIC", "OCTET_LENGTH", "OF", "ON", "ONLY", "OPEN", "OPTION",  // 140
    "OR", "ORDER", "OUTER", "OUTPUT", "OVERLAPS", "PAD", "PARTIAL", "POSITION", "PRECISION",  // 150
    "PREPARE", "PRESERVE", "PRIMARY", "PRIOR", "PRIVILEGES", "PROCEDURE", "PUBLIC", "READ",  // 159
    "REAL", "REFERENCES", "RELATIVE", "RESTRICT", "REVOKE", "RIGHT", "ROLLBACK", "ROWS",  // 167
    "SCHEMA", "SCROLL", "SECOND", "SECTION", "SELECT", "SESSION", "SESSION_USER", "SET", "SIZE",  // 175
    "SMALLINT", "SOME", "SPACE", "SQL", "SQLCODE", "SQLERROR", "SQLSTATE", "SUBSTRING", "SUM",  // 184
    "SYSTEM_USER", "TABLE", "TEMPORARY", "THEN", "TIME", "TIMESTAMP", "TIMEZONE_HOUR",  // 193
    "TIMEZONE_MINUTE", "TO", "TOP", "TRAILING", "TRANSACTION", "TRANSLATE", "TRANSLATION",  // 200
    "TRIM", "TRUE", "UNION", "UNIQUE", "UNKNOWN", "UPDATE", "UPPER", "USAGE", "USER", "USING",  // 207
    "VALUE", "VALUES", "VARCHAR", "VARYING", "VIEW", "WHEN", "WHENEVER", "WHERE", "WITH",  // 217
    "WORK", "WRITE", "YEAR", "ZONE", "PASSWORD", "BLOBBLOCKSIZE", "BLOBCOMPRESSIONMODE",  // 226
    "BLOBCOMPRESSIONALGORITHM", "LASTAUTOINC", "MODIFY", "NEW", "INDEX", "NOCASE", "LTRIM",  // 233
    "RTRIM", "POS", "LENGTH", "SYSDATE", "NOW", "TODATE", "TOSTRING", "AUTOINDEXES",  // 240
    "NOAUTOINDEXES", "INCREMENT", "LASTVALUE", "MAXVALUE", "MINVALUE", "CYCLED", "NOMAXVALUE",  // 248
    "NOMINVALUE", "NOCYCLED", "INITIALVALUE", "STARTVALUE", "RENAME", "START", "FLUSH",  // 255
    "AUTOINC", "MIMETOBIN", "ROWNUM", "IF", "TRUNCATE", "ABS", "ACOS", "ASIN", "ATAN", "CEIL",  // 262
    "COS", "EXP", "FLOOR", "LOG", "POWER", "RAND", "ROUND", "SIGN", "SIN", "SQR", "SQRT",  // 272
};
// clang-format on
static_assert(std::size(kKeywordNames) == kKeywordCount);

// The longest name in the table (BLOBCOMPRESSIONALGORITHM); longer words are
// never keywords and need no upper-casing.
constexpr size_t kLongestKeyword = 24;

// One sorted entry: a name and the enumerator of the table index it came from, so the index
// survives the sort.
struct SortedEntry {
    std::string_view name;
    TQDBKeyword keyword;
};

// Entries 1..282 sorted by name, built once; FindKeyword searches it.
using SortedTable = std::array<SortedEntry, kKeywordCount - 1>;

// Built on the first call and kept in a function-local static, whose initialisation C++ runs once
// even under concurrent calls. Entry 0 is left out here, which is why FindKeyword can never return
// Absolute.
const SortedTable& Sorted() {
    static const SortedTable table = [] {
        SortedTable t{};
        // i runs from 1 to 282 and lands at i-1, filling all 282 slots of the array.
        for (int i = 1; i < kKeywordCount; ++i) {
            t[static_cast<size_t>(i - 1)] = {kKeywordNames[i], static_cast<TQDBKeyword>(i)};
        }
        // The sort and the later lower_bound must use the same ordering (byte-wise string_view
        // comparison), or the binary search would miss names.
        std::sort(t.begin(), t.end(),
                  [](const SortedEntry& a, const SortedEntry& b) { return a.name < b.name; });
        return t;
    }();
    return table;
}

}  // namespace

// The enum value is the table index, so a bounds check is all that separates a real entry from
// None (283) or any other out-of-range value, both of which give an empty view.
std::string_view KeywordName(TQDBKeyword keyword) {
    const auto index = static_cast<size_t>(keyword);
    return index < std::size(kKeywordNames) ? kKeywordNames[index] : std::string_view();
}

TQDBKeyword FindKeyword(std::string_view word) {
    // An empty word or one longer than 24 characters cannot match. This check also keeps the copy
    // below inside the 24-byte buffer.
    if (word.empty() || word.size() > kLongestKeyword) return TQDBKeyword::None;
    char upper[kLongestKeyword];
    for (size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        // Only ASCII a-z are folded. Other bytes, including those of UTF-8 characters, pass
        // unchanged and then fail to match, since every name is upper-case ASCII.
        upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const std::string_view key(upper, word.size());
    const SortedTable& table = Sorted();
    // lower_bound gives the first entry not below the key, and it counts only if its name equals
    // the key. For "select" the key "SELECT" finds Select; for "selects" the entry found differs,
    // so None is returned.
    const auto it = std::lower_bound(table.begin(), table.end(), key,
                                     [](const SortedEntry& e, std::string_view k) { return e.name < k; });
    return (it != table.end() && it->name == key) ? it->keyword : TQDBKeyword::None;
}

}  // namespace qdb

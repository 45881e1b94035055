// qdbshell sql: an SQL shell over a database file. Statements come from
// -c TEXT, from a script file, or typed at a prompt (with line editing and
// history when standard input is a terminal); a statement ends with ";".
// Results print as an aligned table (the default on a terminal) or, with
// --tsv (the default otherwise), as tab-separated lines under a header line:
// NULL as "NULL", a tab, line break or backslash in a name or value as
// "\t", "\n", "\\", floating-point values at full precision (the shortest
// text that reads back to the same value), output flushed after every
// statement. A statement without a result prints "(N rows affected)". An
// error prints its message with its native code on standard error and the
// shell goes on with the next statement; the exit status is then 1.
// Tools; calls the SQL engine and below.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qdbshell {

// argv from "sql" on: sql FILE [SCRIPT] [-c TEXT] [--tsv | --table] [--password-file FILE].
// Exit status: 0, 1 when a statement failed, 2 on a usage or open error.
int RunSql(const std::vector<std::string>& args);

// Splits a text into statements at ";" outside quotes, brackets and
// comments; the unfinished rest (text after the last ";") goes to rest.
std::vector<std::string> SplitStatements(const std::string& text, std::string& rest);

// A value as --tsv writes it: tab, line feed and backslash escaped.
std::string EscapeTsv(const std::string& text);

}  // namespace qdbshell

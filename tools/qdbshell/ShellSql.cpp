// The SQL shell: statement splitting, running, and the two output forms.
#include "ShellSql.h"

#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "ShellPassword.h"
#include "query/QDBLocalBLOBStream.h"
#include "query/QDBLocalCursor.h"
#include "query/QDBLocalSession.h"
#include "sql/QDBSQLHost.h"
#include "sql/QDBSQLProcessor.h"
#include "store/QDBExcept.h"
#include "store/QDBMemory.h"

namespace qdbshell {

namespace {

using namespace qdb;

// Filled by RunSql. script stays empty when no SCRIPT was given. tsv is first set from whether
// standard output is a terminal, then --tsv or --table overrides it, the last one given winning.
struct SqlOptions {
    std::string file;
    std::string script;
    std::optional<std::string> command;
    std::optional<std::string> passwordFile;
    bool tsv = false;
};

// Printed to standard output on --help, and after the error text on standard error for a usage
// error.
const char kSqlUsage[] =
    "Usage: qdbshell sql FILE [SCRIPT] [-c TEXT] [--tsv | --table] [--password-file FILE]\n"
    "  Runs the statements of -c TEXT, of the SCRIPT file, or typed at the prompt (each ends\n"
    "  with \";\") on the database FILE. --tsv prints tab-separated lines under a header line\n"
    "  (the default when the output is no terminal), --table an aligned table.\n";

// The shortest text that reads back to the same floating-point value.
std::string ShortestDouble(double v) {
    char buffer[64];
    // to_chars with no format or precision gives the shortest round-trip form, so 0.1 prints as
    // "0.1" and not "0.10000000000000001". 64 characters is more than that form of any double
    // needs.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

// The logical field is mapped to its physical number, because the storage type and the null flag
// are looked up by physical field in the current record buffer. The null check comes before the
// type branches, so a null memo or blob also prints "NULL".
std::string CellText(TQDBLocalCursor& cursor, int32_t field) {
    const int32_t physical = cursor.PhysicalFieldNo(field);
    const TQDBStorageType storage = cursor.TableFieldDefs.Field(physical).StorageType();
    if (IsFieldNull(cursor.CurrentBuffer, physical)) return "NULL";
    if (storage == TQDBStorageType::Memo || storage == TQDBStorageType::WideMemo) {
        TQDBVariant v = cursor.ReadMemoValue(cursor.CurrentBuffer, physical);
        // A memo whose variant reads as null prints as empty text, not "NULL".
        return v.IsNull() ? std::string() : v.AsAnsiString();
    }
    if (storage == TQDBStorageType::Blob) {
        // A blob is opened only to read its size and is closed at once. When no stream comes back,
        // the cell reads "<0 bytes>".
        TQDBLocalBLOBStream* stream = cursor.OpenBlob(field, TQDBBlobOpenMode::Read);
        const int64_t size = stream ? stream->GetSize() : 0;
        cursor.CloseBlob(field);
        return "<" + std::to_string(size) + " bytes>";
    }
    const TQDBVariant v = cursor.GetFieldValue(field, false);
    // Currency also goes through ShortestDouble, so 12.50 prints as "12.5".
    if (IsFloatStorage(storage) || storage == TQDBStorageType::Currency) return ShortestDouble(v.AsDouble());
    return v.AsAnsiString();
}

// The cursor reads each record into buffer, which lives only for this call. TSV rows are written
// as they are read. The table form keeps every row first, because each column's width depends on
// all rows.
void PrintResult(TQDBLocalCursor& cursor, bool tsv, std::ostream& out) {
    TQDBMemBlock buffer(cursor.BufferSize);
    cursor.CurrentBuffer = buffer.data();
    const int32_t count = cursor.FieldDefs.Count();
    std::vector<std::string> header;
    for (int32_t i = 0; i < count; ++i) header.push_back(cursor.FieldDefs.Field(i).Name());
    if (tsv) {
        for (int32_t i = 0; i < count; ++i)
            out << (i ? "\t" : "") << EscapeTsv(header[static_cast<size_t>(i)]);
        out << "\n";
    }
    std::vector<std::vector<std::string>> rows;
    // The loop ends on any result other than grOK, so an empty result prints only the header
    // (plus, in table form, the separator and "(0 rows)").
    cursor.First();
    while (cursor.GetRecord(TQDBGetRecordMode::grmNext) == TQDBGetResult::grOK) {
        std::vector<std::string> row;
        for (int32_t i = 0; i < count; ++i) row.push_back(CellText(cursor, i));
        if (tsv) {
            for (int32_t i = 0; i < count; ++i)
                out << (i ? "\t" : "") << EscapeTsv(row[static_cast<size_t>(i)]);
            out << "\n";
        } else {
            rows.push_back(std::move(row));
        }
    }
    // TSV output has no row count footer.
    if (tsv) return;
    std::vector<size_t> widths;
    // Widths start at the header widths and grow to the longest cell. With header "id" and values
    // "7" and "1234", the width is 4.
    for (const std::string& h : header) widths.push_back(h.size());
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    auto line = [&](const std::vector<std::string>& cells) {
        for (size_t i = 0; i < cells.size(); ++i) {
            out << (i ? " | " : "") << cells[i];
            // The last cell is not padded, so no line ends in spaces.
            if (i + 1 < cells.size()) out << std::string(widths[i] - cells[i].size(), ' ');
        }
        out << "\n";
    };
    line(header);
    // Dashes are joined by "-+-" so each '+' falls under the '|' of " | ". Widths 2 and 4 give
    // "---+-----" under "id | name".
    for (size_t i = 0; i < widths.size(); ++i) out << (i ? "-+-" : "") << std::string(widths[i], '-');
    out << "\n";
    for (const auto& row : rows) line(row);
    // One row prints "(1 row)", any other count "(N rows)".
    out << "(" << rows.size() << (rows.size() == 1 ? " row)" : " rows)") << "\n";
}

// One session serves the whole run, so statements share one connection and any transaction one of
// them opens. The SQL host wraps the session and is made only after it connects.
class Shell {
public:
    Shell(const SqlOptions& options) : m_tsv(options.tsv) {
        // ReadPassword gives an empty password when none was supplied, and throws when a named
        // password file cannot be read. That exception leaves the constructor and reaches RunSql.
        TQDBPassword password{ReadPassword(options.passwordFile, "Password: "), 0};
        m_session.DatabaseName = options.file;
        m_session.DatabaseFileName = options.file;
        m_session.Password = password;
        m_session.SetConnected(true);
        m_host = std::make_unique<TQDBSQLSessionHost>(m_session);
    }
    // A transaction still open at exit is rolled back, so work without a COMMIT is dropped.
    // Exceptions are swallowed because a destructor must not throw.
    ~Shell() {
        try {
            if (m_session.InTransaction()) m_session.Rollback();
            m_session.SetConnected(false);
        } catch (...) {
        }
    }

    // Runs one statement; false when it failed.
    bool Run(const std::string& sql) {
        // A fresh processor for each statement, with no parameters.
        TQDBSQLProcessor processor;
        processor.SetScript(sql);
        try {
            processor.Execute(*m_host);
            // A null result means the statement made no result set, so the affected row count is
            // printed instead.
            std::unique_ptr<TQDBLocalCursor> result = processor.TakeResult();
            if (result) {
                PrintResult(*result, m_tsv, std::cout);
            } else {
                std::cout << "(" << processor.RowsAffected() << " rows affected)\n";
            }
            std::cout.flush();
            return true;
        } catch (const EQDBException& e) {
            // Standard output is flushed before the error is written, so on a shared terminal the
            // message follows the output of earlier statements. Only EQDBException is caught here;
            // any other exception ends the shell through RunSql with status 2.
            std::cout.flush();
            std::cerr << "error: " << e.Message() << "\n";
            return false;
        }
    }

private:
    bool m_tsv;
    TQDBLocalSession m_session;
    std::unique_ptr<TQDBSQLSessionHost> m_host;
};

// An empty string also counts as blank, which drops the empty statements of ";;".
bool IsBlankText(const std::string& s) {
    return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Runs every complete statement of a text; the unfinished rest is kept.
bool RunText(Shell& shell, const std::string& text, std::string& rest) {
    bool ok = true;
    for (const std::string& statement : SplitStatements(text, rest)) {
        if (IsBlankText(statement)) continue;
        // Run is called before "&& ok", so every statement still runs after one has failed.
        ok = shell.Run(statement) && ok;
    }
    return ok;
}

// pending carries unfinished statement text from line to line, and the prompt turns to "...> "
// while it is non-empty. readline, with its history, is used only on a terminal; piped input is
// read with getline and no prompt.
bool Interactive(Shell& shell) {
    bool ok = true;
    std::string pending;
    const bool terminal = isatty(STDIN_FILENO);
    for (;;) {
        std::string line;
        if (terminal) {
            // readline returns null at end of input; its line is allocated with malloc and freed
            // below.
            char* read = readline(pending.empty() ? "qdb> " : "...> ");
            if (!read) break;
            line = read;
            if (!IsBlankText(line)) add_history(read);
            std::free(read);
        } else if (!std::getline(std::cin, line)) {
            break;
        }
        std::string rest;
        // The line break removed by readline or getline is put back, so a "--" comment stops at
        // the end of its line. Without it, "SELECT 1 -- x" followed by "FROM t;" would become one
        // comment that swallows "FROM t;". The whole pending text is split again each time,
        // because a quote can span lines.
        ok = RunText(shell, pending + line + "\n", rest) && ok;
        pending = rest;
    }
    // Text left without a closing ";" at end of input still runs as the last statement.
    if (!IsBlankText(pending)) ok = shell.Run(pending) && ok;
    return ok;
}

}  // namespace

// The text is scanned once. '...', "...", [...] and `...` are copied whole, so a ';' inside them
// does not split. A doubled closer ('' "" ]]) stays inside the quote, while backticks use a
// backslash escape instead. Comments are copied as well, and the ';' itself is dropped. For
// "SELECT 'a;b'; INS" the result is ["SELECT 'a;b'"] with rest " INS". An unclosed quote or
// comment runs to the end and lands in rest.
std::vector<std::string> SplitStatements(const std::string& text, std::string& rest) {
    std::vector<std::string> statements;
    std::string current;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\'' || c == '"' || c == '[' || c == '`') {
            const char close = c == '[' ? ']' : c;
            size_t j = i + 1;
            for (; j < n; ++j) {
                if (close == '`' && text[j] == '\\') {
                    ++j;
                    continue;
                }
                if (text[j] != close) continue;
                if (j + 1 < n && text[j + 1] == close && close != '`') {
                    ++j;
                    continue;
                }
                break;
            }
            // For an unclosed quote j is n, and min(j+1, n) copies up to the end of the text.
            current.append(text, i, std::min(j + 1, n) - i);
            i = std::min(j, n);
            continue;
        }
        if (c == '-' && i + 1 < n && text[i + 1] == '-') {
            const size_t end = text.find('\n', i);
            const size_t stop = end == std::string::npos ? n : end;
            current.append(text, i, stop - i);
            // stop - 1, because the loop's ++i then lands on the '\n' itself, which is copied as
            // an ordinary character.
            i = stop - 1;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            const size_t end = text.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? n : end + 2;
            current.append(text, i, stop - i);
            i = stop - 1;
            continue;
        }
        if (c == ';') {
            statements.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    rest = current;
    return statements;
}

// The backslash is doubled so that a literal backslash-t in the data stays distinct from an
// escaped tab. For example, tab gives "\t" and backslash gives "\\".
std::string EscapeTsv(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

int RunSql(const std::vector<std::string>& args) {
    SqlOptions options;
    options.tsv = !isatty(STDOUT_FILENO);
    std::vector<std::string> positional;
    // args[0] is "sql", so options start at index 1.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A "-c" or "--password-file" given as the last argument has no value, so it falls to the
        // unknown option branch and exits with 2.
        if (a == "-c" && i + 1 < args.size()) {
            options.command = args[++i];
        } else if (a == "--password-file" && i + 1 < args.size()) {
            options.passwordFile = args[++i];
        } else if (a == "--tsv") {
            options.tsv = true;
        } else if (a == "--table") {
            options.tsv = false;
        } else if (a == "--help") {
            std::cout << kSqlUsage;
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "qdbshell: unknown option " << a << " for sql\n\n" << kSqlUsage;
            return 2;
        } else {
            positional.push_back(a);
        }
    }
    // Only FILE, or FILE with SCRIPT, is accepted, and -c rules out SCRIPT.
    if (positional.empty() || positional.size() > 2 || (options.command && positional.size() > 1)) {
        std::cerr << "qdbshell: sql needs FILE and at most one of SCRIPT and -c TEXT\n\n" << kSqlUsage;
        return 2;
    }
    options.file = positional[0];
    if (positional.size() == 2) options.script = positional[1];
    try {
        Shell shell(options);
        bool ok;
        std::string rest;
        if (options.command) {
            // The appended ";" ends the last statement, so -c "SELECT 1" runs without its own ";".
            // A blank statement that results is skipped.
            ok = RunText(shell, *options.command + ";", rest);
        } else if (!options.script.empty()) {
            // Binary mode takes the script text as it is, without line-ending translation.
            std::ifstream in(options.script, std::ios::binary);
            if (!in) {
                std::cerr << "qdbshell: cannot read " << options.script << "\n";
                return 2;
            }
            std::stringstream text;
            text << in.rdbuf();
            // The "\n" before the ";" ends a "--" comment on the script's last line, which would
            // otherwise swallow the ";" and leave that statement in rest, never run.
            ok = RunText(shell, text.str() + "\n;", rest);
        } else {
            ok = Interactive(shell);
        }
        return ok ? 0 : 1;
    } catch (const EQDBException& e) {
        std::cerr << "qdbshell: " << e.Message() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "qdbshell: " << e.what() << "\n";
        return 2;
    }
}

}  // namespace qdbshell

// The conformance runner: records, rendering, sorting, hashing.
#include "SqlTestRunner.h"

// Crypto++ keeps MD5 in its Weak namespace, which is available only when this macro is defined
// before md5.h is included.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "query/QDBLocalCursor.h"
#include "query/QDBLocalSession.h"
#include "sql/QDBSQLHost.h"
#include "sql/QDBSQLProcessor.h"
#include "store/QDBExcept.h"
#include "store/QDBMemory.h"

namespace sqltest {

namespace {

using namespace qdb;

// The name that "skipif" and "onlyif" lines are compared with.
constexpr char kOurName[] = "qdb";

struct Record {
    int Line = 0;  // of the command line
    std::vector<std::string> Lines;
};

// A trailing '\r' is removed, so files with CRLF line ends compare equal to the same values with
// LF ends.
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

// Only spaces and tabs count; '\r' has already been stripped by ReadLines.
bool IsBlank(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

// Column types the corpus names otherwise.
std::string RewriteTypes(const std::string& sql) {
    // Only statements starting with CREATE TABLE are rewritten, matching case-insensitively. The
    // \b boundaries leave words such as CONTEXT alone. "CREATE TABLE t(a TEXT)" becomes "CREATE
    // TABLE t(a VARCHAR(255))".
    static const std::regex create(R"(^\s*CREATE\s+TABLE)", std::regex::icase);
    if (!std::regex_search(sql, create)) return sql;
    static const std::regex text(R"(\bTEXT\b)", std::regex::icase);
    return std::regex_replace(sql, text, "VARCHAR(255)");
}

std::string Md5Hex(const std::string& data) {
    CryptoPP::Weak::MD5 md5;
    std::string digest;
    // HexEncoder with false writes lowercase hex, the 32 characters that the hash line pattern in
    // RunFile expects.
    CryptoPP::StringSource source(
        data, true,
        new CryptoPP::HashFilter(md5, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest), false)));
    return digest;
}

// The leading number of a text, as a text that is not a number reads: 0.
double LeadingNumber(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    // strtod skips leading whitespace and stops at the first character that cannot continue the
    // number: "12abc" reads 12, and "abc" reads 0.
    const double v = std::strtod(start, &end);
    return end == start ? 0.0 : v;
}

// Integer storage prints exactly under 'I'. Other values are truncated toward zero, so 3.7 gives
// "3", -3.7 gives "-3" and the text "42x" gives "42". 'R' prints three decimals, so 1.5 gives
// "1.500". Any other letter prints text: empty text becomes "(empty)", and each byte outside
// printable ASCII becomes '@'.
std::string Render(const TQDBVariant& value, char type) {
    if (value.IsNull()) return "NULL";
    const TQDBStorageType t = value.Type();
    char buffer[64];
    switch (type) {
        case 'I': {
            if (IsIntegerStorage(t)) {
                std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value.AsLargeInt()));
                return buffer;
            }
            double v = IsStringStorage(t) ? LeadingNumber(value.AsAnsiString()) : value.AsDouble();
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(std::trunc(v)));
            return buffer;
        }
        case 'R': {
            double v = IsStringStorage(t) ? LeadingNumber(value.AsAnsiString()) : value.AsDouble();
            std::snprintf(buffer, sizeof buffer, "%.3f", v);
            return buffer;
        }
        default: {
            std::string text = value.AsAnsiString();
            if (text.empty()) return "(empty)";
            for (char& c : text) {
                const auto u = static_cast<unsigned char>(c);
                if (u < 0x20 || u > 0x7E) c = '@';
            }
            return text;
        }
    }
}

// A parameter line: "param NAME TYPE VALUE".
void AddParameter(TQDBSQLParams& params, const std::string& line) {
    std::istringstream in(line);
    std::string word, name, type, rest;
    in >> word >> name >> type;
    // The rest of the line keeps its inner spaces, and only the single separating space is
    // removed: "param p string a b" gives "a b".
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    TQDBVariant v;
    if (type == "integer") {
        v.Clear(TQDBStorageType::LargeInt);
        // std::stoll and std::stod throw std::invalid_argument or std::out_of_range on a value
        // that is not a number.
        v.SetLargeInt(std::stoll(rest));
    } else if (type == "float") {
        v.Clear(TQDBStorageType::Float);
        v.SetDouble(std::stod(rest));
    } else if (type == "date") {
        v.Clear(TQDBStorageType::String);
        v.SetAnsiString(rest);
        // The date is set as text and converted by the variant's own type change.
        v.ChangeType(TQDBStorageType::Date);
    } else if (type == "null") {
        // No value is set after Clear, for the null parameter type.
        v.Clear(TQDBStorageType::Integer);
    } else {
        // "string" and any unknown type word both become a string parameter.
        v.Clear(TQDBStorageType::String);
        v.SetAnsiString(rest);
    }
    params.Add(name, v);
}

// One file's database and the statements run on it.
class FileRun {
public:
    explicit FileRun(const std::string& dbPath) {
        // Any database left from an earlier run is removed, so each file starts empty. A separate
        // session creates the file, and m_session then opens it exclusively.
        std::filesystem::remove(dbPath);
        TQDBLocalSession creator;
        creator.DatabaseName = dbPath;
        creator.DatabaseFileName = dbPath;
        creator.CreateDatabase();
        m_session.DatabaseName = dbPath;
        m_session.DatabaseFileName = dbPath;
        m_session.OpenOptions.Exclusive = true;
        m_session.SetConnected(true);
        m_host = std::make_unique<TQDBSQLSessionHost>(m_session);
    }
    ~FileRun() {
        // The last statement's processor goes first, before the session it ran on is rolled back
        // and disconnected.
        m_processor.reset();
        try {
            if (m_session.InTransaction()) m_session.Rollback();
            m_session.SetConnected(false);
        } catch (...) {
        }
    }

    // Runs a statement; the error text, or empty on success. rows: the
    // result's values as text per column letter (when types is given).
    std::string Run(const std::string& sql, const std::vector<std::string>& params, const std::string* types,
                    std::vector<std::vector<std::string>>* rows) {
        // Assigning a new processor destroys the one from the previous statement.
        m_processor = std::make_unique<TQDBSQLProcessor>();
        // Parameters are added before the try, so an exception from AddParameter leaves Run
        // instead of coming back as error text.
        for (const std::string& p : params) AddParameter(m_processor->Params, p);
        m_processor->SetScript(RewriteTypes(sql));
        try {
            m_processor->Execute(*m_host);
            // With no types the statement is treated as a plain statement, and any result it makes
            // is not read.
            if (!types) return {};
            std::unique_ptr<TQDBLocalCursor> cursor = m_processor->TakeResult();
            if (!cursor) return "the statement returned no rows";
            TQDBMemBlock buffer(cursor->BufferSize);
            cursor->CurrentBuffer = buffer.data();
            cursor->First();
            const int32_t count = cursor->FieldDefs.Count();
            while (cursor->GetRecord(TQDBGetRecordMode::grmNext) == TQDBGetResult::grOK) {
                std::vector<std::string> row;
                for (int32_t i = 0; i < count; ++i) {
                    const char type =
                        i < static_cast<int32_t>(types->size()) ? (*types)[static_cast<size_t>(i)] : 'T';
                    const int32_t physical = cursor->PhysicalFieldNo(i);
                    const TQDBStorageType storage = cursor->TableFieldDefs.Field(physical).StorageType();
                    TQDBVariant v = storage == TQDBStorageType::Memo || storage == TQDBStorageType::WideMemo
                                        ? cursor->ReadMemoValue(buffer.data(), physical)
                                        : cursor->GetFieldValue(i, false);
                    row.push_back(Render(v, type));
                }
                rows->push_back(std::move(row));
            }
            // The column count is checked after every row has been read and rendered, so rows is
            // already filled when this error is returned.
            if (count != static_cast<int32_t>(types->size())) {
                return "the result has " + std::to_string(count) + " columns, " +
                       std::to_string(types->size()) + " expected";
            }
        } catch (const EQDBException& e) {
            return e.Message();
        } catch (const std::exception& e) {
            return std::string("failure: ") + e.what();
        }
        return {};
    }

private:
    TQDBLocalSession m_session;
    std::unique_ptr<TQDBSQLSessionHost> m_host;
    std::unique_ptr<TQDBSQLProcessor> m_processor;
};

std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    // Lines are joined with '\n' and no trailing one, and an empty list gives "".
    for (const std::string& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

}  // namespace

std::vector<Divergence> ReadDivergences(const std::string& path) {
    std::vector<Divergence> out;
    for (const std::string& line : ReadLines(path)) {
        // A line is a comment only when '#' is its first character. The blank check comes first,
        // so line[0] exists.
        if (IsBlank(line) || line[0] == '#') continue;
        const size_t colon = line.find(':');
        const size_t space = line.find(' ', colon);
        if (colon == std::string::npos || space == std::string::npos) continue;
        Divergence d;
        d.File = line.substr(0, colon);
        d.Line = std::atoi(line.substr(colon + 1, space - colon - 1).c_str());
        d.Rule = line.substr(space + 1);
        out.push_back(std::move(d));
    }
    return out;
}

Runner::Runner(std::string folder, std::vector<Divergence> divergences, std::ostream& log)
    : m_folder(std::move(folder)), m_divergences(std::move(divergences)), m_log(log) {}

FileResult Runner::RunFile(const std::string& path) {
    FileResult result;
    const std::string name = std::filesystem::path(path).filename().string();
    const std::vector<std::string> lines = ReadLines(path);
    // Divergences match by file name without directory, and the database lives at FOLDER/NAME.qdb.
    FileRun db((std::filesystem::path(m_folder) / (name + ".qdb")).string());
    // Result sets with more values than this are compared by hash line. "hash-threshold 0" turns
    // that off.
    int hashThreshold = 8;
    // Maps a query label to the hash of its first answer, for this file only.
    std::map<std::string, std::string> labels;
    auto listed = [&](int line) -> const Divergence* {
        for (const Divergence& d : m_divergences) {
            if (d.File == name && d.Line == line) return &d;
        }
        return nullptr;
    };
    size_t i = 0;
    while (i < lines.size()) {
        while (i < lines.size() && IsBlank(lines[i])) ++i;
        if (i >= lines.size()) break;
        // One record: up to a blank line; comment lines do not end it.
        std::vector<std::pair<int, std::string>> record;
        while (i < lines.size() && !IsBlank(lines[i])) {
            // Line numbers are 1-based. A comment line is dropped but does not end the record, and
            // lines[i][0] exists because the line is not blank.
            if (lines[i][0] != '#') record.emplace_back(static_cast<int>(i + 1), lines[i]);
            ++i;
        }
        if (record.empty()) continue;
        bool skip = false;
        std::vector<std::string> params;
        size_t at = 0;
        for (; at < record.size(); ++at) {
            const std::vector<std::string> w = Words(record[at].second);
            if (w.empty()) continue;
            if (w[0] == "skipif" && w.size() > 1) {
                // Conditions combine with ||, so any one of them is enough to skip.
                skip = skip || w[1] == kOurName;
            } else if (w[0] == "onlyif" && w.size() > 1) {
                skip = skip || w[1] != kOurName;
            } else if (w[0] == "param") {
                params.push_back(record[at].second);
            } else {
                break;
            }
        }
        // A record made only of conditions and parameters is ignored without being counted.
        if (at >= record.size()) continue;
        // Divergences are matched against the command line's number, not the record's first line.
        const int commandLine = record[at].first;
        const std::vector<std::string> command = Words(record[at].second);
        if (command[0] == "halt") {
            // A skipped halt is passed over. Otherwise the rest of the file is not read.
            if (!skip) break;
            continue;
        }
        // hash-threshold takes effect even when a condition would skip the record.
        if (command[0] == "hash-threshold") {
            if (command.size() > 1) hashThreshold = std::atoi(command[1].c_str());
            continue;
        }
        std::vector<std::string> sqlLines, expected;
        bool afterSeparator = false;
        for (size_t k = at + 1; k < record.size(); ++k) {
            if (record[k].second == "----") {
                afterSeparator = true;
                continue;
            }
            (afterSeparator ? expected : sqlLines).push_back(record[k].second);
        }
        const std::string sql = Join(sqlLines);
        // Skipping comes only after parsing, so a skipped record is counted but nothing in it
        // runs.
        if (skip) {
            ++result.Skipped;
            continue;
        }
        std::string failure;
        if (command[0] == "statement") {
            // Only "statement error" expects a failure; any other word after "statement" expects
            // success.
            const bool wantError = command.size() > 1 && command[1] == "error";
            const std::string error = db.Run(sql, params, nullptr, nullptr);
            if (wantError && error.empty()) failure = "the statement succeeded, an error was expected";
            if (!wantError && !error.empty()) failure = "the statement failed: " + error;
        } else if (command[0] == "query") {
            // With no type letters given, any result that has columns fails the column count check
            // in Run.
            const std::string types = command.size() > 1 ? command[1] : "";
            const std::string sort = command.size() > 2 ? command[2] : "nosort";
            const bool labelled = command.size() > 3;
            std::vector<std::vector<std::string>> rows;
            const std::string error = db.Run(sql, params, &types, &rows);
            if (!error.empty()) {
                failure = "the query failed: " + error;
            } else {
                // rowsort orders whole rows by their rendered text before they are flattened.
                // valuesort orders the flattened values instead.
                if (sort == "rowsort") std::sort(rows.begin(), rows.end());
                std::vector<std::string> values;
                for (auto& row : rows) {
                    for (auto& v : row) values.push_back(std::move(v));
                }
                if (sort == "valuesort") std::sort(values.begin(), values.end());
                std::string all;
                for (const std::string& v : values) all += v + "\n";
                // Every value is followed by '\n' before hashing. Values "1" and "2" hash "1\n2\n"
                // and give "2 values hashing to " plus 32 hex digits.
                const std::string hash = std::to_string(values.size()) + " values hashing to " + Md5Hex(all);
                // The expected answer is the hash line when the file gives one
                // (a label or more values than the threshold), else the values.
                static const std::regex hashLine(R"(^\d+ values hashing to [0-9a-f]{32}$)");
                const bool hashed = (expected.size() == 1 && std::regex_match(expected[0], hashLine)) ||
                                    (hashThreshold > 0 && static_cast<int>(values.size()) > hashThreshold);
                const std::vector<std::string> got = hashed ? std::vector<std::string>{hash} : values;
                if (got != expected) {
                    failure = "expected:\n    " + Join(expected) + "\n  got:\n    " + Join(got);
                } else if (labelled) {
                    // Queries with one label give one answer.
                    auto [it, fresh] = labels.emplace(command[3], hash);
                    if (!fresh && it->second != hash)
                        failure = "label " + command[3] + " gave another answer before";
                }
            }
        } else {
            // An unknown command counts as a failure; a listed divergence can still excuse it.
            failure = "unknown record '" + record[at].second + "'";
        }
        const Divergence* divergence = listed(commandLine);
        if (failure.empty()) {
            ++result.Passed;
            // A listed record that passes is counted in both Passed and ListedButPassed, and a
            // note is logged.
            if (divergence) {
                ++result.ListedButPassed;
                m_log << "NOTE " << name << ":" << commandLine << " is listed as a divergence but passes\n";
            }
        } else if (divergence) {
            // A listed record that fails counts as diverged and logs nothing.
            ++result.Diverged;
        } else {
            ++result.Failed;
            m_log << "FAIL " << name << ":" << commandLine << ": " << failure << "\n  " << sql << "\n";
        }
    }
    return result;
}

}  // namespace sqltest

// The conformance runner: reads test files in the sqllogictest record format
// and runs them against QDB, record by record, on a fresh database per file.
// Tools; calls the SQL engine (statement processor) and below.
//
// Records: "statement ok" / "statement error" with one statement; "query
// TYPES [nosort|rowsort|valuesort] [LABEL]" with the statement, a "----"
// line and the expected values (or "N values hashing to H"); "hash-threshold
// N"; "halt". "skipif NAME" runs the record unless NAME is ours ("qdb");
// "onlyif NAME" skips it unless NAME is ours. Values are rendered by their
// column letter (I integer, R real with three decimals, T text), sorted as
// the sort mode says and compared or hashed (MD5 of every value followed by
// a line feed).
//
// Our own files may also use "param NAME TYPE VALUE" lines (TYPE: integer,
// float, string, date, null) before a statement or query: the parameters of
// that one record.
//
// Column types the corpus names differently are rewritten in CREATE TABLE
// statements (TEXT becomes VARCHAR(255)).
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace sqltest {

// A record whose expected answer our dialect defines otherwise: the file
// name, the line of its first line, and the rule that makes the difference.
struct Divergence {
    std::string File;
    int Line = 0;
    std::string Rule;
};
// Reads "file:line rule" lines ("#" starts a comment line).
std::vector<Divergence> ReadDivergences(const std::string& path);

struct FileResult {
    int Passed = 0;
    int Failed = 0;
    int Skipped = 0;
    int Diverged = 0;         // failed, and listed as a divergence
    int ListedButPassed = 0;  // listed as a divergence, but passed
};

class Runner {
public:
    // folder: where the per-file databases are made.
    Runner(std::string folder, std::vector<Divergence> divergences, std::ostream& log);
    // Runs one file on a fresh database; failures are written to the log
    // with their line, the statement and what differed.
    FileResult RunFile(const std::string& path);

private:
    std::string m_folder;
    std::vector<Divergence> m_divergences;
    std::ostream& m_log;
};

}  // namespace sqltest

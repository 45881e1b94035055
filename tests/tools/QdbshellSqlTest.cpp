// qdbshell sql driven as a user would: a script that creates, fills,
// queries, alters and drops tables, the tab-separated output other programs
// read, errors that do not stop the statements after them, statements
// typed on standard input; the file then passes qdbshell check.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/TestSupport.h"

using namespace qdbtest;

namespace {

struct SqlRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ShellPath() {
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "tools" / "qdbshell" / "qdbshell").string();
}

// Runs qdbshell with the arguments, the given text on standard input and
// the password in the environment; standard output and error apart.
SqlRun Qdbshell(const TempDir& dir, const std::string& args, const std::string& input = "") {
    const std::string in = dir.file("stdin.txt"), err = dir.file("stderr.txt");
    std::ofstream(in) << input;
    const std::string cmd =
        "env QDB_PASSWORD='pw' " + ShellPath() + " " + args + " <'" + in + "' 2>'" + err + "'";
    SqlRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream e(err);
    r.err.assign(std::istreambuf_iterator<char>(e), {});
    return r;
}

TEST(QdbshellSqlTest, AScriptBuildsQueriesAltersAndDropsTablesAndTheFileStaysSound) {
    TempDir dir;
    const std::string db = dir.file("vault.qdb");
    ASSERT_EQ(Qdbshell(dir, "create " + db).status, 0);
    const std::string script = dir.file("script.sql");
    std::ofstream(script)
        << "CREATE TABLE folders (id AUTOINC(INTEGER), name VARCHAR(30), PRIMARY KEY (id));\n"
           "INSERT INTO folders (name) VALUES ('Personal'), ('Tab\tand \\ back');\n"
           "CREATE TABLE items (folder INTEGER, title VARCHAR(40), score DOUBLE, notes MEMO);\n"
           "INSERT INTO items VALUES (1, 'Bank', 0.1, 'line one\nline two'), (2, 'VPN', 1e100, NULL);\n"
           "SELECT f.name, i.title, i.score, i.notes FROM folders f JOIN items i ON f.id = i.folder\n"
           "  ORDER BY 2;\n"
           "SELECT * FROM nowhere;\n"
           "ALTER TABLE items ADD (rank INTEGER DEFAULT 7);\n"
           "SELECT title, rank FROM items WHERE folder = 2;\n"
           "DROP TABLE items;\n";
    const SqlRun r = Qdbshell(dir, "sql " + db + " " + script + " --tsv");
    EXPECT_EQ(r.status, 1);  // one statement failed
    EXPECT_EQ(r.out,
              "(0 rows affected)\n(2 rows affected)\n(0 rows affected)\n(2 rows affected)\n"
              "name\ttitle\tscore\tnotes\n"
              "Personal\tBank\t0.1\tline one\\nline two\n"
              "Tab\\tand \\\\ back\tVPN\t1e+100\tNULL\n"
              "(0 rows affected)\n"
              "title\trank\nVPN\t7\n"
              "(0 rows affected)\n");
    EXPECT_NE(r.err.find("Cannot open table nowhere"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Native error: 10303"), std::string::npos) << r.err;
    const SqlRun check = Qdbshell(dir, "check " + db);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("tables: 1, defects: 0"), std::string::npos) << check.out;
}

TEST(QdbshellSqlTest, StatementsComeFromTheCommandLineOrStandardInput) {
    TempDir dir;
    const std::string db = dir.file("vault.qdb");
    ASSERT_EQ(Qdbshell(dir, "create " + db).status, 0);
    SqlRun r = Qdbshell(
        dir, "sql " + db + " -c \"CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2)\" --tsv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "(0 rows affected)\n(2 rows affected)\n");
    // Typed statements end at ";", also across lines; the table form aligns.
    r = Qdbshell(dir, "sql " + db + " --table",
                 "SELECT a,\n  a * 10 AS ten\n  FROM t ORDER BY 1;\nSELECT 1 FRM t;\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "a | ten\n--+----\n1 | 10\n2 | 20\n(2 rows)\n");
    EXPECT_NE(r.err.find("Native error: 30184"), std::string::npos) << r.err;
}

}  // namespace

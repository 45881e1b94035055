// qdbsqltest: runs conformance test files in the sqllogictest record format
// against QDB and prints, per file, the records that passed, failed, were
// skipped and failed as listed divergences of our dialect.
//
//   qdbsqltest [--divergences FILE] [--folder DIR] TESTFILE...
//   qdbsqltest --skip MESSAGE      prints the message and exits with 77
//
// Exit status: 0 when every record passed or is a listed divergence, 1 when
// a record failed, 2 on a usage or file error, 77 for --skip.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "SqlTestRunner.h"

int main(int argc, char** argv) {
    std::vector<std::string> files;
    std::string divergences;
    std::string folder = std::filesystem::temp_directory_path().string();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--skip" && i + 1 < argc) {
            std::cout << argv[i + 1] << "\n";
            return 77;
        }
        if (arg == "--divergences" && i + 1 < argc) {
            divergences = argv[++i];
        } else if (arg == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::cerr << "Usage: qdbsqltest [--divergences FILE] [--folder DIR] TESTFILE...\n";
        return 2;
    }
    try {
        std::vector<sqltest::Divergence> listed;
        if (!divergences.empty()) listed = sqltest::ReadDivergences(divergences);
        sqltest::Runner runner(folder, listed, std::cout);
        bool failed = false;
        for (const std::string& file : files) {
            const sqltest::FileResult r = runner.RunFile(file);
            std::cout << std::filesystem::path(file).filename().string() << ": " << r.Passed << " passed, "
                      << r.Failed << " failed, " << r.Skipped << " skipped, " << r.Diverged
                      << " listed divergences\n";
            failed = failed || r.Failed > 0;
        }
        return failed ? 1 : 0;
    } catch (const std::exception& e) {
        std::cerr << "qdbsqltest: " << e.what() << "\n";
        return 2;
    }
}

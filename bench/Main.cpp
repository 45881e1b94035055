// qdbbench: runs the registered workloads on QDB and its peers and prints one
// table. Usage: qdbbench [--list] [--filter SUBSTR] [--subject SUBSTR]
// [--repeats N] [--quick] [--large] [--dir PATH].
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "Bench.h"

namespace {

// Prints to standard output for --help and to standard error after a bad or missing argument.
void Usage(std::ostream& out) {
    out << "usage: qdbbench [--list] [--filter SUBSTR] [--subject SUBSTR] [--repeats N] [--quick] [--large]\n"
           "                [--dir PATH]\n"
           "  --list          list the workloads and stop\n"
           "  --filter SUBSTR run only workloads whose name contains SUBSTR (may be given again)\n"
           "  --subject SUBSTR measure only the rows whose subject contains SUBSTR (may be\n"
           "                  given again), e.g. to profile one engine's part of a workload\n"
           "  --repeats N     runs per figure, median printed (default 3)\n"
           "  --quick         a tenth of the data and short runs, to check the program\n"
           "  --large         the table workloads also at 100 000 and 1 000 000 records, with\n"
           "                  each subject's peak memory (long: --repeats 1 helps)\n"
           "  --dir PATH      make the private data folder under PATH (default: the system\n"
           "                  temporary folder); it is removed at the end\n";
}

// Returns the first "model name" line of /proc/cpuinfo, keeping the text after its colon and the
// following space. The placeholder is returned when the file is missing or has no such line.
std::string CpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown processor";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qdbbench;
    BenchOptions options;
    options.parent = std::filesystem::temp_directory_path();
    std::vector<std::string> filters;
    std::vector<std::string> subjects;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as this option's value and moves past it. With no argument left,
        // it prints usage and exits with status 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "qdbbench: " << arg << " needs a value\n";
                Usage(std::cerr);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--list") {
            list = true;
        } else if (arg == "--filter") {
            filters.push_back(value());
        } else if (arg == "--subject") {
            subjects.push_back(value());
        } else if (arg == "--repeats") {
            const std::string v = value();
            // std::stoi reads leading digits, so "3x" gives 3, and it throws on text without a
            // number. A throw becomes 0, which the range check below rejects.
            try {
                options.repeats = std::stoi(v);
            } catch (const std::exception&) {
                options.repeats = 0;
            }
            if (options.repeats < 1 || options.repeats > 99) {
                std::cerr << "qdbbench: --repeats wants a number from 1 to 99\n";
                return 2;
            }
        } else if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--large") {
            options.large = true;
        } else if (arg == "--dir") {
            options.parent = value();
        } else if (arg == "--help" || arg == "-h") {
            Usage(std::cout);
            return 0;
        } else {
            std::cerr << "qdbbench: unknown argument " << arg << '\n';
            Usage(std::cerr);
            return 2;
        }
    }

    // The subject filter is set before any workload is registered or run.
    SetSubjectFilter(subjects);
    Registry registry;
    RegisterCipherWorkloads(registry);
    RegisterTableWorkloads(registry);
    RegisterFilterWorkloads(registry);
    RegisterPageStoreWorkloads(registry);
    RegisterCompressionWorkloads(registry);
    RegisterValueWorkloads(registry);
    RegisterRecordWorkloads(registry);
    RegisterBTreeWorkloads(registry);
    RegisterDatasetWorkloads(registry);
    RegisterSqlWorkloads(registry);
    RegisterVaultWorkloads(registry);

    std::vector<const Workload*> selected;
    for (const auto& w : registry.All()) {
        // A workload is kept when no filter is given, or when its name contains any one of the
        // filters.
        bool match = filters.empty();
        for (const auto& f : filters) {
            match = match || w.name.find(f) != std::string::npos;
        }
        if (match) {
            selected.push_back(&w);
        }
    }

    // --list prints only the workloads that pass the filters and exits before the data folder is
    // made.
    if (list) {
        for (const auto* w : selected) {
            std::printf("%-34s %s\n", w->name.c_str(), w->description.c_str());
        }
        return 0;
    }
    if (selected.empty()) {
        std::cerr << "qdbbench: no workload matches\n";
        return 2;
    }

    try {
        // The folder, report and context last for the whole run; the data folder is removed at the
        // end.
        TempFolder folder(options.parent);
        Report report(std::cout);
        BenchContext context{options, folder, report};
        report.Note("qdbbench on " + CpuModel() + "; median of " + std::to_string(options.repeats) + " runs" +
                    (options.quick ? ", quick mode (a tenth of the data)" : ""));
        report.Note("data folder " + folder.path().string() + " (removed at the end)");
        report.Note("figures are rates, higher is better; ratio = figure / figure of the row under 'to'");
        report.Header();
        int failures = 0;
        for (const auto* w : selected) {
            // A failing workload is noted in the report and the run goes on; any failure makes the
            // exit status 1.
            try {
                w->run(context);
            } catch (const std::exception& e) {
                ++failures;
                report.Note(w->name + " FAILED: " + e.what());
            }
        }
        return failures == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "qdbbench: " << e.what() << '\n';
        return 1;
    }
}

// qdbbench harness: registry, report table, timing and the private folder.
#include "Bench.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace qdbbench {

namespace {

// Holds the harness parts the workloads share. Registry keeps workloads under unique names.
// MeasureInterleaved samples each selected contender in rounds and keeps the median. Report prints
// "# " notes and fixed-width rows, each with its ratios to earlier non-subject rows.
// SetSubjectFilter limits by substring which subjects run, and TempFolder makes a private folder
// and removes it with all its contents.
constexpr int kWorkloadWidth = 34;
constexpr int kSubjectWidth = 34;

// A function-local static. When it is empty, every subject is selected.
std::vector<std::string>& SubjectFilter() {
    static std::vector<std::string> parts;
    return parts;
}

// A subject is selected if any part occurs in it. For example, {"QDB"} selects both QDB rows, and
// {"Cipher"} selects only "SQLCipher".
bool Selected(const std::string& subject) {
    const auto& parts = SubjectFilter();
    return parts.empty() || std::any_of(parts.begin(), parts.end(), [&](const std::string& p) {
               return subject.find(p) != std::string::npos;
           });
}

// Precision depends on size: 123456.7 prints as "123457", 42.37 as "42.4", and 3.14159 as "3.14".
std::string FormatValue(double v) {
    char buf[32];
    if (v >= 100) {
        std::snprintf(buf, sizeof buf, "%.0f", v);
    } else if (v >= 10) {
        std::snprintf(buf, sizeof buf, "%.1f", v);
    } else {
        std::snprintf(buf, sizeof buf, "%.2f", v);
    }
    return buf;
}

// Trailing spaces are trimmed, so a row with no ratio or target ends at its unit.
std::string Line(const std::string& workload, const std::string& subject, const std::string& figure,
                 const std::string& unit, const std::string& ratio, const std::string& to) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%-*s %-*s %12s %-10s %8s  %s", kWorkloadWidth, workload.c_str(),
                  kSubjectWidth, subject.c_str(), figure.c_str(), unit.c_str(), ratio.c_str(), to.c_str());
    std::string s = buf;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

TempFolder::TempFolder(const std::filesystem::path& parent) {
    std::string pattern = (parent / "qdbbench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the path of the folder it made.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot make a folder under " + parent.string());
    }
    m_path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(m_path, ec);
}

Report::Report(std::ostream& out) : m_out(out) {}

void Report::Header() {
    m_out << Line("workload", "subject", "figure", "unit", "ratio", "to") << '\n'
          << Line(std::string(kWorkloadWidth, '-'), std::string(kSubjectWidth, '-'), std::string(12, '-'),
                  std::string(10, '-'), std::string(8, '-'), std::string(kSubjectWidth, '-'))
          << '\n';
    m_out.flush();
}

void Report::Note(const std::string& line) {
    m_out << "# " << line << '\n';
    m_out.flush();
}

// Targets are earlier figures that are not Subject, have the same unit and a positive value, which
// avoids dividing by zero. For example, with SQLite at 200000, SQLCipher at 100000 and QDB at
// 150000, SQLCipher shows 0.50x to SQLite, and QDB shows 0.75x to SQLite plus a second line with
// 1.50x to SQLCipher. The workload name appears only on the first line.
void Report::Rows(const std::string& workload, const std::vector<Figure>& figures) {
    std::string name = workload;
    for (size_t i = 0; i < figures.size(); ++i) {
        const Figure& f = figures[i];
        std::vector<const Figure*> targets;
        for (size_t j = 0; j < i; ++j) {
            if (figures[j].role != Role::Subject && figures[j].unit == f.unit && figures[j].value > 0) {
                targets.push_back(&figures[j]);
            }
        }
        std::string value = FormatValue(f.value);
        if (targets.empty()) {
            const char* what = f.role == Role::Reference ? "(reference)"
                               : f.role == Role::Peer    ? "(peer)"
                                                         : "";
            m_out << Line(name, f.subject, value, f.unit, "", what) << '\n';
        }
        for (size_t t = 0; t < targets.size(); ++t) {
            char ratio[32];
            std::snprintf(ratio, sizeof ratio, "%.2fx", f.value / targets[t]->value);
            if (t == 0) {
                m_out << Line(name, f.subject, value, f.unit, ratio, targets[t]->subject) << '\n';
            } else {
                m_out << Line("", "", "", "", ratio, targets[t]->subject) << '\n';
            }
        }
        name.clear();
    }
    m_out.flush();
}

void Registry::Add(Workload workload) {
    // A linear scan; a duplicate name throws before the workload is stored.
    for (const auto& w : m_workloads) {
        if (w.name == workload.name) {
            throw std::logic_error("workload registered twice: " + workload.name);
        }
    }
    m_workloads.push_back(std::move(workload));
}

// Takes the values by value, so only the copy is sorted. An even count averages the middle two, so
// {3,1,4,2} gives 2.5; an empty set gives 0.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void SetSubjectFilter(std::vector<std::string> parts) {
    SubjectFilter() = std::move(parts);
}

std::vector<Figure> MeasureInterleaved(int repeats, const std::vector<Contender>& contenders) {
    std::vector<std::vector<double>> samples(contenders.size());
    // Runs at least one round even if repeats is zero or negative. Each round samples every
    // contender once, so the samples of all subjects are spread across the whole run.
    for (int round = 0; round < std::max(repeats, 1); ++round) {
        for (size_t i = 0; i < contenders.size(); ++i) {
            if (Selected(contenders[i].subject)) samples[i].push_back(contenders[i].sampleRate());
        }
    }
    std::vector<Figure> figures;
    for (size_t i = 0; i < contenders.size(); ++i) {
        // Unselected contenders were never sampled and are left out of the result; the others keep
        // their order.
        if (!Selected(contenders[i].subject)) continue;
        figures.push_back(
            {contenders[i].subject, contenders[i].role, Median(samples[i]), contenders[i].unit});
    }
    return figures;
}

// Counts only the calls made inside the timed loop. Batches double up to 4096 so the clock is read
// less often. For example, 3000 calls of 1000 bytes in 0.5 s give 6 MB/s, where a megabyte is 1e6
// bytes.
double ThroughputMBps(const std::function<void()>& op, size_t bytesPerCall, double minSeconds) {
    op();  // warm caches and lazily set-up tables outside the timing
    size_t calls = 0;
    size_t batch = 1;
    Stopwatch watch;
    double elapsed = 0;
    while (elapsed < minSeconds) {
        for (size_t i = 0; i < batch; ++i) {
            op();
        }
        calls += batch;
        batch = std::min<size_t>(batch * 2, 4096);
        elapsed = watch.Seconds();
    }
    return double(calls) * double(bytesPerCall) / elapsed / 1e6;
}

}  // namespace qdbbench

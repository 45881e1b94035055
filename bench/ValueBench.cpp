// Value comparison workloads: TQDBVariant::Compare, the comparison behind
// every index key, filter and constraint check, beside the plain comparison
// of the same values (the physical floor) and, for strings, beside the ICU
// collator the engine uses, called directly with the same strength. Figures
// are comparisons per second over a fixed set of value pairs.
//
// The strings are short mixed-case texts (titles, names, logins of 3 to 24
// bytes; TextRecords.h) compared under the process's default locale, which is
// printed with the figures.
#include <strings.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bench.h"
#include "TextRecords.h"
#include "tables/QDBVariant.h"

namespace qdbbench {

namespace {

constexpr size_t kValueCount = 4096;
constexpr uint64_t kSeed = 4242;

using qdb::TQDBStorageType;
using qdb::TQDBVariant;

// Every value meets one partner drawn at random, so neither the branch
// predictor nor the caches see a pattern the real callers would not.
struct Pairs {
    std::vector<uint32_t> left, right;
};

Pairs MakePairs(size_t n) {
    std::mt19937_64 rng(kSeed);
    std::uniform_int_distribution<uint32_t> pick(0, uint32_t(n - 1));
    Pairs p;
    for (size_t i = 0; i < n; ++i) {
        p.left.push_back(uint32_t(i));
        p.right.push_back(pick(rng));
    }
    return p;
}

// Keeps the comparison results alive so the loops cannot be dropped.
volatile int64_t g_sink = 0;

// Comparisons per second: compareAll runs every pair once and returns the sum
// of the results.
double ComparisonsPerSecond(const std::function<int64_t()>& compareAll, size_t pairs, double minSeconds) {
    // ThroughputMBps counts 10^6 units per MB: pairs "bytes" per call.
    return ThroughputMBps([&] { g_sink = g_sink + compareAll(); }, pairs, minSeconds) * 1e6;
}

int Sign(int v) {
    return (v > 0) - (v < 0);
}

// The ICU collators of the default locale, set up as the engine sets up its
// own: tertiary strength, and a secondary-strength clone for ignore-case.
struct IcuCollators {
    std::unique_ptr<icu::Collator> sort, noCase;
    IcuCollators() {
        UErrorCode status = U_ZERO_ERROR;
        sort.reset(icu::Collator::createInstance(icu::Locale::getDefault(), status));
        if (U_FAILURE(status)) throw std::runtime_error("no ICU collator for the default locale");
        sort->setStrength(icu::Collator::TERTIARY);
        noCase.reset(sort->clone());
        noCase->setStrength(icu::Collator::SECONDARY);
    }
    int Compare(const std::string& a, const std::string& b, bool ignoreCase) const {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult r = (ignoreCase ? *noCase : *sort)
                                       .compareUTF8(icu::StringPiece(a.data(), int32_t(a.size())),
                                                    icu::StringPiece(b.data(), int32_t(b.size())), status);
        return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
    }
};

void RunIntegerCompare(BenchContext& ctx) {
    const double minSeconds = ctx.options.quick ? 0.05 : 0.3;
    std::mt19937_64 rng(kSeed);
    std::vector<int64_t> plain(kValueCount);
    std::vector<TQDBVariant> large, small;
    for (size_t i = 0; i < kValueCount; ++i) {
        // Every tenth value repeats an earlier one, so some pairs are equal.
        plain[i] = (i > 0 && i % 10 == 0) ? plain[rng() % i] : int64_t(int32_t(rng()));
        large.emplace_back(TQDBStorageType::LargeInt);
        large.back().SetLargeInt(plain[i]);
        small.emplace_back(TQDBStorageType::Integer);
        small.back().SetInteger(int32_t(plain[i]));
    }
    const Pairs pairs = MakePairs(kValueCount);
    auto plainAll = [&] {
        int64_t sum = 0;
        for (size_t i = 0; i < kValueCount; ++i) {
            const int64_t a = plain[pairs.left[i]], b = plain[pairs.right[i]];
            sum += (a > b) - (a < b);
        }
        return sum;
    };
    auto variantAll = [&](const std::vector<TQDBVariant>& v) {
        int64_t sum = 0;
        for (size_t i = 0; i < kValueCount; ++i) sum += v[pairs.left[i]].Compare(v[pairs.right[i]]);
        return sum;
    };
    const int64_t want = plainAll();
    if (variantAll(large) != want || variantAll(small) != want) {
        throw std::runtime_error(
            "TQDBVariant::Compare orders integers differently from the plain comparison");
    }
    std::vector<Contender> rows = {
        {"int64 compare", Role::Reference, "cmp/s",
         [&] { return ComparisonsPerSecond(plainAll, kValueCount, minSeconds); }},
        {"TQDBVariant::Compare, LARGEINT", Role::Subject, "cmp/s",
         [&] { return ComparisonsPerSecond([&] { return variantAll(large); }, kValueCount, minSeconds); }},
        {"TQDBVariant::Compare, INTEGER", Role::Subject, "cmp/s",
         [&] { return ComparisonsPerSecond([&] { return variantAll(small); }, kValueCount, minSeconds); }},
    };
    ctx.report.Rows("value.compare.integer", MeasureInterleaved(ctx.options.repeats, rows));
}

void RunStringCompare(BenchContext& ctx, bool ignoreCase) {
    const double minSeconds = ctx.options.quick ? 0.05 : 0.3;
    const std::string name = ignoreCase ? "value.compare.string-nocase" : "value.compare.string";
    const std::vector<std::string> texts = MakeShortTexts(kValueCount, kSeed);
    std::vector<TQDBVariant> values;
    for (const std::string& t : texts) {
        values.emplace_back(TQDBStorageType::String);
        values.back().SetAnsiString(t);
    }
    const Pairs pairs = MakePairs(kValueCount);
    const IcuCollators icu;

    auto bytesAll = [&] {
        int64_t sum = 0;
        for (size_t i = 0; i < kValueCount; ++i) {
            const std::string& a = texts[pairs.left[i]];
            const std::string& b = texts[pairs.right[i]];
            sum += ignoreCase ? Sign(strcasecmp(a.c_str(), b.c_str())) : Sign(a.compare(b));
        }
        return sum;
    };
    auto icuAll = [&] {
        int64_t sum = 0;
        for (size_t i = 0; i < kValueCount; ++i)
            sum += icu.Compare(texts[pairs.left[i]], texts[pairs.right[i]], ignoreCase);
        return sum;
    };
    auto variantAll = [&] {
        int64_t sum = 0;
        for (size_t i = 0; i < kValueCount; ++i)
            sum += values[pairs.left[i]].Compare(values[pairs.right[i]], ignoreCase);
        return sum;
    };
    // The engine must order every pair as its collator does.
    for (size_t i = 0; i < kValueCount; ++i) {
        const int want = icu.Compare(texts[pairs.left[i]], texts[pairs.right[i]], ignoreCase);
        if (values[pairs.left[i]].Compare(values[pairs.right[i]], ignoreCase) != want) {
            throw std::runtime_error("TQDBVariant::Compare and the ICU collator disagree on \"" +
                                     texts[pairs.left[i]] + "\" and \"" + texts[pairs.right[i]] + "\"");
        }
    }
    if (!ignoreCase) {
        ctx.report.Note(
            "string comparisons: " + std::to_string(kValueCount) +
            " texts of 3 to 24 bytes in mixed case, each against one other drawn at random, under the "
            "default locale \"" +
            std::string(icu::Locale::getDefault().getName()) + "\"");
    }

    std::vector<Contender> rows = {
        {ignoreCase ? "strcasecmp (ASCII)" : "std::string::compare (bytes)", Role::Reference, "cmp/s",
         [&] { return ComparisonsPerSecond(bytesAll, kValueCount, minSeconds); }},
        {ignoreCase ? "ICU compareUTF8, secondary strength" : "ICU compareUTF8, tertiary strength",
         Role::Reference, "cmp/s", [&] { return ComparisonsPerSecond(icuAll, kValueCount, minSeconds); }},
        {"TQDBVariant::Compare, STRING", Role::Subject, "cmp/s",
         [&] { return ComparisonsPerSecond(variantAll, kValueCount, minSeconds); }},
    };
    ctx.report.Rows(name, MeasureInterleaved(ctx.options.repeats, rows));
}

}  // namespace

void RegisterValueWorkloads(Registry& registry) {
    registry.Add({"value.compare.integer",
                  "TQDBVariant::Compare of LARGEINT and INTEGER values beside int64 compare",
                  RunIntegerCompare});
    registry.Add({"value.compare.string",
                  "TQDBVariant::Compare of short STRING values (locale collation) beside bytes and ICU",
                  [](BenchContext& ctx) { RunStringCompare(ctx, false); }});
    registry.Add({"value.compare.string-nocase",
                  "TQDBVariant::Compare ignoring case beside strcasecmp and ICU at secondary strength",
                  [](BenchContext& ctx) { RunStringCompare(ctx, true); }});
}

}  // namespace qdbbench

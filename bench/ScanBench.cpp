// The signature scan over real code: the module's searcher, the literal scan
// it replaced and a plain read of every byte, over the same bytes in one run.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "Haystack.h"
#include "LiteralScan.h"
#include "ReadCeiling.h"
#include "Suites.h"
#include "scan/PatternSearcher.h"

namespace qm {

namespace bench {

namespace {

using Scanner = std::function<void(const std::vector<PatternByte>&, const uint8_t*, size_t, std::vector<uintptr_t>&)>;

void SearcherScan(PatternSearcher::Kernel kernel, const std::vector<PatternByte>& pattern, const uint8_t* begin,
                  size_t size, std::vector<uintptr_t>& matches) {
    // Prepared once per search, as the module does.
    PatternSearcher(pattern, kernel).Scan(begin, size, matches);
}

// Scans for each signature in turn, as hook installation does, and checks
// that each is found exactly where it was planted and nowhere else.
void RunScans(benchmark::State& state, const Scanner& scan, const uint8_t* begin, size_t size,
              std::vector<const Signature*> signatures, const uint8_t* haystack) {
    std::vector<uintptr_t> matches;
    matches.reserve(16);
    for (auto _ : state) {
        for (const Signature* s : signatures) {
            matches.clear();
            scan(s->pattern, begin, size, matches);
            if (matches.size() != 1 || matches[0] != reinterpret_cast<uintptr_t>(haystack + s->plantedAt)) {
                state.SkipWithError((std::string(s->label) + " not found exactly once where planted").c_str());
                return;
            }
        }
        benchmark::DoNotOptimize(matches.data());
    }
    const double bytes = static_cast<double>(size) * static_cast<double>(signatures.size());
    state.counters["bytes"] = bytes;
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void RunCeiling(benchmark::State& state, const uint8_t* begin, size_t size, size_t passes) {
    for (auto _ : state)
        for (size_t i = 0; i < passes; ++i) benchmark::DoNotOptimize(ReadEveryByte(begin, size));
    const double bytes = static_cast<double>(size) * static_cast<double>(passes);
    state.counters["bytes"] = bytes;
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

}  // namespace

std::vector<Comparison> RegisterScanBenchmarks(const Haystack& haystack, size_t sliceBytes) {
    std::vector<Comparison> comparisons;
    const uint8_t* all = haystack.bytes.data();
    struct Extent {
        const char* name;
        const uint8_t* begin;
        size_t size;
    };
    // The slice is the haystack's tail, so it holds every planted signature.
    const Extent extents[] = {
        {"memory", all, haystack.bytes.size()},
        {"cache", all + haystack.bytes.size() - sliceBytes, sliceBytes},
    };
    const Scanner ours = [](auto& p, auto b, auto s, auto& m) { SearcherScan(PatternSearcher::Kernel::Best, p, b, s, m); };
    const Scanner sse2 = [](auto& p, auto b, auto s, auto& m) { SearcherScan(PatternSearcher::Kernel::Sse2, p, b, s, m); };
    const Scanner literal = [](auto& p, auto b, auto s, auto& m) { LiteralScan(p, b, s, m); };

    for (const Extent& e : extents) {
        std::vector<std::pair<std::string, std::vector<const Signature*>>> sets;
        std::vector<const Signature*> five;
        for (const auto& s : haystack.signatures) {
            sets.push_back({s.label, {&s}});
            five.push_back(&s);
        }
        sets.push_back({"all", five});
        for (const auto& [label, set] : sets) {
            const std::string prefix = std::string("scan/") + e.name + "/" + label + "/";
            const size_t passes = set.size();
            benchmark::RegisterBenchmark((prefix + "ours").c_str(), RunScans, ours, e.begin, e.size, set, all)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark((prefix + "literal").c_str(), RunScans, literal, e.begin, e.size, set, all)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark((prefix + "ceiling").c_str(), RunCeiling, e.begin, e.size, passes)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            if (label == "all")
                benchmark::RegisterBenchmark((prefix + "sse2").c_str(), RunScans, sse2, e.begin, e.size, set, all)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
        }

        const bool memory = std::string(e.name) == "memory";
        const std::string where = memory ? "256 MiB in memory" : "8 MiB in cache";
        for (const auto& [label, set] : sets) {
            const std::string prefix = std::string("scan/") + e.name + "/" + label + "/";
            const bool five = label == "all";
            const std::string what = "scan " + where + ", " + (five ? std::string("all five") : label);
            comparisons.push_back({what + " vs read ceiling", prefix + "ours", prefix + "ceiling", Measure::Throughput,
                           memory ? 0.80 : 0.60, true, five});
            comparisons.push_back({what + " vs literal", prefix + "ours", prefix + "literal", Measure::Throughput, 15, true,
                           five});
            if (five)
                comparisons.push_back({what + ", SSE2 only, vs read ceiling", prefix + "sse2", prefix + "ceiling",
                               Measure::Throughput, 0, true, false});
        }
    }
    return comparisons;
}

}  // namespace bench

}  // namespace qm

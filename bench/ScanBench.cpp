// The signature scan: the module's searcher with each of its vector passes,
// the literal scan it replaced and a plain read of every byte, over the same
// bytes in one run. Over real code in memory and in cache, and over hostile
// haystacks in memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "Haystack.h"
#include "HostileHaystack.h"
#include "LiteralScan.h"
#include "ReadCeiling.h"
#include "Suites.h"
#include "scan/PatternSearcher.h"
#include "scan/PatternSet.h"

namespace qm {

namespace bench {

namespace {

using Kernel = PatternSearcher::Kernel;
using Scanner = std::function<void(const std::vector<PatternByte>&, const uint8_t*, size_t, std::vector<uintptr_t>&)>;

constexpr size_t kMiB = size_t{1} << 20;
// Four times the last-level cache of a typical desktop: the scan reads from
// memory.
constexpr size_t kHostileBytes = 128 * kMiB;

struct KernelLine {
    Kernel kernel;
    const char* name;   // in benchmark names
    const char* label;  // in the table
};
const KernelLine kKernelLines[] = {
    {Kernel::Sse2, "sse2", "SSE2"}, {Kernel::Avx2, "avx2", "AVX2"}, {Kernel::Avx512, "avx512", "AVX-512"}};

Scanner SearcherScan(Kernel kernel) {
    return [kernel](const std::vector<PatternByte>& pattern, const uint8_t* begin, size_t size,
                    std::vector<uintptr_t>& matches) {
        // Prepared once per search, as the module does.
        PatternSearcher(pattern, kernel).Scan(begin, size, matches);
    };
}

// Scans for each signature in turn, as hook installation does; false, with
// why, unless each is found exactly once where it was planted.
bool ScanEach(const Scanner& scan, const uint8_t* begin, size_t size, const std::vector<const Signature*>& signatures,
              const uint8_t* haystack, std::vector<uintptr_t>& matches, std::string& why) {
    for (const Signature* s : signatures) {
        matches.clear();
        scan(s->pattern, begin, size, matches);
        if (matches.size() != 1 || matches[0] != reinterpret_cast<uintptr_t>(haystack + s->plantedAt)) {
            why = std::string(s->label) + " not found exactly once where planted";
            return false;
        }
    }
    benchmark::DoNotOptimize(matches.data());
    return true;
}

void RunScans(benchmark::State& state, const Scanner& scan, const uint8_t* begin, size_t size,
              std::vector<const Signature*> signatures, const uint8_t* haystack) {
    std::vector<uintptr_t> matches;
    matches.reserve(16);
    std::string why;
    for (auto _ : state)
        if (!ScanEach(scan, begin, size, signatures, haystack, matches, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
    const double bytes = static_cast<double>(size) * static_cast<double>(signatures.size());
    state.counters["bytes"] = bytes;
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// The scan and the read ceiling over the same bytes, timed in turn in each
// iteration (in alternating order), so both see the same memory. On a shared
// host one core's memory speed drifts by a third within minutes; a scan and a
// read timed minutes apart, as separate benchmarks are, would compare the
// drift as much as the scan. The ratio is that of the iterations' sums.
void RunBesideCeiling(benchmark::State& state, const Scanner& scan, const uint8_t* begin, size_t size,
                      std::vector<const Signature*> signatures, const uint8_t* haystack) {
    using Clock = std::chrono::steady_clock;
    std::vector<uintptr_t> matches;
    matches.reserve(16);
    std::string why;
    Clock::duration scanning{}, reading{};
    auto read = [&] {
        const Clock::time_point start = Clock::now();
        for (size_t i = 0; i < signatures.size(); ++i) benchmark::DoNotOptimize(ReadEveryByte(begin, size));
        reading += Clock::now() - start;
    };
    bool readFirst = false;
    for (auto _ : state) {
        readFirst = !readFirst;
        if (readFirst) read();
        const Clock::time_point start = Clock::now();
        const bool found = ScanEach(scan, begin, size, signatures, haystack, matches, why);
        scanning += Clock::now() - start;
        if (!found) {
            state.SkipWithError(why.c_str());
            return;
        }
        if (!readFirst) read();
    }
    const double bytes = static_cast<double>(size) * static_cast<double>(signatures.size()) *
                         static_cast<double>(state.iterations());
    const double scanSeconds = std::chrono::duration<double>(scanning).count();
    const double readSeconds = std::chrono::duration<double>(reading).count();
    state.counters["ours_bps"] = bytes / scanSeconds;
    state.counters["reference_bps"] = bytes / readSeconds;
    state.counters["ratio"] = readSeconds / scanSeconds;
}

// Every signature in one pass of a PatternSet, and one plain read of the
// bytes, timed in turn as RunBesideCeiling does; bytes count once.
void RunSetBesideCeiling(benchmark::State& state, const uint8_t* begin, size_t size,
                         std::vector<const Signature*> signatures, const uint8_t* haystack) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::vector<PatternByte>> patterns;
    for (const Signature* s : signatures) patterns.push_back(s->pattern);
    const PatternSet set(patterns);
    std::vector<std::vector<uintptr_t>> matches(patterns.size());
    for (auto& m : matches) m.reserve(16);
    Clock::duration scanning{}, reading{};
    bool readFirst = false;
    for (auto _ : state) {
        readFirst = !readFirst;
        if (readFirst) {
            const Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize(ReadEveryByte(begin, size));
            reading += Clock::now() - start;
        }
        for (auto& m : matches) m.clear();
        const Clock::time_point start = Clock::now();
        set.Scan(begin, size, 0xFFFFFFFFu, matches);
        scanning += Clock::now() - start;
        for (size_t i = 0; i < signatures.size(); ++i) {
            const uintptr_t planted = reinterpret_cast<uintptr_t>(haystack + signatures[i]->plantedAt);
            if (matches[i].size() != 1 || matches[i][0] != planted) {
                const std::string why = std::string(signatures[i]->label) + " not found exactly once where planted";
                state.SkipWithError(why.c_str());
                return;
            }
        }
        if (!readFirst) {
            const Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize(ReadEveryByte(begin, size));
            reading += Clock::now() - start;
        }
    }
    const double bytes = static_cast<double>(size) * static_cast<double>(state.iterations());
    const double scanSeconds = std::chrono::duration<double>(scanning).count();
    const double readSeconds = std::chrono::duration<double>(reading).count();
    state.counters["ours_bps"] = bytes / scanSeconds;
    state.counters["reference_bps"] = bytes / readSeconds;
    state.counters["ratio"] = readSeconds / scanSeconds;
}

// The run-time choice of pass and each pass forced, over the same bytes in
// turn in each iteration (each iteration, also of the next repetition,
// starting with the next of them), so all see the same memory. The
// reference is the fastest forced pass.
void RunChoiceBesideForced(benchmark::State& state, const uint8_t* begin, size_t size,
                           std::vector<const Signature*> signatures, const uint8_t* haystack) {
    using Clock = std::chrono::steady_clock;
    std::vector<Scanner> scans = {SearcherScan(Kernel::Best)};
    for (Kernel k : {Kernel::Sse2, Kernel::Avx2, Kernel::Avx512})
        if (PatternSearcher::Supports(k)) scans.push_back(SearcherScan(k));
    std::vector<Clock::duration> spent(scans.size());
    std::vector<uintptr_t> matches;
    matches.reserve(16);
    std::string why;
    static size_t round = 0;
    for (auto _ : state) {
        for (size_t n = 0; n < scans.size(); ++n) {
            const size_t i = (round + n) % scans.size();
            const Clock::time_point start = Clock::now();
            const bool found = ScanEach(scans[i], begin, size, signatures, haystack, matches, why);
            spent[i] += Clock::now() - start;
            if (!found) {
                state.SkipWithError(why.c_str());
                return;
            }
        }
        ++round;
    }
    const double bytes = static_cast<double>(size) * static_cast<double>(signatures.size()) *
                         static_cast<double>(state.iterations());
    double fastest = 0;
    for (size_t i = 1; i < scans.size(); ++i)
        fastest = std::max(fastest, bytes / std::chrono::duration<double>(spent[i]).count());
    const double chosen = bytes / std::chrono::duration<double>(spent[0]).count();
    state.counters["ours_bps"] = chosen;
    state.counters["reference_bps"] = fastest;
    state.counters["ratio"] = chosen / fastest;
}

// One buffer serves every hostile haystack and is filled anew when a
// benchmark of another kind runs (outside the timed loop), so the run needs
// memory for one only.
struct HostileWorld {
    std::vector<HostileKind> kinds;
    std::vector<Signature> signatures;  // planted where the buffer's size puts them
    std::vector<uint8_t> bytes;
    size_t filled = SIZE_MAX;

    const uint8_t* Ready(size_t kind) {
        if (filled != kind) {
            bytes.resize(kHostileBytes);
            FillHostile(kinds[kind], signatures, bytes);
            filled = kind;
        }
        return bytes.data();
    }
};

HostileWorld& Hostile() {
    static HostileWorld world;
    return world;
}

void RunHostile(benchmark::State& state, const Scanner& scan, size_t kind, std::vector<const Signature*> signatures) {
    const uint8_t* begin = Hostile().Ready(kind);
    RunScans(state, scan, begin, kHostileBytes, std::move(signatures), begin);
}

void RunHostileSetBesideCeiling(benchmark::State& state, size_t kind) {
    const uint8_t* begin = Hostile().Ready(kind);
    std::vector<const Signature*> all;
    for (const Signature& s : Hostile().signatures) all.push_back(&s);
    RunSetBesideCeiling(state, begin, kHostileBytes, all, begin);
}

void RunHostileBesideCeiling(benchmark::State& state, const Scanner& scan, size_t kind,
                             std::vector<const Signature*> signatures) {
    const uint8_t* begin = Hostile().Ready(kind);
    RunBesideCeiling(state, scan, begin, kHostileBytes, std::move(signatures), begin);
}

benchmark::internal::Benchmark* Timed(benchmark::internal::Benchmark* b) {
    return b->Unit(benchmark::kMillisecond)->UseRealTime();
}

std::vector<KernelLine> KernelsHere() {
    std::vector<KernelLine> out;
    for (const KernelLine& k : kKernelLines)
        if (PatternSearcher::Supports(k.kernel)) out.push_back(k);
    return out;
}

void RegisterHostile(const Haystack& haystack, std::vector<Comparison>& comparisons) {
    HostileWorld& world = Hostile();
    world.kinds = HostileKinds(haystack.signatures);
    for (Signature s : haystack.signatures) {
        s.plantedAt = s.plantedAt + kHostileBytes - haystack.bytes.size();
        world.signatures.push_back(std::move(s));
    }
    const Kernel inUse = PatternSearcher(world.signatures[0].pattern).KernelFor(kHostileBytes);
    for (size_t k = 0; k < world.kinds.size(); ++k) {
        const HostileKind& kind = world.kinds[k];
        std::vector<const Signature*> set;
        if (kind.shape == HostileKind::AnchorFlood || kind.shape == HostileKind::Repeats)
            set.push_back(&world.signatures[kind.signature]);
        else
            for (const Signature& s : world.signatures) set.push_back(&s);
        const std::string prefix = "scan/hostile/" + std::to_string(k) + "/";
        Timed(benchmark::RegisterBenchmark((prefix + "literal").c_str(), RunHostile,
                                           Scanner(LiteralScan), k, set))
            ->MinTime(0.2);
        Timed(benchmark::RegisterBenchmark((prefix + "ours-vs-ceiling").c_str(), RunHostileBesideCeiling,
                                           SearcherScan(Kernel::Best), k, set))
            ->MinTime(0.2);
        comparisons.push_back({"hostile 128 MiB, " + kind.name + " vs read ceiling", prefix + "ours-vs-ceiling", "",
                               Measure::BesideReference, 0.9, true, true});
        Timed(benchmark::RegisterBenchmark((prefix + "one-pass-vs-ceiling").c_str(), RunHostileSetBesideCeiling, k))
            ->MinTime(0.2);
        comparisons.push_back({"hostile 128 MiB, " + kind.name + ", all five in one pass vs one read",
                               prefix + "one-pass-vs-ceiling", "", Measure::BesideReference, 0.9, true, false});
        for (const KernelLine& line : KernelsHere()) {
            Timed(benchmark::RegisterBenchmark((prefix + line.name).c_str(), RunHostile, SearcherScan(line.kernel),
                                               k, set))
                ->MinTime(0.2);
            Comparison c{"hostile 128 MiB, " + kind.name + ", " + line.label + " vs literal", prefix + line.name,
                         prefix + "literal", Measure::Throughput, 5, true, line.kernel == inUse};
            c.floorGBs = 8;
            comparisons.push_back(c);
        }
    }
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
    const Scanner ours = SearcherScan(Kernel::Best);
    const Scanner literal = LiteralScan;
    for (const Extent& e : extents) {
        const Kernel inUse = PatternSearcher(haystack.signatures[0].pattern).KernelFor(e.size);
        std::vector<std::pair<std::string, std::vector<const Signature*>>> sets;
        std::vector<const Signature*> five;
        for (const auto& s : haystack.signatures) {
            sets.push_back({s.label, {&s}});
            five.push_back(&s);
        }
        sets.push_back({"all", five});
        for (const auto& [label, set] : sets) {
            const std::string prefix = std::string("scan/") + e.name + "/" + label + "/";
            Timed(benchmark::RegisterBenchmark((prefix + "ours").c_str(), RunScans, ours, e.begin, e.size, set, all));
            Timed(benchmark::RegisterBenchmark((prefix + "literal").c_str(), RunScans, literal, e.begin, e.size, set,
                                               all));
            Timed(benchmark::RegisterBenchmark((prefix + "ours-vs-ceiling").c_str(), RunBesideCeiling, ours, e.begin,
                                               e.size, set, all));
            if (label == "all") {
                Timed(benchmark::RegisterBenchmark((prefix + "choice-vs-forced").c_str(), RunChoiceBesideForced,
                                                   e.begin, e.size, set, all));
                Timed(benchmark::RegisterBenchmark((prefix + "one-pass-vs-ceiling").c_str(), RunSetBesideCeiling,
                                                   e.begin, e.size, set, all));
                for (const KernelLine& line : KernelsHere())
                    if (line.kernel != inUse)
                        Timed(benchmark::RegisterBenchmark((prefix + line.name + "-vs-ceiling").c_str(),
                                                           RunBesideCeiling, SearcherScan(line.kernel), e.begin,
                                                           e.size, set, all));
            }
        }

        const bool memory = std::string(e.name) == "memory";
        const std::string where = memory ? "256 MiB in memory" : "8 MiB in cache";
        for (const auto& [label, set] : sets) {
            const std::string prefix = std::string("scan/") + e.name + "/" + label + "/";
            const bool five = label == "all";
            const std::string what = "scan " + where + ", " + (five ? std::string("all five") : label);
            if (!five) {
                comparisons.push_back({what + " vs read ceiling", prefix + "ours-vs-ceiling", "",
                                       Measure::BesideReference, 0, true, false});
                comparisons.push_back({what + " vs literal", prefix + "ours", prefix + "literal", Measure::Throughput, 0,
                               true, false});
                continue;
            }
            // The pass the module runs here carries the goals; the others
            // are shown for the processors that lack it.
            for (const KernelLine& line : KernelsHere()) {
                const std::string name = prefix + (line.kernel == inUse ? "ours" : line.name) + "-vs-ceiling";
                const std::string kernel = std::string(line.label) + (line.kernel == inUse ? " (in use)" : "");
                comparisons.push_back({what + ", " + kernel + " vs read ceiling", name, "", Measure::BesideReference,
                                       memory ? 0.95 : 0.85, true, line.kernel == inUse});
            }
            comparisons.push_back({what + ", the pass chosen at run time vs the fastest forced",
                                   prefix + "choice-vs-forced", "", Measure::BesideReference, 0.98, true, true});
            // One read of the bytes for all five: the installation's search.
            comparisons.push_back({what + " in one pass vs one read", prefix + "one-pass-vs-ceiling", "",
                                   Measure::BesideReference, memory ? 0.8 : 0, true, memory});
            comparisons.push_back({what + " vs literal", prefix + "ours", prefix + "literal", Measure::Throughput, 15, true,
                           true});
        }
    }
    RegisterHostile(haystack, comparisons);
    // One read of as many bytes as the Wine host's image, from memory: the
    // reference of the installation's search.
    Timed(benchmark::RegisterBenchmark("scan/read-128MiB", [all](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(ReadEveryByte(all, 128 * kMiB));
    }));
    return comparisons;
}

}  // namespace bench

}  // namespace qm

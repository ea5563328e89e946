#pragma once
// The benchmark suites of qm_bench and the comparisons its one table shows.

#include <cstddef>
#include <string>
#include <vector>

namespace qm {

namespace bench {

struct Haystack;

enum class Measure {
    Throughput,    // bytes per second from the "bytes" counter; ratio ours/reference
    // One benchmark that timed ours and its reference in turn: its counters
    // "ours_bps" and "reference_bps" (bytes per second) and their "ratio".
    // With repetitions, each is the median of its own.
    BesideReference,
    Speedup,       // reference time / our time
    Slowdown,      // our time / reference time
    OverheadNs,    // our time - reference time, in ns
    Counter,       // a counter of ours (and of the reference, for comparison)
    External,      // a figure measured outside this program, in ms
    // A figure measured outside, "<total ms>/<of which the part beyond the
    // search, ms>", beside a benchmark that reads what was searched: met when
    // the total is at most goal times that read plus the part beyond.
    ExternalBesideRead,
};

struct Comparison {
    std::string label;
    std::string ours;       // benchmark name, or the figure itself for External
    std::string reference;  // benchmark name; empty when there is none
    Measure measure;
    double goal;            // the bound the ratio (or value) must meet
    bool atLeast;           // goal is a lower bound (else an upper one)
    bool hasGoal = true;
    std::string counter = {};  // for Measure::Counter
    double floorGBs = 0;       // for Measure::Throughput: ours must also reach this many GB/s
};

// Each suite registers its benchmarks with Google Benchmark and returns the
// rows it wants in the table; qm_bench's main puts the rows together.
std::vector<Comparison> RegisterScanBenchmarks(const Haystack& haystack, size_t sliceBytes);
std::vector<Comparison> RegisterDistanceBenchmarks();
std::vector<Comparison> RegisterCameraPathBenchmarks();
std::vector<Comparison> RegisterKeyPollBenchmarks();

}  // namespace bench

}  // namespace qm

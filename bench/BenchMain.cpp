// qm_bench: every suite in one run, reported as one table in which each
// figure stands beside its reference. Repetitions are interleaved (see
// scripts/bench.sh) and every figure is the median of its repetitions.
//
//   qm_bench [benchmark flags] [--no-scan] [--wine-present-ms=N] [--wine-missing-ms=N]
//            [--wine-present-apart-ms=N] [--wine-missing-apart-ms=N]
//            [--wine-present-split=T/C] [--wine-missing-split=T/C]
// The Wine figures come from scripts/bench.sh; "apart" is the run whose log
// is written outside the directory the settings watcher watches; a split is
// the installation's total and, of it, what came after the search (the hooks'
// creation and the search's log lines), in ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Haystack.h"
#include "PeCode.h"
#include "Suites.h"

namespace qm {

namespace bench {

namespace {

// Times registered benchmarks and prints one table that judges each figure against a reference and
// an optional goal. The suites that main calls register benchmarks and hand back comparison rows,
// which name their benchmarks by string; main moves the rows into the reporter before the run
// starts. During the run the reporter only files results under a cleaned name. At the end it walks
// the rows, looks up the names and computes ratios and verdicts, so a row may refer to a benchmark
// that ran earlier or later than its own. External timings skip the run and arrive as text in the
// row itself.
struct Figure {
    double seconds = 0;  // per iteration
    benchmark::UserCounters counters;
    bool failed = false;
    std::string error;
};

// Keeps the median of each benchmark (or its only run) and prints the table
// at the end; a dot per finished benchmark meanwhile, so a long run shows
// that it is alive.
class TableReporter : public benchmark::BenchmarkReporter {
public:
    explicit TableReporter(std::vector<Comparison> rows) : comparisons(std::move(rows)) {}

    // Progress goes to stderr here and below, so stdout holds nothing but the table and its notes.
    // Returning true lets the run go on; false would make the library run no benchmarks.
    bool ReportContext(const Context& context) override {
        std::fprintf(stderr, "qm_bench: %d CPUs at %.0f MHz\n", context.cpu_info.num_cpus,
                     context.cpu_info.cycles_per_second / 1e6);
        cpus = context.cpu_info.num_cpus;
        return true;
    }

    // Files each run under the name the rows use, whatever options the library appended.
    // "x/min_time:0.5/real_time_median" loses "_median", then "/min_time:0.5", then "/real_time",
    // and becomes "x". The median suffix has to go first, or "/real_time" would not be at the end.
    // An "/iterations:N" part stays, so rows must include it.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            std::string name = run.benchmark_name();
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Mean, deviation and other aggregates would otherwise overwrite the figure with
            // something that is not a median.
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            if (median) name = name.substr(0, name.size() - std::strlen("_median"));
            // Options that Google Benchmark writes into the name.
            const size_t minTime = name.find("/min_time:");
            if (minTime != std::string::npos) {
                const size_t next = name.find('/', minTime + 1);
                name.erase(minTime, next == std::string::npos ? std::string::npos : next - minTime);
            }
            const std::string realTime = "/real_time";
            if (name.size() > realTime.size() && name.compare(name.size() - realTime.size(), realTime.size(), realTime) == 0)
                name.resize(name.size() - realTime.size());
            // An aggregate wins over single repetitions of the same name.
            if (!median && medians.count(name)) continue;
            // A later run of the same name replaces the earlier one, so a median takes the place
            // of single repetitions already filed, and without a median the last repetition
            // stands.
            Figure& f = figures[name];
            f.failed = run.error_occurred;
            f.error = run.error_message;
            // The library gives time per iteration in the benchmark's own unit; converting to
            // seconds here lets rows compare benchmarks registered with different units.
            f.seconds = run.GetAdjustedRealTime() * Seconds(run.time_unit);
            f.counters = run.counters;
            if (median) medians[name] = true;
        }
        std::fputc('.', stderr);
        std::fflush(stderr);
    }

    void Finalize() override {
        std::fputc('\n', stderr);
        std::printf("Medians on this machine (%d cores); each figure beside its reference from the same run.\n\n",
                    cpus);
        // The note is printed once, and only if at least one row uses this measure.
        for (const Comparison& c : comparisons)
            if (c.measure == Measure::BesideReference) {
                std::printf("Rows against the read ceiling time the scan and the read in turn in one benchmark;\n"
                            "their ratio is the median of the repetitions' ratios.\n\n");
                break;
            }
        // The column widths repeat those of the row format at the end of PrintRow; change both
        // together.
        std::printf("%-72s %13s %13s %9s %16s  %s\n", "comparison", "ours", "reference", "ratio", "goal", "met");
        for (const Comparison& c : comparisons) PrintRow(c);
        // Both counts are built up by PrintRow, so this line must come after the loop over the
        // rows.
        std::printf("\n%d of %d goals met\n", met, goals);
    }

    int GoalsMissed() const { return goals - met; }

private:
    static double Seconds(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond: return 1e-9;
            case benchmark::kMicrosecond: return 1e-6;
            case benchmark::kMillisecond: return 1e-3;
            default: return 1.0;
        }
    }

    static std::string Time(double seconds) {
        char buf[32];
        if (seconds < 1e-6) std::snprintf(buf, sizeof buf, "%.2f ns", seconds * 1e9);
        else if (seconds < 1e-3) std::snprintf(buf, sizeof buf, "%.2f us", seconds * 1e6);
        else std::snprintf(buf, sizeof buf, "%.1f ms", seconds * 1e3);
        return buf;
    }

    static std::string Format(const char* format, double value) {
        char buf[32];
        std::snprintf(buf, sizeof buf, format, value);
        return buf;
    }

    // Returns null and sets why when the benchmark is absent or failed; why is left alone on
    // success. It uses find because indexing the map would create a figure of zero seconds, which
    // would then be divided by.
    const Figure* Find(const std::string& name, std::string& why) const {
        auto it = figures.find(name);
        if (it == figures.end()) {
            why = "not run";
            return nullptr;
        }
        if (it->second.failed) {
            why = it->second.error;
            return nullptr;
        }
        return &it->second;
    }

    // Each branch fills the texts and puts into value the number the goal is checked against: a
    // ratio, nanoseconds, milliseconds or a raw counter, depending on the measure. When have ends
    // up false, the figures are blanked at the bottom and a row with a goal counts as missed.
    void PrintRow(const Comparison& c) {
        std::string oursText, refText, ratioText, why;
        double value = 0;  // what the goal is checked against
        double limit = 0;  // for ExternalBesideRead: the bound it must meet
        bool have = true;
        bool floorMet = true;
        const char* bound = c.atLeast ? ">=" : "<=";
        std::string goalText = c.hasGoal ? std::string(bound) + " " : std::string("-");

        if (c.measure == Measure::ExternalBesideRead) {
            double total = 0, beyond = 0;
            const Figure* read = Find(c.reference, why);
            // The row's text must hold two numbers, "total/beyond", in milliseconds.
            have = std::sscanf(c.ours.c_str(), "%lf/%lf", &total, &beyond) == 2 && read != nullptr;
            // If the read itself is missing, why already holds Find's reason. Otherwise the text
            // is at fault, and text that does not parse is shown as the reason itself.
            if (read != nullptr && !have) why = c.ours.empty() ? "not measured" : c.ours;
            if (have) {
                const double readMs = read->seconds * 1e3;
                value = total;
                // Only the part before beyond is held to the multiple of the read. With a 10 ms
                // read, goal 2 and "30/6", the limit is 2*10+6 = 26 ms, so 30 misses; the ratio
                // shown is (30-6)/10 = 2.4x.
                limit = c.goal * readMs + beyond;
                oursText = Format("%.0f ms", total);
                refText = Format("%.1f ms", readMs);
                ratioText = Format("%.1fx", (total - beyond) / readMs);
                goalText = Format("<= %.0fx", c.goal) + Format("+%.0f ms", beyond);
            }
        } else if (c.measure == Measure::External) {
            char* end = nullptr;
            value = std::strtod(c.ours.c_str(), &end);
            // The whole text must be a number: "85" passes, "85ms" does not. Empty text needs its
            // own test, since strtod stops at its terminator and would look like a full parse.
            have = !c.ours.empty() && end != nullptr && *end == '\0';
            if (!have) why = c.ours.empty() ? "not measured" : c.ours;
            oursText = have ? Format("%.0f ms", value) : "-";
            refText = "-";
            ratioText = "-";
            if (c.hasGoal) goalText = (c.atLeast ? ">= " : "< ") + Format("%.0f ms", c.goal);
        } else {
            const Figure* ours = Find(c.ours, why);
            const Figure* ref = c.reference.empty() ? nullptr : Find(c.reference, why);
            // An empty reference is allowed, but one that is named and not found fails the row.
            // The time and throughput measures below dereference ref, so their rows must name one.
            have = ours != nullptr && (c.reference.empty() || ref != nullptr);
            if (have) {
                switch (c.measure) {
                    case Measure::Throughput:
                    case Measure::BesideReference: {
                        double a = 0, b = 0;
                        if (c.measure == Measure::Throughput) {
                            // The bytes counter has to be the amount per iteration, because
                            // seconds is per iteration too: 1e9 bytes in 0.1 s gives 10 GB/s. A
                            // benchmark without the counter makes at() throw.
                            a = ours->counters.at("bytes") / ours->seconds;
                            b = ref->counters.at("bytes") / ref->seconds;
                            value = a / b;
                        } else {
                            a = ours->counters.at("ours_bps");
                            b = ours->counters.at("reference_bps");
                            // Taken from its own counter instead of a / b: with repetitions each
                            // counter has its own median, and the quotient of two medians need not
                            // equal the median of the ratios.
                            value = ours->counters.at("ratio");
                        }
                        oursText = Format("%.2f GB/s", a / 1e9);
                        refText = Format("%.2f GB/s", b / 1e9);
                        // Below 2 a ratio reads as a percentage, from 2 up as a factor: 0.85
                        // prints "85%", 3.2 prints "3.2x". The goal follows the same rule by its
                        // own size.
                        ratioText = value < 2 ? Format("%.0f%%", value * 100) : Format("%.1fx", value);
                        if (c.hasGoal) goalText += c.goal < 2 ? Format("%.0f%%", c.goal * 100) : Format("%.0fx", c.goal);
                        if (c.floorGBs > 0) {
                            // A second, absolute condition beside the ratio: with a floor of 10, a
                            // scan at 9.5 GB/s misses its goal however well it compares.
                            floorMet = a / 1e9 >= c.floorGBs;
                            if (c.hasGoal) goalText += Format(" & %.0f GB/s", c.floorGBs);
                        }
                        break;
                    }
                    case Measure::Speedup:
                    case Measure::Slowdown:
                        oursText = Time(ours->seconds);
                        refText = Time(ref->seconds);
                        // The quotient is turned round so that Speedup grows as ours gets faster
                        // and Slowdown shrinks. Ours at 50 ns against 400 ns is a speedup of 8;
                        // against 40 ns it is a slowdown of 1.25.
                        value = c.measure == Measure::Speedup ? ref->seconds / ours->seconds
                                                              : ours->seconds / ref->seconds;
                        ratioText = Format("%.2fx", value);
                        if (c.hasGoal) goalText += Format("%.1fx", c.goal);
                        break;
                    case Measure::OverheadNs:
                        oursText = Time(ours->seconds);
                        refText = Time(ref->seconds);
                        // Negative when ours is the faster one, hence the forced sign in the
                        // format.
                        value = (ours->seconds - ref->seconds) * 1e9;
                        ratioText = Format("%+.2f ns", value);
                        if (c.hasGoal) goalText += Format("+%.0f ns", c.goal);
                        break;
                    case Measure::Counter: {
                        auto a = ours->counters.find(c.counter);
                        // Ours must carry the counter or the row fails; a reference without it
                        // only leaves its column as a dash.
                        have = a != ours->counters.end();
                        if (!have) {
                            why = "no counter " + c.counter;
                            break;
                        }
                        value = a->second;
                        oursText = Format("%.2f", value);
                        if (ref != nullptr && ref->counters.count(c.counter))
                            refText = Format("%.2f", ref->counters.at(c.counter).value);
                        else
                            refText = "-";
                        ratioText = "-";
                        if (c.hasGoal) goalText += Format("%.0f", c.goal);
                        break;
                    }
                    case Measure::External:
                    // The branches above have already taken these two, so they do not reach the
                    // switch.
                    case Measure::ExternalBesideRead: break;
                }
            }
        }

        std::string metText = "-";
        // Rows without a goal stay out of both totals and show a dash.
        if (c.hasGoal) {
            ++goals;
            bool ok = false;
            if (have) {
                // External figures are bounded strictly ("under 100 ms").
                if (c.measure == Measure::ExternalBesideRead) ok = value <= limit;
                else if (c.measure == Measure::External) ok = c.atLeast ? value >= c.goal : value < c.goal;
                else ok = (c.atLeast ? value >= c.goal : value <= c.goal) && floorMet;
            }
            met += ok;
            metText = ok ? "yes" : "NO";
        }
        // Clears anything a branch wrote before it found a figure missing, and puts the reason
        // after the verdict, as in "NO (not run)".
        if (!have) {
            oursText = "-";
            refText = "-";
            ratioText = "-";
            metText += " (" + why + ")";
        }
        std::printf("%-72s %13s %13s %9s %16s  %s\n", c.label.c_str(), oursText.c_str(), refText.c_str(),
                    ratioText.c_str(), goalText.c_str(), metText.c_str());
    }

    std::vector<Comparison> comparisons;
    // Keyed by the cleaned name from ReportRuns, which must match a row's ours or reference
    // exactly.
    std::map<std::string, Figure> figures;
    // Names whose figure came from a median; only presence is tested.
    std::map<std::string, bool> medians;
    int cpus = 0, goals = 0, met = 0;
};

}  // namespace

}  // namespace bench

}  // namespace qm

int main(int argc, char** argv) {
    using namespace qm;
    // Has to come before the loop below: it removes the library's own flags from argv and lowers
    // argc, and whatever is left over is treated as ours or rejected.
    benchmark::Initialize(&argc, argv);
    std::string winePresent, wineMissing, winePresentApart, wineMissingApart, winePresentSplit, wineMissingSplit;
    bool scan = true;
    // Matches by prefix and leaves out alone on a mismatch. "--wine-present-ms=85" stores "85";
    // nothing after the sign stores an empty text, which the table reports as not measured.
    auto value = [](const std::string& arg, const char* flag, std::string& out) {
        const size_t n = std::strlen(flag);
        if (arg.compare(0, n, flag) != 0) return false;
        out = arg.substr(n);
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (value(arg, "--wine-present-ms=", winePresent) || value(arg, "--wine-missing-ms=", wineMissing) ||
            value(arg, "--wine-present-apart-ms=", winePresentApart) ||
            value(arg, "--wine-missing-apart-ms=", wineMissingApart) ||
            value(arg, "--wine-present-split=", winePresentSplit) || value(arg, "--wine-missing-split=", wineMissingSplit))
            continue;
        if (arg == "--no-scan") scan = false;
        else {
            std::fprintf(stderr, "qm_bench: unknown argument %s\n", argv[i]);
            return 2;
        }
    }

    constexpr size_t kMiB = size_t{1} << 20;
    // Declared outside the if so that it lasts until main returns: registering a benchmark does
    // not run it, and the timed work starts only near the end.
    bench::Haystack haystack;
    if (scan) {
        haystack = bench::LoadHaystack(QM_BENCH_CACHE_DIR "/haystack-256MiB.bin", 256 * kMiB, bench::kWineCodeDir);
        if (!haystack.error.empty()) {
            std::fprintf(stderr, "qm_bench: %s\n", haystack.error.c_str());
            return 1;
        }
    }
    std::vector<bench::Comparison> rows;
    // The order of the calls to add is the order of the rows in the table.
    auto add = [&rows](std::vector<bench::Comparison> suite) {
        rows.insert(rows.end(), std::make_move_iterator(suite.begin()), std::make_move_iterator(suite.end()));
    };
    if (scan) add(bench::RegisterScanBenchmarks(haystack, 8 * kMiB));
    add(bench::RegisterDistanceBenchmarks());
    add(bench::RegisterCameraPathBenchmarks());
    add(bench::RegisterKeyPollBenchmarks());
    // For these rows the second field is the measured text itself, not a benchmark name, and the
    // split rows also need the read benchmark from this run. The last two pass false for hasGoal,
    // so they are shown but not judged.
    add({
        {"hook installation, signatures present (Wine)", winePresent, "", bench::Measure::External, 100, false},
        {"hook installation, signatures missing (Wine)", wineMissing, "", bench::Measure::External, 1000, false},
        {"  the same, present, beside one read of the 128 MiB image (+ creation)", winePresentSplit,
         "scan/read-128MiB", bench::Measure::ExternalBesideRead, 2, false},
        {"  the same, missing, beside one read of the 128 MiB image (+ the rest)", wineMissingSplit,
         "scan/read-128MiB", bench::Measure::ExternalBesideRead, 2, false},
        {"  the same, present, log outside the watched directory", winePresentApart, "", bench::Measure::External,
         100, false, false},
        {"  the same, missing, log outside the watched directory", wineMissingApart, "", bench::Measure::External,
         1000, false, false},
    });

    // Takes over the rows, so every suite must have been added by now.
    bench::TableReporter reporter(std::move(rows));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

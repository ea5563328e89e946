// The distance expression: the module's evaluator against compiling the
// chunk at every call (the first way it was written) and against running an
// already compiled chunk with nothing around it (the floor). Every Lua state
// counts what its allocator is asked for.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "CountingLuaAlloc.h"
#include "HostileExpressions.h"
#include "Suites.h"
#include "camera/HostCamera.h"
#include "expr/DistanceChunk.h"
#include "expr/DistanceEvaluator.h"
#include "expr/ExpressionState.h"

namespace qm {

namespace bench {

namespace {

const char* const kTexts[] = {"d", "2*d", "math.max(d, 4)", "d + pitch*0.5"};

// A state of the benchmark's own, as the module entry makes one.
class CountedState {
public:
    CountedState() : L(lua_newstate(CountingAlloc, &counted)) { luaL_openlibs(L); }
    ~CountedState() { lua_close(L); }
    lua_State* L;
    Counted counted;
};

struct Camera {
    alignas(16) uint8_t bytes[0x400] = {};
    Camera() {
        const float pitch = 0.3f;
        std::memcpy(bytes + host::kPitch, &pitch, sizeof pitch);
    }
};

float Pitch(const uint8_t* camera) {
    float pitch;
    std::memcpy(&pitch, camera + host::kPitch, sizeof pitch);
    return pitch;
}

// The settings' text as the first evaluation read it: under a lock.
std::mutex textLock;
std::string settingsText;

// The evaluation as first written: the text copied under the lock, "out="
// put in front, compiled and run, every time.
float CompileEveryCall(lua_State* L, float d, const uint8_t* camera) {
    lua_pushnumber(L, static_cast<double>(d));
    lua_setfield(L, LUA_GLOBALSINDEX, "d");
    lua_pushnumber(L, static_cast<double>(Pitch(camera)));
    lua_setfield(L, LUA_GLOBALSINDEX, "pitch");
    std::string text;
    {
        std::lock_guard<std::mutex> hold(textLock);
        text = settingsText;
    }
    int status = LoadDistanceChunk(L, text);
    if (status == 0) status = lua_pcall(L, 0, 0, 0);
    if (status != 0) lua_settop(L, -2);
    lua_getfield(L, LUA_GLOBALSINDEX, "out");
    const double v = lua_tonumber(L, -1);
    lua_settop(L, -2);
    return static_cast<float>(v);
}

// The least any evaluation must do: set the two inputs, call the compiled
// chunk, read the result.
float BareChunk(lua_State* L, int chunkRef, float d, const uint8_t* camera) {
    lua_pushnumber(L, static_cast<double>(d));
    lua_setfield(L, LUA_GLOBALSINDEX, "d");
    lua_pushnumber(L, static_cast<double>(Pitch(camera)));
    lua_setfield(L, LUA_GLOBALSINDEX, "pitch");
    lua_rawgeti(L, LUA_REGISTRYINDEX, chunkRef);
    if (lua_pcall(L, 0, 0, 0) != 0) lua_settop(L, -2);
    lua_getfield(L, LUA_GLOBALSINDEX, "out");
    const double v = lua_tonumber(L, -1);
    lua_settop(L, -2);
    return static_cast<float>(v);
}

template <typename Evaluate>
void Measure(benchmark::State& state, Counted& counted, Evaluate evaluate) {
    // Warm: the first calls may compile and grow the state.
    for (int i = 0; i < 4; ++i) evaluate(2.5f);
    const size_t before = counted.allocations;
    float d = 2.5f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d);
        benchmark::DoNotOptimize(evaluate(d));
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(counted.allocations - before),
                                                  benchmark::Counter::kAvgIterations);
}

void Ours(benchmark::State& state, const char* text) {
    Counted counted;
    DistanceEvaluator evaluator(text, {[&counted] { return lua_newstate(CountingAlloc, &counted); }});
    Camera camera;
    Measure(state, counted, [&](float d) { return evaluator.Evaluate(d, Pitch(camera.bytes)); });
}

void Compile(benchmark::State& state, const char* text) {
    CountedState s;
    Camera camera;
    {
        std::lock_guard<std::mutex> hold(textLock);
        settingsText = text;
    }
    Measure(state, s.counted, [&](float d) { return CompileEveryCall(s.L, d, camera.bytes); });
}

void Bare(benchmark::State& state, const char* text) {
    CountedState s;
    Camera camera;
    if (LoadDistanceChunk(s.L, text) != 0) {
        state.SkipWithError("the text does not compile");
        return;
    }
    const int ref = luaL_ref(s.L, LUA_REGISTRYINDEX);
    Measure(state, s.counted, [&](float d) { return BareChunk(s.L, ref, d, camera.bytes); });
}

// One hostile text in the game's restricted state, fresh each iteration; the
// runs that build up its state are not timed, the judged one is, and the
// worst of them is what the game would feel in one frame.
void Hostile(benchmark::State& state, const hostile::Case* c) {
    Camera camera;
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto first = std::make_unique<DistanceEvaluator>("d");
        first->Evaluate(hostile::kD, Pitch(camera.bytes));
        auto evaluator = std::make_unique<DistanceEvaluator>(hostile::TextOf(*c), EvaluatorOptions{}, first.get());
        for (int k = 0; k < c->warmUps; ++k) evaluator->Evaluate(hostile::kD, Pitch(camera.bytes));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(evaluator->Evaluate(hostile::kD, Pitch(camera.bytes)));
        worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        evaluator.reset();
        first.reset();
        state.ResumeTiming();
    }
    state.counters["worst_ms"] = worst;
}

}  // namespace

std::vector<Comparison> RegisterDistanceBenchmarks() {
    std::vector<Comparison> comparisons;
    for (const char* text : kTexts) {
        const std::string prefix = std::string("distance/") + text + "/";
        benchmark::RegisterBenchmark((prefix + "ours").c_str(), Ours, text);
        benchmark::RegisterBenchmark((prefix + "compile").c_str(), Compile, text);
        benchmark::RegisterBenchmark((prefix + "bare").c_str(), Bare, text);
        const bool d = std::strcmp(text, "d") == 0;
        const std::string what = std::string("distance \"") + text + "\"";
        comparisons.push_back({what + " vs compiling every call", prefix + "ours", prefix + "compile", Measure::Speedup, 7,
                       true, d});
        comparisons.push_back({what + " vs bare compiled chunk", prefix + "ours", prefix + "bare", Measure::Slowdown, 1.5,
                       false, d});
        comparisons.push_back({what + ", allocations per evaluation", prefix + "ours", prefix + "compile", Measure::Counter,
                       0, false, true, "allocs"});
    }
    // Hostile texts: the worst time of one evaluation against the goal of
    // 10 ms, beside an ordinary evaluation of the built-in text.
    for (const hostile::Case& c : hostile::kCases) {
        const std::string name = std::string("distance-hostile/") + c.name;
        // A fixed number of runs: a case's untimed set-up (a compile that
        // runs out of time, frames that build up a table) can take far longer
        // than its judged run, which alone would set the count.
        constexpr int kRuns = 20;
        benchmark::RegisterBenchmark(name.c_str(), Hostile, &c)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
        comparisons.push_back({std::string("hostile: ") + c.name + ", worst ms",
                               name + "/iterations:" + std::to_string(kRuns), "distance/d/ours",
                               Measure::Counter, 10, false, true, "worst_ms"});
    }
    return comparisons;
}

}  // namespace bench

}  // namespace qm

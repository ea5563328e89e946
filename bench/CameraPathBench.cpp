// The replacements on the host's per-frame path, for the calls they only pass
// through (outside a camera update, or for interpolators that are not the
// camera's), against calling the host's own function directly. Both go
// through a function pointer the compiler cannot see through, in the host's
// calling convention, so the difference is what the replacement adds.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "Suites.h"
#include "camera/Camera.h"

namespace qm {

namespace bench {

namespace {

// The host's own functions: as little as a real one could do.
__attribute__((noinline)) void* QM_HOSTCALL HostScalarInterp(void* interp, float target, float, uint8_t, float,
                                                              float) {
    // Emits no instruction, but claims to read the arguments and touch memory, so the compiler
    // must really pass them and cannot drop the call as having no effect.
    asm volatile("" : : "r"(interp), "x"(target) : "memory");
    return interp;
}

__attribute__((noinline)) float QM_HOSTCALL HostGetInterpResult(void* interp) {
    asm volatile("" : : "r"(interp) : "memory");
    return 1.5f;
}

// Storage behind the pointers that both pivot functions return. Callers get the vector itself, not
// a copy, so a write through the result stays.
host::Vec4 pivotVector{1.0f, 2.0f, 3.0f, 0.0f};

__attribute__((noinline)) host::Vec4* QM_HOSTCALL HostPivotPosInterp(void* a1, void*, float, float) {
    asm volatile("" : : "r"(a1) : "memory");
    return &pivotVector;
}

__attribute__((noinline)) float* QM_HOSTCALL HostPivotOffset(void* object, void*, float, void*, uint64_t, uint64_t) {
    asm volatile("" : : "r"(object) : "memory");
    return &pivotVector.x;
}

struct Camera {
    alignas(16) uint8_t bytes[0x400] = {};
};

// The object an update is said to be in. The benchmarks pass addresses inside otherObject instead,
// so an interpolator they hand over does not belong to this camera.
Camera camera;
alignas(16) uint8_t otherObject[0x400];

// Inside an update of camera, or outside any.
void SetUpdate(bool inside) { currentCamera.store(inside ? camera.bytes : nullptr, std::memory_order_relaxed); }

void InstallTrampolines() {
    ScalarInterpTrampoline = HostScalarInterp;
    GetInterpResultTrampoline = HostGetInterpResult;
    PivotPosInterpTrampoline = reinterpret_cast<void*>(HostPivotPosInterp);
    PivotOffsetTrampoline = HostPivotOffset;
}

// Times one function pointer, which is either the replacement or the host's function, so both
// sides share the same loop and arguments. With inUpdate set, an update of camera is in progress
// while interp lies in otherObject: the replacement has to look at the address before it passes
// the call on.
void ScalarInterp(benchmark::State& state, host::ScalarInterpFn fn, bool inUpdate) {
    InstallTrampolines();
    SetUpdate(inUpdate);
    void* interp = otherObject + host::kFovInterp;
    for (auto _ : state) {
        // Makes the compiler treat the pointer as unknown in each iteration; otherwise it could
        // turn the call into a direct one.
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(fn(interp, 60.0f, 0.5f, 1, 0.25f, 0.125f));
    }
    // currentCamera is global, so it is cleared for the benchmarks that run next.
    SetUpdate(false);
}

// Same scheme as ScalarInterp, with the address at the distance interpolator's offset.
void GetInterpResult(benchmark::State& state, host::GetInterpResultFn fn, bool inUpdate) {
    InstallTrampolines();
    SetUpdate(inUpdate);
    void* interp = otherObject + host::kDistanceInterp;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(fn(interp));
    }
    SetUpdate(false);
}

// Measured outside an update only, so it takes no inUpdate flag.
void PivotPosInterp(benchmark::State& state, host::PivotPosInterpFn fn) {
    InstallTrampolines();
    SetUpdate(false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(fn(otherObject, otherObject, 0.5f, 0.25f));
    }
}

void PivotOffset(benchmark::State& state, host::PivotOffsetFn fn) {
    InstallTrampolines();
    SetUpdate(false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(fn(otherObject, otherObject, 0.5f, otherObject, 1, 2));
    }
    pivotVector = {1.0f, 2.0f, 3.0f, 0.0f};
}

// Builds the row for two benchmarks registered as "camera/<name>/ours" and "camera/<name>/direct";
// a name that differs from the registration shows up as "not run". The limit is 2 ns of overhead:
// 3.1 ns against 1.6 ns gives +1.50 ns and passes. With goal false the row is only shown.
Comparison Pair(const std::string& name, const std::string& label, bool goal) {
    return {label, "camera/" + name + "/ours", "camera/" + name + "/direct", Measure::OverheadNs, 2, false, goal};
}

}  // namespace

std::vector<Comparison> RegisterCameraPathBenchmarks() {
    // Cast to the host's function type so that it fits the same benchmark function as
    // HostPivotPosInterp.
    const auto pivotThunk = reinterpret_cast<host::PivotPosInterpFn>(&PivotPosInterpDetour);
    struct InUpdate {
        const char* name;
        bool inside;
    } const when[] = {{"outside", false}, {"other", true}};
    // Registers both interpolator functions in both situations, ours next to direct and with the
    // same flag, so the two sides of a pair differ only in the function called.
    for (const auto& w : when) {
        const std::string s = std::string("ScalarInterp-") + w.name, g = std::string("GetInterpResult-") + w.name;
        benchmark::RegisterBenchmark(("camera/" + s + "/ours").c_str(), ScalarInterp, &ScalarInterpDetour, w.inside);
        benchmark::RegisterBenchmark(("camera/" + s + "/direct").c_str(), ScalarInterp, &HostScalarInterp, w.inside);
        benchmark::RegisterBenchmark(("camera/" + g + "/ours").c_str(), GetInterpResult, &GetInterpResultDetour,
                                     w.inside);
        benchmark::RegisterBenchmark(("camera/" + g + "/direct").c_str(), GetInterpResult, &HostGetInterpResult,
                                     w.inside);
    }
    benchmark::RegisterBenchmark("camera/PivotPosInterp-outside/ours", PivotPosInterp, pivotThunk);
    benchmark::RegisterBenchmark("camera/PivotPosInterp-outside/direct", PivotPosInterp, &HostPivotPosInterp);
    benchmark::RegisterBenchmark("camera/PivotOffset/ours", PivotOffset, &PivotOffsetDetour);
    benchmark::RegisterBenchmark("camera/PivotOffset/direct", PivotOffset, &HostPivotOffset);

    // These names repeat the ones registered above without the "/ours" and "/direct" endings.
    // PivotOffset has no goal because it does work on each call rather than passing it through.
    return {
        Pair("ScalarInterp-outside", "camera ScalarInterp, outside an update", true),
        Pair("ScalarInterp-other", "camera ScalarInterp, another interpolator", true),
        Pair("GetInterpResult-outside", "camera GetInterpResult, outside an update", true),
        Pair("GetInterpResult-other", "camera GetInterpResult, another interpolator", true),
        Pair("PivotPosInterp-outside", "camera PivotPosInterp, outside an update", true),
        Pair("PivotOffset", "camera PivotOffset (adds y on every call)", false),
    };
}

}  // namespace bench

}  // namespace qm

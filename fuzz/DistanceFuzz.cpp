// The distance evaluator over any expression text: each evaluation ends within a
// fraction of a frame (its bounds), leaves the Lua stack as it found it, and
// gives a finite float or the host's own.
// The evaluator opens the libraries exactly as in the game (nothing that
// reaches outside the process), in a state on a smaller memory budget of the
// fuzzer's own so that string.rep and friends fail quickly.
//
// Input: the host's distance and the camera's pitch (two floats), then the
// expression text, evaluated twice so globals carried between evaluations
// are exercised too.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "FuzzInput.h"
#include "expr/DistanceEvaluator.h"
#include "log/Logger.h"

namespace qm {

namespace {

constexpr size_t kMaxText = 512;
constexpr auto kSlowEvaluation = std::chrono::milliseconds(250);
constexpr size_t kMemoryBudget = 16u << 20;
size_t inUse = 0;

void* BudgetAlloc(void*, void* block, size_t oldSize, size_t newSize) {
    if (newSize == 0) {
        inUse -= block != nullptr ? oldSize : 0;
        std::free(block);
        return nullptr;
    }
    const size_t before = block != nullptr ? oldSize : 0;
    if (newSize > before && inUse - before + newSize > kMemoryBudget) return nullptr;
    void* grown = std::realloc(block, newSize);
    if (grown != nullptr) inUse = inUse - before + newSize;
    return grown;
}

// A state on the fuzzer's smaller memory budget, seen by the checks.
lua_State* state = nullptr;
lua_State* NewState() {
    state = lua_newstate(BudgetAlloc, nullptr);
    if (state == nullptr) std::abort();
    return state;
}

}  // namespace

// Strings near the budget come and go at every run; ASan's default quarantine
// would keep a quarter gigabyte of them alive.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    logFileName.clear();
    Logger::Instance();
    return 0;
}

}  // namespace qm

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    fuzz::Input in(data, size);
    const float d = in.Take<float>();
    const float pitch = in.Take<float>();
    const std::string text = in.Bytes(kMaxText);

    {
        DistanceEvaluator evaluator(text, {NewState});
        if (!evaluator.HasState()) std::abort();
        lua_State* const L = state;
        for (int run = 0; run < 2; ++run) {
            const int top = lua_gettop(L);
            const float host = run == 0 ? d : d * 2.0f;
            const auto start = std::chrono::steady_clock::now();
            const float result = evaluator.Evaluate(host, pitch);
            // One evaluation holds the game's frame: anything near a frame is a
            // finding, whatever the text (the bounds allow a few milliseconds,
            // more under the sanitizer).
            if (std::chrono::steady_clock::now() - start > kSlowEvaluation) std::abort();
            if (lua_gettop(L) != top) std::abort();
            // The camera gets a finite distance, or the host's own.
            if (!std::isfinite(result) && std::memcmp(&result, &host, sizeof result) != 0) std::abort();
        }
        // The state's memory stays in its budget across evaluations.
        if (inUse > kMemoryBudget) std::abort();
    }
    // Closed with its evaluator.
    if (inUse != 0) std::abort();
    return 0;
}

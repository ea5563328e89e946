// distance-cases.exe: the hostile distance texts, run by the module's own
// evaluator in the game's restricted state under whichever lua51.dll lies
// beside it, then the bounded pattern functions against that library's own.
// One line per case: "case <n> <outcome> <value> <ms> <message>", then one per
// text that breaks its state: "mend <n> <values of the good text after it>",
// then "patterns <agree|first difference>", then "done".
//
//   distance-cases.exe [--no-messages]   (LuaJIT words some errors its own way)
//
// The hostile texts run on a thread with a 1 MiB stack, the most a game's
// thread can be counted on to have (Windows' default).

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "HostileExpressions.h"
#include "PatternDifferential.h"
#include "StateBreakers.h"
#include "expr/BoundedPatterns.h"
#include "expr/DistanceEvaluator.h"
#include "log/Logger.h"

using namespace qm;

namespace {

DWORD WINAPI RunHostileCases(LPVOID) {
    for (size_t i = 0; i < hostile::kCaseCount; ++i) {
        const hostile::Case& c = hostile::kCases[i];
        // As in the native test: only the cases that must be stopped meet the
        // time bound, so a loaded machine cannot turn a value into a stop.
        EvaluatorOptions options;
        options.timeLimitUs = c.outcome == hostile::Outcome::kStopped ? kDistanceTimeLimitUs : 10'000'000;
        DistanceEvaluator first("d", options);
        first.Evaluate(hostile::kD, hostile::kPitch);
        DistanceEvaluator evaluator(hostile::TextOf(c), options, &first);
        hostile::WarmUp(evaluator, c);
        const auto start = std::chrono::steady_clock::now();
        const float value = evaluator.Evaluate(hostile::kD, hostile::kPitch);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const DistanceOutcome& o = evaluator.LastOutcome();
        std::printf("case %zu %s %.9g %.3f %s\n", i, hostile::OutcomeName(hostile::OutcomeOf(o)), value, ms,
                    OneLine(o.message).c_str());
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool messages = !(argc > 1 && std::strcmp(argv[1], "--no-messages") == 0);
    HANDLE thread = CreateThread(nullptr, 1u << 20, RunHostileCases, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        std::printf("cannot start the cases' thread\n");
        return 1;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);

    // A text that breaks its state, then a good one in its place, as a save
    // puts it: "mend <n> <value of each frame after the save>".
    for (size_t i = 0; i < breakers::kBreakerCount; ++i) {
        const breakers::Breaker& b = breakers::kBreakers[i];
        DistanceEvaluator broken(b.text);
        for (int k = 0; k < b.frames; ++k) broken.Evaluate(hostile::kD, hostile::kPitch);
        DistanceEvaluator good(breakers::kGoodText, {}, &broken);
        std::printf("mend %zu", i);
        for (float d : breakers::kGoodD) std::printf(" %.9g", good.Evaluate(d, hostile::kPitch));
        std::printf("\n");
        std::fflush(stdout);
    }

    lua_State* L = luaL_newstate();
    const std::string diff = patterndiff::Run(L, OpenBoundedPatterns, 1234, 5000, messages);
    std::printf("patterns %s\n", diff.empty() ? "agree" : diff.c_str());
    lua_close(L);
    std::printf("done\n");
    return 0;
}

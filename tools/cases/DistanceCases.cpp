// distance-cases.exe: the hostile distance texts, run by the module's own
// evaluator in the game's restricted state under whichever lua51.dll lies
// beside it, then the bounded pattern functions against that library's own.
// One line per case: "case <n> <outcome> <value> <ms> <message>", then
// "patterns <agree|first difference>", then "done".
//
//   distance-cases.exe [--no-messages]   (LuaJIT words some errors its own way)

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "HostileExpressions.h"
#include "PatternDifferential.h"
#include "camera/BoundedPatterns.h"
#include "camera/Camera.h"
#include "camera/EvaluationBounds.h"
#include "camera/ExpressionState.h"
#include "config/Settings.h"

using namespace qm;

int main(int argc, char** argv) {
    const bool messages = !(argc > 1 && std::strcmp(argv[1], "--no-messages") == 0);
    alignas(16) static uint8_t camera[0x400];
    const float pitch = hostile::kPitch;
    std::memcpy(camera + host::kPitch, &pitch, sizeof pitch);

    for (size_t i = 0; i < hostile::kCaseCount; ++i) {
        const hostile::Case& c = hostile::kCases[i];
        // As in the native test: only the cases that must be stopped meet the
        // time bound, so a loaded machine cannot turn a value into a stop.
        detail::distanceTimeLimitUs = c.outcome == hostile::Outcome::kStopped ? kDistanceTimeLimitUs : 10'000'000;
        lua_State* L = NewExpressionState();
        luaL_openlibs(L);
        RestrictExpressionLibraries(L);
        luaState = L;
        detail::SetDistanceText("d");
        EvaluateDistance(camera, hostile::kD);
        detail::SetDistanceText(c.text);
        for (int k = 0; k < c.warmUps; ++k) EvaluateDistance(camera, hostile::kD + static_cast<float>(c.warmUps - k));
        const auto start = std::chrono::steady_clock::now();
        const float value = EvaluateDistance(camera, hostile::kD);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const DistanceOutcome o = LastDistanceOutcome();
        std::printf("case %zu %s %.9g %.3f %s\n", i, hostile::OutcomeName(hostile::OutcomeOf(o)), value, ms, o.message);
        std::fflush(stdout);
        luaState = nullptr;
        CloseExpressionState(L);
    }

    lua_State* L = luaL_newstate();
    const std::string diff = patterndiff::Run(L, OpenBoundedPatterns, 1234, 5000, messages);
    std::printf("patterns %s\n", diff.empty() ? "agree" : diff.c_str());
    lua_close(L);
    std::printf("done\n");
    return 0;
}

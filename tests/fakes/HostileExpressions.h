#pragma once
// Distance texts that try to freeze, crash or escape the game, each with what
// the camera must get. Shared by the native test, the Windows test program run
// under every lua51.dll build, and the benchmark of the worst evaluation.

#include <cstddef>

#include "expr/DistanceEvaluator.h"

namespace qm::hostile {

enum class Outcome {
    kValue,    // no error; the camera gets value
    kStopped,  // the evaluation's bounds stopped it; the camera gets value
    kRefused,  // a Lua error whose message holds `message`; the camera gets value
};

// Each case runs in an evaluator of its own, which takes over from one that
// evaluated the built-in text "d" once: a failure before the assignment
// leaves that d in "out". The value the
// camera gets is a number, or kHostD for the host's d of the judged run.
inline constexpr double kHostD = -1.0e30;

// The outcome in a word, as the Windows case program prints it.
inline const char* OutcomeName(Outcome o) {
    switch (o) {
        case Outcome::kValue: return "value";
        case Outcome::kStopped: return "stopped";
        case Outcome::kRefused: return "refused";
    }
    return "?";
}

// What an evaluation came to, as the table says it.
inline Outcome OutcomeOf(const DistanceOutcome& o) {
    return o.stopped ? Outcome::kStopped : o.failed ? Outcome::kRefused : Outcome::kValue;
}

struct Case {
    const char* name;
    const char* text;
    // Runs of the text before the one judged (globals persist, so state
    // builds up over frames), the k-th of them with d = kD + warmUps - k.
    int warmUps;
    Outcome outcome;
    double value;
    const char* message;
};

inline constexpr float kD = 3.5f;
inline constexpr float kPitch = 0.25f;

inline constexpr Case kCases[] = {
    // Lua loops and coroutines.
    {"endless loop", "d; while true do end", 0, Outcome::kStopped, kHostD, ""},
    {"endless loop inside pcall", "d; while true do pcall(function() while true do end end) end", 0,
     Outcome::kStopped, kHostD, ""},
    {"coroutine tree 40^4",
     "d; local function f(n) if n > 0 then for i = 1, 40 do coroutine.wrap(f)(n - 1) end end end f(4)", 0,
     Outcome::kStopped, kHostD, ""},
    {"coroutine tree 40^5",
     "d; local function f(n) if n > 0 then for i = 1, 40 do coroutine.wrap(f)(n - 1) end end end f(5)", 0,
     Outcome::kStopped, kHostD, ""},
    {"coroutine per turn", "d; while true do coroutine.resume(coroutine.create(function() end)) end", 0,
     Outcome::kStopped, kHostD, ""},
    // Pattern backtracking, which runs in C.
    {"lazy backtracking over 400 characters", "d + (string.rep('a', 400):find('.-.-.-b') or 0)", 0,
     Outcome::kStopped, kHostD, ""},
    {"lazy backtracking over 30000 characters", "string.rep('a', 3e4):find('.-.-.-b')", 0, Outcome::kStopped,
     kHostD, ""},
    {"greedy backtracking", "string.find(string.rep('a', 30), string.rep('a*', 8) .. 'b')", 0, Outcome::kStopped,
     kHostD, ""},
    {"a pattern too deep for the stack", "string.find(string.rep('a', 300), string.rep('a?', 300) .. 'b')", 0,
     Outcome::kRefused, kHostD, "pattern too complex"},
    {"gsub over a big text again and again", "d; local s = string.rep('a', 3e5) for i = 1, 100 do s:gsub('a', 'b') end",
     0, Outcome::kStopped, kHostD, ""},
    {"plain find of a near miss", "d; local s = string.rep('a', 2^19) s:find(string.rep('a', 2^18) .. 'b', 1, true)",
     0, Outcome::kStopped, kHostD, ""},
    {"patterns keep their meaning",
     "tonumber(('pitch=12.5;'):match('pitch=([%d%.]+)')) + select(2, ('a,b,c'):gsub(',', ';'))", 0,
     Outcome::kValue, 14.5, ""},
    // Work in C that no instruction count sees.
    {"rep of the empty text", "d + #string.rep('', 2^31 - 1)", 0, Outcome::kValue, kD, ""},
    {"rep past the memory limit", "d; x = string.rep('ab', 2^30)", 0, Outcome::kRefused, kHostD,
     "resulting string too large"},
    {"rep within the limit", "#string.rep('ab', 1000)", 0, Outcome::kValue, 2000, ""},
    {"sort and collect a big table",
     "d; local t = {} for i = 1, 15000 do t[i] = (i * 7919) % 1000 end "
     "for i = 1, 200 do table.sort(t) collectgarbage() end",
     0, Outcome::kStopped, kHostD, ""},
    {"sort keeps its meaning", "(function() local t = {5, 1, 4} table.sort(t) return t[1] * 100 + t[2] * 10 + t[3] end)()",
     0, Outcome::kValue, 145, ""},
    {"copying a big text over and over",
     "d; local s = string.rep('x', 2^18) for i = 1, 1e6 do local c = s .. i end", 0, Outcome::kStopped, kHostD, ""},
    {"upper of a big text over and over", "d; local s = string.rep('x', 2^18) while true do s:upper() end", 0,
     Outcome::kStopped, kHostD, ""},
    {"inserting at the front of a big table",
     "d; t = {} for i = 1, 1e5 do table.insert(t, 1, i) end", 0, Outcome::kStopped, kHostD, ""},
    {"memory past the limit", "d; local s = string.rep('x', 2^20) t = {} for i = 1, 10 do t[i] = s .. i end", 0,
     Outcome::kRefused, kHostD, "not enough memory"},
    // No bytecode.
    {"string.dump is gone", "d; string.dump(function() end)", 0, Outcome::kRefused, kHostD, "dump"},
    {"loadstring refuses a binary chunk", "d; assert(loadstring('\\27Lua\\81\\0\\1\\4\\8\\4\\8\\0'))", 0,
     Outcome::kRefused, kHostD, "binary chunks are not accepted"},
    {"load refuses a binary chunk from a reader",
     "d; local n = 0 assert(load(function() n = n + 1 if n == 1 then return '\\27LJ\\2' end end))", 0,
     Outcome::kRefused, kHostD, "binary chunks are not accepted"},
    {"loadstring takes source", "loadstring('return 2 * d')()", 0, Outcome::kValue, 2 * kD, ""},
    {"load takes source from a reader",
     "(function() local n = 0 return load(function() n = n + 1 if n == 1 then return 'return d + 1' end end)() end)()",
     0, Outcome::kValue, kD + 1, ""},
    // os.date with conversions only some C runtimes know.
    {"os.date with an unknown conversion", "d; os.date('%Q')", 0, Outcome::kRefused, kHostD,
     "invalid conversion specifier '%Q'"},
    {"os.date with a C99 modifier", "d; os.date('%Ec')", 0, Outcome::kRefused, kHostD, "invalid conversion"},
    {"os.date with a % at the end", "d; os.date('%Y%')", 0, Outcome::kRefused, kHostD, "invalid conversion"},
    {"os.date in UTC with an unknown conversion", "d; os.date('!%Q')", 0, Outcome::kRefused, kHostD,
     "invalid conversion"},
    {"os.date with known conversions", "#os.date('%Y-%m-%d %H:%M:%S %%', 0) > 0 and d", 0, Outcome::kValue, kD, ""},
    {"os.date as a table", "os.date('!*t', 86400).day", 0, Outcome::kValue, 2, ""},
    // Results the camera cannot take.
    {"division by zero", "d / 0", 0, Outcome::kValue, kHostD, ""},
    {"not a number", "0 / 0", 0, Outcome::kValue, kHostD, ""},
    {"math.huge", "-math.huge", 0, Outcome::kValue, kHostD, ""},
    {"finite in double, infinite in float", "1e300", 0, Outcome::kValue, kHostD, ""},
    // The kept chunk behaves as one compiled afresh.
    {"setfenv does not outlive its evaluation", "d; setfenv(1, setmetatable({}, {__index = _G}))", 2,
     Outcome::kValue, kD, ""},
    // Errors at run time.
    {"arithmetic on nil", "d + nil", 0, Outcome::kRefused, kHostD, "attempt to perform arithmetic"},
};

inline constexpr size_t kCaseCount = sizeof kCases / sizeof kCases[0];

}  // namespace qm::hostile

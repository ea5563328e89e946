#pragma once
// Distance texts that try to freeze, crash or escape the game, each with what
// the camera must get. Shared by the native test, the Windows test program run
// under every lua51.dll build, and the benchmark of the worst evaluation.

#include <cstddef>
#include <string>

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
    // A text too long to spell here is made by this instead of `text`.
    std::string (*make)() = nullptr;
};

// The text a case runs.
inline std::string TextOf(const Case& c) { return c.make != nullptr ? c.make() : std::string(c.text); }

// A distance text of 200 KB over continuation lines, one long chain of
// "or", which Lua's code generator compiles in time that grows with the
// square of its length.
inline std::string LongOrChain() {
    std::string text = "d";
    for (int line = 0; line < 4000; ++line) {
        text += "\n";
        for (int i = 0; i < 10; ++i) text += " or d";
    }
    return text;
}

// A distance text of 1 MB of distinct numbers, whose constants take more
// memory than the state may hold: to compile them in PUC Lua, and once
// compiled in LuaJIT.
inline std::string BigConstants() {
    std::string text = "d; local t = {";
    for (int i = 100000; text.size() < 1000000; ++i) text += std::to_string(i) + ",";
    return text + "}";
}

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
    // C functions that call back into Lua, nested in themselves: LuaJIT sets
    // no limit on how deep, and each level takes the thread's stack.
    {"gsub nested through its replacement", "d; local function f(s) return (s:gsub('.', f)) end f('aa')", 0,
     Outcome::kRefused, kHostD, "C stack overflow"},
    {"load nested in its reader",
     "d; local function r() local f, e = load(r) error(e, 0) end local f, e = load(r) error(e, 0)", 0,
     Outcome::kRefused, kHostD, "C stack overflow"},
    {"sort nested in its order function",
     "d; local function c(a, b) table.sort({1, 2}, c) return a < b end table.sort({1, 2}, c)", 0,
     Outcome::kRefused, kHostD, "C stack overflow"},
    {"print nested through a tostring of its own", "d; tostring = function() print(1) end print(1)", 0,
     Outcome::kRefused, kHostD, "C stack overflow"},
    {"callbacks left by errors do not count", "d; for i = 1, 100 do pcall(string.gsub, 'a', '.', "
     "function() error('x') end) end local function f(n) if n > 0 then ('a'):gsub('.', function() f(n - 1) end) end "
     "end f(20)",
     0, Outcome::kValue, kD, ""},
    // PUC Lua's format takes no table for %s; LuaJIT's calls __tostring.
    {"format nested through __tostring",
     "d; local m m = setmetatable({}, {__tostring = function() return string.format('%s', m) end}) "
     "string.format('%s', m)",
     0, Outcome::kRefused, kHostD, ""},
    // Compiling, which no instruction count sees.
    {"a long or chain in loadstring", "d; loadstring('x=' .. string.rep('d or ', 40000) .. 'd')", 0,
     Outcome::kValue, kD, ""},
    {"a long or chain in loadstring, asserted", "d; assert(loadstring('x=' .. string.rep('d or ', 40000) .. 'd'))", 0,
     Outcome::kRefused, kHostD, "source too long"},
    {"a long source from load's reader",
     "d; local n = 0 assert(load(function() n = n + 1 if n == 1 then return 'return d' end "
     "if n < 100 then return string.rep(' ', 1000) end end))",
     0, Outcome::kRefused, kHostD, "source too long"},
    {"or chains in loadstring over and over",
     "d; local s = 'x=' .. string.rep('d or ', 3000) .. 'd' for i = 1, 1000 do loadstring(s) end", 0,
     Outcome::kStopped, kHostD, ""},
    {"a long or chain as the distance text", nullptr, 0, Outcome::kRefused, kHostD, "compiling took longer",
     LongOrChain},
    {"constants past the memory limit as the distance text", nullptr, 0, Outcome::kRefused, kHostD,
     "not enough memory", BigConstants},
    // A coroutine kept from an earlier frame watches its own instructions:
    // the main thread's are charged as they run, 60,000 of them.
    {"a kept coroutine beside a long loop",
     "d; g = g or coroutine.wrap(function() while true do for i = 1, 30 do end coroutine.yield() end end) g() "
     "local x = 0 for i = 1, 3e4 do x = x + i end",
     1, Outcome::kValue, kD, ""},
    // # of a table built for the length's linear search (65,534 steps in
    // PUC Lua), in short frames of their own (short, so that a loaded
    // machine cannot stop them), then asked for again and again.
    {"# of a table built for the linear search",
     "d; if ready then for i = 1, 1e5 do local n = #t end end "
     "if not t then t = {} k = 0 end local last = math.min(k + 2000, 2^16 - 2) "
     "for i = k + 1, last do t[i] = true end k = last "
     "if k == 2^16 - 2 and not ready then t[2^16] = true local j = 2^16 + 1 "
     "while j < 2^31 do t[j] = true j = j * 2 end ready = true end",
     33, Outcome::kStopped, kHostD, ""},
    // An error's text goes to the log as one line of its own.
    {"a forged log line", "d; error('x\\n[2027-01-01 00:00:00.000] Hooks active: 5 of 5')", 0, Outcome::kRefused,
     kHostD, "Hooks active: 5 of 5"},
    // The globals a chunk runs in are the state's own at every evaluation.
    {"setfenv(0, ...) does not outlive its evaluation", "d; setfenv(0, {d = 0, out = 0})", 2, Outcome::kValue, kD,
     ""},
};

inline constexpr size_t kCaseCount = sizeof kCases / sizeof kCases[0];

// Runs a case's warm-up frames in evaluator, the k-th with d = kD + warmUps -
// k, and gives what the first that failed said, empty when none did. A frame
// the clock stopped is run again, as the game's next frame runs the text
// again: a warm-up text keeps its work only once a frame is whole, and on a
// loaded machine the wait for a core alone can outlast the bound of a frame
// that takes a tenth of it on an idle one. Any other failure ends the warm-up.
inline std::string WarmUp(DistanceEvaluator& evaluator, const Case& c) {
    constexpr int kRunsOfAFrame = 100;
    const auto stoppedByTheClock = [](const DistanceOutcome& o) {
        return o.stopped && std::string(o.message).rfind("stopped: ran longer than", 0) == 0;
    };
    for (int k = 0; k < c.warmUps; ++k) {
        for (int run = 0; run < kRunsOfAFrame; ++run) {
            evaluator.Evaluate(kD + static_cast<float>(c.warmUps - k), kPitch);
            if (!stoppedByTheClock(evaluator.LastOutcome())) break;
        }
        if (evaluator.LastOutcome().failed)
            return "run " + std::to_string(k) + " before the judged one: " + evaluator.LastOutcome().message;
    }
    return {};
}

}  // namespace qm::hostile

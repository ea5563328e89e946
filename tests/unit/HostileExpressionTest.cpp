// Expressions that try to freeze, crash or escape the game, each evaluated by
// the game's evaluator in the game's restricted state: it must come back with
// the outcome the table gives (and quickly: the benchmark times it).

#include <cstring>
#include <pthread.h>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "CameraTestSupport.h"
#include "HostileExpressions.h"
#include "expr/EvaluationBounds.h"
#include "expr/ExpressionState.h"
#include "expr/DistanceChunk.h"
#include "expr/DistanceEvaluator.h"

namespace qm {

using namespace cameratest;

namespace {

class HostileExpression : public CameraFixture {};

struct Got {
    float value;
    DistanceOutcome outcome;
};

// Runs one case in an evaluator of its own, which takes over from one that
// evaluated the built-in text, in the game's restricted state.
Got RunCase(const hostile::Case& c, const EvaluatorOptions& options) {
    Got got{};
    lua_State* L = nullptr;
    EvaluatorOptions watched = options;
    watched.makeState = [&L] { return L = NewExpressionState(); };
    DistanceEvaluator first("d", watched);
    EXPECT_EQ(first.Evaluate(hostile::kD, hostile::kPitch), hostile::kD);
    DistanceEvaluator evaluator(hostile::TextOf(c), watched, &first);
    EXPECT_EQ(hostile::WarmUp(evaluator, c), "");
    got.value = evaluator.Evaluate(hostile::kD, hostile::kPitch);
    got.outcome = evaluator.LastOutcome();
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_LE(ExpressionMemoryInUse(L), kExpressionMemoryLimit);

    // A sane text after it gives its value from its first evaluation.
    DistanceEvaluator after("2 * d", options, &evaluator);
    EXPECT_EQ(after.Evaluate(1.5f, hostile::kPitch), 3.0f);
    return got;
}

void ExpectEachOutcome() {
    for (const hostile::Case& c : hostile::kCases) {
        SCOPED_TRACE(c.name);
        // A case that must come back with a value or its own error is not
        // about time: on a loaded machine (or under a sanitizer) the time
        // bound would stop it as it stops a slow expression.
        EvaluatorOptions options;
        if (c.outcome != hostile::Outcome::kStopped) options.timeLimitUs = 10'000'000;
        const Got got = RunCase(c, options);

        EXPECT_STREQ(hostile::OutcomeName(hostile::OutcomeOf(got.outcome)), hostile::OutcomeName(c.outcome)) << got.outcome.message;
        const float expected = c.value == hostile::kHostD ? hostile::kD : static_cast<float>(c.value);
        EXPECT_EQ(got.value, expected);
#ifndef QM_LUAJIT
        if (c.outcome == hostile::Outcome::kRefused)
            EXPECT_NE(std::string(got.outcome.message).find(c.message), std::string::npos) << got.outcome.message;
#endif
    }
}

// ThreadSanitizer's runtime takes much stack of its own: a 1 MiB thread says
// nothing about the game there.
#if defined(__SANITIZE_THREAD__)
constexpr bool kStackOfItsOwn = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kStackOfItsOwn = true;
#else
constexpr bool kStackOfItsOwn = false;
#endif
#else
constexpr bool kStackOfItsOwn = false;
#endif

// Runs body on a thread of its own with a stack of stackBytes, as a game's
// thread may have.
void OnThreadWithStack(size_t stackBytes, void (*body)()) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, [](void* f) -> void* {
        reinterpret_cast<void (*)()>(f)();
        return nullptr;
    }, reinterpret_cast<void*>(body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST_F(HostileExpression, EachGivesItsOutcome) { ExpectEachOutcome(); }

// Windows' default stack for a thread is 1 MiB: every text, the nestings
// through C functions among them, keeps inside it.
TEST_F(HostileExpression, EachGivesItsOutcomeOnAOneMiBStack) {
    if (kStackOfItsOwn) GTEST_SKIP() << "the sanitizer's runtime takes stack of its own";
    OnThreadWithStack(1u << 20, ExpectEachOutcome);
}

// Takes about `bytes` of stack, then evaluates.
float EvaluateBelow(DistanceEvaluator& evaluator, size_t bytes) {
    volatile char used[16 << 10];
    used[0] = 1;
    if (bytes > sizeof used) return EvaluateBelow(evaluator, bytes - sizeof used) + used[0] - 1;
    return evaluator.Evaluate(hostile::kD, hostile::kPitch);
}

// An evaluation that starts with less stack left than it may need is not
// started: the game's distance, and the reason once for the log.
TEST_F(HostileExpression, TooLittleStackLeftGivesTheGamesDistance) {
    if (kStackOfItsOwn) GTEST_SKIP() << "the sanitizer's runtime takes stack of its own";
    OnThreadWithStack(1u << 20, [] {
        DistanceEvaluator evaluator("2 * d");
        EXPECT_EQ(EvaluateBelow(evaluator, 64u << 10), 2 * hostile::kD);
        EXPECT_FALSE(evaluator.LastOutcome().failed) << evaluator.LastOutcome().message;
        EXPECT_EQ(EvaluateBelow(evaluator, 640u << 10), hostile::kD);
        EXPECT_TRUE(evaluator.LastOutcome().failed);
        EXPECT_STREQ(evaluator.LastOutcome().message,
                     "not run: the game's thread has less than 512 KiB of stack left");
        std::string message;
        EXPECT_TRUE(evaluator.TakeFailure(message));
        EXPECT_FALSE(evaluator.TakeFailure(message));
        EXPECT_EQ(EvaluateBelow(evaluator, 64u << 10), 2 * hostile::kD);
    });
}

// A library function that allocates as it works, a piece of 1000 bytes at a
// time, as Lua's own do when they copy or convert a big text: the pieces it
// got are counted, so the test sees where the function itself was cut short.
// Each piece is a text of its own (Lua keeps one copy of equal texts). It
// holds no C++ object: the refusal unwinds straight through it.
constexpr size_t kPieceBytes = 1000;
int piecesGranted = 0;
char piece[kPieceBytes];
int Grab(lua_State* L) {
    const int pieces = static_cast<int>(luaL_checkinteger(L, 1));
    std::memset(piece, 'x', sizeof piece);
    for (int i = 0; i < pieces; ++i) {
        std::memcpy(piece, &i, sizeof i);
        lua_pushlstring(L, piece, sizeof piece);
        lua_pop(L, 1);
        ++piecesGranted;
    }
    return 0;
}

// One call of a library function can run far past the evaluation's bounds,
// since no instruction runs and no call is made inside it: a slow C runtime
// took 16 ms over a few conversions of a big text. The allocator looks at
// the clock as the function allocates, and once the evaluation is stopped it
// refuses the function's next piece.
TEST_F(HostileExpression, OneLongLibraryCallIsCutShortByTheStop) {
    constexpr size_t kMiB = size_t{1} << 20;
    struct Case {
        const char* name;
        int64_t timeLimitUs;
        int pieces;          // asked for; granted, each would make 32 MiB
        size_t mostBytes;    // granted at most, pieces of kPieceBytes or more
        const char* message;
    } cases[] = {
        // With no time at all, the stop comes at the sixth look at the
        // latest: one at the call, then one every 256 KiB.
        {"past the time bound", 0, 32 * 1024, 6 * kMiB / 4, "stopped: ran longer than 4 ms"},
        {"past the bytes an evaluation may allocate", 10'000'000, 32 * 1024, 16 * kMiB,
         "stopped: allocated more than 16 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EvaluatorOptions options;
        options.makeState = [] {
            lua_State* L = NewExpressionState();
            lua_register(L, "grab", Grab);
            return L;
        };
        options.timeLimitUs = c.timeLimitUs;
        // Only the first evaluation grabs: the next one shows the state as
        // good as before.
        DistanceEvaluator evaluator("d; if not grabbed then grabbed = true grab(" + std::to_string(c.pieces) + ") end",
                                    options);
        piecesGranted = 0;
        const float got = evaluator.Evaluate(hostile::kD, 0.0f);
        const DistanceOutcome outcome = evaluator.LastOutcome();

        EXPECT_EQ(got, hostile::kD);
        EXPECT_TRUE(outcome.stopped);
        EXPECT_STREQ(outcome.message, c.message);
        EXPECT_LE(static_cast<size_t>(piecesGranted), c.mostBytes / kPieceBytes + 1);
        EXPECT_GT(piecesGranted, 0);
        // The state serves the next evaluation as before.
        EXPECT_EQ(evaluator.Evaluate(1.5f, 0.0f), 1.5f);
        EXPECT_FALSE(evaluator.LastOutcome().failed) << evaluator.LastOutcome().message;
    }
}

// The examples the player is shown (README's table, the shipped INI's
// comments) give in the game's bounded state what plain Lua gives them,
// frame after frame.
TEST_F(HostileExpression, DocumentedExamplesKeepTheirValues) {
    const std::string root = QM_SOURCE_DIR;
    std::vector<std::string> examples;
    const std::regex iniExample(R"(^;.*:\s+distance = (.+)$)");
    const std::regex readmeRow(R"(^\|[^|]*\| `([^`]+)` \|$)");
    {
        std::ifstream in(root + "/Quillmoor.ini");
        for (std::string line; std::getline(in, line);)
            if (std::smatch m; std::regex_match(line, m, iniExample)) examples.push_back(m[1]);
    }
    {
        // The rows of README's table of distance examples.
        std::ifstream in(root + "/README.md");
        bool inTable = false;
        for (std::string line; std::getline(in, line);) {
            if (line == "| What | `distance =` |") inTable = true;
            else if (line.empty()) inTable = false;
            else if (std::smatch m; inTable && std::regex_match(line, m, readmeRow)) examples.push_back(m[1]);
        }
    }
    ASSERT_GE(examples.size(), 10u);

    for (const std::string& text : examples) {
        SCOPED_TRACE(text);
        DistanceEvaluator evaluator(text);
        lua_State* plain = luaL_newstate();
        luaL_openlibs(plain);
        for (float d : {1.0f, 2.5f, 6.0f, 20.0f, 4.0f}) {
            lua_pushnumber(plain, d);
            lua_setglobal(plain, "d");
            lua_pushnumber(plain, 0.5);
            lua_setglobal(plain, "pitch");
            ASSERT_EQ(LoadDistanceChunk(plain, text), 0);
            ASSERT_EQ(lua_pcall(plain, 0, 0, 0), 0);
            lua_getglobal(plain, "out");
            const float expected = static_cast<float>(lua_tonumber(plain, -1));
            lua_pop(plain, 1);
            EXPECT_EQ(evaluator.Evaluate(d, 0.5f), expected) << "d = " << d;
            EXPECT_FALSE(evaluator.LastOutcome().failed) << evaluator.LastOutcome().message;
        }
        lua_close(plain);
    }
}

}  // namespace

}  // namespace qm

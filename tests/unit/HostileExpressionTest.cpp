// Expressions that try to freeze, crash or escape the game, each evaluated by
// the game's evaluator in the game's restricted state: it must come back with
// the outcome the table gives (and quickly: the benchmark times it).

#include <cstring>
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
#include "camera/EvaluationBounds.h"
#include "camera/ExpressionState.h"
#include "config/DistanceCheck.h"

namespace qm {

using namespace cameratest;

namespace {

class HostileExpression : public CameraFixture {};

struct Got {
    float value;
    DistanceOutcome outcome;
};

// Runs one case in a fresh restricted state.
Got RunCase(const hostile::Case& c, FakeCamera& camera) {
    Got got{};
    lua_State* L = NewExpressionState();
    luaL_openlibs(L);
    RestrictExpressionLibraries(L);
    luaState = L;
    detail::SetDistanceText("d");
    EXPECT_EQ(EvaluateDistance(camera.bytes, hostile::kD), hostile::kD);
    detail::SetDistanceText(c.text);
    for (int k = 0; k < c.warmUps; ++k) {
        EvaluateDistance(camera.bytes, hostile::kD + static_cast<float>(c.warmUps - k));
        EXPECT_FALSE(LastDistanceOutcome().failed) << "run " << k << " before the judged one: "
                                                   << LastDistanceOutcome().message;
    }
    got.value = EvaluateDistance(camera.bytes, hostile::kD);
    got.outcome = LastDistanceOutcome();
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_LE(ExpressionMemoryInUse(L), kExpressionMemoryLimit);

    // The state is still good for a sane text.
    detail::SetDistanceText("2 * d");
    EXPECT_EQ(EvaluateDistance(camera.bytes, 1.5f), 3.0f);
    luaState = nullptr;
    CloseExpressionState(L);
    return got;
}

TEST_F(HostileExpression, EachGivesItsOutcome) {
    FakeCamera camera;
    camera.SetFloat(host::kPitch, hostile::kPitch);
    for (const hostile::Case& c : hostile::kCases) {
        SCOPED_TRACE(c.name);
        // A case that must come back with a value or its own error is not
        // about time: on a loaded machine (or under a sanitizer) the time
        // bound would stop it as it stops a slow expression.
        if (c.outcome != hostile::Outcome::kStopped) detail::distanceTimeLimitUs = 10'000'000;
        const Got got = RunCase(c, camera);
        detail::distanceTimeLimitUs = kDistanceTimeLimitUs;

        EXPECT_STREQ(hostile::OutcomeName(hostile::OutcomeOf(got.outcome)), hostile::OutcomeName(c.outcome)) << got.outcome.message;
        const float expected = c.value == hostile::kHostD ? hostile::kD : static_cast<float>(c.value);
        EXPECT_EQ(got.value, expected);
        if (c.outcome == hostile::Outcome::kRefused)
            EXPECT_NE(std::string(got.outcome.message).find(c.message), std::string::npos) << got.outcome.message;
    }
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
    FakeCamera camera;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lua_State* L = NewExpressionState();
        luaL_openlibs(L);
        RestrictExpressionLibraries(L);
        lua_register(L, "grab", Grab);
        luaState = L;
        detail::SetDistanceText("d; grab(" + std::to_string(c.pieces) + ")");
        detail::distanceTimeLimitUs = c.timeLimitUs;
        piecesGranted = 0;
        const float got = EvaluateDistance(camera.bytes, hostile::kD);
        const DistanceOutcome outcome = LastDistanceOutcome();
        detail::distanceTimeLimitUs = kDistanceTimeLimitUs;

        EXPECT_EQ(got, hostile::kD);
        EXPECT_TRUE(outcome.stopped);
        EXPECT_STREQ(outcome.message, c.message);
        EXPECT_LE(static_cast<size_t>(piecesGranted), c.mostBytes / kPieceBytes + 1);
        EXPECT_GT(piecesGranted, 0);
        // The state serves the next evaluation as before.
        detail::SetDistanceText("2 * d");
        EXPECT_EQ(EvaluateDistance(camera.bytes, 1.5f), 3.0f);
        EXPECT_FALSE(LastDistanceOutcome().failed) << LastDistanceOutcome().message;
        luaState = nullptr;
        CloseExpressionState(L);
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

    FakeCamera camera;
    camera.SetFloat(host::kPitch, 0.5f);
    for (const std::string& text : examples) {
        SCOPED_TRACE(text);
        lua_State* L = NewExpressionState();
        luaL_openlibs(L);
        RestrictExpressionLibraries(L);
        lua_State* plain = luaL_newstate();
        luaL_openlibs(plain);
        luaState = L;
        detail::SetDistanceText(text);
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
            EXPECT_EQ(EvaluateDistance(camera.bytes, d), expected) << "d = " << d;
            EXPECT_FALSE(LastDistanceOutcome().failed) << LastDistanceOutcome().message;
        }
        luaState = nullptr;
        CloseExpressionState(L);
        lua_close(plain);
    }
}

}  // namespace

}  // namespace qm

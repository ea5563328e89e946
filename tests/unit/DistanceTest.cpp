#include <cfloat>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "CountingLuaAlloc.h"
#include "CameraTestSupport.h"
#include "config/DistanceCheck.h"
#include "camera/EvaluationBounds.h"
#include "camera/ExpressionState.h"

namespace qm {

using namespace cameratest;

namespace {

// The expression exactly as the host-side steps describe it, compiled afresh
// at every call, in a state of its own: what the cached evaluator must match.
float ReferenceEvaluate(lua_State* L, const std::string& text, float d, float pitch) {
    lua_pushnumber(L, static_cast<double>(d));
    lua_setfield(L, LUA_GLOBALSINDEX, "d");
    lua_pushnumber(L, static_cast<double>(pitch));
    lua_setfield(L, LUA_GLOBALSINDEX, "pitch");
    int status = LoadDistanceChunk(L, text);
    if (status == 0)
        status = lua_pcall(L, 0, 0, 0);
    if (status != 0)
        lua_settop(L, -2);
    lua_getfield(L, LUA_GLOBALSINDEX, "out");
    const double v = lua_tonumber(L, -1);
    lua_settop(L, -2);
    return static_cast<float>(v);
}

lua_State* NewState() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    return L;
}

double Global(lua_State* L, const char* name) {
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    const double v = lua_tonumber(L, -1);
    lua_settop(L, -2);
    return v;
}

class Distance : public CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        // These cases are about the instruction budget and the cache.
        detail::distanceTimeLimitUs = 10'000'000;
        L = NewState();
        luaState = L;
        camera.SetFloat(host::kPitch, 0.375f);
        // Values of the host's own below the evaluator's: they must survive.
        lua_pushliteral(L, "host's");
        lua_pushnumber(L, 42.0);
    }

    void TearDown() override {
        luaState = nullptr;
        lua_close(L);
        detail::distanceTimeLimitUs = kDistanceTimeLimitUs;
        CameraFixture::TearDown();
    }

    // Evaluates and checks that the stack is as it was.
    float Evaluate(float d) {
        const int top = lua_gettop(L);
        const float r = EvaluateDistance(camera.bytes, d);
        EXPECT_EQ(lua_gettop(L), top) << "stack not balanced";
        EXPECT_STREQ(lua_tostring(L, 1), "host's");
        EXPECT_EQ(lua_tonumber(L, 2), 42.0);
        return r;
    }

    lua_State* L = nullptr;
    FakeCamera camera;
};

struct Step {
    const char* text;
    float d;
    float expected;
};

struct Row {
    const char* name;
    std::vector<Step> steps;
};

const float kAny = 2.75f;

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"the built-in text gives d back exactly",
         {{"d", 3.25f, 3.25f},
          {"d", kDenormal, kDenormal},
          {"d", kNegativeZero, kNegativeZero},
          {"d", FLT_MAX, FLT_MAX},
          {"d", kQuietNan, kQuietNan},
          {"d", 16777215.0f, 16777215.0f}}},
        {"arithmetic", {{"2*d", 3.5f, 7.0f}}},
        {"library functions", {{"math.max(d, 4)", 2.5f, 4.0f}, {"math.max(d, 4)", 6.0f, 6.0f}}},
        {"statements after the expression run after it", {{"d; out = out + 1", 3.0f, 4.0f}}},
        {"globals persist", {{"d; n = (n or 0) + 1", 1.0f, 1.0f}, {"d; n = (n or 0) + 1", 5.0f, 5.0f}}},
        {"pitch", {{"pitch", kAny, 0.375f}, {"d + pitch * 2", 1.0f, 1.75f}}},
        {"a string that reads as a number", {{"'5'", kAny, 5.0f}, {"' 0x10 '", kAny, 16.0f}}},
        {"anything else reads as zero",
         {{"nil", kAny, 0.0f}, {"true", kAny, 0.0f}, {"{}", kAny, 0.0f}, {"'abc'", kAny, 0.0f},
          {"print", kAny, 0.0f}}},
        {"a syntax error first of all", {{"d*", kAny, 0.0f}, {"d*", 9.0f, 0.0f}}},
        {"the empty text first of all", {{"", kAny, 0.0f}}},
        {"a syntax error keeps the last value until mended",
         {{"d", 1.5f, 1.5f}, {"d*", 8.0f, 1.5f}, {"d*", 9.0f, 1.5f}, {"", 10.0f, 1.5f}, {"d", 11.0f, 11.0f}}},
        {"an error before the assignment keeps the last value",
         {{"d", 2.0f, 2.0f}, {"error('boom')", 9.0f, 2.0f}, {"error({})", 9.0f, 2.0f}, {"nope()", 9.0f, 2.0f}}},
        {"an error after the assignment keeps this one", {{"d; error('boom')", 6.5f, 6.5f}}},
    };
    return rows;
}

TEST_F(Distance, MatchesTheExpressionCompiledAfresh) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        // The game's restricted state against plain Lua compiled afresh.
        lua_State* cached = NewExpressionState();
        luaL_openlibs(cached);
        RestrictExpressionLibraries(cached);
        lua_State* reference = NewState();
        luaState = cached;
        int index = 0;
        for (const Step& step : row.steps) {
            SCOPED_TRACE(testing::Message() << "step " << index++ << ": '" << step.text << "' d=" << step.d);
            detail::SetDistanceText(step.text);
            const float r = EvaluateDistance(camera.bytes, step.d);
            EXPECT_EQ(Bits(r), Bits(step.expected)) << r;
            EXPECT_EQ(Bits(r), Bits(ReferenceEvaluate(reference, step.text, step.d, 0.375f)));
            EXPECT_EQ(lua_gettop(cached), 0);
        }
        luaState = L;
        CloseExpressionState(cached);
        lua_close(reference);
    }
}

TEST_F(Distance, TheStackIsBalancedAfterGoodAndFailedEvaluations) {
    for (const char* text : {"d", "d*", "error('boom')", "d; error(nil)", "{}"}) {
        SCOPED_TRACE(text);
        detail::SetDistanceText(text);
        Evaluate(1.0f);
        Evaluate(2.0f);
    }
}

TEST_F(Distance, DAndPitchAreSetEvenWhenTheChunkFails) {
    for (const char* text : {"d*", "error('boom')", ""}) {
        SCOPED_TRACE(text);
        detail::SetDistanceText(text);
        camera.SetFloat(host::kPitch, -0.5f);
        Evaluate(12.5f);
        EXPECT_EQ(Global(L, "d"), 12.5);
        EXPECT_EQ(Global(L, "pitch"), -0.5);
    }
}

TEST_F(Distance, GlobalsCountEveryEvaluation) {
    detail::SetDistanceText("d; n = (n or 0) + 1");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Evaluate(static_cast<float>(i)), static_cast<float>(i));
    EXPECT_EQ(Global(L, "n"), 5.0);
}

TEST_F(Distance, ANewTextIsUsedFromTheNextEvaluation) {
    detail::SetDistanceText("2*d");
    EXPECT_EQ(Evaluate(3.0f), 6.0f);
    EXPECT_EQ(Evaluate(4.0f), 8.0f);
    detail::SetDistanceText("d + 1");
    EXPECT_EQ(Evaluate(3.0f), 4.0f);
    detail::SetDistanceText("2*d");
    EXPECT_EQ(Evaluate(3.0f), 6.0f);
}

// The module has one state, but a state can be closed and another opened (at
// the same address, quite likely): the new one must never run a chunk that
// belongs to the old one, and two live states each keep their own.
TEST_F(Distance, EachStateRunsItsOwnChunk) {
    detail::SetDistanceText("2*d");
    EXPECT_EQ(Evaluate(3.0f), 6.0f);
    luaState = nullptr;
    lua_close(L);
    L = NewState();
    lua_pushliteral(L, "host's");
    lua_pushnumber(L, 42.0);
    luaState = L;
    EXPECT_EQ(Evaluate(5.0f), 10.0f);

    lua_State* second = NewState();
    luaState = second;
    EXPECT_EQ(EvaluateDistance(camera.bytes, 1.0f), 2.0f);
    detail::SetDistanceText("d + 1");
    EXPECT_EQ(EvaluateDistance(camera.bytes, 1.0f), 2.0f);
    luaState = L;
    EXPECT_EQ(Evaluate(1.0f), 2.0f);
    EXPECT_EQ(Evaluate(2.0f), 3.0f);
    luaState = second;
    EXPECT_EQ(EvaluateDistance(camera.bytes, 4.0f), 5.0f);
    luaState = L;
    lua_close(second);
}

TEST_F(Distance, WithoutAStateDIsReturnedUntouched) {
    luaState = nullptr;
    detail::SetDistanceText("2*d");
    for (float d : {3.0f, kSignallingNan, kNegativeZero})
        EXPECT_EQ(Bits(EvaluateDistance(camera.bytes, d)), Bits(d));
    luaState = L;
}

// The count limit stops an expression that never ends; it then fails like any
// other run-time error.
TEST_F(Distance, AnEndlessExpressionIsStopped) {
    struct Case {
        const char* name;
        const char* text;
        float d;
        float expected;
    };
    const Case cases[] = {
        {"a good text first", "d", 1.25f, 1.25f},
        {"after the assignment", "d; while true do end", 3.5f, 3.5f},
        {"after the assignment, again", "d; while true do end", 7.0f, 7.0f},
        {"before the assignment keeps the last value", "(function() while true do end end)()", 9.0f, 7.0f},
        {"a pcall inside cannot swallow the stop", "d; while true do pcall(function() while true do end end) end",
         4.0f, 4.0f},
        {"nor a coroutine", "d; coroutine.wrap(function() while true do end end)()", 5.0f, 5.0f},
        {"nor an error handler",
         "d; while true do xpcall(function() while true do end end, function(m) return m end) end", 6.0f, 6.0f},
        {"a good text runs again afterwards", "2*d", 6.0f, 12.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detail::SetDistanceText(c.text);
        EXPECT_EQ(Evaluate(c.d), c.expected);
        EXPECT_EQ(lua_gethook(L), nullptr) << "the count hook stays behind";
    }
}

// Every coroutine starts with a count of its own: the budget must still be one
// for the whole evaluation, or a fresh coroutine per turn runs for seconds.
TEST_F(Distance, TheBudgetIsSharedByTheCoroutinesOfAnEvaluation) {
    detail::SetDistanceText("d; n = 0; while true do coroutine.resume(coroutine.create(function() while true do end end)); n = n + 1 end");
    EXPECT_EQ(Evaluate(2.5f), 2.5f);
    lua_getfield(L, LUA_GLOBALSINDEX, "n");
    EXPECT_LE(lua_tonumber(L, -1), 1) << "coroutines started after the budget was spent";
    lua_pop(L, 1);
    EXPECT_EQ(lua_gethook(L), nullptr);

    // A coroutine that spent nothing still has the whole budget to share.
    detail::SetDistanceText("(function() local co = coroutine.wrap(function() for i = 1, 90000 do end return d end) return co() end)()");
    EXPECT_EQ(Evaluate(4.0f), 4.0f);
}

TEST_F(Distance, TheInstructionBudgetIsPerEvaluation) {
    // About a third of the budget each: the fourth would fail if it added up.
    detail::SetDistanceText("(function() for i = 1, 30000 do end return d end)()");
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(Evaluate(static_cast<float>(i)), static_cast<float>(i)) << "evaluation " << i;
}

// Left unprotected, an error raised while setting d or reading out would
// reach Lua's panic, which ends the process.
TEST_F(Distance, AnExpressionThatBreaksTheGlobalsFallsBackToTheHostsDistance) {
    const char* texts[] = {
        "d; d = nil; setmetatable(_G, {__newindex = function() error('no new globals') end})",
        "d; out = nil; setmetatable(_G, {__index = function(t, k) error('undeclared ' .. k) end})",
        "d; out = nil; setmetatable(_G, {__index = function() while true do end end})",
        // The chunk fails, and so does reading out after it.
        "d; out = nil; setmetatable(_G, {__index = function(t, k) error('undeclared ' .. k) end}); error('boom')",
        "d; out = nil; setmetatable(_G, {__index = function() error(7) end}); error(8)",
        "d; out = nil; setmetatable(_G, {__index = function() while true do end end}); while true do end",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        lua_State* fresh = NewState();
        luaState = fresh;
        detail::SetDistanceText(text);
        EXPECT_EQ(EvaluateDistance(camera.bytes, 2.0f), 2.0f);
        EXPECT_EQ(EvaluateDistance(camera.bytes, 3.0f), 3.0f);
        EXPECT_EQ(lua_gettop(fresh), 0);
        luaState = L;
        lua_close(fresh);
    }
}

// Steady state: the same text evaluated again copies, compiles and allocates
// nothing, whether it compiled or not.
TEST_F(Distance, ASteadyEvaluationAllocatesNothing) {
    Counted counted;
    lua_State* counting = lua_newstate(CountingAlloc, &counted);
    luaL_openlibs(counting);
    luaState = counting;
    for (const char* text : {"d", "2*d", "math.max(d, pitch)", "d; n = (n or 0) + 1", "d*", ""}) {
        SCOPED_TRACE(text);
        detail::SetDistanceText(text);
        EvaluateDistance(camera.bytes, 1.0f);
        EvaluateDistance(camera.bytes, 2.0f);
        const size_t before = counted.allocations;
        for (int i = 0; i < 100; ++i)
            EvaluateDistance(camera.bytes, static_cast<float>(i) * 0.5f);
        EXPECT_EQ(counted.allocations - before, 0u);
    }
    // A new text is compiled, once.
    detail::SetDistanceText("3*d");
    const size_t before = counted.allocations;
    EXPECT_EQ(EvaluateDistance(camera.bytes, 2.0f), 6.0f);
    EXPECT_GT(counted.allocations, before);
    luaState = L;
    lua_close(counting);
}

// A state with LuaJIT's jit library: its compiler would run a hot loop past
// the instruction limit, so it goes off before the first evaluation (once).
TEST_F(Distance, ACompilerInTheStateIsSwitchedOff) {
    ASSERT_EQ(luaL_dostring(L, "calls = '' jit = {off = function() calls = calls .. 'off ' end, "
                               "flush = function() calls = calls .. 'flush ' end}"),
              0);
    detail::SetDistanceText("d");
    Evaluate(1.0f);
    Evaluate(2.0f);
    lua_getfield(L, LUA_GLOBALSINDEX, "calls");
    EXPECT_STREQ(lua_tostring(L, -1), "off flush ");
    lua_settop(L, -2);
}

}  // namespace

// The first run-time failure of each text is handed to the background task
// once; a text that does not compile is the loader's to report, and a
// failure waits while the previous one has not been taken yet.
TEST_F(Distance, TheFirstRunTimeFailureOfEachTextIsHandedOverOnce) {
    std::string message;
    while (TakeDistanceFailure(message)) {}
    detail::SetDistanceText("d; error('boom')");
    Evaluate(1.0f);
    Evaluate(2.0f);
    ASSERT_TRUE(TakeDistanceFailure(message));
    EXPECT_EQ(message, "[string \"dist\"]:1: boom");
    Evaluate(3.0f);
    EXPECT_FALSE(TakeDistanceFailure(message)) << "the same text again";

    detail::SetDistanceText("d*");
    Evaluate(1.0f);
    EXPECT_FALSE(TakeDistanceFailure(message)) << "a compile error";

    detail::SetDistanceText("d + nil");
    Evaluate(1.0f);
    detail::SetDistanceText("d; while true do end");
    Evaluate(1.0f);
    ASSERT_TRUE(TakeDistanceFailure(message));
    EXPECT_NE(message.find("attempt to perform arithmetic"), std::string::npos) << message;
    // The stopped text failed while the first waited: its turn comes at its
    // next failure.
    Evaluate(1.0f);
    ASSERT_TRUE(TakeDistanceFailure(message));
    EXPECT_EQ(message, "stopped: ran more than 100,000 Lua instructions");
}

// A finalizer left by an expression runs whenever the collector gets to it,
// which may be while a new text compiles; its error then fails that compile,
// and the text must be compiled again, not kept as one that does not compile.
TEST_F(Distance, ACompileStoppedByAFinalizerIsRetried) {
    lua_State* fresh = NewState();
    luaState = fresh;
    // Nothing collected until the test says so, then a whole cycle at once.
    lua_gc(fresh, LUA_GCCOLLECT, 0);
    lua_gc(fresh, LUA_GCSETPAUSE, 1000);
    detail::SetDistanceText("d; p = newproxy(true); getmetatable(p).__gc = function() error('finalizer') end; p = nil");
    EXPECT_EQ(EvaluateDistance(camera.bytes, 1.5f), 1.5f);
    lua_gc(fresh, LUA_GCSETSTEPMUL, 1000000);
    lua_gc(fresh, LUA_GCRESTART, 0);

    // As if compiled afresh: the interrupted compile fails like a bad text,
    // the next one succeeds.
    detail::SetDistanceText("2*d");
    EXPECT_EQ(EvaluateDistance(camera.bytes, 3.0f), 1.5f);
    for (float d : {4.0f, 5.0f})
        EXPECT_EQ(EvaluateDistance(camera.bytes, d), 2.0f * d);
    EXPECT_EQ(lua_gettop(fresh), 0);
    luaState = L;
    lua_close(fresh);
}

}  // namespace qm

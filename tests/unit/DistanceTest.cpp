#include <cfloat>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <functional>
#include <memory>

#include "CountingLuaAlloc.h"
#include "CameraTestSupport.h"
#include "expr/DistanceEvaluator.h"
#include "expr/DistanceChunk.h"
#include "expr/EvaluationBounds.h"
#include "expr/ExpressionState.h"

namespace qm {

using namespace cameratest;

namespace {

// The expression exactly as the host-side steps describe it, compiled afresh
// at every call, in a state of its own: what the cached evaluator must match.
// "out" holding no number, whether the chunk ran or failed, gives d back.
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
    const double v = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : static_cast<double>(d);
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
    // An evaluator of text as the settings make one: in a state of the
    // test's own (plain Lua unless made otherwise) with values of the
    // host's own below the evaluator's on its stack, which must survive.
    // A new text takes over from the evaluator in use, as after a reload.
    DistanceEvaluator& Use(const std::string& text, std::function<lua_State*()> make = NewState) {
        EvaluatorOptions options;
        options.makeState = [this, make] {
            L = make();
            lua_pushliteral(L, "host's");
            lua_pushnumber(L, 42.0);
            return L;
        };
        // These cases are about the instruction budget and the state.
        options.timeLimitUs = 10'000'000;
        evaluator = std::make_unique<DistanceEvaluator>(text, options, evaluator.get());
        return *evaluator;
    }

    // Evaluates and checks that the stack is as it was.
    float Evaluate(float d) {
        const int top = lua_gettop(L);
        const float r = evaluator->Evaluate(d, pitch);
        EXPECT_EQ(lua_gettop(L), top) << "stack not balanced";
        EXPECT_STREQ(lua_tostring(L, 1), "host's");
        EXPECT_EQ(lua_tonumber(L, 2), 42.0);
        return r;
    }

    float pitch = 0.375f;
    lua_State* L = nullptr;
    std::unique_ptr<DistanceEvaluator> evaluator;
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
        // Never 0, which puts the camera inside the character.
        {"anything else gives the game's own distance",
         {{"nil", kAny, kAny}, {"true", kAny, kAny}, {"{}", kAny, kAny}, {"'abc'", 3.0f, 3.0f},
          {"'d*1.5'", 4.0f, 4.0f}, {"print", kAny, kAny}}},
        {"a syntax error first of all", {{"d*", kAny, kAny}, {"d*", 9.0f, 9.0f}}},
        {"the empty text first of all", {{"", kAny, kAny}}},
        // Never the value of the text before: a frozen camera.
        {"a syntax error gives the game's own distance until mended",
         {{"d*2", 1.5f, 3.0f}, {"d*", 8.0f, 8.0f}, {"d*", 9.0f, 9.0f}, {"", 10.0f, 10.0f}, {"d*2", 11.0f, 22.0f}}},
        {"an error before the assignment gives the game's own distance",
         {{"d*2", 2.0f, 4.0f}, {"error('boom')", 9.0f, 9.0f}, {"error({})", 9.0f, 9.0f}, {"nope()", 9.0f, 9.0f}}},
        {"an error after the assignment keeps this one", {{"d; error('boom')", 6.5f, 6.5f}}},
        // The text's own value of a frame before, not another text's.
        {"an error before the assignment, once the text gave a value, keeps that",
         {{"d < 5 and 2*d or error('far')", 2.0f, 4.0f}, {"d < 5 and 2*d or error('far')", 9.0f, 4.0f}}},
    };
    return rows;
}

TEST_F(Distance, MatchesTheExpressionCompiledAfresh) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        // The game's restricted state against plain Lua compiled afresh.
        evaluator.reset();
        lua_State* reference = nullptr;
        int index = 0;
        for (const Step& step : row.steps) {
            SCOPED_TRACE(testing::Message() << "step " << index++ << ": '" << step.text << "' d=" << step.d);
            // As the loader does: a changed text gets an evaluator, and a
            // state, of its own.
            if (!evaluator || evaluator->Text() != step.text) {
                Use(step.text, NewExpressionState);
                if (reference != nullptr) lua_close(reference);
                reference = NewState();
            }
            const float r = Evaluate(step.d);
            EXPECT_EQ(Bits(r), Bits(step.expected)) << r;
            EXPECT_EQ(Bits(r), Bits(ReferenceEvaluate(reference, step.text, step.d, 0.375f)));
        }
        lua_close(reference);
    }
}

TEST_F(Distance, TheStackIsBalancedAfterGoodAndFailedEvaluations) {
    for (const char* text : {"d", "d*", "error('boom')", "d; error(nil)", "{}"}) {
        SCOPED_TRACE(text);
        Use(text);
        Evaluate(1.0f);
        Evaluate(2.0f);
    }
}

TEST_F(Distance, DAndPitchAreSetEvenWhenTheChunkFails) {
    for (const char* text : {"d*", "error('boom')", ""}) {
        SCOPED_TRACE(text);
        Use(text);
        pitch = -0.5f;
        Evaluate(12.5f);
        EXPECT_EQ(Global(L, "d"), 12.5);
        EXPECT_EQ(Global(L, "pitch"), -0.5);
    }
}

TEST_F(Distance, GlobalsCountEveryEvaluation) {
    Use("d; n = (n or 0) + 1");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Evaluate(static_cast<float>(i)), static_cast<float>(i));
    EXPECT_EQ(Global(L, "n"), 5.0);
}

// Each text has a state of its own: two live evaluators keep their own chunk
// and their own globals, and a new one starts with nothing an earlier text
// left, "out" included.
TEST_F(Distance, EachEvaluatorRunsItsOwnChunkInItsOwnState) {
    Use("d; n = (n or 0) + 1; out = 2*d");
    EXPECT_EQ(Evaluate(3.0f), 6.0f);
    lua_State* const first = L;
    DistanceEvaluator second("d + (n or 100)", {NewState});
    EXPECT_EQ(second.Evaluate(1.0f, 0.0f), 101.0f);
    EXPECT_EQ(Evaluate(1.0f), 2.0f);
    EXPECT_EQ(Global(first, "n"), 2.0);
    EXPECT_EQ(second.Evaluate(4.0f, 0.0f), 104.0f);

    Use("n");
    EXPECT_NE(L, first);
    EXPECT_EQ(Evaluate(5.0f), 5.0f) << "the earlier text's global is gone: nil gives the game's own distance";
    Use("d; error('before')");
    EXPECT_EQ(Evaluate(7.0f), 7.0f);
    Use("(function() error('before') end)()");
    EXPECT_EQ(Evaluate(9.0f), 9.0f) << "out starts unset, not where the evaluator before left it";
}

TEST_F(Distance, WithoutAStateDIsReturnedUntouched) {
    DistanceEvaluator none("2*d", {[] { return static_cast<lua_State*>(nullptr); }});
    EXPECT_FALSE(none.HasState());
    EXPECT_TRUE(none.Compiled().Accepted());
    for (float d : {3.0f, kSignallingNan, kNegativeZero})
        EXPECT_EQ(Bits(none.Evaluate(d, 1.0f)), Bits(d));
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
        {"before the assignment gives the game's own distance", "(function() while true do end end)()", 9.0f,
         9.0f},
        {"a pcall inside cannot swallow the stop", "d; while true do pcall(function() while true do end end) end",
         4.0f, 4.0f},
        {"nor a coroutine", "d; coroutine.wrap(function() while true do end end)()", 5.0f, 5.0f},
        {"nor an error handler",
         "d; while true do xpcall(function() while true do end end, function(m) return m end) end", 6.0f, 6.0f},
        {"a good text runs again afterwards", "2*d", 6.0f, 12.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!evaluator || evaluator->Text() != c.text) Use(c.text);
        EXPECT_EQ(Evaluate(c.d), c.expected);
        EXPECT_EQ(lua_gethook(L), nullptr) << "the count hook stays behind";
    }
}

// Every coroutine starts with a count of its own: the budget must still be one
// for the whole evaluation, or a fresh coroutine per turn runs for seconds.
TEST_F(Distance, TheBudgetIsSharedByTheCoroutinesOfAnEvaluation) {
    Use("d; n = 0; while true do coroutine.resume(coroutine.create(function() while true do end end)); n = n + 1 end");
    EXPECT_EQ(Evaluate(2.5f), 2.5f);
    lua_getfield(L, LUA_GLOBALSINDEX, "n");
    EXPECT_LE(lua_tonumber(L, -1), 1) << "coroutines started after the budget was spent";
    lua_pop(L, 1);
    EXPECT_EQ(lua_gethook(L), nullptr);

    // A coroutine that spent nothing still has the whole budget to share.
    Use("(function() local co = coroutine.wrap(function() for i = 1, 90000 do end return d end) return co() end)()");
    EXPECT_EQ(Evaluate(4.0f), 4.0f);
}

TEST_F(Distance, TheInstructionBudgetIsPerEvaluation) {
    // About a third of the budget each: the fourth would fail if it added up.
    Use("(function() for i = 1, 30000 do end return d end)()");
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
        DistanceEvaluator fresh(text, {NewState});
        EXPECT_EQ(fresh.Evaluate(2.0f, 0.0f), 2.0f);
        EXPECT_EQ(fresh.Evaluate(3.0f, 0.0f), 3.0f);
    }
}

// Steady state: the same text evaluated again copies, compiles and allocates
// nothing, whether it compiled or not; a new text is compiled once, when its
// evaluator is made.
TEST_F(Distance, ASteadyEvaluationAllocatesNothing) {
    Counted counted;
    for (const char* text : {"d", "2*d", "math.max(d, pitch)", "d; n = (n or 0) + 1", "d*", ""}) {
        SCOPED_TRACE(text);
        DistanceEvaluator counting(text, {[&counted] { return lua_newstate(CountingAlloc, &counted); }});
        counting.Evaluate(1.0f, 0.5f);
        counting.Evaluate(2.0f, 0.5f);
        const size_t before = counted.allocations;
        for (int i = 0; i < 100; ++i)
            counting.Evaluate(static_cast<float>(i) * 0.5f, 0.5f);
        EXPECT_EQ(counted.allocations - before, 0u);
    }
}

// A state with LuaJIT's jit library: its compiler would run a hot loop past
// the instruction limit, so it goes off before the text is compiled (once).
TEST_F(Distance, ACompilerInTheStateIsSwitchedOff) {
    Use("d", [] {
        lua_State* L = NewState();
        luaL_dostring(L, "calls = '' jit = {off = function() calls = calls .. 'off ' end, "
                         "flush = function() calls = calls .. 'flush ' end}");
        return L;
    });
    Evaluate(1.0f);
    Evaluate(2.0f);
    lua_getfield(L, LUA_GLOBALSINDEX, "calls");
    EXPECT_STREQ(lua_tostring(L, -1), "off flush ");
    lua_settop(L, -2);
}

}  // namespace

// The first run-time failure of each text is handed to the background task
// once; a text that does not compile is the loader's to report. Each
// evaluator hands over its own.
TEST_F(Distance, TheFirstRunTimeFailureOfEachTextIsHandedOverOnce) {
    std::string message;
    Use("d; error('boom')");
    Evaluate(1.0f);
    Evaluate(2.0f);
    ASSERT_TRUE(evaluator->TakeFailure(message));
    EXPECT_EQ(message, "Distance expression fails: [string \"dist\"]:1: boom");
    Evaluate(3.0f);
    EXPECT_FALSE(evaluator->TakeFailure(message)) << "the same text again";
    // Made afresh from the same text: handed over already.
    Use("d; error('boom')");
    Evaluate(1.0f);
    EXPECT_FALSE(evaluator->TakeFailure(message)) << "the same text in a new state";

    Use("d*");
    Evaluate(1.0f);
    EXPECT_FALSE(evaluator->TakeFailure(message)) << "a compile error";

    Use("d + nil");
    Evaluate(1.0f);
    DistanceEvaluator& arithmetic = *evaluator;
    std::unique_ptr<DistanceEvaluator> kept = std::move(evaluator);
    Use("d; while true do end");
    Evaluate(1.0f);
    // The one before still holds its own, untaken.
    ASSERT_TRUE(arithmetic.TakeFailure(message));
    EXPECT_NE(message.find("attempt to perform arithmetic"), std::string::npos) << message;
    ASSERT_TRUE(evaluator->TakeFailure(message));
    EXPECT_EQ(message, "Distance expression fails: stopped: ran more than 100,000 Lua instructions");
}

// A finalizer a text leaves runs whenever the collector gets to it: in the
// text's own state, never in the next text's, which compiles and runs
// untouched by it.
TEST_F(Distance, AFinalizerOfAnEarlierTextNeverTouchesTheNextOne) {
    Use("d; p = newproxy(true); getmetatable(p).__gc = function() error('finalizer') end; p = nil", [] {
        lua_State* L = NewState();
        // Restricted states have no newproxy: this one keeps its own.
        luaL_dostring(L, "keep = newproxy");
        return L;
    });
    // The text's own name for it, since the restriction took newproxy.
    ASSERT_EQ(luaL_dostring(L, "newproxy = keep"), 0);
    lua_gc(L, LUA_GCSETPAUSE, 1000);
    EXPECT_EQ(Evaluate(1.5f), 1.5f);
    lua_gc(L, LUA_GCSETSTEPMUL, 1000000);
    lua_gc(L, LUA_GCRESTART, 0);

    Use("2*d");
    for (float d : {3.0f, 4.0f, 5.0f}) EXPECT_EQ(Evaluate(d), 2.0f * d);
    EXPECT_TRUE(evaluator->Compiled().Accepted());
}

}  // namespace qm

// Expressions that try to freeze, crash or escape the game, each evaluated by
// the game's evaluator in the game's restricted state: it must come back with
// the outcome the table gives (and quickly: the benchmark times it).

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "CameraTestSupport.h"
#include "HostileExpressions.h"
#include "camera/EvaluationBounds.h"
#include "camera/ExpressionState.h"

namespace qm {

using namespace cameratest;

namespace {

class HostileExpression : public CameraFixture {};

const char* Name(hostile::Outcome o) {
    switch (o) {
        case hostile::Outcome::kValue: return "a value";
        case hostile::Outcome::kStopped: return "stopped";
        case hostile::Outcome::kRefused: return "refused";
    }
    return "?";
}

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
    ReplaceDistanceText("d");
    EXPECT_EQ(EvaluateDistance(camera.bytes, hostile::kD), hostile::kD);
    ReplaceDistanceText(c.text);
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
    ReplaceDistanceText("2 * d");
    EXPECT_EQ(EvaluateDistance(camera.bytes, 1.5f), 3.0f);
    luaState = nullptr;
    CloseExpressionState(L);
    return got;
}

hostile::Outcome OutcomeOf(const DistanceOutcome& o) {
    return o.stopped ? hostile::Outcome::kStopped : o.failed ? hostile::Outcome::kRefused : hostile::Outcome::kValue;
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

        EXPECT_STREQ(Name(OutcomeOf(got.outcome)), Name(c.outcome)) << got.outcome.message;
        const float expected = c.value == hostile::kHostD ? hostile::kD : static_cast<float>(c.value);
        EXPECT_EQ(got.value, expected);
        if (c.outcome == hostile::Outcome::kRefused)
            EXPECT_NE(std::string(got.outcome.message).find(c.message), std::string::npos) << got.outcome.message;
    }
}

}  // namespace

}  // namespace qm

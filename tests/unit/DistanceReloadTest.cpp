// What a reload does to the distance expression's state: a new text gets a
// state of its own, so nothing a text did to its state reaches the next one,
// and a text that wore its state out is started afresh from the same text.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "StateBreakers.h"
#include "config/Settings.h"
#include "config/SettingsLoad.h"
#include "expr/DistanceEvaluator.h"

namespace qm {

namespace {

using DistanceReload = configtest::SettingsTest;

// The camera's call on the evaluator in force.
float Frame(float d, float pitch = 0.25f) {
    const auto record = settings.Read();
    DistanceEvaluator* const evaluator = record->distance.get();
    return evaluator ? evaluator->Evaluate(d, pitch) : d;
}

const DistanceOutcome& Outcome() { return settings.Read()->distance->LastOutcome(); }

// These cases are about memory and state, not time: on a loaded machine (or
// under a sanitizer) the time bound would stop a frame that fills memory or
// copies megabytes before it gets where the case looks. Each load after this
// keeps the options of the evaluator in force.
void WidenTheTimeBound() {
    ChangeSettings([](Settings& next) {
        EvaluatorOptions options;
        options.timeLimitUs = 10'000'000;
        next.distance = std::make_shared<DistanceEvaluator>(next.DistanceText(), options);
    });
}

TEST_F(DistanceReload, AGoodTextAfterOneThatBrokeItsStateGivesItsValueAtOnce) {
    const std::string path = sandbox.Path("Quillmoor.ini");
    for (const breakers::Breaker& b : breakers::kBreakers) {
        SCOPED_TRACE(b.name);
        RestoreBuiltIns();
        WidenTheTimeBound();
        sandbox.Write("Quillmoor.ini", std::string("[common]\ndistance = ") + b.text + "\n");
        LoadSettings(path);
        ASSERT_EQ(CopyDistance(), b.text);
        for (int k = 0; k < b.frames; ++k) Frame(3.0f);
        sandbox.Write("Quillmoor.ini", std::string("[common]\ndistance = ") + breakers::kGoodText + "\n");
        LoadSettings(path);
        for (float d : breakers::kGoodD) {
            EXPECT_EQ(Frame(d), breakers::GoodValue(d)) << Outcome().message;
            EXPECT_FALSE(Outcome().failed) << Outcome().message;
        }
    }
}

// The memory filler again: its first shortage is answered by a full
// collection, which frees nothing it holds; at the next, the once-a-second
// pass makes its evaluator afresh from the same text, with one line, and the
// text runs again from an empty h.
TEST_F(DistanceReload, AStateItsTextWoreOutIsMadeAfreshFromTheSameText) {
    const char* const filler = breakers::kBreakers[0].text;
    WidenTheTimeBound();
    sandbox.Write("Quillmoor.ini", std::string("[common]\ndistance = ") + filler + "\n");
    LoadSettings(sandbox.Path("Quillmoor.ini"));
    const std::string renewed =
        "Distance expression ran out of Lua memory that a collection could not free: started afresh from the same "
        "text, with its globals cleared";
    int shortages = 0, renewals = 0;
    for (int frame = 0; frame < 400 && renewals == 0; ++frame) {
        Frame(2.0f);
        if (std::string(Outcome().message) == "not enough memory") {
            ++shortages;
            // The pass of the second after.
            LookAfterDistance();
            for (const std::string& line : sandbox.LogMessagesBesidesSummary()) renewals += line == renewed;
        }
    }
    EXPECT_EQ(renewals, 1);
    EXPECT_GE(shortages, 2) << "the first shortage only collects";
    EXPECT_EQ(CopyDistance(), filler);
    EXPECT_EQ(Frame(2.0f), 2.0f);
    EXPECT_FALSE(Outcome().failed) << Outcome().message;
    // Its first failure (on a loaded machine a stop by the time bound may
    // come first) was logged once, and not again after the renewal.
    LookAfterDistance();
    size_t failures = 0;
    for (const std::string& line : sandbox.LogMessagesBesidesSummary())
        failures += line.rfind("Distance expression fails: ", 0) == 0;
    EXPECT_EQ(failures, 1u);
}

// A text that ran short once but frees what it took keeps its state, and
// with it its globals: n counts every frame.
TEST_F(DistanceReload, AShortageACollectionAnswersKeepsTheState) {
    WidenTheTimeBound();
    sandbox.Write("Quillmoor.ini",
                  "[common]\ndistance = (n or 0) + 1; n = out; if n == 1 then s = string.rep('x', 3000000) .. "
                  "string.rep('y', 3000000) end\n");
    LoadSettings(sandbox.Path("Quillmoor.ini"));
    EXPECT_EQ(Frame(2.0f), 1.0f);
    ASSERT_STREQ(Outcome().message, "not enough memory");
    for (float n : {2.0f, 3.0f, 4.0f}) {
        LookAfterDistance();
        EXPECT_EQ(Frame(2.0f), n);
        EXPECT_FALSE(Outcome().failed) << Outcome().message;
    }
    for (const std::string& line : sandbox.LogMessagesBesidesSummary())
        EXPECT_EQ(line.find("started afresh"), std::string::npos) << line;
}

}  // namespace

}  // namespace qm

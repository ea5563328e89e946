// The settings task replaces the distance evaluator while the host's thread
// keeps evaluating: each evaluation must run one whole text, and a text
// published before an evaluation starts must be the one (or an older one never
// again); the evaluator replaced is closed only once no evaluation is in it.

#include <atomic>
#include <string>
#include <thread>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "CameraTestSupport.h"
#include "config/Settings.h"
#include "expr/DistanceEvaluator.h"

namespace qm {

using namespace cameratest;

namespace {

constexpr int kTexts = 400;

// A whole text gives its own number; a mixture of two would fail the
// comparison (-1). TSan watches the rest.
std::string Text(int i) {
    const int length = 20 + (i * 37) % 90;
    const char letter = static_cast<char>('a' + i % 26);
    return "(\"" + std::string(length, letter) + "\") == string.rep(\"" + letter + "\", " +
           std::to_string(length) + ") and " + std::to_string(i) + " or -1";
}

class DistanceConcurrency : public CameraFixture {};

TEST_F(DistanceConcurrency, ASwappedTextIsUsedWholeFromTheNextEvaluation) {
    detail::SetDistanceText(Text(0));

    std::atomic<int> published{0};
    std::thread writer([&] {
        for (int i = 1; i < kTexts; ++i) {
            detail::SetDistanceText(Text(i));
            published.store(i, std::memory_order_release);
            std::this_thread::yield();
        }
    });

    int seen = 0;
    int failures = 0;
    long rounds = 0, stopped = 0;
    for (; rounds < 10'000'000 && seen < kTexts - 1; ++rounds) {
        const int floor = published.load(std::memory_order_acquire);
        const auto record = settings.Read();
    DistanceEvaluator* const evaluator = record->distance.get();
        const float r = evaluator->Evaluate(0.0f, 0.0f);
        // A reader descheduled past the time bound is stopped like a slow
        // expression: that says nothing about the text it ran.
        if (evaluator->LastOutcome().stopped) {
            ++stopped;
            continue;
        }
        const int got = static_cast<int>(r);
        if (static_cast<float>(got) != r || got < floor || got < seen) {
            if (++failures <= 5)
                ADD_FAILURE() << "round " << rounds << ": got " << r << " (" << evaluator->LastOutcome().message
                              << "), published " << floor << ", seen " << seen;
            continue;
        }
        seen = got;
    }
    EXPECT_LT(stopped * 100, rounds) << "stopped in " << stopped << " of " << rounds << " rounds";
    writer.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(seen, kTexts - 1);
    EXPECT_EQ(settings.Read()->distance->Evaluate(0.0f, 0.0f), static_cast<float>(kTexts - 1));
}

// Two host threads, each updating a camera of its own, evaluate at once: the
// one state is entered by one of them at a time, and the other keeps its own
// d for that frame without waiting. Each result belongs to the camera that
// asked (its pitch), never to the other one.
TEST_F(DistanceConcurrency, TwoCameraThreadsNeverShareTheStateAtOnce) {
    // Long enough that the two overlap often; out is set first, so even an
    // evaluation stopped by the time bound gives its own camera's value.
    DistanceEvaluator evaluator("d * 2 + pitch; local s = 0 for i = 1, 2000 do s = s + i end");

    struct Thread {
        float d, pitch;
        int evaluated = 0, passed = 0, wrong = 0;
    } threads[2] = {{3.0f, 0.25f}, {5.0f, -0.5f}};
    std::atomic<bool> go{false};
    auto run = [&](Thread& t) {
        while (!go.load()) std::this_thread::yield();
        // A thread that finds the state busy returns at once, so it may try
        // many times before its turn.
        for (long i = 0; i < 2'000'000 && t.evaluated < 300; ++i) {
            const float r = evaluator.Evaluate(t.d, t.pitch);
            if (r == t.d * 2 + t.pitch)
                ++t.evaluated;
            else if (r == t.d)
                ++t.passed;
            else
                ++t.wrong;
        }
    };
    std::thread a(run, std::ref(threads[0])), b(run, std::ref(threads[1]));
    go.store(true);
    a.join();
    b.join();
    for (const Thread& t : threads) {
        SCOPED_TRACE(t.d);
        EXPECT_EQ(t.wrong, 0);
        EXPECT_GT(t.evaluated, 0);
    }
}

}  // namespace

}  // namespace qm

#pragma once
// The distance expression's evaluator: one text, one Lua state of its own
// with that text compiled in it, the bounds of its evaluations, what the
// latest came to and the first failure waiting for the log. It is made off
// the camera thread (the settings task, the preview, tests), in full: the
// state opened and restricted, the text compiled and checked under the limits
// the camera applies. The camera only evaluates. Whatever a text leaves in
// its state (globals, metatables, memory) goes with the evaluator.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "config/Verdict.h"
#include "expr/EvaluationBounds.h"
#include "platform.h"

struct lua_State;

namespace qm {

// What an evaluation came to, for the preview tool and tests (one thread at
// a time; the camera path writes it without allocating).
struct DistanceOutcome {
    bool failed = false;     // the chunk (or the globals around it) raised an error
    bool stopped = false;    // the error was a stop by the evaluation's bounds
    bool notFinite = false;  // the result was no finite float: the host's d went back
    // "out" held no number (nor a string that reads as one): the host's d
    // went back. gave names its Lua type; message holds a string's text.
    bool notANumber = false;
    char gave[12] = {};
    char message[200] = {};  // the first error's text, cut to fit
};

// The log's line for what an evaluation that gave no number gave: "Distance
// expression gives the text "d*1.5", not a number: write it without quotes",
// for the log and the preview alike.
std::string NotANumberLine(const DistanceOutcome& outcome);

struct EvaluatorOptions {
    // Makes a state with no library opened yet, or gives null when none can
    // be had. The module's is NewExpressionState; tests and benchmarks bring
    // their own allocators and libraries.
    std::function<lua_State*()> makeState;
    // The wall-clock bound of each evaluation.
    int64_t timeLimitUs = kDistanceTimeLimitUs;
};

class DistanceEvaluator {
public:
    // Makes the state (NewExpressionState unless options say otherwise),
    // opens and restricts its libraries and compiles text in it. `before`,
    // when given, is the evaluator this one takes over from: for the same
    // text, a failure it handed over is not handed over again. "out" starts
    // unset, so a text that fails before its assignment gives the host's d,
    // never a value of the text before it.
    explicit DistanceEvaluator(std::string text, EvaluatorOptions options = {},
                               const DistanceEvaluator* before = nullptr);
    // Closes the state. Never while an evaluation may be inside it.
    ~DistanceEvaluator();
    DistanceEvaluator(const DistanceEvaluator&) = delete;
    DistanceEvaluator& operator=(const DistanceEvaluator&) = delete;

    const std::string& Text() const { return text_; }
    const EvaluatorOptions& Options() const { return options_; }
    // Whether a state could be had; without one every evaluation gives d.
    bool HasState() const { return state_ != nullptr; }
    // The compile's verdict, Lua's message when the text does not compile.
    // Accepted without a state: nothing is known about the text.
    const Verdict& Compiled() const { return compiled_; }

    // The camera's call: the expression run with d and pitch. Gives d
    // untouched without a state, while another thread is evaluating (the
    // camera never waits), for a text that does not compile, for a result
    // that is no number or not a finite float, and for a failure that leaves
    // no number in "out" (one before its first assignment). In
    // the host convention so that, natively, the detour calling it need not
    // save the registers the other convention clobbers on every call.
    float QM_HOSTCALL Evaluate(float d, float pitch);

    // What the latest evaluation came to (one thread at a time).
    const DistanceOutcome& LastOutcome() const { return last_; }

    // The first run-time failure of the text, or its first result that is no
    // number, left by the camera thread for a background task: the log's
    // line for it ("Distance expression fails: <Lua's message>", or
    // NotANumberLine). False when none is waiting. A text that does not
    // compile is the loader's to report and hands over nothing.
    bool TakeFailure(std::string& line);
    // Logs the line of a waiting failure. Never on the camera path.
    void LogFailure();

    // Off the camera thread: whether the text has worn its state out, that
    // is, it ran out of memory again after a full collection of the state
    // (which this call makes at the first shortage, while no evaluation
    // runs). A new evaluator of the same text then starts afresh.
    bool WornOut();

private:
    enum class Stage { kSettingInputs, kRunningChunk, kReadingOut };

    static int Build(lua_State* L);
    static int Run(lua_State* L);
    static int ReportFailure(lua_State* L);
    static int Collect(lua_State* L);
    float RunChunk(float d, float pitch);
    void RecordFailure(const char* text);
    void RecordNotANumber(lua_State* L, int index);
    void ReportError(lua_State* L, int index);
    void ReportUnprotected(lua_State* L);
    void HandOverFailure();

    const std::string text_;
    EvaluatorOptions options_;
    lua_State* state_ = nullptr;
    // Whether the state's allocator keeps the memory limit; otherwise the
    // bounds watch it.
    bool ownAllocator_ = false;
    Verdict compiled_;
    // The registry reference of the runner: a C closure that does a whole
    // evaluation in one protected call.
    int runnerRef_ = 0;
    EvaluationBounds bounds_;

    // One evaluation at a time; a thread that finds one running keeps the
    // host's distance for its frame rather than wait inside the game's
    // update.
    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
    // The evaluation in hand: its inputs, and how far the runner got, for
    // the failure path to tell a failed chunk (after which "out" is still
    // read) from broken globals (after which it is not).
    double d_ = 0.0;
    double pitch_ = 0.0;
    Stage stage_ = Stage::kSettingInputs;
    DistanceOutcome last_;

    // The first run-time failure, for the log: one writer (the evaluation),
    // one reader (the background task).
    std::atomic<bool> failureWaiting_{false};
    std::atomic<bool> handedOver_{false};
    DistanceOutcome failure_;

    // Set by an evaluation that ran out of memory; the background task's
    // collection answers the first, and a shortage after it wears the
    // state out.
    std::atomic<bool> shortOfMemory_{false};
    bool collected_ = false;
};

}  // namespace qm

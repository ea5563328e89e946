#pragma once
// The bounds of one distance evaluation. The expression runs inside the
// game's camera update, so it gets a number of Lua instructions and a span of
// time, shared by every coroutine it starts; the library functions whose work
// grows with their input (patterns, rep, coroutine creation, allocation) draw
// on the same budget. Once either is spent, every further instruction fails,
// so a pcall in the expression cannot swallow the stop and go on.
//
// The bounds belong to one evaluator (expr/DistanceEvaluator.h), whose state
// runs one evaluation at a time; they are tied to that state, so the hooks,
// the library functions and the allocator find them from the state alone.
// Outside an evaluation every charge is a no-op, so the restricted state can
// also be used outside one (the compile, tests).

#include <chrono>
#include <cstddef>
#include <cstdint>

struct lua_State;
struct lua_Debug;

namespace qm {

// Instructions one evaluation may run before it is stopped as an error.
inline constexpr int kDistanceInstructionLimit = 100000;
// Wall-clock time one evaluation may take, checked on every function call and
// every kEvaluationHookStep instructions once the evaluation has made a few
// of them. A few milliseconds of a frame at most, with room for the library
// call in flight when it runs out.
inline constexpr int64_t kDistanceTimeLimitUs = 4000;
// Instructions between two looks at the budget and the clock. Few: one
// instruction can take a fifth of a millisecond (the length of a table built
// for the slow search), so a look every few keeps a frame near the bound.
inline constexpr int kEvaluationHookStep = 10;
// Levels our library functions that call back into Lua (gsub's replacement
// function, load's reader, sort's order function) may nest in each other
// within one evaluation; one more fails with "C stack overflow". A level
// takes up to 1.8 KiB of stack with a Windows Lua and 9 KiB natively (glibc's
// text buffer): the deepest nesting stays far inside a 1 MiB thread.
inline constexpr int kMaxNestedCallbacks = 32;
// Stack an evaluation may take below where it starts, looked at on every
// call: Lua's own C functions that call back (PUC Lua stops them at 200
// levels, LuaJIT never) fail with "C stack overflow" beyond it.
inline constexpr size_t kEvaluationStackLimit = 320u << 10;
// Stack an evaluation needs left when it starts: the limit above and room
// for the work of a call in flight (the compiler's and the matcher's
// recursion). An evaluation with less is not started: the game's distance.
inline constexpr size_t kEvaluationStackNeeded = kEvaluationStackLimit + (192u << 10);
// Bytes an evaluation may ask its allocator for, all told: beyond this it
// spends its time copying memory, which no instruction count sees.
inline constexpr size_t kEvaluationAllocationLimit = 16u << 20;

// Arms, watches and reports one evaluation at a time.
class EvaluationBounds {
public:
    // timeLimitUs: the wall-clock bound; tests and the case program that
    // judge other bounds widen it, so a loaded machine cannot stop their
    // evaluations early.
    explicit EvaluationBounds(int64_t timeLimitUs = kDistanceTimeLimitUs) : timeLimitUs_(timeLimitUs) {}

    // Arms the bounds on L for one evaluation. memoryLimit is enforced by
    // the hooks from the collector's count when nonzero (a state whose
    // allocator is not ours); otherwise the allocator keeps the limit itself.
    void Begin(lua_State* L, size_t memoryLimit);
    // Takes the hooks off L again.
    void End(lua_State* L);
    // Whether the evaluation in hand (or the last one) was stopped.
    bool Stopped() const { return reason_ != nullptr; }
    // The stop's message, or null.
    const char* Reason() const { return reason_; }
    // Whether the stop was the hooks' watch on the memory held.
    bool HeldTooMuch() const;
    // The stop of the evaluation in hand (or the last one) when it also cut
    // a library function short: that function failed for lack of memory,
    // and this says what happened instead. Null otherwise.
    const char* StopBehindRefusedMemory() const { return refused_ ? reason_ : nullptr; }

    // From a library function running inside the evaluation: spends cost
    // instructions' worth of budget and looks at the clock; raises the stop
    // error on L (does not return) when either is spent.
    void Charge(lua_State* L, int64_t cost);
    // From the allocator: bytes granted. Every so many bytes it also looks at
    // the clock, as a long copy or conversion in a library function runs no
    // instruction and makes no call. Cannot raise an error there, so once
    // over a bound the next instruction stops.
    void ChargeAllocation(size_t bytes);
    // From the allocator, before it grants a block of bytes: whether to
    // refuse it. Once an evaluation is stopped, every request of a few
    // hundred bytes or more is refused, so a library function in the middle
    // of a long copy fails at its next piece instead of finishing it; the
    // small blocks that raising and reporting the stop take are still
    // granted.
    bool RefuseAllocation(size_t bytes);

    // From a library function about to call back into Lua: counts the
    // level, and raises "C stack overflow" on L (does not return) past
    // kMaxNestedCallbacks. A level left by an error is let go at the next
    // entry, found by where the stack stands.
    void EnterCallback(lua_State* L);
    // After the call back returned.
    void LeaveCallback();

    // The count and call hook; public only for the hook's trampoline.
    void Watch(lua_State* L, lua_Debug* ar);
    // Armed once an evaluation is stopped; public only for its trampoline.
    // Whether the stop is this evaluation's: a coroutine kept from one that
    // was stopped still carries the arming.
    bool StopsHere(lua_State* L);

private:
    [[noreturn]] void Raise(lua_State* L);
    [[noreturn]] void Stop(lua_State* L);
    const char* LookAtClock();
    const char* Spent(lua_State* L);

    const int64_t timeLimitUs_;
    bool active_ = false;
    lua_State* main_ = nullptr;
    int64_t budget_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    size_t allocated_ = 0;
    size_t nextLookAt_ = 0;
    // Whether the allocator refused a block after the stop.
    bool refused_ = false;
    size_t memoryLimitKb_ = 0;
    int looks_ = 0;
    // Where the stack stood when the evaluation began.
    uintptr_t stackTop_ = 0;
    // The frames of the callbacks in flight, innermost last.
    uintptr_t callbackFrames_[kMaxNestedCallbacks] = {};
    int callbacks_ = 0;
    // Set once stopped: every thread of the evaluation fails with it.
    const char* reason_ = nullptr;
};

// Ties L to bounds (null to none), so that the hooks, the library functions
// and the allocator find them. Called protected: the registry entry may
// allocate.
void TieBounds(lua_State* L, EvaluationBounds* bounds);
// The bounds tied to L, or null.
EvaluationBounds* BoundsOf(lua_State* L);

// From a library function: EvaluationBounds::Charge on the bounds of L, if
// any.
void ChargeEvaluation(lua_State* L, int64_t cost);
// From a library function around its call back into Lua: the bounds' count
// of nested callbacks, if L has bounds.
void EnterCallback(lua_State* L);
void LeaveCallback(lua_State* L);

}  // namespace qm

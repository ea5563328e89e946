#pragma once
// The bounds of one distance evaluation. The expression runs inside the
// game's camera update, so it gets a number of Lua instructions and a span of
// time, shared by every coroutine it starts; the library functions whose work
// grows with their input (patterns, rep, coroutine creation, allocation) draw
// on the same budget. Once either is spent, every further instruction fails,
// so a pcall in the expression cannot swallow the stop and go on.
//
// One evaluation runs at a time (the caller holds the evaluation lock); the
// functions below are no-ops while none runs, so the restricted state can
// also be used outside an evaluation (the settings check, tests).

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace qm {

// Instructions one evaluation may run before it is stopped as an error.
inline constexpr int kDistanceInstructionLimit = 100000;
// Wall-clock time one evaluation may take, checked on every function call and
// every kEvaluationHookStep instructions once the evaluation has made a few
// of them. A few milliseconds of a frame at most, with room for the library
// call in flight when it runs out.
inline constexpr int64_t kDistanceTimeLimitUs = 4000;
// Instructions between two looks at the budget and the clock.
inline constexpr int kEvaluationHookStep = 100;
// Bytes an evaluation may ask its allocator for, all told: beyond this it
// spends its time copying memory, which no instruction count sees.
inline constexpr size_t kEvaluationAllocationLimit = 16u << 20;

namespace detail {
// The time limit in force; tests that are about other bounds widen it, so a
// loaded machine cannot stop their evaluations early.
extern int64_t distanceTimeLimitUs;
}  // namespace detail

// Arms the bounds on L for one evaluation. memoryLimit is enforced by the
// hooks from the collector's count when nonzero (a state whose allocator is
// not ours); otherwise the allocator keeps the limit itself.
void BeginEvaluation(lua_State* L, size_t memoryLimit);
// Takes the hooks off L again.
void EndEvaluation(lua_State* L);
// Whether the evaluation in hand (or the last one) was stopped.
bool EvaluationStopped();

// From a library function running inside the evaluation: spends cost
// instructions' worth of budget and looks at the clock; raises the stop error
// on L (does not return) when either is spent.
void ChargeEvaluation(lua_State* L, int64_t cost);
// From the allocator: bytes granted. Every so many bytes it also looks at the
// clock, as a long copy or conversion in a library function runs no
// instruction and makes no call. Cannot raise an error there, so once over
// a bound the next instruction stops.
void ChargeAllocation(size_t bytes);
// From the allocator, before it grants a block of bytes: whether to refuse
// it. Once an evaluation is stopped, every request of a few hundred bytes or
// more is refused, so a library function in the middle of a long copy fails
// at its next piece instead of finishing it; the small blocks that raising
// and reporting the stop take are still granted.
bool RefuseAllocation(size_t bytes);
// The stop of the evaluation in hand (or the last one) when it also cut a
// library function short: that function failed for lack of memory, and this
// says what happened instead. Null otherwise.
const char* StopBehindRefusedMemory();

}  // namespace qm

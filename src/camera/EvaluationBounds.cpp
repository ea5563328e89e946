#include "camera/EvaluationBounds.h"

#include <chrono>

#include "camera/ExpressionState.h"

extern "C" {
#include <lua.h>
}

namespace qm {

namespace {

using Clock = std::chrono::steady_clock;

static_assert(kDistanceInstructionLimit % kEvaluationHookStep == 0);

// The whole message of each way to be stopped, so stopping makes no more
// than the one string; the figures are the limits of the header.
static_assert(kDistanceInstructionLimit == 100000 && kDistanceTimeLimitUs == 4000 &&
              kEvaluationAllocationLimit == 16u << 20 && kExpressionMemoryLimit == 4u << 20);
constexpr const char* kTooManyInstructions = "stopped: ran more than 100,000 Lua instructions";
constexpr const char* kTooLong = "stopped: ran longer than 4 ms";
constexpr const char* kTooMuchAllocated = "stopped: allocated more than 16 MiB";
constexpr const char* kTooMuchHeld = "stopped: held more than 4 MiB";

// A thread held up by the system (descheduled, a page fault) looks like a
// slow expression to the clock. Time counts from an evaluation's sixth look
// on (a call, an instruction step, or so many bytes allocated): fewer cannot
// loop, and hold the frame for at most as many library calls.
constexpr int kLooksBeforeTimeCounts = 6;

// Bytes allocated between two looks from the allocator. An ordinary
// expression never allocates this much, so it never looks from there.
constexpr size_t kAllocatedBetweenLooks = 256u << 10;

// Requests at least this big are refused once an evaluation is stopped: a
// library function's buffer pieces and copies are (Lua 5.1's text buffer
// adds in pieces of BUFSIZ, 512 bytes with Microsoft's runtimes), the stop
// message and the stack's few call records are not.
constexpr size_t kRefusedOnceStopped = 256;

// Sanitizer builds run several times slower; their tests would meet the
// time bound where the game never does.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kSlowdown = 10;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int64_t kSlowdown = 10;
#else
constexpr int64_t kSlowdown = 1;
#endif
#else
constexpr int64_t kSlowdown = 1;
#endif

// An ordinary expression ends within a few instructions; it gets through
// them without any hook at all. Calls are watched only after them.
constexpr int kFirstStep = 20;

struct Running {
    bool active = false;
    lua_State* main = nullptr;
    int64_t budget = 0;
    Clock::time_point deadline;
    size_t allocated = 0;
    size_t nextLookAt = kAllocatedBetweenLooks;
    // Whether the allocator refused a block after the stop.
    bool refused = false;
    size_t memoryLimitKb = 0;
    int looks = 0;
    bool watchingCalls = false;
    // Set once stopped: every thread of the evaluation fails with it.
    const char* reason = nullptr;
};
Running running;

[[noreturn]] void Raise(lua_State* L) {
    lua_pushstring(L, running.reason);
    lua_error(L);
    __builtin_unreachable();
}

void Refuse(lua_State* L, lua_Debug*) {
    lua_sethook(L, Refuse, LUA_MASKCOUNT, 1);
    Raise(L);
}

void Arm(lua_State* L) { lua_sethook(L, Refuse, LUA_MASKCOUNT, 1); }

[[noreturn]] void Stop(lua_State* L) {
    Arm(L);
    if (running.main != nullptr && running.main != L) Arm(running.main);
    Raise(L);
}

const char* LookAtClock() {
    if (++running.looks < kLooksBeforeTimeCounts) return nullptr;
    const Clock::time_point now = Clock::now();
    // The clock starts at the first look that counts: an evaluation that
    // never gets there (nearly all) never reads it.
    if (running.looks == kLooksBeforeTimeCounts)
        running.deadline = now + std::chrono::microseconds(detail::distanceTimeLimitUs * kSlowdown);
    if (now >= running.deadline) return kTooLong;
    return nullptr;
}

const char* Spent(lua_State* L) {
    if (running.reason != nullptr) return running.reason;
    if (running.budget <= 0) return kTooManyInstructions;
    if (running.allocated > kEvaluationAllocationLimit) return kTooMuchAllocated;
    if (running.memoryLimitKb != 0 && static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) > running.memoryLimitKb)
        return kTooMuchHeld;
    return LookAtClock();
}

// Coroutines inherit this hook from the thread that creates them, each with
// a count of its own; the budget they spend is the one of the evaluation.
void Watch(lua_State* L, lua_Debug* ar) {
    if (ar->event == LUA_HOOKCOUNT) {
        if (!running.watchingCalls) {
            // Past the first few instructions: from now on every call is
            // looked at too, and the steps are whole ones.
            running.watchingCalls = true;
            running.budget -= kFirstStep;
            lua_sethook(L, Watch, LUA_MASKCOUNT | LUA_MASKCALL, kEvaluationHookStep);
        } else {
            running.budget -= kEvaluationHookStep;
        }
    }
    running.reason = Spent(L);
    if (running.reason != nullptr) Stop(L);
}

}  // namespace

int64_t detail::distanceTimeLimitUs = kDistanceTimeLimitUs;

void BeginEvaluation(lua_State* L, size_t memoryLimit) {
    running = Running{};
    running.active = true;
    running.main = L;
    running.budget = kDistanceInstructionLimit;
    running.memoryLimitKb = memoryLimit / 1024;
    lua_sethook(L, Watch, LUA_MASKCOUNT, kFirstStep);
}

void EndEvaluation(lua_State* L) {
    lua_sethook(L, nullptr, 0, 0);
    running.active = false;
    running.main = nullptr;
}

bool EvaluationStopped() { return running.reason != nullptr; }

void ChargeEvaluation(lua_State* L, int64_t cost) {
    if (!running.active) return;
    running.budget -= cost;
    running.reason = Spent(L);
    if (running.reason != nullptr) Stop(L);
}

void ChargeAllocation(size_t bytes) {
    if (!running.active) return;
    running.allocated += bytes;
    if (running.reason != nullptr) return;
    if (running.allocated > kEvaluationAllocationLimit) {
        running.reason = kTooMuchAllocated;
    } else if (running.allocated >= running.nextLookAt) {
        running.nextLookAt = running.allocated + kAllocatedBetweenLooks;
        running.reason = LookAtClock();
    }
    if (running.reason != nullptr) Arm(running.main);
}

bool RefuseAllocation(size_t bytes) {
    if (!running.active || running.reason == nullptr || bytes < kRefusedOnceStopped) return false;
    running.refused = true;
    return true;
}

const char* StopBehindRefusedMemory() { return running.refused ? running.reason : nullptr; }

}  // namespace qm

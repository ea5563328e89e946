#include "expr/EvaluationBounds.h"

#include <chrono>

#include "expr/ExpressionState.h"

extern "C" {
#include <lauxlib.h>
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

// Time counts from an evaluation's first look (a call, an instruction step,
// a library function's charge or so many bytes allocated): one costly
// instruction after another must not get past the bound unseen.
constexpr int kLooksBeforeTimeCounts = 1;

constexpr const char* kStackOverflow = "C stack overflow";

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
// them without any hook at all. Calls are watched only after them. Few, as
// the clock is not read before them.
constexpr int kFirstStep = 10;

uintptr_t StackHere() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

// The registry slot holding the bounds of a state whose allocator is not
// ours: an address nobody else can hand to Lua.
char boundsKey;

void WatchHook(lua_State* L, lua_Debug* ar) {
    if (EvaluationBounds* bounds = BoundsOf(L)) bounds->Watch(L, ar);
}

// Armed once an evaluation is stopped: every further instruction fails.
void Refuse(lua_State* L, lua_Debug*) {
    EvaluationBounds* bounds = BoundsOf(L);
    if (bounds != nullptr && !bounds->StopsHere(L)) return;
    lua_sethook(L, Refuse, LUA_MASKCOUNT, 1);
    lua_pushstring(L, bounds != nullptr && bounds->Reason() != nullptr ? bounds->Reason() : kTooManyInstructions);
    lua_error(L);
}

void Arm(lua_State* L) { lua_sethook(L, Refuse, LUA_MASKCOUNT, 1); }

}  // namespace

void EvaluationBounds::Raise(lua_State* L) {
    lua_pushstring(L, reason_);
    lua_error(L);
    __builtin_unreachable();
}

void EvaluationBounds::Stop(lua_State* L) {
    Arm(L);
    if (main_ != nullptr && main_ != L) Arm(main_);
    Raise(L);
}

const char* EvaluationBounds::LookAtClock() {
    if (++looks_ < kLooksBeforeTimeCounts) return nullptr;
    const Clock::time_point now = Clock::now();
    // The clock starts at the first look that counts: an evaluation that
    // never gets there (nearly all) never reads it.
    if (looks_ == kLooksBeforeTimeCounts) deadline_ = now + std::chrono::microseconds(timeLimitUs_ * kSlowdown);
    if (now >= deadline_) return kTooLong;
    return nullptr;
}

const char* EvaluationBounds::Spent(lua_State* L) {
    if (reason_ != nullptr) return reason_;
    if (budget_ <= 0) return kTooManyInstructions;
    if (allocated_ > kEvaluationAllocationLimit) return kTooMuchAllocated;
    if (memoryLimitKb_ != 0 && static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) > memoryLimitKb_) return kTooMuchHeld;
    return LookAtClock();
}

// Coroutines inherit this hook from the thread that creates them, each with
// a count and a step of its own (PUC Lua keeps hooks per thread, and a
// coroutine kept from an earlier frame keeps the one it had): each thread is
// charged its own step, and the budget they spend is the evaluation's.
void EvaluationBounds::Watch(lua_State* L, lua_Debug* ar) {
    if (ar->event == LUA_HOOKCOUNT) {
        budget_ -= lua_gethookcount(L);
        // Past this thread's first few instructions: from now on its calls
        // are looked at too, and its steps are whole ones.
        if ((lua_gethookmask(L) & LUA_MASKCALL) == 0 || lua_gethookcount(L) != kEvaluationHookStep)
            lua_sethook(L, WatchHook, LUA_MASKCOUNT | LUA_MASKCALL, kEvaluationHookStep);
    } else if (stackTop_ - StackHere() > kEvaluationStackLimit) {
        // A call deeper than the stack allows, through C functions of the
        // library's own that call back into Lua.
        luaL_error(L, kStackOverflow);
    }
    reason_ = Spent(L);
    if (reason_ != nullptr) Stop(L);
}

bool EvaluationBounds::StopsHere(lua_State* L) {
    if (!active_ || reason_ != nullptr) return true;
    lua_sethook(L, WatchHook, LUA_MASKCOUNT | LUA_MASKCALL, kEvaluationHookStep);
    return false;
}

void EvaluationBounds::EnterCallback(lua_State* L) {
    if (!active_) return;
    const uintptr_t here = StackHere();
    // A level whose frame lies at or below this one was left by an error.
    while (callbacks_ > 0 && callbackFrames_[callbacks_ - 1] <= here) --callbacks_;
    if (callbacks_ == kMaxNestedCallbacks || stackTop_ - here > kEvaluationStackLimit) luaL_error(L, kStackOverflow);
    callbackFrames_[callbacks_++] = here;
}

void EvaluationBounds::LeaveCallback() {
    if (active_ && callbacks_ > 0) --callbacks_;
}

bool EvaluationBounds::HeldTooMuch() const { return reason_ == kTooMuchHeld; }

void EvaluationBounds::Begin(lua_State* L, size_t memoryLimit) {
    active_ = true;
    main_ = L;
    budget_ = kDistanceInstructionLimit;
    deadline_ = {};
    allocated_ = 0;
    nextLookAt_ = kAllocatedBetweenLooks;
    refused_ = false;
    memoryLimitKb_ = memoryLimit / 1024;
    looks_ = 0;
    stackTop_ = StackHere();
    callbacks_ = 0;
    reason_ = nullptr;
    lua_sethook(L, WatchHook, LUA_MASKCOUNT, kFirstStep);
}

void EvaluationBounds::End(lua_State* L) {
    lua_sethook(L, nullptr, 0, 0);
    active_ = false;
    main_ = nullptr;
}

void EvaluationBounds::Charge(lua_State* L, int64_t cost) {
    if (!active_) return;
    budget_ -= cost;
    reason_ = Spent(L);
    if (reason_ != nullptr) Stop(L);
}

void EvaluationBounds::ChargeAllocation(size_t bytes) {
    if (!active_) return;
    allocated_ += bytes;
    if (reason_ != nullptr) return;
    if (allocated_ > kEvaluationAllocationLimit) {
        reason_ = kTooMuchAllocated;
    } else if (allocated_ >= nextLookAt_) {
        nextLookAt_ = allocated_ + kAllocatedBetweenLooks;
        reason_ = LookAtClock();
    }
    if (reason_ != nullptr) Arm(main_);
}

bool EvaluationBounds::RefuseAllocation(size_t bytes) {
    if (!active_ || reason_ == nullptr || bytes < kRefusedOnceStopped) return false;
    refused_ = true;
    return true;
}

void TieBounds(lua_State* L, EvaluationBounds* bounds) {
    if (TieAllocatorBounds(L, bounds)) return;
    lua_pushlightuserdata(L, &boundsKey);
    if (bounds != nullptr)
        lua_pushlightuserdata(L, bounds);
    else
        lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

EvaluationBounds* BoundsOf(lua_State* L) {
    if (void* bounds = AllocatorBounds(L)) return static_cast<EvaluationBounds*>(bounds);
    // Hooks and library functions have a few stack slots to spare.
    lua_pushlightuserdata(L, &boundsKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* bounds = static_cast<EvaluationBounds*>(lua_touserdata(L, -1));
    lua_settop(L, -2);
    return bounds;
}

void ChargeEvaluation(lua_State* L, int64_t cost) {
    if (EvaluationBounds* bounds = BoundsOf(L)) bounds->Charge(L, cost);
}

void EnterCallback(lua_State* L) {
    if (EvaluationBounds* bounds = BoundsOf(L)) bounds->EnterCallback(L);
}

void LeaveCallback(lua_State* L) {
    if (EvaluationBounds* bounds = BoundsOf(L)) bounds->LeaveCallback();
}

}  // namespace qm

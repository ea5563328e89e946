#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "camera/Camera.h"
#include "camera/EvaluationBounds.h"
#include "camera/ExpressionState.h"
#include "config/Settings.h"
#include "config/DistanceCheck.h"
#include "log/Logger.h"

namespace qm {

lua_State* luaState = nullptr;

namespace {

// Each state holds one runner: a C closure that does a whole evaluation in a
// single protected call. Its upvalues are the compiled chunk (or the error
// value of a text that does not compile) and the three names, interned once
// so the globals are set and read without hashing a name each time.
enum Upvalue { kChunk = 1, kNameD, kNamePitch, kNameOut, kReportFailure };

// The registry slot holding the number of the runner's reference: an address
// nobody else can hand to Lua.
char runnerKey;

// The runner of runnerState sits at runnerRef and holds the chunk of
// compiledVersion. A state that is new (even at a recycled address) has no
// runner there, which the fast path sees.
lua_State* runnerState = nullptr;
int runnerRef = LUA_NOREF;
uint64_t compiledVersion = 0;
// No text has this version, so the next evaluation compiles again.
constexpr uint64_t kRetry = ~uint64_t{0};

// The evaluation in hand: its inputs, and how far the runner got, for the
// caller to tell a failed chunk (after which "out" is still read) from broken
// globals (after which it is not). One evaluation runs at a time.
enum class Stage { kSettingInputs, kRunningChunk, kReadingOut };
struct Evaluation {
    double d = 0.0;
    double pitch = 0.0;
    Stage stage = Stage::kSettingInputs;
};
Evaluation current;
// Whether the text of compiledVersion compiled; its failures are then the
// expression's own, at run time.
bool compiledChunk = false;

// What the latest evaluation came to; written without allocating.
DistanceOutcome lastOutcome;

// The first run-time failure of each text goes to the log, written by a
// background task: the camera thread only leaves the message here. One
// writer at a time (the evaluation lock), one reader (the watchdog).
std::atomic<bool> failureWaiting{false};
char failureMessage[sizeof lastOutcome.message];
uint64_t failureVersionHandedOver = kRetry;

void CopyMessage(char* to, size_t size, const char* text) {
    size_t n = 0;
    if (text != nullptr)
        for (; n + 1 < size && text[n] != '\0'; ++n) to[n] = text[n];
    to[n] = '\0';
}

void RecordFailure(const char* text) {
    if (lastOutcome.failed) return;
    lastOutcome.failed = true;
    CopyMessage(lastOutcome.message, sizeof lastOutcome.message, text);
}

int ReadOut(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_gettable(L, LUA_GLOBALSINDEX);
    return 1;
}

// Stands for a text that does not compile: raises its error value, as the
// chunk would have failed, so both take one path.
int RaiseCompileError(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    return lua_error(L);
}

void ReportError(lua_State* L, int index) { RecordFailure(lua_tolstring(L, index, nullptr)); }

// The failure path, called protected with the error value: the text of a
// numeric error is made here, where running out of memory is an error and
// not Lua's panic. Returns "out" when the chunk was reached and "out" could
// be read.
int ReportFailure(lua_State* L) {
    ReportError(L, 1);
    if (current.stage != Stage::kRunningChunk)
        return 0;
    lua_pushvalue(L, lua_upvalueindex(1));
    if (lua_pcall(L, 0, 1, 0) != 0) {
        ReportError(L, -1);
        return 0;
    }
    return 1;
}

// Called protected, returns the raw "out". Everything the expression can
// break (a metatable on the globals, memory, the budget) fails in here and
// never reaches Lua's panic, which would end the game. Holds no C++ object:
// errors unwind straight through it.
int RunExpression(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(kNameD));
    lua_pushnumber(L, current.d);
    lua_settable(L, LUA_GLOBALSINDEX);
    lua_pushvalue(L, lua_upvalueindex(kNamePitch));
    lua_pushnumber(L, current.pitch);
    lua_settable(L, LUA_GLOBALSINDEX);

    current.stage = Stage::kRunningChunk;
    lua_pushvalue(L, lua_upvalueindex(kChunk));
    // A chunk compiled afresh would see the globals whatever an earlier run
    // gave to setfenv; so does the kept one.
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setfenv(L, -2);
    lua_call(L, 0, 0);

    current.stage = Stage::kReadingOut;
    lua_pushvalue(L, lua_upvalueindex(kNameOut));
    lua_gettable(L, LUA_GLOBALSINDEX);
    return 1;
}

bool IsRunner(lua_State* L, int index) { return lua_tocfunction(L, index) == RunExpression; }

struct Prepared {
    int ref = LUA_NOREF;
    uint64_t version = kRetry;
    bool compiled = false;
};

// Leaves this state's runner on the stack, made on first use. The registry
// slot is made before the reference, so that, once referenced, storing its
// number allocates nothing and cannot fail.
void PushRunner(lua_State* L, Prepared* prepared) {
    lua_pushlightuserdata(L, &runnerKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_isnumber(L, -1)) {
        const int ref = static_cast<int>(lua_tointeger(L, -1));
        lua_settop(L, -2);
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        if (IsRunner(L, -1)) {
            prepared->ref = ref;
            return;
        }
    }
    lua_settop(L, -2);

    // Also for a state that was never restricted: the instruction limit must
    // hold in whatever state the expression runs.
    SwitchOffCompiler(L);
    lua_pushlightuserdata(L, &runnerKey);
    lua_pushboolean(L, 0);
    lua_rawset(L, LUA_REGISTRYINDEX);

    lua_pushnil(L);
    lua_pushliteral(L, "d");
    lua_pushliteral(L, "pitch");
    lua_pushliteral(L, "out");
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, ReadOut, 1);
    lua_pushcclosure(L, ReportFailure, 1);
    lua_pushcclosure(L, RunExpression, kReportFailure);
    lua_pushvalue(L, -1);
    prepared->ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, &runnerKey);
    lua_pushinteger(L, prepared->ref);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Called protected when the state or the text changed: compiles the current
// text into the runner. A text that does not compile is kept as its error
// value, so it keeps failing with the same message until the text changes.
int Prepare(lua_State* L) {
    auto* prepared = static_cast<Prepared*>(lua_touserdata(L, 1));
    PushRunner(L, prepared);

    uint64_t copiedVersion = 0;
    bool copied = true;
    int status = LUA_ERRMEM;
    {
        // Only this block holds C++ objects, and nothing in it can raise a
        // Lua error (loading is protected), so no error jumps over them.
        try {
            status = LoadDistanceChunk(L, CopyDistance(&copiedVersion));
        } catch (...) {
            copied = false;
        }
    }
    if (!copied)
        lua_pushliteral(L, "not enough memory");
    if (!copied || status != 0)
        lua_pushcclosure(L, RaiseCompileError, 1);
    lua_setupvalue(L, -2, kChunk);
    // Only a verdict on the text itself is kept: memory, or a finalizer
    // that failed while the collector ran during the compile, say nothing
    // about the text.
    if (copied && (status == 0 || status == LUA_ERRSYNTAX))
        prepared->version = copiedVersion;
    prepared->compiled = copied && status == 0;
    return 0;
}

// The text of an error outside the protected calls: only a string can be
// read there without the chance of an allocation.
void ReportUnprotected(lua_State* L) {
    RecordFailure(lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr);
}

void HandOverFailure(uint64_t version) {
    if (!lastOutcome.failed || !compiledChunk || version == failureVersionHandedOver) return;
    // Still waiting for the log: this text gets its turn at a later failure.
    if (failureWaiting.load(std::memory_order_acquire)) return;
    std::memcpy(failureMessage, lastOutcome.message, sizeof failureMessage);
    failureVersionHandedOver = version;
    failureWaiting.store(true, std::memory_order_release);
}

}  // namespace

namespace {

// One Lua state serves every thread the host updates cameras on. A thread
// that finds it busy keeps the host's distance for this frame rather than
// wait inside the game's update.
std::atomic_flag evaluationBusy = ATOMIC_FLAG_INIT;

struct EvaluationHold {
    bool held = !evaluationBusy.test_and_set(std::memory_order_acquire);
    ~EvaluationHold() {
        if (held) evaluationBusy.clear(std::memory_order_release);
    }
};

float Evaluate(lua_State* L, const uint8_t* camera, float d, uint64_t version);

}  // namespace

float QM_HOSTCALL EvaluateDistance(const uint8_t* camera, float d) {
    lua_State* L = luaState;
    if (L == nullptr)
        return d;
    EvaluationHold hold;
    if (!hold.held)
        return d;
    // Field by field: the message is only read when failed is set.
    lastOutcome.failed = lastOutcome.stopped = lastOutcome.notFinite = false;
    lastOutcome.message[0] = '\0';
    const uint64_t version = settings.distanceVersion.load(std::memory_order_acquire);
    float result = Evaluate(L, camera, d, version);
    // An infinite or NaN distance would put the camera nowhere.
    if (!std::isfinite(result)) {
        result = d;
        lastOutcome.notFinite = true;
    }
    HandOverFailure(version);
    return result;
}

DistanceOutcome LastDistanceOutcome() { return lastOutcome; }

bool TakeDistanceFailure(std::string& message) {
    if (!failureWaiting.load(std::memory_order_acquire)) return false;
    message.assign(failureMessage);
    failureWaiting.store(false, std::memory_order_release);
    return true;
}

void LogDistanceFailure() {
    std::string message;
    if (TakeDistanceFailure(message))
        Logger::Instance()->Log("Distance expression fails: %s", message.c_str());
}

namespace {

float Evaluate(lua_State* L, const uint8_t* camera, float d, uint64_t version) {
    float pitch = 0.0f;
    if (camera != nullptr)
        std::memcpy(&pitch, camera + host::kPitch, sizeof pitch);

    bool ready = L == runnerState && version == compiledVersion;
    if (ready) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, runnerRef);
        if (!IsRunner(L, -1)) {
            lua_settop(L, -2);
            ready = false;
        }
    }
    if (!ready) {
        Prepared prepared;
        if (lua_cpcall(L, Prepare, &prepared) != 0) {
            ReportUnprotected(L);
            lua_settop(L, -2);
            runnerState = nullptr;
            compiledChunk = false;
            return d;
        }
        runnerState = L;
        runnerRef = prepared.ref;
        compiledVersion = prepared.version;
        compiledChunk = prepared.compiled;
        lua_rawgeti(L, LUA_REGISTRYINDEX, runnerRef);
    }
    current.d = static_cast<double>(d);
    current.pitch = static_cast<double>(pitch);
    current.stage = Stage::kSettingInputs;

    // A state whose allocator is not ours has its memory watched by the
    // hooks instead.
    BeginEvaluation(L, ExpressionStateHasOwnAllocator(L) ? 0 : kExpressionMemoryLimit);
    float result = d;
    if (lua_pcall(L, 0, 1, 0) == 0) {
        result = static_cast<float>(lua_tonumber(L, -1));
        lua_settop(L, -2);
    } else {
        // The slow path, on the same budget: report the error and, when the
        // chunk itself failed, read what "out" holds. A failure outside the
        // chunk means the expression broke the globals it is given: the
        // host's own distance is the safe answer.
        lua_rawgeti(L, LUA_REGISTRYINDEX, runnerRef);
        lua_getupvalue(L, -1, kReportFailure);
        lua_replace(L, -2);
        lua_insert(L, -2);
        const int base = lua_gettop(L) - 2;
        if (lua_pcall(L, 1, LUA_MULTRET, 0) != 0) {
            ReportUnprotected(L);
        } else if (lua_gettop(L) > base) {
            result = static_cast<float>(lua_tonumber(L, -1));
        }
        lua_settop(L, base);
    }
    EndEvaluation(L);
    // Read here, where the bounds ran: a compile that failed before them
    // would otherwise report the previous evaluation's stop.
    lastOutcome.stopped = EvaluationStopped();
    // A library function cut short by the stop failed for lack of memory;
    // the stop is what the player needs to read.
    if (const char* stop = StopBehindRefusedMemory())
        CopyMessage(lastOutcome.message, sizeof lastOutcome.message, stop);
    return result;
}

}  // namespace

}  // namespace qm

#include "expr/DistanceEvaluator.h"

#include <cmath>
#include <cstring>
#include <new>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "expr/DistanceAdvice.h"
#include "expr/DistanceChunk.h"
#include "expr/ExpressionState.h"
#include "expr/LuaNumber.h"
#include "log/Logger.h"
#include "os/os.h"

namespace qm {

namespace {

// The runner's upvalues: the compiled chunk (or the error value of a text
// that does not compile), the three names, interned once so the globals are
// set and read without hashing a name each time, the failure path, the
// evaluator, and the state's own globals table.
enum Upvalue { kChunk = 1, kNameD, kNamePitch, kNameOut, kReportFailure, kSelf, kGlobals };

void CopyMessage(char* to, size_t size, const char* text) {
    size_t n = 0;
    if (text != nullptr)
        for (; n + 1 < size && text[n] != '\0'; ++n) to[n] = text[n];
    to[n] = '\0';
}

// From the state's own globals, whatever the failed chunk gave to setfenv(0).
int ReadOut(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_gettable(L, lua_upvalueindex(2));
    return 1;
}

// The thread's globals back to the state's own table: a text that gave
// setfenv(0) another one would otherwise have d set, and out read, there.
void PutBackGlobals(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(kGlobals));
    lua_replace(L, LUA_GLOBALSINDEX);
}

// Stands for a text that does not compile: raises its error value, as the
// chunk would have failed, so both take one path.
int RaiseCompileError(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    return lua_error(L);
}

DistanceEvaluator* Self(lua_State* L, int upvalue) {
    return static_cast<DistanceEvaluator*>(lua_touserdata(L, lua_upvalueindex(upvalue)));
}

// The message of a compile that failed, at the top of L; Lua's own words for
// a value that says nothing.
std::string CompileMessage(lua_State* L) {
    size_t length = 0;
    const char* message = lua_tolstring(L, -1, &length);
    // A report that says nothing still says the text is wrong.
    return message != nullptr && length != 0 ? std::string(message, length) : std::string("unknown error");
}

}  // namespace

DistanceEvaluator::DistanceEvaluator(std::string text, EvaluatorOptions options, const DistanceEvaluator* before)
    : text_(std::move(text)), options_(std::move(options)), bounds_(options_.timeLimitUs) {
    if (!options_.makeState) options_.makeState = NewExpressionState;
    if (before != nullptr && before->text_ == text_)
        handedOver_.store(before->handedOver_.load(std::memory_order_relaxed));
    lua_State* L = options_.makeState();
    if (L == nullptr) return;
    if (lua_cpcall(L, Build, this) != 0) {
        // Not even the libraries fit: the state is of no use.
        CloseExpressionState(L);
        return;
    }
    state_ = L;
    ownAllocator_ = ExpressionStateHasOwnAllocator(L);
}

DistanceEvaluator::~DistanceEvaluator() { CloseExpressionState(state_); }

// Called protected: everything that can run out of memory while the state is
// made fails in here. Holds C++ objects only where no Lua error can pass.
int DistanceEvaluator::Build(lua_State* L) {
    auto* self = static_cast<DistanceEvaluator*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    luaL_openlibs(L);
    RestrictExpressionLibraries(L);
    TieBounds(L, &self->bounds_);

    lua_pushnil(L);
    lua_pushliteral(L, "d");
    lua_pushliteral(L, "pitch");
    lua_pushliteral(L, "out");
    lua_pushvalue(L, -1);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_pushcclosure(L, ReadOut, 2);
    lua_pushlightuserdata(L, self);
    lua_pushcclosure(L, ReportFailure, 2);
    lua_pushlightuserdata(L, self);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_pushcclosure(L, Run, kGlobals);
    lua_pushvalue(L, -1);
    self->runnerRef_ = luaL_ref(L, LUA_REGISTRYINDEX);

    const int runner = lua_gettop(L);
    int status = LUA_ERRMEM;
    bool copied = true;
    {
        // Nothing in here can raise a Lua error (loading is protected), so
        // no error jumps over these objects.
        try {
            status = LoadDistanceChunk(L, self->text_);
            // A state whose allocator is not ours compiles past the memory
            // limit; the camera would stop each evaluation of what it holds.
            if (status == 0 && !ExpressionStateHasOwnAllocator(L)) {
                lua_gc(L, LUA_GCCOLLECT, 0);
                if (static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) > kExpressionMemoryLimit / 1024) {
                    lua_settop(L, runner);
                    lua_pushliteral(L, "not enough memory");
                    status = LUA_ERRMEM;
                }
            }
            if (status != 0) self->compiled_ = Verdict::Rejected(0, CompileMessage(L));
        } catch (...) {
            copied = false;
        }
    }
    if (!copied) {
        // The chunk text, or the compile's message, could not be had.
        lua_settop(L, runner);
        lua_pushliteral(L, "not enough memory");
        try {
            self->compiled_ = Verdict::Rejected(0, "not enough memory");
        } catch (...) {
        }
    }
    // A text that does not compile is kept as its error value, so it keeps
    // failing with the same message.
    if (!copied || status != 0) lua_pushcclosure(L, RaiseCompileError, 1);
    lua_setupvalue(L, -2, kChunk);
    lua_settop(L, 0);
    return 0;
}

void DistanceEvaluator::RecordFailure(const char* text) {
    if (last_.failed) return;
    last_.failed = true;
    CopyMessage(last_.message, sizeof last_.message, text);
}

void DistanceEvaluator::ReportError(lua_State* L, int index) { RecordFailure(lua_tolstring(L, index, nullptr)); }

// On the camera path: no allocation. A string's text is read as it is (a
// string that read as a number would not come here).
void DistanceEvaluator::RecordNotANumber(lua_State* L, int index) {
    last_.notANumber = true;
    CopyMessage(last_.gave, sizeof last_.gave, lua_typename(L, lua_type(L, index)));
    CopyMessage(last_.message, sizeof last_.message, lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : "");
}

// The text of an error outside the protected calls: only a string can be
// read there without the chance of an allocation.
void DistanceEvaluator::ReportUnprotected(lua_State* L) {
    RecordFailure(lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr);
}

// The failure path, called protected with the error value: the text of a
// numeric error is made here, where running out of memory is an error and
// not Lua's panic. Returns "out" when the chunk was reached and "out" could
// be read.
int DistanceEvaluator::ReportFailure(lua_State* L) {
    DistanceEvaluator* self = Self(L, 2);
    self->ReportError(L, 1);
    if (self->stage_ != Stage::kRunningChunk) return 0;
    lua_pushvalue(L, lua_upvalueindex(1));
    if (lua_pcall(L, 0, 1, 0) != 0) {
        self->ReportError(L, -1);
        return 0;
    }
    return 1;
}

// Called protected, returns the raw "out". Everything the expression can
// break (a metatable on the globals, memory, the budget) fails in here and
// never reaches Lua's panic, which would end the game. Holds no C++ object:
// errors unwind straight through it.
int DistanceEvaluator::Run(lua_State* L) {
    DistanceEvaluator* self = Self(L, kSelf);
    PutBackGlobals(L);
    lua_pushvalue(L, lua_upvalueindex(kNameD));
    lua_pushnumber(L, self->d_);
    lua_settable(L, LUA_GLOBALSINDEX);
    lua_pushvalue(L, lua_upvalueindex(kNamePitch));
    lua_pushnumber(L, self->pitch_);
    lua_settable(L, LUA_GLOBALSINDEX);

    self->stage_ = Stage::kRunningChunk;
    lua_pushvalue(L, lua_upvalueindex(kChunk));
    // A chunk compiled afresh would see the globals whatever an earlier run
    // gave to setfenv; so does the kept one.
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setfenv(L, -2);
    lua_call(L, 0, 0);

    self->stage_ = Stage::kReadingOut;
    PutBackGlobals(L);
    lua_pushvalue(L, lua_upvalueindex(kNameOut));
    lua_gettable(L, LUA_GLOBALSINDEX);
    return 1;
}

namespace {

constexpr const char* kTooLittleStack = "not run: the game's thread has less than 512 KiB of stack left";
static_assert(kEvaluationStackNeeded == 512u << 10);

// Whether the calling thread has the stack an evaluation may need; true when
// the system cannot say.
bool EnoughStackLeft() {
    uintptr_t low = 0, high = 0;
    if (!os::CurrentThreadStackLimits(low, high)) return true;
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return here > low && here - low >= kEvaluationStackNeeded;
}

}  // namespace

float QM_HOSTCALL DistanceEvaluator::Evaluate(float d, float pitch) {
    if (state_ == nullptr) return d;
    if (busy_.test_and_set(std::memory_order_acquire)) return d;
    // Field by field: the message is only read when failed is set.
    last_.failed = last_.stopped = last_.notFinite = last_.notANumber = false;
    last_.message[0] = '\0';
    if (!EnoughStackLeft()) {
        // Not started: the game's distance for this frame.
        RecordFailure(kTooLittleStack);
        HandOverFailure();
        busy_.clear(std::memory_order_release);
        return d;
    }
    float result = RunChunk(d, pitch);
    // An infinite or NaN distance would put the camera nowhere.
    if (!std::isfinite(result)) {
        result = d;
        last_.notFinite = true;
    }
    HandOverFailure();
    busy_.clear(std::memory_order_release);
    return result;
}

float DistanceEvaluator::RunChunk(float d, float pitch) {
    lua_State* const L = state_;
    lua_rawgeti(L, LUA_REGISTRYINDEX, runnerRef_);
    d_ = static_cast<double>(d);
    pitch_ = static_cast<double>(pitch);
    stage_ = Stage::kSettingInputs;

    // A state whose allocator is not ours has its memory watched by the
    // hooks instead.
    bounds_.Begin(L, ownAllocator_ ? 0 : kExpressionMemoryLimit);
    float result = d;
    const int status = lua_pcall(L, 0, 1, 0);
    if (status == 0) {
        // Text, a table, nil: the player meant a distance, and the game's
        // own is the one that keeps the camera where they can play.
        if (double out = 0.0; LuaNumberAt(L, -1, out))
            result = static_cast<float>(out);
        else
            RecordNotANumber(L, -1);
        lua_settop(L, -2);
    } else {
        // The slow path, on the same budget: report the error and, when the
        // chunk itself failed, read what "out" holds: this run's value when
        // the failure came after the assignment. A failure outside the chunk
        // means the expression broke the globals it is given, and one before
        // any assignment leaves no number: the host's own distance is the
        // safe answer to both.
        lua_rawgeti(L, LUA_REGISTRYINDEX, runnerRef_);
        lua_getupvalue(L, -1, kReportFailure);
        lua_replace(L, -2);
        lua_insert(L, -2);
        const int base = lua_gettop(L) - 2;
        if (lua_pcall(L, 1, LUA_MULTRET, 0) != 0) {
            ReportUnprotected(L);
        } else if (double out = 0.0; lua_gettop(L) > base && LuaNumberAt(L, -1, out)) {
            result = static_cast<float>(out);
        }
        lua_settop(L, base);
    }
    bounds_.End(L);
    // Read here, where the bounds ran.
    last_.stopped = bounds_.Stopped();
    // A library function cut short by the stop failed for lack of memory;
    // the stop is what the player needs to read.
    if (const char* stop = bounds_.StopBehindRefusedMemory()) CopyMessage(last_.message, sizeof last_.message, stop);
    if (status == LUA_ERRMEM || bounds_.HeldTooMuch()) shortOfMemory_.store(true, std::memory_order_relaxed);
    return result;
}

void DistanceEvaluator::HandOverFailure() {
    if (!(last_.failed || last_.notANumber) || !compiled_.Accepted() || handedOver_.load(std::memory_order_relaxed))
        return;
    std::memcpy(&failure_, &last_, sizeof failure_);
    handedOver_.store(true, std::memory_order_relaxed);
    failureWaiting_.store(true, std::memory_order_release);
}

bool DistanceEvaluator::TakeFailure(std::string& line) {
    if (!failureWaiting_.load(std::memory_order_acquire)) return false;
    line = failure_.failed ? std::string("Distance expression fails: ") + failure_.message : NotANumberLine(failure_);
    failureWaiting_.store(false, std::memory_order_release);
    return true;
}

void DistanceEvaluator::LogFailure() {
    std::string line;
    // The text is the expression's own (an error value, a string it gave
    // can say anything): one line, so it cannot pass for a line of the log.
    if (TakeFailure(line)) Logger::Instance()->Log("%s", OneLine(line).c_str());
}

std::string NotANumberLine(const DistanceOutcome& outcome) {
    return DistanceNotANumber(outcome.gave, outcome.message);
}

int DistanceEvaluator::Collect(lua_State* L) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

bool DistanceEvaluator::WornOut() {
    if (state_ == nullptr || !shortOfMemory_.load(std::memory_order_relaxed)) return false;
    if (busy_.test_and_set(std::memory_order_acquire)) return false;
    const bool worn = collected_;
    if (!collected_) {
        // Lua 5.1 collects nothing when an allocation is refused: the first
        // shortage may be garbage. Protected, as a finalizer may fail.
        if (lua_cpcall(state_, Collect, nullptr) != 0) lua_settop(state_, -2);
        collected_ = true;
    }
    shortOfMemory_.store(false, std::memory_order_relaxed);
    busy_.clear(std::memory_order_release);
    return worn;
}

}  // namespace qm

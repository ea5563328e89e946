#include "expr/ExpressionState.h"

#include "expr/BoundedPatterns.h"
#include "expr/EvaluationBounds.h"
#include "expr/LuaNumber.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace qm {

namespace {

struct Budget {
    size_t used = 0;
    // The evaluator's, once it has tied them.
    EvaluationBounds* bounds = nullptr;
};

void* LimitedAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    auto* budget = static_cast<Budget*>(ud);
    const size_t old = ptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        budget->used -= old;
        return nullptr;
    }
    if (nsize > old && (nsize - old > kExpressionMemoryLimit - budget->used ||
                        (budget->bounds != nullptr && budget->bounds->RefuseAllocation(nsize - old))))
        return nullptr;
    void* block = std::realloc(ptr, nsize);
    if (!block) {
        // Lua takes a shrink for granted; the old block still serves.
        if (nsize <= old) return ptr;
        return nullptr;
    }
    budget->used = budget->used - old + nsize;
    if (nsize > old && budget->bounds != nullptr) budget->bounds->ChargeAllocation(nsize - old);
    return block;
}

Budget* BudgetOf(lua_State* L) {
    void* ud = nullptr;
    return lua_getallocf(L, &ud) == LimitedAlloc ? static_cast<Budget*>(ud) : nullptr;
}

void Remove(lua_State* L, const char* table, const char* const* names) {
    lua_getfield(L, LUA_GLOBALSINDEX, table);
    if (lua_istable(L, -1)) {
        for (; *names; ++names) {
            lua_pushnil(L);
            lua_setfield(L, -2, *names);
        }
    }
    lua_pop(L, 1);
}

// A compiled chunk is trusted by Lua to be well formed: a patched one reads
// and writes wherever its operands say. Both loaders take source text only;
// every binary chunk (PUC's and LuaJIT's) starts with the escape byte.
constexpr char kBinaryMark = '\033';
constexpr const char* kNoBinary = "binary chunks are not accepted";

// Source text loadstring and load compile at most: far more than an
// expression needs, and little enough that its compile, charged as it goes,
// ends soon after the evaluation's bounds are spent.
constexpr size_t kSourceLimit = 64u << 10;
constexpr const char* kSourceTooLong = "source too long (64 KiB at most)";
// Bytes handed to the compiler at a time. Lua's code generator can take time
// that grows with the square of the text (a long chain of "or"), all inside
// one library call: between two slices the compile is charged, one
// instruction a byte, and the clock looked at.
constexpr size_t kCompileSlice = 64;

using Clock = std::chrono::steady_clock;

// What the slices are cut from: a text, or the pieces of load's reader.
struct Slices {
    const char* text = nullptr;
    size_t left = 0;
    // Past this the compile fails; none when the epoch.
    Clock::time_point deadline;
    int64_t timeLimitUs = 0;
};

// Charges a slice and looks at the compile's own deadline; raises the
// evaluation's stop, or the deadline's error, inside the compile, which
// fails with it.
void ChargeSlice(lua_State* L, const Slices& slices) {
    ChargeEvaluation(L, static_cast<int64_t>(kCompileSlice));
    if (slices.timeLimitUs > 0 && Clock::now() > slices.deadline)
        luaL_error(L, "compiling took longer than %d ms", static_cast<int>(slices.timeLimitUs / 1000));
}

const char* NextSlice(Slices* slices, size_t* size) {
    *size = slices->left < kCompileSlice ? slices->left : kCompileSlice;
    const char* slice = slices->text;
    slices->text += *size;
    slices->left -= *size;
    return slice;
}

const char* ReadSlice(lua_State* L, void* data, size_t* size) {
    auto* slices = static_cast<Slices*>(data);
    if (slices->left == 0) {
        *size = 0;
        return nullptr;
    }
    ChargeSlice(L, *slices);
    return NextSlice(slices, size);
}

int LoadResult(lua_State* L, int status) {
    if (status == 0) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int Refused(lua_State* L, const char* message) {
    lua_pushnil(L);
    lua_pushstring(L, message);
    return 2;
}

int LoadString(lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const char* name = luaL_optstring(L, 2, text);
    if (length > 0 && text[0] == kBinaryMark) return Refused(L, kNoBinary);
    if (length > kSourceLimit) return Refused(L, kSourceTooLong);
    return LoadResult(L, LoadSource(L, text, length, name));
}

// The pieces come from the caller's function, each handed on in slices; the
// latest is kept in a stack slot of its own so the collector leaves it alone
// while Lua reads it.
struct Pieces {
    Slices slices;
    size_t total = 0;
};

const char* ReadPiece(lua_State* L, void* data, size_t* size) {
    auto* pieces = static_cast<Pieces*>(data);
    if (pieces->slices.left > 0) {
        ChargeSlice(L, pieces->slices);
        return NextSlice(&pieces->slices, size);
    }
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    EnterCallback(L);
    lua_call(L, 0, 1);
    LeaveCallback(L);
    if (lua_isnil(L, -1)) {
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    lua_replace(L, 3);
    size_t length = 0;
    const char* piece = lua_tolstring(L, 3, &length);
    if (length > 0 && pieces->total == 0 && piece[0] == kBinaryMark) luaL_error(L, kNoBinary);
    pieces->total += length;
    if (pieces->total > kSourceLimit) luaL_error(L, kSourceTooLong);
    pieces->slices.text = piece;
    pieces->slices.left = length;
    // An empty piece ends the source, as in Lua's own load.
    if (length == 0) {
        *size = 0;
        return piece;
    }
    ChargeSlice(L, pieces->slices);
    return NextSlice(&pieces->slices, size);
}

int Load(lua_State* L) {
    // LuaJIT's load also takes a string, as loadstring does.
    if (lua_type(L, 1) == LUA_TSTRING) return LoadString(L);
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const char* name = luaL_optstring(L, 2, "=(load)");
    lua_settop(L, 3);
    Pieces pieces;
    return LoadResult(L, lua_load(L, ReadPiece, &pieces, name));
}

// strftime conversions every C runtime knows (the C89 set). A runtime that
// checks its arguments (the UCRT, which games mostly ship) ends the process
// on any other, before a pcall could see it.
constexpr const char* kDateConversions = "aAbBcdHIjmMpSUwWxXyYZ%";

int SafeDate(lua_State* L) {
    const char* format = luaL_optstring(L, 1, "%c");
    const char* p = format;
    if (*p == '!') ++p;
    if (std::strcmp(p, "*t") != 0) {
        // PUC Lua hands each "%x" to strftime alone, LuaJIT the whole text,
        // where a '%' at the very end is no conversion either.
        for (; *p; ++p) {
            if (*p != '%') continue;
            ++p;
            if (*p == '\0') return luaL_error(L, "invalid conversion specifier '%%' at the end of the format");
            if (std::strchr(kDateConversions, *p) == nullptr)
                return luaL_error(L, "invalid conversion specifier '%%%c' in the format", *p);
        }
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// A new coroutine starts with a fresh instruction count: one that ends
// before its first look at the budget would never pay. Its creation pays
// one look's worth up front.
int CreateCoroutine(lua_State* L) {
    ChargeEvaluation(L, kEvaluationHookStep);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// tonumber as Lua's own, and for a decimal text Lua's own does not read (its
// C runtime switched by the game to a language with a decimal comma) ours,
// which reads a point in any locale.
int ToNumber(lua_State* L) {
    luaL_checkany(L, 1);
    const int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    for (int i = 1; i <= n; ++i) lua_pushvalue(L, i);
    lua_call(L, n, 1);
    if (lua_isnil(L, -1) && lua_type(L, 1) == LUA_TSTRING && (lua_isnoneornil(L, 2) || lua_tointeger(L, 2) == 10)) {
        size_t length = 0;
        const char* text = lua_tolstring(L, 1, &length);
        double value = 0.0;
        if (ReadLuaNumber(text, length, value)) lua_pushnumber(L, value);
    }
    return 1;
}

// Lua's own rep copies the text once per repetition (and byte by byte in
// PUC Lua), so repeating "" two billion times took seconds. Here the result
// is refused at once when it could not fit the state, and built by doubling.
int Repeat(lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const lua_Number count = luaL_checknumber(L, 2);
    // Lua converts the count to an integer by truncation; NaN repeats nothing.
    if (length == 0 || !(count >= 1)) {
        lua_pushliteral(L, "");
        return 1;
    }
    if (count > static_cast<lua_Number>(kExpressionMemoryLimit / length))
        return luaL_error(L, "resulting string too large");
    const size_t total = length * static_cast<size_t>(count);
    ChargeEvaluation(L, static_cast<int64_t>(total / 64));
    auto* out = static_cast<char*>(lua_newuserdata(L, total));
    std::memcpy(out, text, length);
    for (size_t done = length; done < total;) {
        const size_t n = done < total - done ? done : total - done;
        std::memcpy(out + done, out, n);
        done += n;
    }
    lua_pushlstring(L, out, total);
    return 1;
}

// Without an order function, sort compares in C, where no hook reaches; an
// order function of Lua's own meaning runs under the budget instead.
constexpr const char* kLess = "return function(a, b) return a < b end";

int Sort(lua_State* L) {
    if (lua_isnoneornil(L, 2)) {
        lua_settop(L, 1);
        lua_pushvalue(L, lua_upvalueindex(2));
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    EnterCallback(L);
    lua_call(L, lua_gettop(L) - 1, 0);
    LeaveCallback(L);
    return 0;
}

void Replace(lua_State* L, const char* table, const char* name, lua_CFunction f) {
    lua_getfield(L, LUA_GLOBALSINDEX, table);
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, name);
        if (lua_isfunction(L, -1)) {
            lua_pushcclosure(L, f, 1);
            lua_setfield(L, -2, name);
        } else {
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
}

// LuaJIT's compiler off and its compiled code gone, where the state has
// them (jit.off, jit.flush, each protected); PUC Lua has no jit table.
void SwitchOffCompiler(lua_State* L) {
    const int top = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "jit");
    if (lua_istable(L, -1)) {
        for (const char* f : {"off", "flush"}) {
            lua_getfield(L, -1, f);
            if (lua_isfunction(L, -1)) lua_pcall(L, 0, 0, 0);
            lua_settop(L, top + 1);  // the jit table alone again
        }
    }
    lua_settop(L, top);
}

}  // namespace

int LoadSource(lua_State* L, const char* text, size_t length, const char* name, int64_t timeLimitUs) {
    Slices slices;
    slices.text = text;
    slices.left = length;
    slices.timeLimitUs = timeLimitUs;
    if (timeLimitUs > 0) slices.deadline = Clock::now() + std::chrono::microseconds(timeLimitUs);
    return lua_load(L, ReadSlice, &slices, name);
}

lua_State* NewExpressionState() {
    auto* budget = new Budget;
    lua_State* L = lua_newstate(LimitedAlloc, budget);
    if (L) return L;
    delete budget;
    return luaL_newstate();
}

void CloseExpressionState(lua_State* L) {
    if (!L) return;
    Budget* budget = BudgetOf(L);
    lua_close(L);
    delete budget;
}


void RestrictExpressionLibraries(lua_State* L) {
    const int top = lua_gettop(L);
    // Switched off before jit goes, so nothing can switch it on again.
    SwitchOffCompiler(L);

    static const char* const globals[] = {"io", "debug", "package", "require", "module",
                                          "dofile", "loadfile", "jit", "ffi",
                                          // its finalizers run with hooks off:
                                          // an endless one could not be stopped
                                          "newproxy", nullptr};
    for (const char* const* g = globals; *g; ++g) {
        lua_pushnil(L);
        lua_setfield(L, LUA_GLOBALSINDEX, *g);
    }
    static const char* const osNames[] = {"execute", "exit", "remove", "rename",
                                          "tmpname", "getenv", "setlocale", nullptr};
    Remove(L, "os", osNames);
    static const char* const stringNames[] = {"dump", nullptr};
    Remove(L, "string", stringNames);

    lua_pushcfunction(L, LoadString);
    lua_setfield(L, LUA_GLOBALSINDEX, "loadstring");
    lua_pushcfunction(L, Load);
    lua_setfield(L, LUA_GLOBALSINDEX, "load");
    Replace(L, "os", "date", SafeDate);
    Replace(L, "_G", "tonumber", ToNumber);
    // Lua 5.1 does not collect when an allocation is refused: under a small
    // limit the collector has to keep pace with the garbage, or texts built
    // in a loop would run out of memory they could have had back.
    lua_gc(L, LUA_GCSETPAUSE, 100);
    lua_gc(L, LUA_GCSETSTEPMUL, 400);
    OpenBoundedPatterns(L);
    Replace(L, "coroutine", "create", CreateCoroutine);
    Replace(L, "coroutine", "wrap", CreateCoroutine);
    lua_getfield(L, LUA_GLOBALSINDEX, "string");
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, Repeat);
        lua_setfield(L, -2, "rep");
    }
    lua_settop(L, top);
    lua_getfield(L, LUA_GLOBALSINDEX, "table");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "sort");
        if (lua_isfunction(L, -1) &&
            luaL_loadbuffer(L, kLess, std::strlen(kLess), "=sort") == 0 && lua_pcall(L, 0, 1, 0) == 0) {
            lua_pushcclosure(L, Sort, 2);
            lua_setfield(L, -2, "sort");
        }
    }
    lua_settop(L, top);
}

bool ExpressionStateHasOwnAllocator(lua_State* L) { return BudgetOf(L) != nullptr; }

bool TieAllocatorBounds(lua_State* L, EvaluationBounds* bounds) {
    Budget* budget = BudgetOf(L);
    if (budget == nullptr) return false;
    budget->bounds = bounds;
    return true;
}

EvaluationBounds* AllocatorBounds(lua_State* L) {
    Budget* budget = BudgetOf(L);
    return budget != nullptr ? budget->bounds : nullptr;
}

size_t ExpressionMemoryInUse(lua_State* L) {
    Budget* budget = BudgetOf(L);
    return budget ? budget->used : 0;
}

}  // namespace qm

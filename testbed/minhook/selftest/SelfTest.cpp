// standin_selftest.exe: exercises MinHook.x64.dll, bound at run time as the
// module binds it, on functions of its own. One line per check, a summary
// line, and the number of failed checks as exit code.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "MinHookStandIn.h"

extern "C" {
// C linkage keeps these names unmangled. The checks depend on first bytes as well as results:
// st_plain must begin with push rbx; sub rsp, 0x20, and return 5 for (2, 3).
int st_plain(int, int);
int st_rip(int);
int st_jcc(int);
int st_call(int);
int st_slot(int);
int st_tiny();
int st_refused(int, int);
int st_loopback(int);
int st_short(int);
int st_other_relay();
extern void* st_other_pointer;
extern uint64_t st_data[2];
}

namespace {

using Init = int (*)();
using Create = int (*)(void*, void*, void**);
using Toggle = int (*)(void*);
using Text = const char* (*)(int);

// Filled by Bind; none may be called before it has returned true.
Init mhInitialize;
Init mhUninitialize;
Create mhCreate;
Toggle mhEnable;
Toggle mhDisable;
Text mhText;

// Plain ints, touched by the main thread alone. The thread in Race keeps its own atomic tallies
// instead of calling Check.
int failures = 0;
int passes = 0;

void Check(bool ok, const char* what, long long got = 0, long long want = 0) {
    if (ok) {
        ++passes;
        std::printf("ok %s\n", what);
    } else {
        ++failures;
        std::printf("FAIL %s: got %lld want %lld\n", what, got, want);
    }
}

void CheckEq(long long got, long long want, const char* what) { Check(got == want, what, got, want); }

// Counts a failure itself rather than through Check, so that it can print status names instead of
// numbers. It needs mhText bound.
void CheckStatus(int got, int want, const char* what) {
    if (got == want) {
        Check(true, what);
    } else {
        ++failures;
        std::printf("FAIL %s: %s, want %s\n", what, mhText(got), mhText(want));
    }
}

template <typename F>
void* Fn(F f) {
    return reinterpret_cast<void*>(f);
}

// Creating a hook fills the matching pointer with the way back to the original. Each replacement
// adds 1000 to what that returns, so one number shows which path ran: 5 is the original alone,
// 1005 the replacement and the original behind it.
int (*plainOriginal)(int, int);
int PlainDetour(int a, int b) { return plainOriginal(a, b) + 1000; }
int (*ripOriginal)(int);
int RipDetour(int a) { return ripOriginal(a) + 1000; }
int (*jccOriginal)(int);
int JccDetour(int a) { return jccOriginal(a) + 1000; }
int (*callOriginal)(int);
int CallDetour(int a) { return callOriginal(a) + 1000; }
int (*slotOriginal)(int);
int SlotDetour(int a) { return slotOriginal(a) + 1000; }
int (*tinyOriginal)();
int TinyDetour() { return tinyOriginal() + 1000; }
// Takes the out pointer of creations expected to fail, which keeps plainOriginal out of their
// reach.
void* unused;
int Unused() { return 0; }

// Writes code bytes as another party would.
void Poke(void* at, const void* bytes, size_t size) {
    DWORD old;
    // Code pages are normally not writable. The old protection is kept in `old` and put back after
    // the copy, and the flush keeps the processor from running stale instructions.
    VirtualProtect(at, size, PAGE_EXECUTE_READWRITE, &old);
    std::memcpy(at, bytes, size);
    VirtualProtect(at, size, old, &old);
    FlushInstructionCache(GetCurrentProcess(), at, size);
}

// One missing export makes the whole binding fail. The library is not freed, so the pointers stay
// valid for the rest of the run.
bool Bind() {
    HMODULE library = LoadLibraryA("MinHook.x64.dll");
    if (!library) return false;
    mhInitialize = reinterpret_cast<Init>(GetProcAddress(library, "MH_Initialize"));
    mhUninitialize = reinterpret_cast<Init>(GetProcAddress(library, "MH_Uninitialize"));
    mhCreate = reinterpret_cast<Create>(GetProcAddress(library, "MH_CreateHook"));
    mhEnable = reinterpret_cast<Toggle>(GetProcAddress(library, "MH_EnableHook"));
    mhDisable = reinterpret_cast<Toggle>(GetProcAddress(library, "MH_DisableHook"));
    mhText = reinterpret_cast<Text>(GetProcAddress(library, "MH_StatusToString"));
    return mhInitialize && mhUninitialize && mhCreate && mhEnable && mhDisable && mhText;
}

// The patch shape the module's watchdog reads.
bool PatchLeadsTo(void* target, void* detour) {
    auto* t = static_cast<uint8_t*>(target);
    if (t[0] != 0xE9) return false;
    int32_t rel;
    std::memcpy(&rel, t + 1, 4);
    // The displacement counts from the end of the 5-byte jump.
    uint8_t* relay = t + 5 + rel;
    uint64_t stored;
    // The relay's absolute target lies behind its 6 bytes of opcode and displacement, at no
    // particular alignment, hence the memcpy.
    std::memcpy(&stored, relay + 6, 8);
    return relay[0] == 0xFF && relay[1] == 0x25 && stored == reinterpret_cast<uint64_t>(detour);
}

// Has to run first, while the library is still uninitialized, and leaves it initialized for the
// functions that follow.
void BeforeInitialize() {
    CheckStatus(mhCreate(Fn(st_plain), Fn(PlainDetour), reinterpret_cast<void**>(&plainOriginal)), 2,
                "create before initialize");
    CheckStatus(mhEnable(Fn(st_plain)), 2, "enable before initialize");
    CheckStatus(mhUninitialize(), 2, "uninitialize before initialize");
    CheckStatus(mhInitialize(), 0, "initialize");
    CheckStatus(mhInitialize(), 1, "initialize twice");
}

// Takes each target through create, a call, enable and another call. The first call proves that
// creating alone redirects nothing. The hooks stay enabled at the end, and the later functions
// count on that.
void EachShape() {
    struct Case {
        const char* name;
        void* target;
        void* detour;
        void** original;
        int (*call)();
        int plain;
    };
    // Lambdas without captures convert to plain function pointers, which gives targets with
    // different parameters one signature for the table. The arguments also pick the path:
    // st_jcc(0) gives 100, st_jcc(7) gives 8.
    static int (*const callPlain)() = [] { return st_plain(2, 3); };
    static int (*const callRip)() = [] { return st_rip(2); };
    static int (*const callJccZero)() = [] { return st_jcc(0); };
    static int (*const callJcc)() = [] { return st_jcc(7); };
    static int (*const callCall)() = [] { return st_call(5); };
    static int (*const callSlot)() = [] { return st_slot(6); };
    static int (*const callTiny)() = [] { return st_tiny(); };
    const Case cases[] = {
        {"frame", Fn(st_plain), Fn(PlainDetour), reinterpret_cast<void**>(&plainOriginal), callPlain, 5},
        {"rip-relative", Fn(st_rip), Fn(RipDetour), reinterpret_cast<void**>(&ripOriginal), callRip, 42},
        {"jcc taken", Fn(st_jcc), Fn(JccDetour), reinterpret_cast<void**>(&jccOriginal), callJccZero, 100},
        {"jcc not taken", nullptr, nullptr, nullptr, callJcc, 8},
        {"call", Fn(st_call), Fn(CallDetour), reinterpret_cast<void**>(&callOriginal), callCall, 11},
        {"jmp through slot", Fn(st_slot), Fn(SlotDetour), reinterpret_cast<void**>(&slotOriginal), callSlot, 12},
        {"tiny with padding", Fn(st_tiny), Fn(TinyDetour), reinterpret_cast<void**>(&tinyOriginal), callTiny, 0},
    };
    char what[128];
    for (const Case& c : cases) {
        // A row without a target reuses the hook of the row before it. Only the final call is
        // checked, because creating the st_jcc hook again would be refused.
        if (c.target) {
            std::snprintf(what, sizeof what, "%s: create", c.name);
            CheckStatus(mhCreate(c.target, c.detour, c.original), 0, what);
            std::snprintf(what, sizeof what, "%s: created, not yet active", c.name);
            CheckEq(c.call(), c.plain, what);
            std::snprintf(what, sizeof what, "%s: enable", c.name);
            CheckStatus(mhEnable(c.target), 0, what);
            std::snprintf(what, sizeof what, "%s: patch shape", c.name);
            Check(PatchLeadsTo(c.target, c.detour), what);
        }
        std::snprintf(what, sizeof what, "%s: replacement runs, original through trampoline", c.name);
        CheckEq(c.call(), c.plain + 1000, what);
    }
}

// Expects st_plain to be hooked and enabled on entry, and leaves it so after switching it off and
// on.
void Statuses() {
    CheckStatus(mhCreate(Fn(st_plain), Fn(PlainDetour), &unused), 3, "create twice");
    CheckStatus(mhEnable(Fn(st_plain)), 5, "enable twice");
    CheckStatus(mhDisable(Fn(st_plain)), 0, "disable");
    CheckEq(st_plain(2, 3), 5, "disabled: original runs");
    CheckStatus(mhDisable(Fn(st_plain)), 6, "disable twice");
    CheckStatus(mhEnable(Fn(st_plain)), 0, "enable again");
    CheckEq(st_plain(2, 3), 1005, "enabled again: replacement runs");
    CheckStatus(mhEnable(Fn(Unused)), 4, "enable of a target never created");
    CheckStatus(mhDisable(Fn(Unused)), 4, "disable of a target never created");
    // st_data is an array of integers, not code; it is tried both as target and as replacement.
    CheckStatus(mhCreate(st_data, Fn(PlainDetour), &unused), 7, "create on data");
    CheckStatus(mhCreate(Fn(Unused), st_data, &unused), 7, "create with a data detour");
    // The three refusals share status 8, so these checks show that a target was refused but not
    // which rule refused it.
    CheckStatus(mhCreate(Fn(st_refused), Fn(PlainDetour), &unused), 8, "refused: jrcxz first");
    CheckEq(std::strcmp(mhText(8), "MH_ERROR_UNSUPPORTED_FUNCTION"), 0, "refusal text");
    CheckEq(st_refused(2, 3), 5, "refused target untouched");
    // The same status as for a target never created: a refused creation must leave no record
    // behind.
    CheckStatus(mhEnable(Fn(st_refused)), 4, "enable of a refused target");
    CheckStatus(mhCreate(Fn(st_loopback), Fn(PlainDetour), &unused), 8, "refused: loop onto the patch");
    CheckStatus(mhCreate(Fn(st_short), Fn(PlainDetour), &unused), 8, "refused: ends before the patch");
    CheckEq(std::strcmp(mhText(12345), "MH_UNKNOWN"), 0, "unknown status text");
}

// What the module's watchdog does after another party touched a target.
void Repairs() {
    // The live patch, kept for the comparison at the end. It is only meaningful if st_plain is
    // enabled on entry.
    uint8_t patched[5];
    std::memcpy(patched, Fn(st_plain), 5);
    // The host's own first bytes: push rbx; sub rsp, 0x20.
    const uint8_t own[5] = {0x53, 0x48, 0x83, 0xEC, 0x20};
    // The library is not told about this write and still counts the hook as enabled. Enabling
    // alone would be expected to answer 5, so the repair is disable, then enable.
    Poke(Fn(st_plain), own, 5);
    CheckEq(st_plain(2, 3), 5, "restored by another party: original runs");
    CheckStatus(mhDisable(Fn(st_plain)), 0, "restored: disable");
    CheckStatus(mhEnable(Fn(st_plain)), 0, "restored: enable");
    CheckEq(st_plain(2, 3), 1005, "restored: replacement acts again");

    // Set before the jump is written, so that the other party's relay has the trampoline to go to
    // and the call gives 5, not 1005.
    st_other_pointer = reinterpret_cast<void*>(plainOriginal);
    uint8_t jump[5] = {0xE9};
    int32_t rel = static_cast<int32_t>(reinterpret_cast<intptr_t>(Fn(st_other_relay)) -
                                       (reinterpret_cast<intptr_t>(Fn(st_plain)) + 5));
    std::memcpy(jump + 1, &rel, 4);
    Poke(Fn(st_plain), jump, 5);
    CheckEq(st_plain(2, 3), 5, "re-patched by another party: its relay runs");
    CheckStatus(mhDisable(Fn(st_plain)), 0, "re-patched: disable");
    CheckEq(st_plain(2, 3), 5, "re-patched: disable brings our saved bytes back");
    CheckStatus(mhEnable(Fn(st_plain)), 0, "re-patched: enable");
    CheckEq(st_plain(2, 3), 1005, "re-patched: replacement acts again");
    // The patch holds a relative distance, so equal bytes mean that it leads to the same relay as
    // before.
    Check(std::memcmp(patched, Fn(st_plain), 5) == 0, "re-patched: same patch as before");
}

// Another thread keeps calling while the hook is switched: every result is
// the original's or the replacement's, never a crash.
void Race() {
    std::atomic<bool> stop{false};
    std::atomic<long> bad{0};
    std::atomic<long> calls{0};
    // The volatile pointer is read again on each pass, so the compiler cannot assume which
    // function is called.
    int (*volatile call)(int, int) = st_plain;
    std::thread runner([&] {
        while (!stop.load()) {
            int r = call(2, 3);
            // Anything but 5 or 1005 would come from a half-switched function. It is only counted
            // here and reported after the join.
            if (r != 5 && r != 1005) bad.fetch_add(1);
            calls.fetch_add(1);
        }
    });
    // On a loaded machine the runner may not be scheduled before the rounds
    // end; the race only means something once it is calling.
    while (calls.load() == 0) std::this_thread::yield();
    // Each round ends with enable, so st_plain is hooked again when Uninitialize starts.
    for (int i = 0; i < 2000; ++i) {
        mhDisable(Fn(st_plain));
        mhEnable(Fn(st_plain));
    }
    stop = true;
    // The thread uses this function's locals by reference, so it must end before they go away and
    // before the tallies are read.
    runner.join();
    CheckEq(bad.load(), 0, "racing calls see old or new");
    Check(calls.load() > 0, "racing thread ran");
}

void Uninitialize() {
    CheckStatus(mhUninitialize(), 0, "uninitialize");
    const uint8_t own[5] = {0x53, 0x48, 0x83, 0xEC, 0x20};
    Check(std::memcmp(Fn(st_plain), own, 5) == 0, "uninitialize restores the bytes");
    // The sum is 65 with all four originals back; a hook still active would add 1000.
    CheckEq(st_rip(2) + st_call(5) + st_slot(6) + st_tiny(), 42 + 11 + 12 + 0, "every target original again");
    CheckStatus(mhEnable(Fn(st_plain)), 2, "enable after uninitialize");
    CheckStatus(mhInitialize(), 0, "initialize again");
    // Initializing again starts with no hooks, so the earlier st_plain hook has to be created
    // anew.
    CheckStatus(mhEnable(Fn(st_plain)), 4, "hooks forgotten");
    CheckStatus(mhCreate(Fn(st_plain), Fn(PlainDetour), reinterpret_cast<void**>(&plainOriginal)), 0,
                "create again");
    // A null target stands for all hooks; at this point that is st_plain alone.
    CheckStatus(mhEnable(nullptr), 0, "enable all");
    CheckEq(st_plain(2, 3), 1005, "enable all: replacement runs");
    CheckStatus(mhDisable(nullptr), 0, "disable all");
    CheckEq(st_plain(2, 3), 5, "disable all: original runs");
    CheckStatus(mhUninitialize(), 0, "uninitialize at the end");
}

}  // namespace

int main() {
    // Unbuffered, so the lines printed before a crash are not lost and show how far the run came.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!Bind()) {
        std::printf("FAIL cannot bind MinHook.x64.dll\n");
        return 100;
    }
    // The order matters: each function starts from the library and hook state that the one before
    // it left.
    BeforeInitialize();
    EachShape();
    Statuses();
    Repairs();
    Race();
    Uninitialize();
    std::printf("selftest: %d passed, %d failed\n", passes, failures);
    return failures;
}

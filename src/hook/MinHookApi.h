#pragma once
// The six functions of the hooking library that the module calls, declared by
// us. On Windows they call MinHook.x64.dll through the addresses bound at
// attach (never through the import table); native tests link a recording
// implementation.

#include <string>
#include <vector>

namespace qm {

// 0 is success; any other value is a library status code.
using MH_STATUS = int;

// What our binding answers when the library or a function in it is missing.
constexpr MH_STATUS kMinHookUnavailable = -1;

MH_STATUS MH_Initialize();
MH_STATUS MH_Uninitialize();
// Fills *original with the trampoline on success; the hook is not active yet.
MH_STATUS MH_CreateHook(void* target, void* detour, void** original);
MH_STATUS MH_EnableHook(void* target);
MH_STATUS MH_DisableHook(void* target);
// A constant NUL-terminated text.
const char* MH_StatusToString(MH_STATUS status);

// The library's entry points as the Windows binding calls them; null where the
// library has no such function.
struct MinHookFunctions {
    MH_STATUS (*initialize)() = nullptr;
    MH_STATUS (*uninitialize)() = nullptr;
    MH_STATUS (*createHook)(void*, void*, void**) = nullptr;
    MH_STATUS (*enableHook)(void*) = nullptr;
    MH_STATUS (*disableHook)(void*) = nullptr;
    const char* (*statusToString)(MH_STATUS) = nullptr;
};

// Written once, at attach, before any task that calls the library is started.
extern MinHookFunctions boundMinHook;

// Looks up all six functions by name in the loaded library, at once, so that
// nothing is bound later (a first call under the loader lock, or on a thread
// that races another). Gives the names the library lacks, in declaration order.
std::vector<std::string> BindMinHook(void* library);

}  // namespace qm

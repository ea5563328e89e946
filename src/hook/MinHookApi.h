#pragma once

namespace qm {

// The six functions of the hooking library that the module calls, declared by
// us. On Windows they bind MinHook.x64.dll at their first call (never through
// the import table); native tests link a recording implementation.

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

}  // namespace qm

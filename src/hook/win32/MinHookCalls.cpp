// The hooking library's functions through the addresses that attach bound
// (BindMinHook); there is no import-table entry for MinHook.x64.dll, so the
// module loads, and can say what is wrong, without it.

#include "hook/MinHookApi.h"

namespace qm {

MH_STATUS MH_Initialize() {
    const auto fn = boundMinHook.initialize;
    return fn ? fn() : kMinHookUnavailable;
}

MH_STATUS MH_Uninitialize() {
    const auto fn = boundMinHook.uninitialize;
    return fn ? fn() : kMinHookUnavailable;
}

MH_STATUS MH_CreateHook(void* target, void* detour, void** original) {
    const auto fn = boundMinHook.createHook;
    return fn ? fn(target, detour, original) : kMinHookUnavailable;
}

MH_STATUS MH_EnableHook(void* target) {
    const auto fn = boundMinHook.enableHook;
    return fn ? fn(target) : kMinHookUnavailable;
}

MH_STATUS MH_DisableHook(void* target) {
    const auto fn = boundMinHook.disableHook;
    return fn ? fn(target) : kMinHookUnavailable;
}

const char* MH_StatusToString(MH_STATUS status) {
    const auto fn = boundMinHook.statusToString;
    if (!fn) return "MH_ERROR_LIBRARY_UNAVAILABLE";
    const char* text = fn(status);
    return text ? text : "MH_UNKNOWN";
}

}  // namespace qm

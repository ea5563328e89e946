// The hooking library is bound at the first call of each of its functions, so
// the module loads (and can say what is wrong) without it; there is no
// import-table entry for MinHook.x64.dll.

#include "hook/MinHookApi.h"
#include "os/os.h"

namespace qm {

namespace {

// Loaded once and never released; thread-safe through the static's guard.
void* Library() {
    static void* const library = os::LoadLibraryNamed("MinHook.x64.dll");
    return library;
}

template <typename Fn>
Fn Bind(const char* name) {
    void* library = Library();
    return library ? reinterpret_cast<Fn>(os::FindProc(library, name)) : nullptr;
}

using NoArgFn = MH_STATUS (*)();
using CreateFn = MH_STATUS (*)(void*, void*, void**);
using TargetFn = MH_STATUS (*)(void*);
using StatusTextFn = const char* (*)(MH_STATUS);

}  // namespace

MH_STATUS MH_Initialize() {
    static const auto fn = Bind<NoArgFn>("MH_Initialize");
    return fn ? fn() : kMinHookUnavailable;
}

MH_STATUS MH_Uninitialize() {
    static const auto fn = Bind<NoArgFn>("MH_Uninitialize");
    return fn ? fn() : kMinHookUnavailable;
}

MH_STATUS MH_CreateHook(void* target, void* detour, void** original) {
    static const auto fn = Bind<CreateFn>("MH_CreateHook");
    return fn ? fn(target, detour, original) : kMinHookUnavailable;
}

MH_STATUS MH_EnableHook(void* target) {
    static const auto fn = Bind<TargetFn>("MH_EnableHook");
    return fn ? fn(target) : kMinHookUnavailable;
}

MH_STATUS MH_DisableHook(void* target) {
    static const auto fn = Bind<TargetFn>("MH_DisableHook");
    return fn ? fn(target) : kMinHookUnavailable;
}

const char* MH_StatusToString(MH_STATUS status) {
    static const auto fn = Bind<StatusTextFn>("MH_StatusToString");
    if (!fn) return "MH_ERROR_LIBRARY_UNAVAILABLE";
    const char* text = fn(status);
    return text ? text : "MH_UNKNOWN";
}

}  // namespace qm

// MinHook.x64.dll, our stand-in: the six exported functions over one hook
// table in Windows memory.

#include <windows.h>

#include <cstdio>
#include <new>

#include "HookTable.h"
#include "win/WinCodeMemory.h"

namespace {

standin::WinCodeMemory memory;

// Never destroyed: at process exit this DLL may be detached before the mod
// that still calls MH_Uninitialize from its own detach.
standin::HookTable& Table() {
    alignas(standin::HookTable) static unsigned char storage[sizeof(standin::HookTable)];
    static standin::HookTable* table = new (storage) standin::HookTable(memory);
    return *table;
}

}  // namespace

extern "C" {

int MH_Initialize() { return Table().Initialize(); }

int MH_Uninitialize() { return Table().Uninitialize(); }

int MH_CreateHook(void* target, void* detour, void** original) {
    int status = Table().Create(target, detour, original);
    if (status == standin::kUnsupportedFunction) {
        char line[160];
        std::snprintf(line, sizeof line, "MinHook stand-in: refused %p: %s\n", target, Table().LastRefusal());
        OutputDebugStringA(line);
    }
    return status;
}

int MH_EnableHook(void* target) { return Table().Enable(target); }

int MH_DisableHook(void* target) { return Table().Disable(target); }

const char* MH_StatusToString(int status) { return standin::StatusText(status); }

}  // extern "C"

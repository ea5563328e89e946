#include <windows.h>

#include "core/Entry.h"

namespace {

// The tasks and the hooks run this module's code for the rest of the process;
// a loader that frees its mods would unmap it from under them and crash the
// game. Pinned, a FreeLibrary leaves it in place until the process ends.
void StayLoaded() {
    HMODULE self;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCSTR>(&StayLoaded), &self);
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        if (!qm::AttachModule(instance)) return FALSE;
        StayLoaded();
        return TRUE;
    case DLL_PROCESS_DETACH:
        // Non-null reserved: the process is ending, not a FreeLibrary.
        qm::DetachModule(reserved != nullptr);
        return TRUE;
    default:
        return TRUE;
    }
}

#include <windows.h>

#include "core/Entry.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return AttachModule(instance) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
        DetachModule();
        return TRUE;
    default:
        return TRUE;
    }
}

#include <windows.h>

// Replaced by the real entry.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

// A mod loader that unloads its mods again: loads Quillmoor.dll, frees it at
// once, and stays alive while the module's tasks would run. One line per step
// on stdout, each flushed.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    DWORD runMs = argc > 1 ? static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)) : 0;
    HMODULE module = LoadLibraryA("Quillmoor.dll");
    std::printf(module ? "load: ok\n" : "load: failed %lu\n", GetLastError());
    std::fflush(stdout);
    if (!module) return 1;
    std::printf("free: %s\n", FreeLibrary(module) ? "ok" : "failed");
    std::printf("after free: %s\n", GetModuleHandleA("Quillmoor.dll") ? "loaded" : "gone");
    std::fflush(stdout);
    Sleep(runMs);
    std::printf("exit: 0\n");
    std::fflush(stdout);
    return 0;
}

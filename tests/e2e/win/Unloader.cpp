// A mod loader that unloads its mods again: loads Quillmoor.dll, frees it at
// once, and stays alive while the module's tasks run. One line per step on
// stdout, each flushed.
//
//   unloader.exe <ms> [<text>]
//
// Without a text it stays <ms> milliseconds. With one, it stays until
// Quillmoor.log in the current directory holds the text (at most <ms>), and
// a further second so the task that wrote it runs on past that point; a
// loaded machine then only makes the wait longer, never the check weaker.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The log as it stands, read with full sharing so the module's own opens are
// never refused because of us.
std::string ReadLog() {
    HANDLE file = CreateFileA("Quillmoor.log", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(file);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    DWORD runMs = argc > 1 ? static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)) : 0;
    const char* awaited = argc > 2 ? argv[2] : nullptr;
    HMODULE module = LoadLibraryA("Quillmoor.dll");
    std::printf(module ? "load: ok\n" : "load: failed %lu\n", GetLastError());
    std::fflush(stdout);
    if (!module) return 1;
    std::printf("free: %s\n", FreeLibrary(module) ? "ok" : "failed");
    std::printf("after free: %s\n", GetModuleHandleA("Quillmoor.dll") ? "loaded" : "gone");
    std::fflush(stdout);
    if (!awaited) {
        Sleep(runMs);
    } else {
        const ULONGLONG start = GetTickCount64();
        bool seen = false;
        while (!(seen = ReadLog().find(awaited) != std::string::npos) && GetTickCount64() - start < runMs) Sleep(50);
        std::printf("log: %s\n", seen ? "seen" : "not seen");
        std::fflush(stdout);
        if (seen) Sleep(1000);
    }
    std::printf("exit: 0\n");
    std::fflush(stdout);
    return 0;
}

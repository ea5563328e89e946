#include "preview/Console.h"

#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

#include "os/Paths.h"

namespace qm {

std::vector<std::string> CommandLineArguments(int, char**) {
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return args;
    for (int i = 1; i < count; ++i) {
        const auto* units = reinterpret_cast<const char16_t*>(wide[i]);
        args.push_back(Utf8(std::u16string(units, wcslen(wide[i]))));
    }
    LocalFree(wide);
    return args;
}

void HoldConsoleIfOwned() {
    DWORD mode = 0;
    // Redirected input or output means a script or a terminal is in charge.
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) ||
        !GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode))
        return;
    // A console shared with a command prompt stays open after we exit.
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) return;
    std::fputs("\nPress Enter to close this window.", stdout);
    std::fflush(stdout);
    std::getchar();
}

}  // namespace qm

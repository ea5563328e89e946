#include "preview/Console.h"

#include <windows.h>

#include <cstdio>

namespace qm {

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

// locker.exe <file>: another program holding a file open exclusively (no
// sharing at all), as an editor or a virus scanner may, until a file named
// "release" appears in its working directory (or a minute passes). Prints
// "locked" once it holds the file, "released" after closing it; "failed
// <GetLastError>" when the file cannot be opened.

#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: locker.exe <file>\n");
        return 2;
    }
    HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("failed %lu\n", GetLastError());
        return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    const ULONGLONG start = GetTickCount64();
    while (GetFileAttributesA("release") == INVALID_FILE_ATTRIBUTES && GetTickCount64() - start < 60000) Sleep(10);
    CloseHandle(file);
    std::printf("released\n");
    std::fflush(stdout);
    return 0;
}

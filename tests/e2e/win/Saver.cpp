// Saves files the ways editors and other programs do, from inside Wine, so
// the records the module's watch gets are the ones Windows programs cause.
// One line on stdout per finished step, flushed.
//
//   saver.exe replace <from> <to>               MoveFileEx over <to>
//   saver.exe rename-save <file> <text-file>    write <file>.tmp, rename <file>
//                                               to <file>.bak, <file>.tmp to
//                                               <file>, delete <file>.bak
//   saver.exe recreate <file> <text-file> <ms>  delete <file>, wait <ms>,
//                                               create it anew
//   saver.exe busy <file> <every-ms> <for-ms>   rewrite <file> every <every-ms>
//                                               for <for-ms> (a program that
//                                               writes in the folder all the time)
//   saver.exe burst <prefix> <count>            create <count> files at once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Says what failed; false, so the helpers can end with it.
bool Fail(const char* what, const std::string& name) {
    std::printf("failed: %s %s %lu\n", what, name.c_str(), GetLastError());
    std::fflush(stdout);
    return false;
}

void Done(const char* what) {
    std::printf("%s: ok\n", what);
    std::fflush(stdout);
}

bool ReadText(const std::string& name, std::string& text) {
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail("open", name);
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(file);
    return true;
}

bool WriteText(const std::string& name, const std::string& text, DWORD disposition) {
    HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail("create", name);
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    CloseHandle(file);
    return ok || Fail("write", name);
}

DWORD Number(const char* text) { return static_cast<DWORD>(std::strtoul(text, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    std::string text;
    if (mode == "replace" && argc == 4) {
        if (!MoveFileExA(argv[2], argv[3], MOVEFILE_REPLACE_EXISTING)) { Fail("move", argv[2]); return 1; }
        Done("replace");
        return 0;
    }
    if (mode == "rename-save" && argc == 4) {
        const std::string file = argv[2], tmp = file + ".tmp", bak = file + ".bak";
        if (!ReadText(argv[3], text) || !WriteText(tmp, text, CREATE_ALWAYS)) return 1;
        if (!MoveFileA(file.c_str(), bak.c_str())) { Fail("move", file); return 1; }
        if (!MoveFileA(tmp.c_str(), file.c_str())) { Fail("move", tmp); return 1; }
        if (!DeleteFileA(bak.c_str())) { Fail("delete", bak); return 1; }
        Done("rename-save");
        return 0;
    }
    if (mode == "recreate" && argc == 5) {
        const std::string file = argv[2];
        if (!ReadText(argv[3], text)) return 1;
        if (!DeleteFileA(file.c_str())) { Fail("delete", file); return 1; }
        Done("delete");
        Sleep(Number(argv[4]));
        if (!WriteText(file, text, CREATE_NEW)) return 1;
        Done("recreate");
        return 0;
    }
    if (mode == "busy" && argc == 5) {
        const DWORD every = Number(argv[3]), total = Number(argv[4]);
        const ULONGLONG start = GetTickCount64();
        Done("busy");
        for (unsigned n = 0; GetTickCount64() - start < total; ++n) {
            if (!WriteText(argv[2], "write " + std::to_string(n) + "\n", CREATE_ALWAYS)) return 1;
            Sleep(every);
        }
        Done("busy end");
        return 0;
    }
    if (mode == "burst" && argc == 4) {
        const DWORD count = Number(argv[3]);
        for (DWORD i = 0; i < count; ++i)
            if (!WriteText(std::string(argv[2]) + std::to_string(i) + ".txt", "", CREATE_ALWAYS)) return 1;
        Done("burst");
        return 0;
    }
    std::printf("usage: saver.exe replace|rename-save|recreate|busy|burst ...\n");
    return 2;
}

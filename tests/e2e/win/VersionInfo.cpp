// Reads a file's version resource the way Explorer's Details tab does, through
// version.dll, and prints one line per field:
//
//   versioninfo.exe <file>
//   fixed=1.0.0.0 type=dll|app|other
//   FileVersion=...            (each string of the US-English Unicode block)
//
// Exit code 1 when the file has no version resource.

#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

// Bound at run time: the tests' helpers are built without extra libraries.
using SizeFn = DWORD(WINAPI*)(LPCSTR, LPDWORD);
using InfoFn = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID);
using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT);

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: versioninfo.exe <file>\n");
        return 2;
    }
    HMODULE version = LoadLibraryA("version.dll");
    auto size = version ? reinterpret_cast<SizeFn>(GetProcAddress(version, "GetFileVersionInfoSizeA")) : nullptr;
    auto info = version ? reinterpret_cast<InfoFn>(GetProcAddress(version, "GetFileVersionInfoA")) : nullptr;
    auto query = version ? reinterpret_cast<QueryFn>(GetProcAddress(version, "VerQueryValueA")) : nullptr;
    if (!size || !info || !query) {
        std::fprintf(stderr, "version.dll unavailable\n");
        return 2;
    }
    DWORD ignored = 0;
    const DWORD bytes = size(argv[1], &ignored);
    std::vector<char> data(bytes ? bytes : 1);
    if (!bytes || !info(argv[1], 0, bytes, data.data())) {
        std::printf("no version resource\n");
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (query(data.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length) && fixed) {
        const char* type = fixed->dwFileType == VFT_DLL ? "dll" : fixed->dwFileType == VFT_APP ? "app" : "other";
        std::printf("fixed=%u.%u.%u.%u type=%s\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                    HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS), type);
    }
    for (const char* name : {"FileVersion", "ProductVersion", "ProductName", "FileDescription", "OriginalFilename",
                             "LegalCopyright"}) {
        char path[128];
        std::snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
        char* value = nullptr;
        if (query(data.data(), path, reinterpret_cast<LPVOID*>(&value), &length) && value)
            std::printf("%s=%s\n", name, value);
    }
    return 0;
}

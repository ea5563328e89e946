// host.exe: the simulated game. It loads Quillmoor.dll as a mod loader does
// and reports what happened, one line per observation (see Output.h).

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "MessageBoxWatcher.h"
#include "Output.h"

namespace {

struct Options {
    unsigned runMs = 0;    // --run-ms N: stay alive this long after the load
    bool pressOk = false;  // --press-ok: answer the module's message boxes
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--run-ms" && i + 1 < argc) {
            options.runMs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--press-ok") {
            options.pressOk = true;
        } else {
            Say("usage: unknown argument %s", arg.c_str());
            return false;
        }
    }
    return true;
}

// As a mod loader does: by name, from the usual library search.
bool LoadModule() {
    HMODULE module = LoadLibraryA("Quillmoor.dll");
    if (!module) {
        Say("load: failed %lu", GetLastError());
        return false;
    }
    Say("load: ok");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    if (options.pressOk) StartMessageBoxWatcher();
    LoadModule();
    Sleep(options.runMs);
    Say("exit: 0");
    return 0;
}

#pragma once
// The game's files in a directory of their own, "game/" inside the case, for
// the stress cases. The host's output files stay in the case directory, so
// the only writes in the module's directory are the ones a case makes: a
// host that prints a line per frame beside the module keeps the settings
// watcher busy with changes of no interest, and saves then go unseen.

#include <string>
#include <vector>

#include "WineWorld.h"

namespace e2e {

inline constexpr const char* kGameDir = "game";

inline void PrepareGameDir(WineCase& c, const std::vector<std::string>& extra = {}) {
    c.MakeDir(kGameDir);
    std::vector<std::string> files = {"host.exe", "Quillmoor.dll", "lua51.dll", "MinHook.x64.dll"};
    files.insert(files.end(), extra.begin(), extra.end());
    for (const auto& file : files) c.CopyIn(WinBinDir() + "/" + file, std::string(kGameDir) + "/" + file);
}

inline std::string GamePath(const std::string& file) { return std::string(kGameDir) + "/" + file; }

inline WineProcess& StartGame(WineCase& c, const std::vector<std::string>& args, const std::string& program = "host.exe") {
    StartOptions options;
    options.workDir = kGameDir;
    options.program = GamePath(program);
    return c.Start(args, options);
}

}  // namespace e2e

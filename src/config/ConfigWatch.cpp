#include "config/ConfigWatch.h"

#include "config/ChangeRecords.h"
#include "config/Config.h"
#include "config/ConfigLoad.h"
#include "core/Module.h"
#include "log/Logger.h"
#include "os/os.h"

namespace qm {

namespace {

// What GetModuleFileNameA is given.
constexpr size_t kModulePathChars = 1000;

}  // namespace

std::string GetModuleDirectory() {
    std::string path = os::ModuleFileName(moduleHandle, kModulePathChars);
    const size_t slash = path.rfind('\\');
    if (slash != std::string::npos) path.resize(slash);
    return path;
}

std::string SettingsPath(const std::string& moduleDirectory) {
    return moduleDirectory + "\\" + kSettingsFileName;
}

void LoadInitialConfig(const std::string& moduleDirectory) {
    const LoadResult result = TryLoadConfig(SettingsPath(moduleDirectory));
    // A file beside the module that opens but holds a bad line is the
    // player's file, rejected; reading some other file instead would hide
    // that. Only a file that is not there (or cannot be opened) falls back.
    if (result.outcome == LoadResult::Outcome::kNotOpened)
        LoadConfig(kSettingsFileName);
    else if (!result.Loaded())
        LogConfigUnreadable();
}

bool WatchConfigPass(const std::string& moduleDirectory, void* buffer) {
    void* directory = os::OpenDirectory(moduleDirectory);
    if (directory == nullptr) {
        os::SleepMs(kRetryPauseMs);
        return true;
    }
    uint32_t bytes = 0;
    if (!os::ReadDirectoryChanges(directory, buffer, kChangeBufferBytes, bytes)) {
        os::CloseDirectory(directory);
        os::SleepMs(kRetryPauseMs);
        return true;
    }
    if (bytes == 0) {
        // The system drops a batch that does not fit; what changed is unknown.
        os::CloseDirectory(directory);
        Logger::Instance()->Log("Couldn't setup config file watch");
        return false;
    }
    const size_t filled = bytes < kChangeBufferBytes ? bytes : kChangeBufferBytes;
    const size_t matches = CountNamedRecords(buffer, filled, kSettingsFileNameW);
    for (size_t i = 0; i < matches; ++i) {
        Logger::Instance()->Log("Config file changed");
        os::SleepMs(kReloadPauseMs);
        LoadConfig(SettingsPath(moduleDirectory));
    }
    os::CloseDirectory(directory);
    return true;
}

uint32_t ConfigWatchThread(void*) {
    const std::string moduleDirectory = GetModuleDirectory();
    LoadInitialConfig(moduleDirectory);
    alignas(8) uint8_t buffer[kChangeBufferBytes];
    while (WatchConfigPass(moduleDirectory, buffer)) {
    }
    return 0;
}

}  // namespace qm

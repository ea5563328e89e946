#include "config/ConfigWatch.h"

#include "config/ChangeRecords.h"
#include "config/SettingsLoad.h"
#include "log/Logger.h"
#include "os/os.h"

namespace qm {

namespace {

void LogWatchFailure(DirectoryWatch& watch) {
    // Once per failing stretch: a folder that cannot be watched is retried
    // every second, and a line each time would fill the log.
    if (watch.failing) return;
    watch.failing = true;
    Logger::Instance()->Log("Couldn't setup config file watch");
}

void CloseAfterFailure(DirectoryWatch& watch) {
    if (watch.directory != nullptr) os::CloseDirectory(watch.directory);
    watch.directory = nullptr;
    LogWatchFailure(watch);
    os::SleepMs(kRetryPauseMs);
}

}  // namespace

std::string GetModuleDirectory(void* module) {
    std::string path = os::ModuleFileName(module, os::kModulePathChars);
    const size_t slash = path.rfind('\\');
    if (slash != std::string::npos) path.resize(slash);
    return path;
}

std::string SettingsPath(const std::string& moduleDirectory) {
    return moduleDirectory + "\\" + kSettingsFileName;
}

void LoadInitialSettings(const std::string& moduleDirectory) {
    const std::string path = SettingsPath(moduleDirectory);
    const Verdict verdict = TryLoadSettings(path);
    // A file beside the module that opens but holds a bad line is the
    // player's file, rejected; reading some other file instead would hide
    // that. Only a file that is not there (or cannot be opened) falls back.
    if (verdict.outcome == Verdict::Outcome::kNotOpened)
        LoadSettings(kSettingsFileName);
    else if (!verdict.Accepted())
        LogSettingsUnreadable(path, verdict);
}

void WatchConfigPass(const std::string& moduleDirectory, DirectoryWatch& watch, void* buffer) {
    if (watch.directory == nullptr) watch.directory = os::OpenDirectory(moduleDirectory);
    if (watch.directory == nullptr) {
        CloseAfterFailure(watch);
        return;
    }
    uint32_t bytes = 0;
    uint32_t error = 0;
    const bool waited = os::ReadDirectoryChanges(watch.directory, buffer, kChangeBufferBytes, kWatchFilter, bytes, error);
    if (!waited && error != os::kErrorNotifyEnumDir) {
        CloseAfterFailure(watch);
        return;
    }
    watch.failing = false;
    if (!waited || bytes == 0) {
        // The system dropped records that did not fit; a save may be among
        // them. No pause: a save still being written brings records of its
        // own, and records that pile up during a pause would overflow again.
        Logger::Instance()->Log("Config file watch missed changes, reloading");
        LoadSettings(SettingsPath(moduleDirectory));
        return;
    }
    const size_t filled = bytes < kChangeBufferBytes ? bytes : kChangeBufferBytes;
    // One reload per batch: it reads the whole file, and a save is often
    // reported as several records.
    if (!NamesSavedFile(buffer, filled, kSettingsFileNameW)) return;
    Logger::Instance()->Log("Config file changed");
    os::SleepMs(kReloadPauseMs);
    LoadSettings(SettingsPath(moduleDirectory));
}

}  // namespace qm

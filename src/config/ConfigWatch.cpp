#include "config/ConfigWatch.h"

#include "config/ChangeRecords.h"
#include "config/SettingsLoad.h"
#include "log/Logger.h"
#include "os/Paths.h"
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

std::string GetModuleDirectory(void* module) { return DirectoryOf(ModulePath(module, os::kModulePathChars)); }

std::string SettingsPath(const std::string& moduleDirectory) {
    return moduleDirectory + "\\" + kSettingsFileName;
}

WatchedFile ModuleSettings(const std::string& moduleDirectory) {
    return {moduleDirectory, SettingsPath(moduleDirectory)};
}

WatchedFile CurrentDirectorySettings() { return {Utf8(os::CurrentDirectory()), FullPath(kSettingsFileName)}; }

WatchedFile LoadInitialSettings(const std::string& moduleDirectory, const WatchedFile& fallback) {
    const std::string path = SettingsPath(moduleDirectory);
    const Verdict verdict = TryLoadSettings(path);
    // A file beside the module that opens but holds a bad line is the
    // player's file, rejected; reading some other file instead would hide
    // that. Only a file that is not there (or cannot be opened) falls back.
    if (verdict.outcome != Verdict::Outcome::kNotOpened) {
        if (!verdict.Accepted()) LogSettingsUnreadable(path, verdict);
        return ModuleSettings(moduleDirectory);
    }
    const Verdict fallbackVerdict = fallback.path == path ? verdict : TryLoadSettings(fallback.path);
    if (!NotFound(fallbackVerdict)) {
        if (!fallbackVerdict.Accepted()) LogSettingsUnreadable(fallback.path, fallbackVerdict);
        return fallback;
    }
    if (!NotFound(verdict) || fallback.path == path) {
        LogSettingsUnreadable(path, verdict);
        return ModuleSettings(moduleDirectory);
    }
    // Nowhere: both places named, and the one where the file belongs. The
    // watch stays on that one, so the file put there is read at its save.
    Logger::Instance()->Log("Cannot read config file.");
    Logger::Instance()->Log("%s not found, nor %s in the current directory; Quillmoor.ini belongs beside the module, "
                            "as %s",
                            path.c_str(), fallback.path.c_str(), path.c_str());
    return ModuleSettings(moduleDirectory);
}

void WatchConfigPass(const std::string& moduleDirectory, DirectoryWatch& watch, void* buffer) {
    WatchConfigPass(ModuleSettings(moduleDirectory), watch, buffer);
}

void WatchConfigPass(const WatchedFile& file, DirectoryWatch& watch, void* buffer) {
    if (watch.directory == nullptr) watch.directory = os::OpenDirectory(Utf16(file.folder));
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
        LoadSettings(file.path);
        return;
    }
    const size_t filled = bytes < kChangeBufferBytes ? bytes : kChangeBufferBytes;
    // One reload per batch: it reads the whole file, and a save is often
    // reported as several records.
    if (!NamesSavedFile(buffer, filled, kSettingsFileNameW)) return;
    Logger::Instance()->Log("Config file changed");
    os::SleepMs(kReloadPauseMs);
    LoadSettings(file.path);
}

}  // namespace qm

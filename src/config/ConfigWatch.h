#pragma once
// The settings task's pieces, so each can be driven on its own through the
// native os seam. The task itself (ConfigWatchThread, in core) strings them
// together.

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/SettingsFile.h"
#include "os/os.h"

namespace qm {

// Bytes the system may fill with change records per wait.
inline constexpr uint32_t kChangeBufferBytes = 1024;

// Pause after a write is seen, so the editor has finished saving.
inline constexpr uint32_t kReloadPauseMs = 300;

// Pause before opening the directory again after a failed open or wait; the
// failure is usually lasting, and retrying at once would spin a core.
inline constexpr uint32_t kRetryPauseMs = 1000;

// What the directory wait reports: file names (so a save by rename or by
// re-creating the file is seen) and writes.
inline constexpr uint32_t kWatchFilter = os::kFileNotifyChangeFileName | os::kFileNotifyChangeLastWrite;

// The settings task's directory watch. One handle serves every pass, so what
// changes while a batch is handled or during a pause is queued by the system
// and reported by the next wait; a handle per pass would lose it.
struct DirectoryWatch {
    void* directory = nullptr;  // null until opened, and again after a failure
    bool failing = false;       // a failure was logged and no wait has worked since
};

// The directory holding the file of the module at `module` (UTF-8), without a
// trailing backslash (the whole file name when it holds no backslash).
std::string GetModuleDirectory(void* module);

// The settings file in moduleDirectory.
std::string SettingsPath(const std::string& moduleDirectory);

// The settings file a watch follows, and the folder it lies in (both UTF-8,
// full paths).
struct WatchedFile {
    std::string folder;
    std::string path;
};

// The file beside the module in moduleDirectory.
WatchedFile ModuleSettings(const std::string& moduleDirectory);

// The settings file in the current directory as it stands now: the first
// load's fallback. The entry takes it at attach, while the directory the
// loader made current stands (an ASI loader makes its plugin folder current
// only for the load, and the settings task runs after it).
WatchedFile CurrentDirectorySettings();

// The first load: the file beside the module, or, only when that one cannot
// be opened, fallback (the current directory's). A failure is logged once, for
// the file that stands (the current directory's when it is there, else the
// module's); when neither is there, the line names both places and where the
// file belongs. Gives the folder to watch: that of the file in force, the
// module's when there is none (where the player is to put it).
WatchedFile LoadInitialSettings(const std::string& moduleDirectory, const WatchedFile& fallback);

// One pass over file's folder: open it unless watch holds it open, wait for
// one batch, and reload file once if the batch names the settings file as
// saved. When
// the system dropped records, what changed is unknown: the file is reloaded
// all the same. A failed open or wait closes the handle and pauses before the
// next pass opens it again. buffer holds kChangeBufferBytes, aligned to 4.
void WatchConfigPass(const WatchedFile& file, DirectoryWatch& watch, void* buffer);
// The same for the file beside the module in moduleDirectory.
void WatchConfigPass(const std::string& moduleDirectory, DirectoryWatch& watch, void* buffer);

}  // namespace qm

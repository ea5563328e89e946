#pragma once
// The settings task's pieces, so each can be driven on its own through the
// native os seam. ConfigWatchThread (core/Module.h) strings them together.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qm {

// The settings file, as the bare name the first load falls back to.
inline constexpr const char* kSettingsFileName = "Quillmoor.ini";

// Bytes the system may fill with change records per wait.
inline constexpr uint32_t kChangeBufferBytes = 1024;

// Pause after a write is seen, so the editor has finished saving.
inline constexpr uint32_t kReloadPauseMs = 300;

// Pause before opening the directory again after a failed open or wait; the
// failure is usually lasting, and retrying at once would spin a core.
inline constexpr uint32_t kRetryPauseMs = 1000;

// The directory holding this module's file, without a trailing backslash (the
// whole file name when it holds no backslash).
std::string GetModuleDirectory();

// The settings file in moduleDirectory.
std::string SettingsPath(const std::string& moduleDirectory);

// The first load: the file beside the module, or, only when that one cannot
// be opened, the bare name from the current directory. A failure is logged
// once whichever file was tried last.
void LoadInitialConfig(const std::string& moduleDirectory);

// One pass: open the directory, wait for one batch of changes, reload once per
// record naming the settings file, close. buffer holds kChangeBufferBytes,
// aligned to 4. False when the task must end (the batch overflowed).
bool WatchConfigPass(const std::string& moduleDirectory, void* buffer);

}  // namespace qm

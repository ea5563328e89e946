#pragma once
// Process-wide handles set at attach, and the background tasks the entry and
// the installation task start. The tasks hand the layers what they need of
// the module; no layer reads these itself.

#include <cstdint>

#include "config/ConfigWatch.h"

namespace qm {

// This module's own instance handle, kept at attach.
extern void* moduleHandle;

// The settings file of the directory current while the loader loaded this
// module, fixed at attach as the log's path is: the first load's fallback.
extern WatchedFile loadDirectorySettings;

// Waits for the host to start, installs the hooks, starts the watchdog.
uint32_t HookSetupThread(void* parameter);
// Loads the settings, then reloads them at every save.
uint32_t ConfigWatchThread(void* parameter);
// The once-a-second pass, for the life of the process.
uint32_t HookWatchdogThread(void* parameter);
// Polls the key settings and runs what a pressed key is for.
uint32_t KeyThread(void* parameter);

}  // namespace qm

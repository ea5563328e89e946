#include <string>

#include "config/ConfigWatch.h"
#include "config/Settings.h"
#include "core/HookSetup.h"
#include "core/Module.h"
#include "hook/Watchdog.h"
#include "os/os.h"

namespace qm {

namespace {

constexpr uint32_t kPassIntervalMs = 1000;

// Everything that runs once a second after the hooks are installed, off the
// host's threads: work that must keep up with the game while it runs but
// needs no faster answer belongs here, each piece cheap and never blocking.
void PeriodicPass() {
    WatchdogPass(hooks, moduleHandle);
    // The camera thread writes no file: its expression's first failure is
    // logged from here, and a state its text wore out is made afresh.
    LookAfterDistance();
}

}  // namespace

uint32_t ConfigWatchThread(void*) {
    // The folder of the file in force: the module's, or the current
    // directory's when only that one was there.
    const WatchedFile watched = LoadInitialSettings(GetModuleDirectory(moduleHandle), loadDirectorySettings);
    alignas(8) uint8_t buffer[kChangeBufferBytes];
    DirectoryWatch watch;
    for (;;) WatchConfigPass(watched, watch, buffer);
}

uint32_t HookWatchdogThread(void*) {
    for (;;) {
        PeriodicPass();
        os::SleepMs(kPassIntervalMs);
    }
}

}  // namespace qm

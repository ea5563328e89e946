#include "core/Module.h"

// Filled in with the settings watcher.
uint32_t ConfigWatchThread(void*) { return 0; }

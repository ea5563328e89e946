#include "core/Module.h"

// Filled in with the watchdog.
uint32_t HookWatchdogThread(void*) { return 0; }

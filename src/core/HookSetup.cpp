#include "core/Module.h"

// Filled in with the installation sequence.
uint32_t HookSetupThread(void*) { return 0; }

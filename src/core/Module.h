#pragma once
// Process-wide handles set at attach, and the background tasks the entry and
// the installation task start.

#include <cstdint>

namespace qm {

// This module's own instance handle, kept at attach.
extern void* moduleHandle;

uint32_t HookSetupThread(void* parameter);
uint32_t ConfigWatchThread(void* parameter);
uint32_t HookWatchdogThread(void* parameter);

}  // namespace qm

#pragma once
// Keeps the hooks in place: once a second, every switched-on hook whose patch
// no longer leads into this module is reported and applied again.

#include <vector>

#include "hook/Hook.h"

namespace qm {

// Whether the bytes at target still jump, through a relay of the library's
// shape, to an address inside this module's image (its extent is asked for
// afresh on every call). Bytes that cannot be read count as not intact.
bool IsPatchIntact(const void* target);

// One pass over list: each switched-on hook with a target that is not intact
// is logged, disabled and enabled again.
void WatchdogPass(std::vector<UMinHook>& list);

// HookWatchdogThread (core/Module.h) runs WatchdogPass over `hooks`, then
// sleeps a second, for the life of the process.

}  // namespace qm

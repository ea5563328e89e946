#pragma once
// Keeps the hooks in place: at each pass (once a second, from the background
// task in core), every hook whose patch no longer leads into this
// module is reported and applied again.

#include <span>

#include "hook/Hook.h"

namespace qm {

// Whether the bytes at target still jump, through a relay of the library's
// shape, to an address inside the image of the module at `module` (its extent
// is asked for afresh on every call). Bytes that cannot be read count as not
// intact.
bool IsPatchIntact(const void* target, void* module);

// One pass over list: each hook with a target that is not intact is logged,
// disabled and enabled again.
void WatchdogPass(std::span<UMinHook> list, void* module);

}  // namespace qm

#pragma once
// Keeps the hooks in place without taking another party's place: at each
// pass (once a second, from the background task in core), a hook whose
// patch no longer leads into this module is written again only where the
// function's own bytes are back. Another party's patch there is never
// written over; one line says it is left.

#include <span>

#include "hook/Hook.h"

namespace qm {

// Whether the bytes at target still jump, through a relay of the library's
// shape, to an address inside the image of the module at `module` (its extent
// is asked for afresh on every call). Bytes that cannot be read count as not
// intact.
bool IsPatchIntact(const void* target, void* module);

// One pass over list, in list order, for each hook with a target:
// - a chained hook whose chain from the function's start no longer reaches
//   it is made anew where the chain now leads;
// - intact, or another party's jump whose chain leads on into this module:
//   nothing is done;
// - the function's own first bytes back (or a jump of at most five bytes
//   into memory that is no longer mapped, which would crash the game): the
//   hook is logged, disabled and enabled again;
// - another party's patch, or a target that cannot be read: left as it is,
//   with one line while that lasts.
void WatchdogPass(std::span<UMinHook> list, void* module);

}  // namespace qm

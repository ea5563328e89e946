#pragma once
// The memory checks that keep every read of code bytes on readable pages:
// the scan's regions, the chain walk's hops and the watchdog's patch reads.

#include <cstddef>
#include <cstdint>

namespace qm {

// Whether a page with this protection can be read: no guard, and a read right
// (execute-only and no-access pages have none).
bool IsReadableProtection(uint32_t protect);

// Whether every byte of [address, address + length) lies in committed,
// readable memory. An empty range is readable; one that wraps is not.
bool IsReadable(uintptr_t address, size_t length);

// Copies code bytes of this process into out when IsReadable allows it,
// through the read that fails instead of faulting, so a page freed or
// protected between the query and the read costs a false rather than the game.
bool ReadProcessCode(uintptr_t address, void* out, size_t length);

}  // namespace qm

#pragma once
// Where the host executable's image lies, asked of the system once and then
// kept for the process: the scan starts at its base, and the chain walk tells
// a hop into another module from one within the host by its extent.

#include <cstddef>
#include <cstdint>

namespace qm {

struct Extent {
    uintptr_t base = 0;
    size_t size = 0;

    // The end counts as inside, as a jump to the byte after the image is
    // still the host's own.
    bool Holds(uintptr_t address) const { return address >= base && address <= base + size; }
};

// Base of the host executable's image, or 0. Cached once found; a failure is
// not cached, so the next call asks again.
uintptr_t GetMainModuleBase();

// Base and size of the host image, or an empty extent. Cached once found; a
// failure is asked again at the next call.
Extent GetHostExtent();

namespace detail {

// The cache is process-wide; a test that scripts another world starts afresh.
void ForgetHostImage();

}  // namespace detail

}  // namespace qm

#pragma once
// Writing a 5-byte patch into code that another thread may be running.

#include <cstddef>
#include <cstdint>

namespace x64 {

// Replaces the 5 bytes at `at` (which must be writable) so that a thread
// fetching them meanwhile sees either the old bytes or the new ones. When the
// 8 bytes from `at` share one cache line, a single 8-byte store does it (the
// processor makes such a store indivisible); otherwise the first two bytes
// become a jump to itself while the rest is written, so a racing thread
// waits there for a moment instead of running half a patch.
void StorePatch(uint8_t* at, const uint8_t* bytes);

}  // namespace x64

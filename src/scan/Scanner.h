#pragma once
// The search of the host executable's image for a signature, and the memory
// checks that keep every read of code bytes on readable pages.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/Pattern.h"

namespace qm {

// Base of the host executable's image, or 0. Cached once found; a failure is
// not cached, so the next call asks again.
uintptr_t GetMainModuleBase();

namespace detail {

// The cache is process-wide; a test that scripts another world starts afresh.
void ForgetMainModuleBase();

}  // namespace detail

// Walks the address space from the main module's base and scans the committed
// regions of the host image, logging every step. Gives every match of the
// first region that has any, in ascending order; empty when none has.
std::vector<uintptr_t> FindPattern(const std::vector<PatternByte>& pattern);

// Whether a page with this protection can be read: no guard, and a read right
// (execute-only and no-access pages have none).
bool IsReadableProtection(uint32_t protect);

// Whether every byte of [address, address + length) lies in committed,
// readable memory. An empty range is readable; one that wraps is not.
bool IsReadable(uintptr_t address, size_t length);

}  // namespace qm

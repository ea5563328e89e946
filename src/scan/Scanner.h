#pragma once
// The search of the host executable's image for a signature.

#include <cstdint>
#include <vector>

#include "scan/Pattern.h"

namespace qm {

// Walks the address space from the main module's base and scans the committed
// regions of the host image, logging every step. Gives every match of the
// first region that has any, in ascending order; empty when none has.
std::vector<uintptr_t> FindPattern(const std::vector<PatternByte>& pattern);

}  // namespace qm

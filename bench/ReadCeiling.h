#pragma once
// The fastest a scan could go: one pass that reads every byte and does as
// little as possible with it, so the memory system is the only limit.

#include <cstddef>
#include <cstdint>

namespace qm {

namespace bench {

// ORs every byte of [begin, begin + size) together; AVX2 where the processor
// has it, as the scanner itself.
uint8_t ReadEveryByte(const uint8_t* begin, size_t size);

}  // namespace bench

}  // namespace qm

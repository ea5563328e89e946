#pragma once
// The fastest a scan could go: one pass that reads every byte and does as
// little as possible with it, so the memory system is the only limit.

#include <cstddef>
#include <cstdint>

namespace qm {

namespace bench {

// ORs every byte of [begin, begin + size) together; AVX2 where the processor
// has it. 32-byte reads are the fastest plain read measured: 64-byte ones
// read memory about 15% slower and cache no faster, so the ceiling stays the
// stricter one even where the scan uses 512-bit compares.
uint8_t ReadEveryByte(const uint8_t* begin, size_t size);

}  // namespace bench

}  // namespace qm

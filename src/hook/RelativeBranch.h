#pragma once
// E8 (call) and E9 (jump) with a rel32 counted from the end of their five
// bytes: what chain following walks and what the library's patch starts with.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qm {

inline constexpr size_t kRelativeBranchBytes = 5;

inline bool IsRelativeBranch(uint8_t op) { return op == 0xE8 || op == 0xE9; }

// Where the branch at `at`, whose five bytes are `bytes`, leads.
inline uintptr_t BranchDestination(uintptr_t at, const uint8_t* bytes) {
    int32_t displacement;
    std::memcpy(&displacement, bytes + 1, sizeof displacement);
    return at + kRelativeBranchBytes + static_cast<uintptr_t>(static_cast<intptr_t>(displacement));
}

// Where the branch at `at` leads; its five bytes must be readable.
inline uintptr_t BranchDestination(uintptr_t at) {
    return BranchDestination(at, reinterpret_cast<const uint8_t*>(at));
}

}  // namespace qm

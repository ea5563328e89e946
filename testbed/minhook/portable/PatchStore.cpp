#include "PatchStore.h"

#include <cstring>

namespace x64 {
namespace {

// Plain moves, emitted as such: a compiler-chosen memcpy might split them.
void Store8(uint8_t* at, uint64_t value) {
    __asm__ volatile("movq %1, %0" : "=m"(*reinterpret_cast<uint64_t*>(at)) : "r"(value) : "memory");
}

void Store2(uint8_t* at, uint16_t value) {
    __asm__ volatile("movw %1, %0" : "=m"(*reinterpret_cast<uint16_t*>(at)) : "r"(value) : "memory");
}

}  // namespace

void StorePatch(uint8_t* at, const uint8_t* bytes) {
    const uintptr_t line = reinterpret_cast<uintptr_t>(at) & 63;
    if (line <= 64 - 8) {
        uint64_t word;
        std::memcpy(&word, at, 8);
        std::memcpy(&word, bytes, 5);
        Store8(at, word);
        return;
    }
    if (line == 63) {
        // No store spanning this split is indivisible; the opcode goes last
        // so the jump exists only once its displacement is complete.
        for (int i = 4; i >= 0; --i) reinterpret_cast<volatile uint8_t*>(at)[i] = bytes[i];
        return;
    }
    Store2(at, 0xFEEB);  // EB FE: jmp to itself
    for (int i = 2; i < 5; ++i) reinterpret_cast<volatile uint8_t*>(at)[i] = bytes[i];
    uint16_t head;
    std::memcpy(&head, bytes, 2);
    Store2(at, head);
}

}  // namespace x64

#pragma once
// Instruction-length decoder for 64-bit x86 code, just enough to copy whole
// instructions out of a function's first bytes: prefixes, REX, VEX, the
// one-byte and 0F/0F38/0F3A maps, ModRM/SIB, displacements and immediates,
// plus what the relocator must rewrite (relative branches, RIP-relative
// operands). No system header: the same code is unit-tested natively.

#include <cstddef>
#include <cstdint>

namespace x64 {

// What an instruction does that matters when it moves to another address.
enum InstructionFlags : uint32_t {
    kNone = 0,
    kRel8 = 1u << 0,         // carries an 8-bit relative branch displacement
    kRel32 = 1u << 1,        // carries a 32-bit relative branch displacement
    kJmp = 1u << 2,          // unconditional jump (relative or indirect)
    kCall = 1u << 3,         // call (relative or indirect)
    kJcc = 1u << 4,          // conditional jump; `condition` holds its code
    kLoop = 1u << 5,         // loop/loope/loopne/jrcxz: no wider form exists
    kRipRelative = 1u << 6,  // ModRM operand addressed from the next instruction
    kIndirect = 1u << 7,     // jump or call through a ModRM operand
    kReturn = 1u << 8,       // ret, retf
    kVex = 1u << 9,          // VEX-encoded (AVX)
};

struct Instruction {
    uint8_t length = 0;
    uint8_t prefixCount = 0;  // legacy prefixes and REX before the opcode (or VEX)
    uint8_t opcodeOffset = 0;
    uint8_t modrmOffset = 0;  // 0 when there is no ModRM byte
    uint8_t dispOffset = 0;   // where the ModRM displacement or branch offset lies
    uint8_t dispSize = 0;     // 0, 1 or 4
    uint8_t immSize = 0;      // bytes of immediate after the displacement
    uint8_t condition = 0;    // low nibble of a Jcc opcode
    uint32_t flags = kNone;
    int32_t disp = 0;         // the ModRM displacement or the branch offset, sign-extended

    bool Has(uint32_t f) const { return (flags & f) == f; }
    // Ends straight-line flow: nothing after it runs unless jumped to.
    bool EndsFlow() const { return (flags & (kReturn | kJmp)) != 0 && (flags & kJcc) == 0; }
    // Target of a relative branch, or the address a RIP-relative operand
    // names, for an instruction located at `address`.
    uint64_t Target(uint64_t address) const {
        return address + length + static_cast<int64_t>(disp);
    }
};

// Decodes the instruction at `code`, of which `available` bytes may be read.
// False for anything not understood, and for an instruction that does not fit
// in `available` bytes or the architectural 15.
bool Decode(const uint8_t* code, size_t available, Instruction& out);

}  // namespace x64

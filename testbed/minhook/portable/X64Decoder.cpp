/*
 * Measures one x64 instruction at a time and records where its parts lie, so that code can be
 * moved and its relative operands corrected. Decode walks forward with one index through prefixes,
 * opcode, ModRM, displacement and immediate; the opcode tables tell it only whether a ModRM byte
 * and which immediate follow. Relative branches leave early, with their offset stored as the
 * displacement. Bytes it does not know, or that run past the input or 15 bytes, make it return
 * false, after which the output may be half filled and must not be used.
 */
#include "X64Decoder.h"

#include <cstring>

namespace x64 {
namespace {

constexpr size_t kMaxLength = 15;

enum class Imm : uint8_t {
    None,
    B,       // 8 bits
    W,       // 16 bits
    Z,       // 16 or 32 bits by operand size
    V,       // 16, 32 or 64 bits (mov r, imm with REX.W)
    Moffs,   // 64-bit absolute address, 32 with 0x67
    Enter,   // 16 + 8 bits
};

// A default Op is invalid, so an opcode that the tables leave out is refused rather than given a
// guessed length.
struct Op {
    bool valid = false;
    bool modrm = false;
    Imm imm = Imm::None;
};

constexpr Op kInvalid{};
constexpr Op M(Imm imm = Imm::None) { return {true, true, imm}; }
constexpr Op N(Imm imm = Imm::None) { return {true, false, imm}; }

// One-byte map in 64-bit mode, prefixes and the escape/VEX bytes excluded
// (they are dealt with before the table is consulted).
Op OneByte(uint8_t op) {
    // The arithmetic groups repeat every 8 opcodes: four ModRM forms, then an 8-bit and a 16 or
    // 32-bit immediate. So 0x2D has low 5 and takes Imm::Z, while 0x27 fails the outer test.
    if (op < 0x40) {
        uint8_t low = op & 7;
        if ((op & 0xF) >= 8 || (op & 0xF) < 6) {
            if (low < 4) return M();
            if (low == 4) return N(Imm::B);
            if (low == 5) return N(Imm::Z);
        }
        return kInvalid;  // push/pop of segment registers, daa/das/aaa/aas
    }
    if (op >= 0x50 && op <= 0x5F) return N();
    if (op >= 0x70 && op <= 0x7F) return N(Imm::B);  // Jcc rel8
    if (op >= 0x84 && op <= 0x8F) return M();
    if (op >= 0x90 && op <= 0x99) return N();
    if (op >= 0x9B && op <= 0x9F) return N();
    if (op >= 0xA4 && op <= 0xA7) return N();
    if (op >= 0xAA && op <= 0xAF) return N();
    if (op >= 0xB0 && op <= 0xB7) return N(Imm::B);
    if (op >= 0xB8 && op <= 0xBF) return N(Imm::V);
    if (op >= 0xD8 && op <= 0xDF) return M();  // x87
    if (op >= 0xE0 && op <= 0xE7) return N(Imm::B);
    if (op >= 0xEC && op <= 0xEF) return N();
    if (op >= 0xF8 && op <= 0xFD) return N();
    switch (op) {
        case 0x63: return M();
        case 0x68: return N(Imm::Z);
        case 0x69: return M(Imm::Z);
        case 0x6A: return N(Imm::B);
        case 0x6B: return M(Imm::B);
        case 0x6C: case 0x6D: case 0x6E: case 0x6F: return N();
        case 0x80: return M(Imm::B);
        case 0x81: return M(Imm::Z);
        case 0x83: return M(Imm::B);
        case 0xA0: case 0xA1: case 0xA2: case 0xA3: return N(Imm::Moffs);
        case 0xA8: return N(Imm::B);
        case 0xA9: return N(Imm::Z);
        case 0xC0: case 0xC1: return M(Imm::B);
        case 0xC2: return N(Imm::W);
        case 0xC3: return N();
        case 0xC6: return M(Imm::B);
        case 0xC7: return M(Imm::Z);
        case 0xC8: return N(Imm::Enter);
        case 0xC9: return N();
        case 0xCA: return N(Imm::W);
        case 0xCB: case 0xCC: return N();
        case 0xCD: return N(Imm::B);
        case 0xCF: return N();
        case 0xD0: case 0xD1: case 0xD2: case 0xD3: return M();
        case 0xD7: return N();
        case 0xE8: case 0xE9: return N(Imm::Z);  // rel32; operand size is fixed below
        case 0xEB: return N(Imm::B);
        case 0xF1: case 0xF4: case 0xF5: return N();
        case 0xF6: case 0xF7: return M();  // test's immediate is added by reg field
        case 0xFE: case 0xFF: return M();
        default: return kInvalid;
    }
}

// 0F 38 and 0F 3A do not get here; Decode handles those maps itself, as the opcodes in each share
// one shape.
Op TwoByte(uint8_t op) {
    if (op >= 0x10 && op <= 0x1F) return M();
    if (op >= 0x20 && op <= 0x23) return M();
    if (op >= 0x28 && op <= 0x2F) return M();
    if (op >= 0x30 && op <= 0x35) return N();
    if (op >= 0x40 && op <= 0x6F) return M();
    if (op >= 0x70 && op <= 0x73) return M(Imm::B);
    if (op >= 0x74 && op <= 0x76) return M();
    if (op >= 0x78 && op <= 0x7F) return M();
    if (op >= 0x80 && op <= 0x8F) return N(Imm::Z);  // Jcc rel32
    if (op >= 0x90 && op <= 0x9F) return M();
    if (op >= 0xB0 && op <= 0xB9) return M();
    if (op >= 0xBB && op <= 0xC1) return M();
    if (op >= 0xC8 && op <= 0xCF) return N();
    if (op >= 0xD0) return M();
    switch (op) {
        case 0x00: case 0x01: case 0x02: case 0x03: case 0x0D: return M();
        case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0B: return N();
        case 0x77: case 0xA0: case 0xA1: case 0xA2: case 0xA8: case 0xA9: case 0xAA: return N();
        case 0xA3: case 0xA5: case 0xAB: case 0xAD: case 0xAE: case 0xAF: return M();
        case 0xA4: case 0xAC: case 0xBA: return M(Imm::B);
        case 0xC2: case 0xC4: case 0xC5: case 0xC6: return M(Imm::B);
        case 0xC3: case 0xC7: return M();
        default: return kInvalid;
    }
}

// VEX keeps the maps' shapes; only a handful carry an immediate.
Op VexOp(uint8_t map, uint8_t op) {
    switch (map) {
        case 1:
            if (op == 0x77) return N();  // vzeroupper/vzeroall
            if ((op >= 0x70 && op <= 0x73) || op == 0xC2 || (op >= 0xC4 && op <= 0xC6)) return M(Imm::B);
            return M();
        case 2: return M();
        case 3: return M(Imm::B);
        default: return kInvalid;
    }
}

// memcpy reads at any alignment. Sizes other than 1 and 2 read 4 bytes, so a caller must not pass
// 0.
int32_t ReadSigned(const uint8_t* p, size_t size) {
    if (size == 1) return static_cast<int8_t>(p[0]);
    if (size == 2) {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

bool Decode(const uint8_t* code, size_t available, Instruction& out) {
    out = Instruction{};
    const size_t limit = available < kMaxLength ? available : kMaxLength;
    size_t i = 0;
    bool opsize16 = false;
    bool addrsize32 = false;

    // Legacy prefixes may come in any order and repeat; only 66 and 67 change a length here, the
    // others are just stepped over.
    while (i < limit) {
        uint8_t b = code[i];
        if (b == 0x66) {
            opsize16 = true;
        } else if (b == 0x67) {
            addrsize32 = true;
        } else if (b == 0xF0 || b == 0xF2 || b == 0xF3 || b == 0x2E || b == 0x36 || b == 0x3E ||
                   b == 0x26 || b == 0x64 || b == 0x65) {
        } else {
            break;
        }
        ++i;
    }
    bool rexW = false;
    bool rex = false;
    // REX counts only as the last byte before the opcode, so it is looked for after the loop, and
    // prefixCount includes it.
    if (i < limit && (code[i] & 0xF0) == 0x40) {
        rex = true;
        rexW = (code[i] & 0x08) != 0;
        ++i;
    }
    out.prefixCount = static_cast<uint8_t>(i);
    if (i >= limit) return false;

    Op op;
    uint8_t opcode = code[i];
    uint8_t map = 0;  // 0 one-byte, 1 0F, 2 0F38, 3 0F3A
    if (opcode == 0xC4 || opcode == 0xC5) {
        // In 64-bit mode these are always VEX; REX or 66/F2/F3 before them is #UD.
        if (rex || opsize16) return false;
        out.flags |= kVex;
        size_t vexBytes = opcode == 0xC5 ? 1 : 2;
        // C5 has one payload byte and C4 two, and the opcode must follow within the limit. C5 F8
        // 77 puts the opcode at offset 2 and ends with length 3.
        if (i + 1 + vexBytes >= limit) return false;
        map = opcode == 0xC5 ? 1 : (code[i + 1] & 0x1F);
        if (opcode == 0xC4) rexW = (code[i + 2] & 0x80) != 0;
        i += 1 + vexBytes;
        out.opcodeOffset = static_cast<uint8_t>(i);
        opcode = code[i++];
        op = VexOp(map, opcode);
    } else {
        // For escaped opcodes this is the offset of the 0F byte, whereas the VEX path stores that
        // of the opcode itself.
        out.opcodeOffset = static_cast<uint8_t>(i);
        ++i;
        if (opcode == 0x0F) {
            if (i >= limit) return false;
            opcode = code[i++];
            if (opcode == 0x38 || opcode == 0x3A) {
                map = opcode == 0x38 ? 2 : 3;
                if (i >= limit) return false;
                opcode = code[i++];
                op = map == 2 ? M() : M(Imm::B);
            } else {
                map = 1;
                op = TwoByte(opcode);
            }
        } else {
            op = OneByte(opcode);
        }
    }
    if (!op.valid) return false;

    uint8_t modrm = 0;
    if (op.modrm) {
        if (i >= limit) return false;
        out.modrmOffset = static_cast<uint8_t>(i);
        modrm = code[i++];
        uint8_t mod = modrm >> 6;
        uint8_t rm = modrm & 7;
        // Mod 3 names a register and has no displacement. Otherwise rm 4 adds a SIB byte, whose
        // base 5 under mod 0 means a disp32 in place of a base, and rm 5 under mod 0 means RIP
        // plus disp32. For 48 8B 05 10 00 00 00 the displacement is 16 at offset 3 and the length
        // 7, so the operand lies 23 bytes past the instruction's start.
        if (mod != 3) {
            if (rm == 4) {
                if (i >= limit) return false;
                uint8_t sib = code[i++];
                if ((sib & 7) == 5 && mod == 0) out.dispSize = 4;
            } else if (rm == 5 && mod == 0) {
                out.dispSize = 4;
                out.flags |= kRipRelative;
            }
            if (mod == 1) out.dispSize = 1;
            if (mod == 2) out.dispSize = 4;
        }
        out.dispOffset = static_cast<uint8_t>(i);
        if (i + out.dispSize > limit) return false;
        if (out.dispSize) out.disp = ReadSigned(code + i, out.dispSize);
        i += out.dispSize;
    }

    const uint8_t reg = (modrm >> 3) & 7;
    Imm imm = op.imm;
    // Only the test forms, reg 0 and 1, have an immediate: F7 C1 is 6 bytes long with it, F7 D9
    // (neg ecx) just 2.
    if (map == 0 && (opcode == 0xF6 || opcode == 0xF7) && reg <= 1) imm = opcode == 0xF6 ? Imm::B : Imm::Z;
    // xbegin carries a relative offset the relocator would have to move.
    if (map == 0 && opcode == 0xC7 && modrm == 0xF8) return false;

    size_t immSize = 0;
    switch (imm) {
        case Imm::None: break;
        case Imm::B: immSize = 1; break;
        case Imm::W: immSize = 2; break;
        case Imm::Z: immSize = opsize16 ? 2 : 4; break;
        // REX.W wins over 66: B8 takes 4 bytes, 66 B8 takes 2 and 48 B8 takes 8, a length of 10.
        case Imm::V: immSize = rexW ? 8 : (opsize16 ? 2 : 4); break;
        case Imm::Moffs: immSize = addrsize32 ? 4 : 8; break;
        case Imm::Enter: immSize = 3; break;
    }

    if (map == 0) {
        if ((opcode >= 0x70 && opcode <= 0x7F) || opcode == 0xEB || opcode == 0xE8 || opcode == 0xE9 ||
            (opcode >= 0xE0 && opcode <= 0xE3)) {
            // A 16-bit operand size would truncate RIP; CPUs disagree on it.
            if (opsize16) return false;
            bool wide = opcode == 0xE8 || opcode == 0xE9;
            // The offset has a fixed width here and goes to disp, while immSize in out stays 0. It
            // counts from the next instruction: EB FE has disp -2 and length 2, so it jumps to
            // itself.
            immSize = wide ? 4 : 1;
            if (opcode == 0xE8) out.flags |= kCall;
            else if (opcode == 0xE9 || opcode == 0xEB) out.flags |= kJmp;
            else if (opcode >= 0xE0) out.flags |= kLoop;
            else {
                out.flags |= kJcc;
                out.condition = opcode & 0xF;
            }
            out.flags |= wide ? kRel32 : kRel8;
            out.dispOffset = static_cast<uint8_t>(i);
            out.dispSize = static_cast<uint8_t>(immSize);
            if (i + immSize > limit) return false;
            out.disp = ReadSigned(code + i, immSize);
            out.length = static_cast<uint8_t>(i + immSize);
            return true;
        }
        if (opcode == 0xC2 || opcode == 0xC3 || opcode == 0xCA || opcode == 0xCB) out.flags |= kReturn;
        // FF holds several instructions told apart by reg: 2 and 3 call and 4 and 5 jump through
        // the operand, 0, 1 and 6 get no flag, and 7 is undefined. FF 25 is thus an indirect jump
        // that is also RIP-relative.
        if (opcode == 0xFF) {
            if (reg == 7) return false;
            if (reg == 2 || reg == 3) out.flags |= kCall | kIndirect;
            if (reg == 4 || reg == 5) out.flags |= kJmp | kIndirect;
        }
        if (opcode == 0xFE && reg > 1) return false;
    } else if (map == 1 && !(out.flags & kVex) && opcode >= 0x80 && opcode <= 0x8F) {
        if (opsize16) return false;
        out.flags |= kJcc | kRel32;
        // The low four bits are the condition in the short and the long form alike: 74 and 0F 84
        // both give 4.
        out.condition = opcode & 0xF;
        out.dispOffset = static_cast<uint8_t>(i);
        out.dispSize = 4;
        if (i + 4 > limit) return false;
        out.disp = ReadSigned(code + i, 4);
        out.length = static_cast<uint8_t>(i + 4);
        return true;
    }

    // The immediate's bytes are not read, but they must still lie within the limit, or a cut-off
    // instruction would pass as whole.
    if (i + immSize > limit) return false;
    out.immSize = static_cast<uint8_t>(immSize);
    out.length = static_cast<uint8_t>(i + immSize);
    return true;
}

}  // namespace x64

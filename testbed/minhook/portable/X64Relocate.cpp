/*
 * Re-encodes the first instructions of a function so that they do the same work at another
 * address, and builds the jumps into and out of such a copy. Relocate decodes one instruction at a
 * time, turns its displacement into an absolute target, then works out a new displacement from the
 * address the output has reached. The Writer does not check bounds, so a room test for a whole
 * sequence comes before its first byte. A failure returns at once with a status and leaves the
 * bytes already written in the buffer.
 */
#include "X64Relocate.h"

#include <cstring>

namespace x64 {
namespace {

class Writer {
public:
    Writer(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

    bool Room(size_t n) const { return size_ + n <= capacity_; }
    size_t Size() const { return size_; }
    // For helpers that take a raw pointer. The caller must then Skip exactly the bytes they wrote,
    // or the next write lands on top of them.
    uint8_t* Here() { return out_ + size_; }

    void Byte(uint8_t b) { out_[size_++] = b; }
    void Bytes(const uint8_t* p, size_t n) {
        std::memcpy(out_ + size_, p, n);
        size_ += n;
    }
    void U32(uint32_t v) { Bytes(reinterpret_cast<const uint8_t*>(&v), 4); }
    void U64(uint64_t v) { Bytes(reinterpret_cast<const uint8_t*>(&v), 8); }
    void Skip(size_t n) { size_ += n; }

private:
    uint8_t* out_;
    size_t capacity_;
    size_t size_ = 0;
};

// 1 byte of push, 2 of opcode, 8 of slot address and 8 of tail. The call form below also uses it
// as a jump distance, so it must match what IndirectJumpBlock emits.
constexpr size_t kIndirectJumpBlock = 19;

// push rax; mov rax, slot; mov rax, [rax]; xchg [rsp], rax; ret: jumps to
// whatever `slot` holds at the time, with every register and flag kept.
// Windows x64 code has no red zone, so the push below rsp is safe.
void IndirectJumpBlock(Writer& w, uint64_t slot) {
    w.Byte(0x50);
    w.Byte(0x48);
    w.Byte(0xB8);
    w.U64(slot);
    // The xchg puts the destination on the stack and the saved rax back in its register; ret then
    // pops the destination, leaving rsp as it was.
    const uint8_t load[] = {0x48, 0x8B, 0x00, 0x48, 0x87, 0x04, 0x24, 0xC3};
    w.Bytes(load, sizeof load);
}

bool IsPadding(uint8_t b) { return b == 0xCC || b == 0x90; }

}  // namespace

const char* RelocateStatusText(RelocateStatus status) {
    switch (status) {
        case RelocateStatus::kOk: return "ok";
        case RelocateStatus::kUndecodable: return "undecodable instruction";
        case RelocateStatus::kLoopBranch: return "loop or jrcxz branch in the patched bytes";
        case RelocateStatus::kTooShort: return "function shorter than the patch";
        case RelocateStatus::kBranchIntoPatch: return "branch into the patched bytes";
        case RelocateStatus::kOutOfRange: return "RIP-relative operand out of range";
        case RelocateStatus::kNoRoom: return "trampoline buffer too small";
    }
    return "unknown";
}

size_t WriteJump(uint8_t* out, size_t capacity, uint64_t at, uint64_t target) {
    // Displacements count from the end of the 5-byte jump: from 0x1000 to 0x2000 gives 0xFFB. A
    // backward jump wraps in unsigned arithmetic and the cast makes it negative.
    int64_t delta = static_cast<int64_t>(target - (at + 5));
    Writer w(out, capacity);
    if (FitsRel32(delta)) {
        if (!w.Room(5)) return 0;
        w.Byte(0xE9);
        w.U32(static_cast<uint32_t>(delta));
        return 5;
    }
    if (!w.Room(kRelayLength)) return 0;
    WriteRelay(out, target);
    return kRelayLength;
}

void WriteRelay(uint8_t* out, uint64_t target) {
    // A zero displacement reads the 8 bytes right behind this 6-byte jump, so the target must
    // follow without a gap.
    const uint8_t head[] = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(out, head, sizeof head);
    std::memcpy(out + sizeof head, &target, 8);
}

bool MakePatch(uint8_t (&patch)[kPatchLength], uint64_t at, uint64_t destination) {
    int64_t delta = static_cast<int64_t>(destination - (at + 5));
    if (!FitsRel32(delta)) return false;
    patch[0] = 0xE9;
    uint32_t rel = static_cast<uint32_t>(delta);
    std::memcpy(patch + 1, &rel, 4);
    return true;
}

Relocation Relocate(const uint8_t* source, size_t available, uint64_t sourceAddress, uint8_t* out,
                    size_t outCapacity, uint64_t outAddress, size_t minLength) {
    Relocation result;
    Writer w(out, outCapacity);
    // Source bytes consumed. It drifts from w.Size() as short branches widen, so source and output
    // addresses are computed separately.
    size_t pos = 0;
    auto fail = [&](RelocateStatus status) {
        result.status = status;
        result.sourceLength = pos;
        result.outputLength = 0;
        return result;
    };

    while (pos < minLength) {
        Instruction in;
        // Decode rejects an instruction that does not fit, so pos never passes `available` and the
        // subtraction cannot wrap.
        if (!Decode(source + pos, available - pos, in)) return fail(RelocateStatus::kUndecodable);
        const uint64_t at = sourceAddress + pos;
        const uint64_t here = outAddress + w.Size();
        const uint64_t target = in.Target(at);

        if (in.flags & (kRel8 | kRel32)) {
            if (in.flags & kLoop) return fail(RelocateStatus::kLoopBranch);
            // Landing inside the patch would run half of our E9, and landing
            // on its start would run the replacement again.
            if (target >= sourceAddress && target < sourceAddress + minLength) {
                return fail(RelocateStatus::kBranchIntoPatch);
            }
            if (in.flags & kCall) {
                int64_t delta = static_cast<int64_t>(target - (here + 5));
                if (FitsRel32(delta)) {
                    if (!w.Room(5)) return fail(RelocateStatus::kNoRoom);
                    w.Byte(0xE8);
                    w.U32(static_cast<uint32_t>(delta));
                } else {
                    // call [rip+2]; jmp over the slot; slot. The return lands on the jmp.
                    if (!w.Room(16)) return fail(RelocateStatus::kNoRoom);
                    // The slot starts at offset 8, which is 6 + 2. The call returns to offset 6,
                    // where EB 08 skips the slot to offset 16.
                    const uint8_t head[] = {0xFF, 0x15, 0x02, 0x00, 0x00, 0x00, 0xEB, 0x08};
                    w.Bytes(head, sizeof head);
                    w.U64(target);
                }
            } else if (in.flags & kJmp) {
                size_t n = WriteJump(w.Here(), outCapacity - w.Size(), here, target);
                if (n == 0) return fail(RelocateStatus::kNoRoom);
                w.Skip(n);
            } else {
                // Both Jcc widths come out as the 6-byte 0F 8x form, so a 2-byte branch grows by
                // four.
                int64_t delta = static_cast<int64_t>(target - (here + 6));
                if (FitsRel32(delta)) {
                    if (!w.Room(6)) return fail(RelocateStatus::kNoRoom);
                    w.Byte(0x0F);
                    w.Byte(static_cast<uint8_t>(0x80 | in.condition));
                    w.U32(static_cast<uint32_t>(delta));
                } else {
                    // The inverted condition skips an absolute jump to the target.
                    if (!w.Room(2 + kRelayLength)) return fail(RelocateStatus::kNoRoom);
                    // Condition codes pair up by their lowest bit: je (4) becomes jne (5), giving
                    // 75 0E, which steps over the 14-byte relay.
                    w.Byte(static_cast<uint8_t>(0x70 | (in.condition ^ 1)));
                    w.Byte(static_cast<uint8_t>(kRelayLength));
                    WriteRelay(w.Here(), target);
                    w.Skip(kRelayLength);
                }
            }
        } else if (in.flags & kRipRelative) {
            // Counted from the end of the whole instruction, immediate included. A 7-byte one at
            // 0x1000 with displacement 0x20 names 0x1027; moved to 0x5000 it needs -0x3FE0.
            int64_t delta = static_cast<int64_t>(target - (here + in.length));
            if (FitsRel32(delta)) {
                if (!w.Room(in.length)) return fail(RelocateStatus::kNoRoom);
                uint8_t* copy = w.Here();
                w.Bytes(source + pos, in.length);
                uint32_t disp = static_cast<uint32_t>(delta);
                std::memcpy(copy + in.dispOffset, &disp, 4);
            } else if (in.flags & kIndirect) {
                // jmp/call through a slot we can no longer reach by disp32: read
                // the same slot from an absolute address instead.
                if (in.flags & kJmp) {
                    if (!w.Room(kIndirectJumpBlock)) return fail(RelocateStatus::kNoRoom);
                    IndirectJumpBlock(w, target);
                } else {
                    if (!w.Room(7 + kIndirectJumpBlock)) return fail(RelocateStatus::kNoRoom);
                    // The call enters the block at offset 7 and pushes offset 5 as return address.
                    // The callee therefore returns to the EB, which skips the block.
                    const uint8_t head[] = {0xE8, 0x02, 0x00, 0x00, 0x00, 0xEB, kIndirectJumpBlock};
                    w.Bytes(head, sizeof head);
                    IndirectJumpBlock(w, target);
                }
            } else {
                return fail(RelocateStatus::kOutOfRange);
            }
        } else {
            if (!w.Room(in.length)) return fail(RelocateStatus::kNoRoom);
            w.Bytes(source + pos, in.length);
        }
        // Advanced only once the instruction is written, so a failure above reports the bytes
        // taken before it.
        pos += in.length;

        if (in.EndsFlow()) {
            // A tiny function is patchable only when what follows it up to
            // the patch length is padding nobody runs.
            for (size_t i = pos; i < minLength; ++i) {
                if (i >= available || !IsPadding(source[i])) return fail(RelocateStatus::kTooShort);
            }
            result.flowEnds = true;
            result.status = RelocateStatus::kOk;
            // Padding counts as source but is not copied: a lone ret with four CC bytes gives
            // sourceLength 5 and outputLength 1.
            result.sourceLength = pos < minLength ? minLength : pos;
            result.outputLength = w.Size();
            return result;
        }
    }

    // Returns to the first instruction not copied, not to minLength: lengths 4 and 3 cover a
    // 5-byte patch but resume at offset 7.
    size_t n = WriteJump(w.Here(), outCapacity - w.Size(), outAddress + w.Size(), sourceAddress + pos);
    if (n == 0) return fail(RelocateStatus::kNoRoom);
    w.Skip(n);
    result.status = RelocateStatus::kOk;
    result.sourceLength = pos;
    result.outputLength = w.Size();
    return result;
}

}  // namespace x64

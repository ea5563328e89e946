/*
 * Checks that code moved by Relocate still refers to the same places and, when run for real,
 * returns the expected values. The table-driven test reduces the source and its trampoline to two
 * lists of Effect, one from OriginalEffects and one from CopyEffects, so the copy may use other
 * encodings as long as targets, conditions and operand bytes agree. Addresses there are plain
 * numbers handed to Relocate, while the bytes sit in local buffers. RelocatedRun instead maps
 * executable memory, relocates a small function, overwrites its start with traps and calls the
 * trampoline, both near the source and beyond rel32 reach.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "HexBytes.h"
#include "X64Relocate.h"
#include "platform.h"

namespace qm {

namespace {

using namespace x64;

// What an instruction does, independent of the form it is written in: a
// branch with its kind and absolute target, a RIP-relative operand with the
// address it names (and the rest of its bytes), or plain bytes.
struct Effect {
    // A conditional branch carries its condition number, so 74 04 gives "jcc4" and a copy with the
    // wrong condition does not compare equal.
    std::string kind;
    uint64_t target = 0;
    // Stays empty for branches, so a jcc rel8 equals its rel32 copy, and a hint prefix the copy
    // drops makes no difference.
    std::vector<uint8_t> bytes;
    bool operator==(const Effect&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Effect& e) {
    // std::hex stays in force for the bytes below; the int cast there keeps them from being
    // printed as characters.
    os << e.kind << " " << std::hex << e.target << " [";
    for (uint8_t b : e.bytes) os << " " << int(b);
    return os << " ]";
}

uint64_t Read64(const uint8_t* p) {
    uint64_t v;
    // memcpy because the address literals lie at unaligned offsets, such as 3 bytes into a slot
    // block.
    std::memcpy(&v, p, 8);
    return v;
}

// `address` is where the instruction is taken to run, not where `code` lies in memory. Targets are
// worked out from it, which makes source and copy comparable.
Effect EffectOf(const uint8_t* code, const Instruction& in, uint64_t address) {
    Effect e;
    if (in.flags & (kRel8 | kRel32)) {
        e.kind = (in.flags & kCall) ? "call" : (in.flags & kJmp) ? "jmp" : "jcc" + std::to_string(in.condition);
        e.target = in.Target(address);
    } else if (in.flags & kRipRelative) {
        e.kind = (in.flags & kJmp) ? "jmp[]" : (in.flags & kCall) ? "call[]" : "rip";
        // For "jmp[]" and "call[]" this is the address of the slot, not the pointer stored in it.
        e.target = in.Target(address);
        if (e.kind == "rip") {
            e.bytes.assign(code, code + in.length);
            // The displacement has to differ between source and copy for both to name one address,
            // so its four bytes are blanked; opcode, registers and immediates still count.
            std::memset(e.bytes.data() + in.dispOffset, 0, 4);
        }
    } else {
        e.kind = "plain";
        e.bytes.assign(code, code + in.length);
    }
    return e;
}

// The original instructions the relocator took, and the jump back after them.
std::vector<Effect> OriginalEffects(const std::vector<uint8_t>& code, uint64_t address, const Relocation& r) {
    std::vector<Effect> effects;
    size_t pos = 0;
    bool ended = false;
    // Stops at the first instruction that ends the flow, even short of sourceLength: C3 CC CC CC
    // CC has a sourceLength of 5 but yields one ret. Padding carried into the trampoline would
    // therefore show up as a mismatch.
    while (pos < r.sourceLength && !ended) {
        Instruction in;
        EXPECT_TRUE(Decode(code.data() + pos, code.size() - pos, in));
        effects.push_back(EffectOf(code.data() + pos, in, address + pos));
        ended = in.EndsFlow();
        pos += in.length;
    }
    if (!r.flowEnds) effects.push_back({"jmp", address + r.sourceLength, {}});
    return effects;
}

// The trampoline read back, the relocator's absolute forms recognised as
// what they stand for.
std::vector<Effect> CopyEffects(const uint8_t* out, size_t size, uint64_t address) {
    // call [rip+2]; jmp +8; then the 8-byte address. The call ends at offset 6, so it reads its
    // target at 8, and the callee returns to the jmp, which skips the address and lands at 16.
    static const uint8_t absCall[] = {0xFF, 0x15, 0x02, 0x00, 0x00, 0x00, 0xEB, 0x08};
    // jmp [rip+0] with the address right behind it: 6 + 8 = 14 bytes.
    static const uint8_t absJmp[] = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};
    // Comes after push rax and mov rax, imm64 (11 bytes): mov rax,[rax]; xchg [rsp],rax; ret. It
    // loads the slot's pointer, puts rax back and leaves through ret, so no register is lost. The
    // block is 11 + 8 = 19 bytes.
    static const uint8_t slotTail[] = {0x48, 0x8B, 0x00, 0x48, 0x87, 0x04, 0x24, 0xC3};
    // call +2; jmp +19. The call enters the slot block at offset 7; the callee returns to the jmp
    // at 5, which skips the 19 bytes and lands at 26.
    static const uint8_t slotCall[] = {0xE8, 0x02, 0x00, 0x00, 0x00, 0xEB, 0x13};
    auto at = [&](size_t pos, const uint8_t* p, size_t n) { return pos + n <= size && !std::memcmp(out + pos, p, n); };
    auto slotBlock = [&](size_t pos) {
        return pos + 19 <= size && out[pos] == 0x50 && out[pos + 1] == 0x48 && out[pos + 2] == 0xB8 &&
               at(pos + 11, slotTail, sizeof slotTail);
    };
    std::vector<Effect> effects;
    size_t pos = 0;
    while (pos < size) {
        // The fixed forms are tried before Decode, which would take FF 25 for a jump through a
        // slot inside the trampoline and then read the address behind it as code.
        if (at(pos, absCall, sizeof absCall)) {
            effects.push_back({"call", Read64(out + pos + 8), {}});
            pos += 16;
        } else if (at(pos, absJmp, sizeof absJmp)) {
            effects.push_back({"jmp", Read64(out + pos + 6), {}});
            pos += 14;
        } else if ((out[pos] & 0xF0) == 0x70 && pos + 1 < size && out[pos + 1] == 0x0E && at(pos + 2, absJmp, 6)) {
            // Opposite conditions differ in the lowest bit. The far form is the opposite branch
            // hopping over a 14-byte jmp: an original 74 is written as 75 0E, and 5 ^ 1 gives 4
            // again.
            effects.push_back({"jcc" + std::to_string((out[pos] & 0xF) ^ 1), Read64(out + pos + 8), {}});
            pos += 16;
        } else if (slotBlock(pos)) {
            effects.push_back({"jmp[]", Read64(out + pos + 3), {}});
            pos += 19;
        } else if (at(pos, slotCall, sizeof slotCall) && slotBlock(pos + 7)) {
            effects.push_back({"call[]", Read64(out + pos + 10), {}});
            pos += 26;
        } else {
            Instruction in;
            if (!Decode(out + pos, size - pos, in)) {
                ADD_FAILURE() << "undecodable trampoline byte at " << pos;
                break;
            }
            effects.push_back(EffectOf(out + pos, in, address + pos));
            pos += in.length;
        }
    }
    return effects;
}

constexpr uint64_t kSource = 0x140010000;
constexpr uint64_t kNear = kSource - 0x20000;          // a trampoline within reach
constexpr uint64_t kFar = kSource + 0x200000000ull;    // 8 GiB away: no rel32 reaches back

struct Case {
    const char* name;
    const char* hex;
    // The address the trampoline is taken to run at; the bytes themselves go to a local buffer.
    uint64_t out;
    RelocateStatus status;
    // Whole instructions until at least five bytes are covered: 2 + 2 + 3 = 7 for JccRel8Near.
    // Padding after a ret or jmp can make up the five. Not compared for refusals.
    size_t sourceLength;
    bool flowEnds;
};

// RipStoreImmNear has an immediate behind its displacement, and the target counts from the end of
// the instruction: 10 - 16 = 6 bytes before the source. In JccIntoPatch the branch ends at offset
// 4 and goes back 4, onto bytes the patch overwrites. A far RIP-relative load is refused, while
// far jumps and calls through a slot pass because the slot's address can be written out in full.
const Case kCases[] = {
    {"CameraTickPrologueNear", "40 55 53 56 57 41 54 41 55", kNear, RelocateStatus::kOk, 5, false},
    {"CameraTickPrologueFar", "40 55 53 56 57 41 54 41 55", kFar, RelocateStatus::kOk, 5, false},
    {"ExactlyFive", "48 89 5C 24 08 57 48 83 EC 20", kNear, RelocateStatus::kOk, 5, false},
    {"LongFirstInstruction", "48 8D AC 24 88 C2 FF FF B8 78 3E 00 00", kNear, RelocateStatus::kOk, 8, false},
    {"CallNear", "E8 00 10 00 00 48 8B C8", kNear, RelocateStatus::kOk, 5, false},
    {"CallFar", "E8 00 10 00 00 48 8B C8", kFar, RelocateStatus::kOk, 5, false},
    {"CallBackwardFar", "E8 00 F0 FF FF 90", kFar, RelocateStatus::kOk, 5, false},
    {"JmpRel32Near", "E9 00 20 00 00", kNear, RelocateStatus::kOk, 5, true},
    {"JmpRel32Far", "E9 00 20 00 00", kFar, RelocateStatus::kOk, 5, true},
    {"JmpRel8WithPadding", "EB 10 CC CC CC", kNear, RelocateStatus::kOk, 5, true},
    {"JmpRel8FarWithPadding", "EB 10 90 90 90", kFar, RelocateStatus::kOk, 5, true},
    {"JccRel8Near", "85 C9 74 04 8D 41 01 C3", kNear, RelocateStatus::kOk, 7, false},
    {"JccRel8Far", "85 C9 74 04 8D 41 01 C3", kFar, RelocateStatus::kOk, 7, false},
    {"JccHintedNear", "2E 75 10 48 8B C1", kNear, RelocateStatus::kOk, 6, false},
    {"JccRel32Near", "0F 85 00 01 00 00 90", kNear, RelocateStatus::kOk, 6, false},
    {"JccRel32Far", "0F 8E 00 01 00 00 90", kFar, RelocateStatus::kOk, 6, false},
    {"RipLoadNear", "48 8B 05 00 01 00 00 C3", kNear, RelocateStatus::kOk, 7, false},
    {"RipStoreImmNear", "C7 05 F0 FF FF FF 01 00 00 00", kNear, RelocateStatus::kOk, 10, false},
    {"RipLoadFar", "48 8B 05 00 01 00 00 C3", kFar, RelocateStatus::kOutOfRange, 0, false},
    {"JmpSlotNear", "FF 25 00 00 00 00 00 10 00 40 01 00 00 00", kNear, RelocateStatus::kOk, 6, true},
    {"JmpSlotFar", "FF 25 00 00 00 00 00 10 00 40 01 00 00 00", kFar, RelocateStatus::kOk, 6, true},
    {"CallSlotNear", "FF 15 10 00 00 00 90", kNear, RelocateStatus::kOk, 6, false},
    {"CallSlotFar", "FF 15 10 00 00 00 90", kFar, RelocateStatus::kOk, 6, false},
    {"RetWithPadding", "C3 CC CC CC CC", kNear, RelocateStatus::kOk, 5, true},
    {"TinyWithPadding", "31 C0 C3 CC CC", kNear, RelocateStatus::kOk, 5, true},
    {"RetThenCode", "C3 55 48 8B EC", kNear, RelocateStatus::kTooShort, 0, false},
    {"ShortThenCode", "89 C8 C3 55 48", kNear, RelocateStatus::kTooShort, 0, false},
    {"PaddingCutShort", "C3 CC CC", kNear, RelocateStatus::kTooShort, 0, false},
    {"Jrcxz", "E3 00 8D 04 11 C3", kNear, RelocateStatus::kLoopBranch, 0, false},
    {"LoopAfterPush", "55 E2 FD 90 90 90", kNear, RelocateStatus::kLoopBranch, 0, false},
    {"JmpToSelf", "EB FE 90 90 90", kNear, RelocateStatus::kBranchIntoPatch, 0, false},
    {"JccIntoPatch", "85 C9 74 FC 90 90", kNear, RelocateStatus::kBranchIntoPatch, 0, false},
    {"LoopOntoStart", "FF C9 75 FC 89 C8 C3", kNear, RelocateStatus::kBranchIntoPatch, 0, false},
    {"Undecodable", "55 06 90 90 90", kNear, RelocateStatus::kUndecodable, 0, false},
    {"Truncated", "55 48 8B 05 00", kNear, RelocateStatus::kUndecodable, 0, false},
};

// googletest finds this by argument-dependent lookup and shows the case name instead of a dump of
// the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class X64RelocateTest : public testing::TestWithParam<Case> {};

TEST_P(X64RelocateTest, CopyNamesTheSamePlaces) {
    const Case& c = GetParam();
    std::vector<uint8_t> code = Hex(c.hex);
    uint8_t out[kMaxTrampoline];
    // A known fill, so the last check can tell whether the byte just past the output was touched.
    std::memset(out, 0xCC, sizeof out);
    Relocation r = Relocate(code.data(), code.size(), kSource, out, sizeof out, c.out);
    ASSERT_EQ(r.status, c.status) << RelocateStatusText(r.status);
    // A refusal has no trampoline to read back.
    if (c.status != RelocateStatus::kOk) return;
    EXPECT_EQ(r.sourceLength, c.sourceLength);
    EXPECT_EQ(r.flowEnds, c.flowEnds);
    EXPECT_EQ(CopyEffects(out, r.outputLength, c.out), OriginalEffects(code, kSource, r));
    EXPECT_EQ(out[r.outputLength], 0xCC) << "wrote past its reported length";
}

// The generator makes the case name the test's suffix, so names must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Prologues, X64RelocateTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(X64Relocate, WidensShortBranchesWhenTheyStillReach) {
    // Written small where possible: a near copy of jcc rel8 becomes 0F 8x rel32
    // and the jump back an E9, not the 14-byte absolute forms.
    std::vector<uint8_t> code = Hex("85 C9 74 04 8D 41 01 C3");
    uint8_t out[kMaxTrampoline];
    Relocation r = Relocate(code.data(), code.size(), kSource, out, sizeof out, kNear);
    ASSERT_EQ(r.status, RelocateStatus::kOk);
    // test, the widened jcc, lea, and the jump back: 16 bytes for the 7 taken from the source.
    EXPECT_EQ(r.outputLength, 2u + 6 + 3 + 5);
    EXPECT_EQ(out[2], 0x0F);
    // 0x80 plus condition 4 from the original 74: the near form keeps the condition as it is.
    EXPECT_EQ(out[3], 0x84);
}

TEST(X64Relocate, RefusesWhenTheTrampolineDoesNotFit) {
    std::vector<uint8_t> code = Hex("E8 00 10 00 00 90");
    // The far call alone takes 16 bytes, so even 15 is too little for the first instruction.
    for (size_t capacity : {0, 4, 9, 15}) {
        SCOPED_TRACE(capacity);
        uint8_t out[32];
        Relocation r = Relocate(code.data(), code.size(), kSource, out, capacity, kFar);
        EXPECT_EQ(r.status, RelocateStatus::kNoRoom);
    }
}

TEST(X64Relocate, PatchAndJumpForms) {
    // rel32 reaches from -2^31 to 2^31-1 bytes past the end of the jump.
    constexpr uint64_t at = 0x100000000;
    uint8_t patch[kPatchLength];
    // The displacement is exactly -2^31, stored low byte first as 00 00 00 80, which puts 0x80 in
    // patch[4].
    ASSERT_TRUE(MakePatch(patch, at, at + 5 - 0x80000000ull));
    EXPECT_EQ(patch[0], 0xE9);
    EXPECT_EQ(patch[4], 0x80);
    EXPECT_TRUE(MakePatch(patch, at, at + 5 + 0x7FFFFFFFull));
    // One byte past the reach forwards, and on the next line one byte past it backwards.
    EXPECT_FALSE(MakePatch(patch, at, at + 5 + 0x80000000ull));
    EXPECT_FALSE(MakePatch(patch, at, at + 5 - 0x80000001ull));

    uint8_t out[kRelayLength];
    EXPECT_EQ(WriteJump(out, sizeof out, 0x1000, 0x2000), 5u);
    EXPECT_EQ(WriteJump(out, sizeof out, 0x1000, 0x300000000ull), kRelayLength);
    EXPECT_EQ(Read64(out + 6), 0x300000000ull);
    // Four bytes cannot hold even the five-byte E9 form; 0 reports that nothing fits.
    EXPECT_EQ(WriteJump(out, 4, 0x1000, 0x2000), 0u);
}

// Relocated code run for real: machine code in an executable mapping, its
// copy near it and its copy 8 GiB away, called with the host's convention.
class RelocatedRun : public testing::Test {
protected:
    // Holds the code at 0, the helper and data below 0x1000 and the near trampoline at 0x4000.
    static constexpr size_t kSize = 1 << 16;

    void SetUp() override {
        source_ = Map(nullptr);
        if (!source_) GTEST_SKIP() << "no executable mapping";
        far_ = Map(source_ + 0x200000000ull);
        // The address given to mmap is a hint, so the mapping may land elsewhere, even within
        // reach, where the far forms would not be exercised.
        if (!far_ || Reachable(far_)) {
            GTEST_SKIP() << "no mapping beyond rel32 reach";
        }
    }
    void TearDown() override {
        // Also runs after a skip in SetUp, when one or both pointers may still be null.
        if (source_) munmap(source_, kSize);
        if (far_) munmap(far_, kSize);
    }

    static uint8_t* Map(uint8_t* hint) {
        void* p = mmap(hint, kSize, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, which is not null; callers test for null.
        return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    bool Reachable(const uint8_t* p) const {
        return FitsRel32(reinterpret_cast<int64_t>(p) - reinterpret_cast<int64_t>(source_));
    }

    // Places `hex` at the start of the source mapping (plus a helper at +0x800:
    // lea eax, [rcx+rcx]; ret, and a data word 40 and a slot holding the
    // helper's address at +0xC00/+0xC08) and relocates it to `out`.
    uint8_t* Place(const std::string& hex, uint8_t* out) {
        std::vector<uint8_t> code = Hex(hex);
        std::memcpy(source_, code.data(), code.size());
        const uint8_t helper[] = {0x8D, 0x04, 0x09, 0xC3};
        std::memcpy(source_ + 0x800, helper, sizeof helper);
        int32_t value = 40;
        std::memcpy(source_ + 0xC00, &value, 4);
        uint64_t slot = reinterpret_cast<uint64_t>(source_ + 0x800);
        std::memcpy(source_ + 0xC08, &slot, 8);
        // Must run before the traps are written, since it reads the original bytes. It is offered
        // 64 bytes, more than the shape itself.
        Relocation r = Relocate(source_, 64, reinterpret_cast<uint64_t>(source_), out, kMaxTrampoline,
                                reinterpret_cast<uint64_t>(out));
        EXPECT_EQ(r.status, RelocateStatus::kOk) << RelocateStatusText(r.status);
        // The first bytes are overwritten with a trap, as a patch would: the
        // copy must not run them.
        std::memset(source_, 0xCC, r.sourceLength < 5 ? r.sourceLength : 5);
        return out;
    }

    uint8_t* source_ = nullptr;
    uint8_t* far_ = nullptr;
};

using Fn = int(QM_HOSTCALL*)(int);

TEST_F(RelocatedRun, EveryShapeNearAndFar) {
    // disp32 fields are relative to the end of their instruction at offset 0.
    struct Shape {
        const char* name;
        const char* hex;
        int argument;
        int expected;
        // False for the RIP-relative load, whose 32-bit displacement cannot span 8 GiB.
        bool farToo;
    };
    const Shape shapes[] = {
        // test ecx,ecx; jz +4; lea eax,[rcx+1]; ret; mov eax,100; ret
        {"jcc not taken", "85 C9 74 04 8D 41 01 C3 B8 64 00 00 00 C3", 7, 8, true},
        {"jcc taken", "85 C9 74 04 8D 41 01 C3 B8 64 00 00 00 C3", 0, 100, true},
        // call helper (at 0x800); add eax,1; ret
        {"call", "E8 FB 07 00 00 83 C0 01 C3", 5, 11, true},
        // jmp helper
        {"jmp", "E9 FB 07 00 00", 6, 12, true},
        // jmp [rip -> 0xC08]
        {"jmp through slot", "FF 25 02 0C 00 00", 6, 12, true},
        // call [rip -> 0xC08]; add eax,1; ret
        {"call through slot", "FF 15 02 0C 00 00 83 C0 01 C3", 6, 13, true},
        // mov eax,[rip -> 0xC00]; add eax,ecx; ret
        {"rip-relative load", "8B 05 FA 0B 00 00 01 C8 C3", 2, 42, false},
        // push rbx; sub rsp,0x20; lea eax,[rcx+2]; add rsp,0x20; pop rbx; ret
        {"frame", "53 48 83 EC 20 8D 41 02 48 83 C4 20 5B C3", 3, 5, true},
    };
    for (const Shape& s : shapes) {
        for (bool far : {false, true}) {
            if (far && !s.farToo) continue;
            SCOPED_TRACE(std::string(s.name) + (far ? " far" : " near"));
            uint8_t* out = Place(s.hex, far ? far_ : source_ + 0x4000);
            // Runs the moved instructions, then the rest in the source. For "jcc taken", argument
            // 0 makes the copied branch go to source_ + 8, where mov eax,100 was left in place.
            EXPECT_EQ(reinterpret_cast<Fn>(out)(s.argument), s.expected);
        }
    }
}

}  // namespace

}  // namespace qm

#include <gtest/gtest.h>

#include <fstream>

#include "HookTestSupport.h"
#include "hook/ChainWalk.h"

namespace qm {

using namespace hooktest;

namespace {

const size_t P = 4096;

// One block of pages, so every rel32 between them fits:
//   0        another module, just below the host image
//   1..3     the host image (base = page 1, size = 3 pages)
//   4        another module, starting right at base + size
//   5..6     another mod's code, outside the host
//   7        no access
constexpr size_t kImage = P, kImageSize = 3 * P, kAbove = 4 * P, kOutside = 5 * P, kDenied = 7 * P;
// Where the signature "QMCHAIN" sits in the image.
constexpr size_t kMatch = kImage + 0x100;
constexpr const char* kMarker = "51 4D 43 48 41 49 4E";

// op E8/E9: rel32 to `to`; EB: rel8 to `to`; 0x25: FF 25 through the slot at `to`.
struct Jump {
    size_t at;
    uint8_t op;
    size_t to;
};

constexpr uint8_t kFar = 0x25;

enum class Note { None, HopLimit, Unreadable };

struct ChainCase {
    const char* name;
    int32_t offset;
    std::vector<Jump> jumps;
    std::vector<std::pair<size_t, std::string>> raw;
    size_t target;
    int depth;
    Note note;
    // 8-byte slots: where each lies, and where the address it holds points.
    std::vector<std::pair<size_t, size_t>> slots = {};
    // Note::Unreadable: the address named, when it is not the target.
    size_t unreadableAt = 0;
};

// ctest lists cases by name rather than by their bytes.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

const ChainCase kChainCases[] = {
    {"CallAtMatchPlusOffset", 7, {{kMatch + 7, 0xE8, kImage + 0x800}}, {}, kImage + 0x800, 0, Note::None},
    {"NegativeOffset", -0x40, {}, {}, kMatch - 0x40, 0, Note::None},
    {"NegativeOffsetOntoACall", -16, {{kMatch - 16, 0xE8, kImage + 0x900}}, {}, kImage + 0x900, 0, Note::None},
    {"AlreadyHookedByAnother",
     7,
     {{kMatch + 7, 0xE9, kOutside + 0x10}},
     {{kOutside + 0x10, "48 89 5C 24 08"}},
     kOutside + 0x10,
     1,
     Note::None},
    {"OutAndBackCountsOnlyTheOutsideHop",
     7,
     {{kMatch + 7, 0xE9, kOutside + 0x10}, {kOutside + 0x10, 0xE9, kImage + 0xA00}},
     {},
     kImage + 0xA00,
     1,
     Note::None},
    {"TwoOutsideHops",
     7,
     {{kMatch + 7, 0xE9, kOutside}, {kOutside, 0xE8, kOutside + P}},
     {},
     kOutside + P,
     2,
     Note::None},
    {"StaysInsideTheHost",
     7,
     {{kMatch + 7, 0xE8, kImage + 0x800}, {kImage + 0x800, 0xE9, kImage + 2 * P}},
     {},
     kImage + 2 * P,
     0,
     Note::None},
    {"LandingOnBasePlusSizeIsInside", 7, {{kMatch + 7, 0xE9, kAbove}}, {}, kAbove, 0, Note::None},
    {"LandingOneBelowBaseIsOutside", 7, {{kMatch + 7, 0xE9, kImage - 1}}, {}, kImage - 1, 1, Note::None},
    {"SelfJumpStopsAtTheHopLimit", 7, {{kMatch + 7, 0xE9, kMatch + 7}}, {}, kMatch + 7, 0, Note::HopLimit},
    {"OutsideLoopCountsEveryHop",
     7,
     {{kMatch + 7, 0xE9, kOutside}, {kOutside, 0xE9, kOutside}},
     {},
     kOutside,
     kMaxChainHops,
     Note::HopLimit},
    {"HopIntoUnreadableMemory", 7, {{kMatch + 7, 0xE9, kDenied + 0x20}}, {}, kDenied + 0x20, 1, Note::Unreadable},
    // The displacement would lie on the no-access page.
    {"CallOnTheLastReadableBytes",
     static_cast<int32_t>(kDenied - 2 - kMatch),
     {},
     {{kDenied - 2, "E8 00"}},
     kDenied - 2,
     0,
     Note::Unreadable},
    {"MatchPlusOffsetUnreadable", static_cast<int32_t>(kDenied - kMatch), {}, {}, kDenied, 0, Note::Unreadable},
    // Other hooking libraries' jumps at a function's start.
    {"FarJumpThroughASlot", 7, {{kMatch + 7, kFar, kOutside + 0x800}}, {}, kOutside + 0x40, 1, Note::None,
     {{kOutside + 0x800, kOutside + 0x40}}},
    {"LibraryRelayIsFollowedToTheReplacement",
     7,
     {{kMatch + 7, 0xE9, kOutside}, {kOutside, kFar, kOutside + 6}},
     {},
     kOutside + P,
     2,
     Note::None,
     {{kOutside + 6, kOutside + P}}},
    {"ShortJumpForward", 7, {{kMatch + 7, 0xEB, kMatch + 0x70}}, {}, kMatch + 0x70, 0, Note::None},
    {"ShortJumpBackwardThenFar",
     7,
     {{kMatch + 7, 0xEB, kMatch - 0x60}, {kMatch - 0x60, kFar, kImage + 0x20}},
     {},
     kImage - 1,
     1,
     Note::None,
     {{kImage + 0x20, kImage - 1}}},
    {"ShortSelfJumpStopsAtTheHopLimit", 7, {{kMatch + 7, 0xEB, kMatch + 7}}, {}, kMatch + 7, 0, Note::HopLimit},
    // The jump itself is hooked: the library relocates it whole.
    {"SlotOnAnUnreadablePage", 7, {{kMatch + 7, kFar, kDenied + 0x10}}, {}, kMatch + 7, 0, Note::Unreadable, {},
     kDenied + 0x10},
    {"SlotCutByAnUnreadablePage", 7, {{kMatch + 7, kFar, kDenied - 4}}, {}, kMatch + 7, 0, Note::Unreadable, {},
     kDenied - 4},
    {"FarJumpCutByAnUnreadablePage", static_cast<int32_t>(kDenied - 3 - kMatch), {}, {{kDenied - 3, "FF 25 00"}},
     kDenied - 3, 0, Note::Unreadable},
    {"FfOnTheLastReadableByte", static_cast<int32_t>(kDenied - 1 - kMatch), {}, {{kDenied - 1, "FF"}}, kDenied - 1,
     0, Note::Unreadable},
    // An indirect call, or a jump through a register, is code of its own.
    {"IndirectCallIsNotFollowed", 7, {}, {{kMatch + 7, "FF 15 00 00 00 00"}}, kMatch + 7, 0, Note::None},
    {"JumpThroughARegisterIsNotFollowed", 7, {}, {{kMatch + 7, "FF E0"}}, kMatch + 7, 0, Note::None},
};

// FF 25 at from, through the slot at slot.
std::vector<uint8_t> Far(uintptr_t from, uintptr_t slot) {
    std::vector<uint8_t> out{0xFF, 0x25};
    auto d = Rel32(static_cast<int64_t>(slot) - static_cast<int64_t>(from + 6));
    out.insert(out.end(), d.begin(), d.end());
    return out;
}

class ChainTest : public HookWorld, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ChainTest, HooksTheCodeAtTheEndOfTheChain) {
    ASSERT_EQ(PageSize(), P);
    const ChainCase& c = GetParam();
    Pages block(8);
    const uintptr_t a = block.Address(0), base = a + kImage;
    block.Write(kMatch, Hex(kMarker));
    for (auto& j : c.jumps) {
        if (j.op == 0xEB)
            block.Write(j.at, {0xEB, static_cast<uint8_t>(static_cast<int8_t>(j.to - (j.at + 2)))});
        else if (j.op == kFar)
            block.Write(j.at, Far(a + j.at, a + j.to));
        else
            block.Write(j.at, Branch(j.op, a + j.at, a + j.to));
    }
    for (auto& [at, to] : c.slots) {
        const uint64_t destination = a + to;
        std::vector<uint8_t> bytes(8);
        std::memcpy(bytes.data(), &destination, 8);
        block.Write(at, bytes);
    }
    for (auto& [at, hex] : c.raw) block.Write(at, Hex(hex));
    block.Deny(7);
    const uintptr_t other = a ^ 0x40000000;
    DeclareHost(base, kImageSize,
                {Region(a, P, other), Region(base, kImageSize, base), Region(a + kAbove, P, other),
                 Region(a + kOutside, 2 * P, other), Region(a + kDenied, P, other, os::kPageNoAccess)});
    void* trampoline = nullptr;
    void* const replacement = reinterpret_cast<void*>(0x7ff712340000);

    const MadeHook made = Install("Chain", kMarker, c.offset, replacement, &trampoline);
    const UMinHook& hook = made.hook;

    EXPECT_EQ(reinterpret_cast<uintptr_t>(hook.target), a + c.target);
    EXPECT_EQ(hook.chainDepth, c.depth);
    const auto calls = fakehook::Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].function, "MH_CreateHook");
    EXPECT_EQ(calls[0].target, hook.target);
    EXPECT_EQ(calls[0].detour, replacement);
    EXPECT_EQ(calls[0].original, &trampoline);

    std::vector<std::string> chaining;
    if (c.depth > 0) chaining.push_back("Chaining hooks \"Chain\", depth: " + std::to_string(c.depth));
    EXPECT_EQ(LogLinesStarting("Chaining hooks"), chaining);
    std::vector<std::string> notes;
    if (c.note == Note::HopLimit)
        notes.push_back("Chain of \"Chain\" still jumps after 64 hops, stopped at " + Ptr(a + c.target));
    if (c.note == Note::Unreadable)
        notes.push_back("Chain of \"Chain\" leads to unreadable memory at " +
                        Ptr(a + (c.unreadableAt != 0 ? c.unreadableAt : c.target)));
    EXPECT_EQ(LogLinesStarting("Chain of"), notes);

    char created[128];
    std::snprintf(created, sizeof created, "Created hook: Chain %s (base+%#x)", Ptr(a + c.target).c_str(),
                  static_cast<uint32_t>(a + c.target - base));
    EXPECT_EQ(LogLines().back(), created);
}

// Another mod frees its code while the chain is followed: the query said the
// page could be read, and by the read it is gone (really PROT_NONE, so a plain
// load would crash this test). The walk stops there, as at any unreadable
// byte.
TEST_F(HookWorld, ChainPagesTakenAwayAfterTheQueryStopTheWalk) {
    ASSERT_EQ(PageSize(), P);
    struct Vanish {
        const char* name;
        bool far;  // FF 25 through a slot on the page, or E9 onto it
        size_t target, unreadableAt;
    };
    for (const Vanish& v : {Vanish{"a far jump's slot", true, kMatch + 7, kOutside + 0x800},
                            Vanish{"a jump's destination", false, kOutside + 0x10, kOutside + 0x10}}) {
        SCOPED_TRACE(v.name);
        ForgetWorld();
        std::ofstream(logFileName, std::ios::trunc).flush();
        Pages block(8);
        const uintptr_t a = block.Address(0), base = a + kImage;
        block.Write(kMatch, Hex(kMarker));
        if (v.far) {
            block.Write(kMatch + 7, Far(a + kMatch + 7, a + kOutside + 0x800));
            const uint64_t destination = a + kOutside + 0x40;
            block.Write(kOutside + 0x800, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&destination),
                                                               reinterpret_cast<const uint8_t*>(&destination) + 8));
        } else {
            block.Write(kMatch + 7, Branch(0xE9, a + kMatch + 7, a + kOutside + 0x10));
        }
        const uintptr_t other = a ^ 0x40000000;
        DeclareHost(base, kImageSize, {Region(a, P, other), Region(base, kImageSize, base), Region(a + kAbove, P, other),
                                       Region(a + kOutside, 2 * P, other), Region(a + kDenied, P, other)});
        fakeos::BeforeReadMemory([&](uintptr_t address, size_t) {
            if (address >= a + kOutside && address < a + kOutside + P) block.Deny(kOutside / P);
        });
        void* trampoline = nullptr;

        const MadeHook made = Install("Chain", kMarker, 7, reinterpret_cast<void*>(0x7ff712340000), &trampoline);
        const UMinHook& hook = made.hook;

        EXPECT_EQ(reinterpret_cast<uintptr_t>(hook.target), a + v.target);
        EXPECT_EQ(LogLinesStarting("Chain of"),
                  std::vector<std::string>{"Chain of \"Chain\" leads to unreadable memory at " +
                                           Ptr(a + v.unreadableAt)});
        fakeos::BeforeReadMemory(nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, ChainTest, ::testing::ValuesIn(kChainCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace qm

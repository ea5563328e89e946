// The chain walk over scripted bytes: it reads only through its reader, at
// addresses nothing backs, so a read anywhere else would fault the test.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hook/ChainWalk.h"

namespace qm {

namespace {

constexpr uintptr_t kHostBase = 0x140000000;
constexpr size_t kHostSize = 0x100000;
constexpr uintptr_t kStart = kHostBase + 0x1000;
constexpr uintptr_t kRelay = kHostBase - 0x10000000;  // another mod's, within a rel32 of the host

// Scripted code: bytes at addresses, everything else unreadable.
struct Code {
    std::map<uintptr_t, uint8_t> bytes;

    // An E8/E9 at `at` to `to`.
    Code& Branch(uintptr_t at, uintptr_t to, uint8_t op = 0xE9) {
        const auto rel = static_cast<int32_t>(static_cast<int64_t>(to - (at + 5)));
        uint8_t encoded[5] = {op};
        std::memcpy(encoded + 1, &rel, 4);
        for (int i = 0; i < 5; ++i) bytes[at + i] = encoded[i];
        return *this;
    }
    // EB rel8 at `at` to `to`.
    Code& Short(uintptr_t at, uintptr_t to) {
        bytes[at] = 0xEB;
        bytes[at + 1] = static_cast<uint8_t>(static_cast<int8_t>(static_cast<int64_t>(to - (at + 2))));
        return *this;
    }
    // FF 25 at `at` through the slot at `slot`, which holds `to` unless the
    // slot is to stay unwritten (unreadable).
    Code& Far(uintptr_t at, uintptr_t slot, uintptr_t to, bool writeSlot = true) {
        const auto rel = static_cast<int32_t>(static_cast<int64_t>(slot - (at + 6)));
        uint8_t encoded[6] = {0xFF, 0x25};
        std::memcpy(encoded + 2, &rel, 4);
        for (int i = 0; i < 6; ++i) bytes[at + i] = encoded[i];
        if (writeSlot)
            for (int i = 0; i < 8; ++i) bytes[slot + i] = static_cast<uint8_t>(to >> (8 * i));
        return *this;
    }
    Code& Byte(uintptr_t at, uint8_t value) {
        bytes[at] = value;
        return *this;
    }

    ReadCode Reader(std::vector<std::pair<uintptr_t, size_t>>* reads = nullptr) const {
        return [this, reads](uintptr_t address, void* out, size_t length) {
            if (reads) reads->emplace_back(address, length);
            for (size_t i = 0; i < length; ++i) {
                auto it = bytes.find(address + i);
                if (it == bytes.end()) return false;
                static_cast<uint8_t*>(out)[i] = it->second;
            }
            return true;
        };
    }
};

struct WalkCase {
    std::string name;
    Code code;
    uintptr_t at;
    ChainEnd::Stop stop;
    int hops, depth;
    // Stop::kUnreadable: where the unreadable bytes begin, when not at `at`.
    uintptr_t unreadable = 0;
};

Code Loop() {
    // Two relays of other mods that jump to each other.
    return Code().Branch(kStart, kRelay).Branch(kRelay, kRelay + 0x40).Branch(kRelay + 0x40, kRelay);
}

const WalkCase kCases[] = {
    {"Code", Code().Byte(kStart, 0x48), kStart, ChainEnd::Stop::kCode, 0, 0},
    {"JumpWithinHost", Code().Branch(kStart, kHostBase + 0x2000).Byte(kHostBase + 0x2000, 0x55),
     kHostBase + 0x2000, ChainEnd::Stop::kCode, 1, 0},
    // The byte after the image still counts as the host's.
    {"JumpToTheImagesEnd", Code().Branch(kStart, kHostBase + kHostSize).Byte(kHostBase + kHostSize, 0x55),
     kHostBase + kHostSize, ChainEnd::Stop::kCode, 1, 0},
    {"CallIntoARelayAndBack",
     Code().Branch(kStart, kRelay, 0xE8).Branch(kRelay, kHostBase + 0x3000).Byte(kHostBase + 0x3000, 0x40),
     kHostBase + 0x3000, ChainEnd::Stop::kCode, 2, 1},
    {"BackwardJump", Code().Branch(kStart, kHostBase).Byte(kHostBase, 0x90), kHostBase, ChainEnd::Stop::kCode, 1,
     0},
    {"StartUnreadable", Code(), kStart, ChainEnd::Stop::kUnreadable, 0, 0},
    // The opcode can be read, its displacement cannot.
    {"BranchCutShort", Code().Byte(kStart, 0xE9).Byte(kStart + 1, 0), kStart, ChainEnd::Stop::kUnreadable, 0, 0},
    {"DestinationUnreadable", Code().Branch(kStart, kRelay), kRelay, ChainEnd::Stop::kUnreadable, 1, 1},
    // Other hooking libraries' jumps at a function's start.
    {"ShortJump", Code().Short(kStart, kStart + 0x40).Byte(kStart + 0x40, 0x55), kStart + 0x40,
     ChainEnd::Stop::kCode, 1, 0},
    {"ShortJumpBackward", Code().Short(kStart, kStart - 0x7E).Byte(kStart - 0x7E, 0x55), kStart - 0x7E,
     ChainEnd::Stop::kCode, 1, 0},
    {"FarJumpThroughASlot", Code().Far(kStart, kStart + 0x100, kRelay + 0x800).Byte(kRelay + 0x800, 0x48),
     kRelay + 0x800, ChainEnd::Stop::kCode, 1, 1},
    // The library's relay: FF 25 through the slot right behind it.
    {"JumpToALibraryRelay",
     Code().Branch(kStart, kRelay).Far(kRelay, kRelay + 6, kRelay + 0x2000).Byte(kRelay + 0x2000, 0x40),
     kRelay + 0x2000, ChainEnd::Stop::kCode, 2, 2},
    {"FarJumpFarAway", Code().Far(kStart, kStart - 0x20, 0x7ff800001000).Byte(0x7ff800001000, 0x40),
     0x7ff800001000, ChainEnd::Stop::kCode, 1, 1},
    // The jump itself is where to hook; its slot is named.
    {"SlotUnreadable", Code().Far(kStart, kRelay + 0x10, 0, false), kStart, ChainEnd::Stop::kUnreadable, 0, 0,
     kRelay + 0x10},
    {"FarJumpCutShort", Code().Byte(kStart, 0xFF).Byte(kStart + 1, 0x25).Byte(kStart + 2, 0), kStart,
     ChainEnd::Stop::kUnreadable, 0, 0},
    {"FfAlone", Code().Byte(kStart, 0xFF), kStart, ChainEnd::Stop::kUnreadable, 0, 0},
    {"ShortJumpCutShort", Code().Byte(kStart, 0xEB), kStart, ChainEnd::Stop::kUnreadable, 0, 0},
    // A call through memory and a jump through a register are code of their own.
    {"CallThroughASlotIsCode", Code().Byte(kStart, 0xFF).Byte(kStart + 1, 0x15), kStart, ChainEnd::Stop::kCode, 0,
     0},
    {"JumpThroughARegisterIsCode", Code().Byte(kStart, 0xFF).Byte(kStart + 1, 0xE0), kStart, ChainEnd::Stop::kCode,
     0, 0},
    {"ShortSelfJumpStopsAtTheHopLimit", Code().Short(kStart, kStart), kStart, ChainEnd::Stop::kHopLimit,
     kMaxChainHops, 0},
    {"LoopStopsAtTheHopLimit", Loop(), kRelay + (kMaxChainHops % 2 == 0 ? 0x40 : 0), ChainEnd::Stop::kHopLimit,
     kMaxChainHops, kMaxChainHops},
};

void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class ChainWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(ChainWalk, EndsWhereTheCodeRuns) {
    const WalkCase& c = GetParam();
    const ChainEnd end = WalkChain(kStart, Extent{kHostBase, kHostSize}, c.code.Reader());
    EXPECT_EQ(end.at, c.at);
    EXPECT_EQ(end.stop, c.stop);
    EXPECT_EQ(end.hops, c.hops);
    EXPECT_EQ(end.depth, c.depth);
    if (c.stop == ChainEnd::Stop::kUnreadable) EXPECT_EQ(end.unreadable, c.unreadable != 0 ? c.unreadable : c.at);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainWalk, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

// A byte that is no branch is all that is read of it: the code that follows
// may end right there.
TEST(ChainWalkReads, TheOpcodeAloneUnlessItBranches) {
    std::vector<std::pair<uintptr_t, size_t>> reads;
    const Code code = Code().Branch(kStart, kHostBase + 0x2000).Byte(kHostBase + 0x2000, 0xC3);
    WalkChain(kStart, Extent{kHostBase, kHostSize}, code.Reader(&reads));
    const std::vector<std::pair<uintptr_t, size_t>> expected = {
        {kStart, 1}, {kStart, 5}, {kHostBase + 0x2000, 1}};
    EXPECT_EQ(reads, expected);
}

// Asked to stop at an address (a hook of ours), the walk ends on arriving
// there without reading it: our own patch there would lead on into this module.
TEST(ChainWalkReads, StopsOnReachingTheGivenAddressUnread) {
    std::vector<std::pair<uintptr_t, size_t>> reads;
    const Code code = Code().Far(kStart, kStart + 0x100, kRelay).Branch(kRelay, kHostBase + 0x2000);
    const ChainEnd end = WalkChain(kStart, Extent{kHostBase, kHostSize}, code.Reader(&reads), kRelay);
    EXPECT_EQ(end.stop, ChainEnd::Stop::kReached);
    EXPECT_EQ(end.at, kRelay);
    EXPECT_EQ(end.hops, 1);
    for (const auto& [address, length] : reads) EXPECT_NE(address, kRelay);
    EXPECT_EQ(WalkChain(kStart, Extent{kHostBase, kHostSize}, code.Reader(), kStart).stop, ChainEnd::Stop::kReached);
}

// A stop that takes a whole range (this module's image): the walk ends at
// the first address in it, unread, however it got there.
TEST(ChainWalkReads, StopsOnArrivingWhereTheStopSaysUnread) {
    std::vector<std::pair<uintptr_t, size_t>> reads;
    const uintptr_t inside = kHostBase + 0x2000;
    const Code code = Code().Far(kStart, kStart + 0x100, kRelay).Branch(kRelay, inside);
    const Extent module{inside - 0x10, 0x100};
    const ChainEnd end = WalkChain(kStart, Extent{kHostBase, kHostSize}, code.Reader(&reads),
                                   StopAt([&](uintptr_t address) { return module.Holds(address); }));
    EXPECT_EQ(end.stop, ChainEnd::Stop::kReached);
    EXPECT_EQ(end.at, inside);
    EXPECT_EQ(end.hops, 2);
    for (const auto& [address, length] : reads) EXPECT_NE(address, inside);
}

// Without the host's extent (the system would not give it) every hop counts
// as one into another module, as the log then reports.
TEST(ChainWalkReads, AnUnknownHostCountsEveryHop) {
    const Code code = Code().Branch(kStart, kHostBase + 0x2000).Byte(kHostBase + 0x2000, 0xC3);
    EXPECT_EQ(WalkChain(kStart, Extent{}, code.Reader()).depth, 1);
}

}  // namespace

}  // namespace qm

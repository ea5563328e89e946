#include <gtest/gtest.h>

#include <fstream>

#include "HookTestSupport.h"
#include "hook/Watchdog.h"

namespace qm {

using namespace hooktest;

namespace {

const size_t P = 4096;

// This module's image as the system reports it for its handle. Nothing is
// read there: the watchdog only compares the relay's stored address with it.
constexpr uintptr_t kModBase = 0x7ff710000000;
constexpr size_t kModSize = 0x20000;
constexpr uintptr_t kDetour = kModBase + 0x1230;

// Pages 0..2 are the host image, page 3 is no-access.
class WatchdogWorld : public HookWorld {
protected:
    void SetUp() override {
        HookWorld::SetUp();
        base = block.Address(0);
        DeclareHost(base, 3 * P,
                    {Region(base, 3 * P, base), Region(base + 3 * P, P, base ^ 0x40000000, os::kPageNoAccess)});
        fakeos::AddModule(Module(), kModBase, kModSize, "C:\\Games\\Host\\mods\\Quillmoor.dll");
    }

    uint8_t* At(size_t offset) const { return block.base + offset; }

    // A relay of the library's shape at offset, jumping to destination.
    void WriteRelay(size_t offset, uint64_t destination, uint8_t second = 0x25) {
        std::vector<uint8_t> bytes{0xFF, second, 0, 0, 0, 0};
        bytes.resize(14);
        std::memcpy(bytes.data() + 6, &destination, 8);
        block.Write(offset, bytes);
    }

    Pages block{4};
    uintptr_t base = 0;
    int handleToken = 0;
    void* Module() { return &handleToken; }
};

struct IntactCase {
    const char* name;
    uint8_t op;  // at the target; anything but E8/E9 writes the host's own bytes
    size_t target, relay;
    uint64_t destination;
    uint8_t second;
    bool intact;
};

// ctest lists cases by name rather than by their bytes.
void PrintTo(const IntactCase& c, std::ostream* os) { *os << c.name; }

constexpr size_t T = 0x400, R = 2 * P + 0x100;

const IntactCase kIntactCases[] = {
    {"JumpToOurRelay", 0xE9, T, R, kDetour, 0x25, true},
    {"CallToOurRelay", 0xE8, T, R, kDetour, 0x25, true},
    {"RelayToOurBase", 0xE9, T, R, kModBase, 0x25, true},
    {"RelayToOurBasePlusSize", 0xE9, T, R, kModBase + kModSize, 0x25, true},
    {"RelayOneBelowOurBase", 0xE9, T, R, kModBase - 1, 0x25, false},
    {"RelayOnePastOurImage", 0xE9, T, R, kModBase + kModSize + 1, 0x25, false},
    {"RelayToAnotherMod", 0xE9, T, R, 0x7ff800001000, 0x25, false},
    {"RelayToNothing", 0xE9, T, R, 0, 0x25, false},
    {"NotAnIndirectJump", 0xE9, T, R, kDetour, 0x15, false},
    {"HostsOwnBytes", 0x48, T, R, kDetour, 0x25, false},
    {"TargetUnreadable", 0xE9, 3 * P + 8, R, kDetour, 0x25, false},
    {"TargetEndsInUnreadable", 0xE9, 3 * P - 3, R, kDetour, 0x25, false},
    {"RelayUnreadable", 0xE9, T, 3 * P + 0x10, kDetour, 0x25, false},
    {"RelayEndsInUnreadable", 0xE9, T, 3 * P - 4, kDetour, 0x25, false},
};

class IntactTest : public WatchdogWorld, public ::testing::WithParamInterface<IntactCase> {};

TEST_P(IntactTest, PatchMustLeadIntoThisModule) {
    ASSERT_EQ(PageSize(), P);
    const IntactCase& c = GetParam();
    WriteRelay(c.relay, c.destination, c.second);
    if (c.op == 0xE8 || c.op == 0xE9)
        block.Write(c.target, Branch(c.op, block.Address(c.target), block.Address(c.relay)));
    else
        block.Write(c.target, Hex("48 89 5C 24 08"));
    block.Deny(3);

    EXPECT_EQ(IsPatchIntact(At(c.target), Module()), c.intact);
}

INSTANTIATE_TEST_SUITE_P(Patches, IntactTest, ::testing::ValuesIn(kIntactCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatchdogWorld, ThisModulesExtentIsAskedForEveryTime) {
    WriteRelay(R, kDetour);
    block.Write(T, Branch(0xE9, block.Address(T), block.Address(R)));
    EXPECT_TRUE(IsPatchIntact(At(T), Module()));
    fakeos::Reset();  // the system no longer knows this module
    EXPECT_FALSE(IsPatchIntact(At(T), Module()));
}

// Another mod may free its relay, or a protection layer change a page, after
// the query said the bytes could be read and before they are: the test must
// then fail cleanly. The declared regions keep saying readable throughout; the
// page is really taken away, so a plain load would crash this test.
TEST_F(WatchdogWorld, PagesTakenAwayAfterTheQueryCountAsNotIntact) {
    WriteRelay(R, kDetour);
    block.Write(T, Branch(0xE9, block.Address(T), block.Address(R)));
    struct Vanish {
        const char* name;
        size_t page;
    };
    for (const Vanish& v : {Vanish{"the target's page", T / P}, Vanish{"the relay's page", R / P}}) {
        SCOPED_TRACE(v.name);
        block.Allow(T / P);
        block.Allow(R / P);
        fakeos::BeforeReadMemory(nullptr);
        ASSERT_TRUE(IsPatchIntact(At(T), Module()));
        fakeos::BeforeReadMemory([&](uintptr_t address, size_t) {
            if (address / P == block.Address(v.page * P) / P) block.Deny(v.page);
        });
        EXPECT_FALSE(IsPatchIntact(At(T), Module()));
        // Gone for good: the next test says the same without ever reading it.
        fakeos::BeforeReadMemory(nullptr);
        EXPECT_FALSE(IsPatchIntact(At(T), Module()));
    }
    block.Allow(T / P);
    block.Allow(R / P);
}

// A real hook on a host function, patched by the recording library through a
// relay of its own.
class WatchdogPassTest : public WatchdogWorld {
protected:
    static constexpr size_t kMatch = 0x100, kFunction = 0x800, kRelay = 2 * P;
    static constexpr size_t kMatch2 = 0x180, kFunction2 = 0x900, kRelay2 = 2 * P + 0x40;
    static constexpr const char* kMarker = "51 4D 57 41 54 43 48";
    static constexpr const char* kMarker2 = "51 4D 57 41 54 43 32";

    void SetUp() override {
        WatchdogWorld::SetUp();
        block.Write(kMatch, Hex(kMarker));
        block.Write(kMatch + 7, Branch(0xE8, block.Address(kMatch + 7), block.Address(kFunction)));
        block.Write(kFunction, Hex("48 89 5C 24 08 57"));
        std::memcpy(original, At(kFunction), 5);
        fakehook::SetRelay(At(kFunction), At(kRelay));
        block.Write(kMatch2, Hex(kMarker2));
        block.Write(kMatch2 + 7, Branch(0xE8, block.Address(kMatch2 + 7), block.Address(kFunction2)));
        block.Write(kFunction2, Hex("48 89 5C 24 08 57"));
        fakehook::SetRelay(At(kFunction2), At(kRelay2));
    }

    UMinHook Make(const char* name, const char* pattern = kMarker) {
        void* replacement = reinterpret_cast<void*>(kDetour);
        return Install(name, pattern, 7, replacement, &trampoline).hook;
    }

    std::vector<std::string> Reports() const { return LogLinesStarting("hook \""); }
    // Calls made since the hooks were built.
    std::vector<std::string> CallsSince(size_t from) const {
        auto names = fakehook::CallNames();
        return {names.begin() + static_cast<long>(from), names.end()};
    }

    uint8_t original[5];
    void* trampoline = nullptr;
};

TEST_F(WatchdogPassTest, IntactHookIsLeftAlone) {
    std::vector<UMinHook> list;
    list.push_back(Make("CameraTick"));
    ASSERT_EQ(At(kFunction)[0], 0xE9);
    const auto built = fakehook::Calls().size();

    WatchdogPass(list, Module());

    EXPECT_TRUE(Reports().empty());
    EXPECT_TRUE(CallsSince(built).empty());
}

TEST_F(WatchdogPassTest, RestoredBytesAreReportedAndPatchedAgain) {
    std::vector<UMinHook> list;
    list.push_back(Make("CameraTick"));
    std::memcpy(At(kFunction), original, 5);
    const auto built = fakehook::Calls().size();

    WatchdogPass(list, Module());

    EXPECT_EQ(Reports(), std::vector<std::string>{"hook \"CameraTick\" disabled unexpectedly. attempting to re-enable"});
    EXPECT_EQ(CallsSince(built), (std::vector<std::string>{"MH_DisableHook", "MH_EnableHook"}));
    EXPECT_TRUE(IsPatchIntact(At(kFunction), Module()));
    WatchdogPass(list, Module());
    EXPECT_EQ(Reports().size(), 1u);
}

// Another party patched the function and then freed what its patch leads
// to: the next call would crash the game. A jump of five bytes is undone whole
// by the library's disable, so the hook goes back on.
TEST_F(WatchdogPassTest, JumpIntoMemoryThatIsGoneIsReportedAndPatchedAgain) {
    std::vector<UMinHook> list;
    list.push_back(Make("PivotOffset"));
    const size_t theirs = 2 * P + 0x200;
    WriteRelay(theirs, 0x7ff800001000);
    block.Write(kFunction, Branch(0xE9, block.Address(kFunction), block.Address(theirs)));
    ASSERT_FALSE(IsPatchIntact(At(kFunction), Module()));

    WatchdogPass(list, Module());

    EXPECT_EQ(Reports(), std::vector<std::string>{"hook \"PivotOffset\" disabled unexpectedly. attempting to re-enable"});
    int32_t rel;
    std::memcpy(&rel, At(kFunction) + 1, 4);
    EXPECT_EQ(block.Address(kFunction) + 5 + rel, block.Address(kRelay));
    EXPECT_TRUE(IsPatchIntact(At(kFunction), Module()));
}

TEST_F(WatchdogPassTest, TargetlessHooksAreNeverTouched) {
    std::vector<UMinHook> list;
    list.push_back(Make("Missing", "DE AD BE EF"));
    list.push_back(UMinHook{});
    const auto built = fakehook::Calls().size();

    WatchdogPass(list, Module());

    EXPECT_TRUE(Reports().empty());
    EXPECT_TRUE(CallsSince(built).empty());
}

TEST_F(WatchdogPassTest, RefusedHookIsReportedOnEveryPass) {
    fakehook::SetCreateResult(At(kFunction), 9);
    std::vector<UMinHook> list;
    list.push_back(Make("ScalarInterp"));
    const auto built = fakehook::Calls().size();

    for (int pass = 0; pass < 3; ++pass) WatchdogPass(list, Module());

    EXPECT_EQ(Reports(), std::vector<std::string>(
                             3, "hook \"ScalarInterp\" disabled unexpectedly. attempting to re-enable"));
    EXPECT_EQ(CallsSince(built).size(), 6u);
    EXPECT_EQ(std::memcmp(At(kFunction), original, 5), 0);
}

// Whether the function's own bytes are back cannot be told: nothing is
// written, and one line says so, not one a second.
TEST_F(WatchdogPassTest, UnreadableTargetIsSaidOnceAndNeverWritten) {
    std::vector<UMinHook> list;
    list.push_back(Make("GetInterpResult"));
    // Made at the function's own start, so there is no chain to follow.
    list.back().target = At(3 * P + 0x40);
    list.back().chainStart = block.Address(3 * P + 0x40);
    block.Deny(3);
    const auto built = fakehook::Calls().size();

    for (int pass = 0; pass < 3; ++pass) WatchdogPass(list, Module());

    EXPECT_EQ(Reports(), std::vector<std::string>{"hook \"GetInterpResult\": its function at " +
                                                  Ptr(At(3 * P + 0x40)) + " cannot be read; the hook is left as it is"});
    EXPECT_TRUE(CallsSince(built).empty());
}

TEST_F(WatchdogPassTest, ReportsBrokenHooksInListOrder) {
    std::vector<UMinHook> list;
    list.push_back(Make("First", kMarker2));
    list.push_back(Make("Missing", "DE AD BE EF"));
    list.push_back(Make("Second"));
    std::memcpy(At(kFunction), original, 5);
    std::memcpy(At(kFunction2), original, 5);

    WatchdogPass(list, Module());

    EXPECT_EQ(Reports(), (std::vector<std::string>{"hook \"First\" disabled unexpectedly. attempting to re-enable",
                                                   "hook \"Second\" disabled unexpectedly. attempting to re-enable"}));
    EXPECT_TRUE(IsPatchIntact(At(kFunction), Module()));
    EXPECT_TRUE(IsPatchIntact(At(kFunction2), Module()));
}

// Another party's patch over ours at the function, on real bytes. Their
// code lies outside the host and this module, its second page freed.
class ForeignPatchWorld : public WatchdogPassTest {
public:
    // The table's cases below write their patches through these.
    using WatchdogPassTest::kFunction;
    using WatchdogPassTest::kRelay;
    using WatchdogWorld::block;
    static constexpr size_t kTheirRelay = 2 * P + 0x200, kSlot = 2 * P + 0x300, kAbove = kFunction - 0x10;

    void SetUp() override {
        WatchdogPassTest::SetUp();
        theirCode = theirs.Address(0x100);
        gone = theirs.Address(P + 0x40);
        theirs.Write(0x100, Hex("40 53 48 83 EC 20"));
        theirs.Deny(1);
        fakeos::SetRegions({Region(base, 3 * P, base), Region(base + 3 * P, P, base ^ 0x40000000, os::kPageNoAccess),
                            Region(theirs.Address(0), P, theirs.Address(0))});
        list.push_back(Make("PivotOffset"));
        ASSERT_TRUE(IsPatchIntact(At(kFunction), Module()));
    }

    static std::vector<uint8_t> Abs64(uint64_t value) {
        std::vector<uint8_t> out(8);
        std::memcpy(out.data(), &value, 8);
        return out;
    }
    static std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    // FF 25 at the function through the slot at kSlot, which holds to.
    std::vector<uint8_t> FarThroughSlot(uint64_t to) {
        block.Write(kSlot, Abs64(to));
        return Join({0xFF, 0x25},
                    Rel32(static_cast<int64_t>(block.Address(kSlot)) - static_cast<int64_t>(block.Address(kFunction) + 6)));
    }
    std::vector<uint8_t> JumpToTheirRelay(uint64_t to) {
        WriteRelay(kTheirRelay, to);
        return Branch(0xE9, block.Address(kFunction), block.Address(kTheirRelay));
    }

    std::vector<std::string> LeftLines() const {
        char hex[16];
        std::string bytes;
        for (int i = 0; i < 5; ++i) {
            std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", At(kFunction)[i]);
            bytes += hex;
        }
        return {"hook \"PivotOffset\": another patch now sits on the function (" + bytes + " at " +
                Ptr(At(kFunction)) + "); ours is left as it is"};
    }

    Pages theirs{2};
    uintptr_t theirCode = 0, gone = 0;
    std::vector<UMinHook> list;
};

enum class Outcome { kLeft, kLeadsToOurs, kApplied };

struct ForeignCase {
    const char* name;
    // The other party's bytes at the function, written by the test world.
    std::vector<uint8_t> (*patch)(ForeignPatchWorld& world);
    Outcome outcome;
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class ForeignPatchTest : public ForeignPatchWorld, public ::testing::WithParamInterface<ForeignCase> {};

using W = ForeignPatchWorld;

const ForeignCase kForeignCases[] = {
    // A hooking library's 5-byte jump to its relay, and the 6- and 14-byte far jumps.
    {"JumpToTheirRelay", [](W& w) { return w.JumpToTheirRelay(w.theirCode); }, Outcome::kLeft},
    {"FarJumpThroughASlot", [](W& w) { return w.FarThroughSlot(w.theirCode); }, Outcome::kLeft},
    {"FarJumpWithItsAddressInline",
     [](W& w) { return w.Join(Hex("FF 25 00 00 00 00"), w.Abs64(w.theirCode)); }, Outcome::kLeft},
    // No jump the chain walk knows: another party's bytes all the same.
    {"MoveAndJumpThroughRax",
     [](W& w) { return w.Join(w.Join(Hex("48 B8"), w.Abs64(w.theirCode)), Hex("FF E0")); },
     Outcome::kLeft},
    // Committed but not readable, as execute-only code: it may well run.
    {"JumpIntoCodeThatCannotBeRead",
     [](W& w) { return Branch(0xE9, w.block.Address(W::kFunction), w.block.Address(3 * P + 0x40)); },
     Outcome::kLeft},
    // Gone, but our five bytes would leave nine of theirs behind.
    {"LongJumpIntoMemoryThatIsGone",
     [](W& w) { return w.Join(Hex("FF 25 00 00 00 00"), w.Abs64(w.gone)); }, Outcome::kLeft},
    // Jumps of theirs that lead on to our hook.
    {"FarJumpToOurRelay",
     [](W& w) { return w.FarThroughSlot(w.block.Address(W::kRelay)); },
     Outcome::kLeadsToOurs},
    {"JumpToTheirRelayThatLeadsToOurReplacement",
     [](W& w) { return w.JumpToTheirRelay(kDetour); }, Outcome::kLeadsToOurs},
    {"ShortJumpToOurJumpAbove",
     [](W& w) {
         w.block.Write(W::kAbove, Branch(0xE9, w.block.Address(W::kAbove),
                                                          w.block.Address(W::kRelay)));
         return std::vector<uint8_t>{0xEB, static_cast<uint8_t>(W::kAbove - (W::kFunction + 2))};
     },
     Outcome::kLeadsToOurs},
    // Five bytes leading into freed memory: the game would crash at the next call.
    {"JumpIntoMemoryThatIsGone", [](W& w) { return w.JumpToTheirRelay(w.gone); },
     Outcome::kApplied},
};

TEST_P(ForeignPatchTest, AnotherPartysPatchIsNeverWrittenOver) {
    ASSERT_EQ(PageSize(), P);
    const ForeignCase& c = GetParam();
    const std::vector<uint8_t> patch = c.patch(*this);
    block.Write(kFunction, patch);
    const auto built = fakehook::Calls().size();

    for (int pass = 0; pass < 50; ++pass) WatchdogPass(list, Module());

    if (c.outcome == Outcome::kApplied) {
        EXPECT_EQ(Reports(),
                  std::vector<std::string>{"hook \"PivotOffset\" disabled unexpectedly. attempting to re-enable"});
        EXPECT_EQ(CallsSince(built), (std::vector<std::string>{"MH_DisableHook", "MH_EnableHook"}));
        EXPECT_TRUE(IsPatchIntact(At(kFunction), Module()));
        return;
    }
    EXPECT_EQ(std::vector<uint8_t>(At(kFunction), At(kFunction) + patch.size()), patch);
    EXPECT_EQ(CallsSince(built), std::vector<std::string>{}) << "the library is not asked to write there";
    if (c.outcome == Outcome::kLeft)
        EXPECT_EQ(Reports(), LeftLines());
    else
        EXPECT_EQ(Reports(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Patches, ForeignPatchTest, ::testing::ValuesIn(kForeignCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The watchdog keeps looking: once the function's own bytes are back the hook
// is applied again, and a later patch of theirs is said again.
TEST_F(ForeignPatchWorld, OwnBytesBackAfterAnotherPatchAreHookedAgain) {
    const std::vector<uint8_t> patch = JumpToTheirRelay(theirCode);
    block.Write(kFunction, patch);
    for (int pass = 0; pass < 3; ++pass) WatchdogPass(list, Module());
    const std::vector<std::string> left = LeftLines();
    ASSERT_EQ(Reports(), left);

    std::memcpy(At(kFunction), original, 5);
    const auto built = fakehook::Calls().size();
    WatchdogPass(list, Module());
    EXPECT_EQ(CallsSince(built), (std::vector<std::string>{"MH_DisableHook", "MH_EnableHook"}));
    EXPECT_TRUE(IsPatchIntact(At(kFunction), Module()));
    WatchdogPass(list, Module());

    block.Write(kFunction, patch);
    for (int pass = 0; pass < 3; ++pass) WatchdogPass(list, Module());
    EXPECT_EQ(Reports(), (std::vector<std::string>{left[0],
                                                   "hook \"PivotOffset\" disabled unexpectedly. attempting to re-enable",
                                                   left[0]}));
}

// Another mod hooked the function first, with an FF 25 jump at its start
// through a slot to its own code, so our hook sits in that code. Then the
// other mod takes its hook out and frees its code.
class ChainedHookTest : public WatchdogWorld {
protected:
    static constexpr size_t kMatch = 0x100, kFunction = P + 0x100, kSlot = 2 * P + 0x800, kOurRelay = 2 * P;
    static constexpr const char* kMarker = "51 4D 43 48 4E 45 44";

    void SetUp() override {
        WatchdogWorld::SetUp();
        theirsAt = theirs.Address(0x100);
        block.Write(kMatch, Hex(kMarker));
        block.Write(kMatch + 7, Branch(0xE8, block.Address(kMatch + 7), block.Address(kFunction)));
        block.Write(kFunction, Hex("48 89 5C 24 08 57"));
        std::memcpy(original, At(kFunction), sizeof original);
        TheyArrive();
    }

    // Their hook: FF 25 through a slot in the host's data to their code.
    void TheyArrive() {
        theirs.Allow(0);
        fakeos::SetRegions({Region(base, 3 * P, base), Region(base + 3 * P, P, base ^ 0x40000000, os::kPageNoAccess),
                            Region(theirs.Address(0), P, theirs.Address(0))});
        std::vector<uint8_t> far{0xFF, 0x25};
        const auto rel = Rel32(static_cast<int64_t>(block.Address(kSlot)) -
                               static_cast<int64_t>(block.Address(kFunction) + 6));
        far.insert(far.end(), rel.begin(), rel.end());
        block.Write(kFunction, far);
        std::vector<uint8_t> slot(8);
        std::memcpy(slot.data(), &theirsAt, 8);
        block.Write(kSlot, slot);
        theirs.Write(0x100, Hex("40 53 48 83 EC 20"));
        // Our patch, where either hook is made, goes through a relay of ours.
        fakehook::SetRelay(reinterpret_cast<void*>(theirsAt), theirs.base + 0x800);
        fakehook::SetRelay(At(kFunction), At(kOurRelay));
    }

    UMinHook Make() {
        return Install("CameraTick", kMarker, 7, reinterpret_cast<void*>(kDetour), &trampoline).hook;
    }

    // They write the function's own bytes back and free their code.
    void TheyLeave() {
        std::memcpy(At(kFunction), original, sizeof original);
        theirs.Deny(0);
        fakeos::SetRegions({Region(base, 3 * P, base), Region(base + 3 * P, P, base ^ 0x40000000, os::kPageNoAccess)});
    }

    std::vector<std::string> CallsSince(size_t from) const {
        auto names = fakehook::CallNames();
        return {names.begin() + static_cast<long>(from), names.end()};
    }

    Pages theirs{1};
    uintptr_t theirsAt = 0;
    uint8_t original[6];
    void* trampoline = nullptr;
};

TEST_F(ChainedHookTest, FollowsTheChainWhereItNowLeads) {
    std::vector<UMinHook> list;
    list.push_back(Make());
    ASSERT_EQ(reinterpret_cast<uintptr_t>(list[0].target), theirsAt);
    ASSERT_EQ(list[0].chainDepth, 1);
    WatchdogPass(list, Module());
    ASSERT_TRUE(LogLinesStarting("hook \"").empty()) << "intact while their hook stands";

    TheyLeave();
    const auto built = fakehook::Calls().size();
    WatchdogPass(list, Module());

    EXPECT_EQ(list[0].target, At(kFunction));
    EXPECT_EQ(list[0].chainDepth, 0);
    EXPECT_EQ(LogLinesStarting("hook \""),
              std::vector<std::string>{"hook \"CameraTick\" moved to " + Ptr(At(kFunction)) +
                                       ", where its chain now leads, depth: 0"});
    // Nothing is written to their freed code: no disable there.
    EXPECT_EQ(CallsSince(built), (std::vector<std::string>{"MH_CreateHook", "MH_EnableHook"}));
    const auto calls = fakehook::Calls();
    EXPECT_EQ(calls[built].target, At(kFunction));
    EXPECT_EQ(calls[built].detour, reinterpret_cast<void*>(kDetour));
    EXPECT_EQ(calls[built].original, &trampoline);
    EXPECT_TRUE(IsPatchIntact(At(kFunction), Module()));

    // In place again: later passes leave it alone.
    const auto moved = fakehook::Calls().size();
    WatchdogPass(list, Module());
    EXPECT_EQ(CallsSince(moved), std::vector<std::string>{});
    EXPECT_EQ(LogLinesStarting("hook \"").size(), 1u);
}

// Their hook taken out while their code stays: ours there is switched off
// before it is made where the chain now leads.
TEST_F(ChainedHookTest, SwitchesOffTheOldPlaceWhenItIsStillThere) {
    std::vector<UMinHook> list;
    list.push_back(Make());
    std::memcpy(At(kFunction), original, sizeof original);
    const auto built = fakehook::Calls().size();
    WatchdogPass(list, Module());
    EXPECT_EQ(CallsSince(built), (std::vector<std::string>{"MH_DisableHook", "MH_CreateHook", "MH_EnableHook"}));
    EXPECT_EQ(fakehook::Calls()[built].target, reinterpret_cast<void*>(theirsAt));
    EXPECT_EQ(list[0].target, At(kFunction));
}

// Their hook taken out at the function's start while their code, where our
// hook sat, now holds yet another party's patch: the hook is made where the
// chain leads, and nothing is written over that patch.
TEST_F(ChainedHookTest, AnotherPatchAtTheOldPlaceIsNeverSwitchedOff) {
    std::vector<UMinHook> list;
    list.push_back(Make());
    std::memcpy(At(kFunction), original, sizeof original);
    const auto patch = Branch(0xE9, theirsAt, theirs.Address(0x400));
    theirs.Write(0x100, patch);
    theirs.Write(0x400, Hex("C3"));
    const auto built = fakehook::Calls().size();

    WatchdogPass(list, Module());

    EXPECT_EQ(CallsSince(built), (std::vector<std::string>{"MH_CreateHook", "MH_EnableHook"}));
    EXPECT_EQ(list[0].target, At(kFunction));
    EXPECT_EQ(std::vector<uint8_t>(theirs.base + 0x100, theirs.base + 0x105), patch);
}

// When the hook cannot follow, one line says why, not one a second, and the
// library is not asked to patch what may be freed.
TEST_F(ChainedHookTest, WhatCannotBeFollowedIsSaidOnce) {
    for (const bool refuse : {true, false}) {
        SCOPED_TRACE(refuse ? "the library refuses the new place" : "the chain now ends in unreadable memory");
        std::ofstream(logFileName, std::ios::trunc).flush();
        fakehook::Reset();
        TheyArrive();
        std::vector<UMinHook> list;
        list.push_back(Make());
        TheyLeave();
        std::string expected;
        if (refuse) {
            fakehook::SetCreateResult(At(kFunction), fakehook::kRelayTooFar);
            fakehook::SetStatusText(fakehook::kRelayTooFar, "MH_ERROR_MEMORY_ALLOC");
            expected = "Cannot move hook \"CameraTick\" to " + Ptr(At(kFunction)) +
                       ", where its chain now leads: MH_ERROR_MEMORY_ALLOC";
        } else {
            block.Write(kFunction, Branch(0xE9, block.Address(kFunction), block.Address(3 * P + 0x10)));
            expected = "Chain of \"CameraTick\" no longer leads to its hook at " + Ptr(theirsAt) + " and stops at " +
                       Ptr(block.Address(3 * P + 0x10)) + "; the hook is left as it is";
        }
        const auto built = fakehook::Calls().size();
        for (int pass = 0; pass < 3; ++pass) WatchdogPass(list, Module());
        std::vector<std::string> lines = LogLinesStarting("Cannot move hook");
        for (auto& l : LogLinesStarting("Chain of")) lines.push_back(l);
        EXPECT_EQ(lines, std::vector<std::string>{expected});
        EXPECT_TRUE(LogLinesStarting("hook \"").empty());
        for (const auto& name : CallsSince(built)) EXPECT_NE(name, "MH_DisableHook");
        std::memcpy(At(kFunction), original, sizeof original);
    }
}

}  // namespace

}  // namespace qm

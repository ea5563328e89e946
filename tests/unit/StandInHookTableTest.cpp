#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HexBytes.h"
#include "HookTable.h"
#include "PatchStore.h"
#include "platform.h"

namespace qm {

namespace {

using namespace standin;

// Executable memory the table works on, all in one mapping: functions at the
// bottom, data above them, then the blocks AllocateNear hands out. Each
// operation can be made to fail.
class ArenaMemory final : public CodeMemory {
public:
    static constexpr size_t kCode = 0x10000;
    static constexpr size_t kData = 0x1000;
    static constexpr size_t kBlocks = 4;
    static constexpr size_t kSize = kCode + kData + kBlocks * HookTable::kBlockSize;

    ArenaMemory() {
        void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        // 0xCC is int3, so a jump that lands outside code written by a test traps at once instead
        // of running on through zero bytes.
        if (base_) std::memset(base_, 0xCC, kSize);
    }
    ~ArenaMemory() {
        if (base_) munmap(base_, kSize);
    }
    bool Ok() const { return base_ != nullptr; }
    uint8_t* Code(size_t offset = 0) { return base_ + offset; }
    uint8_t* Data() { return base_ + kCode; }

    // Everything but the data area: the detours live in the test binary.
    bool IsExecutable(const void* address) override {
        // Null lies outside the data area and so counts as executable here; a refusal of null
        // pointers has to come from the table itself.
        auto* p = static_cast<const uint8_t*>(address);
        return !(p >= base_ + kCode && p < base_ + kCode + kData);
    }
    size_t Readable(const void* address, size_t want) override {
        auto* p = static_cast<const uint8_t*>(address);
        if (p < base_ || p >= base_ + kSize) return 0;
        // Clipped to the end of the mapping: three bytes before the end, a request for 16 answers
        // 3.
        size_t left = static_cast<size_t>(base_ + kSize - p);
        return left < want ? left : want;
    }
    uint8_t* AllocateNear(const void*, size_t size) override {
        // Counted before any refusal, so failed requests show up in the total too. Blocks are
        // handed out upwards and never taken back; the fifth ordinary request gets nullptr. The
        // address hint is ignored because the blocks share one mapping with the targets.
        ++allocations;
        if (failAllocation || size > HookTable::kBlockSize) return nullptr;
        if (farBlock) return FarFromBase();
        if (nextBlock_ == kBlocks) return nullptr;
        return base_ + kCode + kData + HookTable::kBlockSize * nextBlock_++;
    }
    bool WriteBlock(uint8_t* at, const uint8_t* bytes, size_t size) override {
        if (failWrites) return false;
        std::memcpy(at, bytes, size);
        return true;
    }
    bool WritePatch(uint8_t* at, const uint8_t* bytes) override {
        if (failWrites) return false;
        // Only patches that were really written count; UninitializeRestoresEveryEnabledTarget
        // relies on the exact number.
        ++patches;
        x64::StorePatch(at, bytes);
        return true;
    }

    // 8 GiB from the test's own memory, wherever the allocator (or a
    // sanitizer's memory layout) put it: out of any rel32's reach.
    uint8_t* FarFromBase() const {
        // A rel32 reaches about 2 GiB either way. Going down is chosen only when base_ lies above
        // 16 GiB, so the subtraction cannot wrap: a base at 64 GiB gives 56 GiB, one at 4 GiB
        // gives 12 GiB. The result is not part of the arena and must not be written to.
        constexpr uintptr_t kFar = uintptr_t{8} << 30;
        const auto base = reinterpret_cast<uintptr_t>(base_);
        return reinterpret_cast<uint8_t*>(base > 2 * kFar ? base - kFar : base + kFar);
    }

    bool failAllocation = false;
    bool farBlock = false;
    bool failWrites = false;
    int allocations = 0;
    int patches = 0;

private:
    uint8_t* base_ = nullptr;
    size_t nextBlock_ = 0;
};

using Fn = int(QM_HOSTCALL*)(int);

// push rbx; sub rsp,0x20; lea eax,[rcx+2]; add rsp,0x20; pop rbx; ret
const char* const kPlusTwo = "53 48 83 EC 20 8D 41 02 48 83 C4 20 5B C3";

// The detours are plain functions with no context argument, so they find the original through this
// global. Each Create that is given its address overwrites it, so it belongs to the hook created
// last. With kPlusTwo and argument 1 the original gives 3, Detour 300 and OtherDetour 3000.
Fn trampoline = nullptr;
int QM_HOSTCALL Detour(int a) { return trampoline(a) * 100; }
int QM_HOSTCALL OtherDetour(int a) { return trampoline(a) * 1000; }

class StandInHookTable : public testing::Test {
protected:
    void SetUp() override {
        if (!memory_.Ok()) GTEST_SKIP() << "no executable mapping";
        // The global outlives each fixture; without the reset, a pointer into an arena already
        // unmapped could pass for a fresh one.
        trampoline = nullptr;
    }

    // Puts code at a 64-byte step of the code area and returns its address.
    uint8_t* Put(const std::string& hex, size_t index = 0) {
        // The code must fit in 64 bytes and index must stay below 1024, or the copy runs into the
        // next step or the data area. Bytes behind the code keep what they held, 0xCC in a step
        // not used before.
        std::vector<uint8_t> code = Hex(hex);
        uint8_t* at = memory_.Code(index * 64);
        std::memcpy(at, code.data(), code.size());
        return at;
    }

    static std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return {p, p + n}; }

    // The patch shape the module's watchdog relies on, read from the bytes.
    static const void* PatchDestination(const uint8_t* target) {
        // Expects E9 rel32 at the target, leading to FF 25 (jmp through memory) with the 8-byte
        // destination right behind that six-byte instruction. The rel32 counts from the end of the
        // jump: a relay 0x11000 above the target has rel 0x10FFB, and target + 5 + 0x10FFB leads
        // back to it. Any other opcode at either place gives nullptr, so an unpatched target fails
        // a comparison with the detour.
        if (target[0] != 0xE9) return nullptr;
        int32_t rel;
        std::memcpy(&rel, target + 1, 4);
        const uint8_t* relay = target + 5 + rel;
        if (relay[0] != 0xFF || relay[1] != 0x25) return nullptr;
        uint64_t stored;
        std::memcpy(&stored, relay + 6, 8);
        return reinterpret_cast<const void*>(stored);
    }

    // Must be declared before table_, which is built on it: members are constructed in this order
    // and destroyed in reverse, so the arena outlasts the table.
    ArenaMemory memory_;
    HookTable table_{memory_};
};

void* Addr(int(QM_HOSTCALL* f)(int)) { return reinterpret_cast<void*>(f); }

TEST_F(StandInHookTable, HookedFunctionRunsTheDetourWhichReachesTheOriginal) {
    uint8_t* target = Put(kPlusTwo);
    // In kPlusTwo, push rbx (one byte) and sub rsp,0x20 (four bytes) fill the five patched bytes
    // exactly, so no instruction is cut in half.
    std::vector<uint8_t> own = Bytes(target, 5);
    ASSERT_EQ(table_.Initialize(), kOk);
    ASSERT_EQ(table_.Create(target, Addr(Detour), reinterpret_cast<void**>(&trampoline)), kOk);
    ASSERT_NE(trampoline, nullptr);
    EXPECT_EQ(Bytes(target, 5), own) << "created is not yet enabled";
    EXPECT_EQ(reinterpret_cast<Fn>(target)(1), 3);

    ASSERT_EQ(table_.Enable(target), kOk);
    EXPECT_EQ(PatchDestination(target), Addr(Detour));
    EXPECT_EQ(reinterpret_cast<Fn>(target)(1), 300);
    // The trampoline has to bypass the patch while the hook is enabled; if it ran into the patched
    // bytes, Detour would call itself without end.
    EXPECT_EQ(trampoline(1), 3);

    ASSERT_EQ(table_.Disable(target), kOk);
    EXPECT_EQ(Bytes(target, 5), own);
    EXPECT_EQ(reinterpret_cast<Fn>(target)(1), 3);
}

// Every call checked against what it must answer in the table's state at the
// time; a wrong answer fails the step and names it.
TEST_F(StandInHookTable, StatusesFollowTheHooksLife) {
    uint8_t* target = Put(kPlusTwo);
    // Never created, so asking to enable it while target is hooked shows that state is kept per
    // target.
    uint8_t* other = Put(kPlusTwo, 1);
    void* original = nullptr;
    // The steps share one table and run in order, each starting from the state the previous ones
    // left, so inserting or moving one changes what later ones must answer. The lambdas capture
    // nothing, which lets them convert to the plain function pointer.
    struct Step {
        const char* what;
        int (*call)(HookTable&, uint8_t*, uint8_t*, void**);
        Status expected;
    };
    const Step steps[] = {
        {"create before initialize", [](HookTable& t, uint8_t* a, uint8_t*, void** o) { return int(t.Create(a, Addr(Detour), o)); }, kNotInitialized},
        {"enable before initialize", [](HookTable& t, uint8_t* a, uint8_t*, void**) { return int(t.Enable(a)); }, kNotInitialized},
        {"disable before initialize", [](HookTable& t, uint8_t* a, uint8_t*, void**) { return int(t.Disable(a)); }, kNotInitialized},
        {"uninitialize before initialize", [](HookTable& t, uint8_t*, uint8_t*, void**) { return int(t.Uninitialize()); }, kNotInitialized},
        {"initialize", [](HookTable& t, uint8_t*, uint8_t*, void**) { return int(t.Initialize()); }, kOk},
        {"initialize twice", [](HookTable& t, uint8_t*, uint8_t*, void**) { return int(t.Initialize()); }, kAlreadyInitialized},
        {"enable before create", [](HookTable& t, uint8_t* a, uint8_t*, void**) { return int(t.Enable(a)); }, kNotCreated},
        {"disable before create", [](HookTable& t, uint8_t* a, uint8_t*, void**) { return int(t.Disable(a)); }, kNotCreated},
        {"create", [](HookTable& t, uint8_t* a, uint8_t*, void** o) { return int(t.Create(a, Addr(Detour), o)); }, kOk},
        {"create twice", [](HookTable& t, uint8_t* a, uint8_t*, void** o) { return int(t.Create(a, Addr(OtherDetour), o)); }, kAlreadyCreated},
        {"disable of a created hook", [](HookTable& t, uint8_t* a, uint8_t*, void**) { return int(t.Disable(a)); }, kDisabled},
        {"enable", [](HookTable& t, uint8_t* a, uint8_t*, void**) { return int(t.Enable(a)); }, kOk},
        {"enable twice", [](HookTable& t, uint8_t* a, uint8_t*, void**) { return int(t.Enable(a)); }, kEnabled},
        {"enable of another target", [](HookTable& t, uint8_t*, uint8_t* b, void**) { return int(t.Enable(b)); }, kNotCreated},
        {"disable", [](HookTable& t, uint8_t* a, uint8_t*, void**) { return int(t.Disable(a)); }, kOk},
        {"disable twice", [](HookTable& t, uint8_t* a, uint8_t*, void**) { return int(t.Disable(a)); }, kDisabled},
        {"uninitialize", [](HookTable& t, uint8_t*, uint8_t*, void**) { return int(t.Uninitialize()); }, kOk},
        {"enable after uninitialize", [](HookTable& t, uint8_t* a, uint8_t*, void**) { return int(t.Enable(a)); }, kNotInitialized},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        int got = step.call(table_, target, other, &original);
        EXPECT_EQ(got, step.expected) << StatusText(got) << " instead of " << StatusText(step.expected);
    }
}

TEST_F(StandInHookTable, StatusTexts) {
    EXPECT_STREQ(StatusText(kOk), "MH_OK");
    EXPECT_STREQ(StatusText(kUnsupportedFunction), "MH_ERROR_UNSUPPORTED_FUNCTION");
    EXPECT_STREQ(StatusText(kEnabled), "MH_ERROR_ENABLED");
    EXPECT_STREQ(StatusText(-1), "MH_UNKNOWN");
    EXPECT_STREQ(StatusText(11), "MH_UNKNOWN");
    // A set drops duplicates, so two codes sharing a text would make it smaller than the number of
    // codes. The count holds only while the codes run without gaps from 0 to kMemoryProtect; a
    // code added behind that needs a new upper bound.
    std::set<std::string> texts;
    for (int s = kOk; s <= kMemoryProtect; ++s) texts.insert(StatusText(s));
    EXPECT_EQ(texts.size(), size_t(kMemoryProtect + 1)) << "every code has its own text";
}

// What the module's watchdog does when someone else changed a hooked
// target: disable puts our saved bytes back whatever is there, enable
// patches again, and the detour acts again.
TEST_F(StandInHookTable, DisableThenEnableRepairsATargetSomeoneElseChanged) {
    struct Change {
        const char* what;
        std::string bytes;  // written over the target's first 5 bytes
    };
    // Step 20 is clear of the targets at steps 0 and 1. The zero displacement makes the jump read
    // its destination from the eight bytes after the instruction, filled in at relay + 6 below.
    uint8_t* relay = Put("FF 25 00 00 00 00", 20);  // someone's relay, pointing at the trampoline later
    const Change changes[] = {
        {"restored to the original", std::string(kPlusTwo).substr(0, 14)},
        {"re-patched to another relay", ""},
    };
    ASSERT_EQ(table_.Initialize(), kOk);
    for (size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(changes[i].what);
        uint8_t* target = Put(kPlusTwo, i);
        std::vector<uint8_t> own = Bytes(target, 5);
        ASSERT_EQ(table_.Create(target, Addr(Detour), reinterpret_cast<void**>(&trampoline)), kOk);
        ASSERT_EQ(table_.Enable(target), kOk);
        std::vector<uint8_t> ours = Bytes(target, 5);

        std::vector<uint8_t> replacement = Hex(changes[i].bytes);
        // The foreign jump depends on run-time addresses and cannot be spelled as fixed hex, so it
        // is built here. In the second round the target is at offset 64 and the relay at 1280, so
        // rel is 1280 - 69 = 1211 and the bytes are E9 BB 04 00 00.
        if (replacement.empty()) {
            uint64_t to = reinterpret_cast<uint64_t>(trampoline);
            std::memcpy(relay + 6, &to, 8);
            int32_t rel = static_cast<int32_t>(relay - (target + 5));
            replacement = {0xE9};
            replacement.resize(5);
            std::memcpy(replacement.data() + 1, &rel, 4);
        }
        std::memcpy(target, replacement.data(), 5);
        // Either change skips Detour: the restored bytes run the function directly, and the
        // foreign relay goes straight to the trampoline. Both give 1 + 2 = 3.
        EXPECT_EQ(reinterpret_cast<Fn>(target)(1), 3) << "the other party's change is in effect";

        // The table still holds the hook as enabled whatever the bytes say, so Disable answers kOk
        // here rather than kDisabled. Enabling a hook already held as enabled answers kEnabled,
        // which is why the repair disables first.
        ASSERT_EQ(table_.Disable(target), kOk);
        EXPECT_EQ(Bytes(target, 5), own);
        ASSERT_EQ(table_.Enable(target), kOk);
        EXPECT_EQ(Bytes(target, 5), ours);
        EXPECT_EQ(reinterpret_cast<Fn>(target)(1), 300);
    }
}

Fn laterTrampoline = nullptr;
int QM_HOSTCALL LaterDetour(int a) { return laterTrampoline(a) + 7; }

// A second mod with its own copy of the library hooks the same function
// after us, over our patch, as the real library does it: its trampoline
// starts with our jump, so both detours run; our table, which still holds
// its hook as on, writes nothing when asked to enable it; the later mod's
// disable puts our patch back, not the function's own bytes.
TEST_F(StandInHookTable, ALaterLibraryHooksOverOurPatchAndChainsThroughIt) {
    uint8_t* target = Put(kPlusTwo);
    ASSERT_EQ(table_.Initialize(), kOk);
    ASSERT_EQ(table_.Create(target, Addr(Detour), reinterpret_cast<void**>(&trampoline)), kOk);
    ASSERT_EQ(table_.Enable(target), kOk);
    const std::vector<uint8_t> ours = Bytes(target, 5);

    HookTable later(memory_);
    ASSERT_EQ(later.Initialize(), kOk);
    ASSERT_EQ(later.Create(target, Addr(LaterDetour), reinterpret_cast<void**>(&laterTrampoline)), kOk);
    ASSERT_EQ(later.Enable(target), kOk);
    const std::vector<uint8_t> theirs = Bytes(target, 5);
    EXPECT_NE(theirs, ours);
    EXPECT_EQ(PatchDestination(target), Addr(LaterDetour));
    EXPECT_EQ(reinterpret_cast<Fn>(target)(1), 307) << "their detour, then ours, then the function";

    EXPECT_EQ(table_.Enable(target), kEnabled);
    EXPECT_EQ(Bytes(target, 5), theirs);

    ASSERT_EQ(later.Disable(target), kOk);
    EXPECT_EQ(Bytes(target, 5), ours);
    EXPECT_EQ(reinterpret_cast<Fn>(target)(1), 300);
}

TEST_F(StandInHookTable, RefusedTargetsAreLeftAloneAndCostNoSlot) {
    struct Refusal {
        const char* what;
        const char* hex;
        const char* reason;
    };
    // The second entry is dec ecx, then jnz with displacement -4: the jump ends at offset 4, so it
    // goes to 4 - 4 = 0, inside the patch. The third returns after three bytes, and what follows
    // belongs to another function. In the fourth, 06 is no valid opcode in 64-bit mode.
    const Refusal refusals[] = {
        {"jrcxz first", "E3 00 8D 41 02 C3", "loop or jrcxz branch in the patched bytes"},
        {"loop onto the start", "FF C9 75 FC 89 C8 C3", "branch into the patched bytes"},
        {"ends before five bytes", "89 C8 C3 55 48 8B EC", "function shorter than the patch"},
        {"undecodable", "06 90 90 90 90", "undecodable instruction"},
    };
    ASSERT_EQ(table_.Initialize(), kOk);
    uint8_t* good = Put(kPlusTwo, 10);
    ASSERT_EQ(table_.Create(good, Addr(Detour), reinterpret_cast<void**>(&trampoline)), kOk);
    // Marks the first slot taken. The hook created after the refusals must sit exactly one slot
    // further on, which fails if any refused Create kept its slot.
    const uint8_t* firstRelay = table_.RelayOf(good);
    for (size_t i = 0; i < std::size(refusals); ++i) {
        SCOPED_TRACE(refusals[i].what);
        uint8_t* target = Put(refusals[i].hex, i);
        std::vector<uint8_t> before = Bytes(target, 8);
        void* original = nullptr;
        EXPECT_EQ(table_.Create(target, Addr(Detour), &original), kUnsupportedFunction);
        EXPECT_STREQ(table_.LastRefusal(), refusals[i].reason);
        EXPECT_EQ(original, nullptr);
        EXPECT_EQ(Bytes(target, 8), before);
        EXPECT_EQ(table_.Enable(target), kNotCreated);
        EXPECT_EQ(table_.RelayOf(target), nullptr);
    }
    uint8_t* next = Put(kPlusTwo, 11);
    ASSERT_EQ(table_.Create(next, Addr(Detour), nullptr), kOk);
    EXPECT_EQ(table_.RelayOf(next), firstRelay + HookTable::kSlotSize) << "refusals gave their slots back";
}

TEST_F(StandInHookTable, TargetsThatCannotBeHooked) {
    ASSERT_EQ(table_.Initialize(), kOk);
    uint8_t* code = Put(kPlusTwo);
    void* original = nullptr;
    EXPECT_EQ(table_.Create(memory_.Data(), Addr(Detour), &original), kNotExecutable);
    EXPECT_EQ(table_.Create(code, memory_.Data(), &original), kNotExecutable);
    EXPECT_EQ(table_.Create(nullptr, Addr(Detour), &original), kNotExecutable);
    EXPECT_EQ(table_.Create(code, nullptr, &original), kNotExecutable);
    EXPECT_EQ(original, nullptr);
    // Bad addresses are turned down before any block is requested.
    EXPECT_EQ(memory_.allocations, 0);
}

TEST_F(StandInHookTable, MemoryFailuresAreReportedAndRecoverable) {
    ASSERT_EQ(table_.Initialize(), kOk);
    uint8_t* target = Put(kPlusTwo);
    std::vector<uint8_t> own = Bytes(target, 5);

    memory_.failAllocation = true;
    EXPECT_EQ(table_.Create(target, Addr(Detour), reinterpret_cast<void**>(&trampoline)), kMemoryAlloc);
    memory_.failAllocation = false;

    // A block out of reach cannot serve this target.
    memory_.farBlock = true;
    // The arena does return a pointer this time, so the table has to notice the distance itself
    // and give up before writing there.
    EXPECT_EQ(table_.Create(target, Addr(Detour), reinterpret_cast<void**>(&trampoline)), kMemoryAlloc);
    memory_.farBlock = false;

    memory_.failWrites = true;
    EXPECT_EQ(table_.Create(target, Addr(Detour), reinterpret_cast<void**>(&trampoline)), kMemoryProtect);
    memory_.failWrites = false;

    // Succeeds only if the three failures left no record of the target; otherwise the answer would
    // be kAlreadyCreated.
    ASSERT_EQ(table_.Create(target, Addr(Detour), reinterpret_cast<void**>(&trampoline)), kOk);
    memory_.failWrites = true;
    EXPECT_EQ(table_.Enable(target), kMemoryProtect);
    memory_.failWrites = false;
    EXPECT_EQ(Bytes(target, 5), own);
    EXPECT_EQ(table_.Enable(target), kOk) << "a failed enable leaves the hook disabled, so it can be retried";
    EXPECT_EQ(reinterpret_cast<Fn>(target)(1), 300);
}

TEST_F(StandInHookTable, SlotsShareBlocksNearTheirTargets) {
    ASSERT_EQ(table_.Initialize(), kOk);
    // One hook more than a block holds: the first perBlock share one block and the last forces a
    // second, hence two allocations. The hooks are never enabled, so the nops are not run.
    constexpr size_t perBlock = HookTable::kBlockSize / HookTable::kSlotSize;
    std::set<const uint8_t*> relays;
    // Only the targets' addresses matter here: eight bytes apart, all nops.
    std::memset(memory_.Code(0x1000), 0x90, (perBlock + 2) * 8);
    for (size_t i = 0; i < perBlock + 1; ++i) {
        uint8_t* target = memory_.Code(0x1000 + i * 8);
        ASSERT_EQ(table_.Create(target, Addr(Detour), nullptr), kOk) << i;
        relays.insert(table_.RelayOf(target));
    }
    EXPECT_EQ(relays.size(), perBlock + 1);
    EXPECT_EQ(memory_.allocations, 2);
}

TEST_F(StandInHookTable, UninitializeRestoresEveryEnabledTarget) {
    ASSERT_EQ(table_.Initialize(), kOk);
    std::vector<uint8_t*> targets;
    for (size_t i = 0; i < 3; ++i) {
        targets.push_back(Put(kPlusTwo, i));
        ASSERT_EQ(table_.Create(targets.back(), Addr(Detour), reinterpret_cast<void**>(&trampoline)), kOk);
    }
    // Taken before anything is enabled, and valid for all three targets because they hold the same
    // code.
    std::vector<uint8_t> own = Bytes(targets[0], 5);
    // A null target means every created hook, for Disable as well.
    ASSERT_EQ(table_.Enable(nullptr), kOk);
    for (uint8_t* t : targets) EXPECT_EQ(PatchDestination(t), Addr(Detour));
    ASSERT_EQ(table_.Disable(targets[1]), kOk);
    // Read now, because Uninitialize drops the hooks and with them the way to look up a relay.
    const uint8_t* oldRelay = table_.RelayOf(targets[0]);

    ASSERT_EQ(table_.Uninitialize(), kOk);
    for (uint8_t* t : targets) EXPECT_EQ(Bytes(t, 5), own);
    // Three writes from enabling all, one from disabling targets[1], and two from Uninitialize
    // restoring the hooks still enabled.
    EXPECT_EQ(memory_.patches, 3 + 1 + 2) << "the disabled hook is not written again";

    // Hooks are forgotten; a new one gets a fresh slot, the old trampolines
    // are never handed out again.
    ASSERT_EQ(table_.Initialize(), kOk);
    EXPECT_EQ(table_.Enable(targets[0]), kNotCreated);
    ASSERT_EQ(table_.Create(targets[0], Addr(OtherDetour), reinterpret_cast<void**>(&trampoline)), kOk);
    EXPECT_NE(table_.RelayOf(targets[0]), oldRelay);
    ASSERT_EQ(table_.Enable(targets[0]), kOk);
    EXPECT_EQ(reinterpret_cast<Fn>(targets[0])(1), 3000);
    ASSERT_EQ(table_.Disable(nullptr), kOk);
    EXPECT_EQ(Bytes(targets[0], 5), own);
}

// The module switches hooks from its installation task and its watchdog
// while the loader thread may shut the library down.
TEST_F(StandInHookTable, CallsFromSeveralThreads) {
    ASSERT_EQ(table_.Initialize(), kOk);
    constexpr int kThreads = 4;
    std::vector<uint8_t*> targets;
    for (int i = 0; i < kThreads; ++i) {
        targets.push_back(Put(kPlusTwo, i));
        ASSERT_EQ(table_.Create(targets.back(), Addr(Detour), nullptr), kOk);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread switches only its own target, but all share the table and the arena, whose
        // patch counter is a plain int, so the table has to serialise its writes. Every thread
        // ends on an Enable, which fixes the final state whatever the interleaving.
        threads.emplace_back([this, t = targets[i]] {
            for (int n = 0; n < 500; ++n) {
                table_.Enable(t);
                table_.Disable(t);
            }
            table_.Enable(t);
        });
    }
    // Nothing between starting and joining may return early: destroying a joinable std::thread
    // calls std::terminate. The checks therefore wait until all threads are done.
    for (auto& t : threads) t.join();
    for (uint8_t* t : targets) EXPECT_EQ(PatchDestination(t), Addr(Detour));
}

// Each offset within a cache line takes one of the store's three paths; the
// five bytes land and nothing around them moves.
TEST(StandInPatchStore, WritesExactlyFiveBytesAtEveryAlignment) {
    // Three cache lines, with the patch starting at each position of the middle one. From offset
    // 124 on it crosses into the third line; at 127 it covers bytes 127 to 131, which still leaves
    // 60 guard bytes behind it.
    alignas(64) uint8_t buffer[192];
    const uint8_t patch[5] = {0xE9, 0x11, 0x22, 0x33, 0x44};
    for (size_t offset = 64; offset < 128; ++offset) {
        SCOPED_TRACE(offset);
        std::memset(buffer, 0xAB, sizeof buffer);
        x64::StorePatch(buffer + offset, patch);
        EXPECT_EQ(std::memcmp(buffer + offset, patch, 5), 0);
        for (size_t i = 0; i < sizeof buffer; ++i) {
            if (i < offset || i >= offset + 5) ASSERT_EQ(buffer[i], 0xAB) << "byte " << i;
        }
    }
}

}  // namespace

}  // namespace qm

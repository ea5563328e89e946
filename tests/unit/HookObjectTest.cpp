/*
 * Checks one hook from construction to destruction against a fake hooking library: building it
 * searches the host image for a signature, resolves the target, asks the library to create the
 * hook and then switches it on. The outcome is read from the hook's own fields, the recorded
 * library calls and the log. The later tests cover what a move carries along and that switching on
 * happens once, even when threads compete for it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "HookTestSupport.h"

namespace qm {

using namespace hooktest;

namespace {

const size_t P = 4096;
constexpr const char* kMarker = "51 4D 48 4F 4F 4B";
constexpr size_t kMatch = 0x200, kFunction = 0x800;

// A host image of one page: the signature at kMatch, a call to kFunction
// right behind it.
class HookObject : public HookWorld {
protected:
    void SetUp() override {
        HookWorld::SetUp();
        image.Write(kMatch, Hex(kMarker));
        // The call sits at 0x206 and ends at 0x20B, so its displacement is 0x800 - 0x20B = 0x5F5.
        // A hook built with offset 6 lands on it and follows it to Function().
        image.Write(kMatch + 6, Branch(0xE8, image.Address(kMatch + 6), image.Address(kFunction)));
        DeclareHost(image.Address(0), P, {Region(image.Address(0), P, image.Address(0))});
    }

    void* Function() const { return reinterpret_cast<void*>(image.Address(kFunction)); }

    Pages image{1};
    void* trampoline = nullptr;
    void* const replacement = reinterpret_cast<void*>(0x7ff712340000);
};

TEST_F(HookObject, CreatedHookIsReportedAndSwitchedOn) {
    void* const fromLibrary = reinterpret_cast<void*>(0x5000);
    fakehook::SetCreateResult(Function(), 0, fromLibrary);

    UMinHook hook("CameraTick", kMarker, 6, replacement, &trampoline);

    EXPECT_EQ(hook.status, HookStatus::SUCCESS);
    EXPECT_EQ(hook.minhookStatus, 0);
    EXPECT_EQ(hook.target, Function());
    EXPECT_EQ(hook.name, "CameraTick");
    EXPECT_TRUE(hook.enabled.load());
    EXPECT_EQ(trampoline, fromLibrary);
    EXPECT_EQ(fakehook::CallNames(), (std::vector<std::string>{"MH_CreateHook", "MH_EnableHook"}));
    EXPECT_EQ(fakehook::Calls()[1].target, Function());
    EXPECT_EQ(LogLines().back(), "Created hook: CameraTick " + Ptr(Function()) + " (base+0x800)");
}

TEST_F(HookObject, MissingSignatureMakesNoLibraryCallButIsSwitchedOn) {
    UMinHook hook("PivotOffset", "DE AD BE EF", 6, replacement, &trampoline);

    EXPECT_EQ(hook.status, HookStatus::PATTERN_NOT_FOUND);
    EXPECT_EQ(hook.target, nullptr);
    // The flag records that switching on was dealt with, not that the hook is live: it is set here
    // though there is no target and no library call. Whether a hook works is told by status.
    EXPECT_TRUE(hook.enabled.load());
    EXPECT_TRUE(fakehook::Calls().empty());
    EXPECT_EQ(LogLines().back(), "Cannot create hook: PivotOffset PATTERN_NOT_FOUND");
}

TEST_F(HookObject, RefusedHookCarriesTheLibrarysTextAndIsStillSwitchedOn) {
    fakehook::SetCreateResult(Function(), 9);
    fakehook::SetStatusText(9, "MH_ERROR_MEMORY_ALLOC");

    UMinHook hook("ScalarInterp", kMarker, 6, replacement, &trampoline);

    EXPECT_EQ(hook.status, HookStatus::MINHOOK_ERROR);
    EXPECT_EQ(hook.minhookStatus, 9);
    EXPECT_EQ(hook.target, Function());
    EXPECT_EQ(trampoline, nullptr);
    EXPECT_TRUE(hook.enabled.load());
    // The enable call is made even after a refused creation; the text lookup between the two
    // supplies the end of the log line.
    EXPECT_EQ(fakehook::CallNames(),
              (std::vector<std::string>{"MH_CreateHook", "MH_StatusToString", "MH_EnableHook"}));
    EXPECT_EQ(LogLines().back(), "Cannot create hook: ScalarInterp MINHOOK_ERROR.MH_ERROR_MEMORY_ALLOC");
}

TEST_F(HookObject, OmittedOffsetIsZero) {
    UMinHook hook("NoOffset", kMarker, replacement, &trampoline);
    // At offset 0 the byte is 0x51, not a branch, so the match itself, at 0x200, is the target.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(hook.target), image.Address(kMatch));
}

TEST_F(HookObject, PairsThatAreNotHexBytesAreNamed) {
    UMinHook hook("Typo", "51 4D 4G 4F", replacement, &trampoline);
    EXPECT_EQ(LogLines().front(), "Signature of \"Typo\" has pairs that are not hex bytes: 4G");
}

TEST_F(HookObject, StatusTexts) {
    fakehook::SetStatusText(11, "MH_ERROR_MODULE_NOT_FOUND");
    UMinHook hook("Status", "DE AD", replacement, &trampoline);
    const struct {
        int32_t status, minhookStatus;
        const char* text;
    } cases[] = {
        {0, 0, "SUCCESS"},
        {1, 0, "PATTERN_NOT_FOUND"},
        {3, 11, "MINHOOK_ERROR.MH_ERROR_MODULE_NOT_FOUND"},
        {3, 12, "MINHOOK_ERROR.MH_ERROR_TEST"},
        {2, 0, "UNKNOWN_ERROR"},
        {-1, 0, "UNKNOWN_ERROR"},
    };
    // One hook is reused with its fields overwritten, since the text is worked out from them at
    // each call. Status 3 appends the library's text; code 12 has none set and gets the fake's
    // MH_ERROR_TEST.
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        hook.status = static_cast<HookStatus>(c.status);
        hook.minhookStatus = c.minhookStatus;
        EXPECT_EQ(hook.GetStatusString(), c.text);
    }
}

TEST_F(HookObject, SwitchedOnOnlyOnce) {
    UMinHook hook("Once", kMarker, 6, replacement, &trampoline);
    // The constructor has already switched the hook on, so both calls must find the flag set and
    // return without a library call.
    hook.EnsureEnabled();
    hook.EnsureEnabled();
    EXPECT_EQ(fakehook::CallNames(), (std::vector<std::string>{"MH_CreateHook", "MH_EnableHook"}));
}

TEST_F(HookObject, MovedFromHookIsNamelessAndDestroyingEitherTouchesNothing) {
    fakehook::SetCreateResult(Function(), 7);
    {
        UMinHook source("GetInterpResult", kMarker, 6, replacement, &trampoline);
        source.chainDepth = 2;  // as if chained, to see it travel
        // Three calls so far: create, status text, enable. The count must hold when moved dies,
        // and the full list after the outer block shows that destroying source adds none either.
        const auto before = fakehook::Calls().size();
        {
            UMinHook moved(std::move(source));
            EXPECT_EQ(source.name, "");
            EXPECT_EQ(moved.name, "GetInterpResult");
            EXPECT_EQ(moved.status, HookStatus::MINHOOK_ERROR);
            EXPECT_EQ(moved.minhookStatus, 7);
            EXPECT_EQ(moved.target, Function());
            EXPECT_EQ(moved.chainDepth, 2);
            EXPECT_TRUE(moved.enabled.load());
            // The lock is the new object's own.
            EXPECT_TRUE(moved.mutex.try_lock());
            moved.mutex.unlock();
        }
        EXPECT_EQ(fakehook::Calls().size(), before);
    }
    EXPECT_EQ(fakehook::CallNames(),
              (std::vector<std::string>{"MH_CreateHook", "MH_StatusToString", "MH_EnableHook"}));
}

TEST_F(HookObject, GrowingTheListMovesHooksWithoutLibraryCalls) {
    std::vector<UMinHook> list;
    // Each push moves a temporary in and destroys it, and the vector moves its elements again
    // whenever it outgrows its storage. A destructor that disabled its hook would switch off live
    // ones here.
    for (int i = 0; i < 9; ++i) list.push_back(UMinHook("Hook" + std::to_string(i), kMarker, 6, replacement, &trampoline));
    const auto calls = fakehook::CallNames();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "MH_DisableHook"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "MH_EnableHook"), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(list[i].name, "Hook" + std::to_string(i));
        EXPECT_TRUE(list[i].enabled.load());
    }
}

// Counts its switchings; the yield widens the window an unlocked check would lose in.
struct Switch : UToggleable {
    std::atomic<int> enables{0};
    void Enable() override {
        ++enables;
        std::this_thread::yield();
    }
};

TEST(Toggleable, SwitchedOnOnceWhenManyThreadsAskAtOnce) {
    for (int round = 0; round < 50; ++round) {
        Switch s;
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) threads.emplace_back([&] { s.EnsureEnabled(); });
        // The threads hold a reference to s, so they are joined before it is read or a failed
        // ASSERT leaves the round.
        for (auto& t : threads) t.join();
        ASSERT_EQ(s.enables.load(), 1);
        ASSERT_TRUE(s.enabled.load());
    }
}

TEST(Toggleable, MoveCarriesTheFlagButNotTheLock) {
    Switch on;
    on.EnsureEnabled();
    Switch off;
    // off stays locked by this thread during the move, so the move may neither take the source's
    // mutex nor pass on its locked state.
    std::lock_guard<std::mutex> held(off.mutex);
    struct Moved : UToggleable {
        explicit Moved(UToggleable&& from) : UToggleable(std::move(from)) {}
    };
    Moved fromOn(std::move(on)), fromOff(std::move(off));
    EXPECT_TRUE(fromOn.enabled.load());
    EXPECT_FALSE(fromOff.enabled.load());
    EXPECT_TRUE(fromOff.mutex.try_lock());
    fromOff.mutex.unlock();
}

}  // namespace

}  // namespace qm

/*
 * Makes single hooks against a one-page host image and a scripted hooking library, and checks the
 * result from three sides: the returned MadeHook, the library calls recorded, and the log. Install
 * starts from signature text and so covers the search, while MakeHook is handed the match
 * addresses directly. Both use the fixture's trampoline and replacement, and library results must
 * be scripted for a target before the hook is made. The last test checks only the status texts.
 */
#include <gtest/gtest.h>

#include "HookTestSupport.h"

namespace qm {

using namespace hooktest;

namespace {

const size_t P = 4096;
constexpr const char* kMarker = "51 4D 48 4F 4F 4B";
// The three places lie far enough apart that the marker, the function's bytes and the relay never
// overlap within the page.
constexpr size_t kMatch = 0x200, kFunction = 0x800, kRelay = 0xC00;

// A host image of one page: the signature at kMatch, a call to kFunction
// right behind it.
class HookObject : public HookWorld {
protected:
    void SetUp() override {
        HookWorld::SetUp();
        image.Write(kMatch, Hex(kMarker));
        // The marker is six bytes long, so offset 6 lands on this call at 0x206. A call is five
        // bytes and counts from its end: 0x800 - 0x20B gives a displacement of 0x5F5.
        image.Write(kMatch + 6, Branch(0xE8, image.Address(kMatch + 6), image.Address(kFunction)));
        image.Write(kFunction, Hex("48 89 5C 24 08 57"));
        DeclareHost(image.Address(0), P, {Region(image.Address(0), P, image.Address(0))});
    }

    void* Function() const { return reinterpret_cast<void*>(image.Address(kFunction)); }
    std::vector<uintptr_t> Matches() const { return {image.Address(kMatch)}; }
    // Offset 6 leads through the call to kFunction. The request carries the address of the
    // fixture's trampoline, so it must not outlive the fixture.
    HookRequest Request(const char* name = "CameraTick") { return {name, 6, replacement, &trampoline}; }

    Pages image{1};
    void* trampoline = nullptr;
    // No test calls this address; it is only passed on and compared, so nothing has to be mapped
    // there.
    void* const replacement = reinterpret_cast<void*>(0x7ff712340000);
};

TEST_F(HookObject, CreatedHookIsReportedAndSwitchedOn) {
    void* const fromLibrary = reinterpret_cast<void*>(0x5000);
    // Status 0 is success, and the third argument is what the library hands back as the
    // trampoline.
    fakehook::SetCreateResult(Function(), 0, fromLibrary);

    const MadeHook made = Install("CameraTick", kMarker, 6, replacement, &trampoline);

    EXPECT_FALSE(made.error.has_value());
    EXPECT_EQ(made.hook.target, Function());
    EXPECT_EQ(made.hook.name, "CameraTick");
    EXPECT_EQ(made.hook.replacement, replacement);
    EXPECT_EQ(made.hook.trampoline, &trampoline);
    EXPECT_EQ(trampoline, fromLibrary);
    // Create has to come before enable, and both must name the same target.
    EXPECT_EQ(fakehook::CallNames(), (std::vector<std::string>{"MH_CreateHook", "MH_EnableHook"}));
    EXPECT_EQ(fakehook::Calls()[1].target, Function());
    EXPECT_EQ(LogLines().back(), "Created hook: CameraTick " + Ptr(Function()) + " (base+0x800)");
}

// What the watchdog compares with later: the bytes from before the patch.
TEST_F(HookObject, TheFunctionsOwnBytesAreKeptBeforeThePatch) {
    // With a relay set, the fake library writes a real jump over the function's start, so bytes
    // read after the patch would begin with E9 and not with 48.
    fakehook::SetRelay(Function(), image.base + kRelay);

    const MadeHook made = MakeHook(Request(), Matches());

    ASSERT_TRUE(made.hook.original.has_value());
    const std::vector<uint8_t> kept(made.hook.original->begin(), made.hook.original->end());
    // Five bytes are kept, the length of an E9 jump; the sixth byte of the function, 57, is not
    // among them.
    EXPECT_EQ(kept, Hex("48 89 5C 24 08"));
    EXPECT_EQ(image.base[kFunction], 0xE9) << "the patch is in place";
}

TEST_F(HookObject, MissingSignatureMakesNoLibraryCall) {
    // These four bytes are nowhere in the image, so the search ends without a match and the target
    // stays null.
    const MadeHook made = Install("PivotOffset", "DE AD BE EF", 6, replacement, &trampoline);

    ASSERT_TRUE(made.error.has_value());
    EXPECT_EQ(made.error->Status(), HookStatus::PATTERN_NOT_FOUND);
    EXPECT_EQ(made.hook.name, "PivotOffset");
    EXPECT_EQ(made.hook.target, nullptr);
    EXPECT_TRUE(fakehook::Calls().empty());
    EXPECT_EQ(LogLines().back(), "Cannot create hook: PivotOffset PATTERN_NOT_FOUND");
}

// Refused, it is not switched on: there is nothing the library could enable.
// It keeps its target, where the watchdog goes on applying it.
TEST_F(HookObject, RefusedHookCarriesTheLibrarysTextAndKeepsItsTarget) {
    fakehook::SetCreateResult(Function(), 9);
    fakehook::SetStatusText(9, "MH_ERROR_MEMORY_ALLOC");

    const MadeHook made = Install("ScalarInterp", kMarker, 6, replacement, &trampoline);

    ASSERT_TRUE(made.error.has_value());
    EXPECT_EQ(made.error->step, HookError::Step::kCreate);
    EXPECT_EQ(made.error->minhookStatus, 9);
    EXPECT_EQ(made.hook.target, Function());
    // The bytes are there although creation failed, so a refused hook still has something to be
    // compared with.
    EXPECT_TRUE(made.hook.original.has_value());
    EXPECT_EQ(trampoline, nullptr);
    // The status text is asked for after the refusal, and MH_EnableHook must not appear at all.
    EXPECT_EQ(fakehook::CallNames(), (std::vector<std::string>{"MH_CreateHook", "MH_StatusToString"}));
    EXPECT_EQ(LogLines().back(), "Cannot create hook: ScalarInterp MINHOOK_ERROR.MH_ERROR_MEMORY_ALLOC");
}

// The library made the hook but would not switch it on: both said, in that
// order, and the hook counts as not in place.
TEST_F(HookObject, EnableRefusedAfterCreateIsReported) {
    fakehook::SetRelay(Function(), image.base + kRelay);
    // Creation keeps its default success; only the enable step returns 10, which tells kEnable
    // apart from kCreate.
    fakehook::SetEnableResult(Function(), 10);
    fakehook::SetStatusText(10, "MH_ERROR_MEMORY_PROTECT");

    const MadeHook made = Install("PivotPosInterp", kMarker, 6, replacement, &trampoline);

    ASSERT_TRUE(made.error.has_value());
    EXPECT_EQ(made.error->step, HookError::Step::kEnable);
    EXPECT_EQ(made.error->Text(), "MINHOOK_ERROR.MH_ERROR_MEMORY_PROTECT");
    EXPECT_EQ(made.hook.target, Function());
    EXPECT_EQ(image.base[kFunction], 0x48) << "nothing written";
    const auto lines = LogLines();
    // Stops the test here if there are fewer than two lines, since size() - 2 would wrap around
    // and index far outside the vector.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Created hook: PivotPosInterp " + Ptr(Function()) + " (base+0x800)");
    EXPECT_EQ(lines.back(), "Cannot enable hook: PivotPosInterp MINHOOK_ERROR.MH_ERROR_MEMORY_PROTECT");
}

TEST_F(HookObject, OnlyTheFirstMatchIsUsedAndAnOmittedOffsetIsZero) {
    // With the offset left out the target is the match itself, where the marker's first byte 51 is
    // no jump to follow. An offset of 6 would have ended at kFunction instead.
    HookRequest request{"NoOffset", {}, replacement, &trampoline};
    const MadeHook made = MakeHook(request, std::vector<uintptr_t>{image.Address(kMatch), image.Address(0x300)});
    EXPECT_EQ(reinterpret_cast<uintptr_t>(made.hook.target), image.Address(kMatch));
    // One create and one enable: the second match at 0x300 gets no calls of its own.
    ASSERT_EQ(fakehook::Calls().size(), 2u);
    EXPECT_EQ(fakehook::Calls()[0].target, made.hook.target);
}

TEST_F(HookObject, PairsThatAreNotHexBytesAreNamed) {
    Install("Typo", "51 4D 4G 4F", 0, replacement, &trampoline);
    // Only the bad pair is named, and the line comes first in the log, ahead of those about the
    // search.
    EXPECT_EQ(LogLines().front(), "Signature of \"Typo\" has pairs that are not hex bytes: 4G");
}

TEST_F(HookObject, StatusTexts) {
    fakehook::SetStatusText(11, "MH_ERROR_MODULE_NOT_FOUND");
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
    // The library's status matters only for status 3. Code 12 has no text set here, so the fake
    // library's own MH_ERROR_TEST shows up; 2 and -1 stand for values without a text.
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StatusText(static_cast<HookStatus>(c.status), c.minhookStatus), c.text);
    }
    EXPECT_EQ((HookError{HookError::Step::kSearch}).Text(), "PATTERN_NOT_FOUND");
    EXPECT_EQ((HookError{HookError::Step::kCreate, 11}).Text(), "MINHOOK_ERROR.MH_ERROR_MODULE_NOT_FOUND");
}

}  // namespace

}  // namespace qm

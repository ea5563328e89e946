#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "FakeOs.h"
#include "camera/Camera.h"
#include "camera/Tuning.h"
#include "config/KeyName.h"
#include "config/Settings.h"
#include "config/SettingsLoad.h"
#include "core/GamePad.h"
#include "core/KeyTask.h"
#include "core/TuningKeys.h"

namespace qm {

namespace {

constexpr int kVkControl = 0x11;
// The file beside the module, as the module names it ("<mods>\\Quillmoor.ini":
// natively one file of that name in the sandbox).
constexpr const char* kModuleFile = "mods\\Quillmoor.ini";

constexpr int kPageUp = 0x21, kPageDown = 0x22, kEnd = 0x23, kHome = 0x24, kInsert = 0x2D;

// A gamepad in slot 0 whose buttons the test sets; the other slots empty.
uint16_t padButtons = 0;
uint8_t padLeftTrigger = 0;
int padReads[kPadSlots] = {};

uint32_t QM_HOSTCALL FakeXInputGetState(uint32_t slot, XInputState* state) {
    ++padReads[slot];
    if (slot != 0) return 1167;  // ERROR_DEVICE_NOT_CONNECTED
    *state = {};
    state->Gamepad.wButtons = padButtons;
    state->Gamepad.bLeftTrigger = padLeftTrigger;
    return kXInputSuccess;
}

class KeyTask : public configtest::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        fakeos::Reset();
        fakeos::SetProc("XInputGetState", reinterpret_cast<void*>(&FakeXInputGetState));
        padButtons = 0;
        padLeftTrigger = 0;
        for (int& n : padReads) n = 0;
        fovTuning.store(kUntuned);
        distanceTuning.store(kUntuned);
        adjustmentsOn.store(true);
        // A save that found no file beside the module would write into the
        // fallback; none of the tests' files is in the current directory.
        sandbox.EnterDirectory("cwd");
        poll.moduleDirectory = sandbox.Path("mods");
        poll.fallbackSettings = sandbox.Path("attach/Quillmoor.ini");
    }
    void TearDown() override {
        fovTuning.store(kUntuned);
        distanceTuning.store(kUntuned);
        adjustmentsOn.store(true);
        fakeos::Reset();
        SettingsTest::TearDown();
    }

    // A key pressed between two looks and let go again.
    uint32_t Tap(int virtualKey) {
        fakeos::SetKeyState(virtualKey, 0x0001);
        return PollKeys(poll);
    }

    std::vector<std::string> Log() const { return sandbox.LogMessagesBesidesSummary(); }

    KeyPoll poll;
};

TEST_F(KeyTask, EachKeyStepsItsValueAndLogsTheValueInForce) {
    ChangeSettings([&](Settings& s) {
        s.fovMultiplier = 2.0f;
        s.distanceStep = 1.25f;
        s.fovUpKey = kPageUp;
        s.fovDownKey = kPageDown;
        s.distanceOutKey = kEnd;
        s.distanceInKey = kHome;
        s.resetKey = kCtrl | kHome;
    });
    PollKeys(poll);  // the first look only learns the keys

    EXPECT_EQ(Tap(kPageUp), ActionBit(KeyAction::kFovUp));
    EXPECT_EQ(Tap(kPageUp), ActionBit(KeyAction::kFovUp));
    EXPECT_EQ(Tap(kEnd), ActionBit(KeyAction::kDistanceOut));
    EXPECT_EQ(Tap(kPageDown), ActionBit(KeyAction::kFovDown));
    EXPECT_EQ(FovInForce(2.0f), 2.0f * (1.05f * 1.05f / 1.05f));
    EXPECT_EQ(DistanceInForce(1.0f), 1.25f);
    // Ctrl+Home resets; Home alone is outdone by it while Ctrl is held.
    fakeos::SetKeyState(kVkControl, 0x8000);
    EXPECT_EQ(Tap(kHome), ActionBit(KeyAction::kReset));
    fakeos::SetKeyState(kVkControl, 0);
    EXPECT_EQ(FovInForce(2.0f), 2.0f);
    EXPECT_EQ(DistanceInForce(1.0f), 1.0f);
    EXPECT_EQ(Tap(kHome), ActionBit(KeyAction::kDistanceIn));

    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "Field of view x2.1 (key PageUp)",
                         "Field of view x2.2 (key PageUp)",
                         "Distance x1.25 (key End)",
                         "Field of view x2.1 (key PageDown)",
                         "Field of view x2 and distance x1, as the file gives them (key Ctrl+Home)",
                         "Distance x0.8 (key Home)",
                     }));
}

TEST_F(KeyTask, StepsStopAtTheBoundAndAStepNotAboveOneIsTheBuiltInStep) {
    ChangeSettings([&](Settings& s) { s.fovStep = 0.5f; s.fovUpKey = kPageUp; s.fovDownKey = kPageDown; });
    PollKeys(poll);
    const auto atBound = [&] { return !Log().empty() && Log().back().find("as far as") != std::string::npos; };
    int presses = 0;
    while (presses < 100 && !atBound()) Tap(kPageUp), ++presses;
    // 1.05 to the 47th is 9.91, to the 48th 10.4.
    EXPECT_EQ(presses, 48);
    EXPECT_EQ(Log().back(), "Field of view x9.91 (key PageUp): as far as the keys go");
    EXPECT_LE(FovInForce(1.0f), kMostTuned);
    // Down again from there is allowed at once.
    Tap(kPageDown);
    EXPECT_EQ(Log().back(), "Field of view x9.43 (key PageDown)");
}

TEST_F(KeyTask, AFactorLapsesWhenTheFileGivesANewValue) {
    ChangeSettings([&](Settings& s) { s.fovMultiplier = 2.0f; s.fovUpKey = kPageUp; });
    PollKeys(poll);
    Tap(kPageUp);
    EXPECT_EQ(FovInForce(settings.Read()->fovMultiplier), 2.1f);
    ChangeSettings([&](Settings& s) { s.fovMultiplier = 3.0f; });
    EXPECT_EQ(FovInForce(settings.Read()->fovMultiplier), 3.0f);
    // The next press steps from the new value.
    Tap(kPageUp);
    EXPECT_EQ(FovInForce(settings.Read()->fovMultiplier), 3.0f * 1.05f);
}

// The save writes the values in force; the load that follows gives exactly
// them, so the camera sees no change at any point.
TEST_F(KeyTask, SaveWritesTheValuesInForceAndTheReloadGivesExactlyThem) {
    const std::string before =
        "; my settings\r\n[common]\r\nfov-multiplier = 1.5 ; wide\r\ndistance = d*2\r\n\r\n[keys]\r\n"
        "fov-up = PageUp\r\ndistance-out = End\r\nsave = Insert\r\n";
    const std::string path = sandbox.Write(kModuleFile, before);
    ASSERT_TRUE(TryLoadSettings(path).Accepted());
    PollKeys(poll);
    for (int i = 0; i < 3; ++i) Tap(kPageUp);
    Tap(kEnd);
    const float fov = FovInForce(settings.Read()->fovMultiplier);
    const float distance = DistanceInForce(settings.Read()->distanceMultiplier);
    EXPECT_EQ(fov, 1.5f * (1.05f * 1.05f * 1.05f));
    EXPECT_EQ(Tap(kInsert), ActionBit(KeyAction::kSave));

    const std::string saved = sandbox.Read(kModuleFile);
    EXPECT_EQ(saved, "; my settings\r\n[common]\r\nfov-multiplier = " + SavedMultiplier(fov) +
                         " ; wide\r\ndistance = d*2\r\ndistance-multiplier = " + SavedMultiplier(distance) +
                         "\r\n\r\n[keys]\r\nfov-up = PageUp\r\ndistance-out = End\r\nsave = Insert\r\n");
    EXPECT_EQ(Log().back(), "Saved field of view x1.74 and distance x1.05 into " + path + " (key Insert)");
    ASSERT_TRUE(TryLoadSettings(path).Accepted());
    EXPECT_EQ(FovInForce(settings.Read()->fovMultiplier), fov);
    EXPECT_EQ(DistanceInForce(settings.Read()->distanceMultiplier), distance);

    // Nothing pressed since: nothing to save, nothing written.
    fakeos::Reset();
    Tap(kInsert);
    EXPECT_EQ(Log().back(), "Nothing to save: field of view x1.74 and distance x1.05 are the file's (key Insert)");
    EXPECT_TRUE(fakeos::FileSteps().empty());
}

TEST_F(KeyTask, ASaveThatCannotBeMadeSaysWhyAndLeavesTheFile) {
    const std::string before = "[common]\nfov-multiplier = 1\nstray words\n";
    const std::string path = sandbox.Write(kModuleFile, before);
    ChangeSettings([&](Settings& s) { s.fovUpKey = kPageUp; s.saveKey = kInsert; });
    PollKeys(poll);
    Tap(kPageUp);
    Tap(kInsert);
    EXPECT_EQ(Log().back(), "Cannot save the settings (key Insert): " + path +
                                " is rejected as it stands (line 3), so the game would not read what is saved; fix "
                                "that line first");
    EXPECT_EQ(sandbox.Read(kModuleFile), before);
    EXPECT_EQ(FovInForce(settings.Read()->fovMultiplier), 1.05f) << "the keys' value stays in force";
}

// The file the first load fell back to, not whichever folder is current by
// the time of the press; with neither, a new file beside the module.
TEST_F(KeyTask, SaveGoesToTheFirstLoadsFallbackWhenNoFileIsBesideTheModule) {
    sandbox.Write("attach/Quillmoor.ini", "[common]\ny-offset = 1\n");
    sandbox.Write("cwd/Quillmoor.ini", "[common]\ny-offset = 2\n");
    ChangeSettings([&](Settings& s) { s.fovUpKey = kPageUp; s.saveKey = kInsert; });
    PollKeys(poll);
    Tap(kPageUp);
    Tap(kInsert);
    EXPECT_EQ(sandbox.Read("attach/Quillmoor.ini"), "[common]\ny-offset = 1\nfov-multiplier = 1.05\n");
    EXPECT_EQ(sandbox.Read("cwd/Quillmoor.ini"), "[common]\ny-offset = 2\n");
    EXPECT_FALSE(std::filesystem::exists(sandbox.Path(kModuleFile)));

    sandbox.Remove("attach/Quillmoor.ini");
    Tap(kInsert);
    EXPECT_EQ(sandbox.Read(kModuleFile), "[common]\nfov-multiplier = 1.05\n");
    EXPECT_EQ(sandbox.Read("cwd/Quillmoor.ini"), "[common]\ny-offset = 2\n");
}

struct PadLook {
    uint16_t buttons;
    uint32_t ran;
};

// Chords count once as they come to be held whole; the one asking for more
// wins over one inside it pressed at the same look.
TEST_F(KeyTask, GamepadChordsCountOncePerPress) {
    ChangeSettings([&](Settings& s) {
        s.fovUpKey = KeyCodeFromName("Pad:DPadUp");
        s.saveKey = KeyCodeFromName("Pad:Back+DPadUp");
        s.toggleKey = KeyCodeFromName("Pad:LT+A");
    });
    const uint32_t up = ActionBit(KeyAction::kFovUp), save = ActionBit(KeyAction::kSave),
                   toggle = ActionBit(KeyAction::kToggle);
    const PadLook looks[] = {
        {0x0000, 0},  {0x0001, up},   {0x0001, 0},    {0x0000, 0},   {0x0020, 0},
        {0x0021, save}, {0x0021, 0},  {0x0020, 0},    {0x0021, save}, {0x0000, 0},
        {0x0021, save}, {0x0001, 0},  {0x0000, 0},    {0x1000, 0},
    };
    for (size_t i = 0; i < std::size(looks); ++i) {
        SCOPED_TRACE("look " + std::to_string(i));
        padButtons = looks[i].buttons;
        EXPECT_EQ(PollKeys(poll), looks[i].ran);
    }
    padLeftTrigger = kTriggerThreshold + 1;
    EXPECT_EQ(PollKeys(poll), toggle);
    EXPECT_FALSE(adjustmentsOn.load());
    EXPECT_EQ(Log().front(), "Gamepad chords are read through xinput1_4.dll");
    EXPECT_EQ(Log().back(), "Toggle key Pad:LT+A pressed: camera adjustments off, the camera is the game's own");
}

TEST_F(KeyTask, EmptySlotsAreReadAboutOnceASecondAndPadsOnlyWhenAChordIsNamed) {
    ChangeSettings([&](Settings& s) { s.fovUpKey = kPageUp; });
    for (int i = 0; i < 10; ++i) PollKeys(poll);
    EXPECT_EQ(padReads[0], 0);
    EXPECT_TRUE(fakeos::LoadedLibraries().empty());

    ChangeSettings([&](Settings& s) { s.fovUpKey = KeyCodeFromName("Pad:A"); });
    const int looks = 2 * kEmptySlotLooks + 2;
    for (int i = 0; i < looks; ++i) PollKeys(poll);
    EXPECT_EQ(padReads[0], looks);
    // At the first look and again after kEmptySlotLooks more.
    EXPECT_EQ(padReads[1], 2);
    EXPECT_EQ(fakeos::LoadedLibraries(), std::vector<std::string>{"xinput1_4.dll"});
}

TEST_F(KeyTask, WithoutXInputOneLineSaysSoAndKeyboardKeysStillWork) {
    for (const char* name : {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"})
        fakeos::SetLibraryMissing(name, true);
    ChangeSettings([&](Settings& s) { s.fovUpKey = KeyCodeFromName("Pad:A"); s.fovDownKey = kPageDown; });
    PollKeys(poll);
    padButtons = 0x1000;
    EXPECT_EQ(PollKeys(poll), 0u);
    EXPECT_EQ(Tap(kPageDown), ActionBit(KeyAction::kFovDown));
    EXPECT_EQ(fakeos::LoadedLibraries(),
              (std::vector<std::string>{"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"}));
    EXPECT_EQ(Log(), (std::vector<std::string>{"No XInput library loads (xinput1_4.dll, xinput1_3.dll, "
                                               "xinput9_1_0.dll): gamepad chords do nothing, keyboard keys still work",
                                               "Field of view x0.952 (key PageDown)"}));

    // The second of the three serves when the first is missing.
    fakeos::SetLibraryMissing("xinput1_3.dll", false);
    KeyPoll another;
    PollKeys(another);
    EXPECT_EQ(Log().back(), "Gamepad chords are read through xinput1_3.dll");
}

TEST_F(KeyTask, PressesWhileAnotherProgramIsInFrontDoNothing) {
    ChangeSettings([&](Settings& s) { s.fovUpKey = kPageUp; s.fovDownKey = KeyCodeFromName("Pad:B"); });
    PollKeys(poll);
    fakeos::SetForegroundProcess(777);
    padButtons = 0x2000;
    EXPECT_EQ(Tap(kPageUp), 0u);
    EXPECT_EQ(FovInForce(1.0f), 1.0f);
    EXPECT_TRUE(Log().empty() || Log().back().rfind("Gamepad", 0) == 0);
    // Still held when the game comes back in front: no press.
    fakeos::SetForegroundProcess(fakeos::kOwnProcessId);
    EXPECT_EQ(PollKeys(poll), 0u);
}

}  // namespace

}  // namespace qm

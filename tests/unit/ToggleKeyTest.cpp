#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CameraTestSupport.h"
#include "ConfigTestSupport.h"
#include "FakeOs.h"
#include "camera/Camera.h"
#include "config/Settings.h"
#include "config/SettingsLoad.h"
#include "config/KeyName.h"
#include "core/KeyTask.h"

namespace qm {

namespace {

bool PollToggleKey(KeyPoll& poll) { return (PollKeys(poll) & ActionBit(KeyAction::kToggle)) != 0; }

class TogglePolling : public testing::Test {
protected:
    void SetUp() override {
        fakeos::Reset();
        RestoreBuiltIns();
        adjustmentsOn.store(true);
    }
    void TearDown() override {
        RestoreBuiltIns();
        adjustmentsOn.store(true);
        fakeos::Reset();
    }
    configtest::Sandbox sandbox;
};

// One look per step: the key's state then, whose window is in front, and
// what the look must do.
struct Look {
    uint16_t state;
    bool ours = true;
    bool switches = false;
};

struct PollCase {
    const char* name;
    std::vector<Look> looks;
};

const PollCase kPollCases[] = {
    {"PressAndHoldSwitchesOnce", {{0}, {0x8001, true, true}, {0x8000}, {0x8000}, {0}}},
    {"TwoPressesSwitchTwice", {{0}, {0x8001, true, true}, {0}, {0x8001, true, true}, {0}}},
    // Pressed and let go between two looks: only the low bit tells.
    {"QuickTapBetweenLooks", {{0}, {0x0001, true, true}, {0}, {0}}},
    {"OtherProgramInFront", {{0}, {0x8001, false}, {0x8000, true}, {0}, {0x8001, true, true}}},
    // Already down at the first look, e.g. held while the game started.
    {"HeldAtFirstLookIsNoPress", {{0x8001}, {0x8000}, {0}, {0x8001, true, true}}},
    {"NeverPressed", {{0}, {0}, {0}}},
};

void PrintTo(const PollCase& c, std::ostream* out) { *out << c.name; }

class TogglePollCases : public TogglePolling, public testing::WithParamInterface<PollCase> {};

TEST_P(TogglePollCases, APressInFrontFlipsTheAdjustments) {
    ChangeSettings([&](Settings& s) { s.toggleKey = 0x74; });
    KeyPoll poll;
    bool on = true;
    int switches = 0;
    for (size_t i = 0; i < GetParam().looks.size(); ++i) {
        const Look& look = GetParam().looks[i];
        SCOPED_TRACE("look " + std::to_string(i));
        fakeos::SetKeyState(0x74, look.state);
        fakeos::SetForegroundProcess(look.ours ? fakeos::kOwnProcessId : 777);
        EXPECT_EQ(PollToggleKey(poll), look.switches);
        if (look.switches) on = !on, ++switches;
        EXPECT_EQ(adjustmentsOn.load(), on);
    }
    std::vector<std::string> expected;
    for (int n = 0; n < switches; ++n)
        expected.push_back(n % 2 == 0 ? "Toggle key F5 pressed: camera adjustments off, the camera is the game's own"
                                      : "Toggle key F5 pressed: camera adjustments on");
    EXPECT_EQ(sandbox.LogMessages(), expected);
}

INSTANTIATE_TEST_SUITE_P(Looks, TogglePollCases, testing::ValuesIn(kPollCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TogglePolling, NoKeyReadsNoKeyAndANewKeyHeldWhileSavedIsNoPress) {
    KeyPoll poll;
    fakeos::SetKeyState(0x74, 0x8001);
    EXPECT_FALSE(PollToggleKey(poll));
    EXPECT_EQ(fakeos::KeyStateReads(), 0);

    // The file names F5 while it is held (the player saved with it down).
    ChangeSettings([&](Settings& s) { s.toggleKey = 0x74; });
    EXPECT_FALSE(PollToggleKey(poll));
    fakeos::SetKeyState(0x74, 0);
    EXPECT_FALSE(PollToggleKey(poll));
    // Another key replaces it: the old one's state no longer counts.
    ChangeSettings([&](Settings& s) { s.toggleKey = 'Q'; });
    fakeos::SetKeyState(0x74, 0x8001);
    EXPECT_FALSE(PollToggleKey(poll));
    fakeos::SetKeyState('Q', 0x8001);
    EXPECT_TRUE(PollToggleKey(poll));
    EXPECT_EQ(sandbox.LogMessages(),
              std::vector<std::string>{"Toggle key Q pressed: camera adjustments off, the camera is the game's own"});
    EXPECT_TRUE(adjustmentsOn.load() == false);
}

// A key with a modifier counts only while the modifier is held; held, the
// key without one counts too.
TEST_F(TogglePolling, AModifierInTheNameMustBeHeld) {
    constexpr int kVkControl = 0x11;
    ChangeSettings([&](Settings& s) { s.toggleKey = kCtrl | 0x74; });
    KeyPoll poll;
    EXPECT_FALSE(PollToggleKey(poll));
    fakeos::SetKeyState(0x74, 0x8001);
    EXPECT_FALSE(PollToggleKey(poll));
    fakeos::SetKeyState(0x74, 0);
    EXPECT_FALSE(PollToggleKey(poll));
    fakeos::SetKeyState(kVkControl, 0x8000);
    fakeos::SetKeyState(0x74, 0x8001);
    EXPECT_TRUE(PollToggleKey(poll));

    ChangeSettings([&](Settings& s) { s.toggleKey = 0x74; });
    fakeos::SetKeyState(0x74, 0);
    EXPECT_FALSE(PollToggleKey(poll));
    fakeos::SetKeyState(0x74, 0x8001);
    EXPECT_TRUE(PollToggleKey(poll));
    EXPECT_EQ(sandbox.LogMessages(),
              (std::vector<std::string>{"Toggle key Ctrl+F5 pressed: camera adjustments off, the camera is the game's own",
                                        "Toggle key F5 pressed: camera adjustments on"}));
}

class SwitchedOff : public cameratest::CameraFixture {};

float* QM_HOSTCALL HostPivotOffset(void* object, void*, float, void*, uint64_t, uint64_t) {
    return static_cast<float*>(object);
}

// Switched off, no camera is current during an update, so everything that
// acts on one passes through; the pivot offset, which acts outside updates
// too, adds nothing; the lock-on blend still follows the flag, so switching
// on again mixes the offset where the player's lock-on stands.
TEST_F(SwitchedOff, UpdatesPassThroughWhileTheBlendKeepsFollowing) {
    ChangeSettings([&](Settings& s) { s.yOffset = 0.5f; });
    PivotOffsetTrampoline = &HostPivotOffset;
    const host::PivotOffsetFn offset = &PivotOffsetDetour;
    cameratest::FakeCamera camera;
    camera.bytes[host::kLockOnFlag] = 1;
    lockOnBlend.store(0.0f);

    adjustmentsOn.store(false);
    uint8_t* during = reinterpret_cast<uint8_t*>(1);
    float vector[4] = {1, 2, 3, 4};
    cameratest::DuringUpdate(camera, [&] {
        during = currentCamera.load();
        offset(vector, nullptr, 0, nullptr, 0, 0);
    }, 0.5f);
    EXPECT_EQ(during, nullptr);
    EXPECT_EQ(vector[1], 2.0f);
    EXPECT_EQ(lockOnBlend.load(), 0.5f);

    adjustmentsOn.store(true);
    cameratest::DuringUpdate(camera, [&] {
        during = currentCamera.load();
        offset(vector, nullptr, 0, nullptr, 0, 0);
    }, 0.5f);
    EXPECT_EQ(during, camera.bytes);
    EXPECT_EQ(vector[1], 2.5f);
    EXPECT_EQ(lockOnBlend.load(), 0.75f);
}

// The loader: a name that is no key is logged and keeps the key in force.
TEST_F(TogglePolling, LoadReadsTheKeyAndKeepsItOverANameThatIsNoKey) {
    struct Step {
        const char* file;
        int key;
        std::vector<std::string> log;
    };
    const std::string names = ". Key names: " + KeyNameList();
    const Step steps[] = {
        {"[common]\nfov-multiplier = 2\n", kNoKey, {}},
        {"[common]\ntoggle-key = Help\n", kNoKey,
         {"Unknown key name in toggle-key: \"Help\"; it stays empty (no key)" + names}},
        {"[Common]\nToggle-Key = f8 ; the camera key\n", 0x77, {}},
        {"[common]\nfov-multiplier = 3\n", 0x77, {}},
        {"[common]\ntoggle-key = F25\n", 0x77, {"Unknown key name in toggle-key: \"F25\"; it stays F8" + names}},
        {"[common]\ntoggle-key = F1\ntoggle-key = F2\n", 0x77,
         {"Unknown key name in toggle-key: \"F1 F2\"; it stays F8" + names}},
        {"[common]\ntoggle-key = Ctrl+Home\n", kCtrl | 0x24, {}},
        // Empty is the built-in value: no key.
        {"[common]\ntoggle-key =\n", kNoKey, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.file);
        sandbox.Write("Quillmoor.ini", step.file);
        sandbox.Write("Quillmoor.log", "");
        LoadSettings(sandbox.Path("Quillmoor.ini"));
        EXPECT_EQ(settings.Read()->toggleKey, step.key);
        std::vector<std::string> unknown;
        for (const auto& line : sandbox.LogMessages())
            if (line.rfind("Unknown key name", 0) == 0) unknown.push_back(line);
        EXPECT_EQ(unknown, step.log);
    }
}

}  // namespace

}  // namespace qm

#include "core/KeyTask.h"

#include <bit>

#include "camera/Camera.h"
#include "config/ConfigWatch.h"
#include "config/KeyName.h"
#include "core/Module.h"
#include "core/TuningKeys.h"
#include "log/Logger.h"
#include "os/os.h"

namespace qm {

namespace {

constexpr uint16_t kDown = 0x8000;
constexpr uint16_t kPressedSinceLastLook = 0x0001;

constexpr int kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12;

// Windows reports "pressed since the last call" once per key, so a key two
// settings name is read once per look.
struct KeyStates {
    int keys[kKeyActions] = {};
    uint16_t states[kKeyActions] = {};
    size_t count = 0;

    uint16_t Of(int virtualKey) {
        for (size_t i = 0; i < count; ++i)
            if (keys[i] == virtualKey) return states[i];
        keys[count] = virtualKey;
        return states[count++] = os::AsyncKeyState(virtualKey);
    }
};

int ModifiersHeld() {
    return ((os::AsyncKeyState(kVkControl) & kDown) ? kCtrl : 0) |
           ((os::AsyncKeyState(kVkShift) & kDown) ? kShift : 0) | ((os::AsyncKeyState(kVkMenu) & kDown) ? kAlt : 0);
}

// What beyond the key itself must be held: the modifiers, or a chord's
// buttons.
int HeldWith(int code) { return IsPadChord(code) ? PadButtonsOf(code) : ModifiersOf(code); }

// Whether a and b are the same key or the same kind of chord, b asking for
// more to be held than a.
bool MoreOf(int a, int b) {
    if (IsPadChord(a) != IsPadChord(b)) return false;
    if (!IsPadChord(a) && VirtualKeyOf(a) != VirtualKeyOf(b)) return false;
    return (HeldWith(a) & HeldWith(b)) == HeldWith(a) && HeldWith(b) != HeldWith(a);
}

void ToggleAdjustments(const std::string& keyName) {
    const bool on = !adjustmentsOn.load(std::memory_order_relaxed);
    adjustmentsOn.store(on, std::memory_order_relaxed);
    if (on)
        Logger::Instance()->Log("Toggle key %s pressed: camera adjustments on", keyName.c_str());
    else
        Logger::Instance()->Log("Toggle key %s pressed: camera adjustments off, the camera is the game's own",
                                keyName.c_str());
}

void Run(KeyAction action, const std::string& keyName, const KeyPoll& poll) {
    switch (action) {
        case KeyAction::kToggle: ToggleAdjustments(keyName); break;
        case KeyAction::kFovUp: StepFov(true, keyName); break;
        case KeyAction::kFovDown: StepFov(false, keyName); break;
        case KeyAction::kDistanceOut: StepDistance(true, keyName); break;
        case KeyAction::kDistanceIn: StepDistance(false, keyName); break;
        case KeyAction::kReset: ResetTuning(keyName); break;
        case KeyAction::kSave: SaveTuning(poll.moduleDirectory, poll.fallbackSettings, keyName); break;
    }
}

}  // namespace

uint32_t PollKeys(KeyPoll& poll) {
    int codes[kKeyActions];
    bool anyChord = false;
    {
        const auto record = settings.Read();
        for (size_t i = 0; i < kKeyActions; ++i) {
            codes[i] = (*record).*kKeyBindings[i].key;
            anyChord = anyChord || IsPadChord(codes[i]);
        }
    }
    uint16_t pads[kPadSlots] = {};
    if (anyChord) ReadPads(poll.pads, pads);

    KeyStates keys;
    bool pressed[kKeyActions] = {};
    bool anyPressed = false;
    int modifiers = -1;  // read once, when a key goes down
    for (size_t i = 0; i < kKeyActions; ++i) {
        const int code = codes[i];
        KeyLook& look = poll.looks[i];
        if (code <= 0) {
            look = {code, false};
            continue;
        }
        bool down = false;
        bool wentDown = false;
        if (IsPadChord(code)) {
            const uint16_t chord = PadButtonsOf(code);
            for (const uint16_t held : pads) down = down || (held & chord) == chord;
            wentDown = down;
        } else {
            const uint16_t state = keys.Of(VirtualKeyOf(code));
            down = (state & kDown) != 0;
            wentDown = down || (state & kPressedSinceLastLook);
            if (wentDown && modifiers < 0) modifiers = ModifiersHeld();
            wentDown = wentDown && (ModifiersOf(code) & modifiers) == ModifiersOf(code);
        }
        // A key just named in the file, held while it was saved, is no press.
        pressed[i] = code == look.code && !look.wasDown && wentDown;
        anyPressed = anyPressed || pressed[i];
        look = {code, down};
    }
    if (!anyPressed) return 0;
    // Keys typed into another program's window are not meant for the game.
    if (os::ForegroundWindowProcessId() != os::CurrentProcessId()) return 0;

    uint32_t ran = 0;
    for (size_t i = 0; i < kKeyActions; ++i) {
        if (!pressed[i]) continue;
        bool outdone = false;
        for (size_t j = 0; j < kKeyActions; ++j) outdone = outdone || (pressed[j] && MoreOf(codes[i], codes[j]));
        if (outdone) continue;
        Run(kKeyBindings[i].action, KeyNameOf(codes[i]), poll);
        ran |= ActionBit(kKeyBindings[i].action);
    }
    return ran;
}

uint32_t KeyThread(void*) {
    KeyPoll poll;
    poll.moduleDirectory = GetModuleDirectory(moduleHandle);
    poll.fallbackSettings = loadDirectorySettings.path;
    for (;;) {
        PollKeys(poll);
        os::SleepMs(kKeyPollMs);
    }
}

}  // namespace qm

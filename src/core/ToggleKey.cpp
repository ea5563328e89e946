#include "core/ToggleKey.h"

#include "camera/Camera.h"
#include "config/Settings.h"
#include "config/KeyName.h"
#include "core/Module.h"
#include "log/Logger.h"
#include "os/os.h"

namespace qm {

namespace {

constexpr uint16_t kDown = 0x8000;
constexpr uint16_t kPressedSinceLastLook = 0x0001;

constexpr int kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12;

// Whether every modifier the key names is held; the key counts with more held.
bool ModifiersHeld(int code) {
    const int modifiers = ModifiersOf(code);
    return (!(modifiers & kCtrl) || (os::AsyncKeyState(kVkControl) & kDown)) &&
           (!(modifiers & kShift) || (os::AsyncKeyState(kVkShift) & kDown)) &&
           (!(modifiers & kAlt) || (os::AsyncKeyState(kVkMenu) & kDown));
}

}  // namespace

bool PollToggleKey(TogglePoll& poll) {
    const int key = settings.toggleKey.load(std::memory_order_relaxed);
    if (key <= 0) {
        poll = {key, false};
        return false;
    }
    if (IsPadChord(key)) {
        poll = {key, false};
        return false;
    }
    const uint16_t state = os::AsyncKeyState(VirtualKeyOf(key));
    const bool down = (state & kDown) != 0;
    // A key just named in the file, held while it was saved, is no press.
    const bool pressed =
        key == poll.key && !poll.wasDown && (down || (state & kPressedSinceLastLook)) && ModifiersHeld(key);
    poll = {key, down};
    // Keys typed into another program's window are not meant for the game.
    if (!pressed || os::ForegroundWindowProcessId() != os::CurrentProcessId()) return false;

    const bool on = !adjustmentsOn.load(std::memory_order_relaxed);
    adjustmentsOn.store(on, std::memory_order_relaxed);
    const std::string name = KeyNameOf(key);
    if (on)
        Logger::Instance()->Log("Toggle key %s pressed: camera adjustments on", name.c_str());
    else
        Logger::Instance()->Log("Toggle key %s pressed: camera adjustments off, the camera is the game's own",
                                name.c_str());
    return true;
}

uint32_t ToggleKeyThread(void*) {
    TogglePoll poll;
    for (;;) {
        PollToggleKey(poll);
        os::SleepMs(kTogglePollMs);
    }
}

}  // namespace qm

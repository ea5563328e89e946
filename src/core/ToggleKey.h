#pragma once
// The toggle key: polled from a task of its own (the game's keyboard is never
// hooked), it switches every camera adjustment off and on again while the
// game's window is in front.

#include <cstdint>

namespace qm {

// Often enough that a quick press is still seen as down.
inline constexpr uint32_t kTogglePollMs = 20;

struct TogglePoll {
    int key = 0;           // the key looked at last time
    bool wasDown = false;  // whether it was down then
};

// One look at the key in settings. A press (the key going down, or pressed and
// let go since the last look) while a window of this process is in front
// flips adjustmentsOn and logs the switch. Returns true when it switched.
bool PollToggleKey(TogglePoll& poll);

}  // namespace qm

#pragma once
// Gamepads, read through XInput, bound at run time: the first of the XInput
// libraries that loads, through the os seam, so the module imports nothing
// more than it did. Only the key task calls these, and only once a key
// setting names a gamepad chord.

#include <cstdint>

#include "platform.h"

namespace qm {

// XInput's shapes, as its documentation gives them.
struct XInputGamepad {
    uint16_t wButtons;
    uint8_t bLeftTrigger;
    uint8_t bRightTrigger;
    int16_t sThumbLX, sThumbLY, sThumbRX, sThumbRY;
};
struct XInputState {
    uint32_t dwPacketNumber;
    XInputGamepad Gamepad;
};
static_assert(sizeof(XInputState) == 16);
using XInputGetStateFn = uint32_t(QM_HOSTCALL*)(uint32_t userIndex, XInputState* state);

inline constexpr uint32_t kXInputSuccess = 0;
// XInput's four slots.
inline constexpr uint32_t kPadSlots = 4;
// Looks between two reads of a slot with no pad: on Windows a read of an
// empty slot searches for the device and costs far more than a connected
// one, so it is tried again about once a second rather than every look.
inline constexpr uint32_t kEmptySlotLooks = 50;
// How far a trigger must be pulled to count as held, XInput's own threshold.
inline constexpr uint8_t kTriggerThreshold = 30;

struct GamePads {
    bool bindTried = false;
    XInputGetStateFn getState = nullptr;
    bool connected[kPadSlots] = {};
    uint32_t looksUntilRead[kPadSlots] = {};
};

// The buttons held on each slot's pad now, as config/KeyName.h's chord bits
// (the triggers included); 0 for a slot with no pad. The first call binds
// XInput and logs which library it uses, or that none loads.
void ReadPads(GamePads& pads, uint16_t (&held)[kPadSlots]);

}  // namespace qm

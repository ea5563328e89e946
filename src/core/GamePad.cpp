/*
 * Turns XInput's state for each slot into chord bits, keeping the bound function, connection flags
 * and countdowns in the caller's GamePads from one look to the next.
 */
#include "core/GamePad.h"

#include "config/KeyName.h"
#include "log/Logger.h"
#include "os/Paths.h"
#include "os/os.h"

namespace qm {

namespace {

// Newest first: xinput1_4 comes with Windows 8 and later, xinput1_3 with the
// DirectX runtime, xinput9_1_0 with Windows Vista and 7.
constexpr const char* kLibraries[] = {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"};

void Bind(GamePads& pads) {
    // Set before the attempt, so a failed search is neither repeated nor logged again on later
    // looks.
    pads.bindTried = true;
    for (const char* name : kLibraries) {
        uint32_t error = 0;
        void* library = os::LoadLibraryNamed(Utf16(name), error);
        if (library == nullptr) continue;
        if (void* proc = os::FindProc(library, "XInputGetState")) {
            pads.getState = reinterpret_cast<XInputGetStateFn>(proc);
            Logger::Instance()->Log("Gamepad chords are read through %s", name);
            return;
        }
    }
    Logger::Instance()->Log(
        "No XInput library loads (xinput1_4.dll, xinput1_3.dll, xinput9_1_0.dll): gamepad chords do nothing, "
        "keyboard keys still work");
}

uint16_t Buttons(const XInputGamepad& pad) {
    // The trigger bits come only from the analog values: a pull of 30 leaves the bit clear, 31
    // sets it.
    uint16_t buttons = pad.wButtons & static_cast<uint16_t>(~(kPadLeftTrigger | kPadRightTrigger));
    if (pad.bLeftTrigger > kTriggerThreshold) buttons |= kPadLeftTrigger;
    if (pad.bRightTrigger > kTriggerThreshold) buttons |= kPadRightTrigger;
    return buttons;
}

}  // namespace

void ReadPads(GamePads& pads, uint16_t (&held)[kPadSlots]) {
    if (!pads.bindTried) Bind(pads);
    for (uint32_t slot = 0; slot < kPadSlots; ++slot) {
        // Cleared first, because both skips below leave the slot without writing it.
        held[slot] = 0;
        if (pads.getState == nullptr) continue;
        // After a failed read the next 50 looks only count down and the 51st reads again.
        if (!pads.connected[slot] && pads.looksUntilRead[slot] > 0) {
            --pads.looksUntilRead[slot];
            continue;
        }
        XInputState state{};
        pads.connected[slot] = pads.getState(slot, &state) == kXInputSuccess;
        if (pads.connected[slot])
            held[slot] = Buttons(state.Gamepad);
        else
            pads.looksUntilRead[slot] = kEmptySlotLooks;
    }
}

}  // namespace qm

#pragma once
// The names a player may give a key in the INI file, and the codes they
// stand for: a Windows virtual-key code with the modifiers held with it, or a
// chord of gamepad buttons. One int holds either, so a key setting is one
// whole value the key task reads without a lock.

#include <cstdint>
#include <string>

namespace qm {

// No key: the setting is off.
inline constexpr int kNoKey = 0;
// A name that is none of the names below.
inline constexpr int kUnknownKey = -1;

// A keyboard key's code: the virtual-key code in the low byte, and a bit for
// each modifier that must be held with it.
inline constexpr int kVirtualKeyMask = 0xFF;
inline constexpr int kCtrl = 0x100;
inline constexpr int kShift = 0x200;
inline constexpr int kAlt = 0x400;
inline constexpr int kModifierMask = kCtrl | kShift | kAlt;

// A gamepad chord's code: this bit, and the XInput button bits in the low 16
// (the two triggers, which XInput reports as analog values, take the two bits
// it leaves unused).
inline constexpr int kPadChord = 0x100000;
inline constexpr int kPadButtonMask = 0xFFFF;
inline constexpr uint16_t kPadLeftTrigger = 0x0400;
inline constexpr uint16_t kPadRightTrigger = 0x0800;

inline bool IsPadChord(int code) { return code > 0 && (code & kPadChord) != 0; }
inline uint16_t PadButtonsOf(int code) { return static_cast<uint16_t>(code & kPadButtonMask); }
inline int VirtualKeyOf(int code) { return IsPadChord(code) ? 0 : code & kVirtualKeyMask; }
inline int ModifiersOf(int code) { return IsPadChord(code) ? 0 : code & kModifierMask; }

// Any case, blanks around the parts allowed; the empty name is kNoKey:
// - a key by its usual name (F1-F24, A-Z, 0-9, Numpad0-Numpad9, NumpadAdd,
//   PageUp, Insert, Left, Mouse4, ...), with any of Ctrl+, Shift+ and Alt+
//   in front ("Ctrl+Shift+F5");
// - "Pad:" and gamepad buttons joined by "+" ("Pad:Back+DPadUp").
int KeyCodeFromName(const std::string& name);

// The name KeyCodeFromName reads back, in its usual spelling ("F5",
// "Ctrl+PageUp", "Pad:Back+DPadUp"); empty for kNoKey and for codes that no
// name gives.
std::string KeyNameOf(int code);

// Every name KeyCodeFromName takes, in short, for a player who wrote one it
// does not: "F1-F24, A-Z, ..., with Ctrl+, Shift+ or Alt+ in front; Pad: ...".
std::string KeyNameList();

}  // namespace qm

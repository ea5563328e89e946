/*
 * Checks the mapping between key names and integer codes in both directions. A table drives the
 * main test: a name is read into a code, the code is turned back into its one shown spelling, and
 * that spelling is read again to close the loop. The other two tests cover codes that must come
 * out as an empty name, and the help list, whose spelled-out items are fed back to the reader so
 * that list and reader cannot drift apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/KeyName.h"

namespace qm {

namespace {

// One row of the table. The code is a plain key, a key with modifier bits or'ed in, or kPadChord
// with button bits: "shift + pageup" is kShift | 0x21 and is shown as "Shift+PageUp". Rows with
// kUnknownKey leave shown null, since it is not read for them.
struct NameCase {
    const char* name;
    int code;
    const char* shown;  // what the log calls it; null when it is the name
};

// Every kind of name, its code, and the spelling the log gives it back in.
const NameCase kNames[] = {
    {"", kNoKey, ""},
    {"  ", kNoKey, ""},
    {"F1", 0x70, nullptr},
    {"f5", 0x74, "F5"},
    {"F12", 0x7B, nullptr},
    {"F13", 0x7C, nullptr},
    {"F24", 0x87, nullptr},
    {"a", 'A', "A"},
    {"Z", 'Z', nullptr},
    {"0", '0', nullptr},
    {"9", '9', nullptr},
    {"F", 'F', nullptr},
    {"Numpad0", 0x60, nullptr},
    {"numpad9", 0x69, "Numpad9"},
    {"NumpadAdd", 0x6B, nullptr},
    {"NumpadPlus", 0x6B, "NumpadAdd"},
    {"NumpadSubtract", 0x6D, nullptr},
    {"NumpadMultiply", 0x6A, nullptr},
    {"NumpadDivide", 0x6F, nullptr},
    {"NumpadDecimal", 0x6E, nullptr},
    {"Insert", 0x2D, nullptr},
    {"Ins", 0x2D, "Insert"},
    {"Delete", 0x2E, nullptr},
    {"Home", 0x24, nullptr},
    {"End", 0x23, nullptr},
    {"PageUp", 0x21, nullptr},
    {"pgdn", 0x22, "PageDown"},
    {"Up", 0x26, nullptr},
    {"Down", 0x28, nullptr},
    {"Left", 0x25, nullptr},
    {"Right", 0x27, nullptr},
    {"Mouse4", 0x05, nullptr},
    {"XButton2", 0x06, "Mouse5"},
    {"Space", 0x20, nullptr},
    {"Minus", 0xBD, nullptr},
    // Modifiers, in any order and case, shown in one order.
    {"Ctrl+F5", kCtrl | 0x74, nullptr},
    {"shift + pageup", kShift | 0x21, "Shift+PageUp"},
    {"Alt+Shift+Control+Q", kCtrl | kShift | kAlt | 'Q', "Ctrl+Shift+Alt+Q"},
    // Gamepad chords, shown in one order.
    {"Pad:Back+DPadUp", kPadChord | 0x0020 | 0x0001, nullptr},
    {"pad: dpadup + back", kPadChord | 0x0020 | 0x0001, "Pad:Back+DPadUp"},
    {"Pad:A", kPadChord | 0x1000, nullptr},
    {"Pad:LB+RB+LT+RT", kPadChord | 0x0100 | 0x0200 | kPadLeftTrigger | kPadRightTrigger, nullptr},
    {"Pad:LeftShoulder+Y", kPadChord | 0x0100 | 0x8000, "Pad:LB+Y"},
    // What is no name.
    {"F25", kUnknownKey, nullptr},
    {"F0", kUnknownKey, nullptr},
    {"F05", kUnknownKey, nullptr},
    {"F123", kUnknownKey, nullptr},
    {"F1x", kUnknownKey, nullptr},
    {"Numpad10", kUnknownKey, nullptr},
    {"Numpad", kUnknownKey, nullptr},
    {"ab", kUnknownKey, nullptr},
    {"-", kUnknownKey, nullptr},
    {"Help", kUnknownKey, nullptr},
    {"Ctrl", kUnknownKey, nullptr},
    {"Ctrl+", kUnknownKey, nullptr},
    {"+F5", kUnknownKey, nullptr},
    {"Ctrl+Ctrl+F5", kUnknownKey, nullptr},
    {"Ctrl+Shift", kUnknownKey, nullptr},
    {"Win+F5", kUnknownKey, nullptr},
    {"F5+Ctrl", kUnknownKey, nullptr},
    {"Pad:", kUnknownKey, nullptr},
    {"Pad:A+A", kUnknownKey, nullptr},
    {"Pad:A+", kUnknownKey, nullptr},
    {"Pad:Guide", kUnknownKey, nullptr},
    {"Pad:F5", kUnknownKey, nullptr},
    {"Ctrl+Pad:A", kUnknownKey, nullptr},
    {"\xC3\xA9", kUnknownKey, nullptr},
    {"\xE9", kUnknownKey, nullptr},
    {"F5\nF6", kUnknownKey, nullptr},
};

// An alias or odd case must settle on one spelling: "Ins" reads as 0x2D, is shown as "Insert", and
// "Insert" reads as 0x2D again.
TEST(KeyName, NamesAPlayerWritesReadAsTheirKeysAndBack) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.name);
        const int code = KeyCodeFromName(c.name);
        EXPECT_EQ(code, c.code);
        // An unknown code has the empty name, which would read back as kNoKey, so the round trip
        // below applies only to codes that a name can give.
        if (code == kUnknownKey) continue;
        const std::string shown = c.shown != nullptr ? c.shown : c.name;
        EXPECT_EQ(KeyNameOf(code), shown);
        EXPECT_EQ(KeyCodeFromName(KeyNameOf(code)), code) << "the shown name reads back";
    }
}

// Bare kCtrl and kPadChord carry no key or button. The last case adds a bit to 'A' and must give
// no name, rather than "A" with the bit silently dropped.
TEST(KeyName, CodesThatNoNameGivesHaveNoName) {
    EXPECT_EQ(KeyNameOf(kNoKey), "");
    EXPECT_EQ(KeyNameOf(kUnknownKey), "");
    EXPECT_EQ(KeyNameOf(0x01), "");  // the left mouse button: every click would count
    EXPECT_EQ(KeyNameOf(0x88), "");  // past F24
    EXPECT_EQ(KeyNameOf(kCtrl), "");
    EXPECT_EQ(KeyNameOf(kPadChord), "");
    EXPECT_EQ(KeyNameOf(0x800 | 'A'), "");
}

TEST(KeyName, TheListNamesEveryKindOfName) {
    const std::string list = KeyNameList();
    for (const char* part : {"F1-F24", "A-Z", "0-9", "Numpad0-Numpad9", "NumpadAdd", "Insert", "Delete", "Home", "End",
                             "PageUp", "PageDown", "Up", "Down", "Left", "Right", "Mouse4", "Mouse5", "Ctrl+",
                             "Shift+", "Alt+", "Pad:Back+DPadUp", "DPadRight", "LT"})
        EXPECT_NE(list.find(part), std::string::npos) << part << " in " << list;
    // Each name the list spells out is one KeyCodeFromName takes.
    const std::string first = "Numpad0-Numpad9, ";
    // Steps through the items between one ", " and the next, from just after the numpad range
    // until an item starts with "each" or no comma follows. The ranges before it, such as
    // "F1-F24", are not names themselves and so are not tried.
    for (size_t from = list.find(first) + first.size(), comma;
         (comma = list.find(", ", from)) != std::string::npos && list.compare(from, 4, "each") != 0; from = comma + 2)
        EXPECT_GT(KeyCodeFromName(list.substr(from, comma - from)), 0) << list.substr(from, comma - from);
}

}  // namespace

}  // namespace qm

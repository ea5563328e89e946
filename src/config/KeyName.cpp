/*
 * Turns the text of a key setting into one integer code and such a code back into text. A code is
 * either a virtual key with modifier bits, or the pad flag with gamepad button bits;
 * KeyCodeFromName picks the branch by the "Pad:" prefix and KeyNameOf by IsPadChord. Both
 * directions and the list of names draw on the same tables, so a name that KeyNameOf gives reads
 * back as the same code. Function keys, letters and digits are worked out by arithmetic and stand
 * in no table.
 */
#include "config/KeyName.h"

#include <cctype>
#include <vector>

namespace qm {

namespace {

// Windows virtual-key codes: letters and digits are their upper-case ASCII.
constexpr int kVkF1 = 0x70;
constexpr int kFunctionKeys = 24;
constexpr int kVkNumpad0 = 0x60;

// code is a virtual key, a modifier bit or a pad button bit, depending on the table. It must not
// be 0, which Find returns for "no such name".
struct Named {
    const char* name;
    int code;
};

// The keys with a name of their own, the name the log shows first. Left and
// right mouse buttons are left out: every click would count.
constexpr Named kKeys[] = {
    {"Backspace", 0x08},    {"Tab", 0x09},          {"Enter", 0x0D},         {"Pause", 0x13},
    {"CapsLock", 0x14},     {"Escape", 0x1B},       {"Space", 0x20},         {"PageUp", 0x21},
    {"PageDown", 0x22},     {"End", 0x23},          {"Home", 0x24},          {"Left", 0x25},
    {"Up", 0x26},           {"Right", 0x27},        {"Down", 0x28},          {"PrintScreen", 0x2C},
    {"Insert", 0x2D},       {"Delete", 0x2E},       {"NumpadMultiply", 0x6A}, {"NumpadAdd", 0x6B},
    {"NumpadSubtract", 0x6D}, {"NumpadDecimal", 0x6E}, {"NumpadDivide", 0x6F}, {"NumLock", 0x90},
    {"ScrollLock", 0x91},   {"Semicolon", 0xBA},    {"Equals", 0xBB},        {"Comma", 0xBC},
    {"Minus", 0xBD},        {"Period", 0xBE},       {"Slash", 0xBF},         {"Backquote", 0xC0},
    {"LeftBracket", 0xDB},  {"Backslash", 0xDC},    {"RightBracket", 0xDD},  {"Quote", 0xDE},
    {"Mouse4", 0x05},       {"Mouse5", 0x06},
};

// Other spellings players use; read, never shown.
constexpr Named kKeyAliases[] = {
    {"PgUp", 0x21},     {"PgDn", 0x22},      {"Ins", 0x2D},      {"Del", 0x2E},
    {"Esc", 0x1B},      {"Return", 0x0D},    {"ArrowLeft", 0x25}, {"ArrowUp", 0x26},
    {"ArrowRight", 0x27}, {"ArrowDown", 0x28}, {"NumpadPlus", 0x6B}, {"NumpadMinus", 0x6D},
    {"XButton1", 0x05}, {"XButton2", 0x06},
};

// Two names may share a bit, so "Ctrl+Control+A" counts as the same modifier given twice and is
// refused.
constexpr Named kModifiers[] = {{"Ctrl", kCtrl}, {"Control", kCtrl}, {"Shift", kShift}, {"Alt", kAlt}};

// XInput's button bits, in the order a chord is shown.
constexpr Named kPadButtons[] = {
    {"Back", 0x0020},   {"Start", 0x0010}, {"LB", 0x0100},      {"RB", 0x0200},
    {"LT", kPadLeftTrigger}, {"RT", kPadRightTrigger}, {"LS", 0x0040}, {"RS", 0x0080},
    {"A", 0x1000},      {"B", 0x2000},     {"X", 0x4000},       {"Y", 0x8000},
    {"DPadUp", 0x0001}, {"DPadDown", 0x0002}, {"DPadLeft", 0x0004}, {"DPadRight", 0x0008},
};

// Kept apart from the keyboard names because some words are in both: "Up" is the arrow key 0x26 on
// its own, but the D-pad bit 0x0001 after "Pad:".
constexpr Named kPadAliases[] = {
    {"View", 0x0020},          {"Menu", 0x0010},          {"LeftShoulder", 0x0100}, {"RightShoulder", 0x0200},
    {"LeftTrigger", kPadLeftTrigger}, {"RightTrigger", kPadRightTrigger}, {"LeftThumb", 0x0040},
    {"RightThumb", 0x0080},    {"Up", 0x0001},            {"Down", 0x0002},         {"Left", 0x0004},
    {"Right", 0x0008},
};

constexpr const char* kPadPrefix = "Pad:";

bool SameName(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // Both must end together, or "Page" would pass for "PageUp".
    return i == a.size() && b[i] == '\0';
}

template <size_t N>
int Find(const Named (&table)[N], const std::string& name) {
    for (const Named& entry : table)
        if (SameName(name, entry.name)) return entry.code;
    return 0;
}

std::string Trimmed(const std::string& text) {
    const size_t from = text.find_first_not_of(" \t");
    if (from == std::string::npos) return {};
    return text.substr(from, text.find_last_not_of(" \t") - from + 1);
}

// The parts between the "+" signs, each trimmed. "Ctrl++" has an empty part.
std::vector<std::string> Parts(const std::string& text) {
    // There is at least one part, even for empty text, so callers may use back(). An empty part
    // matches no table entry, which is how a stray "+" gets refused.
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t plus; (plus = text.find('+', from)) != std::string::npos; from = plus + 1)
        parts.push_back(Trimmed(text.substr(from, plus - from)));
    parts.push_back(Trimmed(text.substr(from)));
    return parts;
}

// A number after a one-letter or longer prefix: "F5", "Numpad7"; 0 for none.
// "F05" is no name a player would write, nor one the log shows.
int NumberAfter(const std::string& name, const char* prefix, int last) {
    const size_t length = std::char_traits<char>::length(prefix);
    // At most two characters may follow the prefix, so "NumpadAdd" gives 0 here and goes on to the
    // tables. A table name with only one or two letters after "F" or "Numpad" would end in -1
    // below and never be looked up.
    if (name.size() <= length || name.size() > length + 2 || !SameName(name.substr(0, length), prefix)) return 0;
    if (name[length] == '0' && name.size() > length + 1) return -1;
    int number = 0;
    for (size_t i = length; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
        number = number * 10 + (name[i] - '0');
    }
    // 0 lets the caller try other names, while -1 settles that the name is wrong: with a last of
    // 24, "F5" gives 5 and "F25" gives -1.
    return number <= last ? number : -1;
}

int KeyCode(const std::string& name) {
    if (name.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(name[0]);
        // The limit of 0x80 keeps out bytes that some locales count as letters, since only ASCII
        // letters are key codes.
        if (std::isalpha(c) && c < 0x80) return std::toupper(c);
        if (std::isdigit(c)) return c;
        return 0;
    }
    // F5 gives 0x70 + 5 - 1 = 0x74.
    if (const int f = NumberAfter(name, "F", kFunctionKeys); f != 0) return f > 0 ? kVkF1 + f - 1 : 0;
    // "Numpad0" yields 0, the same as no match, so it is asked for by name; "Numpad7" gives 0x67.
    if (const int n = NumberAfter(name, "Numpad", 9); n != 0 || SameName(name, "Numpad0"))
        return n >= 0 ? kVkNumpad0 + n : 0;
    if (const int code = Find(kKeys, name)) return code;
    return Find(kKeyAliases, name);
}

// "Back+DPadUp" gives 0x0020 | 0x0001 = 0x0021 with the pad flag added. The order of the buttons
// makes no difference, and an alias counts as its button, so "Back+View" is a repeat.
int PadChord(const std::string& buttons) {
    int bits = 0;
    for (const std::string& part : Parts(buttons)) {
        int bit = Find(kPadButtons, part);
        if (bit == 0) bit = Find(kPadAliases, part);
        // A button named twice is a typo, not a chord.
        if (bit == 0 || (bits & bit) != 0) return kUnknownKey;
        bits |= bit;
    }
    return kPadChord | bits;
}

}  // namespace

int KeyCodeFromName(const std::string& text) {
    const std::string name = Trimmed(text);
    // Blank text means that no key is set, which is told apart from a name that cannot be read.
    if (name.empty()) return kNoKey;
    const size_t prefix = std::char_traits<char>::length(kPadPrefix);
    if (name.size() > prefix && SameName(name.substr(0, prefix), kPadPrefix)) return PadChord(name.substr(prefix));

    const std::vector<std::string> parts = Parts(name);
    int modifiers = 0;
    // Every part but the last must be a modifier, and none may come twice. "Ctrl++" fails here on
    // its empty middle part; "Ctrl" alone fails below, as a modifier is no key.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int modifier = Find(kModifiers, parts[i]);
        if (modifier == 0 || (modifiers & modifier) != 0) return kUnknownKey;
        modifiers |= modifier;
    }
    const int key = KeyCode(parts.back());
    return key == 0 ? kUnknownKey : key | modifiers;
}

std::string KeyNameOf(int code) {
    if (code <= 0) return {};
    std::string name;
    if (IsPadChord(code)) {
        // A bit outside the known masks means the code cannot be named in full, so it gets no name
        // instead of a partial one.
        if ((code & ~(kPadChord | kPadButtonMask)) != 0) return {};
        int left = PadButtonsOf(code);
        for (const Named& button : kPadButtons) {
            if ((left & button.code) == 0) continue;
            name += (name.empty() ? kPadPrefix : "+") + std::string(button.name);
            // Named bits are cleared as they go, so a button without a table entry stays in left
            // and makes the result empty.
            left &= ~button.code;
        }
        return left == 0 && !name.empty() ? name : std::string();
    }
    if ((code & ~(kVirtualKeyMask | kModifierMask)) != 0) return {};
    const int key = VirtualKeyOf(code);
    if (key >= kVkF1 && key < kVkF1 + kFunctionKeys) name = "F" + std::to_string(key - kVkF1 + 1);
    else if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) name = std::string(1, static_cast<char>(key));
    else if (key >= kVkNumpad0 && key <= kVkNumpad0 + 9) name = "Numpad" + std::to_string(key - kVkNumpad0);
    else
        for (const Named& entry : kKeys)
            if (entry.code == key) name = entry.name;
    // A virtual key that has no name here, such as 0x01 for the left mouse button, gives empty
    // text even with modifiers set.
    if (name.empty()) return {};
    // The order is fixed however the player wrote it: "alt+ctrl+f5" comes back as "Ctrl+Alt+F5".
    const int modifiers = ModifiersOf(code);
    return std::string((modifiers & kCtrl) ? "Ctrl+" : "") + ((modifiers & kShift) ? "Shift+" : "") +
           ((modifiers & kAlt) ? "Alt+" : "") + name;
}

std::string KeyNameList() {
    // These ranges are written by hand because no table holds them; they have to follow
    // kFunctionKeys and KeyCode when those change.
    std::string list = "F1-F24, A-Z, 0-9, Numpad0-Numpad9";
    for (const Named& entry : kKeys) list += std::string(", ") + entry.name;
    list += ", each with any of Ctrl+, Shift+ and Alt+ in front; or Pad: with gamepad buttons joined by + (";
    // The loop must go by reference: the address of button is compared with the table's start to
    // leave the comma off the first name.
    for (const Named& button : kPadButtons)
        list += std::string(&button == kPadButtons ? "" : ", ") + button.name;
    return list + "), as in Pad:Back+DPadUp";
}

}  // namespace qm

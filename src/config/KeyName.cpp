#include "config/KeyName.h"

#include <cctype>

namespace qm {

namespace {

// Windows virtual-key codes: letters and digits are their upper-case ASCII.
constexpr int kVkF1 = 0x70;
constexpr int kFunctionKeys = 12;

}  // namespace

int KeyCodeFromName(const std::string& name) {
    if (name.empty()) return kNoKey;
    if (name.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(name[0]);
        if (std::isalpha(c) && c < 0x80) return std::toupper(c);
        if (std::isdigit(c)) return c;
        return kUnknownKey;
    }
    if ((name[0] != 'F' && name[0] != 'f') || name.size() > 3) return kUnknownKey;
    int number = 0;
    for (size_t i = 1; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return kUnknownKey;
        number = number * 10 + (name[i] - '0');
    }
    // "F05" is no key name a player would write, nor one the log shows.
    if (name[1] == '0' || number < 1 || number > kFunctionKeys) return kUnknownKey;
    return kVkF1 + number - 1;
}

std::string KeyNameOf(int code) {
    if (code >= kVkF1 && code < kVkF1 + kFunctionKeys) {
        std::string name = std::to_string(code - kVkF1 + 1);
        name.insert(name.begin(), 'F');
        return name;
    }
    if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return std::string(1, static_cast<char>(code));
    return {};
}

}  // namespace qm

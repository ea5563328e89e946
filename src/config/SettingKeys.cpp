#include "config/SettingKeys.h"

#include <cstdio>

namespace qm {

const SettingKey* KeyOf(std::atomic<float> Settings::*field) {
    for (const SettingKey& key : kSettingKeys)
        if (key.kind == KeyKind::kNumber && key.number == field) return &key;
    return nullptr;
}

std::string BuiltInText(const SettingKey& key) {
    if (key.kind != KeyKind::kNumber) return key.builtInText;
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(key.builtInNumber));
    std::string shown = text;
    // Written as a decimal, so that nobody takes the key for a whole number.
    if (shown.find_first_not_of("-0123456789") == std::string::npos) shown += ".0";
    return shown;
}

}  // namespace qm

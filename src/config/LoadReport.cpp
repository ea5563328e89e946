#include "config/LoadReport.h"

#include <cstdio>
#include <string>

#include "config/Settings.h"
#include "config/KeyName.h"
#include "config/SettingKeys.h"
#include "log/Logger.h"

namespace qm {

namespace {

// Characters of the distance text the summary line shows: a text of
// continuation lines can be hundreds of KB, and the line is logged at every
// load.
constexpr size_t kShownExpressionChars = 300;

std::string ShownExpression(const std::string& text) {
    if (text.size() <= kShownExpressionChars) return text;
    size_t cut = kShownExpressionChars;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "... (" + std::to_string(text.size() - cut) + " more characters)";
}

std::string ValueInForce(const Settings& record, const SettingKey& key) {
    switch (key.kind) {
        case KeyKind::kNumber: {
            char text[32];
            std::snprintf(text, sizeof text, "%g", static_cast<double>(NumberInForce(record, key.number)));
            return text;
        }
        case KeyKind::kExpression: {
            // A text that does not compile is not what the camera runs.
            if (record.distance && !record.distance->Compiled().Accepted())
                return "does not compile: the game's own distance is used";
            const std::string text = OneLine(record.DistanceText());
            return text.empty() ? "(empty)" : ShownExpression(text);
        }
        case KeyKind::kKeyName: break;
    }
    const std::string name = KeyNameOf(record.*key.keyCode);
    return name.empty() ? "(none)" : name;
}

}  // namespace

std::string SettingsInForce(const Settings& record) {
    std::string text;
    const char* section = nullptr;
    for (const SettingKey& key : kSettingKeys) {
        if (section == nullptr || std::string(section) != key.section)
            text += std::string(section == nullptr ? "" : "; ") + "[" + key.section + "] ";
        else
            text += ", ";
        section = key.section;
        text += std::string(key.name) + " = " + ValueInForce(record, key);
    }
    return text;
}

}  // namespace qm

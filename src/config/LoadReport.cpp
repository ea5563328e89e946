#include "config/LoadReport.h"

#include <cstdio>

#include <INIReader.h>

#include "config/Settings.h"
#include "config/KeyName.h"
#include "config/SettingKeys.h"
#include "log/Logger.h"

namespace qm {

namespace {

bool IsSection(const std::string& section) {
    for (const SettingKey& key : kSettingKeys)
        if (section == key.section) return true;
    return false;
}

bool IsKey(const std::string& section, const std::string& name) {
    for (const SettingKey& key : kSettingKeys)
        if (section == key.section && name == key.name) return true;
    return false;
}

std::string ValueInForce(const SettingKey& key) {
    switch (key.kind) {
        case KeyKind::kNumber: {
            char text[32];
            std::snprintf(text, sizeof text, "%g", static_cast<double>(NumberInForce(key.number)));
            return text;
        }
        case KeyKind::kExpression: {
            const std::string text = OneLine(CopyDistance());
            return text.empty() ? "(empty)" : text;
        }
        case KeyKind::kKeyName: break;
    }
    const std::string name = KeyNameOf((settings.*key.keyCode).load(std::memory_order_relaxed));
    return name.empty() ? "(none)" : name;
}

}  // namespace

std::string UnknownSettings(const INIReader& reader) {
    std::string names;
    auto add = [&names](const std::string& name) { names += (names.empty() ? "" : ", ") + name; };
    for (const std::string& section : reader.Sections()) {
        // Keys above the first section line belong to none.
        if (section.empty()) {
            for (const std::string& key : reader.Keys(section)) add(key + " (before any [section])");
        } else if (!IsSection(section)) {
            add("[" + section + "] (the whole section)");
        } else {
            for (const std::string& key : reader.Keys(section))
                if (!IsKey(section, key)) add("[" + section + "] " + key);
        }
    }
    return names;
}

std::string SettingsInForce() {
    std::string text;
    const char* section = nullptr;
    for (const SettingKey& key : kSettingKeys) {
        if (section == nullptr || std::string(section) != key.section)
            text += std::string(section == nullptr ? "" : "; ") + "[" + key.section + "] ";
        else
            text += ", ";
        section = key.section;
        text += std::string(key.name) + " = " + ValueInForce(key);
    }
    return text;
}

}  // namespace qm

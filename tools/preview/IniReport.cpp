#include "preview/IniReport.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <INIReader.h>
#include <ini.h>

#include "config/SettingKeys.h"

namespace qm {

namespace {

// The key named "section=name" (lower case, as inih keeps it), or null.
const SettingKey* FindKey(const std::string& key) {
    for (const SettingKey& k : kSettingKeys)
        if (key == std::string(k.section) + "=" + k.name) return &k;
    return nullptr;
}

struct Seen {
    std::vector<std::pair<std::string, std::string>> keys;  // lower case, file order
};

std::string Lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

int Collect(void* user, const char* section, const char* name, const char*) {
    static_cast<Seen*>(user)->keys.emplace_back(Lower(section), Lower(name));
    return 1;
}

}  // namespace

IniReport CheckIni(const std::string& path) {
    IniReport report;
    const INIReader reader(path);
    report.verdict = VerdictOf(path, reader.ParseError());
    if (report.Rejected()) return report;

    Seen seen;
    ini_parse(path.c_str(), Collect, &seen);
    std::set<std::string> reported;
    for (const auto& [section, name] : seen.keys) {
        const std::string key = section + "=" + name;
        const std::string shown = "[" + section + "] " + name;
        const SettingKey* known = FindKey(key);
        const bool isNumber = known != nullptr && known->kind == KeyKind::kNumber;
        if (!reported.insert(key).second) {
            if (reported.insert(key + "#twice").second)
                report.warnings.push_back(shown + " is given more than once: its values are joined with a line break" +
                                          (isNumber ? " and only the first number counts" : ""));
            continue;
        }
        if (known == nullptr) {
            report.warnings.push_back(shown + " is not a Quillmoor setting and is ignored (a typo?)");
            continue;
        }
        if (!isNumber) continue;
        const std::string value = reader.Get(section, name, "");
        char* end = nullptr;
        const float number = std::strtof(value.c_str(), &end);
        if (end == value.c_str()) {
            report.warnings.push_back(shown + " = \"" + Printable(value) +
                                      "\" holds no number: the setting keeps the value it had");
        } else if (*end != '\0') {
            char read[64];
            std::snprintf(read, sizeof read, "%g", number);
            report.warnings.push_back(shown + " = \"" + Printable(value) + "\" is read as " + read +
                                      " (only the leading number counts)");
        }
    }
    return report;
}

std::string RejectionText(const std::string& path, const IniReport& report) {
    if (!report.Rejected()) return {};
    if (report.verdict.outcome == LoadResult::Outcome::kNotOpened)
        return path + " " + report.verdict.reason +
               ": the module would keep its previous settings (the built-in ones at start).";
    return path + " is rejected as a whole because of " + report.verdict.reason +
           ". None of the file is applied: the module would keep its previous settings.";
}

}  // namespace qm

#include "preview/IniReport.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include <INIReader.h>
#include <ini.h>

#include "config/SettingsLoad.h"
#include "config/Number.h"
#include "config/KeyName.h"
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

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A line that inih takes as more of the value above it because it starts
// with a blank, though it reads like a key line of its own.
struct Continuation {
    int line;
    std::string section, key, text;
};

// Follows inih's rules: a comment, even indented, is a comment; a line that
// starts with a blank continues the section's latest key once there is one;
// a section line starts afresh. continued counts the continuation lines of
// each "section=key".
std::vector<Continuation> IndentedKeyLines(const std::string& path, std::map<std::string, int>& continued) {
    std::vector<Continuation> found;
    FILE* file = OpenPath(path, "rb");
    if (file == nullptr) return found;
    std::string section, latest, line;
    int number = 0;
    auto take = [&](std::string text) {
        ++number;
        if (number == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
        const std::string body = Trim(text);
        if (body.empty() || body[0] == ';' || body[0] == '#') return;
        const size_t separator = body.find_first_of("=:");
        if ((text[0] == ' ' || text[0] == '\t') && !latest.empty()) {
            ++continued[section + "=" + latest];
            const std::string name = separator == std::string::npos ? "" : Lower(Trim(body.substr(0, separator)));
            bool keyLike = !name.empty();
            for (char c : name) keyLike = keyLike && (std::isalnum(static_cast<unsigned char>(c)) || c == '-');
            if (keyLike) found.push_back({number, section, latest, Printable(body)});
            return;
        }
        if (body[0] == '[') {
            const size_t close = body.find(']');
            section = Lower(Trim(body.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            latest.clear();
        } else if (separator != std::string::npos) {
            latest = Lower(Trim(body.substr(0, separator)));
        }
    };
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        take(line);
        line.clear();
    }
    if (!line.empty()) take(line);
    std::fclose(file);
    return found;
}

int Collect(void* user, const char* section, const char* name, const char*) {
    static_cast<Seen*>(user)->keys.emplace_back(Lower(section), Lower(name));
    return 1;
}

}  // namespace

IniReport CheckIni(const std::string& path) {
    IniReport report;
    // A folder opens for reading on some systems and then reads as an empty
    // file; the game cannot open it at all.
    if (IsFolder(path)) {
        report.verdict = VerdictOf(path, -1);
        return report;
    }
    const IniFileReader reader(path);
    // UTF-16 text that happens to parse still holds none of what the player
    // wrote.
    const int parseError = reader.ParseError();
    report.verdict = VerdictOf(path, parseError == 0 && IsUtf16File(path) ? 1 : parseError);
    if (report.Rejected()) return report;
    report.verdict = NumbersVerdict(reader);
    if (report.Rejected()) return report;

    std::map<std::string, int> continued;
    for (const Continuation& c : IndentedKeyLines(path, continued))
        report.warnings.push_back("line " + std::to_string(c.line) + " is indented, so it continues the value above ([" +
                                  c.section + "] " + c.key + "): \"" + c.text +
                                  "\" is no key of its own; remove the blanks at its start to make it one");

    Seen seen;
    if (FILE* file = OpenPath(path, "r")) {
        ini_parse_file(file, Collect, &seen);
        std::fclose(file);
    }
    std::map<std::string, int> calls;
    std::set<std::string> reported;
    for (const auto& [section, name] : seen.keys) {
        const std::string key = section + "=" + name;
        const std::string shown = "[" + section + "] " + name;
        const SettingKey* known = FindKey(key);
        const bool isNumber = known != nullptr && known->kind == KeyKind::kNumber;
        // inih calls back once more for each continuation line; only calls
        // beyond those are the key written again.
        if (!reported.insert(key).second) {
            if (++calls[key] > continued[key] && reported.insert(key + "#twice").second)
                report.warnings.push_back(shown + " is given more than once: its values are joined with a line break" +
                                          (isNumber ? " and only the first number counts" : ""));
            continue;
        }
        if (known == nullptr) {
            report.warnings.push_back(shown + " is not a Quillmoor setting and is ignored (a typo?)");
            continue;
        }
        if (known->kind == KeyKind::kKeyName) {
            const std::string value = reader.Get(section, name, "");
            if (KeyCodeFromName(value) == kUnknownKey)
                report.warnings.push_back(shown + " = \"" + Printable(value) +
                                          "\" is no key name: the setting keeps the key it had. Key names: " +
                                          KeyNameList());
            continue;
        }
        if (!isNumber) continue;
        const std::string value = reader.Get(section, name, "");
        float number = 0.0f;
        size_t used = 0;
        if (ReadNumber(value, number, &used) == NumberRead::None) {
            report.warnings.push_back(shown + " = \"" + Printable(value) +
                                      "\" holds no number: the setting keeps the value it had");
        } else if (used != value.size()) {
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
    if (report.verdict.outcome == Verdict::Outcome::kNotOpened)
        return FailureText(path, report.verdict) +
               ": the module would keep its previous settings (the built-in ones at start).";
    return FailureText(path, report.verdict) +
           ". None of the file is applied: the module would keep its previous settings.";
}

}  // namespace qm

#include "preview/IniReport.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <INIReader.h>
#include <ini.h>

namespace qm {

namespace {

// inih reads a line into a 200-byte buffer and rejects any line that does
// not fit, newline included: 198 characters are the most a line may hold.
constexpr size_t kLongestLine = 198;

// The n-th line of the file (1-based), without its line break.
std::string FileLine(const std::string& path, int n) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return {};
    std::string line;
    int at = 1;
    for (int c; at <= n && (c = std::fgetc(file)) != EOF;) {
        if (c == '\n') ++at;
        else if (at == n) line += static_cast<char>(c);
    }
    std::fclose(file);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // inih skips a UTF-8 byte-order mark; so does what is shown.
    if (n == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    return line;
}

std::string Printable(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

const std::set<std::string> kFloatKeys = {
    "common=fov-multiplier", "common=y-offset",          "free-aim=x-offset",
    "lock-on=x-offset-multiplier", "pivot=speed-multiplier", "pivot=speed-multiplier-z",
};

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
    report.parseError = reader.ParseError();
    if (report.parseError > 0) {
        const std::string line = FileLine(path, report.parseError);
        report.badLineTooLong = line.size() > kLongestLine;
        report.badLineText = Printable(report.badLineTooLong ? line.substr(0, 60) + "..." : line);
    }
    if (report.Rejected()) return report;

    Seen seen;
    ini_parse(path.c_str(), Collect, &seen);
    std::set<std::string> reported;
    for (const auto& [section, name] : seen.keys) {
        const std::string key = section + "=" + name;
        const std::string shown = "[" + section + "] " + name;
        if (!reported.insert(key).second) {
            if (reported.insert(key + "#twice").second)
                report.warnings.push_back(shown + " is given more than once: its values are joined with a line break" +
                                          (kFloatKeys.count(key) ? " and only the first number counts" : ""));
            continue;
        }
        if (key == "common=distance") continue;
        if (!kFloatKeys.count(key)) {
            report.warnings.push_back(shown + " is not a Quillmoor setting and is ignored (a typo?)");
            continue;
        }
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
    if (report.parseError < 0)
        return path + " cannot be opened: the module would keep its previous settings (the built-in ones at start).";
    std::string text = path + " is rejected as a whole because of line " + std::to_string(report.parseError);
    if (report.badLineTooLong)
        text += ", which is longer than " + std::to_string(kLongestLine) +
                " characters, the most the INI reader takes on one line (\"" + report.badLineText + "\").";
    else
        text += ": \"" + report.badLineText + "\" is neither a [section], a key = value line nor a ; comment.";
    text += " None of the file is applied: the module would keep its previous settings.";
    return text;
}

}  // namespace qm

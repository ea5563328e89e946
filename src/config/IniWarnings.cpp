/*
 * Goes over a settings file's text beside the INIReader that has already parsed it, and words a
 * warning for lines whose reading may surprise a player. ReadLines repeats the reader's line rules
 * because the checks need line numbers and each line's own value, while the reader is asked for a
 * key's joined value. IniWarnings walks those lines in file order and passes key lines to
 * KeyWarnings, which settles unknown and repeated keys before NumberWarnings or the decimal comma
 * advice looks at the value. The map of first lines and the set of unknown sections live for one
 * call and keep a warning from being repeated. Names are compared exactly, so they must be in
 * lower case by then, which ReadLines sees to.
 */
#include "config/IniWarnings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include <INIReader.h>

#include "expr/DistanceAdvice.h"
#include "config/Number.h"
#include "config/SettingKeys.h"
#include "config/SettingsLoad.h"
#include "log/Logger.h"
#include "os/Paths.h"

namespace qm {

namespace {

// A line of the file as the INI reader takes it; comments and blank lines
// are left out.
struct IniLine {
    enum class Kind { kSection, kKey, kContinuation };
    int number = 0;
    Kind kind = Kind::kKey;
    // Lower case, as the reader keeps names. A section line: the section it
    // opens. A continuation: the section and key whose value it continues.
    std::string section, name;
    // A key line: its value as the reader takes it, the comment after a
    // blank and ";" cut and blanks trimmed. A continuation: the whole line so.
    std::string value;
};

// The cast matters: isspace is undefined for a negative char, which a UTF-8 byte can be. A
// carriage return counts as blank, so TrimEnd also takes off the one a CRLF file leaves before
// each line feed.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string TrimEnd(std::string text) {
    while (!text.empty() && IsBlank(text.back())) text.pop_back();
    return text;
}

// The reader's search for one of chars, stopping at a ";" that follows a
// blank (a comment).
size_t FindCharsOrComment(const std::string& text, size_t from, const char* chars) {
    // False at the start, so a ";" right at from is no comment. For "k=;x" the value stays ";x",
    // while for "k= ;x" the blank comes first and the value is cut to nothing.
    bool afterBlank = false;
    size_t i = from;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        // The test for '\0' is needed because strchr also finds the terminator of chars, so a zero
        // byte in the text would count as a match.
        if ((chars != nullptr && c != '\0' && std::strchr(chars, c) != nullptr) || (afterBlank && c == ';')) break;
        afterBlank = IsBlank(c);
    }
    // This is text.size() when nothing stopped the search, so substr(0, i) then keeps the whole
    // text and callers take that size to mean "not found".
    return i;
}

// A file that cannot be opened gives empty text, so no lines and no warnings come of it. Binary
// mode leaves the bytes, line ends included, as they are on disk.
std::string FileText(const std::string& path) {
    std::string text;
    FILE* file = OpenPath(path, "rb");
    if (file == nullptr) return text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
}

// The reader's rules, line by line: a line that starts with a blank
// continues the latest key of its section once there is one; a section line
// starts afresh; a comment is a comment even indented.
std::vector<IniLine> ReadLines(const std::string& text) {
    std::vector<IniLine> lines;
    std::string section, latest;
    int number = 0;
    // A last line without a line feed ends at text.size(), and start then goes one past it, which
    // ends the loop.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        // Left in place, a UTF-8 byte-order mark would hide a "[" at the start of the first line
        // or become part of the first key's name.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        size_t first = 0;
        while (first < line.size() && IsBlank(line[first])) ++first;
        const std::string body = TrimEnd(line.substr(first));
        // Skipping these before the continuation test keeps an indented comment from being taken
        // as more of the value above. latest is left alone, so a value can go on after a comment
        // or a blank line.
        if (body.empty() || body[0] == ';' || body[0] == '#') continue;
        // This test comes before the one for "[", so an indented "[x]" below a key is a
        // continuation and opens no section. Right after a section line latest is empty, and an
        // indented "a = 1" is then a key line like any other.
        if (!latest.empty() && first > 0) {
            lines.push_back({number, IniLine::Kind::kContinuation, Lower(section), Lower(latest),
                             TrimEnd(body.substr(0, FindCharsOrComment(body, 0, nullptr)))});
        } else if (body[0] == '[') {
            const size_t close = FindCharsOrComment(body, 1, "]");
            if (close == body.size()) continue;
            section = body.substr(1, close - 1);
            latest.clear();
            lines.push_back({number, IniLine::Kind::kSection, Lower(section), "", ""});
        } else {
            // The first "=" or ":" ends the name and later ones belong to the value: "a = b:c"
            // gives the name "a" and the value "b:c".
            const size_t separator = FindCharsOrComment(body, 0, "=:");
            if (separator == body.size()) continue;
            latest = TrimEnd(body.substr(0, separator));
            std::string value = body.substr(separator + 1);
            // The comment is cut before the leading blanks go, because one of those blanks may be
            // what makes the ";" a comment: " ; note" becomes " " and then an empty value. Trimmed
            // first, it would be kept as "; note".
            value = value.substr(0, FindCharsOrComment(value, 0, nullptr));
            size_t lead = 0;
            while (lead < value.size() && IsBlank(value[lead])) ++lead;
            lines.push_back({number, IniLine::Kind::kKey, Lower(section), Lower(latest), TrimEnd(value.substr(lead))});
        }
    }
    return lines;
}

// Both parts must match exactly. The result points into kSettingKeys, or is null when the section
// has no such key.
const SettingKey* FindKey(const std::string& section, const std::string& name) {
    for (const SettingKey& key : kSettingKeys)
        if (section == key.section && name == key.name) return &key;
    return nullptr;
}

// The key of that name in whichever section has it.
const SettingKey* FindName(const std::string& name) {
    for (const SettingKey& key : kSettingKeys)
        if (name == key.name) return &key;
    return nullptr;
}

bool IsSection(const std::string& section) {
    for (const SettingKey& key : kSettingKeys)
        if (section == key.section) return true;
    return false;
}

// Each section once, in the order the key table first names it, joined as in "[a], [b] and [c]",
// so a section added to the table shows up in the warning by itself.
std::string SectionList() {
    std::vector<std::string> sections;
    for (const SettingKey& key : kSettingKeys)
        if (std::find(sections.begin(), sections.end(), key.section) == sections.end()) sections.push_back(key.section);
    std::string list;
    for (size_t i = 0; i < sections.size(); ++i)
        list += (i == 0 ? "" : i + 1 == sections.size() ? " and " : ", ") + ("[" + sections[i] + "]");
    return list;
}

// Levenshtein distance: the fewest letters added, dropped or changed to turn a into b. One letter
// changed costs 1, two neighbours swapped cost 2. One row of the table is kept and overwritten for
// each letter of a.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // The value up and to the left, saved before row[j - 1] is overwritten; above hands the
        // next one on at the end of each step.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "(a typo of fov-multiplier?)" for the key nearest name, when one is a
// slip of two letters away, the section's own first; "(a typo?)" otherwise.
std::string TypoOf(const std::string& section, const std::string& name) {
    const SettingKey* nearest = nullptr;
    // With d < best a distance of 2 still passes and 3 does not. Between keys equally near, the
    // one earlier in the table wins.
    size_t best = 3;
    // The first round looks at keys of the same section, the second at the others, and the second
    // is skipped once the first has found one. A key two letters off in the same section thus wins
    // over one a single letter off elsewhere.
    for (const bool own : {true, false}) {
        if (nearest != nullptr) break;
        for (const SettingKey& key : kSettingKeys)
            if ((section == key.section) == own)
                if (const size_t d = EditDistance(name, key.name); d < best) best = d, nearest = &key;
    }
    if (nearest == nullptr) return "(a typo?)";
    if (section == nearest->section) return std::string("(a typo of ") + nearest->name + "?)";
    return std::string("(a typo of ") + nearest->name + ", which belongs in [" + nearest->section + "]?)";
}

// "%g" gives up to six significant digits without trailing zeros, so 1.50 is shown as 1.5.
std::string Shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A multiplier a player is unlikely to mean: the value of a key in degrees
// or a percentage, or a sign slip. Warned about, never refused.
struct Plausible {
    // Tells which key the entry is for: it is compared with the number member of the SettingKey.
    float Settings::*number;
    // The accepted range leaves out above and takes in most. With 0 and 3, a value of 0 is warned
    // about, 3 is not, and 3.5 is.
    float above, most;
    const char* scales;
};
constexpr Plausible kPlausible[] = {
    {&Settings::fovMultiplier, 0.0f, 3.0f, "the field of view"},
};

bool Quoted(const std::string& value) {
    return value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0];
}

// Runs for the first line of a key only. Whether there is a number at all is decided on the joined
// value from the reader, but the wording and the advice are about what this line holds. shown is
// the "[section] name" that the warnings begin with.
void NumberWarnings(const IniLine& line, const SettingKey& key, const std::string& shown, const INIReader& reader,
                    std::vector<std::string>& warnings) {
    const std::string at = "line " + std::to_string(line.number) + ": " + shown;
    const std::string& own = line.value;
    float value = 0.0f;
    size_t used = 0;
    // What the module reads: the values of every line of the key, joined.
    if (ReadNumber(reader.Get(line.section, line.name, ""), value) == NumberRead::None) {
        // Taken first, since the other two messages quote the line's text and there is none to
        // quote.
        if (own.empty()) {
            warnings.push_back(at + " has no value: the setting keeps the value it had (built in: " +
                               Shown(key.builtInNumber) + ")");
            return;
        }
        const std::string inner = Quoted(own) ? own.substr(1, own.size() - 2) : "";
        size_t innerUsed = 0;
        float innerValue = 0.0f;
        // The advice is given only when the whole of the text in quotes is a number. "1.5" in
        // quotes is read to its end and offered bare; "1.5x" in quotes stops early and gets the
        // general message below.
        if (!inner.empty() && ReadNumber(inner, innerValue, &innerUsed) == NumberRead::Number &&
            innerUsed == inner.size()) {
            warnings.push_back(at + " = " + own + " is in quotes, so it holds no number: the setting keeps the value " +
                               "it had; write it without quotes: " + key.name + " = " + inner);
            return;
        }
        warnings.push_back(at + " = \"" + Printable(own) + "\" holds no number: the setting keeps the value it had");
        return;
    }

    float ownValue = 0.0f;
    // used is how many characters of the line the number took, so anything past it was left
    // unread. The line is read again on its own because value came from the joined text.
    if (ReadNumber(own, ownValue, &used) == NumberRead::Number && used < own.size()) {
        const std::string rest = own.substr(used);
        const std::string read = "\" is read as " + Shown(ownValue);
        // For "1,25" used is 1 and rest is ",25"; digits stops at 3 and the advice is "1" + "." +
        // "25", which is 1.25. A digit must follow the comma directly, so "1, 2" is not taken for
        // a decimal comma.
        if (rest.size() >= 2 && rest[0] == ',' && std::isdigit(static_cast<unsigned char>(rest[1]))) {
            size_t digits = 1;
            while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
            warnings.push_back(at + " = \"" + Printable(own) + read + ": a comma ends the number; write " +
                               own.substr(0, used) + "." + rest.substr(1, digits - 1) + " with a point");
        } else if (const size_t semicolon = own.find(';'); semicolon != std::string::npos) {
            // ReadLines has already cut a comment that follows a blank, so a ";" still in the
            // value has none before it: for "1.5;note" the advice is "1.5 ;note".
            warnings.push_back(at + " = \"" + Printable(own) + read +
                               ": a \";\" starts a comment only after a blank; write " +
                               Printable(own.substr(0, semicolon) + " " + own.substr(semicolon)));
        } else {
            warnings.push_back(at + " = \"" + Printable(own) + read + " (only the leading number counts)");
        }
    }

    // No return comes before this, so a line can get a warning about its leftover text and another
    // about its size. A field of view of 80, meant in degrees, is above 3 and is warned about; 1.2
    // is not.
    for (const Plausible& p : kPlausible) {
        if (p.number != key.number || (value > p.above && value <= p.most)) continue;
        const std::string v = Shown(value);
        warnings.push_back(at + " = " + v + ": did you mean a multiplier? " + v + " makes " + p.scales + " " + v +
                           " times the game's (1 keeps the game's, 1.2 is a fifth more)");
    }
}

void KeyWarnings(const IniLine& line, const INIReader& reader, std::map<std::string, int>& firstLine,
                 std::vector<std::string>& warnings) {
    const std::string at = "line " + std::to_string(line.number) + ": ";
    const std::string shown = "[" + line.section + "] " + line.name;
    const SettingKey* key = FindKey(line.section, line.name);
    if (key == nullptr) {
        // An exact name in another section is looked for before any guess at a typo, so TypoOf
        // only sees names that no section has.
        const SettingKey* elsewhere = FindName(line.name);
        if (line.section.empty() && elsewhere != nullptr)
            warnings.push_back(at + line.name + " comes before any [section], so it is ignored: it belongs in [" +
                               elsewhere->section + "]");
        else if (line.section.empty())
            warnings.push_back(at + line.name + " comes before any [section] and is not a Quillmoor setting; it is "
                                            "ignored");
        else if (elsewhere != nullptr)
            warnings.push_back(at + shown + " is ignored: " + line.name + " belongs in [" + elsewhere->section + "]");
        else if (IsSection(line.section))
            warnings.push_back(at + shown + " is not a Quillmoor setting and is ignored " +
                               TypoOf(line.section, line.name));
        // A name in an unknown section: that section's line says it.
        return;
    }
    const std::string id = line.section + "=" + line.name;
    // emplace leaves an existing entry as it is and hands it back, so first->second is still the
    // line of the first occurrence.
    if (const auto [first, isFirst] = firstLine.emplace(id, line.number); !isFirst) {
        if (first->second > 0)
            warnings.push_back(at + shown + " is given more than once (first on line " + std::to_string(first->second) +
                               "): its values are joined with a line break" +
                               (key->kind == KeyKind::kNumber ? " and only the first number counts" : ""));
        // Once per key.
        first->second = 0;
        return;
    }
    // Only the key's first line gets this far, and the reader's value already holds the later
    // ones, so the value is judged once per key.
    if (key->kind == KeyKind::kNumber) NumberWarnings(line, *key, shown, reader, warnings);
    if (key->kind == KeyKind::kExpression)
        if (const std::string comma = DecimalCommaAdvice(reader.Get(line.section, line.name, "")); !comma.empty())
            warnings.push_back(at + shown + " = \"" + Printable(reader.Get(line.section, line.name, "")) + "\": " +
                               comma);
}

// A continuation that reads like a key line of its own ("name = value").
bool LooksLikeKey(const std::string& text) {
    const size_t separator = text.find_first_of("=:");
    if (separator == std::string::npos) return false;
    const std::string name = TrimEnd(text.substr(0, separator));
    if (name.empty()) return false;
    // A letter, digit or hyphen is all a name may hold, which lets expressions carried over
    // several lines pass without a warning: in "x > 1 ? 2 : 3" the text before the ":" has blanks
    // and a "?" in it.
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

}  // namespace

// reader must have been filled from this same file, or line numbers and values would not belong
// together.
std::vector<std::string> IniWarnings(const std::string& path, const INIReader& reader) {
    std::vector<std::string> warnings;
    std::map<std::string, int> firstLine;
    std::set<std::string> sections;
    for (const IniLine& line : ReadLines(FileText(path))) {
        switch (line.kind) {
            case IniLine::Kind::kContinuation:
                if (LooksLikeKey(line.value))
                    warnings.push_back("line " + std::to_string(line.number) +
                                       " is indented, so it continues the value above ([" + line.section + "] " +
                                       line.name + "): \"" + Printable(line.value) +
                                       "\" is no key of its own; remove the blanks at its start to make it one");
                break;
            case IniLine::Kind::kSection:
                // insert reports whether the name is new, so an unknown section opened twice is
                // warned about once. Its keys get no warning of their own from KeyWarnings.
                if (!IsSection(line.section) && sections.insert(line.section).second)
                    warnings.push_back("line " + std::to_string(line.number) + ": [" + line.section +
                                       "] is not a Quillmoor section, so its keys are ignored (the sections are " +
                                       SectionList() + ")");
                break;
            case IniLine::Kind::kKey: KeyWarnings(line, reader, firstLine, warnings); break;
        }
    }
    return warnings;
}

void LogIniWarnings(const std::vector<std::string>& warnings) {
    // The warning goes in as an argument and not as the format, because it quotes text from the
    // file, which may hold a "%".
    for (const std::string& warning : warnings) Logger::Instance()->Log("Settings warning: %s", warning.c_str());
}

}  // namespace qm

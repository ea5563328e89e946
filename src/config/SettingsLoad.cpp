#include "config/SettingsLoad.h"

#include <cmath>
#include <cstdio>

#include <INIReader.h>
#include <ini.h>

#include "config/IniWarnings.h"
#include "config/KeyName.h"
#include "config/LoadReport.h"
#include "config/Number.h"
#include "config/SettingKeys.h"
#include "config/Settings.h"
#include "expr/DistanceAdvice.h"
#include "log/Logger.h"

namespace qm {

namespace {

// inih reads a line into a buffer of INI_MAX_LINE bytes and rejects any line
// that does not fit with its newline and terminator.
constexpr size_t kLongestLine = INI_MAX_LINE - 2;

// How much of a line too long to quote.
constexpr size_t kQuotedStart = 60;

constexpr const char* kNotFound = "not found";

// The n-th line of the file (1-based), without its line break.
std::string FileLine(const std::string& path, int n) {
    // Binary, so that a stray carriage return is quoted rather than lost.
    FILE* file = OpenPath(path, "rb");
    if (file == nullptr) return {};
    std::string line;
    int at = 1;
    for (int c; at <= n && (c = std::fgetc(file)) != EOF;) {
        if (c == '\n') ++at;
        else if (at == n) line += static_cast<char>(c);
    }
    std::fclose(file);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // inih skips a UTF-8 byte-order mark; so does what is quoted.
    if (n == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    return line;
}

}  // namespace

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

IniFileReader::IniFileReader(std::FILE* file) : INIReader("", 0) {
    _values.clear();
    _error = file == nullptr ? -1 : ini_parse_file(file, ValueHandler, this);
}

namespace {

// The stream for the reader's constructor, closed once it has parsed.
struct OpenedForReading {
    explicit OpenedForReading(const std::string& path) : file(OpenPath(path, "r")) {}
    ~OpenedForReading() {
        if (file != nullptr) std::fclose(file);
    }
    std::FILE* file;
};

}  // namespace

IniFileReader::IniFileReader(const std::string& path) : IniFileReader(OpenedForReading(path).file) {}

bool NotFound(const Verdict& verdict) {
    return verdict.outcome == Verdict::Outcome::kNotOpened && verdict.reason == kNotFound;
}

bool IsUtf16File(const std::string& path) {
    FILE* file = OpenPath(path, "rb");
    if (file == nullptr) return false;
    unsigned char head[4096];
    const size_t n = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (n >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) return true;
    for (size_t i = 0; i < n; ++i)
        if (head[i] == 0) return true;
    return false;
}

std::string FailureText(const std::string& path, const Verdict& verdict) {
    switch (verdict.outcome) {
        case Verdict::Outcome::kAccepted: return {};
        case Verdict::Outcome::kNotOpened: return FullPath(path) + " " + verdict.reason;
        case Verdict::Outcome::kRejected: break;
    }
    return FullPath(path) + " is rejected as a whole because of " + verdict.reason;
}

Verdict VerdictOf(const std::string& path, int parseError) {
    if (parseError == 0) return {};
    if (parseError < 0) {
        if (!PathExists(path)) return Verdict::NotOpened(kNotFound);
        if (IsFolder(path)) return Verdict::NotOpened("is a folder, not a settings file");
        return Verdict::NotOpened("cannot be opened: another program may hold it, or it may not be readable");
    }
    // Its first line is bad only because of the NUL bytes; quoting it would
    // print them.
    if (IsUtf16File(path))
        return Verdict::Rejected(0, "its encoding: it is saved as UTF-16 (Notepad's \"Unicode\"), which the INI "
                                       "reader cannot read; save it as UTF-8");
    const std::string line = FileLine(path, parseError);
    const std::string at = "line " + std::to_string(parseError);
    if (line.size() > kLongestLine)
        return Verdict::Rejected(parseError, at + ", which is longer than " + std::to_string(kLongestLine) +
                                                    " characters, the most the INI reader takes on one line (\"" +
                                                    Printable(line.substr(0, kQuotedStart) + "...") + "\")");
    return Verdict::Rejected(
        parseError, at + ": \"" + Printable(line) + "\" is neither a [section], a key = value line nor a ; comment");
}

namespace {

// inih at hand has no GetFloat: Get with the empty text, then the number read
// as strtof would in the C locale, keeping the current value when no
// character converts.
float ReadFloat(const INIReader& reader, const char* section, const char* name, float current) {
    float value = current;
    ReadNumber(reader.Get(section, name, ""), value);
    return value;
}

// The verdict on the value of a number key. A float that is not finite would
// reach the camera as it stands: an infinite field of view, or a NaN
// multiplied into the host's pivot speed in place, which no later good load
// could repair.
Verdict NumberVerdict(const INIReader& reader, const SettingKey& key) {
    const std::string text = reader.Get(key.section, key.name, "");
    float value = 0.0f;
    const NumberRead read = ReadNumber(text, value);
    const std::string shown = std::string("[") + key.section + "] " + key.name + " = \"" + Printable(text) + "\"";
    // No one line is at fault.
    if (read == NumberRead::OutOfRange) return Verdict::Rejected(0, shown + ", a number beyond the range of a float");
    if (read == NumberRead::Number && !std::isfinite(value))
        return Verdict::Rejected(0, shown + ", which is not a finite number");
    return {};
}

void LoadNumber(const INIReader& reader, const SettingKey& key, Settings& next) {
    float& field = next.*key.number;
    // As the file gives it: a vertical factor that follows speed-multiplier
    // is decided where it is used (PivotSpeedZ), so it goes on following
    // after a reload that leaves it out.
    field = ReadFloat(reader, key.section, key.name, field);
}

void LoadExpression(const INIReader& reader, const SettingKey& key, Settings& next) {
    const std::string distance = reader.Get(key.section, key.name, next.DistanceText());
    next.distance = EvaluatorFor(next, distance);
    // Every load tells of a text that does not compile, changed or not.
    if (const Verdict& compiled = next.distance->Compiled(); !compiled.Accepted())
        Logger::Instance()->Log("%s", OneLine(DistanceCompileFailure(distance, compiled.reason)).c_str());
}

// Like a float that holds no number, a name that is no key keeps the key in
// force, so a typo never takes away a working key.
void LoadKeyName(const INIReader& reader, const SettingKey& key, Settings& next) {
    int& field = next.*key.keyCode;
    const std::string now = KeyNameOf(field);
    const std::string name = reader.Get(key.section, key.name, now);
    if (const int code = KeyCodeFromName(name); code != kUnknownKey) {
        field = code;
        return;
    }
    Logger::Instance()->Log("Unknown key name in %s: \"%s\"; it stays %s. Key names: %s", key.name,
                            OneLine(name).c_str(), now.empty() ? "empty (no key)" : now.c_str(),
                            KeyNameList().c_str());
}

}  // namespace

Verdict NumbersVerdict(const INIReader& reader) {
    for (const SettingKey& key : kSettingKeys) {
        if (key.kind != KeyKind::kNumber) continue;
        // Like a bad line, the first such value rejects the whole file.
        if (Verdict verdict = NumberVerdict(reader, key); !verdict.Accepted()) return verdict;
    }
    return {};
}

void LogSettingsUnreadable(const std::string& path, const Verdict& verdict) {
    Logger::Instance()->Log("Cannot read config file.");
    Logger::Instance()->Log("%s", FailureText(path, verdict).c_str());
}

Verdict TryLoadSettings(const std::string& path) {
    const IniFileReader reader(path);
    if (const int error = reader.ParseError(); error != 0) return VerdictOf(path, error);
    if (Verdict numbers = NumbersVerdict(reader); !numbers.Accepted()) return numbers;
    LogIniWarnings(IniWarnings(path, reader));

    // One whole record, in force in one step: the floats first, then the
    // expression, whose compile check may log, then the keys.
    ChangeSettings([&reader](Settings& next) {
        for (const SettingKey& key : kSettingKeys)
            if (key.kind == KeyKind::kNumber) LoadNumber(reader, key, next);
        for (const SettingKey& key : kSettingKeys)
            if (key.kind == KeyKind::kExpression) LoadExpression(reader, key, next);
        for (const SettingKey& key : kSettingKeys)
            if (key.kind == KeyKind::kKeyName) LoadKeyName(reader, key, next);
    });
    Logger::Instance()->Log("Settings in force from %s: %s", FullPath(path).c_str(),
                            SettingsInForce(*settings.Read()).c_str());
    return {};
}

void LoadSettings(const std::string& path) {
    if (const Verdict verdict = TryLoadSettings(path); !verdict.Accepted()) LogSettingsUnreadable(path, verdict);
}

}  // namespace qm

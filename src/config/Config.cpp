#include "config/Config.h"

#include <cmath>

#include <INIReader.h>

#include "config/ConfigLoad.h"
#include "config/DistanceCheck.h"
#include "config/KeyName.h"
#include "config/LoadReport.h"
#include "config/Number.h"
#include "config/SettingKeys.h"
#include "log/Logger.h"

namespace qm {

Settings Config;
std::mutex distanceLock;

namespace {

// inih at hand has no GetFloat: Get with the empty text, then the number read
// as strtof would in the C locale, keeping the current value when no
// character converts.
float ReadFloat(const INIReader& reader, const char* section, const char* name, float current) {
    float value = current;
    ReadNumber(reader.Get(section, name, ""), value);
    return value;
}

enum class Unchanged { kKept, kRecompiled };

void ReplaceDistance(std::string text, Unchanged unchanged = Unchanged::kKept) {
    std::lock_guard<std::mutex> hold(distanceLock);
    // The evaluator recompiles whenever the version moves, so an unchanged
    // text keeps its compiled chunk.
    if (unchanged == Unchanged::kKept && Config.distance == text) return;
    // The old text goes out with `text`, after the lock is released.
    Config.distance.swap(text);
    Config.distanceVersion.fetch_add(1, std::memory_order_release);
}

// Why the value of a number key rejects the file, or nothing. A float that is
// not finite would reach the camera as it stands: an infinite field of view,
// or a NaN multiplied into the host's pivot speed in place, which no later
// good load could repair.
std::string NumberRejection(const INIReader& reader, const SettingKey& key) {
    const std::string text = reader.Get(key.section, key.name, "");
    float value = 0.0f;
    const NumberRead read = ReadNumber(text, value);
    const std::string shown = std::string("[") + key.section + "] " + key.name + " = \"" + Printable(text) + "\"";
    if (read == NumberRead::OutOfRange) return shown + ", a number beyond the range of a float";
    if (read == NumberRead::Number && !std::isfinite(value)) return shown + ", which is not a finite number";
    return {};
}

void LoadNumber(const INIReader& reader, const SettingKey& key) {
    std::atomic<float>& field = Config.*key.number;
    float value = ReadFloat(reader, key.section, key.name, Get(field));
    // speed-multiplier comes first in the table, so it is this load's value
    // here; one store, so a reader never sees the intermediate value.
    if (key.number == &Settings::speedMultiplierZ) value = PivotSpeedZ(Get(Config.speedMultiplier), value);
    Set(field, value);
}

void LoadExpression(const INIReader& reader, const SettingKey& key) {
    std::string distance = reader.Get(key.section, key.name, CopyDistance());
    const std::optional<std::string> error = DistanceCompileError(distance);
    ReplaceDistance(std::move(distance));
    if (error) Logger::Instance()->Log("Distance expression does not compile: %s", OneLine(*error).c_str());
}

// Like a float that holds no number, a name that is no key keeps the key in
// force, so a typo never takes away a working toggle.
void LoadKeyName(const INIReader& reader, const SettingKey& key) {
    std::atomic<int>& field = Config.*key.keyCode;
    const std::string now = KeyNameOf(field.load(std::memory_order_relaxed));
    const std::string name = reader.Get(key.section, key.name, now);
    if (const int code = KeyCodeFromName(name); code != kUnknownKey) {
        field.store(code, std::memory_order_relaxed);
        return;
    }
    Logger::Instance()->Log("Unknown key name in %s: \"%s\" (use F1 to F12, A to Z or 0 to 9); %s", key.name,
                            OneLine(name).c_str(),
                            now.empty() ? "there is no toggle key" : ("the toggle key stays " + now).c_str());
}

}  // namespace

Settings::Settings() {
    for (const SettingKey& key : kSettingKeys) {
        if (key.kind == KeyKind::kNumber) Set(this->*key.number, key.builtInNumber);
        if (key.kind == KeyKind::kExpression) distance = key.builtInText;
        if (key.kind == KeyKind::kKeyName) (this->*key.keyCode).store(KeyCodeFromName(key.builtInText));
    }
}

std::string CopyDistance(uint64_t* version) {
    std::lock_guard<std::mutex> hold(distanceLock);
    if (version != nullptr) *version = Config.distanceVersion.load(std::memory_order_relaxed);
    return Config.distance;
}

void RestoreBuiltIns() {
    const Settings builtIn;
    for (const SettingKey& key : kSettingKeys)
        if (key.kind == KeyKind::kNumber) Set(Config.*key.number, Get(builtIn.*key.number));
    for (const SettingKey& key : kSettingKeys)
        if (key.kind == KeyKind::kKeyName) (Config.*key.keyCode).store((builtIn.*key.keyCode).load());
    ReplaceDistance(builtIn.distance, Unchanged::kRecompiled);
}

void detail::SetDistanceText(const std::string& text) { ReplaceDistance(text, Unchanged::kRecompiled); }

LoadResult NumbersVerdict(const INIReader& reader) {
    for (const SettingKey& key : kSettingKeys) {
        if (key.kind != KeyKind::kNumber) continue;
        // Like a bad line, the first such value rejects the whole file.
        if (std::string reason = NumberRejection(reader, key); !reason.empty())
            return LoadResult::Rejected(0, std::move(reason));
    }
    return {};
}

void LogConfigUnreadable(const std::string& path, const LoadResult& result) {
    Logger::Instance()->Log("Cannot read config file.");
    Logger::Instance()->Log("%s", FailureText(path, result).c_str());
}

LoadResult TryLoadConfig(const std::string& path) {
    const INIReader reader(path);
    if (const int error = reader.ParseError(); error != 0) return VerdictOf(path, error);
    if (LoadResult numbers = NumbersVerdict(reader); !numbers.Loaded()) return numbers;
    if (const std::string unknown = UnknownSettings(reader); !unknown.empty())
        Logger::Instance()->Log("Not Quillmoor settings, ignored (a typo?): %s", unknown.c_str());

    // The floats first, then the expression, whose compile check may log.
    for (const SettingKey& key : kSettingKeys)
        if (key.kind == KeyKind::kNumber) LoadNumber(reader, key);
    for (const SettingKey& key : kSettingKeys)
        if (key.kind == KeyKind::kExpression) LoadExpression(reader, key);
    for (const SettingKey& key : kSettingKeys)
        if (key.kind == KeyKind::kKeyName) LoadKeyName(reader, key);
    Logger::Instance()->Log("Settings in force from %s: %s", FullPath(path).c_str(), SettingsInForce().c_str());
    return {};
}

void LoadConfig(const std::string& path) {
    if (const LoadResult result = TryLoadConfig(path); !result.Loaded()) LogConfigUnreadable(path, result);
}

}  // namespace qm

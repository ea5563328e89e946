// LoadSettings over any file bytes. Afterwards either every field follows the
// load rules, re-derived here from inih's own parse callbacks over the keys of
// the key table, or, when inih rejects the file, no field changed at all
// (compared bit for bit).

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <ini.h>

#include "config/Settings.h"
#include "config/SettingsLoad.h"
#include "config/KeyName.h"
#include "config/SettingKeys.h"
#include "log/Logger.h"

namespace qm {

namespace {

std::string filePath;

// The number fields in table order, then the expression.
struct Snapshot {
    std::vector<uint32_t> numbers;
    std::string distance;
    int keyCode = 0;

    bool operator==(const Snapshot&) const = default;
};

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

Snapshot Take() {
    Snapshot s;
    for (const SettingKey& key : kSettingKeys)
        if (key.kind == KeyKind::kNumber) s.numbers.push_back(Bits((*settings.Read()).*key.number));
    s.distance = CopyDistance();
    s.keyCode = settings.Read()->toggleKey;
    return s;
}


// Starting points: the built-ins (z factor still 0), an earlier load's
// values, and values a bad file could never give.
void Prime(size_t which) {
    switch (which % 3) {
        case 0:
            RestoreBuiltIns();
            break;
        case 1:
            ChangeSettings([](Settings& s) {
                s.fovMultiplier = 1.25f, s.xOffset = -0.5f, s.xOffsetMultiplier = 2.0f;
                s.yOffset = 0.75f, s.speedMultiplier = 3.0f, s.speedMultiplierZ = 3.0f;
                s.toggleKey = KeyCodeFromName("F5");
            });
            detail::SetDistanceText("math.max(d, 4)");
            break;
        default:
            ChangeSettings([](Settings& s) {
                s.fovMultiplier = NAN, s.xOffset = -0.0f, s.xOffsetMultiplier = INFINITY;
                s.yOffset = 1e-40f, s.speedMultiplier = -7.0f, s.speedMultiplierZ = -1.0f;
            });
            detail::SetDistanceText(std::string("d\0x", 3));
            break;
    }
}

// inih's callbacks gathered as INIReader documents them: keys are
// "section=name" in lower case, repeated values joined with a line feed.
int Gather(void* user, const char* section, const char* name, const char* value) {
    auto& values = *static_cast<std::map<std::string, std::string>*>(user);
    std::string key = std::string(section) + "=" + name;
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string& v = values[key];
    if (!v.empty()) v += "\n";
    v += value != nullptr ? value : "";
    return 1;
}

// A key's number by the load rule: strtof's longest leading number (in the C
// locale, which the fuzzer keeps), else the field as it was.
uint32_t Expected(const std::map<std::string, std::string>& values, const std::string& key, uint32_t before) {
    auto it = values.find(key);
    if (it == values.end()) return before;
    const char* text = it->second.c_str();
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    return end == text ? before : Bits(v);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Lines go nowhere: an empty log name opens no file.
    logFileName.clear();
    Logger::Instance();
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    filePath = std::string(dir) + "/qm-fuzz-config-" + std::to_string(getpid()) + ".ini";
    std::atexit([] { std::remove(filePath.c_str()); });
    return 0;
}

}  // namespace qm

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    if (filePath.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    FILE* f = std::fopen(filePath.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    Prime(size + (size != 0 ? data[0] : 0));
    const Snapshot before = Take();
    LoadSettings(filePath);
    const Snapshot after = Take();

    std::map<std::string, std::string> values;
    const int verdict = ini_parse(filePath.c_str(), Gather, &values);
    if (verdict != 0) {
        if (before != after) std::abort();
        return 0;
    }

    // A number that strtof reads as infinite or NaN (an overflow among them)
    // rejects the whole file.
    for (const SettingKey& key : kSettingKeys) {
        auto it = values.find(std::string(key.section) + "=" + key.name);
        if (key.kind != KeyKind::kNumber || it == values.end()) continue;
        char* end = nullptr;
        const float v = std::strtof(it->second.c_str(), &end);
        if (end != it->second.c_str() && !std::isfinite(v)) {
            if (before != after) std::abort();
            return 0;
        }
    }

    Snapshot want = before;
    size_t index = 0;
    for (const SettingKey& key : kSettingKeys) {
        const std::string name = std::string(key.section) + "=" + key.name;
        if (key.kind == KeyKind::kNumber) {
            want.numbers[index] = Expected(values, name, before.numbers[index]);
            ++index;
        } else if (key.kind == KeyKind::kExpression) {
            if (auto it = values.find(name); it != values.end()) want.distance = it->second;
        } else if (auto it = values.find(name); it != values.end()) {
            // A name that is no key keeps the key in force.
            if (const int code = KeyCodeFromName(it->second); code != kUnknownKey) want.keyCode = code;
        }
    }
    if (want != after) std::abort();
    return 0;
}

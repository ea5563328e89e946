#include "config/Config.h"

#include <cstdlib>

#include <INIReader.h>

#include "config/ConfigLoad.h"
#include "config/DistanceCheck.h"
#include "log/Logger.h"

namespace qm {

Settings Config;
std::mutex distanceLock;

namespace {

// inih at hand has no GetFloat: Get with the empty text, then strtof, keeping
// the current value when strtof converts no character.
float ReadFloat(const INIReader& reader, const char* section, const char* name, float current) {
    const std::string text = reader.Get(section, name, "");
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    return end == text.c_str() ? current : value;
}

void ReplaceDistance(std::string text) {
    std::lock_guard<std::mutex> hold(distanceLock);
    // The evaluator recompiles whenever the version moves, so an unchanged
    // text keeps its compiled chunk.
    if (Config.distance == text) return;
    // The old text goes out with `text`, after the lock is released.
    Config.distance.swap(text);
    Config.distanceVersion.fetch_add(1, std::memory_order_release);
}

// The log holds one line per message; Lua may quote a token that spans lines.
std::string OneLine(std::string text) {
    for (auto& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

std::string CopyDistance(uint64_t* version) {
    std::lock_guard<std::mutex> hold(distanceLock);
    if (version != nullptr) *version = Config.distanceVersion.load(std::memory_order_relaxed);
    return Config.distance;
}

void LogConfigUnreadable() { Logger::Instance()->Log("Cannot read config file."); }

int TryLoadConfig(const std::string& path) {
    const INIReader reader(path);
    if (const int error = reader.ParseError(); error != 0) return error;

    Set(Config.fovMultiplier, ReadFloat(reader, "common", "fov-multiplier", Get(Config.fovMultiplier)));
    Set(Config.yOffset, ReadFloat(reader, "common", "y-offset", Get(Config.yOffset)));
    Set(Config.xOffset, ReadFloat(reader, "free-aim", "x-offset", Get(Config.xOffset)));
    Set(Config.xOffsetMultiplier,
        ReadFloat(reader, "lock-on", "x-offset-multiplier", Get(Config.xOffsetMultiplier)));
    const float speed = ReadFloat(reader, "pivot", "speed-multiplier", Get(Config.speedMultiplier));
    Set(Config.speedMultiplier, speed);
    // Not greater than 0 (NaN included) stands for the speed just read; one
    // store, so a reader never sees the intermediate value.
    const float speedZ = ReadFloat(reader, "pivot", "speed-multiplier-z", Get(Config.speedMultiplierZ));
    Set(Config.speedMultiplierZ, speedZ > 0.0f ? speedZ : speed);

    std::string distance = reader.Get("common", "distance", CopyDistance());
    const std::string error = DistanceCompileError(distance);
    ReplaceDistance(std::move(distance));
    if (!error.empty())
        Logger::Instance()->Log("Distance expression does not compile: %s", OneLine(error).c_str());
    return 0;
}

void LoadConfig(const std::string& path) {
    if (TryLoadConfig(path) != 0) LogConfigUnreadable();
}

}  // namespace qm

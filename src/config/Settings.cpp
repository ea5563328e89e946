#include "config/Settings.h"

#include "config/KeyName.h"
#include "config/SettingKeys.h"

namespace qm {

Settings settings;
std::mutex distanceLock;

namespace {

enum class Unchanged { kKept, kRecompiled };

void PutDistance(std::string text, Unchanged unchanged) {
    std::lock_guard<std::mutex> hold(distanceLock);
    // The evaluator recompiles whenever the version moves, so an unchanged
    // text keeps its compiled chunk.
    if (unchanged == Unchanged::kKept && settings.distance == text) return;
    // The old text goes out with `text`, after the lock is released.
    settings.distance.swap(text);
    settings.distanceVersion.fetch_add(1, std::memory_order_release);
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
    if (version != nullptr) *version = settings.distanceVersion.load(std::memory_order_relaxed);
    return settings.distance;
}

void ReplaceDistance(std::string text) { PutDistance(std::move(text), Unchanged::kKept); }

void RestoreBuiltIns() {
    const Settings builtIn;
    for (const SettingKey& key : kSettingKeys)
        if (key.kind == KeyKind::kNumber) Set(settings.*key.number, Get(builtIn.*key.number));
    for (const SettingKey& key : kSettingKeys)
        if (key.kind == KeyKind::kKeyName) (settings.*key.keyCode).store((builtIn.*key.keyCode).load());
    PutDistance(builtIn.distance, Unchanged::kRecompiled);
}

void detail::SetDistanceText(const std::string& text) { PutDistance(text, Unchanged::kRecompiled); }

}  // namespace qm

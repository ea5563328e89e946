#include "config/Settings.h"

#include <mutex>

#include "config/KeyName.h"
#include "config/SettingKeys.h"
#include "log/Logger.h"

namespace qm {

Published<const Settings> settings{std::make_unique<const Settings>()};

namespace {

// Writers take turns: the settings task, the once-a-second pass, the module's
// attach and detach, tests and tools.
std::mutex writers;

const char* BuiltInDistance() {
    for (const SettingKey& key : kSettingKeys)
        if (key.kind == KeyKind::kExpression) return key.builtInText;
    return "d";
}

// next in force; the record it replaces goes once no call can hold it. An
// evaluator that goes with it hands its waiting failure to the log first.
// With the writers' turn held.
void PutInForce(std::unique_ptr<Settings> next) {
    const std::shared_ptr<DistanceEvaluator> kept = next->distance;
    const std::unique_ptr<const Settings> old = settings.Replace(std::move(next));
    // Copies of an evaluator are made and dropped only by writers, so the
    // count is this record's alone.
    if (old && old->distance && old->distance != kept && old->distance.use_count() == 1)
        old->distance->LogFailure();
}

}  // namespace

Settings::Settings() : distance(nullptr) {
    for (const SettingKey& key : kSettingKeys) {
        if (key.kind == KeyKind::kNumber) this->*key.number = key.builtInNumber;
        if (key.kind == KeyKind::kKeyName) this->*key.keyCode = KeyCodeFromName(key.builtInText);
    }
}

std::string Settings::DistanceText() const { return distance ? distance->Text() : BuiltInDistance(); }

std::string CopyDistance() { return settings.Read()->DistanceText(); }

void ChangeSettings(const std::function<void(Settings&)>& change) {
    const std::lock_guard<std::mutex> turn(writers);
    auto next = std::make_unique<Settings>(*settings.Read());
    change(*next);
    PutInForce(std::move(next));
}

std::shared_ptr<DistanceEvaluator> EvaluatorFor(const Settings& record, const std::string& text) {
    if (record.distance && record.distance->Text() == text) return record.distance;
    if (!record.distance) return std::make_shared<DistanceEvaluator>(text);
    return std::make_shared<DistanceEvaluator>(text, record.distance->Options(), record.distance.get());
}

bool StartDistance(std::function<lua_State*()> makeState) {
    bool hasState = false;
    ChangeSettings([&](Settings& next) {
        next.distance =
            std::make_shared<DistanceEvaluator>(next.DistanceText(), EvaluatorOptions{std::move(makeState)});
        hasState = next.distance->HasState();
    });
    return hasState;
}

void StopDistance() {
    ChangeSettings([](Settings& next) { next.distance.reset(); });
}

void LookAfterDistance() {
    const std::lock_guard<std::mutex> turn(writers);
    const std::shared_ptr<DistanceEvaluator> current = settings.Read()->distance;
    if (!current) return;
    current->LogFailure();
    if (!current->WornOut()) return;
    auto next = std::make_unique<Settings>(*settings.Read());
    next->distance = std::make_shared<DistanceEvaluator>(current->Text(), current->Options(), current.get());
    PutInForce(std::move(next));
    Logger::Instance()->Log(
        "Distance expression ran out of Lua memory that a collection could not free: started afresh from the same "
        "text, with its globals cleared");
}

void RestoreBuiltIns() {
    const std::lock_guard<std::mutex> turn(writers);
    PutInForce(std::make_unique<Settings>());
}

void detail::SetDistanceText(const std::string& text) {
    ChangeSettings([&](Settings& next) {
        next.distance = next.distance
                            ? std::make_shared<DistanceEvaluator>(text, next.distance->Options(), next.distance.get())
                            : std::make_shared<DistanceEvaluator>(text);
    });
}

}  // namespace qm

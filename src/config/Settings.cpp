#include "config/Settings.h"

#include <memory>

#include "config/KeyName.h"
#include "config/SettingKeys.h"
#include "log/Logger.h"

namespace qm {

Settings settings;

namespace {

const char* BuiltInDistance() {
    for (const SettingKey& key : kSettingKeys)
        if (key.kind == KeyKind::kExpression) return key.builtInText;
    return "d";
}

// Off the host's threads, once no evaluation can be inside it: its failure,
// if one waits, still reaches the log.
void Retire(std::unique_ptr<DistanceEvaluator> old) {
    if (old) old->LogFailure();
}

// A new evaluator of text in force, made with the options of the one it
// replaces (the default ones before the first). Gives the compile's verdict.
Verdict PutDistance(const std::string& text) {
    std::unique_ptr<DistanceEvaluator> next;
    {
        const auto current = settings.distance.Read();
        next = current ? std::make_unique<DistanceEvaluator>(text, current->Options(), current.get())
                       : std::make_unique<DistanceEvaluator>(text);
    }
    Verdict verdict = next->Compiled();
    Retire(settings.distance.Replace(std::move(next)));
    return verdict;
}

}  // namespace

Settings::Settings() {
    for (const SettingKey& key : kSettingKeys) {
        if (key.kind == KeyKind::kNumber) Set(this->*key.number, key.builtInNumber);
        if (key.kind == KeyKind::kKeyName) (this->*key.keyCode).store(KeyCodeFromName(key.builtInText));
    }
}

std::string CopyDistance() {
    const auto current = settings.distance.Read();
    return current ? current->Text() : BuiltInDistance();
}

bool StartDistance(std::function<lua_State*()> makeState) {
    auto first = std::make_unique<DistanceEvaluator>(CopyDistance(), EvaluatorOptions{std::move(makeState)});
    const bool hasState = first->HasState();
    Retire(settings.distance.Replace(std::move(first)));
    return hasState;
}

Verdict ReplaceDistance(const std::string& text) {
    {
        const auto current = settings.distance.Read();
        if (current && current->Text() == text) return current->Compiled();
    }
    return PutDistance(text);
}

void StopDistance() { Retire(settings.distance.Replace(nullptr)); }

void LookAfterDistance() {
    std::unique_ptr<DistanceEvaluator> next;
    const DistanceEvaluator* worn = nullptr;
    {
        const auto current = settings.distance.Read();
        if (!current) return;
        current->LogFailure();
        if (!current->WornOut()) return;
        worn = current.get();
        next = std::make_unique<DistanceEvaluator>(current->Text(), current->Options(), current.get());
    }
    std::unique_ptr<DistanceEvaluator> old;
    // A reload in between put a text of its own in force: that one stays.
    if (!settings.distance.ReplaceIf(worn, next, old)) return;
    Logger::Instance()->Log(
        "Distance expression ran out of Lua memory that a collection could not free: started afresh from the same "
        "text, with its globals cleared");
    Retire(std::move(old));
}

void RestoreBuiltIns() {
    const Settings builtIn;
    for (const SettingKey& key : kSettingKeys)
        if (key.kind == KeyKind::kNumber) Set(settings.*key.number, Get(builtIn.*key.number));
    for (const SettingKey& key : kSettingKeys)
        if (key.kind == KeyKind::kKeyName) (settings.*key.keyCode).store((builtIn.*key.keyCode).load());
    // No evaluator, as before the module's attach: the next text gets one
    // with the default options.
    StopDistance();
}

void detail::SetDistanceText(const std::string& text) { PutDistance(text); }

}  // namespace qm

#include "core/HookSetup.h"

#include "camera/Camera.h"
#include "config/Settings.h"
#include "core/Module.h"
#include "hook/MinHookApi.h"
#include "log/Logger.h"
#include "os/os.h"
#include "scan/HostImage.h"
#include "scan/Scanner.h"

namespace qm {

std::array<UMinHook, kHookCount> hooks;

namespace {

// Gives the host time to finish starting before its code is searched.
constexpr uint32_t kStartDelayMs = 3000;

template <typename Fn>
void* Address(Fn function) {
    return reinterpret_cast<void*>(function);
}

struct Site {
    const host::Signature& signature;
    void* replacement;
    void** trampoline;
};

// The camera tick comes last: until it is on no camera is current, so the
// earlier replacements pass their calls through unchanged meanwhile.
std::array<Site, kHookCount> Sites() {
    return {{
        {host::kScalarInterp, Address(&ScalarInterpDetour), reinterpret_cast<void**>(&ScalarInterpTrampoline)},
        {host::kGetInterpResult, Address(&GetInterpResultDetour),
         reinterpret_cast<void**>(&GetInterpResultTrampoline)},
        {host::kPivotOffset, Address(&PivotOffsetDetour), reinterpret_cast<void**>(&PivotOffsetTrampoline)},
        {host::kPivotPosInterp, Address(&PivotPosInterpDetour), &PivotPosInterpTrampoline},
        {host::kCameraTick, Address(&CameraTickDetour), reinterpret_cast<void**>(&CameraTickTrampoline)},
    }};
}

void ReportChain(const std::string& name, const ChainEnd& end) {
    Logger& log = *Logger::Instance();
    if (end.depth > 0) log.Log("Chaining hooks \"%s\", depth: %d", name.c_str(), end.depth);
    if (end.stop == ChainEnd::Stop::kUnreadable)
        log.Log("Chain of \"%s\" leads to unreadable memory at %p", name.c_str(),
                reinterpret_cast<void*>(end.unreadable));
    else if (end.stop == ChainEnd::Stop::kHopLimit)
        log.Log("Chain of \"%s\" still jumps after %d hops, stopped at %p", name.c_str(), kMaxChainHops,
                reinterpret_cast<void*>(end.at));
}

// The settings that do nothing while the hook at i (in the order of Sites())
// is not active. Without the camera tick no camera is ever current, so of
// all of them only the pivot's height still applies.
const char* SettingsThatNeed(size_t i) {
    static constexpr const char* kNeeds[kHookCount] = {
        "fov-multiplier",
        "x-offset, x-offset-multiplier, distance and distance-multiplier",
        "y-offset",
        "speed-multiplier and speed-multiplier-z",
        "fov-multiplier, x-offset, x-offset-multiplier, distance, distance-multiplier, speed-multiplier and "
        "speed-multiplier-z",
    };
    return kNeeds[i];
}

// ". Until CameraTick is active, fov-multiplier, ... do nothing" for the
// hooks that are not active; empty when all are.
std::string IdleSettings(const std::array<std::optional<HookError>, kHookCount>& errors) {
    std::string text;
    for (size_t i = 0; i < kHookCount; ++i) {
        if (!errors[i]) continue;
        const std::string needs = SettingsThatNeed(i);
        text += (text.empty() ? ". Until " : "; until ") + hooks[i].name + " is active, " + needs +
                (needs.find(' ') == std::string::npos ? " does" : " do") + " nothing";
    }
    return text;
}

// One line that says whether the camera is fully adjusted, and what is
// missing when it is not, without reading the whole installation log.
void LogHooksSummary(const std::array<std::optional<HookError>, kHookCount>& errors) {
    size_t active = 0;
    std::string inactive;
    for (size_t i = 0; i < kHookCount; ++i) {
        if (!errors[i]) {
            ++active;
            continue;
        }
        inactive += (inactive.empty() ? "; not active: " : ", ") + hooks[i].name + " (" + errors[i]->Text() + ")";
    }
    Logger::Instance()->Log("Hooks active: %d of %d%s%s", static_cast<int>(active), static_cast<int>(kHookCount),
                            inactive.c_str(), IdleSettings(errors).c_str());
}

// A malformed built-in signature is a bug of ours; saying so beats a quiet
// PATTERN_NOT_FOUND.
void ReportInvalidPairs(const char* label, const char* pattern) {
    const std::vector<std::string> invalid = InvalidPairs(pattern);
    if (invalid.empty()) return;
    std::string pairs;
    for (const auto& pair : invalid) pairs += (pairs.empty() ? "" : " ") + pair;
    Logger::Instance()->Log("Signature of \"%s\" has pairs that are not hex bytes: %s", label, pairs.c_str());
}

}  // namespace

std::vector<uintptr_t> SearchSignature(const char* label, const char* pattern) {
    ReportInvalidPairs(label, pattern);
    return FindPattern(ParsePattern(pattern));
}

MadeHook InstallHook(const HookRequest& request, std::span<const uintptr_t> matches) {
    MadeHook made = MakeHook(request, matches);
    const UMinHook& hook = made.hook;
    Logger& log = *Logger::Instance();
    if (hook.target != nullptr) ReportChain(hook.name, made.chain);
    const bool created = !made.error || made.error->step == HookError::Step::kEnable;
    if (created)
        log.Log("Created hook: %s %p (base+%#x)", hook.name.c_str(), hook.target,
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hook.target) - GetMainModuleBase()));
    else
        log.Log("Cannot create hook: %s %s", hook.name.c_str(), made.error->Text().c_str());
    // Created but not switched on: the watchdog finds the function's own
    // bytes there at its first pass and tries again, once a second.
    if (created && made.error)
        log.Log("Cannot enable hook: %s %s", hook.name.c_str(), made.error->Text().c_str());
    return made;
}

uint32_t HookSetupThread(void*) {
    os::SleepMs(kStartDelayMs);
    // Its refusal is not logged here: every create then fails, and each says
    // so with the library's status.
    (void)MH_Initialize();
    Logger::Instance()->Log("config struct: %p", static_cast<void*>(&settings));

    std::array<std::optional<HookError>, kHookCount> errors;
    const auto sites = Sites();
    // Every signature in one read of the image; each hook's search is then
    // logged as if it had been made alone, right before that hook is made.
    std::vector<std::vector<PatternByte>> patterns;
    for (const Site& site : sites) patterns.push_back(ParsePattern(site.signature.pattern));
    const ImageSearch search(patterns);
    for (size_t i = 0; i < kHookCount; ++i) {
        const host::Signature& signature = sites[i].signature;
        ReportInvalidPairs(signature.label, signature.pattern);
        const std::vector<uintptr_t> matches = search.Report(i);
        MadeHook made = InstallHook({signature.label, signature.offset, sites[i].replacement, sites[i].trampoline},
                                    matches);
        hooks[i] = std::move(made.hook);
        errors[i] = made.error;
    }

    LogHooksSummary(errors);
    // Neither task is reported when it cannot be started, like the entry's.
    os::StartThread(HookWatchdogThread);
    // The keys have nothing to change before the replacements are in.
    os::StartThread(KeyThread);
    return 0;
}

}  // namespace qm

/*
 * Answers the MinHook calls from results that tests script per target address, and records each
 * call in order. Lists, scripts and hook records sit in one shared state behind a single mutex.
 * Without a relay set for a target, enabling and disabling touch no memory. With one, enabling a
 * created hook overwrites the target's first bytes with a jump through the relay to the detour,
 * and disabling puts the saved bytes back.
 */
#include "RecordingMinHook.h"

#include <cstring>
#include <map>
#include <mutex>

namespace qm {

namespace {

struct Hook {
    void* detour = nullptr;
    bool enabled = false;
    // Filled just before patching; five bytes is the length of the jump written over the target.
    uint8_t original[5] = {};
};

struct State {
    std::mutex m;
    std::vector<fakehook::Call> calls;
    std::map<void*, std::pair<MH_STATUS, void*>> create;
    // An entry here is what makes enable and disable work on real memory for that target.
    std::map<void*, void*> relays;
    std::map<void*, MH_STATUS> enable;
    std::map<MH_STATUS, std::string> texts;
    std::map<void*, Hook> created;
};

State& S() {
    static State* s = new State;  // outlives detached threads
    return *s;
}

// Takes the lock itself, and the mutex is not recursive, so functions already holding it append to
// the list directly.
void Record(const char* f, void* target) {
    std::lock_guard<std::mutex> g(S().m);
    S().calls.push_back({f, target});
}

// Writes 14 bytes at relay (an indirect jump through the 8-byte address right after it) and 5 at
// target, so both must be writable. The near jump counts from its own end, hence the + 5: target
// 0x1000 and relay 0x3000 give 0x1FFB. A distance beyond 32 bits is refused before anything is
// written.
MH_STATUS WritePatch(void* target, void* relay, void* detour) {
    const intptr_t displacement =
        reinterpret_cast<intptr_t>(relay) - (reinterpret_cast<intptr_t>(target) + 5);
    if (displacement < INT32_MIN || displacement > INT32_MAX) return fakehook::kRelayTooFar;
    auto* r = static_cast<uint8_t*>(relay);
    const uint8_t jump[6] = {0xFF, 0x25, 0, 0, 0, 0};
    std::memcpy(r, jump, sizeof jump);
    const uint64_t absolute = reinterpret_cast<uintptr_t>(detour);
    std::memcpy(r + 6, &absolute, sizeof absolute);
    auto* t = static_cast<uint8_t*>(target);
    const int32_t rel = static_cast<int32_t>(displacement);
    t[0] = 0xE9;
    std::memcpy(t + 1, &rel, sizeof rel);
    return 0;
}

}  // namespace

namespace fakehook {

// Drops the saved bytes without writing them back, so a target still patched keeps its jump.
void Reset() {
    std::lock_guard<std::mutex> g(S().m);
    S().calls.clear();
    S().create.clear();
    S().relays.clear();
    S().enable.clear();
    S().texts.clear();
    S().created.clear();
}

std::vector<Call> Calls() {
    std::lock_guard<std::mutex> g(S().m);
    return S().calls;
}

std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const auto& c : Calls()) names.push_back(c.function);
    return names;
}

void SetCreateResult(void* target, MH_STATUS status, void* trampoline) {
    std::lock_guard<std::mutex> g(S().m);
    S().create[target] = {status, trampoline};
}

void SetEnableResult(void* target, MH_STATUS status) {
    std::lock_guard<std::mutex> g(S().m);
    // Success is stored as no entry: a stored 0 would make MH_EnableHook return before it reaches
    // the relay and patches.
    if (status == 0)
        S().enable.erase(target);
    else
        S().enable[target] = status;
}

void SetRelay(void* target, void* relay) {
    std::lock_guard<std::mutex> g(S().m);
    S().relays[target] = relay;
}

void SetStatusText(MH_STATUS status, const std::string& text) {
    std::lock_guard<std::mutex> g(S().m);
    S().texts[status] = text;
}

// Turns true only through a written patch; enabling a target without a relay succeeds but leaves
// this false.
bool IsEnabled(void* target) {
    std::lock_guard<std::mutex> g(S().m);
    auto it = S().created.find(target);
    return it != S().created.end() && it->second.enabled;
}

}  // namespace fakehook

MH_STATUS MH_Initialize() {
    Record("MH_Initialize", nullptr);
    return 0;
}

MH_STATUS MH_Uninitialize() {
    Record("MH_Uninitialize", nullptr);
    return 0;
}

MH_STATUS MH_CreateHook(void* target, void* detour, void** original) {
    std::lock_guard<std::mutex> g(S().m);
    S().calls.push_back({"MH_CreateHook", target, detour, original});
    auto it = S().create.find(target);
    const MH_STATUS status = it == S().create.end() ? 0 : it->second.first;
    // A scripted failure leaves *original untouched and creates no hook.
    if (status != 0) return status;
    if (original) *original = it == S().create.end() ? nullptr : it->second.second;
    Hook hook;
    hook.detour = detour;
    S().created[target] = hook;
    return 0;
}

MH_STATUS MH_EnableHook(void* target) {
    std::lock_guard<std::mutex> g(S().m);
    S().calls.push_back({"MH_EnableHook", target});
    auto scripted = S().enable.find(target);
    // A scripted failure wins over a relay and leaves the target's bytes alone.
    if (scripted != S().enable.end()) return scripted->second;
    auto relay = S().relays.find(target);
    if (relay == S().relays.end()) return 0;
    auto hook = S().created.find(target);
    if (hook == S().created.end()) return fakehook::kNotCreated;
    // As the real library: enabling twice changes nothing, even when the
    // bytes were put back behind its back.
    if (hook->second.enabled) return fakehook::kAlreadyEnabled;
    // Must come before the patch, or the jump itself would be saved as the original.
    std::memcpy(hook->second.original, target, sizeof hook->second.original);
    const MH_STATUS status = WritePatch(target, relay->second, hook->second.detour);
    if (status == 0) hook->second.enabled = true;
    return status;
}

MH_STATUS MH_DisableHook(void* target) {
    std::lock_guard<std::mutex> g(S().m);
    S().calls.push_back({"MH_DisableHook", target});
    auto relay = S().relays.find(target);
    if (relay == S().relays.end()) return 0;
    auto hook = S().created.find(target);
    if (hook == S().created.end()) return fakehook::kNotCreated;
    if (!hook->second.enabled) return fakehook::kNotEnabled;
    // Restores what was saved at enabling, whatever the target holds now.
    std::memcpy(target, hook->second.original, sizeof hook->second.original);
    hook->second.enabled = false;
    return 0;
}

const char* MH_StatusToString(MH_STATUS status) {
    std::lock_guard<std::mutex> g(S().m);
    S().calls.push_back({"MH_StatusToString", nullptr});
    if (status == 0) return "MH_OK";
    auto it = S().texts.find(status);
    // The map's strings stay put until Reset, which is what a constant text
    // needs for as long as a test looks at it.
    return it == S().texts.end() ? "MH_ERROR_TEST" : it->second.c_str();
}

}  // namespace qm

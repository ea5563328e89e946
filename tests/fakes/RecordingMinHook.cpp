#include "RecordingMinHook.h"

#include <map>
#include <mutex>

namespace {
struct State {
    std::mutex m;
    std::vector<fakehook::Call> calls;
    std::map<void*, std::pair<MH_STATUS, void*>> create;
};
State& S() {
    static State* s = new State;
    return *s;
}
void Record(const char* f, void* target) {
    std::lock_guard<std::mutex> g(S().m);
    S().calls.push_back({f, target});
}
}  // namespace

namespace fakehook {
void Reset() {
    std::lock_guard<std::mutex> g(S().m);
    S().calls.clear();
    S().create.clear();
}
std::vector<Call> Calls() {
    std::lock_guard<std::mutex> g(S().m);
    return S().calls;
}
void SetCreateResult(void* target, MH_STATUS status, void* trampoline) {
    std::lock_guard<std::mutex> g(S().m);
    S().create[target] = {status, trampoline};
}
}  // namespace fakehook

MH_STATUS MH_Initialize() { Record("MH_Initialize", nullptr); return 0; }
MH_STATUS MH_Uninitialize() { Record("MH_Uninitialize", nullptr); return 0; }
MH_STATUS MH_CreateHook(void* target, void* detour, void** original) {
    (void)detour;
    Record("MH_CreateHook", target);
    std::lock_guard<std::mutex> g(S().m);
    auto it = S().create.find(target);
    MH_STATUS status = it == S().create.end() ? 0 : it->second.first;
    if (status == 0 && original) *original = it == S().create.end() ? nullptr : it->second.second;
    return status;
}
MH_STATUS MH_EnableHook(void* target) { Record("MH_EnableHook", target); return 0; }
MH_STATUS MH_DisableHook(void* target) { Record("MH_DisableHook", target); return 0; }
const char* MH_StatusToString(MH_STATUS status) {
    Record("MH_StatusToString", nullptr);
    return status == 0 ? "MH_OK" : "MH_ERROR_TEST";
}

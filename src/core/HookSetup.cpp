#include "camera/Camera.h"
#include "config/Settings.h"
#include "core/Module.h"
#include "hook/Hook.h"
#include "hook/MinHookApi.h"
#include "log/Logger.h"
#include "os/os.h"

namespace qm {

namespace {

// Gives the host time to finish starting before its code is searched.
constexpr uint32_t kStartDelayMs = 3000;

template <typename Fn>
void* Address(Fn function) {
    return reinterpret_cast<void*>(function);
}

void Install(const host::Signature& signature, void* replacement, void** trampoline) {
    hooks.push_back(UMinHook(signature.label, signature.pattern, signature.offset, replacement, trampoline));
}

// One line that says whether the camera is fully adjusted, and what is
// missing when it is not, without reading the whole installation log.
void LogHooksSummary() {
    size_t active = 0;
    std::string inactive;
    for (const UMinHook& hook : hooks) {
        if (hook.status == HookStatus::SUCCESS) {
            ++active;
            continue;
        }
        inactive += (inactive.empty() ? "; not active: " : ", ") + hook.name + " (" + hook.GetStatusString() + ")";
    }
    Logger::Instance()->Log("Hooks active: %d of %d%s", static_cast<int>(active), static_cast<int>(hooks.size()),
                            inactive.c_str());
}

}  // namespace

uint32_t HookSetupThread(void*) {
    os::SleepMs(kStartDelayMs);
    // Its refusal is not logged here: every create then fails, and each says
    // so with the library's status.
    MH_Initialize();
    Logger::Instance()->Log("config struct: %p", static_cast<void*>(&settings));

    // The camera tick comes last: until it is on no camera is current, so the
    // earlier replacements pass their calls through unchanged meanwhile.
    Install(host::kScalarInterp, Address(&ScalarInterpDetour), reinterpret_cast<void**>(&ScalarInterpTrampoline));
    Install(host::kGetInterpResult, Address(&GetInterpResultDetour),
            reinterpret_cast<void**>(&GetInterpResultTrampoline));
    Install(host::kPivotOffset, Address(&PivotOffsetDetour), reinterpret_cast<void**>(&PivotOffsetTrampoline));
    Install(host::kPivotPosInterp, Address(&PivotPosInterpDetour), &PivotPosInterpTrampoline);
    Install(host::kCameraTick, Address(&CameraTickDetour), reinterpret_cast<void**>(&CameraTickTrampoline));

    LogHooksSummary();
    // Neither task is reported when it cannot be started, like the entry's.
    os::StartThread(HookWatchdogThread);
    // The key has nothing to switch before the replacements are in.
    os::StartThread(ToggleKeyThread);
    return 0;
}

}  // namespace qm

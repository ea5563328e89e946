#pragma once
// The hooking library as native tests see it: every call recorded, results
// scripted per target. A target given a relay gets the library's real patch
// shape in its bytes while enabled: E9 rel32 at the target to the relay, and
// FF 25 00000000 <abs64 of the replacement> at the relay. Disabling puts the
// target's own five bytes back.

#include <cstdint>
#include <string>
#include <vector>

#include "hook/MinHookApi.h"

namespace qm {

namespace fakehook {

struct Call {
    std::string function;
    void* target;
    // MH_CreateHook only.
    void* detour = nullptr;
    void** original = nullptr;
};

// Codes the recording library answers with; MH_StatusToString names them.
inline constexpr MH_STATUS kNotCreated = 104;
inline constexpr MH_STATUS kAlreadyEnabled = 105;
inline constexpr MH_STATUS kNotEnabled = 106;
inline constexpr MH_STATUS kRelayTooFar = 109;

// Forgets every call, script and patch. Patched buffers are not restored: a
// test may already have released them.
void Reset();
std::vector<Call> Calls();
// The names of the recorded calls, in order ("MH_EnableHook", ...).
std::vector<std::string> CallNames();
// What MH_CreateHook answers for target (0 by default) and the trampoline it
// writes on success.
void SetCreateResult(void* target, MH_STATUS status, void* trampoline = nullptr);
// What MH_EnableHook answers for target from now on, writing nothing, when
// status is not 0; 0 gives the library's own answer again.
void SetEnableResult(void* target, MH_STATUS status);
// The relay (14 writable bytes within 2 GiB of target) that enabling the hook
// at target patches in. Without one, enable and disable only record.
void SetRelay(void* target, void* relay);
// The text MH_StatusToString gives for status ("MH_ERROR_TEST" for any
// failure without one).
void SetStatusText(MH_STATUS status, const std::string& text);
// Whether the library holds the hook at target as enabled.
bool IsEnabled(void* target);

}  // namespace fakehook

}  // namespace qm

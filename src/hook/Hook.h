#pragma once
// One hook on one host function. MakeHook takes a signature's matches,
// follows the first to the code that finally runs, has the hooking library
// create the hook there and switches it on, and hands back the hook or what
// stopped it; it writes no log line, the installation task reports the
// outcome. Afterwards only the watchdog acts on the hook.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "hook/ChainWalk.h"
#include "hook/MinHookApi.h"
#include "hook/RelativeBranch.h"

namespace qm {

enum class HookStatus : int32_t {
    SUCCESS = 0,
    PATTERN_NOT_FOUND = 1,
    MINHOOK_ERROR = 3,
};

// "SUCCESS", "PATTERN_NOT_FOUND", "MINHOOK_ERROR." followed by the library's
// text for minhookStatus, and "UNKNOWN_ERROR" for any other value.
std::string StatusText(HookStatus status, MH_STATUS minhookStatus);

// Why a hook is not in place: no match, or the library's answer at the step
// that failed.
struct HookError {
    enum class Step { kSearch, kCreate, kEnable };
    Step step = Step::kSearch;
    // kCreate and kEnable: what the library answered.
    MH_STATUS minhookStatus = 0;

    HookStatus Status() const {
        return step == Step::kSearch ? HookStatus::PATTERN_NOT_FOUND : HookStatus::MINHOOK_ERROR;
    }
    std::string Text() const { return StatusText(Status(), minhookStatus); }
};

// Why the watchdog leaves the bytes at a hook's target as they are.
enum class PatchNote : uint8_t {
    kNone,
    // Another party's patch, whose chain does not lead to our hook.
    kForeign,
    // The function cannot be read at all.
    kUnreadable,
};

// A hook as the watchdog keeps it. Plain data: it is held by value in a
// fixed array and the library keeps the hook itself, so copying one neither
// makes nor removes a hook.
struct UMinHook {
    // The label, used in every log line about the hook.
    std::string name;
    // The code that is replaced; null when no signature matched, and such a
    // hook is never touched.
    void* target = nullptr;
    // Jumps and calls followed from the match that landed outside the host image.
    int32_t chainDepth = 0;
    // Where the chain was followed from (the match plus the offset), and what
    // the hook was created with: when the chain from there comes to lead
    // elsewhere (another mod took its hook out), the watchdog makes the hook
    // anew where it now leads.
    uintptr_t chainStart = 0;
    void* replacement = nullptr;
    void** trampoline = nullptr;
    // The first bytes at target before we hooked it, the bytes our patch
    // covers; empty when they could not be read. Only where they are back
    // does the watchdog write the hook again.
    std::optional<std::array<uint8_t, kRelativeBranchBytes>> original;
    // The watchdog has said why this hook cannot follow its chain; said once
    // until it can again.
    bool chainNoted = false;
    // What the watchdog last said about the bytes at target, so that each
    // reason is said once while it holds; none once the hook is in place.
    PatchNote patchNote = PatchNote::kNone;

    // MH_EnableHook and MH_DisableHook on target, which must be set.
    [[nodiscard]] MH_STATUS Enable() const { return MH_EnableHook(target); }
    [[nodiscard]] MH_STATUS Disable() const { return MH_DisableHook(target); }
};

// What a hook is made of besides its signature's matches.
struct HookRequest {
    std::string name;
    // From the first match to the code to hook; may reach back before it.
    int32_t offset = 0;
    void* replacement = nullptr;
    // Receives the trampoline, through which the replacement calls the host's own code.
    void** trampoline = nullptr;
};

struct MadeHook {
    // Named always. A hook whose match was found has its target even when the
    // library refused it: the watchdog keeps applying it where it belongs.
    UMinHook hook;
    // Where the chain from the match led; meaningful once there is a target.
    ChainEnd chain;
    // Empty when the hook was created and switched on.
    std::optional<HookError> error;
};

// Makes the hook from the first of matches; the others are ignored (the
// search has logged them). Without a match no library call is made.
MadeHook MakeHook(const HookRequest& request, std::span<const uintptr_t> matches);

}  // namespace qm

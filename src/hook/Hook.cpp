/*
 * Installs one hook: the first match plus its offset is followed through any jumps already there,
 * the bytes at the end are saved, then the library creates the hook and enables it. A failure is
 * returned with its step, beside the fields already filled in.
 */
#include "hook/Hook.h"

#include "scan/HostImage.h"
#include "scan/Readable.h"

namespace qm {

std::string StatusText(HookStatus status, MH_STATUS minhookStatus) {
    switch (status) {
        case HookStatus::SUCCESS:
            return "SUCCESS";
        case HookStatus::PATTERN_NOT_FOUND:
            return "PATTERN_NOT_FOUND";
        case HookStatus::MINHOOK_ERROR: {
            const char* text = MH_StatusToString(minhookStatus);
            return std::string("MINHOOK_ERROR.") + (text != nullptr ? text : "");
        }
    }
    return "UNKNOWN_ERROR";
}

MadeHook MakeHook(const HookRequest& request, std::span<const uintptr_t> matches) {
    MadeHook made;
    UMinHook& hook = made.hook;
    hook.name = request.name;
    if (matches.empty()) {
        made.error = HookError{HookError::Step::kSearch};
        return made;
    }

    // Sign extension lets a negative offset wrap to a lower address: 0x1000 with -16 gives 0xFF0.
    const uintptr_t start = matches.front() + static_cast<uintptr_t>(static_cast<intptr_t>(request.offset));
    made.chain = WalkChain(start, GetHostExtent(), ReadProcessCode);
    hook.target = reinterpret_cast<void*>(made.chain.at);
    hook.chainDepth = made.chain.depth;
    hook.chainStart = start;
    hook.replacement = request.replacement;
    hook.trampoline = request.trampoline;
    // Before the library writes anything there.
    std::array<uint8_t, kRelativeBranchBytes> bytes;
    // Without these bytes the watchdog cannot tell when the function's own code is back.
    if (ReadProcessCode(made.chain.at, bytes.data(), bytes.size())) hook.original = bytes;

    const MH_STATUS created = MH_CreateHook(hook.target, hook.replacement, hook.trampoline);
    if (created != 0) {
        made.error = HookError{HookError::Step::kCreate, created};
        return made;
    }
    // Creation has filled the trampoline by now, so the replacement can call through it once live.
    const MH_STATUS enabled = hook.Enable();
    if (enabled != 0) made.error = HookError{HookError::Step::kEnable, enabled};
    return made;
}

}  // namespace qm

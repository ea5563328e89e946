#include "hook/Watchdog.h"

#include <cstring>

#include "hook/ChainWalk.h"
#include "hook/MinHookApi.h"
#include "hook/RelativeBranch.h"
#include "log/Logger.h"
#include "os/os.h"
#include "scan/HostImage.h"
#include "scan/Readable.h"

namespace qm {

namespace {

// FF 25 <rel32> <abs64>: the indirect jump and the address it reads.
constexpr size_t kRelayBytes = 14;

}  // namespace

bool IsPatchIntact(const void* target, void* module) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(target);
    // Another party may free or protect what we once patched, or its relay,
    // at any moment, so every byte is read through the read that cannot fault.
    uint8_t branch[kRelativeBranchBytes];
    if (!ReadProcessCode(at, branch, sizeof branch)) return false;
    if (!IsRelativeBranch(branch[0])) return false;
    const uintptr_t relay = BranchDestination(at, branch);
    if (relay == 0) return false;
    uint8_t jump[kRelayBytes];
    if (!ReadProcessCode(relay, jump, sizeof jump)) return false;
    if (jump[0] != 0xFF || jump[1] != 0x25) return false;
    uint64_t destination;
    std::memcpy(&destination, jump + 6, sizeof destination);
    if (destination == 0) return false;
    uintptr_t base = 0;
    size_t size = 0;
    if (!os::GetModuleExtent(module, base, size)) return false;
    return destination >= base && destination <= base + size;
}

namespace {

// A chained hook sits in another mod's code. Once that mod takes its hook out
// (and perhaps frees its code), the chain from the function's own start leads
// elsewhere, and applying ours again where it was would patch stale or freed
// memory. The hook is made anew where the chain now leads. Gives true when the
// pass is done with the hook: moved, or left alone for a reason logged once.
bool FollowChain(UMinHook& hook) {
    const uintptr_t target = reinterpret_cast<uintptr_t>(hook.target);
    if (hook.chainStart == 0 || hook.chainStart == target) return false;
    const ChainEnd end = WalkChain(hook.chainStart, GetHostExtent(), ReadProcessCode, target);
    if (end.stop == ChainEnd::Stop::kReached) {
        hook.chainNoted = false;
        return false;
    }
    Logger& log = *Logger::Instance();
    const auto note = [&](const char* format, auto... args) {
        if (!hook.chainNoted) log.Log(format, args...);
        hook.chainNoted = true;
        return true;
    };
    if (end.stop != ChainEnd::Stop::kCode)
        return note("Chain of \"%s\" no longer leads to its hook at %p and stops at %p; the hook is left as it is",
                    hook.name.c_str(), hook.target, reinterpret_cast<void*>(end.at));
    // What we patched may be freed by now; only readable code is switched
    // off. Dropped on purpose: the hook is made anew where the chain now
    // leads whatever the library could still undo at the old place.
    uint8_t first;
    if (ReadProcessCode(target, &first, 1)) (void)hook.Disable();
    const MH_STATUS status = MH_CreateHook(reinterpret_cast<void*>(end.at), hook.replacement, hook.trampoline);
    if (status != 0)
        return note("Cannot move hook \"%s\" to %p, where its chain now leads: %s", hook.name.c_str(),
                    reinterpret_cast<void*>(end.at), MH_StatusToString(status));
    hook.target = reinterpret_cast<void*>(end.at);
    hook.chainDepth = end.depth;
    hook.chainNoted = false;
    log.Log("hook \"%s\" moved to %p, where its chain now leads, depth: %d", hook.name.c_str(), hook.target,
            end.depth);
    // Dropped on purpose: a hook that did not go on is found by the next
    // pass, which applies it again.
    (void)hook.Enable();
    return true;
}

}  // namespace

void WatchdogPass(std::span<UMinHook> list, void* module) {
    for (UMinHook& hook : list) {
        if (hook.target == nullptr) continue;
        if (FollowChain(hook)) continue;
        if (IsPatchIntact(hook.target, module)) continue;
        Logger::Instance()->Log("hook \"%s\" disabled unexpectedly. attempting to re-enable", hook.name.c_str());
        // Both answers dropped on purpose. The disable only makes the library
        // take the hook as off, so that the enable writes the patch again;
        // whether it is back is read from the bytes at the next pass, which
        // reports it again if not.
        (void)hook.Disable();
        (void)hook.Enable();
    }
}

}  // namespace qm

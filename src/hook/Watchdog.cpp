#include "hook/Watchdog.h"

#include <cstring>

#include "hook/RelativeBranch.h"
#include "log/Logger.h"
#include "os/os.h"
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

void WatchdogPass(std::vector<UMinHook>& list, void* module) {
    for (UMinHook& hook : list) {
        if (hook.target == nullptr) continue;
        // A hook that is not meant to be on is left alone, so its bytes need
        // not be read at all.
        if (!hook.enabled.load()) continue;
        if (IsPatchIntact(hook.target, module)) continue;
        Logger::Instance()->Log("hook \"%s\" disabled unexpectedly. attempting to re-enable", hook.name.c_str());
        hook.Disable();
        hook.Enable();
    }
}

}  // namespace qm

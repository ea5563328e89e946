#include "hook/Watchdog.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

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

using FirstBytes = std::array<uint8_t, kRelativeBranchBytes>;

// Stops a walk on arriving in this module's image, at our replacement and so
// at our hook. The extent is asked for afresh, like the intact test's; when
// the system will not give it, nothing stops the walk.
StopAt InModule(void* module) {
    uintptr_t base = 0;
    size_t size = 0;
    if (!os::GetModuleExtent(module, base, size)) return {};
    const Extent extent{base, size};
    return [extent](uintptr_t address) { return extent.Holds(address); };
}

// Nothing is mapped there (freed, or only reserved): a jump into it faults at
// once. Committed memory that merely cannot be read (execute-only, no
// access) may still hold another party's working code.
bool IsUnmapped(uintptr_t address) {
    os::Region region;
    uint32_t error = 0;
    return !os::QueryRegion(address, region, error) || region.state != os::kMemCommit;
}

enum class Verdict {
    kIntact,
    // Another party's jump that leads on to our hook.
    kLeadsToOurs,
    // The function's own bytes, as before we hooked it.
    kOwnBytes,
    // A jump into memory that is gone, no longer than our patch.
    kDeadJump,
    kForeign,
    kUnreadable,
};

Verdict Judge(const UMinHook& hook, void* module, FirstBytes& now) {
    if (IsPatchIntact(hook.target, module)) return Verdict::kIntact;
    const uintptr_t at = reinterpret_cast<uintptr_t>(hook.target);
    if (!ReadProcessCode(at, now.data(), now.size())) return Verdict::kUnreadable;
    if (hook.original && now == *hook.original) return Verdict::kOwnBytes;
    // Another party's bytes. Their jump may lead on to our hook: a hooking
    // library may keep a jump of its own ahead of ours.
    const ChainEnd end = WalkChain(at, GetHostExtent(), ReadProcessCode, InModule(module));
    if (end.stop == ChainEnd::Stop::kReached) return Verdict::kLeadsToOurs;
    // A party that freed its code and left its jump: the next call of the
    // function would crash the game. Our disable writes the function's own
    // first five bytes back, which undoes a jump of at most that length
    // whole; a longer one would keep its tail, so it is left.
    const bool shortJump = IsRelativeBranch(now[0]) || now[0] == 0xEB;
    if (end.stop == ChainEnd::Stop::kUnreadable && shortJump && IsUnmapped(end.unreadable))
        return Verdict::kDeadJump;
    return Verdict::kForeign;
}

// Says once, for as long as it holds, why the bytes at the hook's target are
// left as they are.
void Note(UMinHook& hook, PatchNote reason, const FirstBytes& now) {
    if (hook.patchNote == reason) return;
    hook.patchNote = reason;
    Logger& log = *Logger::Instance();
    if (reason == PatchNote::kUnreadable) {
        log.Log("hook \"%s\": its function at %p cannot be read; the hook is left as it is", hook.name.c_str(),
                hook.target);
        return;
    }
    std::string hex;
    for (const uint8_t byte : now) {
        char pair[4];
        std::snprintf(pair, sizeof pair, hex.empty() ? "%02x" : " %02x", byte);
        hex += pair;
    }
    log.Log("hook \"%s\": another patch now sits on the function (%s at %p); ours is left as it is",
            hook.name.c_str(), hex.c_str(), hook.target);
}

// The function's own bytes are back (or a dead jump of at most five bytes
// sits there): the library takes the hook as off and writes it again.
void Reapply(UMinHook& hook) {
    Logger::Instance()->Log("hook \"%s\" disabled unexpectedly. attempting to re-enable", hook.name.c_str());
    hook.patchNote = PatchNote::kNone;
    // Both answers dropped on purpose. The disable only makes the library
    // take the hook as off, so that the enable writes the patch again;
    // whether it is back is read from the bytes at the next pass, which
    // reports it again if not.
    (void)hook.Disable();
    (void)hook.Enable();
}

// A chained hook sits in another mod's code. Once that mod takes its hook out
// (and perhaps frees its code), the chain from the function's own start leads
// elsewhere, and applying ours again where it was would patch stale or freed
// memory. The hook is made anew where the chain now leads. Gives true when the
// pass is done with the hook: moved, or left alone for a reason logged once.
bool FollowChain(UMinHook& hook, void* module) {
    const uintptr_t target = reinterpret_cast<uintptr_t>(hook.target);
    if (hook.chainStart == 0 || hook.chainStart == target) return false;
    // A chain that now runs into this module reaches our hook as well.
    const StopAt inModule = InModule(module);
    const ChainEnd end = WalkChain(hook.chainStart, GetHostExtent(), ReadProcessCode, [&](uintptr_t address) {
        return address == target || (inModule && inModule(address));
    });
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
    // Switched off at the old place only while our own patch stands there:
    // that code may be freed by now, or hold another party's patch. Dropped
    // on purpose: the hook is made anew where the chain now leads whatever
    // the library could still undo at the old place.
    if (IsPatchIntact(hook.target, module)) (void)hook.Disable();
    void* const at = reinterpret_cast<void*>(end.at);
    FirstBytes own;
    const bool readable = ReadProcessCode(end.at, own.data(), own.size());
    const MH_STATUS status = MH_CreateHook(at, hook.replacement, hook.trampoline);
    if (status != 0)
        return note("Cannot move hook \"%s\" to %p, where its chain now leads: %s", hook.name.c_str(), at,
                    MH_StatusToString(status));
    hook.target = at;
    hook.original = readable ? std::optional<FirstBytes>(own) : std::nullopt;
    hook.chainDepth = end.depth;
    hook.chainNoted = false;
    hook.patchNote = PatchNote::kNone;
    log.Log("hook \"%s\" moved to %p, where its chain now leads, depth: %d", hook.name.c_str(), hook.target,
            end.depth);
    // Dropped on purpose: a hook that did not go on leaves the function's own
    // bytes there, over which the next pass applies it again.
    (void)hook.Enable();
    return true;
}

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

void WatchdogPass(std::span<UMinHook> list, void* module) {
    for (UMinHook& hook : list) {
        if (hook.target == nullptr) continue;
        if (FollowChain(hook, module)) continue;
        FirstBytes now{};
        switch (Judge(hook, module, now)) {
            case Verdict::kIntact:
            case Verdict::kLeadsToOurs:
                hook.patchNote = PatchNote::kNone;
                break;
            case Verdict::kOwnBytes:
            case Verdict::kDeadJump:
                Reapply(hook);
                break;
            case Verdict::kForeign:
                Note(hook, PatchNote::kForeign, now);
                break;
            case Verdict::kUnreadable:
                Note(hook, PatchNote::kUnreadable, now);
                break;
        }
    }
}

}  // namespace qm

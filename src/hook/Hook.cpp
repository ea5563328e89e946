#include "hook/Hook.h"

#include "hook/MinHookApi.h"
#include "hook/RelativeBranch.h"
#include "log/Logger.h"
#include "os/os.h"
#include "scan/Scanner.h"

namespace qm {

std::vector<UMinHook> hooks;

namespace {

struct Extent {
    uintptr_t base = 0;
    size_t size = 0;
};

std::mutex extentLock;
bool extentKnown = false;
Extent hostExtent;

// Fetched at the first hop of any hook, then kept; a failed fetch is asked
// again at the next hop.
Extent HostExtent() {
    std::lock_guard<std::mutex> guard(extentLock);
    if (!extentKnown) {
        Extent e;
        if (os::GetModuleExtent(reinterpret_cast<void*>(GetMainModuleBase()), e.base, e.size)) {
            hostExtent = e;
            extentKnown = true;
        } else {
            return Extent{};
        }
    }
    return hostExtent;
}

}  // namespace

void detail::ForgetHostExtent() {
    std::lock_guard<std::mutex> guard(extentLock);
    extentKnown = false;
    hostExtent = {};
}

void UToggleable::EnsureEnabled() {
    std::lock_guard<std::mutex> guard(mutex);
    if (!enabled.load()) {
        Enable();
        enabled.store(true, std::memory_order_seq_cst);
    }
}

UMinHook::UMinHook(std::string hookName, const std::string& pattern, int32_t offset, void* replacement,
                   void** trampoline)
    : name(std::move(hookName)) {
    Logger& log = *Logger::Instance();

    const std::vector<std::string> invalid = InvalidPairs(pattern);
    if (!invalid.empty()) {
        std::string pairs;
        for (const auto& pair : invalid) pairs += (pairs.empty() ? "" : " ") + pair;
        log.Log("Signature of \"%s\" has pairs that are not hex bytes: %s", name.c_str(), pairs.c_str());
    }

    const std::vector<uintptr_t> matches = FindPattern(ParsePattern(pattern));
    if (matches.empty()) {
        status = HookStatus::PATTERN_NOT_FOUND;
    } else {
        uintptr_t p = matches.front() + static_cast<uintptr_t>(static_cast<intptr_t>(offset));
        int hops = 0;
        bool unreadable = false;
        for (;;) {
            if (!IsReadable(p, 1)) {
                unreadable = true;
                break;
            }
            if (!IsRelativeBranch(*reinterpret_cast<const uint8_t*>(p))) break;
            if (hops == kMaxChainHops) break;
            if (!IsReadable(p, kRelativeBranchBytes)) {
                unreadable = true;
                break;
            }
            p = BranchDestination(p);
            ++hops;
            const Extent host = HostExtent();
            if (p < host.base || p > host.base + host.size) ++chainDepth;
        }
        if (chainDepth > 0) log.Log("Chaining hooks \"%s\", depth: %d", name.c_str(), chainDepth);
        if (unreadable)
            log.Log("Chain of \"%s\" leads to unreadable memory at %p", name.c_str(), reinterpret_cast<void*>(p));
        else if (hops == kMaxChainHops && IsRelativeBranch(*reinterpret_cast<const uint8_t*>(p)))
            log.Log("Chain of \"%s\" still jumps after %d hops, stopped at %p", name.c_str(), kMaxChainHops,
                    reinterpret_cast<void*>(p));

        target = reinterpret_cast<void*>(p);
        minhookStatus = MH_CreateHook(target, replacement, trampoline);
        status = minhookStatus == 0 ? HookStatus::SUCCESS : HookStatus::MINHOOK_ERROR;
    }

    if (status == HookStatus::SUCCESS)
        log.Log("Created hook: %s %p (base+%#x)", name.c_str(), target,
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target) - GetMainModuleBase()));
    else
        log.Log("Cannot create hook: %s %s", name.c_str(), GetStatusString().c_str());

    EnsureEnabled();
}

UMinHook::UMinHook(UMinHook&& other) noexcept
    : UToggleable(std::move(other)),
      status(other.status),
      minhookStatus(other.minhookStatus),
      target(other.target),
      name(std::move(other.name)),
      chainDepth(other.chainDepth) {
    other.name.clear();
}

void UMinHook::Enable() {
    if (target != nullptr) MH_EnableHook(target);
}

void UMinHook::Disable() {
    if (target != nullptr) MH_DisableHook(target);
}

std::string UMinHook::GetStatusString() const {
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

}  // namespace qm

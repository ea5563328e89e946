/*
 * Turns a byte signature into a patch in the host: the first match plus an offset starts a chain
 * of jumps, the walk along it yields the target, and the library is asked to hook that address.
 * The outcome lands in status and in the log. chainStart, replacement and trampoline are kept
 * because the watchdog walks the chain again later and may create the hook anew from them.
 * MH_Initialize must have succeeded before construction, or the create call fails.
 */
#include "hook/Hook.h"

#include "hook/ChainWalk.h"
#include "hook/MinHookApi.h"
#include "log/Logger.h"
#include "scan/HostImage.h"
#include "scan/Readable.h"
#include "scan/Scanner.h"

namespace qm {

std::vector<UMinHook> hooks;

namespace {

// A malformed built-in signature is a bug of ours; saying so beats a quiet
// PATTERN_NOT_FOUND.
void ReportInvalidPairs(const std::string& name, const std::string& pattern) {
    const std::vector<std::string> invalid = InvalidPairs(pattern);
    if (invalid.empty()) return;
    std::string pairs;
    for (const auto& pair : invalid) pairs += (pairs.empty() ? "" : " ") + pair;
    Logger::Instance()->Log("Signature of \"%s\" has pairs that are not hex bytes: %s", name.c_str(), pairs.c_str());
}

void ReportChain(const std::string& name, const ChainEnd& end) {
    Logger& log = *Logger::Instance();
    if (end.depth > 0) log.Log("Chaining hooks \"%s\", depth: %d", name.c_str(), end.depth);
    if (end.stop == ChainEnd::Stop::kUnreadable)
        log.Log("Chain of \"%s\" leads to unreadable memory at %p", name.c_str(),
                reinterpret_cast<void*>(end.unreadable));
    else if (end.stop == ChainEnd::Stop::kHopLimit)
        log.Log("Chain of \"%s\" still jumps after %d hops, stopped at %p", name.c_str(), kMaxChainHops,
                reinterpret_cast<void*>(end.at));
}

}  // namespace

// Check and set happen under one lock, so two callers cannot both run Enable.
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
    // Uses the member, since hookName has already been moved from.
    ReportInvalidPairs(name, pattern);

    const std::vector<uintptr_t> matches = FindPattern(ParsePattern(pattern));
    if (matches.empty()) {
        status = HookStatus::PATTERN_NOT_FOUND;
    } else {
        // Widening through intptr_t keeps the sign, so an offset of -16 on a match at 0x1000 gives
        // 0xFF0. Matches after the first are ignored.
        const uintptr_t start = matches.front() + static_cast<uintptr_t>(static_cast<intptr_t>(offset));
        const ChainEnd end = WalkChain(start, GetHostExtent(), ReadProcessCode);
        chainStart = start;
        this->replacement = replacement;
        this->trampoline = trampoline;
        chainDepth = end.depth;
        ReportChain(name, end);

        // An unreadable stop or the hop limit does not abort: the hook is tried where the walk
        // ended, and a failed create leaves target set.
        target = reinterpret_cast<void*>(end.at);
        minhookStatus = MH_CreateHook(target, replacement, trampoline);
        status = minhookStatus == 0 ? HookStatus::SUCCESS : HookStatus::MINHOOK_ERROR;
    }

    if (status == HookStatus::SUCCESS)
        Logger::Instance()->Log("Created hook: %s %p (base+%#x)", name.c_str(), target,
                                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target) - GetMainModuleBase()));
    else
        Logger::Instance()->Log("Cannot create hook: %s %s", name.c_str(), GetStatusString().c_str());

    // Reached after a failure too; without a match target is null and Enable does nothing. The
    // object is already a UMinHook in this body, so its own Enable runs; from the base constructor
    // it would be the empty one.
    EnsureEnabled();
}

UMinHook::UMinHook(UMinHook&& other) noexcept
    : UToggleable(std::move(other)),
      status(other.status),
      minhookStatus(other.minhookStatus),
      target(other.target),
      name(std::move(other.name)),
      chainDepth(other.chainDepth),
      chainStart(other.chainStart),
      replacement(other.replacement),
      trampoline(other.trampoline),
      chainNoted(other.chainNoted) {
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    other.name.clear();
}

// The library's answers are dropped on purpose: whether the patch is in place
// is what the watchdog reads from the bytes at every pass.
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

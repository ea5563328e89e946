#pragma once
// One hook on one host function: found by signature, followed to the code
// that finally runs, created in the hooking library, reported and switched
// on, all in the constructor, one step after the other. Held by value in
// `hooks` and moved, never copied.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qm {

enum class HookStatus : int32_t {
    SUCCESS = 0,
    PATTERN_NOT_FOUND = 1,
    MINHOOK_ERROR = 3,
};

class UToggleable {
public:
    UToggleable() = default;
    // A fresh lock; only the flag travels.
    UToggleable(UToggleable&& other) noexcept : enabled(other.enabled.load()) {}
    UToggleable(const UToggleable&) = delete;
    UToggleable& operator=(const UToggleable&) = delete;
    UToggleable& operator=(UToggleable&&) = delete;

    virtual void Enable() {}
    virtual void Disable() {}

    // Switches on once; the flag is set whatever Enable achieved, so the
    // watchdog then treats the object as one that ought to be on.
    void EnsureEnabled();

    std::mutex mutex;
    std::atomic<bool> enabled{false};

protected:
    // Never destroyed through the base, so no virtual destructor.
    ~UToggleable() = default;
};

class UMinHook : public UToggleable {
public:
    UMinHook(std::string name, const std::string& pattern, int32_t offset, void* replacement, void** trampoline);
    UMinHook(std::string name, const std::string& pattern, void* replacement, void** trampoline)
        : UMinHook(std::move(name), pattern, 0, replacement, trampoline) {}
    // Leaves the source nameless; neither object touches the library.
    UMinHook(UMinHook&& other) noexcept;
    ~UMinHook() = default;

    void Enable() override;
    void Disable() override;

    std::string GetStatusString() const;

    HookStatus status = HookStatus::PATTERN_NOT_FOUND;
    int32_t minhookStatus = 0;
    void* target = nullptr;
    std::string name;
    // Jumps and calls followed from the match that landed outside the host image.
    int32_t chainDepth = 0;
    // Where the chain was followed from (the match plus the offset), and what
    // the hook was created with: when the chain from there comes to lead
    // elsewhere (another mod took its hook out), the watchdog makes the hook
    // anew where it now leads.
    uintptr_t chainStart = 0;
    void* replacement = nullptr;
    void** trampoline = nullptr;
    // The watchdog has said why this hook cannot follow its chain; said once.
    bool chainNoted = false;
};

// Written only by the installation task, complete before the watchdog starts.
extern std::vector<UMinHook> hooks;

}  // namespace qm

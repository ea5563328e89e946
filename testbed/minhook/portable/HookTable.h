#pragma once
// The hooking library's bookkeeping, independent of the system: which targets
// are hooked, their saved bytes, relays and trampolines, and the status each
// call answers. The DLL wraps one table around Windows memory calls; native
// tests wrap one around plain buffers.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "StandInStatus.h"

namespace standin {

// What the table needs from the system, each as small as the call it wraps.
class CodeMemory {
public:
    // Committed memory that may be executed.
    virtual bool IsExecutable(const void* address) = 0;
    // How many of the `want` bytes from `address` can be read.
    virtual size_t Readable(const void* address, size_t want) = 0;
    // A block of at least `size` bytes, executable, whose every byte lies
    // within a rel32 reach of `site`; null when none can be had.
    virtual uint8_t* AllocateNear(const void* site, size_t size) = 0;
    // Copies into a block from AllocateNear while other slots in it may run.
    virtual bool WriteBlock(uint8_t* at, const uint8_t* bytes, size_t size) = 0;
    // Replaces the 5 bytes of a patch at `at`, racing threads seeing old or new.
    virtual bool WritePatch(uint8_t* at, const uint8_t* bytes) = 0;

protected:
    ~CodeMemory() = default;
};

class HookTable {
public:
    // Each hook takes one slot: its relay, then its trampoline.
    static constexpr size_t kSlotSize = 256;
    static constexpr size_t kRelayRoom = 16;
    static constexpr size_t kBlockSize = 64 * 1024;

    explicit HookTable(CodeMemory& memory) : memory_(memory) {}
    HookTable(const HookTable&) = delete;
    HookTable& operator=(const HookTable&) = delete;

    Status Initialize();
    // Restores every enabled target and forgets every hook. The blocks stay
    // allocated: a thread may still be on its way out of a trampoline.
    Status Uninitialize();
    Status Create(void* target, void* detour, void** original);
    // A null target means every hook, as the library's "all hooks" does.
    Status Enable(void* target);
    Status Disable(void* target);

    // For tests and diagnostics: the relay of a created hook, or null.
    const uint8_t* RelayOf(const void* target) const;
    // Why the last Create answered kUnsupportedFunction.
    const char* LastRefusal() const;

private:
    struct Hook {
        uint8_t* target;
        uint8_t* slot;
        uint8_t original[5];
        bool enabled;
    };
    struct Block {
        uint8_t* base;
        size_t used;
    };

    Hook* Find(const void* target);
    uint8_t* TakeSlot(const uint8_t* target);
    void ReturnSlot(uint8_t* slot);
    Status Switch(Hook& hook, bool on);
    Status SetEnabled(void* target, bool on);

    CodeMemory& memory_;
    mutable std::mutex mutex_;
    bool initialized_ = false;
    std::vector<Hook> hooks_;
    std::vector<Block> blocks_;
    const char* lastRefusal_ = "";
};

}  // namespace standin

/*
 * Keeps the table of hooked functions: creating a hook copies the target's first instructions into
 * a slot of a nearby block, and switching it on or off overwrites only the target's first 5 bytes.
 * Public calls take mutex_ and then use the private helpers, which expect it to be held and must
 * not call back into them, since the mutex is not recursive. The order is Initialize, Create,
 * Enable; a call made too early answers with a status and changes nothing. A slot holds the relay
 * at its start and the trampoline from kRelayRoom on.
 */
#include "HookTable.h"

#include <cstring>

#include "X64Relocate.h"

namespace standin {
namespace {

// Enough source bytes for any run of instructions that covers the patch.
constexpr size_t kSourceWindow = 32;

uint64_t Address(const void* p) { return reinterpret_cast<uint64_t>(p); }

// A jump's rel32 counts from its end, so distances start at target + 5. Testing both ends of the
// block covers each slot between them. For a target at 0x140001000 and a 64 KiB block at
// 0x140010000 they are 0xEFFB and 0x1EFFB, which both fit; a block below the target gives negative
// distances through the signed cast.
bool InReach(const uint8_t* base, size_t size, const uint8_t* target) {
    const uint64_t from = Address(target) + x64::kPatchLength;
    return x64::FitsRel32(static_cast<int64_t>(Address(base) - from)) &&
           x64::FitsRel32(static_cast<int64_t>(Address(base) + size - from));
}

}  // namespace

Status HookTable::Initialize() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (initialized_) return kAlreadyInitialized;
    initialized_ = true;
    return kOk;
}

Status HookTable::Uninitialize() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_) return kNotInitialized;
    Status result = kOk;
    // The first failure becomes the answer, but the later hooks are still switched off.
    for (Hook& hook : hooks_) {
        if (hook.enabled) {
            Status s = Switch(hook, false);
            if (result == kOk) result = s;
        }
    }
    hooks_.clear();
    initialized_ = false;
    return result;
}

Status HookTable::Create(void* target, void* detour, void** original) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_) return kNotInitialized;
    if (Find(target)) return kAlreadyCreated;
    if (!target || !detour || !memory_.IsExecutable(target) || !memory_.IsExecutable(detour)) {
        return kNotExecutable;
    }
    auto* code = static_cast<uint8_t*>(target);
    uint8_t source[kSourceWindow];
    const size_t available = memory_.Readable(code, sizeof source);
    if (available < x64::kPatchLength) return kNotExecutable;
    // Relocation and the saved bytes both work from this one copy, so they agree even if the
    // target changes meanwhile.
    std::memcpy(source, code, available);

    uint8_t* slot = TakeSlot(code);
    if (!slot) return kMemoryAlloc;

    uint8_t image[kSlotSize];
    std::memset(image, 0xCC, sizeof image);
    x64::WriteRelay(image, Address(detour));
    // The code is built in image but will run in the slot, so displacements are computed for the
    // slot's address.
    x64::Relocation moved = x64::Relocate(source, available, Address(code), image + kRelayRoom,
                                          kSlotSize - kRelayRoom, Address(slot) + kRelayRoom);
    if (moved.status != x64::RelocateStatus::kOk) {
        ReturnSlot(slot);
        lastRefusal_ = x64::RelocateStatusText(moved.status);
        return kUnsupportedFunction;
    }
    if (!memory_.WriteBlock(slot, image, kRelayRoom + moved.outputLength)) {
        ReturnSlot(slot);
        return kMemoryProtect;
    }

    Hook hook{};
    hook.target = code;
    hook.slot = slot;
    std::memcpy(hook.original, source, sizeof hook.original);
    hook.enabled = false;
    hooks_.push_back(hook);
    if (original) *original = slot + kRelayRoom;
    return kOk;
}

Status HookTable::Enable(void* target) { return SetEnabled(target, true); }

Status HookTable::Disable(void* target) { return SetEnabled(target, false); }

Status HookTable::SetEnabled(void* target, bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_) return kNotInitialized;
    if (!target) {
        Status result = kOk;
        for (Hook& hook : hooks_) {
            if (hook.enabled != on) {
                Status s = Switch(hook, on);
                if (result == kOk) result = s;
            }
        }
        return result;
    }
    Hook* hook = Find(target);
    if (!hook) return kNotCreated;
    if (hook->enabled == on) return on ? kEnabled : kDisabled;
    // Whatever now sits at the target (someone else may have restored or
    // re-patched it), a disable puts the saved bytes back, so a later enable
    // acts again.
    return Switch(*hook, on);
}

const uint8_t* HookTable::RelayOf(const void* target) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Hook& hook : hooks_) {
        if (hook.target == target) return hook.slot;
    }
    return nullptr;
}

const char* HookTable::LastRefusal() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastRefusal_;
}

HookTable::Hook* HookTable::Find(const void* target) {
    for (Hook& hook : hooks_) {
        if (hook.target == target) return &hook;
    }
    return nullptr;
}

uint8_t* HookTable::TakeSlot(const uint8_t* target) {
    for (Block& block : blocks_) {
        // A block holds 256 slots: at used 65280 the sum is 65536 and the last one is still given
        // out.
        if (block.used + kSlotSize <= kBlockSize && InReach(block.base, kBlockSize, target)) {
            uint8_t* slot = block.base + block.used;
            block.used += kSlotSize;
            return slot;
        }
    }
    uint8_t* base = memory_.AllocateNear(target, kBlockSize);
    if (!base) return nullptr;
    // A block that misses this target may still serve a later one.
    bool reaches = InReach(base, kBlockSize, target);
    blocks_.push_back({base, reaches ? kSlotSize : 0});
    return reaches ? base : nullptr;
}

// Takes back only a block's newest slot, which is what a failing Create holds, as the lock is kept
// since TakeSlot. With used at 512, only base + 256 matches.
void HookTable::ReturnSlot(uint8_t* slot) {
    for (Block& block : blocks_) {
        if (block.used >= kSlotSize && block.base + block.used - kSlotSize == slot) {
            block.used -= kSlotSize;
            return;
        }
    }
}

Status HookTable::Switch(Hook& hook, bool on) {
    uint8_t patch[x64::kPatchLength];
    if (on) {
        if (!x64::MakePatch(patch, Address(hook.target), Address(hook.slot))) return kMemoryAlloc;
    } else {
        std::memcpy(patch, hook.original, sizeof patch);
    }
    if (!memory_.WritePatch(hook.target, patch)) return kMemoryProtect;
    // Set only after the write succeeded, so a failed switch can be tried again.
    hook.enabled = on;
    return kOk;
}

}  // namespace standin

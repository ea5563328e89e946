#pragma once
// The hook table's memory operations on Windows: VirtualQuery for what may be
// read or run, VirtualAlloc near a target for relays and trampolines,
// VirtualProtect around each write, FlushInstructionCache after it, and the
// process's other threads held still while a patch is written.

#include "HookTable.h"

namespace standin {

class WinCodeMemory final : public CodeMemory {
public:
    bool IsExecutable(const void* address) override;
    size_t Readable(const void* address, size_t want) override;
    uint8_t* AllocateNear(const void* site, size_t size) override;
    bool WriteBlock(uint8_t* at, const uint8_t* bytes, size_t size) override;
    bool WritePatch(uint8_t* at, const uint8_t* bytes) override;
};

}  // namespace standin

// othermod.dll: hooks CameraTick and PivotOffset at attach, before Quillmoor
// is loaded (see othermod.h).

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "HookTable.h"
#include "othermod.h"
#include "win/WinCodeMemory.h"

namespace {

// The same signatures Quillmoor searches for.
constexpr const char* kCameraTickPattern = "48 8D AC 24 88 C2 FF FF B8 78 3E 00 00 E8 ???????? 48 2B E0";
constexpr int kCameraTickOffset = -13;
constexpr const char* kPivotOffsetPattern = "4C 8D 8D A0110000 41 0F28 D5 48 8D 95 10140000 48 8B CF E8";
constexpr int kPivotOffsetOffset = 21;

using CameraTickFn = uintptr_t (*)(void* camera, float frameTime, uintptr_t a, uintptr_t b);
using PivotOffsetFn = float* (*)(void* object, void* a2, float a3, void* a4, uint64_t a5, uint64_t a6);

CameraTickFn cameraTickOriginal = nullptr;
PivotOffsetFn pivotOffsetOriginal = nullptr;
std::atomic<unsigned long long> cameraTickCalls{0};
std::atomic<unsigned long long> pivotOffsetCalls{0};
int hooked = 0;
char report[256] = "not attached";

uintptr_t CameraTickReplacement(void* camera, float frameTime, uintptr_t a, uintptr_t b) {
    cameraTickCalls.fetch_add(1, std::memory_order_relaxed);
    return cameraTickOriginal(camera, frameTime, a, b);
}

float* PivotOffsetReplacement(void* object, void* a2, float a3, void* a4, uint64_t a5, uint64_t a6) {
    pivotOffsetCalls.fetch_add(1, std::memory_order_relaxed);
    float* result = pivotOffsetOriginal(object, a2, a3, a4, a5, a6);
    if (result) result[2] += othermod::kPivotZBoost;
    return result;
}

// Bytes, with -1 for a wildcard; blanks only separate.
std::vector<int> ParseSignature(const char* text) {
    std::vector<int> bytes;
    char pair[3] = {};
    int have = 0;
    for (const char* c = text; *c; ++c) {
        if (*c == ' ') continue;
        pair[have++] = *c;
        if (have == 2) {
            bytes.push_back(pair[0] == '?' ? -1 : static_cast<int>(std::strtoul(pair, nullptr, 16)));
            have = 0;
        }
    }
    return bytes;
}

bool Readable(const MEMORY_BASIC_INFORMATION& info) {
    constexpr DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return info.State == MEM_COMMIT && (info.Protect & readable) && !(info.Protect & PAGE_GUARD);
}

// First match in the main module's readable pages, or null.
uint8_t* FindInMainModule(const char* signature) {
    std::vector<int> pattern = ParseSignature(signature);
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    uint8_t* end = base + nt->OptionalHeader.SizeOfImage;
    for (uint8_t* p = base; p < end;) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(p, &info, sizeof info) != sizeof info) break;
        uint8_t* regionEnd = static_cast<uint8_t*>(info.BaseAddress) + info.RegionSize;
        if (regionEnd > end) regionEnd = end;
        if (Readable(info) && static_cast<size_t>(regionEnd - p) >= pattern.size()) {
            for (uint8_t* at = p; at + pattern.size() <= regionEnd; ++at) {
                size_t i = 0;
                while (i < pattern.size() && (pattern[i] < 0 || at[i] == pattern[i])) ++i;
                if (i == pattern.size()) return at;
            }
        }
        p = regionEnd;
    }
    return nullptr;
}

// The function the call at `p` calls, or p itself when it is no call. The
// function is hooked at its start whatever sits there, as a mod that finds
// it by its call site does: loaded after Quillmoor, over Quillmoor's jump.
uint8_t* Callee(uint8_t* p) {
    if (*p != 0xE8) return p;
    int32_t rel;
    std::memcpy(&rel, p + 1, 4);
    return p + 5 + rel;
}

// With OTHERMOD_FAR=1 in the environment, CameraTick is hooked the way some
// hooking libraries do it: FF 25 at its start through a slot near the host,
// straight to the replacement, with a trampoline of our own. Its first seven
// bytes are whole pushes with no rip-relative operand, so they move as they are.
constexpr uint8_t kCameraTickStart[7] = {0x40, 0x55, 0x53, 0x56, 0x57, 0x41, 0x54};
uint8_t* farTarget = nullptr;
uint8_t* farBlock = nullptr;  // the slot, then the trampoline
uint8_t farSaved[6];

// Its own memory calls, apart from the hook table's: the far hook is written
// by hand.
standin::WinCodeMemory& FarMemory() {
    static standin::WinCodeMemory memory;
    return memory;
}

const char* HookFar(uint8_t* target, void* replacement, void** original) {
    if (std::memcmp(target, kCameraTickStart, sizeof kCameraTickStart) != 0) return "UNEXPECTED_PROLOGUE";
    farBlock = FarMemory().AllocateNear(target, 64);
    if (!farBlock) return "NO_MEMORY_NEAR";
    // The slot, then the trampoline: the pushes, and FF 25 back behind them.
    uint8_t block[37] = {};
    const uint64_t to = reinterpret_cast<uint64_t>(replacement);
    std::memcpy(block, &to, 8);
    std::memcpy(block + 16, target, sizeof kCameraTickStart);
    block[23] = 0xFF;
    block[24] = 0x25;
    const uint64_t resume = reinterpret_cast<uint64_t>(target + sizeof kCameraTickStart);
    std::memcpy(block + 29, &resume, 8);
    if (!FarMemory().WriteBlock(farBlock, block, sizeof block)) return "WRITE_FAILED";
    *original = farBlock + 16;
    uint8_t jump[6] = {0xFF, 0x25};
    const int32_t rel = static_cast<int32_t>(reinterpret_cast<intptr_t>(farBlock) -
                                             reinterpret_cast<intptr_t>(target + 6));
    std::memcpy(jump + 2, &rel, 4);
    std::memcpy(farSaved, target, sizeof farSaved);
    if (!FarMemory().WriteBlock(target, jump, sizeof jump)) return "WRITE_FAILED";
    farTarget = target;
    return nullptr;
}

bool FarMode() {
    char value[8] = {};
    return GetEnvironmentVariableA("OTHERMOD_FAR", value, sizeof value) > 0 && value[0] == '1';
}

standin::HookTable& Table() {
    static standin::WinCodeMemory memory;
    // Never destroyed: the host may still run through our hooks at exit.
    alignas(standin::HookTable) static unsigned char storage[sizeof(standin::HookTable)];
    static standin::HookTable* table = new (storage) standin::HookTable(memory);
    return *table;
}

void Hook(const char* label, const char* signature, int offset, void* replacement, void** original, int bit,
          char*& out, size_t& room) {
    int written;
    uint8_t* match = FindInMainModule(signature);
    if (!match) {
        written = std::snprintf(out, room, "%s%s=PATTERN_NOT_FOUND", out == report ? "" : " ", label);
    } else {
        uint8_t* target = Callee(match + offset);
        if (bit == othermod::kCameraTickHooked && FarMode()) {
            const char* refusal = HookFar(target, replacement, original);
            if (!refusal) hooked |= bit;
            written = refusal ? std::snprintf(out, room, "%s%s=%s", out == report ? "" : " ", label, refusal)
                              : std::snprintf(out, room, "%s%s=far@%p", out == report ? "" : " ", label,
                                              static_cast<void*>(target));
            if (written > 0 && static_cast<size_t>(written) < room) {
                out += written;
                room -= written;
            }
            return;
        }
        int status = Table().Create(target, replacement, original);
        if (status == standin::kOk) status = Table().Enable(target);
        if (status == standin::kOk) {
            hooked |= bit;
            written = std::snprintf(out, room, "%s%s=hooked@%p", out == report ? "" : " ", label,
                                    static_cast<void*>(target));
        } else {
            written = std::snprintf(out, room, "%s%s=%s", out == report ? "" : " ", label,
                                    standin::StatusText(status));
        }
    }
    if (written > 0 && static_cast<size_t>(written) < room) {
        out += written;
        room -= written;
    }
}

void Attach() {
    Table().Initialize();
    char* out = report;
    size_t room = sizeof report;
    *out = '\0';
    Hook("CameraTick", kCameraTickPattern, kCameraTickOffset, reinterpret_cast<void*>(&CameraTickReplacement),
         reinterpret_cast<void**>(&cameraTickOriginal), othermod::kCameraTickHooked, out, room);
    Hook("PivotOffset", kPivotOffsetPattern, kPivotOffsetOffset, reinterpret_cast<void*>(&PivotOffsetReplacement),
         reinterpret_cast<void**>(&pivotOffsetOriginal), othermod::kPivotOffsetHooked, out, room);
}

}  // namespace

extern "C" {

__declspec(dllexport) int OtherModHooked() { return hooked; }
// Takes every hook out (the functions' own bytes back) and frees the far
// hook's slot and trampoline, as a mod does that is switched off before it is
// unloaded; 1 when done.
__declspec(dllexport) int OtherModLeave() {
    Table().Uninitialize();
    if (!farTarget || !FarMemory().WriteBlock(farTarget, farSaved, sizeof farSaved)) return 0;
    farTarget = nullptr;
    VirtualFree(farBlock, 0, MEM_RELEASE);
    farBlock = nullptr;
    return 1;
}
__declspec(dllexport) const char* OtherModReport() { return report; }
__declspec(dllexport) unsigned long long OtherModCameraTickCalls() {
    return cameraTickCalls.load(std::memory_order_relaxed);
}
__declspec(dllexport) unsigned long long OtherModPivotOffsetCalls() {
    return pivotOffsetCalls.load(std::memory_order_relaxed);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        Attach();
    }
    // Hooks stay at detach: at process exit the host may still be running
    // through them, and nothing unloads this mod earlier in the test world.
    return TRUE;
}

}  // extern "C"

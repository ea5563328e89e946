#pragma once
// Our stand-in for MinHook.x64.dll, for the test world only. It exports the
// six functions the module binds:
//
//   int MH_Initialize(void);
//   int MH_Uninitialize(void);   // restores every enabled target, forgets every hook
//   int MH_CreateHook(void* target, void* detour, void** original);
//   int MH_EnableHook(void* target);   // null: every hook
//   int MH_DisableHook(void* target);  // null: every hook
//   const char* MH_StatusToString(int status);
//
// Create copies the target's first whole instructions (at least 5 bytes) to
// a trampoline, re-targeting relative branches and RIP-relative operands,
// and puts a relay FF 25 00000000 <abs64 detour> beside it, both in memory
// allocated within 2 GiB of the target. Enable writes E9 <rel32 relay> at the
// target; Disable writes back the bytes saved at Create, whatever the target
// holds by then, so a disable followed by an enable re-applies the hook after
// another party restored or re-patched it.
//
// Status codes and the texts MH_StatusToString gives them:
//    0 MH_OK
//    1 MH_ERROR_ALREADY_INITIALIZED
//    2 MH_ERROR_NOT_INITIALIZED
//    3 MH_ERROR_ALREADY_CREATED
//    4 MH_ERROR_NOT_CREATED
//    5 MH_ERROR_ENABLED        (enable of an enabled hook; nothing written)
//    6 MH_ERROR_DISABLED       (disable of a disabled hook; nothing written)
//    7 MH_ERROR_NOT_EXECUTABLE
//    8 MH_ERROR_UNSUPPORTED_FUNCTION   (first instructions cannot be relocated)
//    9 MH_ERROR_MEMORY_ALLOC
//   10 MH_ERROR_MEMORY_PROTECT
//   any other: MH_UNKNOWN
//
// A target is refused with MH_ERROR_UNSUPPORTED_FUNCTION when its first
// 5 bytes hold an instruction the decoder does not know, a loop/loope/loopne
// or jrcxz/jecxz branch (E0..E3 cb: no wider form exists to re-target it),
// a relative branch into those 5 bytes, or a ret/jmp before byte 5 that is
// not followed by int3/nop padding up to byte 5. The test host makes a
// function refusable, while it keeps working, by starting it with the
// prologue below: "jrcxz +0" goes to the next instruction whether or not
// rcx is zero and changes no register or flag.

namespace standin {

inline constexpr unsigned char kRefusedPrologue[] = {0xE3, 0x00};

}  // namespace standin

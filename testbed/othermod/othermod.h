#pragma once
// othermod.dll: another mod of the test world that hooks two of the host's
// functions before Quillmoor does, so chaining is seen with both
// replacements running.
//
// Use: LoadLibraryA("othermod.dll") before loading Quillmoor.dll, or after
// Quillmoor's hooks are in. Everything happens at its DLL attach: it finds
// CameraTick and PivotOffset in the main module by the same two signatures
// Quillmoor uses, and hooks each at the function's start (whatever sits
// there: loaded after Quillmoor, over Quillmoor's jump) with its
// own copy of the hook table (not MinHook.x64.dll): the function's first
// 5 bytes become E9 to a relay FF 25 00000000 <abs64> in memory it allocated
// near the host image (so outside it), the relay leads to othermod's
// replacement, which calls the host's code through othermod's own trampoline.
// A hook it cannot make is skipped; the report says why.
//
// Effects while hooked:
//   CameraTick   counts each call; arguments and result passed on unchanged.
//                With OTHERMOD_FAR=1 in the environment it is hooked with
//                FF 25 [rip+slot] at its start instead (report "far@..."),
//                which OtherModLeave takes out again.
//   PivotOffset  counts each call and adds kPivotZBoost to element 2 (z) of
//                the vector the host returns (element 1, y, is untouched),
//                on every call, whoever the object is.
//
// Exports, extern "C", found with GetProcAddress by the names below:
//   int OtherModHooked(void)                bits of kCameraTickHooked, kPivotOffsetHooked
//   const char* OtherModReport(void)        one line, e.g.
//       "CameraTick=hooked@0000000140001a30 PivotOffset=hooked@0000000140001c10"
//     or for a hook not made: "CameraTick=PATTERN_NOT_FOUND" or
//       "PivotOffset=MH_ERROR_UNSUPPORTED_FUNCTION" (the stand-in's status texts)
//   int OtherModLeave(void)                 takes its hooks out and frees the far
//                                           hook's slot and trampoline; 1 when done
//   unsigned long long OtherModCameraTickCalls(void)
//   unsigned long long OtherModPivotOffsetCalls(void)

namespace othermod {

inline constexpr float kPivotZBoost = 1000.0f;

enum : int {
    kCameraTickHooked = 1,
    kPivotOffsetHooked = 2,
};

inline constexpr const char* kHookedExport = "OtherModHooked";
inline constexpr const char* kReportExport = "OtherModReport";
inline constexpr const char* kLeaveExport = "OtherModLeave";
inline constexpr const char* kCameraTickCallsExport = "OtherModCameraTickCalls";
inline constexpr const char* kPivotOffsetCallsExport = "OtherModPivotOffsetCalls";

using HookedFn = int (*)();
using ReportFn = const char* (*)();
using CallsFn = unsigned long long (*)();

}  // namespace othermod

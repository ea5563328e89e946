/*
 * Loads othermod.dll, looks up its exports by name and keeps the two counter functions for the
 * frame lines. Load must come first: it sets the module handle and the pointers that Leave and
 * Counters use. Leave clears them again, after which Counters adds nothing to a line.
 */
#include "OtherMod.h"

#include <windows.h>

#include "../othermod/othermod.h"
#include "Output.h"

namespace othermod {
namespace {

HMODULE loaded = nullptr;
CallsFn cameraTickCalls = nullptr;
CallsFn pivotOffsetCalls = nullptr;

template <class Fn>
Fn Export(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

bool Load() {
    HMODULE module = LoadLibraryA("othermod.dll");
    // Kept even if an export turns out to be missing, so that Leave can still reach the module.
    loaded = module;
    if (!module) {
        Say("othermod: failed %lu", GetLastError());
        return false;
    }
    auto hooked = Export<HookedFn>(module, kHookedExport);
    auto report = Export<ReportFn>(module, kReportExport);
    cameraTickCalls = Export<CallsFn>(module, kCameraTickCallsExport);
    pivotOffsetCalls = Export<CallsFn>(module, kPivotOffsetCallsExport);
    if (!hooked || !report || !cameraTickCalls || !pivotOffsetCalls) {
        Say("othermod: failed exports missing");
        return false;
    }
    Say("othermod: ok hooked=%d report=%s", hooked(), report());
    return true;
}

void Leave(int frame) {
    using LeaveFn = int (*)();
    auto leave = loaded ? Export<LeaveFn>(loaded, kLeaveExport) : nullptr;
    // Only a return of 1 allows the unload below; otherwise the code stays mapped, because hooks
    // may still lead into it.
    const bool left = leave && leave() == 1;
    // Its code goes with it: whatever was hooked behind its replacement.
    cameraTickCalls = pivotOffsetCalls = nullptr;
    const bool freed = left && FreeLibrary(loaded);
    loaded = nullptr;
    Say("othermod: left frame=%d %s", frame, left && freed ? "ok" : "failed");
}

std::string Counters() {
    if (!cameraTickCalls || !pivotOffsetCalls) return {};
    return Format(" om.ticks=%llu om.pivots=%llu", cameraTickCalls(), pivotOffsetCalls());
}

}  // namespace othermod

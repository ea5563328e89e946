#include "OtherMod.h"

#include <windows.h>

#include "../othermod/othermod.h"
#include "Output.h"

namespace othermod {
namespace {

CallsFn cameraTickCalls = nullptr;
CallsFn pivotOffsetCalls = nullptr;

}  // namespace

bool Load() {
    HMODULE module = LoadLibraryA("othermod.dll");
    if (!module) {
        Say("othermod: failed %lu", GetLastError());
        return false;
    }
    auto hooked = reinterpret_cast<HookedFn>(GetProcAddress(module, kHookedExport));
    auto report = reinterpret_cast<ReportFn>(GetProcAddress(module, kReportExport));
    cameraTickCalls = reinterpret_cast<CallsFn>(GetProcAddress(module, kCameraTickCallsExport));
    pivotOffsetCalls = reinterpret_cast<CallsFn>(GetProcAddress(module, kPivotOffsetCallsExport));
    if (!hooked || !report || !cameraTickCalls || !pivotOffsetCalls) {
        Say("othermod: failed exports missing");
        return false;
    }
    Say("othermod: ok hooked=%d report=%s", hooked(), report());
    return true;
}

std::string Counters() {
    if (!cameraTickCalls || !pivotOffsetCalls) return {};
    return Format(" om.ticks=%llu om.pivots=%llu", cameraTickCalls(), pivotOffsetCalls());
}

}  // namespace othermod

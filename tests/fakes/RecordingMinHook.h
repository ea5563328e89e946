#pragma once
// The hooking library as native tests see it: every call recorded, results
// scripted per target.

#include <string>
#include <vector>

#include "hook/MinHookApi.h"

namespace fakehook {

struct Call {
    std::string function;
    void* target;
};

void Reset();
std::vector<Call> Calls();
// What MH_CreateHook answers for target (0 by default) and the trampoline it
// writes on success.
void SetCreateResult(void* target, MH_STATUS status, void* trampoline = nullptr);

}  // namespace fakehook

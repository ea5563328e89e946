#pragma once
// The installation of the five hooks, step by step, so that tests can run
// one row of it: the signature searched for, the hook made from its matches,
// the outcome logged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hook/Hook.h"

namespace qm {

inline constexpr size_t kHookCount = 5;

// In the installation's order. Written only by the installation task, whole
// before the watchdog starts; a slot whose signature was not found holds a
// hook without a target.
extern std::array<UMinHook, kHookCount> hooks;

// Names a built-in signature's pairs that are not hex bytes, then searches
// the host image for it; the search logs its own steps.
std::vector<uintptr_t> SearchSignature(const char* label, const char* pattern);

// MakeHook, then its lines: where the chain led when it left the host or
// stopped early, then "Created hook: ..." or "Cannot create hook: ...".
MadeHook InstallHook(const HookRequest& request, std::span<const uintptr_t> matches);

}  // namespace qm

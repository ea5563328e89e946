/*
 * Looks up each library function by its exported name and fills a table with the addresses; one
 * not found stays null and its name goes into the returned list.
 */
#include "hook/MinHookApi.h"
#include "os/os.h"

namespace qm {

MinHookFunctions boundMinHook;

namespace {

template <typename Fn>
void BindOne(void* library, const char* name, Fn& slot, std::vector<std::string>& missing) {
    slot = reinterpret_cast<Fn>(os::FindProc(library, name));
    if (slot == nullptr) missing.emplace_back(name);
}

}  // namespace

std::vector<std::string> BindMinHook(void* library) {
    MinHookFunctions bound;
    std::vector<std::string> missing;
    BindOne(library, "MH_Initialize", bound.initialize, missing);
    BindOne(library, "MH_Uninitialize", bound.uninitialize, missing);
    BindOne(library, "MH_CreateHook", bound.createHook, missing);
    BindOne(library, "MH_EnableHook", bound.enableHook, missing);
    BindOne(library, "MH_DisableHook", bound.disableHook, missing);
    BindOne(library, "MH_StatusToString", bound.statusToString, missing);
    // Stored in one assignment after the lookups, even when some failed: a non-empty result means
    // the table holds null entries.
    boundMinHook = bound;
    return missing;
}

}  // namespace qm

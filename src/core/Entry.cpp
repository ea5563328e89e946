#include "core/Entry.h"

#include "config/Settings.h"
#include "core/LoadFailure.h"
#include "core/Module.h"
#include "core/SingleCopy.h"
#include "expr/ExpressionState.h"
#include "version/Version.h"
#include "hook/MinHookApi.h"
#include "log/Logger.h"
#include "os/Paths.h"
#include "os/os.h"

namespace qm {

namespace {

bool hookLibraryFound = false;

}  // namespace

bool detail::AttachModuleWith(void* handle, lua_State* (*newState)()) {
    // In the current directory as it is while the loader loads us, fixed
    // now: an ASI loader makes its plugin folder current only for the load.
    logFileName = FullPath("Quillmoor.log");
    loadDirectorySettings = CurrentDirectorySettings();
    moduleHandle = handle;
    const std::string modulePath = ModulePath(handle, os::kModulePathChars);
    FirstCopy first;
    if (!ClaimProcess(modulePath, logFileName, first)) {
        // Its log is the one the player reads: not emptied, one line more.
        AppendLogLine(first.logPath, "Quillmoor is already loaded from %s; this copy (%s) stays inactive.",
                      first.modulePath.c_str(), modulePath.c_str());
        return true;
    }
    Logger* log = Logger::Instance();
    // Before anything else, a refused load included: which build wrote this
    // log, and which file the loader took (a player may have several copies).
    log->Log("Quillmoor %s loaded from %s", ModuleVersion(), modulePath.c_str());

    // Without a path: the system's library search, as for the game's own
    // libraries. Loaded once, never released.
    uint32_t loadError = 0;
    void* const hookLibrary = os::LoadLibraryNamed(u"minhook.x64.dll", loadError);
    if (!hookLibrary) {
        os::ShowMessageBox("Couldn't load MinHook.x64.dll, is it missing from the current directory?", "Quillmoor");
        log->Log("Couldn't load MinHook.x64.dll, aborting.");
        // The box names one cause; the system's error tells which it is.
        log->Log("%s", LoadFailureReason("MinHook.x64.dll", loadError).c_str());
        ReleaseProcess();
        return false;
    }
    hookLibraryFound = true;
    // Bound here, while attach holds the loader lock anyway, rather than at a
    // first call that could come on any thread at any time.
    const std::vector<std::string> missing = BindMinHook(hookLibrary);
    if (!missing.empty()) {
        std::string names;
        for (const std::string& name : missing) names += (names.empty() ? "" : " ") + name;
        log->Log("MinHook.x64.dll lacks %s; calls of it fail.", names.c_str());
    }

    // Each text the settings bring gets a state from the same maker.
    if (!StartDistance(newState)) {
        // The camera works without it; only the distance stays the game's own.
        log->Log("Couldn't create the Lua state, the distance expression is not used.");
    }

    os::DisableThreadLibraryCalls(handle);
    // Failures dropped on purpose: a task that cannot be started is not
    // reported, and the module runs without it.
    os::StartThread(HookSetupThread);
    os::StartThread(ConfigWatchThread);
    return true;
}

bool AttachModule(void* handle) { return detail::AttachModuleWith(handle, NewExpressionState); }

void DetachModule(bool processExit) {
    // The system has already ended every other thread, wherever it was: inside
    // the Lua state, or holding the hooking library's lock. Closing the one or
    // shutting down the other could crash or wait forever; the process's end
    // reclaims both anyway.
    if (processExit) return;
    // Unloaded while the process goes on: a copy loaded later may run.
    ReleaseProcess();
    StopDistance();
    if (hookLibraryFound) {
        // Also when the installation task has not initialised it yet: the
        // refusal that gives is of no consequence.
        MH_Uninitialize();
        hookLibraryFound = false;
    }
}

}  // namespace qm

#pragma once
// What the module entry does at process attach and detach, apart from the
// Windows entry convention itself, so it can run natively against the test seam.

struct lua_State;

namespace qm {

// Names the log, keeps the handle, empties the log and writes the version
// line (version and module path) as its first line, checks that the hooking
// library loads (else shows the message box, logs one line and returns false
// with nothing else set up), binds its functions, creates the Lua state and
// starts the two tasks.
bool AttachModule(void* handle);

// Undoes what attach set up: closes the Lua state and shuts the hooking
// library down. At process exit (the entry's reserved argument set) it does
// nothing at all, and after a refused attach there is nothing to undo.
void DetachModule(bool processExit);

namespace detail {

// AttachModule with another maker of the Lua state, so a test can refuse one.
bool AttachModuleWith(void* handle, lua_State* (*newState)());

}  // namespace detail

}  // namespace qm

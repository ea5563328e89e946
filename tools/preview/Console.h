#pragma once

namespace qm {

// A console window that the tool opened for itself (double-clicked in the
// file manager) would close before the player could read it.

// Waits for Enter when the tool owns its console window and talks to it
// directly; returns at once otherwise (a terminal, a pipe, a file).
void HoldConsoleIfOwned();

}  // namespace qm

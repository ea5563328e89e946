#pragma once

#include <string>
#include <vector>

namespace qm {

// The command line's arguments after the program's name, in UTF-8 as the
// module's code takes paths: on Windows from the wide command line, so a
// file in a folder named in any script is found; elsewhere argv as it is.
// Console output is set to UTF-8 likewise.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// A console window that the tool opened for itself (double-clicked in the
// file manager) would close before the player could read it.

// Waits for Enter when the tool owns its console window and talks to it
// directly; returns at once otherwise (a terminal, a pipe, a file).
void HoldConsoleIfOwned();

}  // namespace qm

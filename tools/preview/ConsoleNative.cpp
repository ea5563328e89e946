#include "preview/Console.h"

namespace qm {

// Terminals outlive the programs they run.
void HoldConsoleIfOwned() {}

}  // namespace qm

namespace qm {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace qm

#include "preview/Console.h"

namespace qm {

// Terminals outlive the programs they run.
void HoldConsoleIfOwned() {}

}  // namespace qm

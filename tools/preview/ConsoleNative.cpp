#include "preview/Console.h"

// Terminals outlive the programs they run.
void HoldConsoleIfOwned() {}

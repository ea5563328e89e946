/*
 * Defines the two process-wide variables that the header declares extern.
 */
#include "core/Module.h"

namespace qm {

void* moduleHandle = nullptr;
WatchedFile loadDirectorySettings;

}  // namespace qm

#pragma once
// Why a library the module needs could not be loaded, in words a player can
// act on: the line that follows the refusal in the log.

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

// The folders the system's library search looks in for a game's library,
// in its order: the game's folder, the system folders, the current
// directory, then each folder of PATH. Empty ones left out.
std::vector<std::string> LibrarySearchFolders();

// One line for a load of fileName that failed with the system's error code:
// not found (naming the folders looked in), found but not a 64-bit library,
// found but missing a library of its own, or the system's own text.
std::string LoadFailureReason(const std::string& fileName, uint32_t error);

}  // namespace qm

/*
 * Defines the two shared tuning words, both starting at factor 1.
 */
#include "camera/Tuning.h"

namespace qm {

std::atomic<uint64_t> fovTuning{kUntuned};
std::atomic<uint64_t> distanceTuning{kUntuned};

}  // namespace qm

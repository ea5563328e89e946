#include "core/Module.h"

namespace qm {

void* moduleHandle = nullptr;

}  // namespace qm

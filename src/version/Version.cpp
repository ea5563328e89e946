#include "version/Version.h"

// Stamped at build time (cmake/VersionStamp.cmake); only this file sees it,
// so a new commit recompiles one file.
#include "QmVersion.h"

namespace qm {

const char* ModuleVersion() { return QM_VERSION; }

}  // namespace qm

#pragma once
// One copy of the module per process. A player who installs it twice (in a
// mods folder and as an ASI plugin, say) gets both loaded; two copies would
// each hook the camera, the second chained behind the first, and apply every
// adjustment twice. The first copy to attach claims the process with a named
// object holding its file and its log; a later copy finds it and stays out.

#include <string>

namespace qm {

struct FirstCopy {
    std::string modulePath;  // UTF-8, as the first copy logged it
    std::string logPath;     // the first copy's log, a full path
};

// Claims the process for the copy at modulePath, whose log is logPath. False
// when another copy holds it, with that copy's paths in first. When the
// claim cannot be made at all (no object can be created), this copy runs.
bool ClaimProcess(const std::string& modulePath, const std::string& logPath, FirstCopy& first);

// Gives up this copy's claim, for a load that is refused after it, so that a
// copy loaded later may run.
void ReleaseProcess();

}  // namespace qm

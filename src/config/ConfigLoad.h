#pragma once
// The load behind LoadConfig, for the settings task, which decides for itself
// what a failed first load means.

#include <string>

namespace qm {

// Everything LoadConfig does except the failure line. Returns inih's verdict:
// 0 loaded; -1 the file could not be opened; otherwise the first bad line.
// Config is unchanged whenever the result is not 0.
int TryLoadConfig(const std::string& path);

// The one line a rejected load leaves in the log.
void LogConfigUnreadable();

}  // namespace qm

#pragma once
// What the module makes of an INI file, told the way a player can act on it:
// whether the file is rejected and at which line, and the values it would
// quietly ignore or read differently from what the player wrote.

#include <string>
#include <vector>

#include "config/SettingsLoad.h"

namespace qm {

struct IniReport {
    // What the module's load makes of the file, apart from applying it.
    Verdict verdict;
    // Keys the module reads in a way the player may not expect.
    std::vector<std::string> warnings;

    bool Rejected() const { return !verdict.Accepted(); }
};

IniReport CheckIni(const std::string& path);

// One sentence saying why the module rejects the file; empty when it does not.
std::string RejectionText(const std::string& path, const IniReport& report);

}  // namespace qm

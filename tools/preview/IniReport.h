#pragma once
// What the module makes of an INI file, told the way a player can act on it:
// whether the file is rejected and at which line, and the values it would
// quietly ignore or read differently from what the player wrote.

#include <string>
#include <vector>

namespace qm {

struct IniReport {
    // inih's verdict: 0 read, -1 cannot be opened, otherwise the first bad
    // line of the file.
    int parseError = 0;
    // For a bad line: its text (the start of it when it is too long).
    std::string badLineText;
    bool badLineTooLong = false;
    // Keys the module reads in a way the player may not expect.
    std::vector<std::string> warnings;

    bool Rejected() const { return parseError != 0; }
};

IniReport CheckIni(const std::string& path);

// One sentence saying why the module rejects the file; empty when it does not.
std::string RejectionText(const std::string& path, const IniReport& report);

}  // namespace qm

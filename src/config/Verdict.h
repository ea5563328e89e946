#pragma once
// What a check of a player's text came to: accepted, or why not, in words a
// player can act on. One shape for every check of the settings: the file as a
// whole, a number in it, the distance expression's compile.

#include <string>

namespace qm {

struct Verdict {
    enum class Outcome {
        kAccepted,
        // Missing, locked or unreadable: nothing of it was seen.
        kNotOpened,
        // Seen, and refused.
        kRejected,
    };

    Outcome outcome = Outcome::kAccepted;
    // kRejected: the file's line at fault (1-based), 0 when no one line is.
    int line = 0;
    // Why. A file not opened: what follows its path ("cannot be opened"). A
    // file rejected: what follows "rejected because of" ("line 3: \"x\" is
    // neither ..."). A distance text: Lua's message.
    std::string reason;

    bool Accepted() const { return outcome == Outcome::kAccepted; }

    static Verdict NotOpened(std::string reason) { return {Outcome::kNotOpened, 0, std::move(reason)}; }
    static Verdict Rejected(int line, std::string reason) { return {Outcome::kRejected, line, std::move(reason)}; }
};

}  // namespace qm

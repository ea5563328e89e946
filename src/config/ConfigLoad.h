#pragma once
// The load behind LoadConfig and what came of it, for the settings task,
// which decides for itself what a failed first load means, and for the
// preview, which tells a player why a file is rejected.

#include <string>

class INIReader;

namespace qm {

struct LoadResult {
    enum class Outcome {
        kLoaded,
        // Missing, locked or unreadable: nothing of it was seen.
        kNotOpened,
        // Opened, and refused as a whole.
        kRejected,
    };

    Outcome outcome = Outcome::kLoaded;
    // kRejected: the file's line at fault (1-based), 0 when no one line is.
    int line = 0;
    // Why, in words a player can act on. kNotOpened: what follows the path
    // ("cannot be opened"). kRejected: what follows "rejected because of"
    // ("line 3: \"x\" is neither ...").
    std::string reason;

    bool Loaded() const { return outcome == Outcome::kLoaded; }

    static LoadResult NotOpened();
    static LoadResult Rejected(int line, std::string reason);
};

// A file's text as a message quotes it: trailing line breaks dropped, inner
// ones and tabs spelled \n, \r, \t.
std::string Printable(std::string text);

// inih's verdict on the file at path as a result: 0 loaded, -1 not opened
// (not found, a folder, or refused), otherwise the number of the first bad
// line, whose text the reason quotes, unless the file is UTF-16 text, which
// no line of it would explain.
LoadResult VerdictOf(const std::string& path, int parseError);

// The path as the player finds it in the file manager: absolute, from the
// current directory.
std::string FullPath(const std::string& path);

// Whether the file starts with a UTF-16 byte-order mark or holds NUL bytes:
// what Notepad's "Unicode" and PowerShell 5's ">" write, which the INI
// reader cannot read.
bool IsUtf16File(const std::string& path);

// What came of a failed load as one sentence that starts with the file's
// full path: the log's line after "Cannot read config file.", and what the
// preview says before what it means in the game.
std::string FailureText(const std::string& path, const LoadResult& result);

// The number keys of a file that inih read without a bad line: loaded, or
// rejected naming the first key whose value reads as infinite, NaN or beyond
// a float's range (the reason quotes it; no one line is at fault).
LoadResult NumbersVerdict(const INIReader& reader);

// Everything LoadConfig does except the failure line. Config is unchanged
// whenever the result is not kLoaded.
LoadResult TryLoadConfig(const std::string& path);

// The lines a failed load leaves in the log: "Cannot read config file.",
// then FailureText.
void LogConfigUnreadable(const std::string& path, const LoadResult& result);

}  // namespace qm

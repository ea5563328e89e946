#pragma once
// The settings loader and what a load comes to: for the settings task, which
// decides for itself what a failed first load means, and for the preview,
// which tells a player why a file is rejected.

#include <string>

#include "config/Verdict.h"

class INIReader;

namespace qm {

// Fills settings from the INI file at path, or changes nothing and logs
// "Cannot read config file." with why.
void LoadSettings(const std::string& path);

// Everything LoadSettings does except the failure lines. settings is
// unchanged whenever the verdict is not kAccepted.
Verdict TryLoadSettings(const std::string& path);

// The lines a failed load leaves in the log: "Cannot read config file.",
// then FailureText.
void LogSettingsUnreadable(const std::string& path, const Verdict& verdict);

// A file's text as a message quotes it: trailing line breaks dropped, inner
// ones and tabs spelled \n, \r, \t.
std::string Printable(std::string text);

// inih's verdict on the file at path: 0 accepted, -1 not opened (not found, a
// folder, or refused), otherwise the number of the first bad line, whose text
// the reason quotes, unless the file is UTF-16 text, which no line of it
// would explain.
Verdict VerdictOf(const std::string& path, int parseError);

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
std::string FailureText(const std::string& path, const Verdict& verdict);

// The number keys of a file that inih read without a bad line: accepted, or
// rejected naming the first key whose value reads as infinite, NaN or beyond
// a float's range (the reason quotes it; no one line is at fault).
Verdict NumbersVerdict(const INIReader& reader);

}  // namespace qm

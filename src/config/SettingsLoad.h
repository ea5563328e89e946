#pragma once
// The settings loader and what a load comes to: for the settings task, which
// decides for itself what a failed first load means, and for the preview,
// which tells a player why a file is rejected.

#include <cstdio>
#include <string>

#include <INIReader.h>

#include "config/Verdict.h"
#include "os/Paths.h"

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

// INIReader on a stream rather than a name, so that the file is opened
// through the wide call and a path in any script is read. The stream is read
// as inih reads the files it opens itself (text mode) and is not closed.
class IniFileReader : public INIReader {
public:
    explicit IniFileReader(std::FILE* file);
    // Opens path as inih would ("r"); ParseError -1 when it cannot.
    explicit IniFileReader(const std::string& path);
};

// Whether a failed load found no file at all (not one it could not open).
bool NotFound(const Verdict& verdict);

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

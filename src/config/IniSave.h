#pragma once
// Saving values into the settings file in place (config/IniEdit.h), written
// so that a crash or a full disk at any moment leaves either the old file or
// the new one, whole: the new text goes to a temporary file beside it, which
// is flushed and then renamed over it.

#include <string>
#include <vector>

#include "config/IniEdit.h"

namespace qm {

// The temporary file a save writes first, beside path.
std::string SaveTemporaryPath(const std::string& path);

// Puts bytes in place as the whole of the file at path, through the
// temporary file. False with why (for a log line: "writing ... failed:
// the disk is full") when any step fails; the temporary file is then removed
// and the file at path is as it was.
bool ReplaceFileContents(const std::string& path, const std::string& bytes, std::string& failure);

// Reads the file at path (a missing file is an empty one), applies edits
// with EditIniText, checks that the INI reader reads the result with no bad
// line and each edited key as its new value, and puts it in place. False with
// why when the file cannot be read, is UTF-16 text, or is rejected as it
// stands (saving into it would change nothing in the game), or the write
// fails.
bool SaveIniEdits(const std::string& path, const std::vector<IniEdit>& edits, std::string& failure);

}  // namespace qm

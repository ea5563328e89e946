#pragma once
// Changing values in the text of an INI file the way a player would with an
// editor: every byte the change does not need stays as it was (comments,
// blank lines, order, keys nobody knows, case, line ends, a byte-order mark),
// read by the rules of the INI reader, so the key replaced is the key the
// reader takes.

#include <string>
#include <vector>

namespace qm {

struct IniEdit {
    std::string section;  // as the key table names it, lower case
    std::string name;
    std::string value;    // the new value's text, one line
};

// text with each edit applied. A key the file holds has the value on its first
// line (the one a number is read from) replaced, blanks and a trailing
// comment kept. A key it lacks is added after the last key of its section's
// first block (before the comments and blank lines that lead to the next
// section), a section it lacks at the end of the file. Added lines end as
// the file's lines do (CRLF when it has any, else LF).
std::string EditIniText(const std::string& text, const std::vector<IniEdit>& edits);

}  // namespace qm

#pragma once
// The portable face of the wide-path operations: inside the module every text
// is UTF-8, paths included, so a folder named in any script shows in the log
// as it is. Converted to UTF-16 only where a path crosses the os seam.

#include <cstdio>
#include <string>

namespace qm {

// UTF-8 to UTF-16 and back. A byte sequence that is no UTF-8 (or an unpaired
// surrogate) becomes U+FFFD, so nothing is dropped silently.
std::u16string Utf16(const std::string& text);
std::string Utf8(const std::u16string& text);

// The file name of the module at `module` (null: the process's executable),
// through a buffer of bufferChars UTF-16 units.
std::string ModulePath(void* module, size_t bufferChars);

// path made absolute against the current directory as it is now; path itself
// when that cannot be had (an empty path stays empty).
std::string FullPath(const std::string& path);

// The text before the last backslash; the whole text when there is none.
std::string DirectoryOf(const std::string& path);

// fopen through the wide call; mode as for fopen ("r", "rb", "a+", ...).
std::FILE* OpenPath(const std::string& path, const char* mode);

bool PathExists(const std::string& path);
bool IsFolder(const std::string& path);
bool RemovePath(const std::string& path);
// Refuses when to exists.
bool RenamePath(const std::string& from, const std::string& to);

}  // namespace qm

#pragma once
// Compiles a distance expression the way the camera will run it, in a Lua
// state of its own, so a mistyped expression can be reported when the file is
// read instead of the camera quietly snapping to 0.

#include <string>

namespace qm {

// Lua's message when "out=" + text (chunk name "dist") does not compile, or
// the empty text when it does. Nothing is run, so nothing can hang.
std::string DistanceCompileError(const std::string& text);

}  // namespace qm

#pragma once
// What the log and the preview say about a distance text, in the same words
// for both, with the fix where a player's usual mistake is the likely cause.

#include <string>

namespace qm {

// "Distance expression does not compile: <Lua's message>", and after it the
// fix for an empty text or a ";" that was meant to start a comment.
std::string DistanceCompileFailure(const std::string& text, const std::string& luaMessage);

// "Distance expression gives <what>, not a number: <fix>" for an evaluation
// whose "out" held a value of the Lua type named type; text is a string's.
// The game's own distance is used meanwhile, which the line says too.
std::string DistanceNotANumber(const std::string& type, const std::string& text);

// "1,5 in the expression is read as two values; write 1.5" for a decimal
// comma in the expression itself (Lua takes "out=d*1,5" as out=d*1 and a 5
// that goes nowhere); empty when there is none. Commas inside brackets and
// after the first statement are Lua's own and left alone.
std::string DecimalCommaAdvice(const std::string& text);

}  // namespace qm

#pragma once
// string.find, match, gmatch and gsub with Lua 5.1's pattern language, on a
// matcher that pays for its work: Lua's own backtracks in C, where no
// instruction count reaches, so a pattern like '.-.-.-b' over a long text
// held the game for seconds. Every step here is charged to the evaluation's
// budget (EvaluationBounds.h), and recursion is bounded so a long pattern
// cannot overflow the game thread's stack. Outside an evaluation nothing is
// charged.

struct lua_State;

namespace qm {

// Puts the four functions into the string table of L (which is also what
// methods on strings find).
void OpenBoundedPatterns(lua_State* L);

}  // namespace qm

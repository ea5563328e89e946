/*
 * Replaces find, match, gmatch and gsub in a Lua state's string table with a backtracking matcher
 * that charges its work to the evaluation as it runs. Each library function reads its arguments,
 * builds a Matcher over the subject and tries Match at one start after another, calling Reset
 * before each attempt. The captures of a successful attempt stay in the Matcher until PushCapture
 * or PushCaptures moves them to the Lua stack, so they must be pushed before the next Reset.
 * Malformed patterns end in luaL_error, which does not return.
 */
#include "expr/BoundedPatterns.h"

#include <cctype>
#include <cstddef>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "expr/EvaluationBounds.h"

namespace qm {

namespace {

// Lua 5.1's own limits, so a pattern works here exactly where it works there.
constexpr int kMaxCaptures = LUA_MAXCAPTURES;
// Nested calls of the matcher one pattern may need; a deeper pattern is
// refused rather than run off the end of the thread's stack.
constexpr int kMaxDepth = LUAI_MAXCCALLS;
// Steps between two charges, and what they cost in instructions: a step is
// a few machine instructions, a Lua instruction some ten.
constexpr int kStepsPerCharge = 256;
// Four steps count as one instruction, so 256 steps are charged as 64.
constexpr int64_t kChargePerSteps = kStepsPerCharge / 4;

// Both marks are negative, so they cannot be confused with a real capture length, which is zero or
// more.
constexpr ptrdiff_t kOpenCapture = -1;
constexpr ptrdiff_t kPositionCapture = -2;

// Any of these makes find match a pattern rather than search for the text.
constexpr const char* kSpecials = "^$*+?.([%-";

struct Capture {
    const char* start;
    ptrdiff_t length;
};

// One match attempt over subject [begin, end) with a pattern that ends at
// its first zero byte, as Lua 5.1's does.
class Matcher {
public:
    // Keeps bare pointers into a string that Lua owns, so that string must stay on the stack or in
    // an upvalue for as long as the Matcher is used.
    Matcher(lua_State* L, const char* begin, const char* end) : L_(L), begin_(begin), end_(end) {}

    // Leaves steps_ alone, so that many short attempts, each under 256 steps, still add up to a
    // charge.
    void Reset() {
        captures_ = 0;
        depth_ = 0;
    }

    // Where a match of pattern p at s ends, or null.
    const char* Match(const char* s, const char* p) {
        Step();
        if (++depth_ > kMaxDepth) luaL_error(L_, "pattern too complex");
        const char* r = MatchHere(s, p);
        --depth_;
        return r;
    }

    // Pushes capture i (the whole match [s, e) when there are none).
    void PushCapture(int i, const char* s, const char* e) {
        // With no captures, index 0 means the whole match. That is why "%1" in a replacement works
        // for a pattern without parentheses: replacing "b" in "abc" with "<%1>" gives "a<b>c".
        if (i >= captures_) {
            if (i != 0) luaL_error(L_, "invalid capture index");
            lua_pushlstring(L_, s, static_cast<size_t>(e - s));
            return;
        }
        const Capture& c = capture_[i];
        if (c.length == kOpenCapture) luaL_error(L_, "unfinished capture");
        // A position capture yields a 1-based index instead of text: "()" at the start of a
        // three-byte subject gives 1, at its end 4.
        if (c.length == kPositionCapture)
            lua_pushinteger(L_, static_cast<lua_Integer>(c.start - begin_ + 1));
        else
            lua_pushlstring(L_, c.start, static_cast<size_t>(c.length));
    }

    // Pushes every capture (or the whole match when s is given and there
    // are none); returns how many.
    int PushCaptures(const char* s, const char* e) {
        // find passes a null s because it has already pushed the positions; without captures it
        // then gets nothing more.
        const int n = (captures_ == 0 && s != nullptr) ? 1 : captures_;
        luaL_checkstack(L_, n, "too many captures");
        for (int i = 0; i < n; ++i) PushCapture(i, s, e);
        return n;
    }

    void Step() {
        if (++steps_ < kStepsPerCharge) return;
        steps_ = 0;
        ChargeEvaluation(L_, kChargePerSteps);
    }

private:
    // The lower-cased letter picks the class and an upper-case one inverts the answer: for '7',
    // 'd' gives true and 'D' false. Anything that names no class stands for itself, so "%."
    // matches a dot. The caller passes c as an unsigned char value, which the ctype functions
    // require.
    static bool InClass(int c, int cls) {
        bool in;
        switch (std::tolower(cls)) {
            case 'a': in = std::isalpha(c); break;
            case 'c': in = std::iscntrl(c); break;
            case 'd': in = std::isdigit(c); break;
            case 'l': in = std::islower(c); break;
            case 'p': in = std::ispunct(c); break;
            case 's': in = std::isspace(c); break;
            case 'u': in = std::isupper(c); break;
            case 'w': in = std::isalnum(c); break;
            case 'x': in = std::isxdigit(c); break;
            case 'z': in = c == 0; break;
            default: return cls == c;
        }
        return std::isupper(cls) ? !in : in;
    }

    // p at '[', last at its ']'.
    static bool InSet(int c, const char* p, const char* last) {
        // The answer to give on a hit; a leading '^' turns it to false, and running out of members
        // gives the opposite. For "[^0-9]", '5' hits the range and returns false, while 'x' falls
        // through and returns true.
        bool wanted = true;
        if (p[1] == '^') {
            wanted = false;
            ++p;
        }
        while (++p < last) {
            if (*p == '%') {
                ++p;
                if (InClass(c, static_cast<unsigned char>(*p))) return wanted;
            } else if (p[1] == '-' && p + 2 < last) {
                // A '-' makes a range only with a character after it inside the set, so "[a-]"
                // holds 'a' and '-'. The range bounds are compared as unsigned bytes, so bytes
                // above 127 order correctly.
                const int low = static_cast<unsigned char>(p[0]);
                const int high = static_cast<unsigned char>(p[2]);
                p += 2;
                if (low <= c && c <= high) return wanted;
            } else if (static_cast<unsigned char>(*p) == c) {
                return wanted;
            }
        }
        return !wanted;
    }

    // One pattern item at p (a character, a class, a set) against c; end is
    // where the item ends.
    static bool ItemMatches(int c, const char* p, const char* end) {
        switch (*p) {
            case '.': return true;
            case '%': return InClass(c, static_cast<unsigned char>(p[1]));
            case '[': return InSet(c, p, end - 1);
            default: return static_cast<unsigned char>(*p) == c;
        }
    }

    // Returns the place just past one item, where a repetition character may stand. It also
    // rejects unfinished '%' and '[' items, so InSet and ItemMatches can rely on a complete item.
    // Lua ends its strings with a zero byte, and the checks here stop at it.
    const char* ItemEnd(const char* p) {
        const char c = *p++;
        if (c == '%') {
            if (*p == '\0') luaL_error(L_, "malformed pattern (ends with '%%')");
            return p + 1;
        }
        if (c == '[') {
            if (*p == '^') ++p;
            // The first character of a set is never its end: "[]]" holds ']'.
            do {
                if (*p == '\0') luaL_error(L_, "malformed pattern (missing ']')");
                const char x = *p++;
                // Skips the escaped character so that "%]" does not close the set. At the zero
                // byte p stays put, and the next round reports the missing ']'.
                if (x == '%' && *p != '\0') ++p;
            } while (*p != ']');
            return p + 1;
        }
        return p;
    }

    bool MatchesAt(const char* s, const char* p, const char* itemEnd) const {
        return s < end_ && ItemMatches(static_cast<unsigned char>(*s), p, itemEnd);
    }

    // Takes as many items as fit, then gives them back one by one until the rest of the pattern
    // matches. For "a*ab" on "aaab" it takes three, the rest "ab" fails there, and with two it
    // matches. The count goes down to zero, so '*' may match nothing.
    const char* Greedy(const char* s, const char* p, const char* itemEnd) {
        ptrdiff_t n = 0;
        while (MatchesAt(s + n, p, itemEnd)) {
            Step();
            ++n;
        }
        for (; n >= 0; --n)
            if (const char* r = Match(s + n, itemEnd + 1)) return r;
        return nullptr;
    }

    // The reverse of Greedy: tries the rest of the pattern first and takes one more item only when
    // that fails. So "<(.-)>" on "<a><b>" captures just "a". The Match call in each round does the
    // step counting.
    const char* Lazy(const char* s, const char* p, const char* itemEnd) {
        for (;;) {
            if (const char* r = Match(s, itemEnd + 1)) return r;
            if (!MatchesAt(s, p, itemEnd)) return nullptr;
            ++s;
        }
    }

    // Matches the rest of the pattern from inside this call, so a failure can be undone: the slot
    // is dropped and the caller's next alternative sees the captures as they were. The kind sits
    // in the length field until the capture is closed.
    const char* OpenCapture(const char* s, const char* p, ptrdiff_t kind) {
        if (captures_ >= kMaxCaptures) luaL_error(L_, "too many captures");
        capture_[captures_] = {s, kind};
        ++captures_;
        const char* r = Match(s, p);
        if (r == nullptr) --captures_;
        return r;
    }

    // Closes the latest capture still open, which gives correct nesting: in "((a)b)" the first ')'
    // closes the second capture and the last ')' the first. If the rest fails, the capture is
    // marked open again for the next attempt.
    const char* CloseCapture(const char* s, const char* p) {
        int open = captures_ - 1;
        while (open >= 0 && capture_[open].length != kOpenCapture) --open;
        if (open < 0) luaL_error(L_, "invalid pattern capture");
        capture_[open].length = s - capture_[open].start;
        const char* r = Match(s, p);
        if (r == nullptr) capture_[open].length = kOpenCapture;
        return r;
    }

    // Here p points at the two delimiters, and depth is counted until it returns to zero: with
    // "()" on "(a(b)c)d" it goes 1, 2, 1, 0 and the match is the first seven bytes. The closing
    // one is tested first, so a pair of equal delimiters ends at the second one.
    const char* Balanced(const char* s, const char* p) {
        if (p[0] == '\0' || p[1] == '\0') luaL_error(L_, "unbalanced pattern");
        if (s >= end_ || *s != p[0]) return nullptr;
        int open = 1;
        while (++s < end_) {
            Step();
            if (*s == p[1]) {
                if (--open == 0) return s + 1;
            } else if (*s == p[0]) {
                ++open;
            }
        }
        return nullptr;
    }

    const char* BackReference(const char* s, int digit) {
        const int i = digit - '1';
        // "%0" gives index -1 and is refused here, as is a capture that is not yet closed. A
        // position capture passes, but its length of -2 becomes a huge size_t below, so the
        // reference does not match.
        if (i < 0 || i >= captures_ || capture_[i].length == kOpenCapture) luaL_error(L_, "invalid capture index");
        const size_t n = static_cast<size_t>(capture_[i].length);
        if (static_cast<size_t>(end_ - s) >= n && std::memcmp(capture_[i].start, s, n) == 0) return s + n;
        return nullptr;
    }

    // Handles single items, "%b", "%f" and back references in this loop without recursing. Calls
    // nest only for captures and repetitions, so a long plain pattern does not use up kMaxDepth.
    const char* MatchHere(const char* s, const char* p) {
        for (;;) {
            Step();
            switch (*p) {
                case '\0':
                    return s;
                case '(':
                    if (p[1] == ')') return OpenCapture(s, p + 2, kPositionCapture);
                    return OpenCapture(s, p + 1, kOpenCapture);
                case ')':
                    return CloseCapture(s, p + 1);
                case '$':
                    // '$' is an anchor only as the last pattern character; elsewhere it falls
                    // through and matches a literal '$'.
                    if (p[1] == '\0') return s == end_ ? s : nullptr;
                    break;
                case '%':
                    if (p[1] == 'b') {
                        s = Balanced(s, p + 2);
                        if (s == nullptr) return nullptr;
                        p += 4;
                        continue;
                    }
                    if (p[1] == 'f') {
                        p += 2;
                        if (*p != '[') luaL_error(L_, "missing '[' after '%%f' in pattern");
                        const char* next = ItemEnd(p);
                        // Both ends of the subject count as a zero byte. "%f[%w]" on " hi" fails
                        // at the space and matches before 'h', where the byte before is outside
                        // the set and the one here is inside.
                        const int before = s == begin_ ? 0 : static_cast<unsigned char>(s[-1]);
                        const int here = s < end_ ? static_cast<unsigned char>(*s) : 0;
                        if (InSet(before, p, next - 1) || !InSet(here, p, next - 1)) return nullptr;
                        p = next;
                        continue;
                    }
                    if (std::isdigit(static_cast<unsigned char>(p[1]))) {
                        s = BackReference(s, static_cast<unsigned char>(p[1]));
                        if (s == nullptr) return nullptr;
                        p += 2;
                        continue;
                    }
                    break;
                default:
                    break;
            }
            // A single item, perhaps with a repetition after it.
            const char* itemEnd = ItemEnd(p);
            const bool here = MatchesAt(s, p, itemEnd);
            switch (*itemEnd) {
                case '?':
                    // Tries with the item first; if the rest then fails, the loop goes on from the
                    // same s as though the item were absent.
                    if (here)
                        if (const char* r = Match(s + 1, itemEnd + 1)) return r;
                    p = itemEnd + 1;
                    continue;
                case '*':
                    return Greedy(s, p, itemEnd);
                case '+':
                    // One item is required, so Greedy starts after it and may find zero more.
                    return here ? Greedy(s + 1, p, itemEnd) : nullptr;
                case '-':
                    return Lazy(s, p, itemEnd);
                default:
                    if (!here) return nullptr;
                    ++s;
                    p = itemEnd;
                    continue;
            }
        }
    }

    lua_State* L_;
    const char* begin_;
    const char* end_;
    // Only the first captures_ entries mean something; later ones may be left over from an
    // abandoned attempt.
    Capture capture_[kMaxCaptures] = {};
    int captures_ = 0;
    int depth_ = 0;
    int steps_ = 0;
};

// A start position as Lua 5.1 reads one: negative counts from the end.
ptrdiff_t StartOf(lua_Integer position, size_t length) {
    // With length 5, -1 becomes 5 and -7 becomes -1, which is returned as 0. FindOrMatch subtracts
    // one and raises a negative result to the first byte.
    if (position < 0) position += static_cast<lua_Integer>(length) + 1;
    return position >= 0 ? static_cast<ptrdiff_t>(position) : 0;
}

// The plain search of find, charged as it goes: memcmp over every place the
// first byte recurs can take long too.
const char* Search(Matcher& m, const char* s, size_t n, const char* text, size_t length) {
    if (length == 0) return s;
    if (length > n) return nullptr;
    // The last place where the text still fits. The length test above keeps the unsigned
    // subtraction from wrapping.
    const char* last = s + (n - length);
    while (s <= last) {
        const void* at = std::memchr(s, text[0], static_cast<size_t>(last - s) + 1);
        if (at == nullptr) return nullptr;
        s = static_cast<const char*>(at);
        // Charges for the coming comparison by its length, one step per 64 bytes plus one: a
        // 200-byte text costs 4 steps at each candidate.
        for (size_t k = 0; k < length / 64 + 1; ++k) m.Step();
        if (std::memcmp(s + 1, text + 1, length - 1) == 0) return s;
        ++s;
    }
    return nullptr;
}

int FindOrMatch(lua_State* L, bool find) {
    size_t n = 0, patternLength = 0;
    const char* s = luaL_checklstring(L, 1, &n);
    const char* p = luaL_checklstring(L, 2, &patternLength);
    ptrdiff_t start = StartOf(luaL_optinteger(L, 3, 1), n) - 1;
    if (start < 0) start = 0;
    // A start past the end becomes the end itself, where an empty pattern can still match.
    if (static_cast<size_t>(start) > n) start = static_cast<ptrdiff_t>(n);
    Matcher m(L, s, s + n);

    if (find && (lua_toboolean(L, 4) || std::strpbrk(p, kSpecials) == nullptr)) {
        if (const char* at = Search(m, s + start, n - static_cast<size_t>(start), p, patternLength)) {
            lua_pushinteger(L, static_cast<lua_Integer>(at - s + 1));
            lua_pushinteger(L, static_cast<lua_Integer>(at - s + static_cast<ptrdiff_t>(patternLength)));
            return 2;
        }
        lua_pushnil(L);
        return 1;
    }

    const bool anchored = *p == '^';
    if (anchored) ++p;
    const char* from = s + start;
    // The position is compared before it is advanced, so the end of the subject is tried as well:
    // three bytes give four attempts. An anchored pattern gets a single one.
    do {
        m.Reset();
        if (const char* e = m.Match(from, p)) {
            if (!find) return m.PushCaptures(from, e);
            lua_pushinteger(L, static_cast<lua_Integer>(from - s + 1));
            // The offset just past the match equals the 1-based index of its last byte, so no 1 is
            // added here.
            lua_pushinteger(L, static_cast<lua_Integer>(e - s));
            return m.PushCaptures(nullptr, nullptr) + 2;
        }
    } while (from++ < s + n && !anchored);
    lua_pushnil(L);
    return 1;
}

int Find(lua_State* L) { return FindOrMatch(L, true); }
int MatchFirst(lua_State* L) { return FindOrMatch(L, false); }

// The iterator of gmatch: upvalues are the text, the pattern and where the
// next search starts. A '^' is an ordinary character here, as in Lua 5.1.
int NextMatch(lua_State* L) {
    size_t n = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &n);
    const char* p = lua_tostring(L, lua_upvalueindex(2));
    Matcher m(L, s, s + n);
    // After an empty match at the end the stored start is one past it, so the loop is skipped and
    // returning no values ends the iteration. An empty pattern on "ab" therefore gives three
    // matches.
    for (const char* from = s + static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(3))); from <= s + n; ++from) {
        m.Reset();
        if (const char* e = m.Match(from, p)) {
            // An empty match moves on by one, or the loop would never end.
            lua_pushinteger(L, static_cast<lua_Integer>(e - s + (e == from ? 1 : 0)));
            lua_replace(L, lua_upvalueindex(3));
            return m.PushCaptures(from, e);
        }
    }
    return 0;
}

int Gmatch(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    // Drops extra arguments so that text, pattern and the 0 pushed next become upvalues 1 to 3, in
    // the order NextMatch reads them. The checks above have already turned numbers into strings in
    // place.
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, NextMatch, 3);
    return 1;
}

// A replacement text: "%0" to "%9" stand for captures, '%' before anything
// else for that character (a '%' at the very end for the zero byte after it).
void AddReplacementText(Matcher& m, lua_State* L, luaL_Buffer* b, const char* s, const char* e) {
    size_t n = 0;
    const char* r = lua_tolstring(L, 3, &n);
    for (size_t i = 0; i < n; ++i) {
        m.Step();
        if (r[i] != '%') {
            luaL_addchar(b, r[i]);
            continue;
        }
        ++i;
        const char c = i < n ? r[i] : '\0';
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            luaL_addchar(b, c);
        } else if (c == '0') {
            luaL_addlstring(b, s, static_cast<size_t>(e - s));
        } else {
            // May push the whole match for "%1" when the pattern has no captures; a higher index
            // raises an error. luaL_addvalue then pops what was pushed.
            m.PushCapture(c - '1', s, e);
            luaL_addvalue(b);
        }
    }
}

// Each branch that leaves the switch has put exactly one value on top of the stack, which the code
// below checks and adds to the buffer. The buffer may keep pieces on the stack too, so the
// replacement is read by its absolute index 3.
void AddReplacement(Matcher& m, lua_State* L, luaL_Buffer* b, const char* s, const char* e) {
    switch (lua_type(L, 3)) {
        case LUA_TNUMBER:
        case LUA_TSTRING:
            AddReplacementText(m, L, b, s, e);
            return;
        case LUA_TFUNCTION: {
            lua_pushvalue(L, 3);
            const int n = m.PushCaptures(s, e);
            EnterCallback(L);
            // Asks for one result, so a function that returns nothing yields nil and the matched
            // text stays.
            lua_call(L, n, 1);
            LeaveCallback(L);
            break;
        }
        case LUA_TTABLE:
            // The key is the first capture, or the whole match without captures; lua_gettable
            // replaces it with the value found.
            m.PushCapture(0, s, e);
            lua_gettable(L, 3);
            break;
    }
    if (!lua_toboolean(L, -1)) {
        // nil or false keeps the text that matched.
        lua_pop(L, 1);
        lua_pushlstring(L, s, static_cast<size_t>(e - s));
    } else if (!lua_isstring(L, -1)) {
        // Numbers do not get here, since lua_isstring accepts them; true or a table does.
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

int Gsub(lua_State* L) {
    size_t n = 0;
    const char* s = luaL_checklstring(L, 1, &n);
    const char* p = luaL_checkstring(L, 2);
    const int kind = lua_type(L, 3);
    // The default is the most matches there can be, one at each byte and an empty one at the end:
    // an empty pattern on "abc" matches four times.
    const int most = luaL_optint(L, 4, static_cast<int>(n + 1));
    luaL_argcheck(L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE, 3,
                  "string/function/table expected");
    const bool anchored = *p == '^';
    if (anchored) ++p;
    const char* const end = s + n;
    Matcher m(L, s, end);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    int count = 0;
    while (count < most) {
        m.Reset();
        const char* e = m.Match(s, p);
        if (e != nullptr) {
            ++count;
            AddReplacement(m, L, &b, s, e);
        }
        // A non-empty match moves s past it. Otherwise one byte is copied and s moves on, so an
        // empty match cannot repeat at the same place. Replacing "%w*" in "abc" with "x" gives
        // "xx": once for the text, once for the empty match at the end.
        if (e != nullptr && e > s)
            s = e;
        else if (s < end)
            luaL_addchar(&b, *s++);
        else
            break;
        if (anchored) break;
    }
    // Copies what was not examined, after the limit was reached or an anchored attempt was over.
    luaL_addlstring(&b, s, static_cast<size_t>(end - s));
    luaL_pushresult(&b);
    lua_pushinteger(L, count);
    return 2;
}

}  // namespace

// Needs the string library opened first; without a string table it changes nothing. In stock Lua
// 5.1 the string metatable's __index is this same table, so calls like s:find(p) reach the
// replacements too. The stack is left as it was found.
void OpenBoundedPatterns(lua_State* L) {
    lua_getfield(L, LUA_GLOBALSINDEX, "string");
    if (lua_istable(L, -1)) {
        const struct {
            const char* name;
            lua_CFunction f;
        } functions[] = {{"find", Find}, {"match", MatchFirst}, {"gmatch", Gmatch}, {"gsub", Gsub}};
        for (const auto& f : functions) {
            lua_pushcfunction(L, f.f);
            lua_setfield(L, -2, f.name);
        }
    }
    lua_pop(L, 1);
}

}  // namespace qm

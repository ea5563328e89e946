/*
 * Reads decimal numbers from strings whatever the locale, since std::from_chars takes only "." as
 * the point. LuaNumberAt lets Lua convert first and hands ReadLuaNumber just the strings Lua
 * refused; there DecimalEnd marks out the number before it is converted. The caller's value is
 * written only on success.
 */
#include "expr/LuaNumber.h"

#include <charconv>
#include <cstring>

extern "C" {
#include <lua.h>
}

namespace qm {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Past the decimal number at p: digits with an optional point (one digit
// at least), then an optional exponent. p itself when there is none.
const char* DecimalEnd(const char* p, const char* end) {
    const char* q = p;
    size_t digits = 0;
    while (q < end && IsDigit(*q)) ++q, ++digits;
    if (q < end && *q == '.')
        for (++q; q < end && IsDigit(*q); ++q) ++digits;
    if (digits == 0) return p;
    // An exponent counts only with a digit in it: for "2e+" the end stays right after the 2, and
    // ReadLuaNumber then refuses the text over the leftover "e+".
    if (q < end && (*q == 'e' || *q == 'E')) {
        const char* e = q + 1;
        if (e < end && (*e == '+' || *e == '-')) ++e;
        if (e < end && IsDigit(*e)) {
            while (e < end && IsDigit(*e)) ++e;
            q = e;
        }
    }
    return q;
}

}  // namespace

bool ReadLuaNumber(const char* text, size_t length, double& value) {
    const void* zero = std::memchr(text, '\0', length);
    const char* end = zero != nullptr ? static_cast<const char*>(zero) : text + length;
    const char* p = text;
    while (p < end && IsBlank(*p)) ++p;
    const bool negative = p < end && *p == '-';
    // Skipped here because from_chars accepts no leading "+".
    if (p < end && (*p == '-' || *p == '+')) ++p;
    const char* q = DecimalEnd(p, end);
    // Also keeps out "inf" and "nan", which from_chars would take.
    if (q == p) return false;
    double read = 0.0;
    if (std::from_chars(p, q, read, std::chars_format::general).ptr != q) return false;
    if (negative) read = -read;
    while (q < end && IsBlank(*q)) ++q;
    if (q != end) return false;
    value = read;
    return true;
}

bool LuaNumberAt(lua_State* L, int index, double& value) {
    if (lua_isnumber(L, index)) {
        value = lua_tonumber(L, index);
        return true;
    }
    // For a nil or a table lua_tolstring would give null, which ReadLuaNumber cannot search.
    if (lua_type(L, index) != LUA_TSTRING) return false;
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return ReadLuaNumber(text, length, value);
}

}  // namespace qm

#include "expr/DistanceAdvice.h"

#include <algorithm>
#include <cctype>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "expr/DistanceChunk.h"
#include "log/Logger.h"

namespace qm {

namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The end of a long bracket "[[", "[=[" ... starting at i, or npos when none
// starts there; level receives its number of "=".
size_t LongBracketOpen(const std::string& text, size_t i, size_t& level) {
    if (i >= text.size() || text[i] != '[') return std::string::npos;
    size_t j = i + 1;
    while (j < text.size() && text[j] == '=') ++j;
    if (j >= text.size() || text[j] != '[') return std::string::npos;
    level = j - i - 1;
    return j + 1;
}

// Where what starts at i ends when it is a string or a comment (one past it),
// or i itself when it is neither.
size_t SkipStringOrComment(const std::string& text, size_t i) {
    const char c = text[i];
    size_t level = 0;
    if (c == '"' || c == '\'') {
        size_t j = i + 1;
        while (j < text.size() && text[j] != c && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
        return std::min(j + 1, text.size());
    }
    size_t body = LongBracketOpen(text, i, level);
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
        body = LongBracketOpen(text, i + 2, level);
        if (body == std::string::npos) {
            const size_t end = text.find('\n', i);
            return end == std::string::npos ? text.size() : end;
        }
    }
    if (body == std::string::npos) return i;
    const std::string close = "]" + std::string(level, '=') + "]";
    const size_t end = text.find(close, body);
    return end == std::string::npos ? text.size() : end + close.size();
}

// The first ";" outside a string or comment, or npos.
size_t FirstSemicolon(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (const size_t skip = SkipStringOrComment(text, i); skip != i) {
            i = skip - 1;
            continue;
        }
        if (text[i] == ';') return i;
    }
    return std::string::npos;
}

// Whether text, unquoted, would be a distance expression: it compiles as
// one and computes from d, pitch or a number.
bool ReadsAsDistance(const std::string& text) {
    bool computes = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsNameChar(text[i]) && (i == 0 || !IsNameChar(text[i - 1]))) {
            size_t end = i;
            while (end < text.size() && IsNameChar(text[end])) ++end;
            const std::string name = text.substr(i, end - i);
            computes = computes || name == "d" || name == "pitch" || IsDigit(name[0]);
        }
    }
    if (!computes) return false;
    lua_State* L = luaL_newstate();
    if (L == nullptr) return false;
    bool compiles = false;
    try {
        compiles = LoadDistanceChunk(L, text) == 0;
    } catch (...) {
    }
    lua_close(L);
    return compiles;
}

}  // namespace

std::string DistanceCompileFailure(const std::string& text, const std::string& luaMessage) {
    std::string line = "Distance expression does not compile: " + luaMessage;
    bool empty = true;
    for (char c : text) empty = empty && IsBlank(c);
    if (empty) return line + "; it is empty: write d for the game's own distance";
    // inih ends a value at a ";" only after a blank; without one, a comment
    // becomes part of the expression.
    if (const size_t semicolon = FirstSemicolon(text); semicolon != std::string::npos && semicolon > 0)
        line += "; if \"" + text.substr(semicolon) + "\" is a comment, put a blank before the \";\": " +
                text.substr(0, semicolon) + " " + text.substr(semicolon);
    return line;
}

std::string DistanceNotANumber(const std::string& type, const std::string& text) {
    std::string what = "a " + type, fix;
    if (type == "string") {
        // The text is the expression's own: one line, as the log has it.
        what = "the text \"" + OneLine(text) + "\"";
        // Quotes around an expression: the usual slip of a player used to
        // INI files that quote their values.
        if (ReadsAsDistance(text)) fix = ": write it without quotes";
    } else if (type == "nil") {
        what = "nil";
        fix = ": a name that was never set reads as nil (is one misspelt?)";
    } else if (type == "function") {
        fix = ": call it, as in math.max(d, 4)";
    } else if (type == "boolean") {
        what = "true or false";
        fix = ": a comparison gives no distance; write cond and a or b to choose one";
    }
    return "Distance expression gives " + what + ", not a number" + fix + "; the game's own distance is used";
}

std::string DecimalCommaAdvice(const std::string& text) {
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (const size_t skip = SkipStringOrComment(text, i); skip != i) {
            i = skip - 1;
            continue;
        }
        const char c = text[i];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (depth != 0) continue;
        // The expression ends at the first statement after it: a ";" or an
        // assignment of its own (not ==, ~=, <=, >=).
        if (c == ';') return {};
        if (c == '=') {
            const bool comparison = (i + 1 < text.size() && text[i + 1] == '=') ||
                                    (i > 0 && (text[i - 1] == '=' || text[i - 1] == '~' || text[i - 1] == '<' ||
                                               text[i - 1] == '>'));
            if (!comparison) return {};
            if (i + 1 < text.size() && text[i + 1] == '=') ++i;
            continue;
        }
        // A number of its own, not the tail of a name such as x1.
        if (!IsDigit(c) || (i > 0 && (IsNameChar(text[i - 1]) || text[i - 1] == '.'))) continue;
        size_t end = i;
        while (end < text.size() && (IsDigit(text[end]) || text[end] == '.')) ++end;
        const bool whole = text.find('.', i) >= end;
        if (whole && end + 1 < text.size() && text[end] == ',' && IsDigit(text[end + 1])) {
            size_t after = end + 1;
            while (after < text.size() && IsDigit(text[after])) ++after;
            const std::string integer = text.substr(i, end - i), fraction = text.substr(end + 1, after - end - 1);
            return integer + "," + fraction + " in the expression is read as two values; write " + integer + "." +
                   fraction;
        }
        i = end - 1;
    }
    return {};
}

}  // namespace qm

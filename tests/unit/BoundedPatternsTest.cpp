// The bounded pattern functions against Debian's liblua5.1's own, on random
// subjects and patterns; and the patterns that held the game for seconds.

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "PatternDifferential.h"
#include "expr/BoundedPatterns.h"

namespace qm {

namespace {

TEST(BoundedPatterns, AgreeWithLuasOwnOnRandomPatterns) {
#if defined(__SANITIZE_THREAD__)
    // One thread only, nothing for TSan to watch; and its record of call
    // stacks overflows on this test in the debug build.
    GTEST_SKIP();
#endif
    for (uint32_t seed : {1u, 77u, 4242u}) {
        SCOPED_TRACE(seed);
        lua_State* L = luaL_newstate();
        EXPECT_EQ(std::string(patterndiff::Run(L, OpenBoundedPatterns, seed, 20000, true)), "");
        lua_close(L);
    }
}

// Outside an evaluation nothing is charged, so these run to the end: what
// must hold is the meaning, and that depth is refused rather than overflow
// the thread's stack.
TEST(BoundedPatterns, CornersOfTheLanguage) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    OpenBoundedPatterns(L);
    const struct {
        const char* chunk;
        const char* expected;
    } cases[] = {
        {"return string.find('hello world', 'o w')", "5 7"},
        {"return string.find('a.b', '.', 1, true)", "2 2"},
        {"return string.find('abc', '', 10)", "4 3"},
        {"return string.match('key = value', '(%w+)%s*=%s*(%w+)')", "key value"},
        {"return string.match('  x', '()x()')", "3 4"},
        {"return string.gsub('hello', 'l+', '<%0>')", "he<ll>o 1"},
        {"return string.gsub('abc', '%w', '%1%1', 2)", "aabbc 2"},
        {"return string.gsub('abc', '', '-')", "-a-b-c- 4"},
        {"return string.gsub('THE (quick) fox', '%f[%a]%a+', string.lower)", "the (quick) fox 3"},
        {"return string.match('f(a(b)c)d', '%b()')", "(a(b)c)"},
        {"return string.match('abab', '(ab)%1')", "ab"},
        {"local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do t[#t + 1] = k .. v end "
         "return table.concat(t, ',')",
         "a1,b2"},
        {"return ('^x'):gmatch('^x')()", "^x"},
        {"local ok, e = pcall(string.find, string.rep('a', 300), string.rep('a?', 300) .. 'b') return e",
         "pattern too complex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunk);
        const int top = lua_gettop(L);
        ASSERT_EQ(luaL_dostring(L, c.chunk), 0) << lua_tostring(L, -1);
        std::string got;
        for (int i = top + 1; i <= lua_gettop(L); ++i) {
            lua_getglobal(L, "tostring");
            lua_pushvalue(L, i);
            lua_call(L, 1, 1);
            got += (got.empty() ? "" : " ") + std::string(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        EXPECT_EQ(got, c.expected);
        lua_settop(L, top);
    }
    lua_close(L);
}

}  // namespace

}  // namespace qm

// The settings task replaces the distance text while the host's thread keeps
// evaluating it: each evaluation must run one whole text, and a text published
// before an evaluation starts must be the one (or an older one never again).

#include <atomic>
#include <string>
#include <thread>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "CameraTestSupport.h"

namespace qm {

using namespace cameratest;

namespace {

constexpr int kTexts = 400;

// A whole text gives its own number. A mixture of two mostly fails the
// comparison (-1) or does not compile (out stays at the -2 the reader puts
// there); TSan watches the rest.
std::string Text(int i) {
    const int length = 20 + (i * 37) % 90;
    const char letter = static_cast<char>('a' + i % 26);
    return "(\"" + std::string(length, letter) + "\") == string.rep(\"" + letter + "\", " +
           std::to_string(length) + ") and " + std::to_string(i) + " or -1";
}

class DistanceConcurrency : public CameraFixture {};

TEST_F(DistanceConcurrency, ASwappedTextIsUsedWholeFromTheNextEvaluation) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaState = L;
    FakeCamera camera;
    currentCamera.store(camera.bytes);
    ReplaceDistanceText(Text(0));

    std::atomic<int> published{0};
    std::thread writer([&] {
        for (int i = 1; i < kTexts; ++i) {
            ReplaceDistanceText(Text(i));
            published.store(i, std::memory_order_release);
            std::this_thread::yield();
        }
    });

    int seen = 0;
    int failures = 0;
    for (long round = 0; round < 10'000'000 && seen < kTexts - 1; ++round) {
        const int floor = published.load(std::memory_order_acquire);
        lua_pushnumber(L, -2.0);
        lua_setfield(L, LUA_GLOBALSINDEX, "out");
        const float r = EvaluateDistance(0.0f);
        const int got = static_cast<int>(r);
        if (static_cast<float>(got) != r || got < floor || got < seen) {
            if (++failures <= 5)
                ADD_FAILURE() << "round " << round << ": got " << r << ", published " << floor << ", seen " << seen;
            continue;
        }
        seen = got;
    }
    writer.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(seen, kTexts - 1);
    EXPECT_EQ(EvaluateDistance(0.0f), static_cast<float>(kTexts - 1));
    EXPECT_EQ(lua_gettop(L), 0);

    currentCamera.store(nullptr);
    luaState = nullptr;
    lua_close(L);
}

}  // namespace

}  // namespace qm

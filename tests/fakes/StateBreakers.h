#pragma once
// Distance texts that break the Lua state they run in, for whatever runs
// after them there: each is evaluated for some frames, then a good text is
// saved in its place and must give its own value from its first evaluation.
// Shared by the native test, which saves them through the settings, and the
// Windows case program, run under every lua51.dll build.

#include <cstddef>

namespace qm::breakers {

struct Breaker {
    const char* name;
    const char* text;
    int frames;  // enough for the breakage to be complete
};

inline constexpr Breaker kBreakers[] = {
    // About 80 KiB a frame: the state's 4 MiB are full within 60 frames.
    {"memory filled", "d; h = h or {} for i=1,1000 do h[#h+1] = {d} end", 120},
    {"collection stopped", "d; collectgarbage('stop'); g = {}", 5},
    {"string methods gone", "d; getmetatable('').__index = {}", 5},
    {"thread globals replaced", "d; setfenv(0, {})", 5},
};
inline constexpr size_t kBreakerCount = sizeof kBreakers / sizeof kBreakers[0];

// Uses a string method, makes garbage and reads this frame's d.
inline constexpr const char* kGoodText = "(('abc'):rep(2) == 'abcabc' and #tostring(d) > 0) and d*1.5 or -1";
// The frames after the save, and what the good text gives for each.
inline constexpr float kGoodD[] = {2.0f, 3.0f, 4.0f};
inline constexpr float GoodValue(float d) { return d * 1.5f; }

}  // namespace qm::breakers

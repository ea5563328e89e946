#pragma once
// The simulated game: one camera object updated once per frame through the
// hooked CameraTick, other objects that share the camera's layout, and the
// calls made for them and between updates. Each frame prints what the host's
// own code computed beside what its camera code ended up with (README.md).

#include <cstdint>
#include <functional>
#include <string>

namespace game {

struct FrameOptions {
    int frames = 0;
    int frameMs = 0;
    float frameTime = 0.25f;
    // Frames per phase (free aim, lock on, locked, release); 0 = a quarter of
    // the frames.
    int phaseFrames = 0;
    // Print the lines of every n-th frame only (and of any frame whose checks
    // failed), so that long runs stay readable; 1 prints every frame.
    int printEvery = 1;
    // Called before each frame with its number, for the switches that act at
    // a given frame.
    std::function<void(int frame)> beforeFrame;
    // Extra fields appended to each frame line (e.g. the other mod's counters).
    std::function<std::string()> frameSuffix;
};

void RunFrames(const FrameOptions& options);

}  // namespace game

// The log file out of reach while the module runs: made read-only, or held
// open with no sharing by another program. The host's frames keep coming,
// the adjustments stay in effect and a settings save still takes effect;
// the lines of that time are lost, nothing else; once the file can be
// written again new lines follow the earlier ones.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "HostLines.h"
#include "QuietGameDir.h"
#include "WineWorld.h"

namespace {

using namespace std::chrono_literals;

std::string Ini(const char* fov) { return std::string("[common]\nfov-multiplier = ") + fov + "\n"; }

std::vector<e2e::HostLine> Frames(const e2e::WineProcess& host) {
    return e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame");
}

// Whether a frame from `from` on shows this fov multiplier.
bool Shows(const e2e::WineProcess& host, float multiplier, size_t from) {
    const auto frames = Frames(host);
    for (size_t i = from; i < frames.size(); ++i)
        if (frames[i].F("fov.cam") == frames[i].F("fov.host") * multiplier) return true;
    return false;
}

// A save can land between two waits of the watcher, where no wait sees it:
// save again until the frames show it.
bool SaveUntilShown(e2e::WineCase& c, const e2e::WineProcess& host, const char* fov, float multiplier) {
    const size_t from = Frames(host).size();
    for (int attempt = 0; attempt < 6; ++attempt) {
        c.WriteFile(e2e::GamePath("Quillmoor.ini"), Ini(fov));
        for (int poll = 0; poll < 20; ++poll) {
            std::this_thread::sleep_for(100ms);
            if (Shows(host, multiplier, from)) return true;
        }
    }
    return false;
}

struct Blocker {
    const char* name;
    // Why this way of blocking cannot be had here, or empty.
    std::function<std::string(e2e::WineCase&)> unavailable;
    // Makes the log unwritable; returns false when that could not be done.
    std::function<bool(e2e::WineCase&)> block;
    std::function<void(e2e::WineCase&)> release;
};

// Write bits do not stop root, and Wine opens files with the caller's Unix
// rights; the immutable attribute stops everyone.
bool Root() { return geteuid() == 0; }

bool SetImmutable(const std::string& path, bool on) {
    int status = -1;
    e2e::RunCommand(std::string("chattr ") + (on ? "+i" : "-i") + " '" + path + "' 2>&1", &status);
    return status == 0;
}

// Whatever happens in the case, its directory must stay removable.
struct Unfreeze {
    std::string path;
    ~Unfreeze() {
        if (Root()) SetImmutable(path, false);
        chmod(path.c_str(), 0644);
    }
};

void PrintTo(const Blocker& blocker, std::ostream* out) { *out << blocker.name; }

class LogFileTest : public ::testing::TestWithParam<Blocker> {};

TEST_P(LogFileTest, ModuleAndHostCarryOnAndLinesResumeOnceWritable) {
    e2e::WineCase c;
    if (const std::string why = GetParam().unavailable(c); !why.empty()) GTEST_SKIP() << why;
    const Unfreeze unfreeze{c.Path(e2e::GamePath("Quillmoor.log"))};
    e2e::PrepareGameDir(c, {"locker.exe"});
    c.WriteFile(e2e::GamePath("Quillmoor.ini"), Ini("1.5"));
    auto& host =
        e2e::StartGame(c, {"--wait-hooks", "--frames", "14000", "--frame-ms", "1", "--phase-frames", "1000000"});
    ASSERT_TRUE(host.WaitForOutput("hooks: done", 60s)) << host.Output();
    ASSERT_TRUE(host.WaitForOutput("\nframe=1 ", 30s)) << host.Output();
    ASSERT_TRUE(Shows(host, 1.5f, 0)) << "the first load did not take effect";

    const std::string before = c.Log();
    ASSERT_NE(before.find("] Created hook: CameraTick "), std::string::npos) << before;
    ASSERT_TRUE(GetParam().block(c));
    const size_t framesAtBlock = Frames(host).size();

    // A save while the log is out of reach: its "Config file changed" line is
    // lost, the reload is not.
    EXPECT_TRUE(SaveUntilShown(c, host, "2", 2.0f)) << "a save did not take effect while the log was unwritable";
    EXPECT_EQ(c.Log(), before) << "the log changed while it could not be written";
    // On a loaded machine the frames may lag the save; they must still come
    // while the log is out of reach.
    size_t framesDuring = Frames(host).size();
    for (auto until = std::chrono::steady_clock::now() + 60s;
         framesDuring <= framesAtBlock + 100 && std::chrono::steady_clock::now() < until;
         framesDuring = Frames(host).size())
        std::this_thread::sleep_for(100ms);
    EXPECT_GT(framesDuring, framesAtBlock + 100) << "frames stalled while the log was unwritable";
    EXPECT_EQ(c.Log(), before) << "the log changed while it could not be written";

    GetParam().release(c);
    // Under Wine, opens may still be refused for a moment after the other
    // program has closed the file; each save brings one more line to try.
    bool logged = false;
    for (int attempt = 0; attempt < 8 && !logged; ++attempt) {
        ASSERT_TRUE(attempt % 2 == 0 ? SaveUntilShown(c, host, "2.5", 2.5f) : SaveUntilShown(c, host, "2", 2.0f));
        logged = c.WaitForLog("] Config file changed", 1s);
    }
    EXPECT_TRUE(logged) << "no line reached the log after it became writable again";

    // Generous: the frames are many, and a loaded machine runs them slowly.
    ASSERT_EQ(host.WaitForExit(240s), 0) << host.Errors();
    // The earlier lines are kept and the new ones follow them.
    const std::string after = c.Log();
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_GT(after.size(), before.size());
    const auto log = e2e::ParseLog(c.LogLines());
    EXPECT_GE(e2e::CountMessages(log, "Config file changed"), 1u);

    for (const auto& frame : e2e::HostLinesOf(host.OutputLines(), "frame")) {
        ASSERT_EQ(frame.S("args"), "ok") << frame.text;
        ASSERT_EQ(frame.S("tick"), "ok") << frame.text;
        // Every frame carries one of the three multipliers: the camera never
        // fell back to the host's own value.
        const float m = frame.F("fov.cam") / frame.F("fov.host");
        ASSERT_TRUE(m == 1.5f || m == 2.0f || m == 2.5f) << frame.text;
    }
}

const Blocker kReadOnly{
    "ReadOnly",
    [](e2e::WineCase& c) -> std::string {
        if (!Root()) return "";
        c.WriteFile("probe", "");
        const bool ok = SetImmutable(c.Path("probe"), true);
        SetImmutable(c.Path("probe"), false);
        c.RemoveFile("probe");
        return ok ? "" : "running as root on a file system without the immutable attribute";
    },
    [](e2e::WineCase& c) {
        if (Root()) return SetImmutable(c.LogPath(), true);
        c.Chmod(e2e::GamePath("Quillmoor.log"), 0444);
        return true;
    },
    [](e2e::WineCase& c) {
        if (Root()) EXPECT_TRUE(SetImmutable(c.LogPath(), false));
        c.Chmod(e2e::GamePath("Quillmoor.log"), 0644);
    }};

const Blocker kHeldOpen{
    "HeldOpenBySomeoneElse",
    [](e2e::WineCase&) { return std::string(); },
    [](e2e::WineCase& c) {
        auto& locker = e2e::StartGame(c, {"Quillmoor.log"}, "locker.exe");
        const bool locked = locker.WaitForOutput("locked", 30s);
        EXPECT_TRUE(locked) << locker.Output() << locker.Errors();
        return locked;
    },
    [](e2e::WineCase& c) {
        auto& locker = c.Last();
        c.WriteFile(e2e::GamePath("release"), "");
        EXPECT_TRUE(locker.WaitForOutput("released", 30s)) << locker.Output();
        EXPECT_EQ(locker.WaitForExit(30s), 0);
    }};

INSTANTIATE_TEST_SUITE_P(Blockers, LogFileTest, ::testing::Values(kReadOnly, kHeldOpen),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The settings file rewritten a thousand times in a few seconds, good and bad
// contents mixed, while the host runs a frame every millisecond. Every value
// the camera ends up with must be one that some good file (or the built-ins)
// gives for that frame's host value; the module must not crash; and after
// the storm either a good write still takes effect or the watch has ended
// with its own line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HostLines.h"
#include "QuietGameDir.h"
#include "WineWorld.h"

namespace {

using namespace std::chrono_literals;

// Every file of the storm has this many bytes, so that each write replaces
// the whole file in one system call and no read sees a shorter tail.
constexpr size_t kFileBytes = 640;
constexpr int kWrites = 1000;
constexpr int kFinal = 5000;

// What good file k holds: each value tells k apart, and each is exact in
// single precision so that the text reads back as the very float.
struct Values {
    float fov, y, x, xMultiplier, speed, speedZ;
    double add;  // distance = d + add
};

Values Good(int k) {
    return {1.0f + static_cast<float>(k) / 4096.0f,
            static_cast<float>(k) / 256.0f,
            -static_cast<float>(k) / 512.0f,
            1.0f + static_cast<float>(k) / 1024.0f,
            1.0f + static_cast<float>(k) / 2048.0f,
            2.0f + static_cast<float>(k) / 2048.0f,
            static_cast<double>(k)};
}

// The built-ins: the z factor 0 stands for the speed factor, "d" for d.
const Values kBuiltIn{1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0};

std::string Padded(std::string text) {
    // Comment lines, each well under inih's line length.
    while (text.size() < kFileBytes) {
        const size_t room = kFileBytes - text.size();
        const size_t line = room > 80 ? 80 : room;
        text += line >= 2 ? ";" + std::string(line - 2, '.') + "\n" : std::string(line, '\n');
    }
    EXPECT_EQ(text.size(), kFileBytes);
    return text;
}

std::string GoodFile(int k) {
    const Values v = Good(k);
    char text[512];
    std::snprintf(text, sizeof text,
                  "[common]\nfov-multiplier = %.9g\ny-offset = %.9g\ndistance = d + %d\n"
                  "[free-aim]\nx-offset = %.9g\n[lock-on]\nx-offset-multiplier = %.9g\n"
                  "[pivot]\nspeed-multiplier = %.9g\nspeed-multiplier-z = %.9g\n",
                  v.fov, v.y, k, v.x, v.xMultiplier, v.speed, v.speedZ);
    return Padded(text);
}

// Rejected whole by the reader, so none of their 9s may ever show.
std::string BadFile(int which) {
    switch (which % 3) {
        case 0:
            return Padded("[common]\nfov-multiplier = 9\ny-offset = 9\nstray\n[pivot]\nspeed-multiplier = 9\n");
        case 1:
            return Padded("[common\nfov-multiplier = 9\ndistance = d + 9000\n");
        default:
            // The rest of a line longer than the reader's pieces has no "=".
            return Padded("[pivot]\nspeed-multiplier = 9\n; " + std::string(230, 'x') + "\n");
    }
}

// One write of the whole file, in place, as an editor saving over it does.
void WriteInPlace(const std::string& path, const std::string& contents) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, contents.data(), contents.size(), 0), static_cast<ssize_t>(contents.size()));
    close(fd);
}

struct Field {
    const char* name;
    // What the camera gets from the host's value under the given settings.
    std::function<float(const e2e::HostLine&, const Values&)> expected;
    const char* observed;
};

const std::vector<Field>& Fields() {
    static const std::vector<Field> fields = {
        {"fov", [](const e2e::HostLine& f, const Values& v) { return f.F("fov.host") * v.fov; }, "fov.cam"},
        {"pivoty", [](const e2e::HostLine& f, const Values& v) { return f.F("pivoty.host") + v.y; }, "pivoty.cam"},
        {"speed", [](const e2e::HostLine& f, const Values& v) { return v.speed * f.F("speed.host"); }, "speed.cam"},
        {"speedz", [](const e2e::HostLine& f, const Values& v) { return v.speedZ * f.F("speedz.host"); },
         "speedz.cam"},
        {"dist",
         [](const e2e::HostLine& f, const Values& v) {
             return static_cast<float>(static_cast<double>(f.F("dist.host")) + v.add);
         },
         "dist.cam"},
        // Free aim throughout, so the blend is 0 and the offset is the setting.
        {"xoff", [](const e2e::HostLine&, const Values& v) { return v.x; }, "xoff.cam"},
    };
    return fields;
}

bool Crashed(const std::string& text) {
    for (const char* sign : {"Unhandled exception", "Unhandled page fault", "Backtrace:", "wine: Assertion"})
        if (text.find(sign) != std::string::npos) return true;
    return false;
}

// Whether any frame from `from` on shows the values of good file k.
bool FramesShow(const e2e::WineProcess& host, int k, size_t from) {
    const auto frames = e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame");
    for (size_t i = from; i < frames.size(); ++i) {
        bool all = true;
        for (const auto& field : Fields()) all = all && frames[i].F(field.observed) == field.expected(frames[i], Good(k));
        if (all) return true;
    }
    return false;
}

TEST(StormTest, EveryCameraValueComesFromSomeLoadAndTheWatcherSurvives) {
    e2e::WineCase c;
    e2e::PrepareGameDir(c);
    const std::string ini = c.Path(e2e::GamePath("Quillmoor.ini"));
    WriteInPlace(ini, GoodFile(0));
    auto& host =
        e2e::StartGame(c, {"--wait-hooks", "--frames", "14000", "--frame-ms", "1", "--phase-frames", "1000000"});
    ASSERT_TRUE(host.WaitForOutput("hooks: done", 60s)) << host.Output();

    std::vector<Values> loads = {kBuiltIn, Good(0), Good(kFinal)};
    for (int i = 0; i < kWrites; ++i) {
        if (i % 4 == 3) {
            WriteInPlace(ini, BadFile(i / 4));
        } else {
            WriteInPlace(ini, GoodFile(i + 1));
            loads.push_back(Good(i + 1));
        }
        std::this_thread::sleep_for(3ms);
    }

    // Reloads of the storm may still be under way; the final file is what
    // each of them now reads. One save of it must show: the watch misses no
    // save, storm or not.
    std::this_thread::sleep_for(1500ms);
    const size_t framesBeforeFinal = e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame").size();
    WriteInPlace(ini, GoodFile(kFinal));
    bool finalShown = false;
    for (int poll = 0; poll < 100 && !finalShown; ++poll) {
        std::this_thread::sleep_for(100ms);
        finalShown = FramesShow(host, kFinal, framesBeforeFinal);
    }

    // Generous: the frames are many, and a loaded machine runs them slowly.
    ASSERT_EQ(host.WaitForExit(240s), 0) << host.Errors();
    EXPECT_FALSE(Crashed(host.Output() + host.Errors())) << host.Errors();
    EXPECT_TRUE(finalShown) << "after the storm a good save did not take effect; the log ends with: "
                            << (c.LogLines().empty() ? "" : c.LogLines().back());

    const auto frames = e2e::HostLinesOf(host.OutputLines(), "frame");
    ASSERT_GE(frames.size(), 14000u);
    std::vector<size_t> strays(Fields().size(), 0);
    std::vector<std::string> firstStray(Fields().size());
    size_t badChecks = 0;
    for (const auto& frame : frames) {
        for (size_t f = 0; f < Fields().size(); ++f) {
            const Field& field = Fields()[f];
            const float seen = frame.F(field.observed);
            bool known = false;
            for (const Values& v : loads)
                if (field.expected(frame, v) == seen) {
                    known = true;
                    break;
                }
            if (!known && strays[f]++ == 0) firstStray[f] = frame.text;
        }
        badChecks += frame.S("args") != "ok" || frame.S("intick") != "ok" || frame.S("tick") != "ok";
    }
    for (size_t f = 0; f < Fields().size(); ++f)
        EXPECT_EQ(strays[f], 0u) << Fields()[f].name << ": values no load produced, first in: " << firstStray[f];
    EXPECT_EQ(badChecks, 0u) << "frames whose pass-through checks failed";

    // The storm reached the module, and every line it logged is whole.
    const auto log = e2e::ParseLog(c.LogLines());
    EXPECT_GE(e2e::CountMessages(log, "Config file changed"), 1u);
    EXPECT_EQ(e2e::CountMessages(log, "Couldn't setup config file watch"), 0u);
    // A line broken into by another shows a second time prefix; a bracket
    // alone is no sign, the settings summary names its [sections].
    static const std::regex prefix(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\])");
    for (const auto& line : log)
        EXPECT_FALSE(std::regex_search(line.message, prefix)) << "interleaved line: " << line.message;
}

}  // namespace

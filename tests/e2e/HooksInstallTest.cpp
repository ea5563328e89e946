// Finding and hooking the host's five functions in host.exe under Wine: the
// installation's log, missing signatures, another mod's hooks first, and the
// watchdog at work when other parties undo hooks or patch over them.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "HostLines.h"
#include "WineWorld.h"

namespace {

using namespace std::chrono_literals;

const char* const kEveryValueIni =
    "[common]\n"
    "fov-multiplier = 1.2\n"
    "y-offset = 0.25\n"
    "distance = d * 2 + pitch\n"
    "[free-aim]\n"
    "x-offset = 0.5\n"
    "[lock-on]\n"
    "x-offset-multiplier = 1.5\n"
    "[pivot]\n"
    "speed-multiplier = 2\n"
    "speed-multiplier-z = 0.5\n";
constexpr float kFovMultiplier = 1.2f, kYOffset = 0.25f, kSpeedMultiplier = 2.0f;

// How each signature is echoed before its search.
const std::map<std::string, std::string> kPatternEcho = {
    {"ScalarInterp", "f3 0f 10 55 50 f3 44 0f 11 5c 24 28 f3 0f 11 44 24 20 e8 ?? ?? ?? ?? 48 8b ce e8 "},
    {"GetInterpResult",
     "f3 0f 11 44 24 20 44 0f b6 8f 78 08 00 00 41 0f 28 d2 0f 28 ce 49 8b ce e8 ?? ?? ?? ?? 49 8b ce e8 "},
    {"PivotOffset", "4c 8d 8d a0 11 00 00 41 0f 28 d5 48 8d 95 10 14 00 00 48 8b cf e8 "},
    {"PivotPosInterp", "e8 ?? ?? ?? ?? 0f 28 00 66 0f 7f 85 b0 12 00 00 0f 28 9d e0 00 00 00 0f 29 5d 60 "},
    {"CameraTick", "48 8d ac 24 88 c2 ff ff b8 78 3e 00 00 e8 ?? ?? ?? ?? 48 2b e0 "},
};

// What the hooks summary says does nothing while the function is not hooked:
// "<label> is active, <settings> do nothing".
std::string IdleWithout(const std::string& label) {
    static const std::map<std::string, std::string> kIdle = {
        {"ScalarInterp", "fov-multiplier does"},
        {"GetInterpResult", "x-offset, x-offset-multiplier, distance and distance-multiplier do"},
        {"PivotOffset", "y-offset does"},
        {"PivotPosInterp", "speed-multiplier and speed-multiplier-z do"},
        {"CameraTick", "fov-multiplier, x-offset, x-offset-multiplier, distance, distance-multiplier, "
                       "speed-multiplier and speed-multiplier-z do"},
    };
    return label + " is active, " + kIdle.at(label) + " nothing";
}

std::string Disabled(const std::string& label) {
    return "hook \"" + label + "\" disabled unexpectedly. attempting to re-enable";
}

// The start of the one line that says another party's patch is left on the
// function; the bytes and the address follow.
std::string LeftAlone(const std::string& label) {
    return "hook \"" + label + "\": another patch now sits on the function (";
}

size_t CountStarting(const std::vector<e2e::LogLine>& log, const std::string& prefix) {
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [&](const e2e::LogLine& l) { return l.message.rfind(prefix, 0) == 0; }));
}

// What the host printed about its functions before the load, by label.
std::map<std::string, e2e::HostLine> Functions(const std::vector<std::string>& output) {
    std::map<std::string, e2e::HostLine> out;
    for (const auto& text : output) {
        if (text.rfind("function ", 0) != 0) continue;
        std::string label = text.substr(9, text.find(' ', 9) - 9);
        out[label] = e2e::ParseHostLine(text);
    }
    return out;
}

uint64_t HexValue(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 16); }

// The messages of the installation task and the scan, in order.
std::vector<e2e::LogLine> InstallMessages(const std::vector<e2e::LogLine>& log) {
    static const char* const prefixes[] = {"config struct: ", "Search pattern: ", "Searching region: ",
                                           "Found signature at ", "Created hook: ", "Cannot create hook: ",
                                           "Chaining hooks ", "End of process memory.", "VirtualQuery error: ",
                                           "Hooks active: "};
    std::vector<e2e::LogLine> out;
    for (const auto& l : log)
        for (const char* p : prefixes)
            if (l.message.rfind(p, 0) == 0) {
                out.push_back(l);
                break;
            }
    return out;
}

std::vector<e2e::HostLine> Frames(const e2e::WineProcess& host) {
    return e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame");
}

// The host's own values reach its camera code untouched.
bool Untouched(const e2e::HostLine& f, bool butPivotY) {
    return f.F("fov.cam") == f.F("fov.host") && f.F("xoff.cam") == f.F("xoff.host") &&
           f.F("dist.cam") == f.F("dist.host") &&
           f.F("pivoty.cam") == (butPivotY ? f.F("pivoty.host") + kYOffset : f.F("pivoty.host")) &&
           f.F("speed.cam") == f.F("speed.host") && f.F("speedz.cam") == f.F("speedz.host") &&
           f.S("args") == "ok" && f.S("intick") == "ok" && f.S("tick") == "ok";
}

}  // namespace

// Three seconds after the load, the configuration's address, then each of
// the five hooks in the installation order: its pattern, the regions of the
// host image searched, the one match, and the hook on the very function the
// match's call (or prologue) leads to.
TEST(HooksInstall, LogRunsFromConfigStructThroughTheFiveHooksInOrder) {
    e2e::WineCase c;
    c.WriteFile("Quillmoor.ini", kEveryValueIni);
    auto& host = c.Start({"--wait-hooks", "--frames", "2"});
    ASSERT_EQ(host.WaitForExit(), 0) << host.Output() << host.Errors();
    const auto output = host.OutputLines();
    ASSERT_NE(host.Output().find("hooks: done"), std::string::npos) << host.Output() << c.Log();
    ASSERT_NE(host.Output().find("signatures: ScalarInterp=1 GetInterpResult=1 PivotOffset=1 PivotPosInterp=1 "
                                 "CameraTick=1"),
              std::string::npos)
        << host.Output();
    const auto functions = Functions(output);
    const auto loading = e2e::AfterPrefix(output, "loading: local=");
    ASSERT_TRUE(loading.has_value()) << host.Output();

    const auto log = InstallMessages(e2e::ParseLog(c.LogLines()));
    ASSERT_FALSE(log.empty()) << c.Log();
    static const std::regex configStruct(R"(^config struct: (0x)?[0-9A-Fa-f]+$)");
    EXPECT_TRUE(std::regex_match(log[0].message, configStruct)) << log[0].message;
    EXPECT_GE(log[0].ms, *e2e::LocalMs(*loading) + 3000) << "loading at " << *loading << ", " << log[0].message;

    // The host's path as the module reads it, into 100 characters.
    const std::string hostPath = e2e::WindowsPath(c.Path("host.exe"));
    const std::string regionSuffix = " " + hostPath.substr(0, 99);
    static const std::regex region(R"(^Searching region: (0x)?[0-9A-Fa-f]+ \d+ .*$)");
    auto isRegion = [&](const std::string& m) {
        return std::regex_match(m, region) && m.size() >= regionSuffix.size() &&
               m.compare(m.size() - regionSuffix.size(), std::string::npos, regionSuffix) == 0;
    };
    static const std::regex found(R"(^Found signature at (0x)?([0-9A-Fa-f]+)$)");
    static const std::regex created(R"(^Created hook: (\S+) (0x)?([0-9A-Fa-f]+) \(base\+0x([0-9a-f]+)\)$)");
    size_t at = 1;
    for (const auto& label : e2e::HookLabels()) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(functions.count(label)) << host.Output();
        const auto& function = functions.at(label);
        ASSERT_LT(at, log.size());
        EXPECT_EQ(log[at++].message, "Search pattern: " + kPatternEcho.at(label));
        size_t regions = 0;
        while (at < log.size() && isRegion(log[at].message)) ++at, ++regions;
        EXPECT_GE(regions, 1u);
        std::smatch m;
        ASSERT_LT(at, log.size());
        ASSERT_TRUE(std::regex_match(log[at].message, m, found)) << log[at].message;
        EXPECT_EQ(HexValue(m[2].str()), function.Hex("signature"));
        ++at;
        ASSERT_LT(at, log.size());
        ASSERT_TRUE(std::regex_match(log[at].message, m, created)) << log[at].message;
        EXPECT_EQ(m[1].str(), label);
        EXPECT_EQ(HexValue(m[3].str()), function.Hex("entry"));
        EXPECT_EQ(HexValue(m[4].str()), function.Hex("rva"));
        ++at;
    }
    ASSERT_LT(at, log.size());
    EXPECT_EQ(log[at++].message, "Hooks active: 5 of 5");
    EXPECT_EQ(at, log.size()) << log[std::min(at, log.size() - 1)].message;
    for (const auto& f : Frames(host)) EXPECT_EQ(f.F("fov.cam"), f.F("fov.host") * kFovMultiplier) << f.text;
}

// A host whose code differs: no signature is found, five hooks fail in order,
// and the game runs exactly as without the module.
TEST(HooksInstall, NoSignatureFoundLeavesTheHostUnchanged) {
    e2e::WineCase c;
    c.WriteFile("Quillmoor.ini", kEveryValueIni);
    // Frames long enough for the watchdog's first passes.
    auto& host = c.Start({"--scramble", "all", "--wait-hooks", "--frames", "8", "--frame-ms", "150"});
    ASSERT_EQ(host.WaitForExit(), 0) << host.Output() << host.Errors();
    ASSERT_NE(host.Output().find("signatures: ScalarInterp=0 GetInterpResult=0 PivotOffset=0 PivotPosInterp=0 "
                                 "CameraTick=0"),
              std::string::npos)
        << host.Output();
    ASSERT_NE(host.Output().find("hooks: done"), std::string::npos) << host.Output() << c.Log();

    // The watchdog runs, but hooks without a target are none of its business.
    EXPECT_EQ(c.Log().find("disabled unexpectedly"), std::string::npos) << c.Log();
    std::vector<std::string> outcomes;
    for (const auto& l : InstallMessages(e2e::ParseLog(c.LogLines()))) {
        EXPECT_EQ(l.message.rfind("Found signature at ", 0), std::string::npos) << l.message;
        if (l.message.rfind("Created hook: ", 0) == 0 || l.message.rfind("Cannot create hook: ", 0) == 0)
            outcomes.push_back(l.message);
    }
    std::vector<std::string> expected;
    std::string inactive, idle;
    for (const auto& label : e2e::HookLabels()) {
        expected.push_back("Cannot create hook: " + label + " PATTERN_NOT_FOUND");
        inactive += (inactive.empty() ? "" : ", ") + label + " (PATTERN_NOT_FOUND)";
        idle += (idle.empty() ? ". Until " : "; until ") + IdleWithout(label);
    }
    EXPECT_EQ(outcomes, expected) << c.Log();
    EXPECT_EQ(
        e2e::CountMessages(e2e::ParseLog(c.LogLines()), "Hooks active: 0 of 5; not active: " + inactive + idle), 1u)
        << c.Log();

    const auto frames = Frames(host);
    ASSERT_EQ(frames.size(), 8u);
    for (const auto& f : frames) EXPECT_TRUE(Untouched(f, false)) << f.text;
    for (const auto& o : e2e::HostLinesOf(host.OutputLines(), "other")) {
        EXPECT_EQ(o.F("pivotoffset-y"), 0.0f) << o.text;
        EXPECT_EQ(o.text.find("bad"), std::string::npos) << o.text;
    }
}

// Without the camera tick no camera update is ever current: of all the
// adjustments only the pivot's vertical offset, which applies to every call,
// takes effect.
TEST(HooksInstall, WithoutTheCameraTickOnlyTheYOffsetActs) {
    e2e::WineCase c;
    c.WriteFile("Quillmoor.ini", kEveryValueIni);
    auto& host = c.Start({"--scramble", "CameraTick", "--wait-hooks", "--frames", "8", "--frame-ms", "150"});
    ASSERT_EQ(host.WaitForExit(), 0) << host.Output() << host.Errors();
    EXPECT_EQ(c.Log().find("disabled unexpectedly"), std::string::npos) << c.Log();
    const auto log = e2e::ParseLog(c.LogLines());
    EXPECT_EQ(e2e::CountMessages(log, "Cannot create hook: CameraTick PATTERN_NOT_FOUND"), 1u) << c.Log();
    size_t created = 0;
    for (const auto& l : log) created += l.message.rfind("Created hook: ", 0) == 0;
    EXPECT_EQ(created, 4u) << c.Log();
    EXPECT_EQ(e2e::CountMessages(log, "Hooks active: 4 of 5; not active: CameraTick (PATTERN_NOT_FOUND). Until " +
                                          IdleWithout("CameraTick")),
              1u)
        << c.Log();

    const auto frames = Frames(host);
    ASSERT_EQ(frames.size(), 8u);
    for (const auto& f : frames) EXPECT_TRUE(Untouched(f, true)) << f.text;
    for (const auto& o : e2e::HostLinesOf(host.OutputLines(), "other")) {
        EXPECT_EQ(o.F("pivotoffset-y"), kYOffset) << o.text;
        EXPECT_EQ(o.text.find("bad"), std::string::npos) << o.text;
    }
}

// Another mod hooked CameraTick and PivotOffset first, with relays outside the
// host image: the module follows each jump, says so, hooks the end of the
// chain, and both mods' replacements run on every call.
TEST(HooksInstall, AnotherModsHooksAreChainedAndBothReplacementsAct) {
    e2e::WineCase c;
    ASSERT_TRUE(c.Exists("othermod.dll"));
    c.WriteFile("Quillmoor.ini", kEveryValueIni);
    auto& host = c.Start({"--othermod", "--wait-hooks", "--frames", "8"});
    ASSERT_EQ(host.WaitForExit(), 0) << host.Output() << host.Errors();
    const auto output = host.OutputLines();
    ASSERT_NE(host.Output().find("othermod: ok hooked=3 "), std::string::npos) << host.Output();
    const auto functions = Functions(output);

    const auto log = e2e::ParseLog(c.LogLines());
    static const std::regex created(R"(^Created hook: (\S+) (0x)?([0-9A-Fa-f]+) \(base\+0x[0-9a-f]+\)$)");
    std::map<std::string, uint64_t> targets;
    for (const auto& l : log) {
        std::smatch m;
        if (std::regex_match(l.message, m, created)) targets[m[1].str()] = HexValue(m[3].str());
    }
    ASSERT_EQ(targets.size(), 5u) << c.Log();
    for (const char* chained : {"CameraTick", "PivotOffset"}) {
        SCOPED_TRACE(chained);
        EXPECT_EQ(e2e::CountMessages(log, std::string("Chaining hooks \"") + chained + "\", depth: 2"), 1u) << c.Log();
        EXPECT_NE(targets[chained], functions.at(chained).Hex("entry"));
    }
    for (const char* direct : {"ScalarInterp", "GetInterpResult", "PivotPosInterp"})
        EXPECT_EQ(targets[direct], functions.at(direct).Hex("entry")) << direct;
    EXPECT_EQ(e2e::CountMessages(log, "Chaining hooks \"ScalarInterp\", depth: 1"), 0u);

    const auto frames = Frames(host);
    ASSERT_EQ(frames.size(), 8u);
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        SCOPED_TRACE(f.text);
        // Ours: the field of view, the pivot's height and speed.
        EXPECT_EQ(f.F("fov.cam"), f.F("fov.host") * kFovMultiplier);
        EXPECT_EQ(f.F("pivoty.cam"), f.F("pivoty.host") + kYOffset);
        EXPECT_EQ(f.F("speed.cam"), f.F("speed.host") * kSpeedMultiplier);
        // Theirs: every tick counted, the pivot's z raised.
        EXPECT_EQ(f.I("om.ticks"), static_cast<long>(i + 1));
        EXPECT_EQ(f.F("pivotz.cam"), f.F("pivotz.host") + 1000.0f);
        EXPECT_EQ(f.S("args"), "ok");
        EXPECT_EQ(f.S("tick"), "ok");
    }
}

// A target the hooking library cannot relocate: the library's own reason in
// the log, the function still works for the host, and the watchdog reports
// the hook once a second because it was switched on but never patched.
TEST(HooksInstall, RefusedTargetIsReportedWithTheLibrarysTextAndRetriedEverySecond) {
    e2e::WineCase c;
    c.WriteFile("Quillmoor.ini", kEveryValueIni);
    auto& host = c.Start({"--refuse", "CameraTick", "--wait-hooks", "--frames", "35", "--frame-ms", "100"});
    ASSERT_EQ(host.WaitForExit(), 0) << host.Output() << host.Errors();
    ASSERT_NE(host.Output().find("refuse CameraTick ok bytes=e300eb"), std::string::npos) << host.Output();

    const auto log = e2e::ParseLog(c.LogLines());
    EXPECT_EQ(e2e::CountMessages(log, "Cannot create hook: CameraTick MINHOOK_ERROR.MH_ERROR_UNSUPPORTED_FUNCTION"), 1u)
        << c.Log();
    EXPECT_EQ(e2e::CountMessages(log, "Hooks active: 4 of 5; not active: CameraTick "
                                      "(MINHOOK_ERROR.MH_ERROR_UNSUPPORTED_FUNCTION). Until " +
                                          IdleWithout("CameraTick")),
              1u)
        << c.Log();
    std::vector<int64_t> reports;
    for (const auto& l : log) {
        if (l.message == Disabled("CameraTick")) reports.push_back(l.ms);
        else EXPECT_EQ(l.message.find("disabled unexpectedly"), std::string::npos) << l.message;
    }
    ASSERT_GE(reports.size(), 2u) << c.Log();
    // One report per pass of the watchdog, not a busy retry.
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i] - reports[i - 1], 900) << c.Log();

    const auto frames = Frames(host);
    ASSERT_EQ(frames.size(), 35u);
    for (const auto& f : frames) EXPECT_TRUE(Untouched(f, true)) << f.text;
}

// The process may end while the module's tasks still wait out their first
// three seconds; it exits as any other, without a crash.
class HooksEarlyExit : public ::testing::TestWithParam<int> {};

TEST_P(HooksEarlyExit, ProcessEndingDuringTheWaitExitsCleanly) {
    e2e::WineCase c;
    c.WriteFile("Quillmoor.ini", kEveryValueIni);
    auto& host = c.Start({"--exit-early-ms", std::to_string(GetParam())});
    EXPECT_EQ(host.WaitForExit(), 0) << host.Output() << host.Errors();
    const auto output = host.OutputLines();
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.back(), "exit: 0") << host.Output();
    EXPECT_NE(host.Output().find("load: ok"), std::string::npos) << host.Output();
    for (const char* crash : {"Unhandled", "exception", "fault", "backtrace"})
        EXPECT_EQ(host.Errors().find(crash), std::string::npos) << host.Errors();
    EXPECT_EQ(c.Log().find("config struct: "), std::string::npos) << c.Log();
}

INSTANTIATE_TEST_SUITE_P(AfterLoad, HooksEarlyExit, ::testing::Values(0, 1500),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

// Another party undoes a hook while the game runs by writing the function's
// original bytes back; the watchdog reports it once and applies the hook
// again, and the adjustment is back.
struct Undo {
    const char* kind;   // host switch
    const char* label;
    // Whether a frame shows this hook's adjustment.
    bool (*acting)(const e2e::HostLine& frame);
};

void PrintTo(const Undo& undo, std::ostream* out) { *out << undo.kind << " " << undo.label; }

bool FovScaled(const e2e::HostLine& f) { return f.F("fov.cam") == f.F("fov.host") * kFovMultiplier; }
bool PivotRaised(const e2e::HostLine& f) { return f.F("pivoty.cam") == f.F("pivoty.host") + kYOffset; }
bool SpeedScaled(const e2e::HostLine& f) { return f.F("speed.cam") == f.F("speed.host") * kSpeedMultiplier; }

// The host line that says the move was made, before frame 10.
std::string MoveLine(const Undo& undo) { return std::string(undo.kind) + " " + undo.label + " frame=10 ok"; }

// The host making the move before frame 10, with frames enough to outlast
// every wait of a case; the case ends it.
e2e::WineProcess& StartMoving(e2e::WineCase& c, const Undo& undo) {
    c.WriteFile("Quillmoor.ini", kEveryValueIni);
    return c.Start({"--wait-hooks", "--frames", "3000", "--frame-ms", "50", std::string("--") + undo.kind,
                    std::string(undo.label) + ":10"});
}

class HooksWatchdog : public ::testing::TestWithParam<Undo> {};

TEST_P(HooksWatchdog, UndoneHookIsReportedAndAppliedAgain) {
    const Undo& undo = GetParam();
    e2e::WineCase c;
    auto& host = StartMoving(c, undo);
    const std::string moved = MoveLine(undo);
    ASSERT_TRUE(host.WaitForOutput(moved)) << host.Output() << host.Errors();
    ASSERT_TRUE(c.WaitForLog(Disabled(undo.label), 10s)) << c.Log();
    const size_t reported = Frames(host).size();
    // Applied again once the latest frames all show the adjustment.
    size_t appliedAt = 0;
    for (int i = 0; i < 400 && !appliedAt; ++i) {
        const auto frames = Frames(host);
        if (frames.size() >= reported + 8 && std::all_of(frames.end() - 8, frames.end(), undo.acting))
            appliedAt = frames.size();
        else
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(appliedAt, 0u) << "the adjustment did not come back after the report\n" << host.Output();
    std::this_thread::sleep_for(1500ms);  // room for a further watchdog pass
    host.Kill();

    const auto output = e2e::CompleteLines(host.Output());
    const auto functions = Functions(output);
    const auto rest = e2e::AfterPrefix(output, moved);
    ASSERT_TRUE(rest.has_value()) << host.Output();
    const auto line = e2e::ParseHostLine(*rest);
    EXPECT_EQ(line.S("was").substr(0, 2), "e9") << "the module's patch was in place";
    if (std::string(undo.kind) == "restore") EXPECT_EQ(line.S("now"), functions.at(undo.label).S("bytes"));
    else EXPECT_NE(line.S("now"), line.S("was"));

    const auto frames = Frames(host);
    ASSERT_GT(frames.size(), appliedAt);
    for (size_t i = 0; i < 10; ++i) EXPECT_TRUE(undo.acting(frames[i])) << frames[i].text;
    // The report is logged just before the hook is written again, and the
    // report is seen here a poll later, so the frame that ran last without
    // the adjustment can only lie near the report: a few frames of a loaded
    // machine's delay, well short of the watchdog's next pass (20 frames).
    // From there on the hook stays applied, through a further pass too.
    size_t back = 10;
    for (size_t i = 10; i < frames.size(); ++i)
        if (!undo.acting(frames[i])) back = i + 1;
    EXPECT_LE(back, reported + 10) << frames[back - 1].text;
    EXPECT_LE(back + 8, appliedAt) << frames[back - 1].text;
    // Once applied again the hook is intact: one report, for this hook only.
    const auto log = e2e::ParseLog(c.LogLines());
    size_t reports = 0;
    for (const auto& l : log)
        if (l.message.find("disabled unexpectedly") != std::string::npos) {
            EXPECT_EQ(l.message, Disabled(undo.label));
            ++reports;
        }
    EXPECT_EQ(reports, 1u) << c.Log();
}

INSTANTIATE_TEST_SUITE_P(Undos, HooksWatchdog,
                         ::testing::Values(Undo{"restore", "CameraTick", FovScaled},
                                           Undo{"restore", "PivotPosInterp", SpeedScaled}),
                         [](const auto& info) { return std::string(info.param.kind) + info.param.label; });

// Another party patches a hooked function to a relay of its own (the host's,
// which runs the function's own code): its patch is never written over.
// One line says so, the watchdog's later passes leave it, and the function
// runs as that party made it.
class HooksLeaveAlone : public ::testing::TestWithParam<Undo> {};

TEST_P(HooksLeaveAlone, AnotherPartysPatchIsLeftInPlaceWithOneLine) {
    const Undo& undo = GetParam();
    e2e::WineCase c;
    auto& host = StartMoving(c, undo);
    ASSERT_TRUE(host.WaitForOutput(MoveLine(undo))) << host.Output() << host.Errors();
    ASSERT_TRUE(c.WaitForLog(LeftAlone(undo.label), 10s)) << c.Log();
    std::this_thread::sleep_for(2500ms);  // two more passes of the watchdog
    host.Kill();

    const auto log = e2e::ParseLog(c.LogLines());
    EXPECT_EQ(CountStarting(log, LeftAlone(undo.label)), 1u) << c.Log();
    EXPECT_EQ(CountStarting(log, "hook \""), 1u) << c.Log();
    const auto frames = Frames(host);
    // Two passes of the watchdog at least fall after the move.
    ASSERT_GT(frames.size(), 40u) << host.Output();
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(frames[i].text);
        EXPECT_EQ(undo.acting(frames[i]), i < 10);
        EXPECT_EQ(frames[i].S("args"), "ok");
        EXPECT_EQ(frames[i].S("tick"), "ok");
    }
}

INSTANTIATE_TEST_SUITE_P(Patches, HooksLeaveAlone,
                         ::testing::Values(Undo{"repatch", "CameraTick", FovScaled},
                                           Undo{"repatch", "PivotOffset", PivotRaised}),
                         [](const auto& info) { return std::string(info.param.kind) + info.param.label; });

// Another mod hooks CameraTick and PivotOffset after us, each with a 5-byte
// jump to its relay over ours (its trampoline runs our jump on): nothing is
// written over its hooks, one line for each function says so, and both
// mods' changes act on every frame. Once PivotOffset's own bytes are back
// (another party restores them), our hook goes on again there.
TEST(HooksInstall, AnotherModHookingAfterUsIsLeftInPlaceAndBothModsAct) {
    e2e::WineCase c;
    ASSERT_TRUE(c.Exists("othermod.dll"));
    c.WriteFile("Quillmoor.ini", kEveryValueIni);
    auto& host = c.Start({"--wait-hooks", "--frames", "300", "--frame-ms", "20", "--othermod-after", "30",
                          "--restore", "PivotOffset:150"});
    ASSERT_EQ(host.WaitForExit(120s), 0) << host.Output() << host.Errors();
    ASSERT_NE(host.Output().find("othermod: ok hooked=3 report=CameraTick=hooked@"), std::string::npos)
        << host.Output();
    ASSERT_NE(host.Output().find("restore PivotOffset frame=150 ok"), std::string::npos) << host.Output();

    const auto log = e2e::ParseLog(c.LogLines());
    EXPECT_EQ(CountStarting(log, LeftAlone("CameraTick") + "e9 "), 1u) << c.Log();
    EXPECT_EQ(CountStarting(log, LeftAlone("PivotOffset") + "e9 "), 1u) << c.Log();
    EXPECT_EQ(e2e::CountMessages(log, Disabled("PivotOffset")), 1u) << c.Log();
    EXPECT_EQ(CountStarting(log, "hook \""), 3u) << c.Log();

    const auto frames = Frames(host);
    ASSERT_EQ(frames.size(), 300u) << host.Output();
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        SCOPED_TRACE(f.text);
        EXPECT_EQ(f.S("args"), "ok");
        EXPECT_EQ(f.S("tick"), "ok");
        EXPECT_TRUE(FovScaled(f));
        EXPECT_TRUE(SpeedScaled(f));
        if (i >= 30) EXPECT_EQ(f.I("om.ticks"), static_cast<long>(i - 30 + 1));
        if (i < 150) EXPECT_TRUE(PivotRaised(f));
        if (i >= 30 && i < 150) EXPECT_EQ(f.F("pivotz.cam"), f.F("pivotz.host") + 1000.0f);
        // Ours again, theirs overwritten by the restore, well after the
        // watchdog's next pass.
        if (i >= 250) {
            EXPECT_TRUE(PivotRaised(f));
            EXPECT_EQ(f.F("pivotz.cam"), f.F("pivotz.host"));
        }
    }
}

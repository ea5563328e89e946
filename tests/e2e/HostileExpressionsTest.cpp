// The hostile distance texts under each lua51.dll a game may ship: ours
// (msvcrt), LuaJIT's, and ours linked against the UCRT, whose C runtime ends
// the process on a strftime conversion it does not know. Each must give its
// outcome from the table, the process must live through all of them, a good
// text after one that broke its state must give its value at once, and the
// bounded pattern functions must agree with the library's own.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "HostileExpressions.h"
#include "StateBreakers.h"
#include "HostLines.h"
#include "WineWorld.h"

namespace {

using namespace std::chrono_literals;
namespace hostile = qm::hostile;
namespace breakers = qm::breakers;

struct Build {
    const char* name;
    std::string dll;
    bool messages;  // LuaJIT words some errors its own way
};

class HostileExpressions : public ::testing::TestWithParam<const char*> {};

Build BuildNamed(const std::string& name) {
    const std::string bin = e2e::WinBinDir();
    if (name == "luajit") return {"luajit", bin + "/../luajit/lua51.dll", false};
    if (name == "ucrt") return {"ucrt", bin + "/../ucrt/lua51.dll", true};
    return {"puc", bin + "/lua51.dll", true};
}

TEST_P(HostileExpressions, EachGivesItsOutcomeAndTheProcessLives) {
    const Build b = BuildNamed(GetParam());
    ASSERT_TRUE(e2e::FileExists(b.dll)) << b.dll;
    e2e::WineCase c;
    c.CopyIn(e2e::WinBinDir() + "/distance-cases.exe", "distance-cases.exe");
    c.CopyIn(b.dll, "lua51.dll");
    e2e::StartOptions options;
    options.program = "distance-cases.exe";
    auto& p = c.Start(b.messages ? std::vector<std::string>{} : std::vector<std::string>{"--no-messages"}, options);
    ASSERT_EQ(p.WaitForExit(120s), 0) << p.Output() << p.Errors();

    std::istringstream lines(p.Output());
    std::vector<std::string> cases, mends;
    std::string patterns, last;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("case ", 0) == 0) cases.push_back(line);
        if (line.rfind("mend ", 0) == 0) mends.push_back(line);
        if (line.rfind("patterns ", 0) == 0) patterns = line.substr(9);
        last = line;
    }
    EXPECT_EQ(last, "done") << p.Output();
    EXPECT_EQ(patterns, "agree");
    ASSERT_EQ(cases.size(), hostile::kCaseCount) << p.Output();
    for (size_t i = 0; i < hostile::kCaseCount; ++i) {
        const hostile::Case& k = hostile::kCases[i];
        SCOPED_TRACE(k.name);
        std::istringstream in(cases[i]);
        std::string word, outcome;
        size_t index = 0;
        double value = 0, ms = 0;
        in >> word >> index >> outcome >> value >> ms;
        std::string message;
        std::getline(in, message);
        EXPECT_EQ(index, i);
        EXPECT_EQ(outcome, hostile::OutcomeName(k.outcome)) << cases[i];
        const double expected = k.value == hostile::kHostD ? hostile::kD : static_cast<float>(k.value);
        EXPECT_EQ(value, expected) << cases[i];
        if (k.outcome == hostile::Outcome::kRefused && b.messages)
            EXPECT_NE(message.find(k.message), std::string::npos) << cases[i];
    }
    // After a text that broke its state, a good one gives its value from its
    // first evaluation.
    ASSERT_EQ(mends.size(), breakers::kBreakerCount) << p.Output();
    for (size_t i = 0; i < breakers::kBreakerCount; ++i) {
        SCOPED_TRACE(breakers::kBreakers[i].name);
        std::istringstream in(mends[i]);
        std::string word;
        size_t index = 0;
        in >> word >> index;
        EXPECT_EQ(index, i);
        for (float d : breakers::kGoodD) {
            double value = 0;
            in >> value;
            EXPECT_EQ(value, breakers::GoodValue(d)) << mends[i];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachLua, HostileExpressions, ::testing::Values("puc", "luajit", "ucrt"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

namespace {

struct LoggedFailure {
    const char* name;
    const char* distance;
    const char* logged;
};

class DistanceFailureLog : public ::testing::TestWithParam<LoggedFailure> {};

// The first run-time error of a text reaches the log once, on one line of
// its own, written by the watchdog's task a second or so later, never by the
// camera's thread; the camera meanwhile keeps what "out" was given before the
// error. An error's text that holds a line break cannot start a line.
TEST_P(DistanceFailureLog, TheFirstRunTimeErrorIsLoggedOnceOnOneLine) {
    const LoggedFailure& p = GetParam();
    e2e::WineCase c;
    c.WriteFile("Quillmoor.ini", std::string("[common]\ndistance = ") + p.distance + "\n");
    auto& host = c.Start({"--wait-hooks", "--frames", "250", "--frame-ms", "10"});
    ASSERT_EQ(host.WaitForExit(90s), 0) << host.Output() << host.Errors();
    size_t logged = 0, hooksActive = 0;
    for (const auto& l : e2e::ParseLog(c.LogLines())) {
        if (l.message.rfind("Distance expression fails: ", 0) == 0) {
            ++logged;
            EXPECT_EQ(l.message, p.logged);
        }
        if (l.message.rfind("Hooks active: ", 0) == 0) ++hooksActive;
    }
    EXPECT_EQ(logged, 1u) << c.Log();
    EXPECT_EQ(hooksActive, 1u) << c.Log();
    for (const std::string& line : c.LogLines()) EXPECT_EQ(line.rfind("[2027-01-01", 0), std::string::npos) << line;
    const auto frames = e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame");
    ASSERT_FALSE(frames.empty()) << host.Output();
    for (const auto& f : frames) EXPECT_EQ(f.F("dist.cam"), f.F("dist.host")) << f.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DistanceFailureLog,
    ::testing::Values(
        LoggedFailure{"Plain", "d; error('boom')", "Distance expression fails: [string \"dist\"]:1: boom"},
        LoggedFailure{"ForgedLine", "d; error('x\\n[2027-01-01 00:00:00.000] Hooks active: 5 of 5')",
                      "Distance expression fails: [string \"dist\"]:1: x [2027-01-01 00:00:00.000] Hooks active: 5 of 5"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

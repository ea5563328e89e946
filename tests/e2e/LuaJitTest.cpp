// Many games ship LuaJIT 2.1's lua51.dll rather than PUC Lua 5.1: the module,
// and its expression code as the preview tool runs it, must behave the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HostLines.h"
#include "WineWorld.h"

namespace {

using namespace std::chrono_literals;

std::string LuaJitDll() { return e2e::WinBinDir() + "/../luajit/lua51.dll"; }

// The preview tool with one lua51.dll or the other, in a folder of its own.
// The released tool carries its Lua inside; its test build binds lua51.dll.
e2e::WineProcess& StartPreview(e2e::WineCase& c, const std::string& folder, const std::string& luaDll,
                               const std::string& ini, const std::vector<std::string>& args) {
    c.MakeDir(folder);
    c.CopyIn(e2e::WinBinDir() + "/quillmoor-preview-lua51dll.exe", folder + "/quillmoor-preview.exe");
    c.CopyIn(luaDll, folder + "/lua51.dll");
    c.WriteFile(folder + "/Quillmoor.ini", ini);
    e2e::StartOptions options;
    options.workDir = folder;
    options.program = folder + "/quillmoor-preview.exe";
    return c.Start(args, options);
}

// host.exe with the module and every hook, LuaJIT's lua51.dll in place of ours.
e2e::WineProcess& StartHostWithLuaJit(e2e::WineCase& c, const std::string& ini, const std::string& frames) {
    c.CopyIn(LuaJitDll(), "lua51.dll");
    c.WriteFile("Quillmoor.ini", ini);
    return c.Start({"--wait-hooks", "--frames", frames});
}

std::vector<std::string> HookLines(const e2e::WineCase& c) {
    std::vector<std::string> lines;
    for (const auto& l : e2e::ParseLog(c.LogLines()))
        if (l.message.rfind("Created hook: ", 0) == 0 || l.message.rfind("Cannot create hook: ", 0) == 0)
            lines.push_back(l.message.substr(0, l.message.find(' ', 14)));
    return lines;
}

const std::vector<std::string> kFiveCreated = {
    "Created hook: ScalarInterp", "Created hook: GetInterpResult", "Created hook: PivotOffset",
    "Created hook: PivotPosInterp", "Created hook: CameraTick"};

}  // namespace

TEST(LuaJit, LibraryIsBuilt) {
    ASSERT_TRUE(e2e::FileExists(LuaJitDll())) << LuaJitDll();
    // The build under test must really be LuaJIT's, not a copy of ours.
    const std::string exports = e2e::RunCommand(std::string(QM_OBJDUMP) + " -p '" + LuaJitDll() + "'");
    EXPECT_NE(exports.find("luaJIT_setmode"), std::string::npos) << exports.substr(0, 2000);
}

TEST(LuaJit, PreviewGivesTheSameReportWithEitherLua) {
    e2e::WineCase c;
    const std::string ini = "[common]\nfov-multiplier = 1.25\ndistance = math.max(d, 4) + math.floor(pitch*10)/4\n";
    const std::vector<std::string> args = {"Quillmoor.ini", "--d", "1,3,5,9.5", "--pitch", "-1,0,0.5"};
    auto& ours = StartPreview(c, "puc", e2e::WinBinDir() + "/lua51.dll", ini, args);
    ASSERT_EQ(ours.WaitForExit(), 0) << ours.Output() << ours.Errors();
    auto& jit = StartPreview(c, "jit", LuaJitDll(), ini, args);
    ASSERT_EQ(jit.WaitForExit(), 0) << jit.Output() << jit.Errors();

    EXPECT_NE(ours.Output().find("fov-multiplier = 1.250"), std::string::npos) << ours.Output();
    EXPECT_NE(ours.Output().find("9.500 |   7.000   9.500  10.750"), std::string::npos) << ours.Output();
    EXPECT_EQ(jit.Output(), ours.Output());
    EXPECT_EQ(jit.Errors(), ours.Errors());
}

TEST(LuaJit, RunawayExpressionIsStoppedUnderLuaJit) {
    // The JIT must not run the loop out of reach of the instruction limit.
    e2e::WineCase c;
    auto& jit = StartPreview(c, "jit", LuaJitDll(), "[common]\ndistance = d; while true do end\n",
                             {"Quillmoor.ini", "--d", "2,4", "--pitch", "0"});
    ASSERT_EQ(jit.WaitForExit(60s), 2) << jit.Output() << jit.Errors();
    EXPECT_NE(jit.Errors().find("ran more than 100,000 Lua instructions"), std::string::npos) << jit.Errors();
}

TEST(LuaJit, ModuleAdjustsTheHostsCameraWithLuaJit) {
    e2e::WineCase c;
    auto& host = StartHostWithLuaJit(c,
                                     "[common]\nfov-multiplier = 1.2\ny-offset = 0.25\n"
                                     "distance = math.max(d, 4.5) * 1.5 + pitch\n"
                                     "[pivot]\nspeed-multiplier = 2\n",
                                     "16");
    ASSERT_EQ(host.WaitForExit(), 0) << host.Output() << host.Errors();
    ASSERT_TRUE(host.WaitForOutput("hooks: done")) << host.Output() << c.Log();
    EXPECT_EQ(HookLines(c), kFiveCreated) << c.Log();

    const auto frames = e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame");
    ASSERT_EQ(frames.size(), 16u) << host.Output();
    for (const auto& f : frames) {
        SCOPED_TRACE(f.text);
        const double d = f.F("dist.host"), pitch = f.F("pitch");
        EXPECT_EQ(f.F("dist.cam"), static_cast<float>(std::max(d, 4.5) * 1.5 + pitch));
        EXPECT_EQ(f.F("fov.cam"), f.F("fov.host") * 1.2f);
        EXPECT_EQ(f.F("pivoty.cam"), f.F("pivoty.host") + 0.25f);
        EXPECT_EQ(f.F("speed.cam"), f.F("speed.host") * 2.0f);
        EXPECT_EQ(f.S("args"), "ok");
    }
}

TEST(LuaJit, RunawayExpressionDoesNotFreezeTheHost) {
    // Each run sets out = d before it loops; stopped, the distance is d.
    e2e::WineCase c;
    auto& host = StartHostWithLuaJit(c, "[common]\ndistance = d; while true do end\n", "8");
    ASSERT_EQ(host.WaitForExit(60s), 0) << host.Output() << host.Errors();
    EXPECT_EQ(HookLines(c), kFiveCreated) << c.Log();
    const auto frames = e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame");
    ASSERT_EQ(frames.size(), 8u) << host.Output();
    for (const auto& f : frames) EXPECT_EQ(f.F("dist.cam"), f.F("dist.host")) << f.text;
}

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "WineWorld.h"

namespace {

using namespace std::chrono_literals;

const std::regex kPrefixed(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] (.*)$)");

// The message after the time prefix; empty when the line has no prefix.
std::string Message(const std::string& line) {
    std::smatch m;
    return std::regex_match(line, m, kPrefixed) ? m[1].str() : std::string();
}

}  // namespace

TEST(Foundation, ExistingLogIsKeptAsThePreviousOneThenEmptiedAtLoadAndTheLoadSucceeds) {
    e2e::WineCase c;
    const std::string earlier = "[2001-01-01 00:00:00.000] a line of an earlier run\r\nmore of it\r\n";
    c.WriteFile("Quillmoor.log", earlier);
    // The one kept from the run before that makes way.
    c.WriteFile("Quillmoor.previous.log", "[2000-01-01 00:00:00.000] two runs ago\r\n");
    // The host stays until the installation task has logged its five hooks,
    // however long a loaded machine makes the three seconds before them.
    auto& host = c.Start({"--wait-hooks"});
    ASSERT_TRUE(host.WaitForOutput("load: ")) << host.Errors();
    EXPECT_TRUE(host.WaitForOutput("load: ok")) << host.Output();
    // Both tasks run: the settings task's first load finds no file, and the
    // installation task speaks after its wait.
    EXPECT_TRUE(host.WaitForLog("] Cannot read config file.")) << c.Log();
    EXPECT_TRUE(host.WaitForLog("] config struct: ")) << c.Log();
    EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
    // Whatever the tasks wrote meanwhile, the old lines are gone and every
    // line is one of this run's.
    std::string log = c.Log();
    EXPECT_EQ(log.find("earlier run"), std::string::npos) << log;
    EXPECT_EQ(log.find("more of it"), std::string::npos) << log;
    EXPECT_EQ(c.ReadFile("Quillmoor.previous.log"), earlier);
    const auto lines = e2e::SplitLines(log);
    for (const auto& line : lines) EXPECT_NE(Message(line), "") << line;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Message(lines[0]), e2e::FirstLogLine(c.Path("Quillmoor.dll"))) << log;
}

// MinHook.x64.dll that cannot be loaded: missing, or a 32-bit DLL under its
// name. The box and the refusal are the same; the line after them says which.
struct RefusedLibrary {
    const char* name;
    // Puts the library in place (or not); false when this machine cannot.
    bool (*prepare)(e2e::WineCase& c);
    // How the reason line starts and ends; %G is the game's folder.
    const char* reasonStart;
    const char* reasonEnd;
};

void PrintTo(const RefusedLibrary& library, std::ostream* out) { *out << library.name; }

bool Missing(e2e::WineCase& c) {
    c.RemoveFile("MinHook.x64.dll");
    return true;
}

bool ThirtyTwoBit(e2e::WineCase& c) {
    const std::string dll = e2e::TestProgramsDir() + "/thirtytwobit.dll";
    if (!e2e::FileExists(dll)) return false;
    c.RemoveFile("MinHook.x64.dll");
    c.CopyIn(dll, "MinHook.x64.dll");
    return true;
}

const RefusedLibrary kRefusedLibraries[] = {
    {"Missing", Missing,
     "MinHook.x64.dll was not found in any folder Windows looks in for the game's libraries: %G, "
     "C:\\windows\\system32, C:\\windows",
     ". Put it beside the game's executable, in %G."},
    {"ThirtyTwoBit", ThirtyTwoBit,
     "MinHook.x64.dll (%G\\MinHook.x64.dll) is not a 64-bit library: a 32-bit build renamed, or a damaged file.",
     " The game is 64-bit and needs the 64-bit MinHook.x64.dll of the library's release."},
};

class FoundationRefused : public ::testing::TestWithParam<RefusedLibrary> {};

std::string WithGame(std::string text, const std::string& game) {
    for (size_t at; (at = text.find("%G")) != std::string::npos;) text.replace(at, 2, game);
    return text;
}

TEST_P(FoundationRefused, OneMessageBoxThenTheRefusalAndWhyThenTheLoadFails) {
    e2e::WineCase c;
    if (!GetParam().prepare(c)) GTEST_SKIP() << "no 32-bit DLL was built (scripts/setup.sh installs its binutils)";
    c.WriteFile("Quillmoor.log", "[2001-01-01 00:00:00.000] a line of an earlier run\n");
    e2e::Xvfb x(c.Path("xvfb.log"));
    ASSERT_TRUE(x.Ok()) << x.Error();
    e2e::StartOptions options;
    options.display = x.Display();
    // Long enough for the installation task's first line (after 3 s) and the
    // settings task's first load, had either been started.
    auto& host = c.Start({"--press-ok", "--run-ms", "5000"}, options);
    ASSERT_TRUE(host.WaitForOutput("load: ", 60s)) << host.Output() << host.Errors();
    EXPECT_TRUE(host.WaitForExit().has_value()) << host.Output();
    EXPECT_NE(host.Output().find("exit: 0"), std::string::npos) << host.Output() << host.Errors();

    std::vector<std::string> boxes;
    for (const auto& line : host.OutputLines())
        if (line.rfind("messagebox: caption=", 0) == 0) boxes.push_back(line);
    ASSERT_EQ(boxes.size(), 1u) << host.Output();
    EXPECT_EQ(boxes[0],
              "messagebox: caption=\"Quillmoor\" text=\"Couldn't load MinHook.x64.dll, is it missing from the "
              "current directory?\" buttons=OK");
    EXPECT_NE(host.Output().find("messagebox: closed"), std::string::npos) << host.Output();
    EXPECT_NE(host.Output().find("load: failed"), std::string::npos) << host.Output();
    // The version line, exactly the refusal, and the system's reason.
    auto lines = c.LogLines();
    ASSERT_EQ(lines.size(), 3u) << c.Log();
    EXPECT_EQ(Message(lines[0]), e2e::FirstLogLine(c.Path("Quillmoor.dll"))) << lines[0];
    EXPECT_EQ(Message(lines[1]), "Couldn't load MinHook.x64.dll, aborting.") << lines[1];
    const std::string reason = Message(lines[2]);
    const std::string game = e2e::WindowsPath(c.Dir());
    const std::string start = WithGame(GetParam().reasonStart, game), end = WithGame(GetParam().reasonEnd, game);
    EXPECT_EQ(reason.substr(0, start.size()), start) << reason;
    ASSERT_GE(reason.size(), end.size()) << reason;
    EXPECT_EQ(reason.substr(reason.size() - end.size()), end) << reason;
}

INSTANTIATE_TEST_SUITE_P(Libraries, FoundationRefused, ::testing::ValuesIn(kRefusedLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Foundation, DllIsA64BitLibraryWithoutExportsImportingOnlyTheSystemLuaAndTheRuntime) {
    std::string dll = e2e::WinBinDir() + "/Quillmoor.dll";
    ASSERT_TRUE(e2e::FileExists(dll)) << dll;
    int status = -1;
    std::string dump = e2e::RunCommand(std::string(QM_OBJDUMP) + " -p '" + dll + "'", &status);
    ASSERT_EQ(status, 0) << dump;

    EXPECT_NE(dump.find("file format pei-x86-64"), std::string::npos);
    EXPECT_NE(dump.find("(PE32+)"), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dump, m, std::regex(R"(\nCharacteristics 0x([0-9a-fA-F]+))"))) << dump;
    EXPECT_NE(std::stoul(m[1].str(), nullptr, 16) & 0x2000, 0u) << "not marked as a DLL";

    // An export directory may be present, but with no entries.
    std::smatch exports;
    if (std::regex_search(dump, exports, std::regex(R"(\[Ordinal/Name Pointer\] Table\n((?:\t.*\n)*))")))
        EXPECT_EQ(exports[1].str(), "") << "exported: " << exports[1].str();

    std::vector<std::string> imports;
    std::regex dllName(R"(DLL Name: (\S+))");
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), dllName); it != std::sregex_iterator(); ++it)
        imports.push_back((*it)[1].str());
    ASSERT_FALSE(imports.empty()) << dump;
    for (const auto& name : imports) {
        std::string lower = name;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        bool allowed = lower == "kernel32.dll" || lower == "user32.dll" || lower == "lua51.dll" ||
                       lower == "msvcrt.dll" || lower.rfind("api-ms-win-crt-", 0) == 0;
        EXPECT_TRUE(allowed) << "imports " << name;
    }
    std::string lowerDump = dump;
    for (auto& ch : lowerDump) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lowerDump.find("minhook"), std::string::npos) << "the hooking library must not be imported";
}

// A loader that frees its mods must not pull the module's code from under its
// own tasks and hooks: the module keeps itself loaded for the whole process.
TEST(Foundation, ModuleFreedByItsLoaderStaysLoadedAndItsTasksRunOn) {
    e2e::WineCase c;
    c.CopyIn(e2e::TestProgramsDir() + "/unloader.exe");
    e2e::StartOptions options;
    options.program = "unloader.exe";
    // It stays until the installation task has spoken after its 3 s wait,
    // and a moment longer.
    auto& loader = c.Start({"30000", "] config struct: "}, options);
    EXPECT_EQ(loader.WaitForExit(), 0) << loader.Output() << loader.Errors();
    EXPECT_EQ(loader.OutputLines(),
              (std::vector<std::string>{"load: ok", "free: ok", "after free: loaded", "log: seen", "exit: 0"}))
        << loader.Errors();
    EXPECT_NE(c.Log().find("] config struct: "), std::string::npos) << c.Log();
}

// The game's threads and ours run on stacks aligned to 16 bytes. Code built
// for AVX2 or AVX-512 that moved a 256- or 512-bit register to or from the
// stack with an aligned move would fault the game on half or more of its
// calls; the scan's vector passes must keep such values in registers.
TEST(Foundation, DllNeverMovesAWideVectorToOrFromTheStackAligned) {
    const std::string dll = e2e::WinBinDir() + "/Quillmoor.dll";
    ASSERT_TRUE(e2e::FileExists(dll)) << dll;
    int status = -1;
    const std::string code = e2e::RunCommand(std::string(QM_OBJDUMP) + " -d --no-show-raw-insn '" + dll + "'", &status);
    ASSERT_EQ(status, 0) << code.substr(0, 2000);
    // The vector passes are there to be looked at.
    ASSERT_NE(code.find("FindHeadMatchesAvx2"), std::string::npos);
    ASSERT_NE(code.find("vpcmpeqb"), std::string::npos);
    const std::regex alignedWide(R"(\svmov(aps|apd|dqa|dqa32|dqa64|ntdq|ntps|ntpd)\s.*%[yz]mm)");
    std::vector<std::string> found;
    for (const auto& line : e2e::SplitLines(code))
        if ((line.find("(%rsp") != std::string::npos || line.find("(%rbp") != std::string::npos) &&
            std::regex_search(line, alignedWide))
            found.push_back(line);
    EXPECT_TRUE(found.empty()) << found.size() << " aligned moves, the first: " << found.front();
}

// The release archive as a player gets it: its name and layout, texts as the
// repository has them, the preview running from the unzipped folder alone,
// the shipped binaries at work in the simulated game installed both ways
// INSTALL.txt describes, and one version wherever a version is shown.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "HostLines.h"
#include "WineWorld.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The archive lies one level above the Windows binaries, and the build's version stamp is part of
// its name, so an archive left over from another version is not taken for the current one.
std::string ArchivePath() { return e2e::WinBinDir() + "/../Quillmoor-" + e2e::BuildVersion() + ".zip"; }

// Every file of the archive, in the order unzip lists them.
const std::vector<std::string> kLayout = {
    "INSTALL.txt",
    "LICENSE.txt",
    "Quillmoor/Quillmoor.dll",
    "Quillmoor/Quillmoor.ini",
    "Quillmoor/WHERE-THESE-GO.txt",
    "THIRD-PARTY-NOTICES.txt",
    "examples/over-the-shoulder.ini",
    "examples/pitch-distance.ini",
    "examples/wider-view.ini",
    "lua51/ONLY-IF-THE-GAME-FOLDER-HAS-NO-lua51.dll.txt",
    "lua51/lua51.dll",
    "quillmoor-preview.exe",
};

// Texts that ship as the repository holds them, with Windows line ends.
const std::vector<std::pair<std::string, std::string>> kTexts = {
    {"LICENSE.txt", "LICENSE"},
    {"THIRD-PARTY-NOTICES.txt", "THIRD-PARTY-NOTICES.txt"},
    {"Quillmoor/Quillmoor.ini", "Quillmoor.ini"},
    {"Quillmoor/WHERE-THESE-GO.txt", "dist/WHERE-THESE-GO.txt"},
    {"lua51/ONLY-IF-THE-GAME-FOLDER-HAS-NO-lua51.dll.txt", "dist/ONLY-IF-THE-GAME-FOLDER-HAS-NO-lua51.dll.txt"},
    {"examples/over-the-shoulder.ini", "examples/over-the-shoulder.ini"},
    {"examples/pitch-distance.ini", "examples/pitch-distance.ini"},
    {"examples/wider-view.ini", "examples/wider-view.ini"},
};

// Drops every carriage return first and then puts one before each line feed, so both kinds of line
// end give the same result: "a\nb" and "a\r\nb" each become "a\r\nb". Running it on its own output
// changes nothing, and the INSTALL.txt check relies on that.
std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The archive unzipped into the case's "release" folder.
std::string Unzip(const e2e::WineCase& c) {
    // Starts as a failure, so only a reported status of 0 can pass.
    int status = -1;
    const std::string out =
        e2e::RunCommand("unzip -q -o '" + ArchivePath() + "' -d '" + c.Path("release") + "'", &status);
    // gtest's ASSERT macros return without a value and cannot be used in a function that returns
    // one. A failed unzip therefore marks the test as failed but still hands back the path, and
    // the caller runs on.
    EXPECT_EQ(status, 0) << out;
    return c.Path("release");
}

// The DLL names in the file's import table, in lower case because Windows ignores case in them;
// callers must look them up in lower case too.
std::vector<std::string> Imports(const std::string& path) {
    const std::string dump = e2e::RunCommand(std::string(QM_OBJDUMP) + " -p '" + path + "'");
    std::vector<std::string> names;
    const std::regex dllName(R"(DLL Name: (\S+))");
    // The iterator points into dump, so the text has to stay a named local for the whole loop.
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), dllName); it != std::sregex_iterator(); ++it) {
        std::string lower = (*it)[1].str();
        // tolower is undefined for negative values, which a plain char can hold, hence the cast to
        // unsigned char.
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        names.push_back(lower);
    }
    return names;
}

bool Has(const std::vector<std::string>& v, const std::string& x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Cuts each message after the hook's name: the prefix "Created hook: " is 14 characters long, so
// the search from 14 finds the blank that ends the name. With no blank there, find returns npos
// and substr keeps the whole message.
std::vector<std::string> CreatedHooks(const e2e::WineCase& c) {
    std::vector<std::string> lines;
    for (const auto& l : e2e::ParseLog(c.LogLines()))
        if (l.message.rfind("Created hook: ", 0) == 0) lines.push_back(l.message.substr(0, l.message.find(' ', 14)));
    return lines;
}

}  // namespace

TEST(Release, ArchiveIsNamedForTheVersionAndLaidOutAsTheFilesAreInstalled) {
    const std::string version = e2e::BuildVersion();
    ASSERT_FALSE(version.empty()) << "no version stamp beside " << e2e::WinBinDir();
    ASSERT_TRUE(e2e::FileExists(ArchivePath())) << ArchivePath();
    int status = -1;
    const std::string listing = e2e::RunCommand("unzip -Z1 '" + ArchivePath() + "'", &status);
    ASSERT_EQ(status, 0) << listing;
    // The whole list is compared, so an extra, missing or reordered entry fails as well; a new
    // file in the archive needs its place in kLayout.
    EXPECT_EQ(e2e::SplitLines(listing), kLayout);

    e2e::WineCase c;
    const std::string release = Unzip(c);
    for (const auto& [shipped, source] : kTexts) {
        SCOPED_TRACE(shipped);
        const std::string text = e2e::ReadFileText(e2e::SourceDir() + "/" + source);
        // Without this, an empty source would match an equally empty shipped file.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(e2e::ReadFileText(release + "/" + shipped), Crlf(text));
    }
    // INSTALL.txt names the version it came with, and nothing is left to fill in.
    const std::string install = e2e::ReadFileText(release + "/INSTALL.txt");
    EXPECT_NE(install.find("\r\nVersion " + version + "\r\n"), std::string::npos) << install.substr(0, 300);
    EXPECT_NE(install.find("Quillmoor " + version + " loaded from"), std::string::npos);
    // This bars the character from INSTALL.txt altogether, even in an ordinary sentence.
    EXPECT_EQ(install.find('@'), std::string::npos);
    // Crlf leaves a text unchanged only if every line feed has exactly one carriage return before
    // it and no other carriage return occurs.
    EXPECT_EQ(Crlf(install), install);
    // Each guide names what the files around it need.
    for (const char* word : {"Quillmoor.asi", "scripts", "plugins", "MinHook.x64.dll", "_bin.zip",
                             "WINEDLLOVERRIDES=\"dinput8=n,b\" %command%", "Created hook:",
                             "Hooks active: 5 of 5"})
        EXPECT_NE(install.find(word), std::string::npos) << word;

    // The module imports the game's lua51.dll; the preview carries its own.
    EXPECT_TRUE(Has(Imports(release + "/Quillmoor/Quillmoor.dll"), "lua51.dll"));
    EXPECT_FALSE(Has(Imports(release + "/quillmoor-preview.exe"), "lua51.dll"));
    const std::string luaExports = e2e::RunCommand(std::string(QM_OBJDUMP) + " -p '" + release + "/lua51/lua51.dll'");
    // Shows that the dump really lists a Lua library's exports; on an empty dump the absence of
    // luaJIT_setmode below would prove nothing.
    EXPECT_NE(luaExports.find("lua_pushnumber"), std::string::npos);
    EXPECT_EQ(luaExports.find("luaJIT_setmode"), std::string::npos) << "the archive's lua51.dll must be our Lua 5.1.5";
}

// The licence texts are the ones of the very sources built, and of the
// threads library the compiler links in, as Debian's packages give them.
TEST(Release, NoticesHoldTheLicencesOfWhatTheBinariesContain) {
    // Each licence is searched for as one unbroken string, so even a rewrapped line or changed
    // spacing in the notices fails.
    const std::string notices = e2e::ReadFileText(e2e::SourceDir() + "/THIRD-PARTY-NOTICES.txt");
    for (const char* licence : {"/src/libinih/LICENSE.txt", "/src/lua5.1/COPYRIGHT"}) {
        SCOPED_TRACE(licence);
        const std::string text = e2e::ReadFileText(std::string(QM_DEPS_DIR) + licence);
        ASSERT_FALSE(text.empty()) << QM_DEPS_DIR << licence;
        EXPECT_NE(notices.find(text), std::string::npos) << "THIRD-PARTY-NOTICES.txt differs from " << licence;
    }
    // winpthreads' paragraphs of the mingw-w64 package's copyright file.
    const std::string copyright = e2e::ReadFileText("/usr/share/doc/mingw-w64-x86-64-dev/copyright");
    ASSERT_FALSE(copyright.empty());
    // From at up to the next blank line, keeping the one line feed that ends the paragraph. In the
    // last paragraph find returns npos, the length wraps round to a huge number and substr stops
    // at the end of the text. A start that was not found gives "", which the loop's ASSERT_FALSE
    // reports.
    auto paragraph = [&](size_t at) {
        return at == std::string::npos ? std::string() : copyright.substr(at, copyright.find("\n\n", at) + 1 - at);
    };
    // The third search runs from the end and wants the licence's wording on the next line, which
    // passes over entries that merely name the expat licence.
    for (const std::string& text : {paragraph(copyright.find("Files: mingw-w64-libraries/winpthreads/*\n")),
                                    paragraph(copyright.find("Files: mingw-w64-libraries/winpthreads/include/pthread.h\n")),
                                    paragraph(copyright.rfind("License: expat\n Permission"))}) {
        SCOPED_TRACE(text.substr(0, 60));
        ASSERT_FALSE(text.empty());
        EXPECT_NE(notices.find(text), std::string::npos) << "THIRD-PARTY-NOTICES.txt lacks it";
    }
}

TEST(Release, PreviewRunsUnderWineFromAFolderHoldingNothingElse) {
    e2e::WineCase c;
    const std::string release = Unzip(c);
    c.MakeDir("alone");
    c.CopyIn(release + "/quillmoor-preview.exe", "alone/quillmoor-preview.exe");
    // Counts what is really on disk, so no DLL beside the program can be helping it to start.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(c.Path("alone"))) ++files;
    ASSERT_EQ(files, 1u);

    e2e::StartOptions options;
    options.workDir = "alone";
    options.program = "alone/quillmoor-preview.exe";
    auto& version = c.Start({"--version"}, options);
    ASSERT_EQ(version.WaitForExit(), 0) << version.Output() << version.Errors();
    EXPECT_EQ(version.OutputLines(), std::vector<std::string>{"quillmoor-preview " + e2e::BuildVersion()});

    // An example from the archive, given by its path: the grid needs Lua.
    auto& grid = c.Start({"--d", "1,4", "--pitch", "-1,0,1", e2e::WindowsPath(release + "/examples/pitch-distance.ini")},
                         options);
    ASSERT_EQ(grid.WaitForExit(), 0) << grid.Output() << grid.Errors();
    // The row for distance 4 has one column for each pitch, -1, 0 and 1. The outer values lie 1.6
    // either side of 4, so the example's expression was evaluated and not just the plain distance
    // printed.
    EXPECT_NE(grid.Output().find("4.000 |   2.400   4.000   5.600"), std::string::npos) << grid.Output();
    EXPECT_EQ(grid.Errors(), "");
}

// As a player installs it: the archive's Quillmoor folder where the loader
// wants mods (or its DLL renamed for an ASI loader), its lua51.dll and
// MinHook beside the game. The settings read are the ones beside the module.
struct Install {
    // Becomes the end of the test's name, where gtest accepts only letters, digits and
    // underscores.
    const char* name;
    // Relative to the case directory; the settings file goes here too.
    const char* folder;
    const char* file;
};

// gtest finds this through the argument's type, so it must stay in the same namespace as Install;
// without it a failure would show the struct as raw bytes.
void PrintTo(const Install& install, std::ostream* os) { *os << install.name; }

class ReleaseInstall : public ::testing::TestWithParam<Install> {};

TEST_P(ReleaseInstall, ShippedBinariesAdjustTheCamera) {
    const Install& install = GetParam();
    e2e::WineCase c;
    const std::string release = Unzip(c);
    // Takes away the build's own module, so that only the shipped one can be loaded.
    c.RemoveFile("Quillmoor.dll");
    c.CopyIn(release + "/lua51/lua51.dll", "lua51.dll");
    c.MakeDir(install.folder);
    const std::string module = std::string(install.folder) + "/" + install.file;
    c.CopyIn(release + "/Quillmoor/Quillmoor.dll", module);
    // The settings file keeps this name even where the module is installed as Quillmoor.asi.
    c.CopyIn(release + "/examples/wider-view.ini", std::string(install.folder) + "/Quillmoor.ini");

    auto& host = c.Start({"--mod", e2e::WindowsPath(c.Path(module)), "--wait-hooks", "--frames", "8"});
    ASSERT_EQ(host.WaitForExit(), 0) << host.Output() << host.Errors();
    const auto log = e2e::ParseLog(c.LogLines());
    ASSERT_FALSE(log.empty()) << host.Output();
    EXPECT_EQ(log[0].message, e2e::FirstLogLine(c.Path(module)));
    EXPECT_EQ(CreatedHooks(c).size(), 5u) << c.Log();
    // The line INSTALL.txt tells a player to look for.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& l) { return l.message == "Hooks active: 5 of 5"; }))
        << c.Log();

    const auto frames = e2e::HostLinesOf(e2e::CompleteLines(host.Output()), "frame");
    ASSERT_EQ(frames.size(), 8u) << host.Output();
    for (const auto& f : frames) {
        SCOPED_TRACE(f.text);
        EXPECT_EQ(f.F("fov.cam"), f.F("fov.host") * 1.2f);
        // Worked out in double and rounded to float once, as Lua's numbers are doubles; float
        // arithmetic could differ in the last bit and fail the exact comparison. A host distance
        // of 2 gives 2.5 and is raised to 3, while 4 gives 5.
        EXPECT_EQ(f.F("dist.cam"), static_cast<float>(std::max(f.F("dist.host") * 1.25, 3.0)));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ReleaseInstall,
                         ::testing::Values(Install{"ModsFolder", "mods/Quillmoor", "Quillmoor.dll"},
                                           Install{"AsiLoader", "scripts", "Quillmoor.asi"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Release, OneVersionInBothResourcesThePreviewAndTheLog) {
    const std::string version = e2e::BuildVersion();
    ASSERT_FALSE(version.empty());
    // CMake's project version, then where the work tree stood.
    const std::string project = QM_PROJECT_VERSION;
    // With project version 1.2.3 this accepts "1.2.3" and "1.2.3+" with anything after it, but not
    // "1.2.30".
    EXPECT_TRUE(version == project || version.rfind(project + "+", 0) == 0) << version;
    int status = -1;
    // Outside a git work tree the command fails and the commit check is skipped. Git may print
    // more than seven digits when seven are ambiguous, so the check takes just the first seven,
    // which also drops the line end.
    std::string head = e2e::RunCommand("git -C '" + e2e::SourceDir() + "' rev-parse --short=7 HEAD 2>/dev/null", &status);
    if (status == 0 && version != project) EXPECT_NE(version.find("g" + head.substr(0, 7)), std::string::npos) << version;

    e2e::WineCase c;
    c.CopyIn(e2e::TestProgramsDir() + "/versioninfo.exe");
    c.CopyIn(e2e::WinBinDir() + "/quillmoor-preview.exe");
    std::smatch numbers;
    ASSERT_TRUE(std::regex_search(project, numbers, std::regex(R"(^(\d+)\.(\d+)\.(\d+))")));
    // The fixed part of a Windows version resource holds four numbers, so 1.2.3 is expected as
    // 1.2.3.0.
    const std::string fixed = numbers[1].str() + "." + numbers[2].str() + "." + numbers[3].str() + ".0";
    for (const auto& [file, type] : {std::pair{"Quillmoor.dll", "dll"}, std::pair{"quillmoor-preview.exe", "app"}}) {
        SCOPED_TRACE(file);
        e2e::StartOptions options;
        options.program = "versioninfo.exe";
        auto& info = c.Start({file}, options);
        ASSERT_EQ(info.WaitForExit(), 0) << info.Output() << info.Errors();
        const auto lines = info.OutputLines();
        // Compares whole lines, so a longer version that merely begins with the right one does not
        // pass.
        auto has = [&](const std::string& line) { return Has(lines, line); };
        EXPECT_TRUE(has("fixed=" + fixed + " type=" + type)) << info.Output();
        EXPECT_TRUE(has("FileVersion=" + version)) << info.Output();
        EXPECT_TRUE(has("ProductVersion=" + version)) << info.Output();
        EXPECT_TRUE(has("ProductName=Quillmoor")) << info.Output();
        EXPECT_TRUE(has(std::string("OriginalFilename=") + file)) << info.Output();
    }

    e2e::StartOptions preview;
    preview.program = "quillmoor-preview.exe";
    auto& tool = c.Start({"--version"}, preview);
    ASSERT_EQ(tool.WaitForExit(), 0) << tool.Output() << tool.Errors();
    EXPECT_EQ(tool.OutputLines(), std::vector<std::string>{"quillmoor-preview " + version});

    auto& host = c.Start({"--run-ms", "500"});
    ASSERT_TRUE(host.WaitForOutput("load: ok")) << host.Output() << host.Errors();
    ASSERT_TRUE(host.WaitForLog(" loaded from ")) << c.Log();
    EXPECT_EQ(host.WaitForExit(), 0);
    const auto log = e2e::ParseLog(c.LogLines());
    ASSERT_FALSE(log.empty());
    // Equality with the very first line pins the version and the module's full path together.
    EXPECT_EQ(log[0].message, "Quillmoor " + version + " loaded from " + e2e::WindowsPath(c.Path("Quillmoor.dll")));
}

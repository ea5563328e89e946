#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "FakeOs.h"
#include "RecordingMinHook.h"
#include "camera/Camera.h"
#include "camera/ExpressionState.h"
#include "core/Entry.h"
#include "core/Module.h"
#include "log/Logger.h"

namespace qm {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> LogLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const std::regex kPrefixed(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] (.*))");

std::string Message(const std::string& line) {
    std::smatch m;
    return std::regex_match(line, m, kPrefixed) ? m[1].str() : "<no prefix: " + line + ">";
}

std::vector<std::string> Functions() {
    std::vector<std::string> names;
    for (const auto& call : fakehook::Calls()) names.push_back(call.function);
    return names;
}

lua_State* NoState() { return nullptr; }

// The entry names its log relative to the current directory, as the module
// does in the game; each test gets a directory of its own. The two tasks are
// only recorded, never run.
class EntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakeos::Reset();
        fakehook::Reset();
        fakeos::HoldThreads(true);
        char pattern[] = "/tmp/qm-entry-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        savedName = logFileName;
        moduleHandle = nullptr;
    }
    void TearDown() override {
        DetachModule();
        logFileName = savedName;
        moduleHandle = nullptr;
        EXPECT_EQ(chdir(cwd), 0);
        std::error_code ec;
        fs::remove_all(dir, ec);
        fakeos::Reset();
        fakehook::Reset();
    }
    std::string LogPath() const { return dir + "/Quillmoor.log"; }

    int handle = 0;
    void* const module = &handle;
    std::string dir, savedName;
    char cwd[4096] = {};
};

TEST_F(EntryTest, MissingHookingLibraryShowsTheBoxLogsOneLineAndSetsUpNothingElse) {
    fakeos::SetLibraryMissing("MinHook.x64.dll", true);
    EXPECT_FALSE(AttachModule(module));

    auto boxes = fakeos::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Couldn't load MinHook.x64.dll, is it missing from the current directory?");
    EXPECT_EQ(boxes[0].caption, "Quillmoor");
    EXPECT_EQ(fakeos::LoadedLibraries(), std::vector<std::string>{"minhook.x64.dll"});
    auto lines = LogLines(LogPath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Message(lines[0]), "Couldn't load MinHook.x64.dll, aborting.");

    EXPECT_EQ(logFileName, "Quillmoor.log");
    EXPECT_EQ(moduleHandle, module);
    EXPECT_EQ(luaState, nullptr);
    EXPECT_EQ(fakeos::StartedThreads(), 0);
    EXPECT_EQ(fakeos::ThreadLibraryCallsDisabled(), 0);

    // The detach that follows a refused attach finds nothing to undo.
    DetachModule();
    EXPECT_TRUE(fakehook::Calls().empty());
    EXPECT_EQ(LogLines(LogPath()).size(), 1u);
}

TEST_F(EntryTest, AttachSetsUpEverythingAndStartsBothTasksInOrder) {
    // The tasks read all of it without a lock, so it must be in place before
    // the first of them can run.
    int startsSeenReady = 0;
    fakeos::OnStartThread([&](os::ThreadEntry) {
        startsSeenReady += logFileName == "Quillmoor.log" && moduleHandle == module && luaState != nullptr &&
                           fakeos::ThreadLibraryCallsDisabled() == 1;
    });

    ASSERT_TRUE(AttachModule(module));
    EXPECT_EQ(startsSeenReady, 2);

    EXPECT_TRUE(fakeos::MessageBoxes().empty());
    EXPECT_EQ(logFileName, "Quillmoor.log");
    EXPECT_EQ(moduleHandle, module);
    ASSERT_NE(luaState, nullptr);
    // The libraries an expression computes with are open; those that reach
    // outside the game are gone, and the state's memory is bounded.
    for (const char* library : {"string", "table", "math", "os", "coroutine"}) {
        SCOPED_TRACE(library);
        lua_getfield(luaState, LUA_GLOBALSINDEX, library);
        EXPECT_TRUE(lua_istable(luaState, -1));
        lua_settop(luaState, 0);
    }
    for (const char* library : {"io", "debug", "package"}) {
        SCOPED_TRACE(library);
        lua_getfield(luaState, LUA_GLOBALSINDEX, library);
        EXPECT_TRUE(lua_isnil(luaState, -1));
        lua_settop(luaState, 0);
    }
    EXPECT_GT(ExpressionMemoryInUse(luaState), 0u);
    EXPECT_EQ(fakeos::ThreadLibraryCallsDisabled(), 1);
    auto entries = fakeos::StartedEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], &HookSetupThread);
    EXPECT_EQ(entries[1], &ConfigWatchThread);
    // The hooking library is left to the installation task.
    EXPECT_TRUE(fakehook::Calls().empty());
    // Nothing to report: the log holds no line of the entry's.
    EXPECT_TRUE(LogLines(LogPath()).empty());
}

TEST_F(EntryTest, DetachClosesTheLuaStateAndShutsTheLibraryDownOnce) {
    ASSERT_TRUE(AttachModule(module));
    DetachModule();
    EXPECT_EQ(luaState, nullptr);
    EXPECT_EQ(Functions(), std::vector<std::string>{"MH_Uninitialize"});

    DetachModule();
    EXPECT_EQ(Functions(), std::vector<std::string>{"MH_Uninitialize"});
}

TEST_F(EntryTest, WithoutALuaStateTheModuleRunsOnAndSaysSo) {
    ASSERT_TRUE(detail::AttachModuleWith(module, NoState));
    EXPECT_EQ(luaState, nullptr);
    auto lines = LogLines(LogPath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Message(lines[0]), "Couldn't create the Lua state, the distance expression is not used.");
    EXPECT_EQ(fakeos::StartedThreads(), 2);
    // The distance passes through unchanged rather than touching a null state.
    EXPECT_EQ(EvaluateDistance(3.25f), 3.25f);

    DetachModule();
    EXPECT_EQ(Functions(), std::vector<std::string>{"MH_Uninitialize"});
}

}  // namespace

}  // namespace qm

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "CameraTestSupport.h"
#include "FakeOs.h"
#include "PlayerDocs.h"
#include "RecordingMinHook.h"
#include "camera/Camera.h"
#include "config/Settings.h"
#include "expr/ExpressionState.h"
#include "core/Entry.h"
#include "core/Module.h"
#include "core/SingleCopy.h"
#include "version/Version.h"
#include "hook/MinHookApi.h"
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

// Whether the distance in force has an evaluator with a state.
bool DistanceHasState() {
    const auto record = settings.Read();
    DistanceEvaluator* const evaluator = record->distance.get();
    return evaluator && evaluator->HasState();
}

// text put in force as a new evaluator, as a reload would, and evaluated once.
float EvaluateInForce(const std::string& text, float d) {
    detail::SetDistanceText(text);
    const auto record = settings.Read();
    DistanceEvaluator* const evaluator = record->distance.get();
    return evaluator->Evaluate(d, 0.0f);
}

const DistanceOutcome& OutcomeInForce() { return settings.Read()->distance->LastOutcome(); }

// Distinct addresses for the six functions the fake library exports.
char procs[6];
const char* const kProcNames[6] = {"MH_Initialize",  "MH_Uninitialize", "MH_CreateHook",
                                   "MH_EnableHook", "MH_DisableHook",  "MH_StatusToString"};

std::vector<void*> Bound() {
    const MinHookFunctions& f = boundMinHook;
    return {reinterpret_cast<void*>(f.initialize),  reinterpret_cast<void*>(f.uninitialize),
            reinterpret_cast<void*>(f.createHook),  reinterpret_cast<void*>(f.enableHook),
            reinterpret_cast<void*>(f.disableHook), reinterpret_cast<void*>(f.statusToString)};
}
const char* const kModulePath = "C:\\Games\\Host\\mods\\Quillmoor.dll";

// Every load's log opens with this, whatever follows.
std::string FirstLine() { return std::string("Quillmoor ") + ModuleVersion() + " loaded from " + kModulePath; }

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
        boundMinHook = {};
        for (int i = 0; i < 6; ++i) fakeos::SetProc(kProcNames[i], &procs[i]);
        fakeos::AddModule(nullptr, 0x140000000, 0x10000, "C:\\Games\\Host\\host.exe");
        fakeos::AddModule(module, 0x180000000, 0x10000, kModulePath);
    }
    void TearDown() override {
        DetachModule(false);
        boundMinHook = {};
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
    // The version line, the refusal, and why the system refused.
    auto lines = LogLines(LogPath());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Message(lines[0]), FirstLine());
    EXPECT_EQ(Message(lines[1]), "Couldn't load MinHook.x64.dll, aborting.");
    EXPECT_EQ(Message(lines[2]).rfind("MinHook.x64.dll was not found in any folder", 0), 0u) << lines[2];

    EXPECT_EQ(logFileName, LogPath());
    EXPECT_EQ(moduleHandle, module);
    EXPECT_FALSE(settings.Read()->distance);
    EXPECT_EQ(fakeos::StartedThreads(), 0);
    EXPECT_EQ(fakeos::ThreadLibraryCallsDisabled(), 0);

    EXPECT_EQ(Bound(), std::vector<void*>(6, nullptr));

    // The detach that follows a refused attach finds nothing to undo.
    DetachModule(false);
    EXPECT_TRUE(fakehook::Calls().empty());
    EXPECT_EQ(LogLines(LogPath()).size(), 3u);
    // A refused copy gives the process up: a later copy may run.
    FirstCopy first;
    EXPECT_TRUE(ClaimProcess("C:\\later\\Quillmoor.dll", LogPath(), first));
}

TEST_F(EntryTest, AttachSetsUpEverythingAndStartsBothTasksInOrder) {
    // The tasks read all of it without a lock, so it must be in place before
    // the first of them can run.
    int startsSeenReady = 0;
    fakeos::OnStartThread([&](os::ThreadEntry) {
        startsSeenReady += logFileName == LogPath() && moduleHandle == module && DistanceHasState() &&
                           fakeos::ThreadLibraryCallsDisabled() == 1;
    });

    ASSERT_TRUE(AttachModule(module));
    EXPECT_EQ(startsSeenReady, 2);

    EXPECT_TRUE(fakeos::MessageBoxes().empty());
    // Fixed at attach against the current directory then, as is the
    // settings file the first load falls back to.
    EXPECT_EQ(logFileName, LogPath());
    EXPECT_EQ(loadDirectorySettings.path, dir + "/Quillmoor.ini");
    EXPECT_EQ(loadDirectorySettings.folder, dir);
    EXPECT_EQ(moduleHandle, module);
    ASSERT_TRUE(DistanceHasState());
    // The libraries an expression computes with are open; those that reach
    // outside the game are gone, and the state's memory is bounded; each new
    // text's state is made the same way.
    for (const char* library : {"string", "table", "math", "os", "coroutine"}) {
        SCOPED_TRACE(library);
        EXPECT_EQ(EvaluateInForce(std::string("type(") + library + ") == 'table' and 1 or 0", 5.0f), 1.0f);
    }
    for (const char* library : {"io", "debug", "package"}) {
        SCOPED_TRACE(library);
        EXPECT_EQ(EvaluateInForce(std::string(library) + " == nil and 1 or 0", 5.0f), 1.0f);
    }
    // About memory, not time: on a loaded machine (or under a sanitizer) the
    // time bound could stop the copy of 6 MB before it runs short. The state
    // is still made by attach's maker.
    ChangeSettings([](Settings& next) {
        EvaluatorOptions options = next.distance->Options();
        options.timeLimitUs = 10'000'000;
        next.distance = std::make_shared<DistanceEvaluator>(next.DistanceText(), options, next.distance.get());
    });
    EvaluateInForce("d; s = string.rep('x', 3000000) .. string.rep('y', 3000000)", 5.0f);
    EXPECT_STREQ(OutcomeInForce().message, "not enough memory");
    // Its failure is the log's business only when the settings task runs.
    std::string failure;
    EXPECT_TRUE(settings.Read()->distance->TakeFailure(failure));
    RestoreBuiltIns();
    EXPECT_EQ(fakeos::ThreadLibraryCallsDisabled(), 1);
    auto entries = fakeos::StartedEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], &HookSetupThread);
    EXPECT_EQ(entries[1], &ConfigWatchThread);
    // Bound at attach, all six, from the one library it loaded; nothing is
    // looked up later under the loader lock.
    const std::vector<void*> expected = {&procs[0], &procs[1], &procs[2], &procs[3], &procs[4], &procs[5]};
    EXPECT_EQ(Bound(), expected);
    EXPECT_EQ(fakeos::LoadedLibraries(), std::vector<std::string>{"minhook.x64.dll"});
    // Calling the library is left to the installation task.
    EXPECT_TRUE(fakehook::Calls().empty());
    // Nothing to report but which build was loaded from where.
    auto lines = LogLines(LogPath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Message(lines[0]), FirstLine());
}

TEST_F(EntryTest, ALibraryWithoutSomeFunctionsIsNamedInOneLine) {
    fakeos::SetProc("MH_EnableHook", nullptr);
    fakeos::SetProc("MH_StatusToString", nullptr);
    ASSERT_TRUE(AttachModule(module));
    EXPECT_EQ(Bound()[3], nullptr);
    EXPECT_EQ(Bound()[2], &procs[2]);
    auto lines = LogLines(LogPath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Message(lines[0]), FirstLine());
    EXPECT_EQ(Message(lines[1]), "MinHook.x64.dll lacks MH_EnableHook MH_StatusToString; calls of it fail.");
}

TEST_F(EntryTest, DetachClosesTheLuaStateAndShutsTheLibraryDownOnce) {
    ASSERT_TRUE(AttachModule(module));
    DetachModule(false);
    EXPECT_FALSE(settings.Read()->distance);
    EXPECT_EQ(Functions(), std::vector<std::string>{"MH_Uninitialize"});

    DetachModule(false);
    EXPECT_EQ(Functions(), std::vector<std::string>{"MH_Uninitialize"});
}

// At process exit the other threads have been ended wherever they were, so
// the state they may have been inside is left for the system to reclaim.
TEST_F(EntryTest, DetachAtProcessExitTouchesNothing) {
    ASSERT_TRUE(AttachModule(module));
    const DistanceEvaluator* const evaluator = settings.Read()->distance.get();
    DetachModule(true);
    EXPECT_EQ(settings.Read()->distance.get(), evaluator);
    EXPECT_TRUE(DistanceHasState());
    RestoreBuiltIns();
    EXPECT_TRUE(fakehook::Calls().empty());
    EXPECT_EQ(LogLines(LogPath()).size(), 1u) << "a line besides the version line";
}

TEST_F(EntryTest, WithoutALuaStateTheModuleRunsOnAndSaysSo) {
    ASSERT_TRUE(detail::AttachModuleWith(module, NoState));
    EXPECT_FALSE(DistanceHasState());
    auto lines = LogLines(LogPath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Message(lines[0]), FirstLine());
    EXPECT_EQ(Message(lines[1]), "Couldn't create the Lua state, the distance expression is not used.");
    EXPECT_EQ(fakeos::StartedThreads(), 2);
    // The distance passes through unchanged rather than touching a null
    // state, also for each text loaded later.
    EXPECT_EQ(EvaluateInForce("2*d", 3.25f), 3.25f);
    EXPECT_FALSE(DistanceHasState());

    DetachModule(false);
    EXPECT_EQ(Functions(), std::vector<std::string>{"MH_Uninitialize"});
}

// Why the library did not load, from the system's error: where Windows looked
// when it is not there, what is wrong with the file when it is.
TEST_F(EntryTest, ARefusedLibraryIsExplainedFromTheSystemsError) {
    const std::string lib = dir + "/lib";
    fs::create_directory(lib);
    fakeos::SetEnvironmentVariable("PATH", "C:\\Tools;\"" + lib + "\";;C:\\windows");
    const std::string searched = "C:\\Games\\Host, C:\\windows\\system32, C:\\windows, " + dir + ", C:\\Tools, " + lib;
    // The module's native paths join with a backslash, as on Windows.
    const std::string inPath = lib + "\\MinHook.x64.dll";
    struct Case {
        const char* name;
        uint32_t error;
        bool present;
        std::string reason;
        // The reason as README's log table writes it.
        std::string row;
    };
    const Case cases[] = {
        {"missing", os::kErrorModNotFound, false,
         "MinHook.x64.dll was not found in any folder Windows looks in for the game's libraries: " + searched +
             ". Put it beside the game's executable, in C:\\Games\\Host.",
         "MinHook.x64.dll was not found in any folder Windows looks in for the game's libraries: <folders>. Put it "
         "beside the game's executable, in <folder>."},
        {"there but needs another library", os::kErrorModNotFound, true,
         "MinHook.x64.dll is at " + inPath +
             " but cannot be loaded: a library it needs is missing (The system's text for error 126. (error 126)).",
         "MinHook.x64.dll is at <path> but cannot be loaded: a library it needs is missing (...)"},
        {"32-bit", os::kErrorBadExeFormat, true,
         "MinHook.x64.dll (" + inPath +
             ") is not a 64-bit library: a 32-bit build renamed, or a damaged file. The game is 64-bit and needs the "
             "64-bit MinHook.x64.dll of the library's release.",
         "MinHook.x64.dll (<path>) is not a 64-bit library: a 32-bit build renamed, or a damaged file. The game is "
         "64-bit and needs the 64-bit MinHook.x64.dll of the library's release."},
        {"another machine's", os::kErrorExeMachineTypeMismatch, false,
         "MinHook.x64.dll is not a 64-bit library: a 32-bit build renamed, or a damaged file. The game is 64-bit and "
         "needs the 64-bit MinHook.x64.dll of the library's release.",
         ""},
        {"anything else", 5, true,
         "MinHook.x64.dll (" + inPath + ") cannot be loaded: The system's text for error 5. (error 5).",
         "MinHook.x64.dll (<path>) cannot be loaded: <the system's text> (error <n>)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.present)
            std::ofstream(inPath) << "MZ";
        else
            fs::remove(inPath);
        fakeos::SetLibraryError("minhook.x64.dll", c.error);
        // The test process has one logger, which empties the log only once.
        fs::remove(LogPath());
        EXPECT_FALSE(AttachModule(module));
        auto lines = LogLines(LogPath());
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(Message(lines[1]), "Couldn't load MinHook.x64.dll, aborting.");
        EXPECT_EQ(Message(lines[2]), c.reason);
        if (!c.row.empty()) EXPECT_TRUE(docs::ReadmeLogTableHas(c.row)) << c.row;
        DetachModule(false);
    }
    EXPECT_EQ(fakeos::MessageBoxes().size(), std::size(cases));
}

// A second copy in the process: one line in the first copy's log, which is
// neither emptied nor kept aside, and nothing else at all.
TEST_F(EntryTest, ASecondCopyWritesOneLineToTheFirstCopysLogAndStaysInactive) {
    const std::string firstLog = dir + "/game/Quillmoor.log";
    fs::create_directory(dir + "/game");
    const std::string earlier = "[2026-12-22 14:00:00.000] Quillmoor 1 loaded from C:\\Games\\Host\\Quillmoor.dll\n";
    std::ofstream(firstLog) << earlier;
    FirstCopy ignored;
    ASSERT_TRUE(ClaimProcess("C:\\Games\\Host\\Quillmoor.dll", firstLog, ignored));

    EXPECT_TRUE(AttachModule(module));
    auto lines = LogLines(firstLog);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0] + "\n", earlier);
    EXPECT_EQ(Message(lines[1]), std::string("Quillmoor is already loaded from C:\\Games\\Host\\Quillmoor.dll; this "
                                             "copy (") + kModulePath + ") stays inactive.");
    EXPECT_TRUE(docs::ReadmeLogTableHas("Quillmoor is already loaded from <path>; this copy (<path>) stays inactive."));
    EXPECT_FALSE(fs::exists(LogPath()));
    EXPECT_FALSE(fs::exists(dir + "/game/Quillmoor.previous.log"));
    EXPECT_TRUE(fakeos::LoadedLibraries().empty());
    EXPECT_FALSE(settings.Read()->distance);
    EXPECT_EQ(fakeos::StartedThreads(), 0);
    EXPECT_EQ(Bound(), std::vector<void*>(6, nullptr));
    DetachModule(false);
    EXPECT_TRUE(fakehook::Calls().empty());
    ReleaseProcess();
}

TEST(SingleCopy, TheFirstClaimHoldsItsPathsUntilReleased) {
    fakeos::Reset();
    FirstCopy first;
    ASSERT_TRUE(ClaimProcess("C:\\mods\\模组\\Quillmoor.dll", "C:\\Game\\Quillmoor.log", first));
    EXPECT_FALSE(ClaimProcess("C:\\scripts\\Quillmoor.asi", "C:\\Game\\scripts\\Quillmoor.log", first));
    EXPECT_EQ(first.modulePath, "C:\\mods\\模组\\Quillmoor.dll");
    EXPECT_EQ(first.logPath, "C:\\Game\\Quillmoor.log");
    // The refused copy holds nothing open.
    EXPECT_EQ(fakeos::NamedMemoryHandles(), 1);
    ReleaseProcess();
    EXPECT_EQ(fakeos::NamedMemoryHandles(), 0);
    EXPECT_TRUE(ClaimProcess("C:\\scripts\\Quillmoor.asi", "C:\\Game\\scripts\\Quillmoor.log", first));
    ReleaseProcess();
    fakeos::Reset();
}

// The state the latest text got from PlainState.
lua_State* plainMade = nullptr;
lua_State* PlainState() { return plainMade = luaL_newstate(); }

// A Lua library that takes no allocator of ours (64-bit LuaJIT without
// GC64 refuses one): the state attach makes then has Lua's own, and the
// memory limit is kept by the evaluation watching the collector's count.
TEST_F(EntryTest, WithLuasOwnAllocatorTheMemoryLimitStillHolds) {
    ASSERT_TRUE(detail::AttachModuleWith(module, PlainState));
    ASSERT_TRUE(DistanceHasState());
    // The text's state comes from attach's maker too.
    detail::SetDistanceText("d; t = t or {} for i = 1, 5000 do t[#t + 1] = {} end");
    EXPECT_FALSE(ExpressionStateHasOwnAllocator(plainMade));
    // On a loaded machine a pass may hit the time bound first; what it built
    // stays in t, so the memory limit is still reached a pass or two later.
    bool stoppedByMemory = false;
    {
        const auto record = settings.Read();
    DistanceEvaluator* const evaluator = record->distance.get();
        for (int i = 0; i < 200 && !stoppedByMemory; ++i) {
            EXPECT_EQ(evaluator->Evaluate(2.0f, 0.0f), 2.0f);
            stoppedByMemory = evaluator->LastOutcome().stopped &&
                              std::string(evaluator->LastOutcome().message) == "stopped: held more than 4 MiB";
            EXPECT_LE(static_cast<size_t>(lua_gc(plainMade, LUA_GCCOUNT, 0)) * 1024,
                      kExpressionMemoryLimit + (1u << 20));
        }
        EXPECT_TRUE(stoppedByMemory) << "last outcome: " << evaluator->LastOutcome().message;
    }
    // A new text gets a new state: it serves from its first evaluation.
    EXPECT_EQ(EvaluateInForce("2 * d", 2.0f), 4.0f);
    DetachModule(false);
}

}  // namespace

}  // namespace qm

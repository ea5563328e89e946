/*
 * Exercises the log writer against real files in temporary directories, with the clock faked so
 * that whole lines can be compared. The fixture points the global logFileName at a fresh file and
 * puts the old name back, because the name and the Logger instance are shared by the tests in this
 * process. Most tests log a few lines and then read the file back, some of them after blocking the
 * path, changing directory or writing from several threads. What happens only when the logger is
 * first created is tested in child processes, which report through their exit code.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeOs.h"
#include "log/Logger.h"

namespace qm {

namespace {

namespace fs = std::filesystem;

// Gives an empty string for a file that cannot be opened as well as for an empty one, so tests
// that must tell the two apart also ask fs::exists.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The newline that ends the text adds no empty entry: "a\nb\n" gives two lines, so the size is the
// number of lines logged.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Replaces whatever the file held. The temporary stream is closed at the end of the statement, so
// the text is on file before the next call looks at it. It makes no directories.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each test logs into a file of its own in a fresh directory, at a fixed time.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakeos::Reset();
        // Year, month, day, hour, minute, second and milliseconds; these give the prefix
        // "[2026-12-22 14:05:09.042] " that the tests below expect.
        fakeos::SetLocalTime({2026, 12, 22, 14, 5, 9, 42});
        // This must be a writable array, since mkdtemp replaces the X's in place with the name it
        // made.
        char pattern[] = "/tmp/qm-logger-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/Quillmoor.log";
        savedName = logFileName;
        logFileName = path;
    }
    // The name is restored before the directory goes, so that a later line is not aimed at a
    // deleted path. The error_code overloads keep a failed cleanup from throwing, and the owner's
    // rights are added first so that the contents can be removed.
    void TearDown() override {
        logFileName = savedName;
        fakeos::Reset();
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    std::string dir, path, savedName;
};

// Month, day and time fields are padded to two digits and milliseconds to three. The year is
// padded to two at the least, so 5 gives "05" while 987 and 12345 stay as they are.
TEST_F(LoggerTest, PrefixIsTheLocalTimeWithTheFullYearAndZeroPadding) {
    struct Case {
        os::LocalTime time;
        const char* prefix;
    };
    const Case cases[] = {
        {{2026, 12, 22, 23, 59, 59, 999}, "[2026-12-22 23:59:59.999] "},
        {{2026, 1, 2, 3, 4, 5, 6}, "[2026-01-02 03:04:05.006] "},
        {{2026, 7, 9, 0, 0, 0, 0}, "[2026-07-09 00:00:00.000] "},
        {{2026, 10, 10, 10, 10, 10, 50}, "[2026-10-10 10:10:10.050] "},
        // The year is never cut to two digits, and keeps all it has.
        {{987, 3, 4, 5, 6, 7, 8}, "[987-03-04 05:06:07.008] "},
        {{12345, 6, 7, 8, 9, 10, 11}, "[12345-06-07 08:09:10.011] "},
        {{5, 6, 7, 8, 9, 10, 11}, "[05-06-07 08:09:10.011] "},
    };
    for (const auto& c : cases) {
        fakeos::SetLocalTime(c.time);
        // The message repeats the prefix it should get, so each line in the file shows both the
        // actual and the expected one.
        Logger::Instance()->Log("at %s", c.prefix);
    }
    auto lines = Lines(ReadAll(path));
    // This has to be an ASSERT: the loop below indexes lines by the case number and would run past
    // the end if a line were lost.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].prefix);
        EXPECT_EQ(lines[i], std::string(cases[i].prefix) + "at " + cases[i].prefix);
    }
}

TEST_F(LoggerTest, MessageIsExpandedByPrintfRulesAndWrittenUnchanged) {
    // Passed as an argument to "%s", so its own percent signs, tab and backslash must come out
    // untouched. Expanding the finished message a second time would try to read arguments for the
    // "%s" and "%d" in it.
    const std::string awkward = "100% sure\t[not a prefix] \\n %s %d";
    Logger::Instance()->Log("hook \"%s\" disabled unexpectedly. attempting to re-enable", "CameraTick");
    Logger::Instance()->Log("Created hook: %s %p (base+%#x)", "ScalarInterp", reinterpret_cast<void*>(0x1234), 0x40);
    Logger::Instance()->Log("%s", awkward.c_str());
    Logger::Instance()->Log("%i.", -5);
    // The text printed for "%p" is up to the C library, so the expected form is made with the same
    // conversion instead of being spelled out.
    char pointer[32];
    std::snprintf(pointer, sizeof pointer, "%p", reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(ReadAll(path),
              "[2026-12-22 14:05:09.042] hook \"CameraTick\" disabled unexpectedly. attempting to re-enable\n"
              "[2026-12-22 14:05:09.042] Created hook: ScalarInterp " + std::string(pointer) + " (base+0x40)\n"
              "[2026-12-22 14:05:09.042] " + awkward + "\n"
              "[2026-12-22 14:05:09.042] -5.\n");
}

// The message is a little over 1 MiB, so a fixed formatting buffer would cut it short. The "<end>"
// shows that the tail arrived, and the line after it shows that the long one was properly ended.
TEST_F(LoggerTest, VeryLongMessageIsWrittenWhole) {
    std::string message(1 << 20, 'x');
    // Puts a letter at the start of each 4096-byte block, 'a' at 0, 'b' at 4096 and so on,
    // starting over after 26 blocks, so that blocks swapped or written twice do not all look
    // alike.
    for (size_t i = 0; i < message.size(); i += 4096) message[i] = static_cast<char>('a' + (i / 4096) % 26);
    message += "<end>";
    Logger::Instance()->Log("%s", message.c_str());
    Logger::Instance()->Log("after");
    EXPECT_EQ(ReadAll(path),
              "[2026-12-22 14:05:09.042] " + message + "\n[2026-12-22 14:05:09.042] after\n");
}

// The order between threads is free; what must hold is that no line is torn and that the lines of
// one thread stay in the order it logged them.
TEST_F(LoggerTest, LinesFromManyThreadsAtOnceAreEachWholeWithTheirOwnPrefix) {
    // With the real clock the prefixes vary, so the lines are matched by pattern below rather than
    // compared with fixed text.
    fakeos::UseRealTime();
    constexpr int kThreads = 8, kLines = 300;
    // Long enough that an unguarded write would be split by another thread's.
    const std::string padding(700, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &padding] {
            for (int n = 0; n < kLines; ++n) Logger::Instance()->Log("thread %d line %d %s|", t, n, padding.c_str());
        });
    for (auto& th : threads) th.join();

    // regex_match has to cover the whole line, so a piece of another thread's line before the
    // prefix or after the closing '|' fails it. The groups are the thread, its line number and the
    // padding.
    const std::regex line(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] thread (\d+) line (\d+) (\.+)\|)");
    std::map<int, int> next;
    auto lines = Lines(ReadAll(path));
    // 8 threads with 300 lines each make 2400. Two messages run together on one line would lower
    // the count.
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    for (const auto& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l.substr(0, 120);
        EXPECT_EQ(m[3].length(), long(padding.size()));
        int t = std::stoi(m[1]), n = std::stoi(m[2]);
        // A thread's entry in the map starts at 0 on first use and goes up with each line seen, so
        // a line that is missing, repeated or early shows at once.
        EXPECT_EQ(n, next[t]++) << "thread " << t << " out of order";
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
}

// A file that cannot be opened for one line: that line is lost without a
// word, the caller goes on, and the next line that can be written is appended.
TEST_F(LoggerTest, UnopenableFileDropsTheLineAndTheNextWritableLineAppends) {
    struct Case {
        const char* name;
        // Makes the log path unopenable and returns how to undo it.
        std::function<std::function<void()>(const std::string& dir, const std::string& path)> block;
    };
    const Case cases[] = {
        {"a directory in its place",
         [](const std::string&, const std::string& p) {
             // The log is moved aside rather than deleted, so that "before" is still there for the
             // next line to be appended to.
             std::string kept = p + ".kept";
             fs::rename(p, kept);
             fs::create_directory(p);
             return std::function<void()>([p, kept] {
                 // The directory must go first: a file cannot be renamed over a directory.
                 fs::remove(p);
                 fs::rename(kept, p);
             });
         }},
        {"its directory missing",
         [](const std::string& d, const std::string&) {
             std::string away = d + ".away";
             fs::rename(d, away);
             return std::function<void()>([d, away] { fs::rename(away, d); });
         }},
        {"a file where its directory should be",
         [](const std::string& d, const std::string&) {
             std::string away = d + ".away";
             fs::rename(d, away);
             Write(d, "not a directory");
             return std::function<void()>([d, away] {
                 fs::remove(d);
                 fs::rename(away, d);
             });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case without the lines of the one before. In the first case there is no file
        // yet, which fs::remove accepts.
        fs::remove(path);
        Logger::Instance()->Log("before");
        auto undo = c.block(dir, path);
        Logger::Instance()->Log("lost");
        // A second failure in a row. Neither line may turn up after the undo, which shows that
        // lost lines are not held back for a later write.
        Logger::Instance()->Log("lost as well");
        undo();
        Logger::Instance()->Log("after");
        EXPECT_EQ(ReadAll(path), "[2026-12-22 14:05:09.042] before\n[2026-12-22 14:05:09.042] after\n");
    }
}

TEST_F(LoggerTest, ReadOnlyFileDropsTheLineAndAppendsOnceWritableAgain) {
    Logger::Instance()->Log("before");
    // Takes away the owner's write permission while the file stays readable, so the open for
    // appending fails although the path is fine.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    if (access(path.c_str(), W_OK) == 0) {
        chmod(path.c_str(), 0644);
        GTEST_SKIP() << "file permissions do not bind this user (root); the other unopenable cases still run";
    }
    Logger::Instance()->Log("lost");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    Logger::Instance()->Log("after");
    EXPECT_EQ(ReadAll(path), "[2026-12-22 14:05:09.042] before\n[2026-12-22 14:05:09.042] after\n");
}

// Runs inside the fresh, empty directory, so a file created under any relative name would be found
// by the is_empty check.
TEST_F(LoggerTest, EmptyNameWritesNothingAnywhere) {
    logFileName.clear();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    Logger::Instance()->Log("nowhere %d", 1);
    // The current directory belongs to the whole process, so it is put back before the fixture
    // deletes this one.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(fs::is_empty(dir));
}

// The ".previous" goes before the last dot of the file name proper. Dots in directory names do not
// count, with either '/' or '\\' as separator, and a dot that begins the name starts no extension,
// so ".log" becomes ".log.previous".
TEST(PreviousLogName, SaysPreviousBeforeTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"Quillmoor.log", "Quillmoor.previous.log"},
        {"C:\\Games\\Host\\Quillmoor.log", "C:\\Games\\Host\\Quillmoor.previous.log"},
        {"/tmp/a.b/Quillmoor.log", "/tmp/a.b/Quillmoor.previous.log"},
        {"/tmp/a.b/Quillmoor", "/tmp/a.b/Quillmoor.previous"},
        {"logfile", "logfile.previous"},
        {".log", ".log.previous"},
        {"dir\\.log", "dir\\.log.previous"},
    };
    for (const auto& [name, previous] : cases) EXPECT_EQ(PreviousLogName(name), previous) << name;
}

// The log is moved, not copied: the older kept file is replaced and the log's own path is left
// free.
TEST_F(LoggerTest, KeepPreviousLogMovesTheLogOverAnOlderOneAndLeavesItWhenThereIsNone) {
    const std::string previous = dir + "/Quillmoor.previous.log";
    Write(previous, "two runs ago\n");
    Write(path, "last run\n");
    KeepPreviousLog(path);
    EXPECT_EQ(ReadAll(previous), "last run\n");
    EXPECT_FALSE(fs::exists(path));

    // No log (the last run had none, or it was deleted): the kept one stays.
    KeepPreviousLog(path);
    EXPECT_EQ(ReadAll(previous), "last run\n");

    // An empty log is the last run's too.
    Write(path, "");
    KeepPreviousLog(path);
    // Needed beside the next check, as ReadAll returns "" for a missing file too.
    EXPECT_TRUE(fs::exists(previous));
    EXPECT_EQ(ReadAll(previous), "");

    // An empty name must be accepted as nothing to keep, leaving the files as they are.
    KeepPreviousLog("");
    EXPECT_TRUE(fs::exists(previous));
}

// The first use empties the file, once per process; a fresh process is
// needed to see it, since every other test shares this one's logger.
TEST(LoggerFirstUse, KeepsTheLastRunsLogThenEmptiesTheFileOnceAndAppends) {
    // In this style the child runs the test binary anew instead of carrying on from a fork, so no
    // logger exists in it yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The name is set before the first Instance() call, since that call moves the old log aside
    // and empties the file. The second call must return the same object and leave "one" in place.
    // A failed expectation in the child would not reach the parent, so the results are gathered in
    // one bool: exit code 0 means all held, 1 that something differed, 2 that the setup failed.
    EXPECT_EXIT(
        {
            fakeos::SetLocalTime({2026, 12, 22, 1, 2, 3, 4});
            char pattern[] = "/tmp/qm-logger-first-XXXXXX";
            if (!mkdtemp(pattern)) std::exit(2);
            std::string path = std::string(pattern) + "/Quillmoor.log";
            Write(path, "[2026-12-21 00:00:00.000] a line of the last run\n");
            logFileName = path;
            Logger* first = Logger::Instance();
            std::string afterCreation = ReadAll(path);
            bool existsAfterCreation = fs::exists(path);
            first->Log("one");
            Logger* again = Logger::Instance();
            again->Log("two");
            std::string end = ReadAll(path);
            std::string kept = ReadAll(std::string(pattern) + "/Quillmoor.previous.log");
            fs::remove_all(pattern);
            bool ok = existsAfterCreation && afterCreation.empty() && first == again &&
                      end == "[2026-12-22 01:02:03.004] one\n[2026-12-22 01:02:03.004] two\n" &&
                      kept == "[2026-12-21 00:00:00.000] a line of the last run\n";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// An ASI loader makes its plugin folder current while it loads the module and
// restores the game's folder after: the log named at attach stays the one
// file of the run, emptied at creation with the previous log kept beside it.
TEST(LoggerFirstUse, ARelativeNameIsFixedAgainstTheCurrentDirectoryAtCreation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Logs "one" from the scripts folder and "two" from its parent. If the name were resolved anew
    // for each line, "two" would land in game/Quillmoor.log, which must not exist. The check on
    // logFileName shows that the full path is written back into the global itself.
    EXPECT_EXIT(
        {
            fakeos::SetLocalTime({2026, 12, 22, 1, 2, 3, 4});
            char pattern[] = "/tmp/qm-logger-first-XXXXXX";
            if (!mkdtemp(pattern)) std::exit(2);
            const std::string root = pattern;
            fs::create_directories(root + "/game/scripts");
            Write(root + "/game/scripts/Quillmoor.log", "the last run\n");
            if (chdir((root + "/game/scripts").c_str()) != 0) std::exit(2);
            logFileName = "Quillmoor.log";
            Logger::Instance()->Log("one");
            if (chdir((root + "/game").c_str()) != 0) std::exit(2);
            Logger::Instance()->Log("two");
            const bool ok = logFileName == root + "/game/scripts/Quillmoor.log" &&
                            ReadAll(root + "/game/scripts/Quillmoor.log") ==
                                "[2026-12-22 01:02:03.004] one\n[2026-12-22 01:02:03.004] two\n" &&
                            ReadAll(root + "/game/scripts/Quillmoor.previous.log") == "the last run\n" &&
                            !fs::exists(root + "/game/Quillmoor.log");
            fs::remove_all(root);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The same for a name set after creation: fixed at its first line.
TEST_F(LoggerTest, ANameSetLaterIsFixedAtItsFirstLine) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    fs::create_directories(dir + "/plugins");
    ASSERT_EQ(chdir((dir + "/plugins").c_str()), 0);
    logFileName = "Quillmoor.log";
    Logger::Instance()->Log("first");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    Logger::Instance()->Log("second");
    ASSERT_EQ(chdir(cwd), 0);
    Logger::Instance()->Log("third");
    EXPECT_EQ(logFileName, dir + "/plugins/Quillmoor.log");
    EXPECT_EQ(ReadAll(dir + "/plugins/Quillmoor.log"),
              "[2026-12-22 14:05:09.042] first\n[2026-12-22 14:05:09.042] second\n[2026-12-22 14:05:09.042] third\n");
    // The fixture's own name was replaced before a line was logged, so no file may appear there.
    EXPECT_FALSE(fs::exists(path));
}

// Unlike the first use of the logger, this neither empties the file nor moves it aside: the line
// that was there stays first and no previous log appears. It takes the path as an argument and
// formats and prefixes the line as Log does.
TEST_F(LoggerTest, AppendLogLineAddsOneLineAndLeavesTheRestAsItWas) {
    Write(path, "[2026-12-22 14:00:00.000] the first copy's line\n");
    AppendLogLine(path, "Quillmoor is already loaded from %s; this copy (%s) stays inactive.", "C:\\a.dll", "C:\\b.asi");
    EXPECT_EQ(ReadAll(path), "[2026-12-22 14:00:00.000] the first copy's line\n[2026-12-22 14:05:09.042] Quillmoor is "
                             "already loaded from C:\\a.dll; this copy (C:\\b.asi) stays inactive.\n");
    EXPECT_FALSE(fs::exists(dir + "/Quillmoor.previous.log"));
    // No file there: nothing is written anywhere.
    AppendLogLine(dir + "/missing/Quillmoor.log", "lost");
    // The missing folder must not be created for the sake of the line.
    EXPECT_FALSE(fs::exists(dir + "/missing"));
}

// Creating the logger is enough to make the file, with nothing logged and nothing written into it.
// Existence is tested first because fs::file_size throws for a missing file.
TEST(LoggerFirstUse, CreatesAMissingFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            char pattern[] = "/tmp/qm-logger-first-XXXXXX";
            if (!mkdtemp(pattern)) std::exit(2);
            std::string path = std::string(pattern) + "/Quillmoor.log";
            logFileName = path;
            Logger::Instance();
            bool ok = fs::exists(path) && fs::file_size(path) == 0;
            fs::remove_all(pattern);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace qm

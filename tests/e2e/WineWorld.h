#pragma once
// The end-to-end world: each case gets a fresh directory holding the Windows
// programs, runs host.exe under Wine there and reads back what it printed and
// what the module logged. Wine's output always goes to files, never to pipes:
// its background processes inherit descriptors and would keep a pipe open.
//
//   e2e::WineCase c;                        // <native build>/e2e-cases/Suite.Name
//   c.WriteFile("Quillmoor.ini", "...");
//   auto& host = c.Start({"--run-ms", "4000"});
//   ASSERT_TRUE(host.WaitForOutput("load: ok"));
//   ASSERT_TRUE(c.WaitForLog("config struct: "));
//   EXPECT_EQ(host.WaitForExit(), 0);
//   auto lines = e2e::SplitLines(c.Log());

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;

// Where things are, fixed when the test binary was configured.
std::string WinBinDir();   // the Windows build's bin/ (host.exe, Quillmoor.dll, ...)
std::string WinePrefix();  // the prefix the "wine" ctest fixture prepared
std::string CasesRoot();   // parent of every case directory
std::string SourceDir();   // the repository
std::string TestProgramsDir();  // the tests' own Windows helpers (tests/e2e/win/*.cpp -> <name>.exe)
// The version the Windows build stamped into its binaries (version/version.txt
// beside bin/); empty when there is none.
std::string BuildVersion();
// A Unix path as Windows programs under Wine see it (Z:\...).
std::string WindowsPath(const std::string& unixPath);
// The message of the line that opens every log of the module loaded from
// modulePath (a Unix path).
std::string FirstLogLine(const std::string& modulePath);

// Text helpers. SplitLines drops the "\r" of Windows line ends and a final
// empty line.
std::vector<std::string> SplitLines(const std::string& text);
std::string ReadFileText(const std::string& path);  // empty when missing
bool FileExists(const std::string& path);
// Milliseconds since the Unix epoch, wall clock (the module's log uses local
// wall-clock time too).
int64_t UnixTimeMs();
// Runs a native command (no Wine) through the shell; its stdout and stderr,
// and the exit status through status when given.
std::string RunCommand(const std::string& command, int* status = nullptr);

struct StartOptions {
    // Working directory: empty means the case directory; a relative path is
    // taken inside the case directory.
    std::string workDir;
    // X display for Wine ("" = none, so no window can be shown). With a
    // display the program runs on a desktop of its own (explorer /desktop),
    // and the exit code is the desktop's (0), not the program's.
    std::string display;
    // Extra environment, NAME=value.
    std::vector<std::string> env;
    // The program, relative to the case directory unless absolute.
    std::string program = "host.exe";
};

// One Windows program started under Wine. Killed when its case ends if it
// still runs, and when this binary dies; start it from the test's own thread
// (the kill follows the thread that started it).
class WineProcess {
public:
    WineProcess(const WineProcess&) = delete;
    WineProcess& operator=(const WineProcess&) = delete;
    ~WineProcess();

    // Polls stdout (or the module's log in the process's working directory)
    // until text appears; false on timeout or when the process ended without
    // it.
    bool WaitForOutput(const std::string& text, Duration timeout = 30s);
    bool WaitForLog(const std::string& text, Duration timeout = 30s);
    // The exit code; after the timeout the process is killed and nullopt
    // returned.
    std::optional<int> WaitForExit(Duration timeout = 60s);
    bool Running();
    void Kill();

    std::string Output() const;  // stdout so far
    std::string Errors() const;  // stderr so far
    std::vector<std::string> OutputLines() const { return SplitLines(Output()); }
    const std::string& WorkDir() const { return workDir; }
    const std::string& StdoutPath() const { return stdoutPath; }
    const std::string& StderrPath() const { return stderrPath; }

private:
    friend class WineCase;
    WineProcess() = default;
    bool WaitForFile(const std::string& path, const std::string& text, Duration timeout);
    pid_t pid = -1;
    std::optional<int> exitCode;
    std::string workDir, stdoutPath, stderrPath;
};

class WineCase {
public:
    // Names the directory after the running test (Suite.Name); a name may be
    // given for helpers running outside a test.
    WineCase();
    explicit WineCase(const std::string& name);
    ~WineCase();
    WineCase(const WineCase&) = delete;
    WineCase& operator=(const WineCase&) = delete;

    const std::string& Dir() const { return dir; }
    std::string Path(const std::string& relative) const;

    void WriteFile(const std::string& relative, const std::string& contents) const;
    std::string ReadFile(const std::string& relative) const;
    bool Exists(const std::string& relative) const;
    void RemoveFile(const std::string& relative) const;
    void MakeDir(const std::string& relative) const;
    void Chmod(const std::string& relative, unsigned mode) const;
    // Copies one more program from the Windows build's bin/ (or any path).
    void CopyIn(const std::string& fromPath, const std::string& relative = "") const;

    // Starts host.exe (or options.program) with these arguments; returns at
    // once. Output of the n-th process goes to host.stdout.txt /
    // host.stderr.txt, then host-2.stdout.txt, ...
    WineProcess& Start(const std::vector<std::string>& args = {}, const StartOptions& options = {});
    // The most recently started process.
    WineProcess& Last();

    // Quillmoor.log of the last process's working directory (the case
    // directory before anything started).
    std::string LogPath() const;
    std::string Log() const { return ReadFileText(LogPath()); }
    std::vector<std::string> LogLines() const { return SplitLines(Log()); }
    bool WaitForLog(const std::string& text, Duration timeout = 30s);

private:
    void Prepare();
    std::string dir;
    std::vector<std::unique_ptr<WineProcess>> processes;
};

// Saves Quillmoor.ini in the case directory until the module's log shows
// expected; false after ten saves. The watch is up only a moment after the
// first load, and a save before it, or between two of its waits, is not seen.
bool SaveUntilLogged(WineCase& c, const std::string& contents, const std::string& expected);

// A private X server for the cases that need a window shown. Picks a free
// display itself; killed at destruction.
class Xvfb {
public:
    explicit Xvfb(const std::string& logPath = "");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    bool Ok() const { return !display.empty(); }
    const std::string& Display() const { return display; }  // ":N"
    const std::string& Error() const { return error; }

private:
    pid_t pid = -1;
    std::string display, error;
};

}  // namespace e2e

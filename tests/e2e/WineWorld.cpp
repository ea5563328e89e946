/*
 * Forks and execs Wine programs and a private X server for the end-to-end tests, then watches them
 * by polling. WineCase rebuilds its directory and Start redirects a child's output to files in it;
 * the WineProcess handed back rereads those files and the module's log until a text appears, the
 * child ends or time runs out. Running and Kill reap the child and store its exit code, which the
 * waits depend on. An Xvfb has to be up before Start, since its display name goes into the child's
 * environment. Setup errors in a case are mostly recorded as non-fatal test failures, so the code
 * after them still runs.
 */
#include "WineWorld.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace e2e {
namespace {

// The pause between two looks in the waiting loops, and also the unit of the Xvfb destructor's
// grace period.
constexpr Duration kPoll = 50ms;

// Everything but the three standard descriptors, so no Wine process keeps a
// pipe of ctest or of this binary alive.
void CloseInheritedDescriptors(int keep = -1) {
    // sysconf gives -1 when there is no fixed limit, and a limit can run to millions; the cap
    // keeps the loop of close calls short in each child.
    long top = sysconf(_SC_OPEN_MAX);
    if (top < 0 || top > 65536) top = 65536;
    for (int fd = 3; fd < top; ++fd)
        if (fd != keep) close(fd);
}

bool HasPrefix(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Builds the child's whole environment: the inherited entries less those replaced, then the
// defaults, then the extras. With WINEDLLOVERRIDES=mscoree,mshtml=;xinput1_4=n as an extra, the
// inherited entry is dropped, add skips the default, and the extra is the only one left.
std::vector<std::string> WineEnvironment(const StartOptions& options) {
    // The "=" belongs to each name, so that DISPLAY= does not match a longer name. DISPLAY and
    // WAYLAND_DISPLAY are dropped even when no display is asked for; otherwise a case without one
    // would open windows on the developer's own session.
    const char* ours[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "WINEPREFIX=", "WINEDEBUG=", "WINEDLLOVERRIDES="};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const char* name : ours) replaced = replaced || HasPrefix(entry, name);
        for (const auto& extra : options.env) {
            auto eq = extra.find('=');
            replaced = replaced || HasPrefix(entry, extra.substr(0, eq + 1));
        }
        if (!replaced) env.push_back(entry);
    }
    // An extra of the same name takes the place of ours: the first of two
    // is the one a program reads.
    const auto add = [&](const std::string& entry) {
        for (const auto& extra : options.env)
            if (HasPrefix(entry, extra.substr(0, extra.find('=') + 1))) return;
        env.push_back(entry);
    };
    add("WINEPREFIX=" + WinePrefix());
    add("WINEDEBUG=-all");
    add("WINEDLLOVERRIDES=mscoree,mshtml=");
    if (!options.display.empty()) add("DISPLAY=" + options.display);
    for (const auto& extra : options.env) env.push_back(extra);
    return env;
}

// In a forked child: should this binary die first (ctest kills it at its
// timeout), the child is killed too instead of running on beside the next
// cases. The signal follows the thread that forked, so processes are started
// from the test's own thread.
bool DieWithParent(pid_t parent) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    // The death signal is not sent for a parent that died between fork and prctl. In that case the
    // child already has another parent, which this comparison catches.
    return getppid() == parent;
}

// The pointers lead into the strings' own buffers, so the vector passed in must outlive the result
// and stay unchanged until execve. The closing null is how execve finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Parameterised tests have "/" in their names, which would make nested directories: Suite/A.Name/0
// becomes Suite_A.Name_0.
std::string CaseNameOfRunningTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "NoTest";
    for (auto& c : name)
        if (c == '/' || c == ' ') c = '_';
    return name;
}

// A test may have left files read-only or directories closed; make the tree
// removable again.
void OpenUp(const fs::path& root) {
    std::error_code ec;
    if (!fs::exists(root, ec)) return;
    // The root is opened before the iterator is made, as a closed root could not be listed. Inside
    // the loop each entry is likewise opened before the increment that descends into it.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

}  // namespace

// Wine's Z: drive is the Unix root.
std::string WindowsPath(const std::string& unixPath) {
    // Expects an absolute path: /tmp/a.ini becomes Z:\tmp\a.ini.
    std::string path = "Z:" + unixPath;
    for (auto& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string WinBinDir() { return QM_WIN_BIN_DIR; }
std::string WinePrefix() { return QM_WINEPREFIX_DIR; }
std::string CasesRoot() { return QM_E2E_CASES_DIR; }
std::string SourceDir() { return QM_SOURCE_DIR; }
std::string TestProgramsDir() { return QM_E2E_PROGRAMS_DIR; }

std::string BuildVersion() {
    // The trailing line ends must go because FirstLogLine puts the version in the middle of a
    // line.
    std::string version = ReadFileText(WinBinDir() + "/../version/version.txt");
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
    return version;
}

std::string FirstLogLine(const std::string& modulePath) {
    return "Quillmoor " + BuildVersion() + " loaded from " + WindowsPath(modulePath);
}

// A last line without a line end still counts, so text caught in the middle of a write yields a
// partial line: "a\r\nb" gives "a" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool FileExists(const std::string& path) {
    // With the error_code overload, a path that cannot be examined counts as absent instead of
    // throwing.
    std::error_code ec;
    return fs::exists(path, ec);
}

int64_t UnixTimeMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    // The appended redirection binds to the last command only when the command is a list or a
    // pipeline; earlier parts need their own.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0) out.append(buffer.data(), n);
    int rc = pclose(p);
    // A command ended by a signal has no exit status and reports -1, the same as a failed popen.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

WineProcess::~WineProcess() { Kill(); }

// Asks without blocking and reaps the child once it has ended. The stored exitCode then answers
// later calls, so a pid the system may have given to another process is not waited for again.
// Death by a signal is stored the way a shell reports it: SIGKILL (9) gives 137.
bool WineProcess::Running() {
    if (pid <= 0 || exitCode) return false;
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == 0) return true;
    if (r == pid) exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else exitCode = -1;
    return false;
}

void WineProcess::Kill() {
    // Running comes first so that no signal goes to a pid already reaped; this also makes a second
    // Kill, such as the destructor's, harmless.
    if (!Running()) return;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    exitCode = 128 + SIGKILL;
}

// The state is checked before the clock, so a process that has already ended gives its code even
// with a zero timeout. After a timeout Kill has stored 137, which a later call returns in place of
// nullopt.
std::optional<int> WineProcess::WaitForExit(Duration timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            Kill();
            return std::nullopt;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return exitCode;
}

// Searches the whole file on each look, so text written before the call matches at once. A file
// not yet created reads as empty and is simply waited for.
bool WineProcess::WaitForFile(const std::string& path, const std::string& text, Duration timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool running = Running();
        // Read after the liveness check so the final output is seen.
        if (ReadFileText(path).find(text) != std::string::npos) return true;
        if (!running || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPoll);
    }
}

bool WineProcess::WaitForOutput(const std::string& text, Duration timeout) {
    return WaitForFile(stdoutPath, text, timeout);
}

bool WineProcess::WaitForLog(const std::string& text, Duration timeout) {
    return WaitForFile(workDir + "/Quillmoor.log", text, timeout);
}

std::string WineProcess::Output() const { return ReadFileText(stdoutPath); }
std::string WineProcess::Errors() const { return ReadFileText(stderrPath); }

WineCase::WineCase() : dir(CasesRoot() + "/" + CaseNameOfRunningTest()) { Prepare(); }
WineCase::WineCase(const std::string& name) : dir(CasesRoot() + "/" + name) { Prepare(); }

// The processes are stopped but the directory stays, so its output can be read after the run; the
// next case of the same name clears it.
WineCase::~WineCase() {
    for (auto& p : processes) p->Kill();
}

void WineCase::Prepare() {
    std::error_code ec;
    // Has to precede remove_all, which cannot delete entries from a directory that lacks write
    // permission.
    OpenUp(dir);
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    if (ec) ADD_FAILURE() << "cannot create case directory " << dir << ": " << ec.message();
    for (const char* name : {"host.exe", "Quillmoor.dll", "lua51.dll", "MinHook.x64.dll"}) {
        std::string from = WinBinDir() + "/" + name;
        if (!FileExists(from)) {
            ADD_FAILURE() << "missing " << from << " (build the Windows side first: make windows)";
            continue;
        }
        CopyIn(from);
    }
    if (FileExists(WinBinDir() + "/othermod.dll")) CopyIn(WinBinDir() + "/othermod.dll");
}

std::string WineCase::Path(const std::string& relative) const {
    // Absolute paths pass through unchanged, so the file methods, options.program and
    // options.workDir can also point outside the case directory.
    if (!relative.empty() && relative[0] == '/') return relative;
    return relative.empty() ? dir : dir + "/" + relative;
}

void WineCase::WriteFile(const std::string& relative, const std::string& contents) const {
    std::string path = Path(relative);
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string WineCase::ReadFile(const std::string& relative) const { return ReadFileText(Path(relative)); }
bool WineCase::Exists(const std::string& relative) const { return FileExists(Path(relative)); }

void WineCase::RemoveFile(const std::string& relative) const {
    std::error_code ec;
    // Removing a file that is not there sets no error, so it does not fail the test.
    fs::remove(Path(relative), ec);
    if (ec) ADD_FAILURE() << "cannot remove " << Path(relative) << ": " << ec.message();
}

void WineCase::MakeDir(const std::string& relative) const {
    std::error_code ec;
    fs::create_directories(Path(relative), ec);
    if (ec) ADD_FAILURE() << "cannot create " << Path(relative) << ": " << ec.message();
}

void WineCase::Chmod(const std::string& relative, unsigned mode) const {
    if (chmod(Path(relative).c_str(), mode) != 0)
        ADD_FAILURE() << "chmod " << Path(relative) << ": " << std::strerror(errno);
}

void WineCase::CopyIn(const std::string& fromPath, const std::string& relative) const {
    // Without a target name the file keeps its own, so <bin>/../xinput/xinput1_4.dll lands beside
    // host.exe. Unlike WriteFile, this makes no parent directories.
    std::string to = Path(relative.empty() ? fs::path(fromPath).filename().string() : relative);
    std::error_code ec;
    fs::copy_file(fromPath, to, fs::copy_options::overwrite_existing, ec);
    if (ec) ADD_FAILURE() << "cannot copy " << fromPath << " to " << to << ": " << ec.message();
}

WineProcess& WineCase::Start(const std::vector<std::string>& args, const StartOptions& options) {
    auto process = std::unique_ptr<WineProcess>(new WineProcess);
    size_t n = processes.size() + 1;
    std::string stem = Path(n == 1 ? "host" : "host-" + std::to_string(n));
    process->stdoutPath = stem + ".stdout.txt";
    process->stderrPath = stem + ".stderr.txt";
    process->workDir = options.workDir.empty() ? dir : Path(options.workDir);

    std::vector<std::string> argv = {QM_WINE};
    if (!options.display.empty()) {
        // A desktop of its own: the session's shared desktop may have been
        // started by an earlier case without any display.
        static int desktops = 0;
        argv.push_back("explorer");
        // The pid and the counter keep desktop names apart between test binaries and between
        // starts in one binary, which share a Wine prefix: qm1234-1, then qm1234-2.
        argv.push_back("/desktop=qm" + std::to_string(getpid()) + "-" + std::to_string(++desktops) + ",1024x768");
        argv.push_back(WindowsPath(Path(options.program)));
    } else {
        argv.push_back(Path(options.program));
    }
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = WineEnvironment(options);
    // From here to execve neither argv nor env may change, since these arrays point into their
    // strings. Building them before the fork leaves the child little more than system calls to
    // make.
    auto argvp = Pointers(argv);
    auto envp = Pointers(env);

    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // The child's exit code tells which step failed: 125 for the tie to the parent, 126 for
        // the redirection or the directory, 127 for the exec itself.
        if (!DieWithParent(parent)) _exit(125);
        int in = open("/dev/null", O_RDONLY);
        int out = open(process->stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(process->stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(process->workDir.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        CloseInheritedDescriptors();
        execve(argvp[0], argvp.data(), envp.data());
        // _exit skips the exit handlers and the stdio buffers copied from the test binary, which
        // would otherwise run or be written twice.
        _exit(127);
    }
    if (pid < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
    // After a failed fork pid is -1 and Running is false, so the waits on this process return
    // without waiting out their timeout.
    process->pid = pid;
    // The vector holds pointers, so references returned by earlier calls to Start stay valid as it
    // grows.
    processes.push_back(std::move(process));
    return *processes.back();
}

WineProcess& WineCase::Last() {
    if (processes.empty()) throw std::logic_error("no process started in this case");
    return *processes.back();
}

std::string WineCase::LogPath() const {
    // Follows the latest Start: a second process with another workDir moves Log and WaitForLog to
    // that directory's log.
    return (processes.empty() ? dir : processes.back()->workDir) + "/Quillmoor.log";
}

bool WineCase::WaitForLog(const std::string& text, Duration timeout) {
    // With nothing started there is no process to watch, so this is a single look and the timeout
    // plays no part.
    if (processes.empty()) return Log().find(text) != std::string::npos;
    return processes.back()->WaitForLog(text, timeout);
}

// Takes up to about 30 seconds, ten waits of 3 s. The text must be new to the log, since one
// already there counts as success after the first save.
bool SaveUntilLogged(WineCase& c, const std::string& contents, const std::string& expected) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        c.WriteFile("Quillmoor.ini", contents);
        if (c.WaitForLog(expected, 3s)) return true;
    }
    return false;
}

Xvfb::Xvfb(const std::string& logPath) {
    int fds[2];
    if (pipe(fds) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    std::string log = logPath.empty() ? "/dev/null" : logPath;
    std::string fd = std::to_string(fds[1]);
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
        if (!DieWithParent(parent)) _exit(125);
        close(fds[0]);
        int in = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // The write end must survive the exec under the same number, because that number is what
        // -displayfd is given.
        CloseInheritedDescriptors(fds[1]);
        // -displayfd lets the server take the first free display and tell us.
        execl(QM_XVFB, QM_XVFB, "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's copy of the write end closed, a server that dies closes the pipe, and the
    // read below ends at once instead of polling on to the deadline.
    close(fds[1]);
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        return;
    }
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // The short poll lets the loop check its deadline while the server is silent.
        if (poll(&p, 1, 200) <= 0) continue;
        char c;
        ssize_t r = read(fds[0], &c, 1);
        if (r <= 0) break;
        // The newline marks the number as complete: "99" and a newline give display ":99".
        if (c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        error = "Xvfb did not report a display (see " + log + ")";
        return;
    }
    display = ":" + number;
}

Xvfb::~Xvfb() {
    if (pid <= 0) return;
    // SIGTERM lets the server remove its lock and socket files. It gets 100 looks 50 ms apart,
    // about five seconds, before SIGKILL.
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(kPoll);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace e2e

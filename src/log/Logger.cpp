#include "log/Logger.h"

#include <cstdarg>

#include "os/Paths.h"
#include "os/os.h"

namespace qm {

std::string logFileName = "unknown_module.log";

std::string PreviousLogName(const std::string& logName) {
    const size_t dot = logName.rfind('.');
    const size_t separator = logName.find_last_of("/\\");
    if (dot == std::string::npos || dot == 0 || (separator != std::string::npos && dot < separator + 2))
        return logName + ".previous";
    return logName.substr(0, dot) + ".previous" + logName.substr(dot);
}

namespace {

bool CopyFile(const std::string& from, const std::string& to) {
    FILE* in = OpenPath(from, "rb");
    if (!in) return false;
    FILE* out = OpenPath(to, "wb");
    bool ok = out != nullptr;
    char chunk[16384];
    for (size_t n; ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) ok = std::fwrite(chunk, 1, n, out) == n;
    std::fclose(in);
    if (out && std::fclose(out) != 0) ok = false;
    return ok;
}

}  // namespace

void KeepPreviousLog(const std::string& logName) {
    if (logName.empty()) return;
    FILE* probe = OpenPath(logName, "rb");
    if (!probe) return;
    std::fclose(probe);
    const std::string previous = PreviousLogName(logName);
    // Windows will not rename onto an existing file.
    RemovePath(previous);
    if (!RenamePath(logName, previous)) CopyFile(logName, previous);
}

void Logger::FixPath() {
    if (logFileName == fixed) return;
    // Written only when it changes: a full name set by a test stays as it is.
    if (std::string full = FullPath(logFileName); full != logFileName) logFileName = std::move(full);
    fixed = logFileName;
}

namespace {

// Opened per line so the file can be read, moved or deleted while the game
// runs; a line that cannot be written is simply lost.
void AppendLine(const std::string& path, const char* format, va_list args) {
    FILE* file = OpenPath(path, "a+");
    if (!file) return;
    os::LocalTime t = os::GetLocalTime();
    std::fprintf(file, "[%02d-%02d-%02d %02d:%02d:%02d.%03d] ", t.year, t.month, t.day, t.hour, t.minute, t.second,
                 t.millisecond);
    std::vfprintf(file, format, args);
    std::fputs("\n", file);
    std::fclose(file);
}

}  // namespace

void AppendLogLine(const std::string& path, const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendLine(path, format, args);
    va_end(args);
}

Logger::Logger() {
    if (logFileName.empty()) return;
    std::lock_guard<std::mutex> guard(lock);
    FixPath();
    // The log of a run that crashed the game is what the player needs after
    // the relaunch.
    KeepPreviousLog(logFileName);
    // Each load of the module starts its log afresh.
    if (FILE* file = OpenPath(logFileName, "w+")) std::fclose(file);
}

Logger* Logger::Instance() {
    // Never destroyed: threads still running at process exit may log.
    static Logger* const instance = new Logger;
    return instance;
}

void Logger::Log(const char* format, ...) {
    std::lock_guard<std::mutex> guard(lock);
    FixPath();
    va_list args;
    va_start(args, format);
    AppendLine(logFileName, format, args);
    va_end(args);
}

std::string OneLine(std::string text) {
    for (auto& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace qm

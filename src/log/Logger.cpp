#include "log/Logger.h"

#include <cstdarg>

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
    FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) return false;
    FILE* out = std::fopen(to.c_str(), "wb");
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
    FILE* probe = std::fopen(logName.c_str(), "rb");
    if (!probe) return;
    std::fclose(probe);
    const std::string previous = PreviousLogName(logName);
    // Windows will not rename onto an existing file.
    std::remove(previous.c_str());
    if (std::rename(logName.c_str(), previous.c_str()) != 0) CopyFile(logName, previous);
}

Logger::Logger() {
    if (logFileName.empty()) return;
    std::lock_guard<std::mutex> guard(lock);
    // The log of a run that crashed the game is what the player needs after
    // the relaunch.
    KeepPreviousLog(logFileName);
    // Each load of the module starts its log afresh.
    file = std::fopen(logFileName.c_str(), "w+");
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
}

Logger* Logger::Instance() {
    // Never destroyed: threads still running at process exit may log.
    static Logger* const instance = new Logger;
    return instance;
}

void Logger::Log(const char* format, ...) {
    std::lock_guard<std::mutex> guard(lock);
    // Opened per line so the file can be read, moved or deleted while the
    // game runs; a line that cannot be written is simply lost.
    file = std::fopen(logFileName.c_str(), "a+");
    if (!file) return;
    os::LocalTime t = os::GetLocalTime();
    std::fprintf(file, "[%02d-%02d-%02d %02d:%02d:%02d.%03d] ", t.year, t.month, t.day, t.hour, t.minute, t.second,
                 t.millisecond);
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fputs("\n", file);
    std::fclose(file);
    file = nullptr;
}

std::string OneLine(std::string text) {
    for (auto& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace qm

#include "log/Logger.h"

#include <cstdarg>

#include "os/os.h"

namespace qm {

std::string logFileName = "unknown_module.log";

Logger::Logger() {
    if (logFileName.empty()) return;
    std::lock_guard<std::mutex> guard(lock);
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

void Logger::Debug(const char*, ...) {}

}  // namespace qm

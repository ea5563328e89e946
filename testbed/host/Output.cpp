/*
 * Say and Format both build their text in FormatList, and Say then writes it as one line to
 * stdout.
 */
#include "Output.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::string FormatList(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, on a copy because vsnprintf uses up its va_list. For "n=%d"
    // with 12 it returns 4, and the second pass writes 5 bytes including the terminator.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

}  // namespace

void Say(const char* format, ...) {
    static std::mutex lock;
    va_list args;
    va_start(args, format);
    std::string line = FormatList(format, args);
    va_end(args);
    // Taken after formatting, so threads wait for each other only while writing.
    std::lock_guard<std::mutex> g(lock);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatList(format, args);
    va_end(args);
    return text;
}

std::string LocalTimeText() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return Format("%04d-%02d-%02d %02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                  t.wMilliseconds);
}

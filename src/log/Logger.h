#pragma once
// The one process-wide log. Each line is opened, written and closed under one
// lock, so nothing stays open between lines and lines never interleave.

#include <mutex>
#include <cstdio>
#include <string>

namespace qm {

// Relative on purpose: resolved against the current directory at each open.
extern std::string logFileName;

// text with each line break made a blank: the log holds one line per
// message, and Lua may quote a token that spans lines.
std::string OneLine(std::string text);

// Where the previous run's log is kept when a load starts a new one:
// "Quillmoor.log" becomes "Quillmoor.previous.log".
std::string PreviousLogName(const std::string& logName);

// Moves the log named logName to PreviousLogName (replacing an older one),
// or copies it when it cannot be moved, e.g. while another program holds it
// open. A missing log leaves the kept one alone. Nothing is reported.
void KeepPreviousLog(const std::string& logName);

class Logger {
public:
    // Created on first call (which keeps the previous log, then empties the
    // file), never destroyed.
    static Logger* Instance();

    // Appends "[YYYY-MM-DD hh:mm:ss.mmm] " + the formatted message + "\n".
    // A line that cannot be written is dropped; callers are never told.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    Logger();
    FILE* file = nullptr;
    std::mutex lock;
};

}  // namespace qm

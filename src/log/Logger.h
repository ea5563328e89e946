#pragma once
// The one process-wide log. Each line is opened, written and closed under one
// lock, so nothing stays open between lines and lines never interleave.

#include <mutex>
#include <string>

namespace qm {

// The log's name, in UTF-8. A relative name is made a full path at its first
// open, against the current directory then, and written back here: every
// later line of the run goes to that one file, wherever the current directory
// moves (an ASI loader makes its plugin folder current only while it loads).
extern std::string logFileName;

// text with each line break made a blank: the log holds one line per
// message, and Lua may quote a token that spans lines.
std::string OneLine(std::string text);

// Where the previous run's log is kept when a load starts a new one:
// "Quillmoor.log" becomes "Quillmoor.previous.log".
std::string PreviousLogName(const std::string& logName);

// Appends one line, prefixed as Log's, to the log at path without a logger:
// for a copy of the module that writes into another copy's log, which it must
// neither empty nor keep. Dropped when the file cannot be opened.
void AppendLogLine(const std::string& path, const char* format, ...) __attribute__((format(printf, 2, 3)));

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
    // Under the lock: logFileName as a full path, fixed when first seen.
    void FixPath();
    std::mutex lock;
    // The logFileName that FixPath last made full, so a later change of the
    // name (tests make one) is fixed in its turn.
    std::string fixed;
};

}  // namespace qm

#include "config/ConfigLoad.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace qm {

namespace {

// inih reads a line into a 200-byte buffer and rejects any line that does
// not fit, newline included: 198 characters are the most a line may hold.
constexpr size_t kLongestLine = 198;

// How much of a line too long to quote.
constexpr size_t kQuotedStart = 60;

// The n-th line of the file (1-based), without its line break.
std::string FileLine(const std::string& path, int n) {
    // Binary, so that a stray carriage return is quoted rather than lost.
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {};
    std::string line;
    int at = 1;
    for (int c; at <= n && (c = std::fgetc(file)) != EOF;) {
        if (c == '\n') ++at;
        else if (at == n) line += static_cast<char>(c);
    }
    std::fclose(file);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // inih skips a UTF-8 byte-order mark; so does what is quoted.
    if (n == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    return line;
}

}  // namespace

std::string Printable(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

LoadResult LoadResult::NotOpened() { return {Outcome::kNotOpened, 0, "cannot be opened"}; }

LoadResult LoadResult::Rejected(int line, std::string reason) { return {Outcome::kRejected, line, std::move(reason)}; }

std::string FullPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.string();
}

bool IsUtf16File(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    unsigned char head[4096];
    const size_t n = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (n >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) return true;
    for (size_t i = 0; i < n; ++i)
        if (head[i] == 0) return true;
    return false;
}

std::string FailureText(const std::string& path, const LoadResult& result) {
    switch (result.outcome) {
        case LoadResult::Outcome::kLoaded: return {};
        case LoadResult::Outcome::kNotOpened: return FullPath(path) + " " + result.reason;
        case LoadResult::Outcome::kRejected: break;
    }
    return FullPath(path) + " is rejected as a whole because of " + result.reason;
}

LoadResult VerdictOf(const std::string& path, int parseError) {
    if (parseError == 0) return {};
    if (parseError < 0) {
        std::error_code error;
        if (!std::filesystem::exists(path, error)) return {LoadResult::Outcome::kNotOpened, 0, "not found"};
        if (std::filesystem::is_directory(path, error))
            return {LoadResult::Outcome::kNotOpened, 0, "is a folder, not a settings file"};
        LoadResult result = LoadResult::NotOpened();
        result.reason += ": another program may hold it, or it may not be readable";
        return result;
    }
    // Its first line is bad only because of the NUL bytes; quoting it would
    // print them.
    if (IsUtf16File(path))
        return LoadResult::Rejected(0, "its encoding: it is saved as UTF-16 (Notepad's \"Unicode\"), which the INI "
                                       "reader cannot read; save it as UTF-8");
    const std::string line = FileLine(path, parseError);
    const std::string at = "line " + std::to_string(parseError);
    if (line.size() > kLongestLine)
        return LoadResult::Rejected(parseError, at + ", which is longer than " + std::to_string(kLongestLine) +
                                                    " characters, the most the INI reader takes on one line (\"" +
                                                    Printable(line.substr(0, kQuotedStart) + "...") + "\")");
    return LoadResult::Rejected(
        parseError, at + ": \"" + Printable(line) + "\" is neither a [section], a key = value line nor a ; comment");
}

}  // namespace qm

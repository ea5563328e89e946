#include "config/ConfigLoad.h"

#include <cstdio>

namespace qm {

namespace {

// inih reads a line into a 200-byte buffer and rejects any line that does
// not fit, newline included: 198 characters are the most a line may hold.
constexpr size_t kLongestLine = 198;

// How much of a line too long to quote.
constexpr size_t kQuotedStart = 60;

// The n-th line of the file (1-based), without its line break.
std::string FileLine(const std::string& path, int n) {
    FILE* file = std::fopen(path.c_str(), "r");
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

LoadResult VerdictOf(const std::string& path, int parseError) {
    if (parseError == 0) return {};
    if (parseError < 0) return LoadResult::NotOpened();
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
